/*
 * Builds a PipelineWorker as the window does, with both playlist kinds on and FFmpeg called by the
 * bare name "ffmpeg". It also points a test's environment at the fixture's yt-dlp through an
 * EnvironmentGuard, and filters a fake service's request log.
 */
#include "support/worker_run.h"

#include "core/import/csv_import.h"

namespace tunwick::testing {

RunOptions worker_options(const QString &fmt, const QString &yt_dlp, bool embed_art,
                          std::optional<QString> cookies_browser, std::optional<QString> cookies_file)
{
    RunOptions options;
    options.format = fmt;
    options.write_m3u8 = true;
    options.write_m3u_plain = true;
    options.embed_art = embed_art;
    options.yt_dlp_path = yt_dlp;
    options.ffmpeg_path = QStringLiteral("ffmpeg");
    options.cookies_browser = std::move(cookies_browser);
    options.cookies_file = std::move(cookies_file);
    return options;
}

std::unique_ptr<PipelineWorker> make_worker(const QString &csv, const QString &out, const QString &fmt,
                                            const QString &yt_dlp, bool embed_art,
                                            std::optional<QString> cookies_browser, std::optional<QString> cookies_file)
{
    return make_worker(csv, out,
                       worker_options(fmt, yt_dlp, embed_art, std::move(cookies_browser), std::move(cookies_file)));
}

std::unique_ptr<PipelineWorker> make_worker(const QString &csv, const QString &out, const RunOptions &options)
{
    // The CSV is read and parsed here, before the worker starts, so later changes to the file do
    // not reach the run.
    return std::make_unique<PipelineWorker>(tracks_from_csv(load_csv(csv)), out, std::nullopt, options);
}

void use_fixture_ytdlp(EnvironmentGuard &env, PipelineFixture &fixture, const QString &runs_folder)
{
    for (const auto &[name, value] : fixture.ytdlp_environment(runs_folder))
        env.set(name.toLatin1().constData(), value);
}

QStringList network_requests(const FakeYouTubeService &service)
{
    QStringList paths;
    for (const FakeRequest &request : service.requests()) {
        // Only paths under /youtubei/, /watch, /media/ and /vi/ are kept, in the order the service
        // received them.
        if (request.path.startsWith(QLatin1String("/youtubei/")) || request.path.startsWith(QLatin1String("/watch"))
            || request.path.startsWith(QLatin1String("/media/")) || request.path.startsWith(QLatin1String("/vi/")))
            paths << request.path;
    }
    return paths;
}

} // namespace tunwick::testing
