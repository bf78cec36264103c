#include "ui/run_controller.h"

#include "core/download/failure_cause.h"
#include "core/download/mitigation.h"
#include "core/library/playlist_file.h"
#include "core/model/naming.h"
#include "core/platform/error.h"
#include "core/platform/log.h"
#include "core/run/run_steps.h"
#include "core/run/run_summary.h"
#include "ui/departed_tracks_dialog.h"
#include "ui/dialogs.h"
#include "ui/resolution_panel.h"
#include "ui/run_section.h"
#include "ui/source_section.h"
#include "ui/thread_shutdown.h"
#include "ui/tool_paths_section.h"
#include "ui/tools_update_dialog.h"
#include "ui/window_settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <memory>
#include <utility>

namespace tunwick {

namespace {

// Absolute, with links resolved as far as the path exists.
QString resolved(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Why Start cannot begin, in the dialog of the input it is about.
void refuse_start(QWidget *window, const RunPlan &plan)
{
    const QString text = plan.problem ? plan.problem->text() : QString();
    switch (plan.refusal) {
    case RunRefusal::None:
        break;
    case RunRefusal::CsvMissing:
        show_warning(window, QStringLiteral("Missing CSV"), text);
        break;
    case RunRefusal::CsvUnusable:
        show_critical(window, QStringLiteral("CSV Error"), text);
        break;
    case RunRefusal::NoTracks:
        show_information(window, QStringLiteral("No Tracks"), text);
        break;
    case RunRefusal::OutputFolder:
        show_critical(window, QStringLiteral("Output Folder"), text);
        break;
    case RunRefusal::CookiesFile:
        show_critical(window, QStringLiteral("Cookies File"), text);
        break;
    }
}

QString playlist_folder(const QString &output_folder, const QString &playlist_name)
{
    return QDir(output_folder).filePath(playlist_folder_name(playlist_name));
}

} // namespace

RunController::RunController(const WindowParts &parts, TrackTableModel *rows, QObject *parent)
    : QObject(parent), _parts(parts), _rows(rows)
{ }

void RunController::set_resolution_panel(ResolutionPanel *panel)
{
    _parts.resolution = panel;
}

void RunController::on_start()
{
    if (_worker || _preflight_thread)
        return;
    RunSection *run = _parts.run;
    // Absolute once, here: nothing later can point the run somewhere else.
    const QString csv = _parts.source->csv_path();
    const QString out = _parts.source->output_folder();
    if (csv.isEmpty()) {
        show_warning(_parts.window, QStringLiteral("Missing CSV"), QStringLiteral("Please choose a valid CSV file."));
        return;
    }
    if (out.isEmpty()) {
        show_warning(_parts.window, QStringLiteral("Missing Output"),
                     QStringLiteral("Please choose an output folder."));
        return;
    }

    // The person's own inputs first, before any tool is asked about: the CSV,
    // the folders the run writes into and the cookies file. The CSV is read
    // here, once: the run works on these tracks.
    const RunOptions options = window_run_options(_parts);
    RunPlan plan = plan_run(csv, out, std::nullopt, options);
    if (!plan.can_start()) {
        refuse_start(_parts.window, plan);
        return;
    }
    if (plan.csv_warning)
        show_warning(_parts.window, QStringLiteral("CSV not in UTF-8"), *plan.csv_warning);

    // The checks start yt-dlp and FFmpeg and try the network, which takes
    // seconds: they run on a thread of their own while the window stays live.
    _pending_start = PendingStart{out, options, run->clearable(), false, std::move(plan)};
    run->set_phase(RunPhase::Checking);
    run->set_clearable(false);
    run->_set_status_line(QStringLiteral("Checking yt-dlp, FFmpeg and the network…"));
    auto result = std::make_shared<PreflightCheckResult>();
    const auto runner = preflight_runner;
    const std::optional<QString> yt_dlp = _pending_start.options.yt_dlp_path;
    const std::optional<QString> ffmpeg = _pending_start.options.ffmpeg_path;
    // The daily look for a newer yt-dlp: once per Start at most (not again
    // after the tools were fetched), and only when the person allows it.
    _pending_start.after_tools_update = _tools_just_updated;
    _tools_just_updated = false;
    const bool update_check = _parts.tool_paths->options().update_check && !_pending_start.after_tools_update;
    QThread *thread = QThread::create([result, runner, yt_dlp, ffmpeg, update_check] {
        try {
            *result = runner ? runner(yt_dlp, ffmpeg) : run_preflight_checks(yt_dlp, ffmpeg, false, update_check);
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

// Every way out before the run starts gives the buttons back as they were.
void RunController::_give_back_buttons()
{
    _parts.run->set_phase(RunPhase::Idle);
    _parts.run->set_clearable(_pending_start.clear_enabled);
}

void RunController::on_preflight_done(const PreflightCheckResult &preflight)
{
    const StartQuestions questions = start_questions(preflight, _declined_tools, _pending_start.after_tools_update);
    if (questions.offers_tools()) {
        _offer_tools_update(questions, preflight);
        return;
    }
    _continue_start(questions, preflight.details);
}

void RunController::_continue_start(const StartQuestions &questions, const OrderedTextMap &details)
{
    RunSection *run = _parts.run;
    const QString out = _pending_start.out;
    const RunOptions options = _pending_start.options;
    const YouTubeMitigationProfile profile = _pending_start.plan.pacing;
    if (!questions.errors.isEmpty()) {
        _give_back_buttons();
        run->_set_status_line(QStringLiteral("Preflight errors detected. Resolve dependencies and try again."));
        show_critical(_parts.window, QStringLiteral("Preflight errors"),
                      listed_text(QStringLiteral("Preflight failed due to:"), questions.errors));
        return;
    }
    if (!questions.warnings.isEmpty()) {
        const QString text = listed_text(QStringLiteral("Warnings detected:"), questions.warnings)
            + QStringLiteral("\n\nContinue anyway?");
        // Yes is the default: Enter goes on, as the question invites.
        const auto answer =
            dialogs().message(_parts.window, QMessageBox::Question, QStringLiteral("Preflight warnings"), text,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes) {
            _give_back_buttons();
            run->_set_status_line(QStringLiteral("Start cancelled after preflight warnings."));
            return;
        }
    }
    run->_set_status_line(details.is_empty() ? QString() : preflight_details_text(details));

    _parts.settings->set_allow_path_persist(true);
    _parts.settings->_persist_settings(true);

    const QList<Track> tracks = _pending_start.plan.tracks;

    if (profile.warning) {
        const QString text = pacing_question_text(_pending_start.plan, options);
        const auto answer =
            dialogs().message(_parts.window, QMessageBox::Question, QStringLiteral("YouTube risk warning"), text,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes) {
            _give_back_buttons();
            run->_set_status_line(QStringLiteral("Start cancelled after YouTube risk warning."));
            return;
        }
    }

    // A new table: the playlists written for the old one are no longer this
    // table's, and what the panel's workers still report for it is dropped.
    _playlists_written.clear();
    Q_EMIT sig_table_replaced();

    run->_fill_rows(tracks);
    run->reset_progress(static_cast<int>(tracks.size()));

    run->set_phase(RunPhase::Running);
    run->set_clearable(false);
    run->_set_status_line(QStringLiteral("Starting…"));
    _run_row = -1;
    _match_stats.clear();

    _worker = new PipelineWorker(tracks, out, std::nullopt, options, this);
    _departed_scope =
        PlaylistScope{out, run_folder(out, run_playlist_name(std::nullopt, tracks)), options.library.layout};
    _departed.clear();
    _wire_worker(_worker);
    if (configure_worker)
        configure_worker(_worker);
    _worker->start();
}

void RunController::_offer_tools_update(const StartQuestions &questions, const PreflightCheckResult &preflight)
{
    // Whatever the answer, the findings the offer listed are not asked about again.
    const StartQuestions after_offer = declined(questions);
    const OrderedTextMap details = preflight.details;
    // A download of tens of MB is never what Enter does by itself: No is the default.
    const auto answer =
        dialogs().message(_parts.window, QMessageBox::Question, QStringLiteral("Update tools"),
                          tools_offer_text(questions), QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        // Kept until the tools change or the window closes.
        _declined_tools = preflight.tools_identity;
        _continue_start(after_offer, details);
        return;
    }
    _parts.run->_set_status_line(QStringLiteral("Fetching the current yt-dlp and Deno…"));
    // The tool rows own the update and read the Tools row again after it.
    ToolsUpdateDialog *dialog = _parts.tool_paths->section()->_open_tools_update();
    if (!dialog) {
        _continue_start(after_offer, details);
        return;
    }
    connect(dialog, &ToolsUpdateDialog::sig_finished, this,
            [this, after_offer, details](bool ok, bool cancelled, const QStringList &lines) {
                if (_closing)
                    return;
                if (ok) {
                    // The run goes on, checked again with the tools now there.
                    _declined_tools.clear();
                    _give_back_buttons();
                    _tools_just_updated = true;
                    on_start();
                    return;
                }
                if (!cancelled)
                    show_warning(_parts.window, QStringLiteral("Tools not updated"), lines.join(QLatin1Char('\n')));
                _continue_start(after_offer, details);
            });
}

void RunController::_wire_worker(PipelineWorker *w)
{
    RunSection *run = _parts.run;
    connect(
        w, &PipelineWorker::sig_log, this, [run](const QString &text) { run->_set_status_line(text); },
        Qt::QueuedConnection);
    // A warning stands in the status line too, until the run says more.
    connect(
        w, &PipelineWorker::sig_pacing, this,
        [run](const QString &text) { run->_set_status_line(QStringLiteral("[warn] ") + text); }, Qt::QueuedConnection);
    connect(
        w, &PipelineWorker::sig_warning, this,
        [this, run](const QString &text) {
            run->_set_status_line(QStringLiteral("[warn] ") + text);
            if (!_closing)
                show_warning(_parts.window, QStringLiteral("YouTube throttling detected"), text);
        },
        Qt::QueuedConnection);
    connect(
        w, &PipelineWorker::sig_total, this,
        [run](int n) { run->_set_status_line(QStringLiteral("Queued %1 tracks…").arg(n)); }, Qt::QueuedConnection);
    connect(
        w, &PipelineWorker::sig_match_stats, this,
        [this](int matched, int skipped) {
            _match_stats = QStringLiteral("Matched: %1 | Skipped: %2").arg(matched).arg(skipped);
            _show_run_progress();
        },
        Qt::QueuedConnection);
    connect(
        w, &PipelineWorker::sig_row_status, this,
        [this, run](int row, TrackState state, const QString &detail) {
            run->on_row_status(row, state, detail);
            if (row != _run_row) {
                _run_row = row;
                run->_follow_row(row);
                _show_run_progress();
            }
        },
        Qt::QueuedConnection);
    connect(
        w, &PipelineWorker::sig_progress, this,
        [run](int processed, int total_tracks) { run->on_progress(processed, total_tracks); }, Qt::QueuedConnection);
    // The window ends every run alike, however it ended: the message says how it went.
    connect(
        w, &PipelineWorker::sig_done, this,
        [this](RunEnd, const QString &message, const QList<Track> &done, const QList<SkippedTrack> &skipped,
               const QList<FailedTrack> &failed) { on_done(message, done, skipped, failed); },
        Qt::QueuedConnection);
    connect(w, &PipelineWorker::sig_track_result, this, &RunController::on_track_result, Qt::QueuedConnection);
    connect(
        w, &PipelineWorker::sig_departed, this, [this](const QList<DepartedTrack> &departed) { _departed = departed; },
        Qt::QueuedConnection);
    connect(
        w, &PipelineWorker::sig_waiting, this,
        [run](int, const QDateTime &until, WaitReason reason) { run->show_wait(until, reason); }, Qt::QueuedConnection);
}

void RunController::_show_run_progress()
{
    if (!_worker || _worker->stop_requested())
        return;
    QString text;
    const QList<Track> &tracks = _rows->tracks();
    if (_run_row >= 0 && _run_row < tracks.size()) {
        const Track &track = tracks.at(_run_row);
        text = QStringLiteral("Track %1 of %2: %3 — %4")
                   .arg(_run_row + 1)
                   .arg(tracks.size())
                   .arg(track.artists, track.title);
    }
    if (!_match_stats.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral(" | ")) + _match_stats;
    if (!text.isEmpty())
        _parts.run->_set_status_line(text);
}

void RunController::on_try_now()
{
    if (_worker)
        _worker->try_now();
}

void RunController::on_stop()
{
    if (!_worker)
        return;
    _worker->stop();
    _parts.run->show_wait(QDateTime());
    _parts.run->_set_status_line(QStringLiteral("Stopping…"));
    _parts.run->set_clearable(false);
    // Pressed once is enough: the run ends after the track in progress.
    _parts.run->set_phase(RunPhase::Stopping);
}

void RunController::on_track_result(int row, const TrackResult &result)
{
    // The cover lives on only as the row's icon.
    _rows->set_result(row, result);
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
    // The rows whose new file plays much longer than the track, in table order.
    QList<TrackResult> length_differs;
    for (const TrackResult &result : _rows->results())
        if (result.length_differs && result.downloaded && !result.removed)
            length_differs.append(result);
    // A kept file is not a download: the rows' states tell them apart.
    const RunCounts counts = run_counts(_rows->rowCount(), done, skipped, failed, _rows->results().values());
    return run_summary_text(counts, skipped, causes, length_differs);
}

void RunController::on_done(const QString &message, const QList<Track> &done, const QList<SkippedTrack> &skipped,
                            const QList<FailedTrack> &failed)
{
    if (_closing)
        return;
    RunSection *run = _parts.run;
    run->set_phase(RunPhase::Idle);
    run->set_clearable(true);
    run->show_wait(QDateTime());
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
    rewrite_playlists();
    const QList<DepartedTrack> departed = std::exchange(_departed, {});
    QString summary = _summary_text(done, skipped, failed);
    if (!departed.isEmpty())
        summary += QStringLiteral("\n\n") + departed_count_text(departed.size())
            + QStringLiteral(" (their files are listed next; nothing is removed unless you say so)");
    show_information(_parts.window, QStringLiteral("Download Summary"), summary);
    if (!departed.isEmpty() && !_closing)
        _offer_departed_tracks(departed);
}

void RunController::_offer_departed_tracks(const QList<DepartedTrack> &departed)
{
    // Window-modal, not a nested loop: the window's close still works, and
    // another Start waits until the person has answered.
    auto *dialog = new DepartedTracksDialog(_departed_scope, departed, _parts.window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &DepartedTracksDialog::sig_settled, this,
            [this](const QString &text) { _parts.run->_set_status_line(text); });
    dialog->open();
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
    run->_clear_rows();
    _parts.source->clear_csv();
    run->_set_status_line(QString());
    run->reset_progress();
    run->set_phase(RunPhase::Idle);
    run->set_clearable(false);
    _parts.settings->set_allow_path_persist(false);
    _parts.settings->_persist_settings(true);
    Q_EMIT sig_table_replaced();
}

void RunController::rewrite_playlists()
{
    const QString output_folder = _parts.source->output_folder();
    if (output_folder.isEmpty())
        return;
    const bool write_m3u8 = _parts.source->write_m3u8();
    const bool write_plain = _parts.source->write_m3u();

    const QMap<int, TrackResult> &track_results = _rows->results();
    QList<QPair<Track, QString>> entries;
    QString name;
    for (int row = 0; row < _rows->rowCount(); ++row) {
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
        // The same form as the batch's playlists: a rescue by hand rewrites
        // them without changing their line ends or tags.
        // A file in the output folder is named from the playlist's folder
        // ("../Artist/Album/…" under the artist-album layout); one elsewhere by its path.
        const QString folder_resolved = resolved(folder);
        const QString output_resolved = resolved(output_folder);
        QList<PlaylistEntry> playlist;
        for (const auto &[track, path] : entries) {
            const bool inside = path.startsWith(output_resolved + QLatin1Char('/'));
            playlist.append({track, inside ? QDir(folder_resolved).relativeFilePath(path) : path});
        }
        M3uOptions options;
        options.suffix = suffix;
        options.encoding = encoding;
        const QString file = write_playlist(output_folder, playlist_name, playlist, options);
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
    const QString file =
        QDir(playlist_folder(output_folder, playlist_name)).filePath(playlist_folder_name(playlist_name) + suffix);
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
