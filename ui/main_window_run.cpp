// Run control: Start, Stop and Clear, the live track table, the summary and
// the orderly end of every worker thread when the window closes.

#include "core/import/csv_import.h"
#include "core/platform/error.h"
#include "core/download/mitigation.h"
#include "core/run/run_steps.h"
#include "core/run/run_summary.h"
#include "ui/cookies_check_worker.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/thread_shutdown.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include <memory>

namespace tunwick {

QList<Track> MainWindow::_collect_tracks_preview()
{
    return tracks_from_csv(load_csv(ed_csv->text().trimmed()));
}

// A pipeline worker or a preflight thread already present means a run is under way or about to
// begin, so a second call returns at once.
void MainWindow::on_start()
{
    if (worker || _preflight_thread)
        return;
    const QString csv = ed_csv->text().trimmed();
    const QString out = ed_out->text().trimmed();
    // A missing CSV path stops here, before any thread is made. The output folder only has to be
    // non-empty; whether it exists is not checked.
    if (csv.isEmpty() || !QFileInfo::exists(csv)) {
        show_warning(this, QStringLiteral("Missing CSV"), QStringLiteral("Please choose a valid CSV file."));
        return;
    }
    if (out.isEmpty()) {
        show_warning(this, QStringLiteral("Missing Output"), QStringLiteral("Please choose an output folder."));
        return;
    }

    // The checks start yt-dlp and FFmpeg and try the network, which takes
    // seconds: they run on a thread of their own while the window stays live.
    // Absolute once, here: nothing later can point the run somewhere else.
    _pending_start = PendingStart{QFileInfo(csv).absoluteFilePath(), QFileInfo(out).absoluteFilePath(),
                                  _yt_dlp_override(), _ffmpeg_override(), btn_clear->isEnabled()};
    // Start and Clear stay disabled while the checks run. Clear's earlier state was saved in
    // _pending_start, so give_back can restore it on any early exit.
    btn_start->setEnabled(false);
    btn_clear->setEnabled(false);
    _set_status_line(QStringLiteral("Checking yt-dlp, FFmpeg and the network…"));
    // The result is held by a shared_ptr because the thread writes it and the finished handler
    // reads it. Both lambdas own a copy, so neither end depends on the other's lifetime.
    auto result = std::make_shared<PreflightCheckResult>();
    // These are copies taken on the GUI thread, so the thread's lambda reads no window member
    // while it runs.
    const auto runner = preflight_runner;
    const std::optional<QString> yt_dlp = _pending_start.yt_dlp;
    const std::optional<QString> ffmpeg = _pending_start.ffmpeg;
    // When preflight_runner is set, it replaces the real checks. Otherwise run_preflight_checks
    // runs with its third argument false.
    QThread *thread = QThread::create([result, runner, yt_dlp, ffmpeg] {
        try {
            *result = runner ? runner(yt_dlp, ffmpeg) : run_preflight_checks(yt_dlp, ffmpeg, false);
        } catch (...) {
            result->errors << error_message(std::current_exception());
        }
    });
    // The window is the parent, so the thread object has an owner. deleteLater in the finished
    // handler still frees it after a normal end.
    thread->setParent(this);
    _preflight_thread = thread;
    connect(thread, &QThread::finished, this, [this, thread, result] {
        thread->deleteLater();
        // closeEvent clears _preflight_thread. A thread that is no longer the current one is
        // deleted, but its result is ignored.
        if (_preflight_thread != thread)
            return;
        _preflight_thread.clear();
        on_preflight_done(*result);
    });
    // The thread starts only after finished is connected, so even a very fast check cannot end
    // unseen.
    thread->start();
}

// This runs on the GUI thread once the checks end, and passes through gates in order: errors,
// warnings, CSV parse, empty list, YouTube risk. Only after every gate are the table rebuilt and
// the worker started.
void MainWindow::on_preflight_done(const PreflightCheckResult &preflight)
{
    // Paths and tool overrides come from the snapshot taken at Start, not from the fields as they
    // are now.
    const QString csv = _pending_start.csv;
    const QString out = _pending_start.out;
    const std::optional<QString> yt_dlp = _pending_start.yt_dlp;
    const std::optional<QString> ffmpeg = _pending_start.ffmpeg;
    // Every way out before the run starts gives the buttons back as they were.
    const auto give_back = [this] {
        btn_start->setEnabled(true);
        btn_clear->setEnabled(_pending_start.clear_enabled);
    };
    if (!preflight.errors.isEmpty()) {
        give_back();
        _set_status_line(QStringLiteral("Preflight errors detected. Resolve dependencies and try again."));
        show_critical(this, QStringLiteral("Preflight errors"),
                      listed_text(QStringLiteral("Preflight failed due to:"), preflight.errors));
        return;
    }
    // Warnings ask before going on, and the dialog's default answer is No.
    if (!preflight.warnings.isEmpty()) {
        const QString text = listed_text(QStringLiteral("Warnings detected:"), preflight.warnings)
            + QStringLiteral("\n\nContinue anyway?");
        const auto answer = dialogs().message(this, QMessageBox::Question, QStringLiteral("Preflight warnings"), text,
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            give_back();
            _set_status_line(QStringLiteral("Start cancelled after preflight warnings."));
            return;
        }
    }
    // An empty details block clears the status line.
    _set_status_line(preflight.details.is_empty() ? QString() : preflight_details_text(preflight.details));

    // From here on, paths may be saved. on_clear turns this off again, and on_done passes the flag
    // to _persist_settings.
    _allow_path_persist = true;
    _persist_settings(true);

    // The CSV is parsed into a local list first, so a parse failure leaves the previous tracks
    // list as it was.
    QList<Track> preview;
    try {
        preview = _collect_tracks_preview();
    } catch (...) {
        give_back();
        show_critical(this, QStringLiteral("CSV Error"),
                      QStringLiteral("Failed to parse CSV:\n") + error_message(std::current_exception()));
        return;
    }
    tracks = preview;
    // A CSV with no tracks still replaces tracks with the empty list before the buttons are given
    // back.
    if (tracks.isEmpty()) {
        give_back();
        show_information(this, QStringLiteral("No Tracks"), QStringLiteral("No tracks found in the CSV."));
        return;
    }

    const std::optional<QString> cookies_browser = _cookies_browser();
    const std::optional<QString> cookies_file = _cookies_file();
    // The format is m4a when that radio button is checked, otherwise mp3. The same string goes to
    // the fetch estimate and to the worker.
    const QString fmt = rb_m4a->isChecked() ? QStringLiteral("m4a") : QStringLiteral("mp3");
    // The profile is built from tracks_to_fetch for these tracks, the output folder, the format
    // and the skip setting, plus whether either cookie source is set.
    const YouTubeMitigationProfile profile = youtube_batch_mitigation(
        tracks_to_fetch(tracks, out, std::nullopt, fmt, cb_skip_downloaded->isChecked()), cookies_browser || cookies_file);
    if (profile.warning) {
        const QString text
            = youtube_risk_warning_text(profile) + QStringLiteral("\n\nContinue with automatic throttling enabled?");
        // Unlike the preflight warnings, this dialog's default answer is Yes.
        const auto answer = dialogs().message(this, QMessageBox::Question, QStringLiteral("YouTube risk warning"),
                                              text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes) {
            give_back();
            _set_status_line(QStringLiteral("Start cancelled after YouTube risk warning."));
            return;
        }
    }

    // A new table: what the panel's workers still report for the old one is dropped.
    ++_table_generation;
    // track_results and action_buttons are keyed by row index, so entries from the previous run
    // are dropped before rows are rebuilt.
    _playlists_written.clear();
    _status_before_manual.clear();
    track_results.clear();
    action_buttons.clear();
    _clear_resolution_panel();

    // Filling thousands of rows: no repaint or layout pass per row.
    table->setUpdatesEnabled(false);
    table->clearContents();
    const int count = static_cast<int>(tracks.size());
    table->setRowCount(count); // one fixed height for every row, set when the table was built
    for (int row = 0; row < count; ++row) {
        const Track &track = tracks.at(row);
        // Column 0 numbers rows from 1 and column 1 reads "artists — title". Column 2 holds the
        // status, which on_row_status replaces; column 3 holds the button.
        table->setItem(row, 0, new QTableWidgetItem(QString::number(row + 1)));
        auto *title = new QTableWidgetItem(track.artists + QStringLiteral(" — ") + track.title);
        if (!_default_track_icon.isNull())
            title->setIcon(_default_track_icon);
        table->setItem(row, 1, title);
        table->setItem(row, 2, new QTableWidgetItem(QStringLiteral("Queued")));
    }
    // Every row gets its disabled "Alternatives" button; a button is a styled
    // widget costing about a quarter of a millisecond to build and polish, so
    // the buttons are made as their rows come into view.
    _row_action_enabled = QList<bool>(count, false);
    table->setUpdatesEnabled(true);
    // Only rows near the viewport get buttons now. Every other row keeps just its false entry in
    // _row_action_enabled.
    _materialize_row_buttons();

    progress->setValue(0);
    // The bar's maximum starts at the row count; on_progress later takes whatever total the worker
    // reports. total feeds the summary text.
    progress->setMaximum(count);
    total = count;

    btn_start->setEnabled(false);
    btn_stop->setEnabled(true);
    btn_clear->setEnabled(false);
    _set_status_line(QStringLiteral("Starting…"));

    // The worker gets the snapshot's paths and tool overrides, together with the current checkbox,
    // cookie and audio settings. The window is its parent.
    worker = new PipelineWorker(csv, out, std::nullopt, fmt, cb_m3u8->isChecked(), cb_m3u_plain->isChecked(),
                                cb_album_art->isChecked(), yt_dlp, ffmpeg, cookies_browser, cookies_file,
                                _audio_processing_options(), this);
    worker->set_skip_downloaded(cb_skip_downloaded->isChecked());
    // Signals are wired before start, so even the worker's first signals arrive. configure_worker,
    // when set, sees the worker after wiring and before it starts.
    _wire_worker(worker);
    if (configure_worker)
        configure_worker(worker);
    worker->start();
}

// This returns the row's button, building it on the first call, and returns nullptr for a row
// outside the table or the enabled list. Example: with 10 rows, row 10 gives nullptr; row 3 builds
// a button once and then returns that same one.
QPushButton *MainWindow::_row_action_button(int row)
{
    if (row < 0 || row >= table->rowCount() || row >= _row_action_enabled.size())
        return nullptr;
    if (QPushButton *existing = action_buttons.value(row))
        return existing;
    auto *button = new QPushButton(QStringLiteral("Alternatives"));
    button->setObjectName(QStringLiteral("btn_alternatives"));
    // A button built late takes the state already recorded for its row, so a row reported before
    // it came into view still shows enabled.
    button->setEnabled(_row_action_enabled.at(row));
    connect(button, &QPushButton::clicked, this, [this, row] { on_open_alternatives(row); });
    table->setCellWidget(row, 3, button);
    action_buttons.insert(row, button);
    return button;
}

// The state is recorded even for a row that has no button yet; a button, if one exists, follows
// it.
void MainWindow::_set_row_action_enabled(int row, bool enabled)
{
    if (row < 0 || row >= _row_action_enabled.size())
        return;
    _row_action_enabled[row] = enabled;
    if (QPushButton *button = action_buttons.value(row))
        button->setEnabled(enabled);
}

// The answer comes from the list, so it holds for rows whose button was never built.
bool MainWindow::_row_action_is_enabled(int row) const
{
    return row >= 0 && row < _row_action_enabled.size() && _row_action_enabled.at(row);
}

void MainWindow::_materialize_row_buttons()
{
    const int rows = table->rowCount();
    if (rows == 0)
        return;
    // The rows in view, and one screenful either side so that scrolling finds them ready.
    const int height = table->viewport()->height();
    // rowAt returns -1 where no row lies at that y, as in the empty area below the last row.
    int first = table->rowAt(0);
    int last = table->rowAt(std::max(0, height - 1));
    if (first < 0)
        first = 0;
    // When the viewport's bottom is past the last row, last is estimated from the height over
    // _row_icon_size. Example: height 300, icon size 30, first 0, 50 rows gives min(49, 0 + 10 +
    // 1) = 11.
    if (last < 0)
        last = std::min(rows - 1, first + std::max(1, height / std::max(1, _row_icon_size)) + 1);
    // margin is one screenful of rows. Example: with first 20 and last 31, margin is 12, so rows 8
    // through 43 get buttons, clamped to the table.
    const int margin = last - first + 1;
    for (int row = std::max(0, first - margin); row <= std::min(rows - 1, last + margin); ++row)
        _row_action_button(row);
}

// Every connection is queued, so the slots run on the GUI thread in the order the worker emitted
// them.
void MainWindow::_wire_worker(PipelineWorker *w)
{
    connect(w, &PipelineWorker::sig_log, this, [this](const QString &text) { _set_status_line(text); },
            Qt::QueuedConnection);
    connect(w, &PipelineWorker::sig_warning, this,
            [this](const QString &text) {
                // Once the window is closing, a late throttling report shows no dialog.
                if (!_closing)
                    show_warning(this, QStringLiteral("YouTube throttling detected"), text);
            },
            Qt::QueuedConnection);
    connect(w, &PipelineWorker::sig_total, this,
            [this](int n) { _set_status_line(QStringLiteral("Queued %1 tracks…").arg(n)); }, Qt::QueuedConnection);
    connect(w, &PipelineWorker::sig_match_stats, this,
            [this](int matched, int skipped) {
                _set_status_line(QStringLiteral("Matched: %1 | Skipped: %2").arg(matched).arg(skipped));
            },
            Qt::QueuedConnection);
    connect(w, &PipelineWorker::sig_row_status, this, &MainWindow::on_row_status, Qt::QueuedConnection);
    connect(w, &PipelineWorker::sig_progress, this, &MainWindow::on_progress, Qt::QueuedConnection);
    connect(w, &PipelineWorker::sig_done, this, &MainWindow::on_done, Qt::QueuedConnection);
    connect(w, &PipelineWorker::sig_track_result, this, &MainWindow::on_track_result, Qt::QueuedConnection);
}

// This only asks the worker to stop. The buttons come back when it reports sig_done, and Clear
// stays disabled until then.
void MainWindow::on_stop()
{
    if (!worker)
        return;
    worker->stop();
    _set_status_line(QStringLiteral("Stopping…"));
    btn_clear->setEnabled(false);
}

// Each call puts a new item in the status cell. The colour is picked by prefix and paints the
// title cell too. Example: "Failed: …" turns red, "Skipped …" yellow, and any other text gets no
// colour.
void MainWindow::on_row_status(int row, const QString &status)
{
    if (row < 0 || row >= table->rowCount())
        return;
    auto *cell = new QTableWidgetItem(status);
    // The column is narrower than a long failure: the whole text on hover.
    cell->setToolTip(status);
    std::optional<QColor> colour;
    if (status.startsWith(QLatin1String("Fail")))
        colour = RED;
    else if (status.startsWith(QLatin1String("Skipped")))
        colour = YELLOW;
    else if (status.startsWith(QLatin1String("Done")))
        colour = GREEN;
    if (colour) {
        cell->setBackground(*colour);
        if (QTableWidgetItem *title = table->item(row, 1))
            title->setBackground(*colour);
    }
    table->setItem(row, 2, cell);
}

void MainWindow::on_progress(int processed, int total_tracks)
{
    progress->setMaximum(total_tracks);
    progress->setValue(processed);
}

// The result is kept without its cover bytes, the row's button is enabled, and the stored track is
// replaced by the one the worker reports. The cover is then shown as the row's icon.
void MainWindow::on_track_result(int row, const TrackResult &result)
{
    TrackResult stored = result;
    // The cover lives on only as the row's icon.
    stored.cover_bytes.reset();
    track_results.insert(row, stored);
    _set_row_action_enabled(row, true);
    if (row >= 0 && row < tracks.size())
        tracks[row] = result.track;
    _update_track_icon(row, result.cover_bytes);
    // A failure's status is cut; its tooltip gives the error in full.
    if (result.error && row >= 0 && row < table->rowCount()) {
        // Only a status still starting with "Fail" gets the fuller tooltip.
        if (QTableWidgetItem *cell = table->item(row, 2); cell && cell->text().startsWith(QLatin1String("Fail")))
            cell->setToolTip(QStringLiteral("Fail: ") + *result.error);
    }
    // An empty playlist name keeps the previous one.
    if (!result.playlist_name.isEmpty())
        last_playlist_name = result.playlist_name;
}

// When there is no cover, or the bytes do not decode, the default icon is used if it exists; with
// neither, the old icon stays.
void MainWindow::_update_track_icon(int row, const std::optional<QByteArray> &cover)
{
    if (row < 0 || row >= table->rowCount())
        return;
    QTableWidgetItem *title = table->item(row, 1);
    if (!title)
        return;
    if (cover) {
        // Decode straight to about the icon's size (JPEG decodes scaled far
        // faster than whole), then scale exactly, smoothly.
        QByteArray bytes = *cover;
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer);
        const QSize full = reader.size();
        // This is the icon side in device pixels. Example: size 32 at ratio 2 gives 64; ratios
        // below 1 count as 1.
        const int device_side = static_cast<int>(_row_icon_size * std::max<qreal>(1.0, devicePixelRatioF()));
        // KeepAspectRatioByExpanding keeps the short side at device_side. Example: a 1200×1200
        // cover with side 64 gives a 64×64 target; since 1200 > 128, it decodes at 128×128 before
        // _sharp_icon.
        const QSize target = full.scaled(device_side, device_side, Qt::KeepAspectRatioByExpanding);
        // Only covers more than twice the target width are decoded scaled; smaller ones are read
        // whole.
        if (full.isValid() && full.width() > 2 * target.width())
            reader.setScaledSize(target * 2);
        const QImage image = reader.read();
        if (!image.isNull()) {
            title->setIcon(_sharp_icon(QPixmap::fromImage(image), _row_icon_size));
            return;
        }
    }
    if (!_default_track_icon.isNull())
        title->setIcon(_default_track_icon);
}

QString MainWindow::_summary_text(const QList<Track> &done, const QList<SkippedTrack> &skipped,
                                  const QList<FailedTrack> &failed) const
{
    return run_summary_text(total, done, skipped, failed);
}

void MainWindow::on_done(const QString &message, const QList<Track> &done, const QList<SkippedTrack> &skipped,
                         const QList<FailedTrack> &failed)
{
    // _closing is set by _stop_listening_to_workers, so a report that arrives during close changes
    // nothing.
    if (_closing)
        return;
    btn_start->setEnabled(true);
    btn_stop->setEnabled(false);
    btn_clear->setEnabled(true);
    _set_status_line(message);
    _persist_settings(_allow_path_persist);
    QApplication::beep();
    // worker is cleared before the wait. The thread then has one second to leave its event loop;
    // if it still runs, it is handed to detach_running_thread instead of being deleted.
    if (worker) {
        PipelineWorker *finished = worker;
        worker = nullptr;
        finished->quit();
        if (finished->wait(1000))
            finished->deleteLater();
        else
            detach_running_thread(finished);
    }
    _rewrite_playlists();
    show_information(this, QStringLiteral("Download Summary"), _summary_text(done, skipped, failed));
}

// Clear is refused while a run or a manual download is going. Otherwise it empties the table,
// progress bar, CSV field and all per-row state.
void MainWindow::on_clear()
{
    if (worker)
        return;
    if (_manual_download_running()) {
        show_information(this, QStringLiteral("Busy"),
                         QStringLiteral("Wait for in-progress manual downloads to finish before clearing."));
        return;
    }
    // Raising the generation makes reports meant for the old table be dropped.
    ++_table_generation;
    _playlists_written.clear();
    _status_before_manual.clear();
    tracks.clear();
    total = 0;
    table->setRowCount(0);
    _row_action_enabled.clear();
    ed_csv->clear();
    _set_status_line(QString());
    // A range of 0..1 at value 0 shows an empty bar, where a 0..0 range would show Qt's busy
    // indicator.
    progress->setRange(0, 1);
    progress->setValue(0);
    btn_start->setEnabled(true);
    btn_stop->setEnabled(false);
    btn_clear->setEnabled(false);
    // Path saving stays off until a later start passes preflight, and the settings are saved once
    // now.
    _allow_path_persist = false;
    _persist_settings(true);
    track_results.clear();
    action_buttons.clear();
    _clear_resolution_panel();
}

// A pipeline worker gets its stop call. Every thread gets an interruption request and an
// event-loop quit, then up to wait_ms to end.
void MainWindow::_shutdown_thread(QThread *thread, int wait_ms)
{
    if (!thread)
        return;
    if (auto *pipeline = qobject_cast<PipelineWorker *>(thread))
        pipeline->stop();
    thread->requestInterruption();
    thread->quit();
    if (thread->isRunning())
        thread->wait(wait_ms);
    // Still running: no longer waited for. It is never destroyed while it runs.
    if (thread->isRunning())
        detach_running_thread(thread);
}

void MainWindow::_stop_listening_to_workers()
{
    // Whatever a worker still reports, or a check still returns, no longer
    // reaches the window: no summary, no warning, no save, no rewrite.
    _closing = true;
    if (worker)
        disconnect(worker, nullptr, this, nullptr);
    if (_preflight_thread)
        disconnect(_preflight_thread, nullptr, this, nullptr);
    // Only direct children of the window are found here.
    for (CookiesCheckWorker *check : findChildren<CookiesCheckWorker *>(Qt::FindDirectChildrenOnly))
        disconnect(check, nullptr, this, nullptr);
    for (const ResolutionRecord &record : std::as_const(resolve_items)) {
        if (record.download_worker)
            disconnect(record.download_worker, nullptr, this, nullptr);
        if (record.alt_worker)
            disconnect(record.alt_worker, nullptr, this, nullptr);
    }
    for (const QPointer<QThread> &thread : std::as_const(_resolution_threads))
        if (thread)
            disconnect(thread, nullptr, this, nullptr);
}

// The order matters. Listeners are cut first, so nothing emitted during shutdown reaches the
// window. The run worker then gets up to 3 s, the cookie check 0.5 s and the resolution workers 1
// s.
void MainWindow::closeEvent(QCloseEvent *event)
{
    _stop_listening_to_workers();
    if (worker) {
        _shutdown_thread(worker, 3000);
        worker = nullptr;
    }
    if (_preflight_thread) {
        QThread *checks = _preflight_thread;
        // The member is cleared first, so no later code sees a thread that has been detached or
        // scheduled for deletion.
        _preflight_thread.clear();
        // The checks end by themselves within seconds; they are not waited for.
        if (checks->isRunning())
            detach_running_thread(checks);
        else
            checks->deleteLater();
    }
    _shutdown_cookie_worker(500);
    _shutdown_resolution_workers(1000);
    event->accept();
}

} // namespace tunwick
