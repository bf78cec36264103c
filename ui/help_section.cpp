/*
 * Builds the help panel as one framed, word-wrapped label of fixed instruction lines. The yt-dlp
 * paragraph inserts the update command that ytdlp_update_hint gives for the internal yt-dlp on the
 * current platform. Font, margins and heights all come from the window's look, so the panel
 * follows its scale factor. The panel starts hidden, and the window's help toggle shows and hides
 * it.
 */
#include "ui/help_section.h"

#include "core/platform/paths.h"
#include "core/platform/platform.h"
#include "core/platform/ytdlp_versions.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tunwick {

HelpSection::HelpSection(const WindowLook &look, QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(this);
    // Margins go through look.px so that they grow with the window's scale factor, like the rest
    // of the sections.
    layout->setContentsMargins(look.px(12), look.px(10), look.px(12), look.px(10));
    layout->setSpacing(look.px(6));
    // Each empty QString becomes a blank line once the lines are joined with newlines, which
    // separates the paragraphs.
    const QStringList lines = {
        QStringLiteral("Instructions:"),
        QStringLiteral("1) Click the link above → select your music platform"),
        QStringLiteral("2) Paste your playlist URL"),
        QStringLiteral("3) Choose destination"),
        QStringLiteral("4) Export to file → CSV"),
        QString(),
        QStringLiteral("Save the exported CSV (e.g., 'My Spotify Library.csv'), then select it below."),
        QString(),
        QStringLiteral("Accepted exports: TuneMyMusic (Track name, Artist name, Album, Playlist name), "
                       "Exportify (Track Name, Artist Name(s), Album Name, Track Duration (ms), ISRC), "
                       "and files with Title, Artist and Album columns. A file without a playlist column "
                       "is one playlist named after the file: 'Road_Trip.csv' becomes 'Road Trip'."),
        QString(),
        QStringLiteral("Running a playlist again fetches only the new tracks: files Tunwick saved in the "
                       "playlist folder before stay as they are (untick 'Skip tracks already downloaded' to "
                       "fetch everything anew). A file you deleted is downloaded again."),
        QString(),
        QStringLiteral("yt-dlp: Tunwick runs the newest yt-dlp it finds (its own, its built-in engine, "
                       "~/.local/yt-dlp, PATH) unless you name one under Advanced Settings. YouTube often breaks "
                       "older versions; update with: ")
            + ytdlp_update_hint(INTERNAL_YTDLP, platform_identifier())
            + QStringLiteral(" (or \"Update tools\" under Advanced Settings). Versions from 2025.11 on also need "
                             "Deno for YouTube; Tunwick fetches it with yt-dlp."),
    };
    auto *text = new QLabel(lines.join(QLatin1Char('\n')));
    text->setWordWrap(true);
    text->setFont(look.font(3, false));
    // This floor keeps several wrapped lines readable; inside the sections area, the rest of the
    // text scrolls.
    text->setMinimumHeight(look.px(160));
    layout->addWidget(text);
    // The panel is hidden until its toggle is checked.
    hide();
}

} // namespace tunwick
