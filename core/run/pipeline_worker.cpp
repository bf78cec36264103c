/*
 * Downloads a list of tracks into a playlist folder on the worker's own thread, and reports each
 * row to the interface through signals. run() wraps _run_batch and turns an escaping exception
 * into a Fatal sig_done. _run_batch locks the folder and handles the tracks in order. A track may
 * be left out by the person, kept from an earlier run, moved to the current layout, or searched
 * through SearchAhead and then downloaded and tagged. A failed download may be retried with the
 * aggressive mitigation profile, and YouTube limits are waited out by _wait_out_limit. The hourly
 * budget is asked before each download and told of every attempt and limit. Playlist entries
 * collect under a mutex until written. Stop and "Try now" are atomic flags that the waits and the
 * track loop read.
 */
#include "core/run/pipeline_worker.h"

#include "core/cookies/cookie_probe.h"
#include "core/download/failure_cause.h"
#include "core/library/download_record.h"
#include "core/library/playlist_file.h"
#include "core/model/naming.h"
#include "core/platform/error.h"
#include "core/platform/folder_lock.h"
#include "core/platform/http.h"
#include "core/platform/log.h"
#include "core/platform/private_cookies.h"
#include "core/platform/process.h"
#include "core/platform/safe_file.h"
#include "core/run/fetch_and_tag.h"
#include "core/run/kept_file_update.h"
#include "core/run/layout_move.h"
#include "core/run/limit_wait.h"
#include "core/run/lyrics_request.h"
#include "core/run/run_plan.h"
#include "core/run/run_steps.h"
#include "core/run/search_ahead.h"
#include "core/run/skip_choice.h"
#include "core/search/ytmusic_match.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <thread>

namespace tunwick {

namespace {

// How long a track waits for another program's run that writes into the same
// album folder (the artist-album layout) before it fails.
constexpr int ALBUM_FOLDER_LOCK_WAIT_MS = 30000;

// How a fatal error is described after "Fatal error:".
struct FatalError
{
    QString kind;
    QString message;
};

// The first matching clause wins. An exception of none of these types becomes "unknown error" with
// an empty message.
FatalError describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FileNotFoundError &e) {
        return {QStringLiteral("FileNotFoundError"), e.message()};
    } catch (const ValueError &e) {
        return {QStringLiteral("ValueError"), e.message()};
    } catch (const DownloadError &e) {
        return {QStringLiteral("DownloadError"), e.message()};
    } catch (const Error &e) {
        return {QStringLiteral("Error"), e.message()};
    } catch (const std::exception &e) {
        return {QStringLiteral("std::exception"), QString::fromUtf8(e.what())};
    } catch (...) {
        return {QStringLiteral("unknown error"), QString()};
    }
}

// Thrown inside the run for an error that ends it with its own description.
struct RunFailure
{
    // Caught in run(), whose message for it leaves out _stage, unlike the message for every other
    // error.
    QString kind;
    QString message;
};

} // namespace

// Example: kind "Error", message "x" and stage "writing the playlist files" give "Fatal
// error:\nError: x\nwhile writing the playlist files"; an empty stage drops the last line.
QString fatal_error_message(const QString &kind, const QString &message, const QString &stage)
{
    QString text = QStringLiteral("Fatal error:\n") + kind + QStringLiteral(": ") + message;
    if (!stage.isEmpty())
        text += QStringLiteral("\nwhile ") + stage;
    return text;
}

// _budget is built from _options, so _options must be declared above _budget in the class to be
// initialised first. _profile starts at none and is replaced by starting_pacing when the run
// begins.
PipelineWorker::PipelineWorker(QList<Track> tracks, QString out_dir, std::optional<QString> playlist,
                               RunOptions options, QObject *parent)
    : QThread(parent), _tracks(std::move(tracks)), _out_dir(std::move(out_dir)), _playlist(std::move(playlist)),
      _options(std::move(options)), _profile(YOUTUBE_MITIGATION_NONE),
      _budget(_options.budget_file, _options.using_cookies())
{
    // The signals cross from this thread to the receiver's, and queued connections need their
    // argument types registered, DepartedTrack lists included.
    register_meta_types();
    qRegisterMetaType<QList<DepartedTrack>>();
}

PipelineWorker::~PipelineWorker()
{
    // Never destroyed while running: the owner waits (or lets it finish) first.
    Q_ASSERT(!isRunning());
}

// Both flags are atomic, so any thread may call this. _cancel_searches is also the cancel flag of
// every fetch, lyrics and kept-file request, so Stop ends their network work too.
void PipelineWorker::stop()
{
    _stop.store(true);
    _cancel_searches.store(true);
}

// When the _sleep hook is set, it takes the place of the real sleep. This pause, unlike
// _wait_visibly, does not break off on Stop.
void PipelineWorker::_sleep_seconds(double seconds)
{
    if (_sleep) {
        _sleep(seconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Cookie arguments come before the mitigation ones. When both are empty, extra_yt_dlp_args keeps
// its default.
DownloadOptions PipelineWorker::_download_options(const YouTubeMitigationProfile &profile) const
{
    const QStringList extra =
        cookie_args(_options.cookies_browser, _options.cookies_file) + build_ytdlp_mitigation_args(profile);
    DownloadOptions options;
    options.yt_dlp_bin = _options.yt_dlp_path;
    options.ffmpeg_bin = _options.ffmpeg_path;
    if (!extra.isEmpty())
        options.extra_yt_dlp_args = extra;
    options.audio_processing = _options.audio_processing;
    options.measure_replaygain = _options.library.replaygain;
    return options;
}

QString PipelineWorker::_download_with_profile(const QString &video_id, const QString &folder, const QString &base_name,
                                               const YouTubeMitigationProfile &profile)
{
    return download_audio(_options.format, video_id, folder, base_name, _download_options(profile));
}

// Profiles are compared by label only: applying the current one again changes nothing and warns
// nothing. A profile without a warning is applied silently.
void PipelineWorker::_apply_mitigation(const YouTubeMitigationProfile &profile, const std::optional<QString> &reason)
{
    if (profile.label == _profile.label)
        return;
    _profile = profile;
    if (!profile.warning)
        return;
    QString message = *profile.warning;
    if (reason)
        message += QStringLiteral("\n\nDetected: ") + *reason;
    Q_EMIT sig_warning(message);
}

// The end time is wall-clock time, for showing only. The wait itself runs on steady_clock, so a
// clock change cannot stretch or cut it. A null QDateTime in the last sig_waiting marks the wait
// as over.
std::chrono::milliseconds PipelineWorker::_wait_visibly(int row, std::chrono::milliseconds wait, WaitReason reason)
{
    using Clock = std::chrono::steady_clock;
    const QDateTime until = QDateTime::currentDateTime().addMSecs(wait.count());
    // Cleared before the wait is shown: "Try now" may come at once.
    _try_now.store(false);
    Q_EMIT sig_row_status(row, TrackState::Waiting, waiting_detail(until, reason));
    Q_EMIT sig_waiting(row, until, reason);
    const Clock::time_point started = Clock::now();
    // Sleeps in steps of at most 100 ms, so Stop and "Try now" take effect within about that long.
    while (!_stop.load() && !_try_now.load()) {
        const auto left = wait - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        if (left.count() <= 0)
            break;
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(100)));
    }
    Q_EMIT sig_waiting(row, QDateTime(), reason);
    // The wait as planned (a busy machine may oversleep it), or less after "Try now".
    return std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started));
}

// Returns false only when Stop is set while a wait is needed. The budget is asked again after
// every wait, because it may still ask for more before the next download.
bool PipelineWorker::_keep_to_budget(int row)
{
    bool waited = false;
    for (;;) {
        const std::chrono::milliseconds wait = _budget.wait_before_download(QDateTime::currentDateTimeUtc());
        // Zero or less means the download fits into the last hour's budget.
        if (wait.count() <= 0)
            break;
        if (_stop.load())
            return false;
        log(QStringLiteral("hourly budget: %1 downloads in the last hour; waiting %2 s (row %3)")
                .arg(_budget.budget())
                .arg(wait.count() / 1000.0)
                .arg(row + 1));
        _wait_visibly(row, wait, WaitReason::HourlyBudget);
        waited = true;
        // "Try now": the person takes the risk of one download more.
        if (_try_now.load())
            break;
    }
    // A Stop that came before (and needed no wait) ends the run after this track, as ever.
    if (!waited)
        return true;
    if (_stop.load())
        return false;
    // The wait replaced the row's status with Waiting, so the row is put back to Downloading in
    // the run's format.
    Q_EMIT sig_row_status(row, TrackState::Downloading,
                          _options.format == QLatin1String("m4a") ? QStringLiteral("m4a") : QStringLiteral("mp3"));
    return true;
}

// Waits 10, 20, 40, then 60 minutes (scaled) between attempts. The time actually waited counts
// against max_limit_wait, so waits cut short by "Try now" leave more probes. Each attempt that is
// still limited is told to the budget. Any other failure returns Failed, with failure and, when
// given, summary set to it.
PipelineWorker::LimitEnd PipelineWorker::_wait_out_limit(int row, const std::function<void()> &attempt,
                                                         QString &failure, FailureSummary *summary)
{
    const std::chrono::milliseconds longest = max_limit_wait(_options.max_wait_minutes);
    std::chrono::milliseconds waited{0};
    for (int probe = 0;; ++probe) {
        const std::chrono::milliseconds wait = limit_wait(probe);
        // Checked before each wait, so the total never passes the limit. With 60 minutes, 10 + 20
        // = 30 are waited, then 30 + 40 = 70 > 60 gives OutOfTime. With 0 minutes, nothing is
        // waited at all.
        if (waited + wait > longest)
            return LimitEnd::OutOfTime;
        log(QStringLiteral("youtube limit: waiting %1 s before asking again (row %2, probe %3)")
                .arg(wait.count() / 1000.0)
                .arg(row + 1)
                .arg(probe + 1));
        waited += _wait_visibly(row, wait, WaitReason::Limit);
        if (_stop.load())
            return LimitEnd::Stopped;
        Q_EMIT sig_row_status(row, TrackState::Retrying, QString());
        FailureSummary said;
        try {
            attempt();
            log(QStringLiteral("youtube limit: lifted (row %1, probe %2)").arg(row + 1).arg(probe + 1));
            return LimitEnd::Lifted;
        } catch (...) {
            // The last failure's message stays in failure for the caller's report.
            failure = error_message(std::current_exception());
            said = failure_of(std::current_exception());
        }
        if (summary)
            *summary = said;
        if (!said.youtube_limit)
            return LimitEnd::Failed;
        _budget.record_limit(QDateTime::currentDateTimeUtc());
    }
}

// _playlist_entries is shared with _write_playlist_files, which write_playlists_for_exit also
// reaches, so every access holds _playlist_mutex.
void PipelineWorker::_add_playlist_entry(const PlaylistEntry &entry)
{
    QMutexLocker lock(&_playlist_mutex);
    _playlist_entries.append(entry);
}

// The lock is held through the writes. An empty list writes nothing and returns no error. Each
// enabled format is tried on its own, so a failed .m3u8 still lets the .m3u be written.
QStringList PipelineWorker::_write_playlist_files()
{
    QMutexLocker lock(&_playlist_mutex);
    QStringList errors;
    if (_playlist_entries.isEmpty())
        return errors;
    const auto write = [&](const QString &suffix, const QString &encoding) {
        M3uOptions options;
        options.suffix = suffix;
        options.encoding = encoding;
        try {
            Q_EMIT sig_log(QStringLiteral("[m3u] wrote: ")
                           + write_playlist(_out_dir, _run_playlist_name, _playlist_entries, options));
        } catch (const Error &error) {
            // The earlier playlist stays as it was.
            log(QStringLiteral("playlist not written: %1").arg(error.message()));
            Q_EMIT sig_log(QStringLiteral("[m3u] not written: ") + error.message());
            errors << error.message();
        }
    };
    if (_options.write_m3u8)
        write(QStringLiteral(".m3u8"), QStringLiteral("utf-8"));
    if (_options.write_m3u_plain)
        write(QStringLiteral(".m3u"), QStringLiteral("utf-8-sig"));
    return errors;
}

// The errors are dropped here; they reach the log and sig_log inside _write_playlist_files.
void PipelineWorker::write_playlists_for_exit()
{
    _write_playlist_files();
}

void PipelineWorker::run()
{
    try {
        _run_batch();
    } catch (const RunFailure &failure) {
        Q_EMIT sig_done(RunEnd::Fatal, fatal_error_message(failure.kind, failure.message), {}, {}, {});
    } catch (...) {
        const FatalError fatal = describe(std::current_exception());
        // _stage holds the last step begun before the throw, so the message tells where the run
        // was.
        Q_EMIT sig_done(RunEnd::Fatal, fatal_error_message(fatal.kind, fatal.message, _stage), {}, {}, {});
    }
}

// Every track ends in one of these branches: left out, kept, moved, search failure, no match, or a
// download attempt. The loop stops on Stop, on a limit that outlasts the longest wait, on a
// stopped track, or on a failure that ends the run. The playlists, records and final signals
// follow the loop in every case that does not throw.
void PipelineWorker::_run_batch()
{
    Q_ASSERT(QThread::currentThread() == this);
    const QList<Track> &tracks = _tracks;
    if (tracks.isEmpty()) {
        // An empty list ends here, before any folder is made or locked.
        Q_EMIT sig_done(RunEnd::NoTracks, QStringLiteral("No tracks selected."), {}, {}, {});
        return;
    }
    const int total = static_cast<int>(tracks.size());
    Q_EMIT sig_total(total);

    _profile = starting_pacing(tracks, _out_dir, _playlist, _options);
    if (_profile.warning)
        Q_EMIT sig_pacing(*_profile.warning);

    Q_EMIT sig_log(QStringLiteral("[match] searching on YouTube Music…"));
    int matched = 0;
    int skipped = 0;
    Q_EMIT sig_match_stats(matched, skipped);

    const QString playlist_name = run_playlist_name(_playlist, tracks);
    _stage = QStringLiteral("creating the search client");
    std::unique_ptr<SearchAhead> searches;
    try {
        // Searches are cancelled through _cancel_searches, which Stop sets.
        searches = std::make_unique<SearchAhead>(_search_factory, playlist_name, std::chrono::milliseconds(350),
                                                 &_cancel_searches);
    } catch (...) {
        throw RunFailure{QStringLiteral("Error"),
                         QStringLiteral("Could not initialise the YouTube Music search client: ")
                             + error_message(std::current_exception())};
    }
    _stage = QStringLiteral("creating the destination folder");
    const QString folder = run_folder(_out_dir, playlist_name);
    // The playlist folder is a folder of its own inside the output folder:
    // never a link that leads the files somewhere else.
    if (file_kind(folder) == FileKind::Link)
        throw RunFailure{QStringLiteral("Error"),
                         QStringLiteral("%1 is a link; Tunwick writes only into real folders inside the output "
                                        "folder.")
                             .arg(QDir::toNativeSeparators(folder))};
    // A plain Error, not a RunFailure, so the message also names the stage "creating the
    // destination folder".
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
    // One run per playlist folder, across processes; held until the run ends.
    QString lock_error;
    // A wait of 0: when another run holds the folder, this run ends at once with lock_error.
    const std::shared_ptr<FolderLock> folder_lock = FolderLock::acquire(folder, 0, &lock_error);
    if (!folder_lock)
        throw RunFailure{QStringLiteral("Error"), lock_error};
    // What a killed run left (its process is gone); nothing else.
    remove_stale_scratch_files(folder);
    remove_stale_cookie_copies();
    // The record of each folder the run's files go to: the playlist folder,
    // or under the artist-album layout each album's folder, read once.
    std::map<QString, std::unique_ptr<DownloadRecord>> records;
    // Each folder's record is read on first use and kept in the map. The unique_ptr keeps the
    // returned reference valid while the map grows.
    const auto record_of = [&](const QString &track_dir) -> DownloadRecord & {
        std::unique_ptr<DownloadRecord> &record = records[track_dir];
        if (!record)
            record = std::make_unique<DownloadRecord>(track_dir);
        return *record;
    };
    const auto folder_of = [&](const Track &track) {
        return track_download_folder(_out_dir, folder, track, _options.library.layout);
    };
    // A playlist line: the file's path from the playlist's folder.
    const auto location_of = [&](const Track &track, const QString &file_name) {
        if (_options.library.layout == FolderLayout::Playlist)
            return file_name;
        return playlist_relative_path(QFileInfo(folder).fileName(),
                                      track_folder_relative(track, _options.library.layout), file_name);
    };
    // Album folders are shared with other playlists' runs: each is locked
    // while a track of this run is written there, and cleared of what a
    // killed run left on its first use.
    QSet<QString> cleared_folders{folder};

    // The covers come from one server: one connection for the whole run.
    HttpSession cover_session;
    const QByteArray lyrics_user_agent = tunwick_lrclib_user_agent();

    // The format as the rows and the playlists name it: anything but "m4a" makes MP3.
    const QString format_text = _options.format == QLatin1String("m4a") ? QStringLiteral("m4a") : QStringLiteral("mp3");
    int processed = 0;
    QList<Track> done;
    _run_playlist_name = playlist_name;
    const auto write_playlist_files = [this]() { return _write_playlist_files(); };
    // An error that ends the run on its way out still leaves the playlists
    // of the tracks done so far.
    struct PlaylistsOnError
    {
        std::function<void()> write;
        // Counts the exceptions in flight when the run began. The destructor writes only when more
        // are in flight, that is, while an error unwinds the run; a normal end writes the
        // playlists further down instead. Errors from that write are swallowed, since a throw from
        // a destructor during unwinding would end the program.
        int exceptions = std::uncaught_exceptions();
        ~PlaylistsOnError()
        {
            if (std::uncaught_exceptions() <= exceptions)
                return;
            try {
                write();
            } catch (...) {
                log(QStringLiteral("playlist not written while the run ended on an error"));
            }
        }
    } playlists_on_error{[&] { write_playlist_files(); }};
    QList<SkippedTrack> skipped_tracks;
    QList<FailedTrack> failed_tracks;
    // Set when a failure means no further file can be written (a full disk,
    // a folder that refuses): the run ends after that track.
    std::optional<FailureSummary> run_ended_by;
    QString run_end_detail;
    // Set when YouTube's limit outlasted the longest wait: the run ends like a Stop.
    bool limit_outlasted_wait = false;
    // The file of an earlier run that stands for the track, if any.
    const auto earlier_download = [&](const Track &track) -> std::optional<RecordedDownload> {
        if (!_options.skip_downloaded)
            return std::nullopt;
        const QString track_dir = folder_of(track);
        if (!QFileInfo(track_dir).isDir())
            return std::nullopt;
        return record_of(track_dir).existing_file(track, format_text);
    };
    // An earlier run's file brought up to what this run's options ask for;
    // an album folder is locked for it as for a download.
    const auto update_kept = [&](const Track &track, const RecordedDownload &earlier) {
        KeptFileRequest request;
        request.track = track;
        request.folder = folder_of(track);
        request.earlier = earlier;
        request.embed_art = _options.embed_art;
        request.thumbnail_timeout_ms = _thumbnail_timeout_ms;
        request.lyrics = _options.library.lyrics;
        request.lyrics_user_agent = lyrics_user_agent;
        request.replaygain = _options.library.replaygain;
        request.ffmpeg = _options.ffmpeg_path;
        request.cancel = &_cancel_searches;
        std::shared_ptr<FolderLock> album_lock;
        if (request.folder != folder) {
            QString album_lock_error;
            album_lock = FolderLock::acquire(request.folder, ALBUM_FOLDER_LOCK_WAIT_MS, &album_lock_error);
            if (!album_lock) {
                KeptFileUpdate update;
                update.file_path = QDir(request.folder).filePath(earlier.file_name);
                update.error = album_lock_error;
                return update;
            }
        }
        return update_kept_file(request, record_of(request.folder), cover_session);
    };
    // The person's skips are kept by the playlist folder's record (skip_choice.h).
    const auto left_out = [&](const Track &track) { return left_out_by_person(record_of(folder), track, _options); };
    // "Files in" changed since an earlier run: its file moves rather than being fetched again.
    const PlaylistScope layout_scope{_out_dir, folder, _options.library.layout};
    // Used only to choose the next track to search ahead, so no search is made for a track whose
    // file will move.
    const auto moves_here = [&](const Track &track) {
        return _options.skip_downloaded && other_layout_file(layout_scope, track, format_text, record_of);
    };
    for (int row = 0; row < total; ++row) {
        // Checked before each track: after Stop no new track is begun.
        if (_stop.load())
            break;
        const Track &track = tracks.at(row);
        const bool last = row == total - 1;
        _stage = QStringLiteral("processing track %1 of %2").arg(row + 1).arg(total);

        if (left_out(track)) {
            // Skip Song on an earlier run: neither searched nor downloaded, nor listed.
            log(QStringLiteral("skipped by the person: playlist='%1' track='%2 — %3'")
                    .arg(playlist_name, track.artists, track.title));
            TrackResult result;
            result.track = track;
            result.playlist_name = playlist_name;
            result.skipped = true;
            result.skipped_by_person = true;
            result.state = TrackState::SkippedByPerson;
            // A person's skip is listed among the skipped tracks, but the skipped count in
            // sig_match_stats does not grow for it.
            skipped_tracks.append({track, track_state_text(TrackState::SkippedByPerson), {}, true});
            Q_EMIT sig_row_status(row, TrackState::SkippedByPerson, QString());
            ++processed;
            Q_EMIT sig_progress(processed, total);
            Q_EMIT sig_track_result(row, result);
            continue;
        }

        if (const std::optional<RecordedDownload> earlier = earlier_download(track)) {
            // Nothing is asked of YouTube for it, so no pause follows; the
            // file gets what this run's options add (KeptFileUpdate).
            TrackResult result;
            result.track = track;
            Candidate match;
            match.videoId = earlier->video_id;
            result.match = match;
            result.playlist_name = playlist_name;
            result.file_path = QDir(folder_of(track)).filePath(earlier->file_name);
            result.downloaded = true;
            const KeptFileUpdate update = update_kept(track, *earlier);
            result.updated = update.updated;
            // Updated when the earlier file got anything new, AlreadyDownloaded when it was left
            // as it was.
            result.state = update.updated.isEmpty() ? TrackState::AlreadyDownloaded : TrackState::Updated;
            ++matched;
            Q_EMIT sig_match_stats(matched, skipped);
            if (update.updated.isEmpty())
                Q_EMIT sig_row_status(row, TrackState::AlreadyDownloaded, kept_detail(update));
            else
                Q_EMIT sig_row_status(row, TrackState::Updated, updated_detail(update));
            done.append(track);
            _add_playlist_entry({track, location_of(track, earlier->file_name)});
            ++processed;
            Q_EMIT sig_progress(processed, total);
            Q_EMIT sig_track_result(row, result);
            continue;
        }

        if (_options.skip_downloaded) {
            const LayoutMove moved =
                move_to_layout(layout_scope, track, format_text, record_of, ALBUM_FOLDER_LOCK_WAIT_MS);
            if (moved.outcome == LayoutMoveOutcome::Moved) {
                // Kept, in its new place: nothing is asked of the network, so no pause follows.
                TrackResult result;
                result.track = track;
                Candidate match;
                match.videoId = moved.entry.video_id;
                result.match = match;
                result.playlist_name = playlist_name;
                result.file_path = moved.file_path;
                result.downloaded = true;
                result.state = TrackState::AlreadyDownloaded;
                ++matched;
                Q_EMIT sig_match_stats(matched, skipped);
                const QString file_name = QFileInfo(moved.file_path).fileName();
                Q_EMIT sig_row_status(row, TrackState::AlreadyDownloaded,
                                      track_folder_relative(track, _options.library.layout) + QLatin1Char('/')
                                          + file_name + QStringLiteral(" (moved)"));
                if (!moved.note.isEmpty())
                    Q_EMIT sig_log(QStringLiteral("[layout] moved, but its record was not updated: ") + moved.note);
                done.append(track);
                _add_playlist_entry({track, location_of(track, file_name)});
                ++processed;
                Q_EMIT sig_progress(processed, total);
                Q_EMIT sig_track_result(row, result);
                continue;
            }
            // A track that is Left is logged and fetched as if no earlier file existed. Any other
            // outcome that is not Moved falls through to the fetch without a log line.
            if (moved.outcome == LayoutMoveOutcome::Left)
                Q_EMIT sig_log(QStringLiteral("[layout] %1 — %2: not moved (%3); fetched again")
                                   .arg(track.artists, track.title, moved.note));
        }

        TrackSearch search = searches->take(row, track);
        TrackResult &result = search.result;
        const std::optional<QString> &search_error = search.search_error;
        // Stop ended the search in flight: the track was not searched at all.
        if (_stop.load() && search_error)
            break;

        // YouTube's limit on the search is waited out as one on a download is.
        if (search_error && failure_of(*search_error, search.search_cause).youtube_limit) {
            QString failure = *search_error;
            const auto search_again = [&]() {
                TrackSearch again = searches->take(row, track);
                if (again.search_error)
                    throw Error(*again.search_error, again.search_cause);
                search = std::move(again);
            };
            const LimitEnd waited = _wait_out_limit(row, search_again, failure);
            // The last failure's message becomes the search error, reported below as the track's
            // failure.
            if (waited == LimitEnd::Failed)
                search.search_error = failure;
            if (waited == LimitEnd::OutOfTime)
                limit_outlasted_wait = true;
            // The row is left NotStarted and processed does not grow, so the track counts among
            // those left for the next run.
            if (waited == LimitEnd::Stopped || waited == LimitEnd::OutOfTime || (_stop.load() && search_error)) {
                log(QStringLiteral("search not made (YouTube limit): playlist='%1' track='%2 — %3'")
                        .arg(playlist_name, track.artists, track.title));
                Q_EMIT sig_row_status(row, TrackState::NotStarted, QString());
                break;
            }
        }

        const QString query = track.title + QLatin1Char(' ') + track.artists;
        if (search_error) {
            // The search could not be made (no network, a limit, a service
            // error): a failure with its cause, not a track without a match.
            log(QStringLiteral("search failure: query='%1' error=%2").arg(query, *search_error));
            result.state = TrackState::Failed;
            result.error = search_error;
            failed_tracks.append({track, *search_error});
            Q_EMIT sig_row_status(row, TrackState::Failed, first_characters(*search_error, 120));
            ++processed;
            Q_EMIT sig_progress(processed, total);
            Q_EMIT sig_track_result(row, result);
            // The pause between requests is left out after the last track and after Stop.
            if (!_stop.load() && !last)
                _sleep_seconds(RATE_LIMIT_S);
            continue;
        }
        if (!result.match) {
            log(QStringLiteral("match skip: query='%1' no candidate >= threshold (confidence=%2)")
                    .arg(query, QString::number(result.confidence, 'f', 2)));
            result.skipped = true;
            result.state = TrackState::NoMatch;
            skipped_tracks.append({track, QStringLiteral("No confident match"), result.options});
            Q_EMIT sig_row_status(row, TrackState::NoMatch, QString());
            ++processed;
            Q_EMIT sig_progress(processed, total);
            Q_EMIT sig_track_result(row, result);
            ++skipped;
            Q_EMIT sig_match_stats(matched, skipped);
            if (!_stop.load() && !last)
                _sleep_seconds(RATE_LIMIT_S);
            continue;
        }

        ++matched;
        Q_EMIT sig_match_stats(matched, skipped);
        const QString video_id = result.match->videoId;
        // Takes the first later track that will really need a search. Tracks left out, kept or
        // moved are passed over.
        if (_search_ahead) {
            // The next track to search begins while this one downloads.
            for (int next = row + 1; next < total; ++next) {
                if (!left_out(tracks.at(next)) && !earlier_download(tracks.at(next)) && !moves_here(tracks.at(next))) {
                    searches->begin(next, tracks.at(next));
                    break;
                }
            }
        }
        Q_EMIT sig_row_status(row, TrackState::Downloading, format_text);

        std::optional<QString> track_error;
        bool track_stopped = false;
        bool track_not_started = false; // a limit outlasted the wait, or the person stopped it
        bool from_text_search = false;
        std::optional<LengthMismatch> length_differs;
        QString finished_path;
        std::optional<QByteArray> cover;
        QString record_error;
        std::optional<FailureCause> record_error_cause;
        try {
            // Called by reference up to three ways: once, once more after a new profile, and once
            // per probe. Each call tells the budget before any network request. The album lock
            // lives only as long as the call, and an album folder is cleared of scratch files on
            // its first use only.
            const auto attempt = [&]() {
                // Every attempt asks YouTube for the video: it counts against the hour.
                _budget.record_download(QDateTime::currentDateTimeUtc());
                const QString track_dir = folder_of(track);
                std::shared_ptr<FolderLock> album_lock;
                if (track_dir != folder) {
                    make_track_folder(_out_dir, track, _options.library.layout);
                    QString album_lock_error;
                    album_lock = FolderLock::acquire(track_dir, ALBUM_FOLDER_LOCK_WAIT_MS, &album_lock_error);
                    if (!album_lock)
                        throw Error(album_lock_error);
                    if (!cleared_folders.contains(track_dir)) {
                        remove_stale_scratch_files(track_dir);
                        cleared_folders.insert(track_dir);
                    }
                }
                DownloadRecord &record = record_of(track_dir);
                FetchRequest request;
                request.track = track;
                request.video_id = video_id;
                request.folder = track_dir;
                request.format = _options.format;
                request.embed_art = _options.embed_art;
                request.download = _download_options(_profile);
                request.thumbnail_timeout_ms = _thumbnail_timeout_ms;
                request.lyrics = _options.library.lyrics;
                request.lyrics_user_agent = lyrics_user_agent;
                request.cancel = &_cancel_searches;
                const FetchResult fetched = fetch_and_tag(request, record, cover_session, [&](TrackState step) {
                    Q_EMIT sig_row_status(row, step, QString());
                });
                if (fetched.length_differs)
                    Q_EMIT sig_row_status(row, TrackState::DoneLengthDiffers,
                                          length_differs_detail(*fetched.length_differs));
                else
                    Q_EMIT sig_row_status(row,
                                          fetched.from_text_search ? TrackState::DoneFromTextSearch : TrackState::Done,
                                          done_detail(fetched));
                // These are set only once fetch_and_tag returns, so a failed attempt leaves the
                // previous values untouched.
                from_text_search = fetched.from_text_search;
                length_differs = fetched.length_differs;
                finished_path = fetched.file_path;
                cover = fetched.cover;
                record_error = fetched.record_error;
                record_error_cause = fetched.record_error_cause;
            };
            bool is_done = false;
            QString failure;
            FailureSummary failed; // what the run decides by: the cause the error carries
            // A Stop during the budget's wait leaves the track not started, not failed.
            if (!_keep_to_budget(row)) {
                track_not_started = true;
            } else {
                try {
                    attempt();
                    is_done = true;
                } catch (...) {
                    failure = error_message(std::current_exception());
                    failed = failure_of(std::current_exception());
                }
                // Only the first attempt's limit is told here; the probes in _wait_out_limit tell
                // their own.
                if (!is_done && failed.youtube_limit)
                    _budget.record_limit(QDateTime::currentDateTimeUtc());
            }
            const FailureSummary cause = is_done ? FailureSummary{} : failed;
            // A failure that ends the run, or a Stop, gets no second try. The aggressive profile
            // is applied at most once and then stays for every later track, through
            // _download_options(_profile).
            if (!is_done && !cause.ends_run && !_stop.load()) {
                const std::optional<QString> reason = detect_youtube_risk(failure);
                if (reason && _profile.label != YOUTUBE_MITIGATION_AGGRESSIVE.label) {
                    _apply_mitigation(YOUTUBE_MITIGATION_AGGRESSIVE, reason);
                    Q_EMIT sig_row_status(row, TrackState::Retrying, QString());
                    try {
                        attempt();
                        is_done = true;
                    } catch (...) {
                        failure = error_message(std::current_exception());
                        failed = failure_of(std::current_exception());
                    }
                }
            }
            // The slower pace did not help: a limit is waited out, never
            // counted as the track's failure.
            if (!is_done && !_stop.load() && failed.youtube_limit) {
                // Each outcome is handled in its own case, so a new LimitEnd value needs a case
                // here.
                switch (_wait_out_limit(row, attempt, failure, &failed)) {
                case LimitEnd::Lifted:
                    is_done = true;
                    break;
                case LimitEnd::Failed:
                    break;
                case LimitEnd::Stopped:
                    track_not_started = true;
                    break;
                case LimitEnd::OutOfTime:
                    track_not_started = true;
                    limit_outlasted_wait = true;
                    break;
                }
            }
            // A track not started wins over every other branch, even when an earlier attempt
            // failed.
            if (track_not_started) {
                log(QStringLiteral("download not started (%4): playlist='%1' track='%2 — %3'")
                        .arg(playlist_name, track.artists, track.title,
                             limit_outlasted_wait ? QStringLiteral("YouTube limit") : QStringLiteral("stopped")));
                Q_EMIT sig_row_status(row, TrackState::NotStarted, QString());
            } else if (is_done) {
                done.append(track);
                _add_playlist_entry({track, location_of(track, QFileInfo(finished_path).fileName())});
                // The file is done, but a record error that ends the run still stops the run after
                // this track.
                const FailureSummary record_cause = failure_of(record_error, record_error_cause);
                if (!record_error.isEmpty() && record_cause.ends_run) {
                    run_ended_by = record_cause;
                    run_end_detail = record_error;
                }
            } else if (_stop.load() && (all_processes_cancelled() || failed.cause == FailureCause::Stopped)) {
                // Ended by the person (a second Ctrl-C, the window closing):
                // not a failure of the track.
                log(QStringLiteral("download stopped: playlist='%1' track='%2 — %3'")
                        .arg(playlist_name, track.artists, track.title));
                Q_EMIT sig_row_status(row, TrackState::Stopped, QString());
                track_stopped = true;
            } else {
                log(QStringLiteral("download failure: playlist='%1' track='%2 — %3' fmt=%4 error=%5")
                        .arg(playlist_name, track.artists, track.title, _options.format, failure));
                Q_EMIT sig_row_status(row, TrackState::Failed, first_characters(failure, 120));
                failed_tracks.append({track, failure});
                track_error = failure;
                if (cause.ends_run) {
                    run_ended_by = cause;
                    run_end_detail = failure;
                }
            }
        } catch (...) {
            // Even an error that escapes the per-track handling reports the track's progress.
            ++processed;
            Q_EMIT sig_progress(processed, total);
            // Rethrown to run(), which reports it as fatal. PlaylistsOnError writes the playlists
            // of the tracks done so far while the stack unwinds.
            throw;
        }
        // Neither done nor failed: the run ends here, the track left for the next run.
        if (track_not_started)
            break;
        ++processed;
        Q_EMIT sig_progress(processed, total);

        // The stopped track is counted in the progress but gets no sig_track_result.
        if (track_stopped)
            break;
        result.error = track_error;
        // The first true flag decides: an error, then a length that differs, then a text search,
        // otherwise Done.
        result.state = track_error ? TrackState::Failed
            : length_differs       ? TrackState::DoneLengthDiffers
            : from_text_search     ? TrackState::DoneFromTextSearch
                                   : TrackState::Done;
        if (!track_error) {
            result.downloaded = true;
            result.from_text_search = from_text_search;
            result.length_differs = length_differs;
            // A run that includes the person's skips brings a downloaded one back for good.
            if (record_of(folder).skipped_by_person(track))
                note_skip_choice(_out_dir, playlist_name, track, false);
            result.file_path = finished_path;
            result.cover_bytes = cover;
        }
        Q_EMIT sig_track_result(row, result);
        if (run_ended_by) {
            // Every further track would fail the same way: no more requests.
            _cancel_searches.store(true);
            break;
        }
        // The pause is the larger of RATE_LIMIT_S and the profile's track_sleep_s, so a slower
        // profile lengthens it.
        if (!_stop.load() && !last)
            _sleep_seconds(std::max(RATE_LIMIT_S, _profile.track_sleep_s));
        _sleep_seconds(0.02);
    }

    // No further search reaches the network from here on.
    searches.reset();

    _stage = QStringLiteral("writing the playlist files");
    // The normal way out writes the playlists here; PlaylistsOnError writes only on an exception.
    const QStringList playlist_errors = write_playlist_files();
    // The end is chosen in order: Stop by the person, then a limit that outlasted the wait, then a
    // failure that ends the run, then playlist errors, which alone make a finished run Fatal.
    RunEnd end = _stop.load() ? RunEnd::Stopped : RunEnd::Finished;
    QString message =
        _stop.load() ? QStringLiteral("Stopped (partial results saved).") : QStringLiteral("All tasks finished.");
    if (limit_outlasted_wait && !_stop.load()) {
        end = RunEnd::Stopped;
        // total - processed counts the track that was not started. Example: 12 tracks, with row 7
        // not started after 7 were processed, gives 5 left.
        message = limit_end_message(_options.max_wait_minutes, total - processed);
        if (!playlist_errors.isEmpty())
            message += QStringLiteral("\nThe playlists were not updated: ") + playlist_errors.join(QLatin1Char('\n'));
    } else if (run_ended_by) {
        end = RunEnd::Stopped;
        message = run_end_message(*run_ended_by, folder, run_end_detail);
        if (!playlist_errors.isEmpty())
            message += QStringLiteral("\nThe playlists were not updated: ") + playlist_errors.join(QLatin1Char('\n'));
    } else if (!playlist_errors.isEmpty()) {
        end = RunEnd::Fatal;
        message = fatal_error_message(QStringLiteral("Error"), playlist_errors.join(QLatin1Char('\n')), _stage);
    }
    // The playlist's finished tracks are its own again; what its export no
    // longer lists is told, never removed here.
    const PlaylistScope scope{_out_dir, folder, _options.library.layout};
    // Only the tracks finished or kept in this run are noted. The departed ones are reported by
    // signal and their files stay.
    note_playlist_tracks(scope, done);
    Q_EMIT sig_departed(find_departed_tracks(scope, tracks));
    Q_EMIT sig_done(end, message, done, skipped_tracks, failed_tracks);
}

// The detail is cut to 300 characters after the sentence. A cause not listed here gets the general
// "cannot write to this folder" sentence.
QString run_end_message(const FailureSummary &cause, const QString &folder, const QString &detail)
{
    const QString where = QDir::toNativeSeparators(folder);
    QString sentence;
    switch (cause.cause) {
    case FailureCause::DiskFull:
        sentence = QStringLiteral("Stopped: Disk full. There is no space left for %1; free some space and start "
                                  "again (finished tracks are kept).")
                       .arg(where);
        break;
    case FailureCause::ReadOnlyFileSystem:
        sentence = QStringLiteral("Stopped: %1 is on a read-only file system.").arg(where);
        break;
    case FailureCause::CookiesUnusable:
        sentence = QStringLiteral("Stopped: the cookies file cannot be used, so no download can use it.");
        break;
    default:
        sentence = QStringLiteral("Stopped: Tunwick cannot write to this folder: %1").arg(where);
        break;
    }
    return sentence + QStringLiteral("\n") + first_characters(detail, 300);
}

} // namespace tunwick
