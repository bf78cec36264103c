#pragma once

// The tool rows of the advanced settings: a yt-dlp and an FFmpeg of the
// person's own choosing, used instead of the ones Tunwick finds, and the
// Tools row: what runs (versions, age, source, the JavaScript runtime,
// FFmpeg), "Update tools" and the daily look for a newer yt-dlp.

#include "ui/window_look.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QThread;

namespace tunwick {

class ToolsUpdateDialog;

class ToolPathsSection : public QWidget
{
    Q_OBJECT

public:
    explicit ToolPathsSection(const WindowLook &look, QWidget *parent = nullptr);
    ~ToolPathsSection() override;

    // The two paths as typed (blank: Tunwick finds the tool) and the daily look for a newer yt-dlp.
    struct Options
    {
        QString yt_dlp_path;
        QString ffmpeg_path;
        bool update_check = true;

        // The trimmed paths; nothing when blank.
        std::optional<QString> yt_dlp_override() const;
        std::optional<QString> ffmpeg_override() const;
    };
    Options options() const;
    // Shows options without reporting them as changed.
    void set_options(const Options &options);

    void on_browse_ytdlp();
    void on_clear_ytdlp();
    void on_browse_ffmpeg();
    void on_clear_ffmpeg();
    void on_update_tools();

    // Opens the dialog that fetches Tunwick's own yt-dlp and Deno; the Tools
    // row is read again once it ends. The dialog deletes itself.
    ToolsUpdateDialog *_open_tools_update();
    // Reads the tools report again, off the window's thread.
    void _refresh_tools_report();

    QLineEdit *ed_ytdlp() const { return _ed_ytdlp; }
    QLineEdit *ed_ffmpeg() const { return _ed_ffmpeg; }
    QLabel *lbl_tools() const { return _lbl_tools; }
    QPushButton *btn_update_tools() const { return _btn_update_tools; }
    QCheckBox *cb_update_check() const { return _cb_update_check; }

Q_SIGNALS:
    // A path or a choice changed that the settings keep.
    void sig_changed();
    // The Tools row has been read again.
    void sig_tools_report(const QString &summary);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _show_path_state(QLineEdit *field, QLabel *state);

    QLineEdit *_ed_ytdlp = nullptr;
    QLineEdit *_ed_ffmpeg = nullptr;
    QLabel *_lbl_ytdlp_state = nullptr;
    QLabel *_lbl_ffmpeg_state = nullptr;
    QLabel *_lbl_tools = nullptr;
    QPushButton *_btn_update_tools = nullptr;
    QCheckBox *_cb_update_check = nullptr;
    QPointer<QThread> _report_thread;
    QPointer<ToolsUpdateDialog> _update_dialog;
    bool _report_again = false;
};

} // namespace tunwick
