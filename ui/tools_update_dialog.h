#pragma once

// Fetching Tunwick's own yt-dlp and Deno from the window: a dialog with what
// is being fetched, a progress bar and Cancel, over a worker thread that runs
// update_tools. Opened from the Tools row of the Advanced Settings and from
// the question that the checks before a run ask.

#include "core/tools/tool_installer.h"

#include <QDialog>
#include <QThread>

#include <atomic>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tunwick {

// update_tools on a thread of its own; Cancel (or the thread's interruption,
// as the window closes) ends it at the next piece of data.
class ToolsUpdateWorker : public QThread
{
    Q_OBJECT

public:
    explicit ToolsUpdateWorker(ToolsUpdateOptions options, QObject *parent = nullptr);
    void cancel() { _cancel.store(true); }

Q_SIGNALS:
    void sig_progress(const QString &what, qint64 received, qint64 total);
    void sig_finished(bool ok, bool cancelled, const QStringList &lines);

protected:
    void run() override;

private:
    ToolsUpdateOptions _options;
    std::atomic_bool _cancel{false};
};

class ToolsUpdateDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ToolsUpdateDialog(QWidget *parent, ToolsUpdateOptions options = current_tools_update_options());
    ~ToolsUpdateDialog() override;

    // Shows the dialog (modal to the window, without a loop of its own) and starts fetching.
    void start();

    QProgressBar *progress() const { return _progress; }
    QPushButton *btn_cancel() const { return _btn_cancel; }

    void on_cancel();

Q_SIGNALS:
    // The update ended: every tool current (ok), or not, with one line per tool.
    void sig_finished(bool ok, bool cancelled, const QStringList &lines);

protected:
    void reject() override;

private:
    void _on_progress(const QString &what, qint64 received, qint64 total);
    void _on_finished(bool ok, bool cancelled, const QStringList &lines);

    ToolsUpdateOptions _options;
    ToolsUpdateWorker *_worker = nullptr;
    QLabel *_lbl_what = nullptr;
    QProgressBar *_progress = nullptr;
    QPushButton *_btn_cancel = nullptr;
};

} // namespace tunwick
