#include "core/run/run_steps.h"

#include "core/download/downloader_m4a.h"
#include "core/download/downloader_mp3.h"
#include "core/platform/error.h"
#include "core/search/ytmusic_match.h"

namespace tunwick {

QStringList cookie_args(const std::optional<QString> &cookies_browser, const std::optional<QString> &cookies_file)
{
    if (cookies_file && !cookies_file->isEmpty())
        return {QStringLiteral("--cookies"), *cookies_file};
    if (cookies_browser && !cookies_browser->isEmpty())
        return {QStringLiteral("--cookies-from-browser"), *cookies_browser};
    return {};
}

QString download_audio(const QString &fmt, const QString &video_id, const QString &folder, const QString &base_name,
                       const DownloadOptions &options)
{
    if (fmt == QLatin1String("m4a"))
        return download_m4a(video_id, folder, base_name, options);
    return download_mp3(video_id, folder, base_name, false, options);
}

QString run_playlist_name(const std::optional<QString> &filter, const QList<Track> &tracks)
{
    QString name = filter.value_or(QString());
    if (name.isEmpty() && !tracks.isEmpty())
        name = tracks.first().playlist;
    return name.isEmpty() ? QStringLiteral("Playlist") : name;
}

TrackSearch search_track(SearchClient &client, const Track &track, const QString &playlist_name)
{
    TrackSearch search;
    BestMatch best;
    try {
        best = find_best(client, track);
    } catch (...) {
        search.search_error = error_message(std::current_exception());
    }
    search.result.track = track;
    search.result.options = best.options;
    search.result.match = best.match;
    search.result.confidence = best.confidence;
    search.result.playlist_name = playlist_name;
    return search;
}

} // namespace tunwick
