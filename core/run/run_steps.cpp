/*
 * Provides the per-track steps of a run: cookie arguments for yt-dlp, the m4a or mp3 download, the
 * run's playlist name and folder, the count of tracks still to fetch, track folder creation and
 * the YouTube Music search. run_plan uses the same name, folder and count rules, so the plan
 * agrees with the run. Search failures get both a sentence and a FailureCause from two switches
 * that follow the same case split.
 */
#include "core/run/run_steps.h"

#include "core/download/downloader_m4a.h"
#include "core/download/downloader_mp3.h"
#include "core/library/download_record.h"
#include "core/model/naming.h"
#include "core/platform/error.h"
#include "core/platform/safe_file.h"
#include "core/run/layout_move.h"
#include "core/search/ytmusic_match.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <memory>

namespace tunwick {

QStringList cookie_args(const std::optional<QString> &cookies_browser, const std::optional<QString> &cookies_file)
{
    // A cookies file wins over a browser, and an empty string counts as unset. With neither, no
    // arguments are added.
    if (cookies_file && !cookies_file->isEmpty())
        return {QStringLiteral("--cookies"), *cookies_file};
    if (cookies_browser && !cookies_browser->isEmpty())
        return {QStringLiteral("--cookies-from-browser"), *cookies_browser};
    return {};
}

QString download_audio(const QString &fmt, const QString &video_id, const QString &folder, const QString &base_name,
                       const DownloadOptions &options)
{
    // Any format other than "m4a" goes to the mp3 downloader.
    if (fmt == QLatin1String("m4a"))
        return download_m4a(video_id, folder, base_name, options);
    return download_mp3(video_id, folder, base_name, false, options);
}

QString run_playlist_name(const std::optional<QString> &filter, const QList<Track> &tracks)
{
    // An empty filter counts as unset. Example: with no filter and a first track in playlist
    // "Road", the name is "Road". With no tracks, or an empty playlist name, it is "Playlist".
    QString name = filter.value_or(QString());
    if (name.isEmpty() && !tracks.isEmpty())
        name = tracks.first().playlist;
    return name.isEmpty() ? QStringLiteral("Playlist") : name;
}

QString run_folder(const QString &out_dir, const QString &playlist_name)
{
    return QDir(out_dir).filePath(playlist_folder_name(playlist_name));
}

int tracks_to_fetch(const QList<Track> &tracks, const QString &out_dir, const std::optional<QString> &playlist,
                    const QString &format, bool skip_downloaded, FolderLayout layout)
{
    if (!skip_downloaded || tracks.isEmpty())
        return static_cast<int>(tracks.size());
    const QString folder = run_folder(out_dir, run_playlist_name(playlist, tracks));
    const QString ext = format == QLatin1String("m4a") ? QStringLiteral("m4a") : QStringLiteral("mp3");
    // Each folder's record is built once, on first use, and then shared. Under the Playlist
    // layout, every track shares a single record.
    std::map<QString, std::unique_ptr<DownloadRecord>> records; // one read per folder
    const RecordOfFolder record_of = [&records](const QString &track_dir) -> DownloadRecord & {
        std::unique_ptr<DownloadRecord> &record = records[track_dir];
        if (!record)
            record = std::make_unique<DownloadRecord>(track_dir);
        return *record;
    };
    const PlaylistScope scope{out_dir, folder, layout};
    return static_cast<int>(std::count_if(tracks.cbegin(), tracks.cend(), [&](const Track &track) {
        const QString track_dir = track_download_folder(out_dir, folder, track, layout);
        // A track counts as present only when its folder exists and its record holds a file with
        // this run's extension. An mp3 does not satisfy an m4a run.
        if (QFileInfo(track_dir).isDir() && record_of(track_dir).existing_file(track, ext))
            return false;
        // A file of the other layout moves instead (layout_move.h).
        return !other_layout_file(scope, track, ext, record_of);
    }));
}

QString track_download_folder(const QString &out_dir, const QString &run_folder, const Track &track,
                              FolderLayout layout)
{
    return layout == FolderLayout::Playlist ? run_folder : track_folder(out_dir, track, layout);
}

void make_track_folder(const QString &out_dir, const Track &track, FolderLayout layout)
{
    QString path = out_dir;
    // Each level is checked for being a link before mkpath runs on it. SkipEmptyParts ignores
    // doubled or trailing slashes.
    for (const QString &part : track_folder_relative(track, layout).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path = QDir(path).filePath(part);
        if (file_kind(path) == FileKind::Link)
            throw Error(QStringLiteral("%1 is a link; Tunwick writes only into real folders inside the output "
                                       "folder.")
                            .arg(QDir::toNativeSeparators(path)));
        if (!QDir().mkpath(path))
            throw Error(QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(path)));
    }
}

QString search_failure_text(const SearchError &error)
{
    const int status = error.status();
    // Server errors, and Other with a status outside 0 and 2xx, fall through to "YouTube Music
    // error (HTTP 503): reason".
    switch (error.kind()) {
    case SearchFailureKind::Offline:
        return QStringLiteral("No connection to YouTube Music: ") + error.reason();
    case SearchFailureKind::RateLimited:
        return error.message();
    case SearchFailureKind::ServerError:
        break;
    case SearchFailureKind::Other:
        if (status == 0 || (status >= 200 && status < 300))
            return error.message();
        break;
    }
    return QStringLiteral("YouTube Music error (HTTP %1): %2").arg(status).arg(error.reason());
}

std::optional<FailureCause> search_failure_cause(const SearchError &error)
{
    const int status = error.status();
    // Follows search_failure_text case by case: Other with status 0 or 2xx has no cause, and every
    // HTTP-worded failure is Network.
    switch (error.kind()) {
    case SearchFailureKind::Offline:
        return FailureCause::Offline;
    case SearchFailureKind::RateLimited:
        return FailureCause::RateLimited;
    case SearchFailureKind::ServerError:
        break;
    case SearchFailureKind::Other:
        if (status == 0 || (status >= 200 && status < 300))
            return std::nullopt;
        break;
    }
    return FailureCause::Network;
}

TrackSearch search_track(SearchClient &client, const Track &track, const QString &playlist_name)
{
    TrackSearch search;
    BestMatch best;
    // A failed search still returns a result: best keeps its default value, and the track is
    // recorded next to search_error.
    try {
        best = find_best(client, track);
    } catch (const SearchError &error) {
        search.search_error = search_failure_text(error);
        search.search_cause = search_failure_cause(error);
    } catch (...) {
        search.search_error = error_message(std::current_exception());
        search.search_cause = error_cause(std::current_exception());
    }
    search.result.track = track;
    search.result.options = best.options;
    search.result.match = best.match;
    search.result.confidence = best.confidence;
    search.result.playlist_name = playlist_name;
    return search;
}

} // namespace tunwick
