#include "ui/run_controller.h"

#include "core/download/failure_cause.h"
#include "core/import/csv_import.h"
#include "core/platform/error.h"
#include "core/platform/log.h"
#include "core/download/mitigation.h"
#include "core/model/naming.h"
#include "core/library/playlist_file.h"
#include "core/run/run_steps.h"
#include "core/run/run_summary.h"
#include "ui/cookie_section.h"
#include "ui/dialogs.h"
#include "ui/equalizer_section.h"
#include "ui/resolution_panel.h"
#include "ui/run_section.h"
#include "ui/source_section.h"
#include "ui/thread_shutdown.h"
#include "ui/tool_paths_section.h"
#include "ui/window_settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>

#include <memory>

namespace tunwick {

namespace {

// Absolute, with links resolved as far as the path exists.
QString resolved(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QString playlist_folder(const QString &output_folder, const QString &playlist_name)
{
    return QDir(output_folder).filePath(playlist_folder_name(playlist_name));
}

} // namespace

RunController::RunController(const WindowParts &parts, QObject *parent) : QObject(parent), _parts(parts) {}

void RunController::set_resolution_panel(ResolutionPanel *panel)
{
    _parts.resolution = panel;
}

QList<Track> RunController::_collect_tracks_preview()
{
    return tracks_from_csv(load_csv(_parts.source->csv_path()));
}

void RunController::on_start()
{
    if (_worker || _preflight_thread)
        return;
    RunSection *run = _parts.run;
    const QString csv = _parts.source->csv_path();
    const QString out = _parts.source->output_folder();
    if (csv.isEmpty() || !QFileInfo::exists(csv)) {
        show_warning(_parts.window, QStringLiteral("Missing CSV"), QStringLiteral("Please choose a valid CSV file."));
        return;
    }
    if (out.isEmpty()) {
        show_warning(_parts.window, QStringLiteral("Missing Output"), QStringLiteral("Please choose an output folder."));
        return;
    }

    // The checks start yt-dlp and FFmpeg and try the network, which takes
    // seconds: they run on a thread of their own while the window stays live.
    // Absolute once, here: nothing later can point the run somewhere else.
    _pending_start = PendingStart{QFileInfo(csv).absoluteFilePath(), QFileInfo(out).absoluteFilePath(),
                                  _parts.tool_paths->_yt_dlp_override(), _parts.tool_paths->_ffmpeg_override(),
                                  run->btn_clear()->isEnabled()};
    run->btn_start()->setEnabled(false);
    run->btn_clear()->setEnabled(false);
    run->_set_status_line(QStringLiteral("Checking yt-dlp, FFmpeg and the network…"));
    auto result = std::make_shared<PreflightCheckResult>();
    const auto runner = preflight_runner;
    const std::optional<QString> yt_dlp = _pending_start.yt_dlp;
    const std::optional<QString> ffmpeg = _pending_start.ffmpeg;
    QThread *thread = QThread::create([result, runner, yt_dlp, ffmpeg] {
        try {
            *result = runner ? runner(yt_dlp, ffmpeg) : run_preflight_checks(yt_dlp, ffmpeg, false);
        } catch (...) {
            result->errors << error_message(std::current_exception());
        }
    });
    thread->setParent(this);
    _preflight_thread = thread;
    connect(thread, &QThread::finished, this, [this, thread, result] {
        thread->deleteLater();
        if (_preflight_thread != thread)
            return;
        _preflight_thread.clear();
        on_preflight_done(*result);
    });
    thread->start();
}

void RunController::on_preflight_done(const PreflightCheckResult &preflight)
{
    RunSection *run = _parts.run;
    const QString csv = _pending_start.csv;
    const QString out = _pending_start.out;
    const std::optional<QString> yt_dlp = _pending_start.yt_dlp;
    const std::optional<QString> ffmpeg = _pending_start.ffmpeg;
    // Every way out before the run starts gives the buttons back as they were.
    const auto give_back = [this, run] {
        run->btn_start()->setEnabled(true);
        run->btn_clear()->setEnabled(_pending_start.clear_enabled);
    };
    if (!preflight.errors.isEmpty()) {
        give_back();
        run->_set_status_line(QStringLiteral("Preflight errors detected. Resolve dependencies and try again."));
        show_critical(_parts.window, QStringLiteral("Preflight errors"),
                      listed_text(QStringLiteral("Preflight failed due to:"), preflight.errors));
        return;
    }
    if (!preflight.warnings.isEmpty()) {
        const QString text = listed_text(QStringLiteral("Warnings detected:"), preflight.warnings)
            + QStringLiteral("\n\nContinue anyway?");
        const auto answer = dialogs().message(_parts.window, QMessageBox::Question, QStringLiteral("Preflight warnings"),
                                              text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            give_back();
            run->_set_status_line(QStringLiteral("Start cancelled after preflight warnings."));
            return;
        }
    }
    run->_set_status_line(preflight.details.is_empty() ? QString() : preflight_details_text(preflight.details));

    _parts.settings->set_allow_path_persist(true);
    _parts.settings->_persist_settings(true);

    QList<Track> preview;
    try {
        preview = _collect_tracks_preview();
    } catch (...) {
        give_back();
        show_critical(_parts.window, QStringLiteral("CSV Error"),
                      QStringLiteral("Failed to parse CSV:\n") + error_message(std::current_exception()));
        return;
    }
    tracks = preview;
    if (tracks.isEmpty()) {
        give_back();
        show_information(_parts.window, QStringLiteral("No Tracks"), QStringLiteral("No tracks found in the CSV."));
        return;
    }

    const std::optional<QString> cookies_browser = _parts.cookies->_cookies_browser();
    const std::optional<QString> cookies_file = _parts.cookies->_cookies_file();
    const QString fmt = _parts.source->format();
    const bool skip_downloaded = _parts.source->skip_downloaded();
    // The pacing goes by what the run will fetch, not by what is there already.
    const YouTubeMitigationProfile profile = youtube_batch_mitigation(
        tracks_to_fetch(tracks, out, std::nullopt, fmt, skip_downloaded), cookies_browser || cookies_file);
    if (profile.warning) {
        const QString text
            = youtube_risk_warning_text(profile) + QStringLiteral("\n\nContinue with automatic throttling enabled?");
        const auto answer = dialogs().message(_parts.window, QMessageBox::Question,
                                              QStringLiteral("YouTube risk warning"), text,
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes) {
            give_back();
            run->_set_status_line(QStringLiteral("Start cancelled after YouTube risk warning."));
            return;
        }
    }

    // A new table: the playlists written for the old one are no longer this
    // table's, and what the panel's workers still report for it is dropped.
    _playlists_written.clear();
    track_results.clear();
    run->_forget_row_buttons();
    Q_EMIT sig_table_replaced();

    run->_fill_rows(tracks);
    const int count = static_cast<int>(tracks.size());
    run->progress()->setValue(0);
    run->progress()->setMaximum(count);
    total = count;

    run->btn_start()->setEnabled(false);
    run->btn_stop()->setEnabled(true);
    run->btn_clear()->setEnabled(false);
    run->_set_status_line(QStringLiteral("Starting…"));
    _run_row = -1;
    _match_stats.clear();

    _worker = new PipelineWorker(csv, out, std::nullopt, fmt, _parts.source->write_m3u8(), _parts.source->write_m3u(),
                                 _parts.source->embed_album_art(), yt_dlp, ffmpeg, cookies_browser, cookies_file,
                                 _parts.equalizer->_audio_processing_options(), this);
    _worker->set_skip_downloaded(skip_downloaded);
    _wire_worker(_worker);
    if (configure_worker)
        configure_worker(_worker);
    _worker->start();
}

void RunController::_wire_worker(PipelineWorker *w)
{
    RunSection *run = _parts.run;
    connect(w, &PipelineWorker::sig_log, this, [run](const QString &text) { run->_set_status_line(text); },
            Qt::QueuedConnection);
    connect(w, &PipelineWorker::sig_warning, this,
            [this](const QString &text) {
                if (!_closing)
                    show_warning(_parts.window, QStringLiteral("YouTube throttling detected"), text);
            },
            Qt::QueuedConnection);
    connect(w, &PipelineWorker::sig_total, this,
            [run](int n) { run->_set_status_line(QStringLiteral("Queued %1 tracks…").arg(n)); }, Qt::QueuedConnection);
    connect(w, &PipelineWorker::sig_match_stats, this,
            [this](int matched, int skipped) {
                _match_stats = QStringLiteral("Matched: %1 | Skipped: %2").arg(matched).arg(skipped);
                _show_run_progress();
            },
            Qt::QueuedConnection);
    connect(w, &PipelineWorker::sig_row_status, this,
            [this, run](int row, const QString &status) {
                run->on_row_status(row, status);
                if (row != _run_row) {
                    _run_row = row;
                    run->_follow_row(row);
                    _show_run_progress();
                }
            },
            Qt::QueuedConnection);
    connect(w, &PipelineWorker::sig_progress, this,
            [run](int processed, int total_tracks) { run->on_progress(processed, total_tracks); },
            Qt::QueuedConnection);
    connect(w, &PipelineWorker::sig_done, this, &RunController::on_done, Qt::QueuedConnection);
    connect(w, &PipelineWorker::sig_track_result, this, &RunController::on_track_result, Qt::QueuedConnection);
}

void RunController::_show_run_progress()
{
    if (!_worker || _worker->stop_requested())
        return;
    QString text;
    if (_run_row >= 0 && _run_row < tracks.size()) {
        const Track &track = tracks.at(_run_row);
        text = QStringLiteral("Track %1 of %2: %3 — %4").arg(_run_row + 1).arg(total).arg(track.artists, track.title);
    }
    if (!_match_stats.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral(" | ")) + _match_stats;
    if (!text.isEmpty())
        _parts.run->_set_status_line(text);
}

void RunController::on_stop()
{
    if (!_worker)
        return;
    _worker->stop();
    _parts.run->_set_status_line(QStringLiteral("Stopping…"));
    _parts.run->btn_clear()->setEnabled(false);
    // Pressed once is enough: the run ends after the track in progress.
    _parts.run->btn_stop()->setEnabled(false);
}

void RunController::on_track_result(int row, const TrackResult &result)
{
    TrackResult stored = result;
    // The cover lives on only as the row's icon.
    stored.cover_bytes.reset();
    track_results.insert(row, stored);
    if (row >= 0 && row < tracks.size())
        tracks[row] = result.track;
    _parts.run->_show_track_result(row, result);
    if (!result.playlist_name.isEmpty())
        last_playlist_name = result.playlist_name;
}

QString RunController::_summary_text(const QList<Track> &done, const QList<SkippedTrack> &skipped,
                                     const QList<FailedTrack> &failed) const
{
    // Each failure by the short cause its row shows; the whole error stays in the row's details.
    QList<FailedTrack> causes = failed;
    for (FailedTrack &entry : causes)
        if (!entry.error.isEmpty())
            entry.error = failure_short_text(entry.error, FAILURE_CAUSE_CHARACTERS);
    return run_summary_text(total, done, skipped, causes);
}

void RunController::on_done(const QString &message, const QList<Track> &done, const QList<SkippedTrack> &skipped,
                            const QList<FailedTrack> &failed)
{
    if (_closing)
        return;
    RunSection *run = _parts.run;
    run->btn_start()->setEnabled(true);
    run->btn_stop()->setEnabled(false);
    run->btn_clear()->setEnabled(true);
    run->_set_status_line(message);
    run->_mark_rows_not_started();
    _parts.settings->_persist_settings(_parts.settings->allow_path_persist());
    QApplication::beep();
    if (_worker) {
        PipelineWorker *finished = _worker;
        _worker = nullptr;
        finished->quit();
        if (finished->wait(1000))
            finished->deleteLater();
        else
            detach_running_thread(finished);
    }
    _rewrite_playlists();
    show_information(_parts.window, QStringLiteral("Download Summary"), _summary_text(done, skipped, failed));
}

void RunController::on_clear()
{
    if (_worker)
        return;
    if (_parts.resolution->_manual_download_running()) {
        show_information(_parts.window, QStringLiteral("Busy"),
                         QStringLiteral("Wait for in-progress manual downloads to finish before clearing."));
        return;
    }
    RunSection *run = _parts.run;
    _playlists_written.clear();
    tracks.clear();
    total = 0;
    run->_clear_rows();
    _parts.source->ed_csv()->clear();
    run->_set_status_line(QString());
    run->progress()->setRange(0, 1);
    run->progress()->setValue(0);
    run->btn_start()->setEnabled(true);
    run->btn_stop()->setEnabled(false);
    run->btn_clear()->setEnabled(false);
    _parts.settings->set_allow_path_persist(false);
    _parts.settings->_persist_settings(true);
    track_results.clear();
    run->_forget_row_buttons();
    Q_EMIT sig_table_replaced();
}

void RunController::_rewrite_playlists()
{
    const QString output_folder = _parts.source->output_folder();
    if (output_folder.isEmpty())
        return;
    const bool write_m3u8 = _parts.source->write_m3u8();
    const bool write_plain = _parts.source->write_m3u();

    QList<QPair<Track, QString>> entries;
    QString name;
    for (int row = 0; row < _parts.run->table()->rowCount(); ++row) {
        const auto it = track_results.constFind(row);
        if (it == track_results.cend())
            continue;
        const TrackResult &result = *it;
        if (!result.downloaded || result.removed || !result.file_path || result.file_path->isEmpty())
            continue;
        entries.append({result.track, resolved(*result.file_path)});
        if (name.isEmpty())
            name = !result.playlist_name.isEmpty() ? result.playlist_name : result.track.playlist;
    }

    if (entries.isEmpty()) {
        // A table without any result (a run that ended before its first track)
        // says nothing about the playlist on disk: the files of an earlier run
        // stay, since deleting them would lose the playlist while its audio stays.
        if (track_results.isEmpty())
            return;
        const QString fallback = last_playlist_name.value_or(QStringLiteral("Playlist"));
        _remove_playlist_file(output_folder, fallback, QStringLiteral(".m3u8"));
        _remove_playlist_file(output_folder, fallback, QStringLiteral(".m3u"));
        return;
    }
    if (name.isEmpty())
        name = last_playlist_name.value_or(QString());
    if (name.isEmpty())
        name = QStringLiteral("Playlist");
    last_playlist_name = name;

    if (write_m3u8)
        _write_playlist_file(output_folder, name, entries, QStringLiteral(".m3u8"), QStringLiteral("utf-8"));
    else
        _remove_playlist_file(output_folder, name, QStringLiteral(".m3u8"));
    if (write_plain)
        _write_playlist_file(output_folder, name, entries, QStringLiteral(".m3u"), QStringLiteral("utf-8-sig"));
    else
        _remove_playlist_file(output_folder, name, QStringLiteral(".m3u"));
}

void RunController::_write_playlist_file(const QString &output_folder, const QString &playlist_name,
                                         const QList<QPair<Track, QString>> &entries, const QString &suffix,
                                         const QString &encoding)
{
    const QString folder = playlist_folder(output_folder, playlist_name);
    QDir().mkpath(folder);
    try {
        const QString folder_resolved = resolved(folder);
        QStringList lines{QStringLiteral("#EXTM3U"), QStringLiteral("#EXTPLAYLIST:") + m3u_text(playlist_name)};
        for (const auto &[track, path] : entries) {
            lines << QStringLiteral("#EXTINF:%1,%2 - %3")
                         .arg(QString::number(m3u_seconds(track.duration_ms)), m3u_text(track.artists),
                              m3u_text(track.title));
            const bool inside = path.startsWith(folder_resolved + QLatin1Char('/'));
            lines << QDir::toNativeSeparators(
                m3u_text(inside ? m3u_entry_location(QDir(folder_resolved).relativeFilePath(path)) : path));
        }
        const QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
        const QString file = QDir(folder).filePath(playlist_folder_name(playlist_name) + suffix);
        write_playlist_bytes(file, encode_playlist_text(text, encoding));
        _playlists_written.insert(QFileInfo(file).absoluteFilePath());
    } catch (const Error &error) {
        _parts.run->_set_status_line(QStringLiteral("Failed to update playlists: ") + error.message());
    } catch (const std::exception &error) {
        _parts.run->_set_status_line(QStringLiteral("Failed to update playlists: ") + QString::fromUtf8(error.what()));
    }
}

void RunController::_remove_playlist_file(const QString &output_folder, const QString &playlist_name,
                                          const QString &suffix)
{
    const QString file = QDir(playlist_folder(output_folder, playlist_name))
                             .filePath(playlist_folder_name(playlist_name) + suffix);
    // Only a playlist this table wrote: an earlier run's pair stays with its audio.
    const QString absolute = QFileInfo(file).absoluteFilePath();
    if (!_playlists_written.contains(absolute)) {
        if (QFileInfo::exists(file))
            log(QStringLiteral("playlist kept: '%1' (not written for this table)").arg(file));
        return;
    }
    _playlists_written.remove(absolute);
    QFile::remove(file); // a failure is ignored
}

void RunController::_stop_listening()
{
    // Whatever the worker still reports, or the checks still return, no
    // longer reaches the window: no summary, no warning, no save, no rewrite.
    _closing = true;
    if (_worker)
        disconnect(_worker, nullptr, this, nullptr);
    if (_preflight_thread)
        disconnect(_preflight_thread, nullptr, this, nullptr);
}

void RunController::_shutdown_run()
{
    if (_worker) {
        shutdown_thread(_worker, 3000);
        _worker = nullptr;
    }
    if (_preflight_thread) {
        QThread *checks = _preflight_thread;
        _preflight_thread.clear();
        // The checks end by themselves within seconds; they are not waited for.
        if (checks->isRunning())
            detach_running_thread(checks);
        else
            checks->deleteLater();
    }
}

void RunController::_detach_preflight()
{
    if (_preflight_thread && _preflight_thread->isRunning())
        detach_running_thread(_preflight_thread);
}

} // namespace tunwick
