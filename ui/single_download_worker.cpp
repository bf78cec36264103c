/*
 * Downloads one track from a chosen match on a thread of its own, then tags it and records it so
 * that later runs of the playlist keep that file. run() calls _download(), which reports each
 * stage through sig_status and returns a ManualResult. Any exception thrown on the way becomes a
 * failed result. On both paths, run() ends by emitting sig_finished for the same row index with
 * that result. All inputs are copied into members when the worker is built, so run() reads only
 * its own state.
 */
#include "ui/single_download_worker.h"

#include "core/library/download_record.h"
#include "core/cookies/cookie_probe.h"
#include "core/download/download_attempts.h"
#include "core/run/run_steps.h"
#include "core/platform/error.h"
#include "core/platform/log.h"
#include "core/model/naming.h"
#include "core/library/tagging.h"

#include <QDir>
#include <QFileInfo>

namespace tunwick {

// An empty playlist name becomes "Playlist", so the folder name and the log line always have one.
// Audio options that were not given become default-built ones.
SingleDownloadWorker::SingleDownloadWorker(int row_idx, Track track, Candidate match, QString out_dir, QString fmt,
                                           bool embed_art, std::optional<QString> yt_dlp_path,
                                           std::optional<QString> ffmpeg_path_override,
                                           std::optional<QString> cookies_browser,
                                           std::optional<QString> cookies_file,
                                           std::optional<AudioProcessingOptions> audio_processing, QObject *parent)
    : QThread(parent), _row_idx(row_idx), _track(std::move(track)), _match(std::move(match)),
      _out_dir(std::move(out_dir)), _fmt(std::move(fmt)), _embed_art(embed_art),
      _playlist_name(_track.playlist.isEmpty() ? QStringLiteral("Playlist") : _track.playlist),
      _yt_dlp_path(std::move(yt_dlp_path)), _ffmpeg_path_override(std::move(ffmpeg_path_override)),
      _cookies_browser(std::move(cookies_browser)), _cookies_file(std::move(cookies_file)),
      _audio_processing(audio_processing.value_or(AudioProcessingOptions{}))
{
    register_manual_meta_types();
}

SingleDownloadWorker::~SingleDownloadWorker()
{
    // Never destroyed while running: the owner waits for it or hands it over first.
    Q_ASSERT(!isRunning());
}

ManualResult SingleDownloadWorker::_download()
{
    // The file goes to {output}/{playlist folder name}. mkpath also returns true when the folder
    // already exists, so only a real failure to create it throws.
    const QString folder = QDir(_out_dir).filePath(playlist_folder_name(_playlist_name));
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
    // The file's base name is "{artists} - {title}", for example "Artist A - Song B".
    const QString base_name = _track.artists + QStringLiteral(" - ") + _track.title;
    Q_EMIT sig_status(_row_idx, QStringLiteral("Downloading (%1)…").arg(_fmt));

    DownloadOptions options;
    options.yt_dlp_bin = _yt_dlp_path;
    options.ffmpeg_bin = _ffmpeg_path_override;
    const QStringList extra = cookie_args(_cookies_browser, _cookies_file);
    // extra_yt_dlp_args is set only when there are cookie arguments; otherwise the options keep
    // their default.
    if (!extra.isEmpty())
        options.extra_yt_dlp_args = extra;
    options.audio_processing = _audio_processing;
    const QString path = download_audio(_fmt, _match.videoId, folder, base_name, options);

    Q_EMIT sig_status(_row_idx, QStringLiteral("Tagging…"));
    // The thumbnail is fetched even when art is not embedded, because the result carries it in
    // every case for the row's icon.
    const std::optional<QByteArray> cover = yt_thumbnail_bytes(_match.videoId, _thumbnail_timeout_ms);
    tag_file(path, _track, _embed_art ? cover : std::nullopt);
    // The next run of the playlist keeps the file chosen by hand.
    record_download(folder, _track, _match.videoId, path);
    Q_EMIT sig_status(_row_idx, QStringLiteral("Done → ") + QFileInfo(path).fileName());

    ManualResult result;
    result.track = _track;
    result.match = _match;
    result.file_path = path;
    result.downloaded = true;
    result.playlist_name = _playlist_name;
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
        const QString error = error_message(std::current_exception());
        log(QStringLiteral("manual download failure: playlist='%1' track='%2 — %3' fmt=%4 error=%5")
                .arg(_playlist_name, _track.artists, _track.title, _fmt, error));
        Q_EMIT sig_status(_row_idx, QStringLiteral("Fail: ") + first_characters(error, 120));
        result = ManualResult{};
        result.track = _track;
        result.match = _match;
        result.downloaded = false;
        result.error = error;
        result.playlist_name = _playlist_name;
    }
    Q_EMIT sig_finished(_row_idx, result);
}

} // namespace tunwick
