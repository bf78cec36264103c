#include "core/download/download_attempts.h"

#include "core/download/downloader_runner.h"
#include "core/download/failure_cause.h"
#include "core/platform/error.h"
#include "core/platform/hosts.h"
#include "core/platform/log.h"
#include "core/platform/paths.h"

#include <QDir>
#include <QUrl>

namespace tunwick {

const QStringList YOUTUBE_CLIENTS{QStringLiteral("ios"), QStringLiteral("tv_embedded"), QStringLiteral("webremix")};

QStringList _extractor_args(const QString &client)
{
    return {QStringLiteral("--extractor-args"), QStringLiteral("youtube:player_client=") + client};
}

QStringList _watch_urls(const QString &video_id)
{
    const QString path = QStringLiteral("/watch?v=") + QString::fromLatin1(QUrl::toPercentEncoding(video_id));
    return {ytmusic_origin() + path, youtube_origin() + path};
}

namespace {

QStringList attempt_command(const AttemptPlan &plan, const QStringList &options, const QString &client,
                            const QString &target)
{
    QStringList command{plan.program};
    command << options << _extractor_args(client) << plan.extra_args << QStringLiteral("-o") << plan.output.output
            << target;
    return command;
}

} // namespace

AttemptOutcome _run_download_attempts(const AttemptPlan &plan)
{
    AttemptOutcome outcome;
    outcome.latest_diagnostic = QStringLiteral("no yt-dlp attempts recorded");
    for (const QString &url : _watch_urls(plan.video_id)) {
        for (const QString &client : YOUTUBE_CLIENTS) {
            for (const AttemptOptions &list : plan.lists) {
                const YtdlpDetail run
                    = _run_ytdlp_detail(attempt_command(plan, list.options, client, url), plan.output.working_directory);
                const QString where
                    = QStringLiteral("video_id=%1 client=%2 url=%3").arg(plan.video_id, client, url);
                if (run.status == 0) {
                    log(QStringLiteral("%1: %2 %3").arg(plan.function, list.succeeded, where));
                    outcome.succeeded = true;
                    return outcome;
                }
                outcome.latest_diagnostic = run.detail;
                log(QStringLiteral("%1: %2 %3").arg(plan.function, list.failed, where));
                // A full disk or a folder that refuses fails every other attempt
                // too (and the search would only ask YouTube again): stop here.
                if (classify_failure(run.detail).ends_run)
                    return outcome;
            }
        }
    }

    // Every direct attempt failed: let yt-dlp search YouTube for the track's name.
    const QString search = QStringLiteral("ytsearch1:") + plan.base_name;
    const QStringList &options = plan.lists.first().options;
    for (const QString &client : YOUTUBE_CLIENTS) {
        const YtdlpDetail run
            = _run_ytdlp_detail(attempt_command(plan, options, client, search), plan.output.working_directory);
        if (run.status == 0) {
            log(QStringLiteral("%1: search fallback succeeded query='%2' client=%3")
                    .arg(plan.function, plan.base_name, client));
            outcome.succeeded = true;
            return outcome;
        }
        outcome.latest_diagnostic = run.detail;
        log(QStringLiteral("%1: search fallback failed query='%2' client=%3")
                .arg(plan.function, plan.base_name, client));
        if (classify_failure(run.detail).ends_run)
            return outcome;
    }
    return outcome;
}

QString _ytdlp_program(const DownloadOptions &options)
{
    if (options.yt_dlp_bin && !options.yt_dlp_bin->isEmpty())
        return *options.yt_dlp_bin;
    return ytdlp_path();
}

QString _ffmpeg_program(const DownloadOptions &options)
{
    if (options.ffmpeg_bin && !options.ffmpeg_bin->isEmpty())
        return *options.ffmpeg_bin;
    return ffmpeg_path();
}

YtdlpOutput _ytdlp_output(const QString &folder, const QString &file_name)
{
    if (folder.contains(QLatin1Char('$')))
        return {file_name, folder};
    QString escaped = QDir::fromNativeSeparators(folder);
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (!escaped.endsWith(QLatin1Char('/')))
        escaped += QLatin1Char('/');
    return {escaped + file_name, QString()};
}

QString _prepare_folder(const QString &folder)
{
    const QString absolute = QDir(folder).absolutePath();
    if (!QDir().mkpath(absolute))
        throw Error(QStringLiteral("cannot create folder '%1'").arg(absolute));
    return absolute;
}

} // namespace tunwick
