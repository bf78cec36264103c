#pragma once

// The tool-path rows of the advanced settings: a yt-dlp and an FFmpeg of the
// person's own choosing, used instead of the ones Tunwick finds.

#include "ui/window_look.h"

#include <QWidget>

#include <optional>

class QLineEdit;

namespace tunwick {

class ToolPathsSection : public QWidget
{
    Q_OBJECT

public:
    explicit ToolPathsSection(const WindowLook &look, QWidget *parent = nullptr);

    // The trimmed path in each field; nothing when it is blank.
    std::optional<QString> _yt_dlp_override() const;
    std::optional<QString> _ffmpeg_override() const;

    void on_browse_ytdlp();
    void on_clear_ytdlp();
    void on_browse_ffmpeg();
    void on_clear_ffmpeg();

    QLineEdit *ed_ytdlp() const { return _ed_ytdlp; }
    QLineEdit *ed_ffmpeg() const { return _ed_ffmpeg; }

Q_SIGNALS:
    // A path changed that the settings keep.
    void sig_changed();

private:
    QLineEdit *_ed_ytdlp = nullptr;
    QLineEdit *_ed_ffmpeg = nullptr;
};

} // namespace tunwick
