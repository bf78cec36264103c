#include "core/download/download_attempts.h"

#include "core/download/downloader_runner.h"
#include "core/download/failure_cause.h"
#include "core/platform/error.h"
#include "core/platform/hosts.h"
#include "core/platform/js_runtime.h"
#include "core/platform/log.h"
#include "core/platform/paths.h"
#include "core/platform/ytdlp_args.h"
#include "core/platform/ytdlp_engine.h"
#include "core/platform/ytdlp_versions.h"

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

// Where these facts come from (yt-dlp's yt_dlp/extractor/youtube/_base.py,
// INNERTUBE_CLIENTS, and _video.py, its default client lists):
// - "tv" and "android_vr" are gone from here: since 2026-08-17 YouTube answers
//   HTTP 403 for every format android_vr is given, and yt-dlp 2026.08.19 took
//   it out of its defaults (yt-dlp #17461, commit dae52d8386); "tv" answers
//   "The page needs to be reloaded" since late August 2026 (yt-dlp #17389).
//   Neither takes part in yt-dlp's own choice of clients any more.
// - "tv_samsung" came with yt-dlp 2026.10 and is one of its defaults there
//   (its release notes; not yet in the copy of yt-dlp's source read for this
//   table). A JavaScript runtime is needed as for every TV client; whether it
//   uses cookies is not known here, so it is not named with cookies. A yt-dlp
//   that answers "Skipping unsupported client" for it drops it for good
//   (_note_unsupported_clients).
// - "tv_downgraded" is listed from 2025.11.12 (commit 61cf34f544, #14887),
//   supports cookies and needs the JavaScript player; it needed a sign-in
//   until 2026.08.19 (commit 69ea200067, #17261).
// - visionos and android_vr drop the cookies they are given
//   (SUPPORTS_COOKIES unset): never named with cookies, and not at all here.
const QList<FallbackClient> FALLBACK_CLIENTS{
    {QStringLiteral("tv_samsung"), QStringLiteral("2026.10.01"), QString(), true, false},
    {QStringLiteral("tv_downgraded"), QStringLiteral("2025.11.12"), QStringLiteral("2026.08.19"), true, true},
};

QStringList fallback_clients(const QString &ytdlp_version, bool js_runtime, bool cookies)
{
    QStringList clients;
    const QString version = ytdlp_version.trimmed().section(QLatin1Char(' '), 0, 0);
    if (!ytdlp_version_date(version).isValid())
        return clients;
    for (const FallbackClient &client : FALLBACK_CLIENTS) {
        if (compare_ytdlp_versions(version, client.since) < 0)
            continue;
        if (client.needs_js_runtime && !js_runtime)
            continue;
        if (cookies && !client.takes_cookies)
            continue;
        const bool needs_sign_in =
            !client.sign_in_until.isEmpty() && compare_ytdlp_versions(version, client.sign_in_until) < 0;
        if (needs_sign_in && !cookies)
            continue;
        clients << client.name;
    }
    return clients;
}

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

QStringList _usable_clients(const QString &program, const QStringList &clients)
{
    QMutexLocker lock(&unsupported_mutex);
    const QSet<QString> refused = unsupported_by_program.value(program_key(program));
    QStringList usable;
    for (const QString &client : clients) {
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

// Whether an attempt's arguments hand yt-dlp cookies.
bool gives_cookies(const QStringList &args)
{
    return std::any_of(args.cbegin(), args.cend(), [](const QString &arg) {
        return arg == QLatin1String("--cookies") || arg.startsWith(QLatin1String("--cookies="))
            || arg == QLatin1String("--cookies-from-browser")
            || arg.startsWith(QLatin1String("--cookies-from-browser="));
    });
}

// The fallback clients of a download: none without a JavaScript runtime
// (every one in the table needs it), so that no yt-dlp is asked its version
// then.
QStringList download_fallback_clients(const AttemptPlan &plan, const QStringList &runtime)
{
    const bool js_runtime = !runtime.isEmpty() || find_deno(current_location_context()).has_value();
    if (!js_runtime)
        return {};
    QString version;
    try {
        version = plan.program == INTERNAL_YTDLP ? ytdlp_engine_version() : probe_ytdlp_version(plan.program);
    } catch (...) {
        version.clear();
    }
    return fallback_clients(version, js_runtime, gives_cookies(plan.extra_args));
}

// What ends a track's attempts at once: YouTube's limit or bot check (every
// further request would only prolong it), or no network at all.
bool stops_attempts(const FailureSummary &cause)
{
    return cause.ends_run || cause.youtube_limit || cause.cause == FailureCause::Offline;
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
    const QStringList clients = QStringList{QString()} + download_fallback_clients(plan, runtime);
    // The clients of one target's attempts: "" (yt-dlp's own choice) first,
    // then the fallbacks this yt-dlp has not refused so far.
    const auto usable = [&](const QString &client) {
        return client.isEmpty() || _usable_clients(plan.program, {client}).contains(client);
    };
    const auto run_attempt = [&](const QStringList &options, const QString &client, const QString &target) {
        const YtdlpDetail run =
            _run_ytdlp_detail(attempt_command(plan, options, client, runtime, target), plan.output.working_directory);
        _note_unsupported_clients(plan.program, run.output);
        return run;
    };
    // Whether a failed attempt ends them all; notes why.
    const auto ends_attempts = [&](const YtdlpDetail &run) {
        const FailureSummary cause = classify_tool_output(run.detail);
        outcome.limited = outcome.limited || cause.youtube_limit;
        return stops_attempts(cause);
    };
    for (const QString &url : _watch_urls(plan.video_id)) {
        for (const QString &client : clients) {
            for (const AttemptOptions &list : plan.lists) {
                // Refused by an earlier attempt of this very download: not named again.
                if (!usable(client))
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
                if (outcome.first_diagnostic.isEmpty())
                    outcome.first_diagnostic = run.detail;
                log(QStringLiteral("%1: %2 %3").arg(plan.function, list.failed, where));
                // A full disk or a folder that refuses fails every other attempt
                // too; a limited connection or none at all answers no other
                // client either (and the search would only ask YouTube again).
                if (ends_attempts(run))
                    return outcome;
            }
        }
    }

    // Every direct attempt failed for the video itself: let yt-dlp search
    // YouTube for the track's name.
    const QString search = QStringLiteral("ytsearch1:") + plan.base_name;
    const QStringList &options = plan.lists.first().options;
    for (const QString &client : clients) {
        if (!usable(client))
            continue;
        const YtdlpDetail run = run_attempt(options, client, search);
        if (run.status == 0) {
            log(QStringLiteral("%1: search fallback succeeded query='%2' client=%3")
                    .arg(plan.function, plan.base_name, client_text(client)));
            outcome.succeeded = true;
            outcome.from_search = true;
            return outcome;
        }
        outcome.latest_diagnostic = run.detail;
        log(QStringLiteral("%1: search fallback failed query='%2' client=%3")
                .arg(plan.function, plan.base_name, client_text(client)));
        if (ends_attempts(run))
            return outcome;
    }
    return outcome;
}

FinishFile finish_file_for(const FinishFile &finish_file, const AttemptOutcome &outcome)
{
    if (!finish_file || !outcome.from_search)
        return finish_file;
    return [finish_file, direct = outcome.first_diagnostic](const FinishedAudio &audio) {
        FinishedAudio found = audio;
        found.direct_failure = direct;
        finish_file(found);
    };
}

QString attempts_error_text(const AttemptOutcome &outcome)
{
    if (outcome.first_diagnostic.isEmpty() || outcome.first_diagnostic == outcome.latest_diagnostic)
        return outcome.latest_diagnostic;
    return outcome.first_diagnostic + QStringLiteral("\nLater attempts: ") + outcome.latest_diagnostic;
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
