/*
 * Runs one download batch on its own QThread. The tracks come from a CSV file, optionally filtered
 * to one playlist, and a pacing profile is chosen from the tracks that will actually be fetched.
 * Each track is then either taken from a download already recorded in the destination folder, or
 * matched through SearchAhead, downloaded, tagged and recorded. Afterwards the playlist files are
 * written. All progress leaves the thread through signals, and stop() only sets an atomic flag
 * that the loop checks between tracks and before pauses. Any exception that ends the batch becomes
 * a "Fatal error" text in sig_done, naming the stage stored in _stage.
 */
#include "ui/pipeline_worker.h"

#include "core/cookies/cookie_probe.h"
#include "core/import/csv_import.h"
#include "core/library/download_record.h"
#include "core/platform/http.h"
#include "core/run/search_ahead.h"
#include "core/run/run_steps.h"
#include "core/platform/error.h"
#include "core/platform/log.h"
#include "core/model/naming.h"
#include "core/library/playlist_file.h"
#include "core/library/tagging.h"
#include "core/library/thumbnails.h"
#include "core/search/ytmusic_match.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <thread>

namespace tunwick {

namespace {

// How a fatal error is described after "Fatal error:".
struct FatalError
{
    // The exception's type name, shown before the colon.
    QString kind;
    QString message;
};

// Rethrows the stored exception so the catch clauses can sort it by type. Clauses are tried in
// order, so the specific error types come before Error, and Error before std::exception. Anything
// that is not a std::exception reports "unknown error" with an empty message.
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
    // Not derived from std::exception, so run() catches it in its own clause ahead of everything
    // else.
    QString kind;
    QString message;
};

} // namespace

// For example, kind "ValueError", message "bad row" and stage "loading the CSV file" give "Fatal
// error:\nValueError: bad row\nwhile loading the CSV file". An empty stage leaves off the last
// line.
QString fatal_error_message(const QString &kind, const QString &message, const QString &stage)
{
    QString text = QStringLiteral("Fatal error:\n") + kind + QStringLiteral(": ") + message;
    if (!stage.isEmpty())
        text += QStringLiteral("\nwhile ") + stage;
    return text;
}

// When no audio processing is given, default AudioProcessingOptions are used. The profile starts
// at "none" until the run picks one.
PipelineWorker::PipelineWorker(QString csv_path, QString out_dir, std::optional<QString> playlist, QString fmt,
                               bool write_m3u8, bool write_m3u_plain, bool embed_art,
                               std::optional<QString> yt_dlp_path, std::optional<QString> ffmpeg_path_override,
                               std::optional<QString> cookies_browser, std::optional<QString> cookies_file,
                               std::optional<AudioProcessingOptions> audio_processing, QObject *parent)
    : QThread(parent), _csv_path(std::move(csv_path)), _out_dir(std::move(out_dir)), _playlist(std::move(playlist)),
      _fmt(std::move(fmt)), _write_m3u8(write_m3u8), _write_m3u_plain(write_m3u_plain), _embed_art(embed_art),
      _yt_dlp_path(std::move(yt_dlp_path)), _ffmpeg_path_override(std::move(ffmpeg_path_override)),
      _cookies_browser(std::move(cookies_browser)), _cookies_file(std::move(cookies_file)),
      _audio_processing(audio_processing.value_or(AudioProcessingOptions{})), _profile(YOUTUBE_MITIGATION_NONE)
{
    register_meta_types();
}

PipelineWorker::~PipelineWorker()
{
    // Never destroyed while running: the owner waits (or lets it finish) first.
    Q_ASSERT(!isRunning());
}

void PipelineWorker::stop()
{
    // Only raises the flag; a download already under way is not interrupted. The loop sees the
    // flag at the next row or before the next pause.
    _stop.store(true);
}

bool PipelineWorker::_using_cookies() const
{
    // Empty strings count as no cookies, so only a non-empty file or browser switches cookies on.
    return (_cookies_file && !_cookies_file->isEmpty()) || (_cookies_browser && !_cookies_browser->isEmpty());
}

void PipelineWorker::_sleep_seconds(double seconds)
{
    // When a _sleep function is set, it takes the pause instead of blocking this thread.
    if (_sleep) {
        _sleep(seconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

QString PipelineWorker::_download_with_profile(const QString &video_id, const QString &folder,
                                               const QString &base_name, const YouTubeMitigationProfile &profile)
{
    // The cookie arguments come first, then the mitigation arguments. When both are empty,
    // extra_yt_dlp_args is left unset.
    const QStringList extra = cookie_args(_cookies_browser, _cookies_file) + build_ytdlp_mitigation_args(profile);

    DownloadOptions options;
    options.yt_dlp_bin = _yt_dlp_path;
    options.ffmpeg_bin = _ffmpeg_path_override;
    if (!extra.isEmpty())
        options.extra_yt_dlp_args = extra;
    options.audio_processing = _audio_processing;
    // Returns the path of the written file; any download error propagates to the caller.
    return download_audio(_fmt, video_id, folder, base_name, options);
}

void PipelineWorker::_apply_mitigation(const YouTubeMitigationProfile &profile, const std::optional<QString> &reason)
{
    // Profiles are compared by label alone, so switching to the same profile again changes nothing
    // and repeats no warning.
    if (profile.label == _profile.label)
        return;
    _profile = profile;
    if (!profile.warning)
        return;
    // The warning, followed by a blank line and "Detected: <reason>" when a reason was found, goes
    // both to the log and to sig_warning.
    QString message = *profile.warning;
    if (reason)
        message += QStringLiteral("\n\nDetected: ") + *reason;
    Q_EMIT sig_log(QStringLiteral("[warn] ") + message);
    Q_EMIT sig_warning(message);
}

// Every way out of the batch ends in exactly one sig_done: the batch emits it itself on normal
// ends, and these handlers emit it on exceptions.
void PipelineWorker::run()
{
    try {
        _run_batch();
    } catch (const RunFailure &failure) {
        // No stage is added, because a RunFailure's message already says what failed.
        Q_EMIT sig_done(fatal_error_message(failure.kind, failure.message), {}, {}, {});
    } catch (...) {
        const FatalError fatal = describe(std::current_exception());
        Q_EMIT sig_done(fatal_error_message(fatal.kind, fatal.message, _stage), {}, {}, {});
    }
}

void PipelineWorker::_run_batch()
{
    // Must execute on the worker thread, that is, through start() and not by a direct call to
    // run().
    Q_ASSERT(QThread::currentThread() == this);
    _stage = QStringLiteral("loading the CSV file");
    Q_EMIT sig_log(QStringLiteral("[csv] loading…"));
    // When the playlist filter leaves nothing, the run ends before sig_total is sent.
    const QList<Track> tracks = tracks_from_csv(load_csv(_csv_path), _playlist);
    if (tracks.isEmpty()) {
        Q_EMIT sig_done(QStringLiteral("No tracks selected."), {}, {}, {});
        return;
    }
    const int total = static_cast<int>(tracks.size());
    Q_EMIT sig_total(total);

    // The pacing goes by what the run will fetch, not by what is there already.
    _profile = youtube_batch_mitigation(tracks_to_fetch(tracks, _out_dir, _playlist, _fmt, _skip_downloaded),
                                        _using_cookies());
    // The starting profile's warning is only logged; sig_warning is kept for a switch made during
    // the run.
    if (_profile.warning)
        Q_EMIT sig_log(QStringLiteral("[warn] ") + *_profile.warning);

    Q_EMIT sig_log(QStringLiteral("[match] searching on YouTube Music…"));
    int matched = 0;
    int skipped = 0;
    // Zero counts are sent first, so the display resets before the first track.
    Q_EMIT sig_match_stats(matched, skipped);

    const QString playlist_name = run_playlist_name(_playlist, tracks);
    _stage = QStringLiteral("creating the search client");
    std::unique_ptr<SearchAhead> searches;
    try {
        // Any failure to build the search client becomes a RunFailure whose message carries the
        // cause.
        searches = std::make_unique<SearchAhead>(_search_factory, playlist_name);
    } catch (...) {
        throw RunFailure{QStringLiteral("Error"),
                         QStringLiteral("Could not initialise the YouTube Music search client: ")
                             + error_message(std::current_exception())};
    }

    _stage = QStringLiteral("creating the destination folder");
    const QString folder = run_folder(_out_dir, playlist_name);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
    // Holds the folder's earlier downloads; it answers the skip checks and records each new
    // success.
    DownloadRecord record(folder);
    // The covers come from one server: one connection for the whole run.
    HttpSession cover_session;

    // The format as the rows and the playlists name it: anything but "m4a" makes MP3.
    const QString format_text = _fmt == QLatin1String("m4a") ? QStringLiteral("m4a") : QStringLiteral("mp3");
    int processed = 0;
    QList<Track> done;
    QList<SkippedTrack> skipped_tracks;
    QList<FailedTrack> failed_tracks;
    // The file of an earlier run that stands for the track, if any.
    const auto earlier_download = [&](const Track &track) -> std::optional<RecordedDownload> {
        // With skipping off, every track goes through search and download.
        if (!_skip_downloaded)
            return std::nullopt;
        return record.existing_file(track, format_text);
    };
    for (int row = 0; row < total; ++row) {
        // Rows after a stop get no progress, status or result signal.
        if (_stop.load())
            break;
        const Track &track = tracks.at(row);
        // No pause is taken after the last row.
        const bool last = row == total - 1;
        _stage = QStringLiteral("processing track %1 of %2").arg(row + 1).arg(total);

        // A recorded earlier file counts as matched and downloaded, using its stored video id,
        // with no search at all.
        if (const std::optional<RecordedDownload> earlier = earlier_download(track)) {
            // Nothing is asked of the network for it, so no pause follows.
            TrackResult result;
            result.track = track;
            Candidate match;
            match.videoId = earlier->video_id;
            result.match = match;
            result.playlist_name = playlist_name;
            result.file_path = QDir(folder).filePath(earlier->file_name);
            result.downloaded = true;
            ++matched;
            Q_EMIT sig_match_stats(matched, skipped);
            Q_EMIT sig_row_status(row, QStringLiteral("Done (already downloaded) → ") + earlier->file_name);
            done.append(track);
            ++processed;
            Q_EMIT sig_progress(processed, total);
            Q_EMIT sig_track_result(row, result);
            continue;
        }

        // The row's search result from SearchAhead, with any search error carried as text.
        TrackSearch search = searches->take(row, track);
        TrackResult &result = search.result;
        const std::optional<QString> &search_error = search.search_error;

        const QString query = track.title + QLatin1Char(' ') + track.artists;
        // The log gives either the error or the best confidence with two decimals, for example
        // "confidence=0.42".
        if (!result.match) {
            if (search_error)
                log(QStringLiteral("match skip: query='%1' error=%2").arg(query, *search_error));
            else
                log(QStringLiteral("match skip: query='%1' no candidate >= threshold (confidence=%2)")
                        .arg(query, QString::number(result.confidence, 'f', 2)));
            result.skipped = true;
            result.error = search_error;
            // When there was no error, the reason becomes "No confident match". The options are
            // kept so the row can still be resolved by hand.
            skipped_tracks.append({track, search_error.value_or(QStringLiteral("No confident match")), result.options});
            Q_EMIT sig_row_status(row, QStringLiteral("Skipped (no good match)"));
            ++processed;
            Q_EMIT sig_progress(processed, total);
            Q_EMIT sig_track_result(row, result);
            ++skipped;
            Q_EMIT sig_match_stats(matched, skipped);
            // A skipped track still used the network for its search, so it is paced too.
            if (!_stop.load() && !last)
                _sleep_seconds(RATE_LIMIT_S);
            continue;
        }

        ++matched;
        Q_EMIT sig_match_stats(matched, skipped);
        const QString video_id = result.match->videoId;
        // Looks ahead to the first later row that has no earlier download. Rows that will be
        // reused need no search and are jumped over.
        if (_search_ahead) {
            // The next track to search begins while this one downloads.
            for (int next = row + 1; next < total; ++next) {
                if (!earlier_download(tracks.at(next))) {
                    searches->begin(next, tracks.at(next));
                    break;
                }
            }
        }
        Q_EMIT sig_row_status(row, QStringLiteral("Downloading (%1)…").arg(format_text));

        std::optional<QString> track_error;
        QString finished_path;
        std::optional<QByteArray> cover;
        try {
            // Downloads, fetches the thumbnail, tags the file, and only then sets finished_path
            // and cover, so a failed attempt leaves both untouched. The cover is fetched even when
            // art is not embedded, because it is kept in the result.
            const auto attempt = [&]() {
                const QString base_name = track.artists + QStringLiteral(" - ") + track.title;
                const QString path = _download_with_profile(video_id, folder, base_name, _profile);
                Q_EMIT sig_row_status(row, QStringLiteral("Tagging…"));
                const std::optional<QByteArray> fetched = yt_thumbnail_bytes(cover_session, video_id, _thumbnail_timeout_ms);
                tag_file(path, track, _embed_art ? fetched : std::nullopt);
                Q_EMIT sig_row_status(row, QStringLiteral("Done → ") + QFileInfo(path).fileName());
                finished_path = path;
                cover = fetched;
            };
            bool is_done = false;
            QString failure;
            try {
                attempt();
                is_done = true;
            } catch (...) {
                failure = error_message(std::current_exception());
            }
            if (!is_done) {
                // Retries exactly once, and only when the error text shows a YouTube risk and the
                // aggressive profile is not yet in use. The aggressive profile then stays for the
                // rest of the run.
                const std::optional<QString> reason = detect_youtube_risk(failure);
                if (reason && _profile.label != YOUTUBE_MITIGATION_AGGRESSIVE.label) {
                    _apply_mitigation(YOUTUBE_MITIGATION_AGGRESSIVE, reason);
                    Q_EMIT sig_row_status(row, QStringLiteral("Retrying with YouTube safe mode…"));
                    try {
                        attempt();
                        is_done = true;
                    } catch (...) {
                        failure = error_message(std::current_exception());
                    }
                }
            }
            if (is_done) {
                done.append(track);
                // Only successful downloads are recorded in the folder.
                record.note(track, video_id, finished_path);
            } else {
                log(QStringLiteral("download failure: playlist='%1' track='%2 — %3' fmt=%4 error=%5")
                        .arg(playlist_name, track.artists, track.title, _fmt, failure));
                // The row shows only the first 120 characters; the full error goes to the log and
                // to failed_tracks.
                Q_EMIT sig_row_status(row, QStringLiteral("Fail: ") + first_characters(failure, 120));
                failed_tracks.append({track, failure});
                track_error = failure;
            }
        } catch (...) {
            // Even an error that escapes the per-track handling reports the track's progress.
            ++processed;
            Q_EMIT sig_progress(processed, total);
            // Rethrown so run() reports the error as fatal, with the current stage.
            throw;
        }
        // Counted once per track, after any retry.
        ++processed;
        Q_EMIT sig_progress(processed, total);

        result.error = track_error;
        if (!track_error) {
            result.downloaded = true;
            result.file_path = finished_path;
            result.cover_bytes = cover;
        }
        Q_EMIT sig_track_result(row, result);
        // The pause is the longer of the base rate limit and the profile's per-track sleep.
        if (!_stop.load() && !last)
            _sleep_seconds(std::max(RATE_LIMIT_S, _profile.track_sleep_s));
        // This short pause follows every downloaded track, even the last one or after a stop.
        _sleep_seconds(0.02);
    }

    _stage = QStringLiteral("writing the playlist files");
    // Playlists are written only if something finished. The finished tracks include reused earlier
    // downloads.
    if (!done.isEmpty()) {
        const QString &ext = format_text;
        if (_write_m3u8) {
            M3uOptions options;
            options.suffix = QStringLiteral(".m3u8");
            options.encoding = QStringLiteral("utf-8");
            Q_EMIT sig_log(QStringLiteral("[m3u] wrote: ") + write_m3u(_out_dir, playlist_name, done, ext, options));
        }
        if (_write_m3u_plain) {
            M3uOptions options;
            options.suffix = QStringLiteral(".m3u");
            // The .m3u file is written as UTF-8 with a byte-order mark; the .m3u8 file is written
            // without one.
            options.encoding = QStringLiteral("utf-8-sig");
            Q_EMIT sig_log(QStringLiteral("[m3u] wrote: ") + write_m3u(_out_dir, playlist_name, done, ext, options));
        }
    }
    // The finished, skipped and failed lists go out whether or not the run was stopped.
    Q_EMIT sig_done(_stop.load() ? QStringLiteral("Stopped (partial results saved).")
                                 : QStringLiteral("All tasks finished."),
                    done, skipped_tracks, failed_tracks);
}

} // namespace tunwick
