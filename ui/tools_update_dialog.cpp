/*
 * Runs update_tools on a worker thread and shows its progress in a window-modal dialog. start
 * creates the worker and connects its progress and finish signals with queued connections, so the
 * labels and bar are only touched on the dialog's thread. Cancel, Escape and the close button only
 * set the worker's cancel flag. The dialog closes only when the worker's sig_finished arrives; it
 * then passes the outcome on and deletes itself. The destructor cancels and shuts down a worker
 * that is still present.
 */
#include "ui/tools_update_dialog.h"

#include "ui/thread_shutdown.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tunwick {

ToolsUpdateWorker::ToolsUpdateWorker(ToolsUpdateOptions options, QObject *parent)
    : QThread(parent), _options(std::move(options))
{ }

void ToolsUpdateWorker::run()
{
    const ToolsUpdateResult result = update_tools(_options, [this](const ToolsUpdateProgress &step) {
        Q_EMIT sig_progress(step.what, step.received, step.total);
        // The callback's result tells update_tools whether to go on: it turns false once cancel()
        // has set the flag or the thread has been asked to stop through interruption.
        return !_cancel.load() && !isInterruptionRequested();
    });
    Q_EMIT sig_finished(result.ok, result.cancelled, result.lines);
}

ToolsUpdateDialog::ToolsUpdateDialog(QWidget *parent, ToolsUpdateOptions options)
    : QDialog(parent), _options(std::move(options))
{
    setWindowTitle(QStringLiteral("Updating tools"));
    setObjectName(QStringLiteral("tools_update_dialog"));
    auto *layout = new QVBoxLayout(this);
    auto *note = new QLabel(QStringLiteral("Fetching the current yt-dlp and Deno from their official releases; "
                                           "each is verified before it is used."));
    note->setWordWrap(true);
    layout->addWidget(note);
    _lbl_what = new QLabel(QStringLiteral("Starting…"));
    _lbl_what->setObjectName(QStringLiteral("lbl_tools_update_step"));
    layout->addWidget(_lbl_what);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("progress_tools_update"));
    // A 0..0 range makes the bar a busy indicator until a step reports a known total size.
    _progress->setRange(0, 0);
    layout->addWidget(_progress);
    _btn_cancel = new QPushButton(QStringLiteral("Cancel"));
    _btn_cancel->setObjectName(QStringLiteral("btn_cancel_tools_update"));
    layout->addWidget(_btn_cancel, 0, Qt::AlignRight);
    connect(_btn_cancel, &QPushButton::clicked, this, &ToolsUpdateDialog::on_cancel);
    setMinimumWidth(420);
}

ToolsUpdateDialog::~ToolsUpdateDialog()
{
    if (_worker) {
        // Disconnecting first stops any later signal from the worker from reaching a dialog that
        // is being destroyed.
        disconnect(_worker, nullptr, this, nullptr);
        _worker->cancel();
        shutdown_thread(_worker, 1000);
        _worker = nullptr;
    }
}

void ToolsUpdateDialog::start()
{
    // A second call while a worker exists does nothing, so the fetch never runs twice for one
    // dialog.
    if (_worker)
        return;
    _worker = new ToolsUpdateWorker(_options, this);
    connect(_worker, &ToolsUpdateWorker::sig_progress, this, &ToolsUpdateDialog::_on_progress, Qt::QueuedConnection);
    connect(_worker, &ToolsUpdateWorker::sig_finished, this, &ToolsUpdateDialog::_on_finished, Qt::QueuedConnection);
    // The dialog is window-modal without exec, so start returns at once and the window's own event
    // loop delivers the worker's queued signals.
    setWindowModality(Qt::WindowModal);
    show();
    _worker->start();
}

void ToolsUpdateDialog::on_cancel()
{
    if (!_worker)
        return;
    _worker->cancel();
    _btn_cancel->setEnabled(false);
    _lbl_what->setText(QStringLiteral("Cancelling…"));
}

void ToolsUpdateDialog::reject()
{
    // Escape and the title bar's close button cancel; the dialog closes once the worker has ended.
    on_cancel();
}

void ToolsUpdateDialog::_on_progress(const QString &what, qint64 received, qint64 total)
{
    // Cancel disables the button, so progress that arrives after it no longer overwrites
    // "Cancelling…".
    if (!_btn_cancel->isEnabled())
        return;
    const qint64 megabyte = 1024 * 1024;
    if (total > 0) {
        _progress->setRange(0, 1000);
        // The bar counts tenths of a percent: 3 MB received of 12 MB gives 250. The min keeps a
        // received count above the total at 1000.
        _progress->setValue(static_cast<int>(std::min<qint64>(1000, received * 1000 / total)));
        _lbl_what->setText(QStringLiteral("Fetching %1… %2 of %3 MB")
                               .arg(what)
                               .arg(QString::number(double(received) / megabyte, 'f', 1),
                                    QString::number(double(total) / megabyte, 'f', 1)));
    } else {
        _progress->setRange(0, 0);
        _lbl_what->setText(QStringLiteral("Fetching %1…").arg(what));
    }
}

void ToolsUpdateDialog::_on_finished(bool ok, bool cancelled, const QStringList &lines)
{
    if (_worker) {
        // It has said its last word and is ending.
        if (_worker->wait(2000))
            _worker->deleteLater();
        else
            detach_running_thread(_worker);
        _worker = nullptr;
    }
    hide();
    Q_EMIT sig_finished(ok, cancelled, lines);
    // Deletion is deferred, so the dialog still exists while receivers of sig_finished handle the
    // signal.
    deleteLater();
}

} // namespace tunwick
