/*
 * Downloads one chosen candidate for one track on the worker's own thread, reporting to the row
 * through two signals. run calls _download, which prepares and locks the destination folder and
 * builds a FetchRequest from the options. It then hands the request to fetch_and_tag, with a
 * callback that relays each step as sig_status. Any exception becomes a Failed status and an error
 * record, and either way sig_finished carries one ManualResult at the end.
 */
#include "core/run/single_download_worker.h"

#include "core/cookies/cookie_probe.h"
#include "core/download/download_attempts.h"
#include "core/library/download_record.h"
#include "core/model/naming.h"
#include "core/platform/error.h"
#include "core/platform/folder_lock.h"
#include "core/platform/http.h"
#include "core/platform/log.h"
#include "core/platform/safe_file.h"
#include "core/run/fetch_and_tag.h"
#include "core/run/lyrics_request.h"
#include "core/run/run_steps.h"
#include "core/run/skip_choice.h"

#include <QDir>
#include <QFileInfo>

namespace tunwick {

SingleDownloadWorker::SingleDownloadWorker(int row_idx, Track track, Candidate match, QString out_dir,
                                           RunOptions options, QObject *parent)
    : QThread(parent), _row_idx(row_idx), _track(std::move(track)), _match(std::move(match)),
      _out_dir(std::move(out_dir)), _options(std::move(options)),
      _playlist_name(_track.playlist.isEmpty() ? QStringLiteral("Playlist") : _track.playlist)
{
    // register_manual_meta_types runs on construction, so it has run before run() can emit any
    // signal.
    register_manual_meta_types();
}

SingleDownloadWorker::~SingleDownloadWorker()
{
    // Never destroyed while running: the owner waits for it or hands it over first.
    Q_ASSERT(!isRunning());
}

ManualResult SingleDownloadWorker::_download()
{
    // The playlist's folder, or under the artist-album layout the track's album folder.
    const QString playlist_dir = QDir(_out_dir).filePath(playlist_folder_name(_playlist_name));
    // Under the playlist layout this equals playlist_dir; any other folder is made by
    // make_track_folder, which checks each folder down the path.
    const QString folder = track_download_folder(_out_dir, playlist_dir, _track, _options.library.layout);
    if (folder != playlist_dir) {
        make_track_folder(_out_dir, _track, _options.library.layout);
    } else {
        // A playlist folder that is a link is refused before mkpath, so no file lands where the
        // link points.
        if (file_kind(folder) == FileKind::Link)
            throw Error(QStringLiteral("%1 is a link; Tunwick writes only into real folders inside the output folder.")
                            .arg(QDir::toNativeSeparators(folder)));
        if (!QDir().mkpath(folder))
            throw Error(QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
    }
    // Shared with a run of this window in the same folder; another program's
    // run there is waited for briefly, then refused.
    QString lock_error;
    // A null lock means the wait ran out or locking failed, and lock_error's text becomes the
    // row's failure. The lock is held until _download returns, covering the fetch and the record
    // update.
    const std::shared_ptr<FolderLock> folder_lock = FolderLock::acquire(folder, FOLDER_LOCK_WAIT_MS, &lock_error);
    if (!folder_lock)
        throw Error(lock_error);
    Q_EMIT sig_status(_row_idx, TrackState::Downloading, _options.format);

    FetchRequest request;
    request.track = _track;
    request.video_id = _match.videoId;
    request.folder = folder;
    request.format = _options.format;
    request.embed_art = _options.embed_art;
    request.download.yt_dlp_bin = _options.yt_dlp_path;
    request.download.ffmpeg_bin = _options.ffmpeg_path;
    // The extra yt-dlp arguments are set only when there are cookie options; otherwise the request
    // keeps its own value.
    const QStringList extra = cookie_args(_options.cookies_browser, _options.cookies_file);
    if (!extra.isEmpty())
        request.download.extra_yt_dlp_args = extra;
    request.download.audio_processing = _options.audio_processing;
    request.download.measure_replaygain = _options.library.replaygain;
    request.thumbnail_timeout_ms = _thumbnail_timeout_ms;
    request.lyrics = _options.library.lyrics;
    request.lyrics_user_agent = tunwick_lrclib_user_agent();
    // The next run of the playlist keeps the file chosen by hand: the step
    // notes it in the folder's record.
    DownloadRecord record(folder);
    HttpSession covers;
    // Each step fetch_and_tag reports becomes a status with an empty detail; only the final Done
    // status carries done_detail.
    const FetchResult fetched = fetch_and_tag(
        request, record, covers, [this](TrackState step) { Q_EMIT sig_status(_row_idx, step, QString()); });
    const QString &path = fetched.file_path;
    const std::optional<QByteArray> &cover = fetched.cover;
    // Done is reported before the skip choice is cleared. The skip check reads the playlist
    // folder's record even when the file went to an artist-album folder.
    Q_EMIT sig_status(_row_idx, TrackState::Done, done_detail(fetched));
    // A track the person had skipped is back once downloaded by hand: later runs keep it.
    if (DownloadRecord(playlist_dir).skipped_by_person(_track))
        note_skip_choice(_out_dir, _playlist_name, _track, false);

    ManualResult result;
    result.track = _track;
    result.match = _match;
    result.file_path = path;
    result.downloaded = true;
    result.playlist_name = _playlist_name;
    // The cover is passed on as fetched, possibly none, and carries_cover_bytes marks that this
    // result holds it.
    result.carries_cover_bytes = true;
    result.cover_bytes = cover;
    return result;
}

void SingleDownloadWorker::run()
{
    ManualResult result;
    try {
        result = _download();
    } catch (...) {
        // error_message turns any thrown value into text, which is logged with the playlist, track
        // and format.
        const QString error = error_message(std::current_exception());
        log(QStringLiteral("manual download failure: playlist='%1' track='%2 — %3' fmt=%4 error=%5")
                .arg(_playlist_name, _track.artists, _track.title, _options.format, error));
        // The row shows at most 120 characters of the error; the log and the result keep it whole.
        Q_EMIT sig_status(_row_idx, TrackState::Failed, first_characters(error, 120));
        // The failure record holds the track, candidate, playlist name and full error, with no
        // file path or cover.
        result = ManualResult{};
        result.track = _track;
        result.match = _match;
        result.downloaded = false;
        result.error = error;
        result.playlist_name = _playlist_name;
    }
    // Emitted once per run, after every status, whether the download succeeded or failed.
    Q_EMIT sig_finished(_row_idx, result);
}

} // namespace tunwick
