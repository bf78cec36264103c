#include "core/download/download_attempts.h"

#include "core/download/downloader_runner.h"
#include "core/download/failure_cause.h"
#include "core/platform/error.h"
#include "core/platform/hosts.h"
#include "core/platform/js_runtime.h"
#include "core/platform/log.h"
#include "core/platform/paths.h"
#include "core/platform/ytdlp_args.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace tunwick {

// Names that current yt-dlp releases know and that need no sign-in: "tv"
// (with the JavaScript runtime) and "android_vr" (without one).
const QStringList YOUTUBE_CLIENTS{QStringLiteral("tv"), QStringLiteral("android_vr")};

namespace {

QMutex unsupported_mutex;
QHash<QString, QSet<QString>> unsupported_by_program;

// One yt-dlp file as it is now: an update in place is a new program.
QString program_key(const QString &program)
{
    if (program == INTERNAL_YTDLP)
        return program;
    const QFileInfo info(program);
    return QStringLiteral("%1|%2|%3")
        .arg(info.absoluteFilePath())
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch());
}

} // namespace

QStringList _unsupported_clients(const QString &output)
{
    static const QRegularExpression pattern(
        QStringLiteral("Skipping unsupported client [\"']?([A-Za-z0-9_.-]+)[\"']?"));
    QStringList clients;
    auto matches = pattern.globalMatch(output);
    while (matches.hasNext()) {
        const QString client = matches.next().captured(1);
        if (!clients.contains(client))
            clients << client;
    }
    return clients;
}

QStringList _usable_clients(const QString &program)
{
    QMutexLocker lock(&unsupported_mutex);
    const QSet<QString> refused = unsupported_by_program.value(program_key(program));
    QStringList usable;
    for (const QString &client : YOUTUBE_CLIENTS) {
        if (!refused.contains(client))
            usable << client;
    }
    return usable;
}

void _note_unsupported_clients(const QString &program, const QString &output)
{
    const QStringList clients = _unsupported_clients(output);
    if (clients.isEmpty())
        return;
    QMutexLocker lock(&unsupported_mutex);
    QSet<QString> &refused = unsupported_by_program[program_key(program)];
    for (const QString &client : clients) {
        if (!refused.contains(client)) {
            refused.insert(client);
            log(QStringLiteral("yt-dlp does not know the player client %1: left out from now on").arg(client));
        }
    }
}

void _forget_unsupported_clients()
{
    QMutexLocker lock(&unsupported_mutex);
    unsupported_by_program.clear();
}

QStringList _extractor_args(const QString &client)
{
    return {QStringLiteral("--extractor-args"), QStringLiteral("youtube:player_client=") + client};
}

QStringList _attempt_options(const QStringList &format_options)
{
    return format_options + QStringList{QStringLiteral("--no-playlist"),      QStringLiteral("--force-overwrites"),
                                        QStringLiteral("--retries"),          QStringLiteral("5"),
                                        QStringLiteral("--fragment-retries"), QStringLiteral("5"),
                                        QStringLiteral("--socket-timeout"),   QStringLiteral("30")};
}

QStringList _watch_urls(const QString &video_id)
{
    const QString path = QStringLiteral("/watch?v=") + QString::fromLatin1(QUrl::toPercentEncoding(video_id));
    return {ytmusic_origin() + path, youtube_origin() + path};
}

namespace {

// The clients of one target's attempts: "" (yt-dlp's own choice) first,
// then the configured ones this yt-dlp has not refused so far.
QStringList attempt_clients(const QString &program)
{
    return QStringList{QString()} + _usable_clients(program);
}

QStringList attempt_command(const AttemptPlan &plan, const QStringList &options, const QString &client,
                            const QStringList &runtime, const QString &target)
{
    QStringList command{plan.program, YTDLP_IGNORE_CONFIG};
    command << options;
    if (!client.isEmpty())
        command << _extractor_args(client);
    command << runtime << plan.extra_args << QStringLiteral("-o") << plan.output.output << target;
    return command;
}

QString client_text(const QString &client)
{
    return client.isEmpty() ? QStringLiteral("default") : client;
}

} // namespace

AttemptOutcome _run_download_attempts(const AttemptPlan &plan)
{
    AttemptOutcome outcome;
    outcome.latest_diagnostic = QStringLiteral("no yt-dlp attempts recorded");
    const QStringList runtime = js_runtime_args(plan.program);
    const auto run_attempt = [&](const QStringList &options, const QString &client, const QString &target) {
        const YtdlpDetail run =
            _run_ytdlp_detail(attempt_command(plan, options, client, runtime, target), plan.output.working_directory);
        _note_unsupported_clients(plan.program, run.output);
        return run;
    };
    for (const QString &url : _watch_urls(plan.video_id)) {
        for (const QString &client : attempt_clients(plan.program)) {
            for (const AttemptOptions &list : plan.lists) {
                // Refused by an earlier attempt of this very download: not named again.
                if (!client.isEmpty() && !_usable_clients(plan.program).contains(client))
                    break;
                const YtdlpDetail run = run_attempt(list.options, client, url);
                const QString where =
                    QStringLiteral("video_id=%1 client=%2 url=%3").arg(plan.video_id, client_text(client), url);
                if (run.status == 0) {
                    log(QStringLiteral("%1: %2 %3").arg(plan.function, list.succeeded, where));
                    outcome.succeeded = true;
                    outcome.url = url;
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
    for (const QString &client : attempt_clients(plan.program)) {
        if (!client.isEmpty() && !_usable_clients(plan.program).contains(client))
            continue;
        const YtdlpDetail run = run_attempt(options, client, search);
        if (run.status == 0) {
            log(QStringLiteral("%1: search fallback succeeded query='%2' client=%3")
                    .arg(plan.function, plan.base_name, client_text(client)));
            outcome.succeeded = true;
            return outcome;
        }
        outcome.latest_diagnostic = run.detail;
        log(QStringLiteral("%1: search fallback failed query='%2' client=%3")
                .arg(plan.function, plan.base_name, client_text(client)));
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
