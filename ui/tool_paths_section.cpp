#include "ui/tool_paths_section.h"

#include "ui/dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tunwick {

ToolPathsSection::ToolPathsSection(const WindowLook &look, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(look.px(8));

    auto *note = new QLabel(QStringLiteral("These overrides are optional. Leave blank to use bundled tools."));
    note->setWordWrap(true);
    layout->addWidget(note);

    const auto path_row = [this, &look, layout](const QString &caption, const QString &id, const QString &placeholder,
                                                QLineEdit **field, void (ToolPathsSection::*browse)(),
                                                void (ToolPathsSection::*clear)()) {
        auto *row = new QHBoxLayout;
        auto *label = new QLabel(caption);
        label->setFont(look.font(1, true));
        *field = new QLineEdit;
        (*field)->setObjectName(QStringLiteral("ed_") + id);
        // "yt-dlp path:" → "yt-dlp path", as screen readers announce the field.
        (*field)->setAccessibleName(caption.chopped(1));
        label->setBuddy(*field);
        (*field)->setPlaceholderText(placeholder);
        (*field)->setFont(look.font(1, false));
        auto *browse_button = new QPushButton(QStringLiteral("Browse…"));
        browse_button->setFont(look.button_font);
        auto *clear_button = new QPushButton(QStringLiteral("Clear"));
        clear_button->setFont(look.button_font);
        browse_button->setObjectName(QStringLiteral("btn_browse_") + id);
        clear_button->setObjectName(QStringLiteral("btn_clear_") + id);
        row->addWidget(label);
        row->addWidget(*field, 1);
        row->addWidget(browse_button);
        row->addWidget(clear_button);
        layout->addLayout(row);
        connect(*field, &QLineEdit::textChanged, this, [this] { Q_EMIT sig_changed(); });
        connect(browse_button, &QPushButton::clicked, this, browse);
        connect(clear_button, &QPushButton::clicked, this, clear);
    };
    path_row(QStringLiteral("yt-dlp path:"), QStringLiteral("ytdlp"), QStringLiteral("Auto-detect from PATH"),
             &_ed_ytdlp, &ToolPathsSection::on_browse_ytdlp, &ToolPathsSection::on_clear_ytdlp);
    path_row(QStringLiteral("FFmpeg path:"), QStringLiteral("ffmpeg"), QStringLiteral("Uses bundled binary by default"),
             &_ed_ffmpeg, &ToolPathsSection::on_browse_ffmpeg, &ToolPathsSection::on_clear_ffmpeg);
}

void ToolPathsSection::on_browse_ytdlp()
{
    const QString path = dialogs().open_file_name(window(), QStringLiteral("Select yt-dlp executable"), QString(),
                                                  QStringLiteral("Executables (*.exe *.bat *.cmd);;All files (*)"));
    if (path.isEmpty())
        return;
    _ed_ytdlp->setText(path);
    Q_EMIT sig_changed();
}

void ToolPathsSection::on_clear_ytdlp()
{
    _ed_ytdlp->clear();
    Q_EMIT sig_changed();
}

void ToolPathsSection::on_browse_ffmpeg()
{
    const QString path = dialogs().open_file_name(window(), QStringLiteral("Select FFmpeg executable"), QString(),
                                                  QStringLiteral("Executables (*.exe);;All files (*)"));
    if (path.isEmpty())
        return;
    _ed_ffmpeg->setText(path);
    Q_EMIT sig_changed();
}

void ToolPathsSection::on_clear_ffmpeg()
{
    _ed_ffmpeg->clear();
    Q_EMIT sig_changed();
}

std::optional<QString> ToolPathsSection::_yt_dlp_override() const
{
    const QString text = _ed_ytdlp->text().trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

std::optional<QString> ToolPathsSection::_ffmpeg_override() const
{
    const QString text = _ed_ffmpeg->text().trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace tunwick
