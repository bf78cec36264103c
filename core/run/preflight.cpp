#include "core/run/preflight.h"

#include "core/platform/error.h"
#include "core/platform/hosts.h"
#include "core/platform/platform.h"
#include "core/platform/http.h"
#include "core/platform/js_runtime.h"
#include "core/platform/log.h"
#include "core/platform/managed_tools.h"
#include "core/platform/ytdlp_engine.h"
#include "core/platform/ytdlp_versions.h"
#include "core/tools/release_assets.h"
#include "core/tools/update_check.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace tunwick {

void OrderedTextMap::set(const QString &key, const QString &value)
{
    for (Item &item : _items) {
        if (item.first == key) {
            item.second = value;
            return;
        }
    }
    _items.append({key, value});
}

bool OrderedTextMap::contains(const QString &key) const
{
    for (const Item &item : _items)
        if (item.first == key)
            return true;
    return false;
}

QString OrderedTextMap::value(const QString &key, const QString &fallback) const
{
    for (const Item &item : _items)
        if (item.first == key)
            return item.second;
    return fallback;
}

QStringList OrderedTextMap::keys() const
{
    QStringList list;
    for (const Item &item : _items)
        list << item.first;
    return list;
}

namespace {

// The platform's usual spelling of a path: separators normalised, no trailing one.
QString normal_path(const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

// A probe ran to an end when its child ended by itself. A child ended by a
// signal counts too: its status is a non-zero one (exit_status stays -1).
bool ran_to_end(const ProcessResult &result)
{
    return result.started && !result.timed_out && !result.cancelled;
}

QString reason_of(const ProcessResult &result)
{
    return result.error_text.isEmpty() ? QStringLiteral("unknown failure") : result.error_text;
}

int ffmpeg_timeout(const QString &path, const PreflightContext &context)
{
    if (context.ffmpeg_timeout_ms)
        return context.ffmpeg_timeout_ms(path);
    return _ffmpeg_probe_timeout(path, context.location.platform);
}

// The warnings about the yt-dlp in use: too old, or current but without the
// JavaScript runtime it needs for YouTube (a Deno, Tunwick's own or on PATH).
QStringList freshness_warnings(const QString &path, const QString &version, const PreflightContext &context,
                               ToolsNeed *need)
{
    const LocationContext &location = context.location;
    const bool js_runtime = find_deno(location).has_value();
    const QDate today = context.today.isValid() ? context.today : QDate::currentDate();
    if (need) {
        const QString word = version.trimmed().section(QLatin1Char(' '), 0, 0);
        const QDate released = ytdlp_version_date(word);
        need->version = word;
        need->ytdlp_stale = released.isValid() && released.daysTo(today) > YTDLP_STALE_DAYS;
        need->runtime_missing = released.isValid() && released >= YTDLP_JS_RUNTIME_SINCE && !js_runtime;
    }
    return ytdlp_version_warnings(path, version, today, js_runtime, location.platform);
}

QString version_text(const QString &output)
{
    const QString trimmed = output.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("unknown");
    return trimmed.section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace

bool _valid_executable(const QString &path, const QString &platform)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile() && is_executable_file(path, platform);
}

int _ffmpeg_probe_timeout(const QString &path, const QString &platform)
{
    if (platform.startsWith(QLatin1String("darwin")) && path.contains(QLatin1String("_MEI")))
        return PREFLIGHT_UNPACKED_FFMPEG_TIMEOUT_MS;
    return PREFLIGHT_PROBE_TIMEOUT_MS;
}

ProcessResult _run_ffmpeg_version(const QString &path, int timeout_ms)
{
    ProcessOptions options;
    options.timeout_ms = timeout_ms;
    options.merge_error_into_output = true;
    return run_process(path, {QStringLiteral("-version")}, options);
}

namespace {

// Windows runs a batch file through cmd.exe, which parses the arguments once
// more: a title with "&" in it could start another command.
QString batch_file_error(const QString &tool, const QString &path)
{
    return QStringLiteral("%1 cannot be a batch file (.bat or .cmd): %2. Choose the program itself "
                          "(for example %1.exe).")
        .arg(tool, path);
}

} // namespace

QString tools_offer_question(int megabytes)
{
    return QStringLiteral("Get the current yt-dlp and Deno (about %1 MB) now?").arg(megabytes);
}

void _check_yt_dlp(QStringList &errors, QStringList &warnings, OrderedTextMap &details,
                   const std::optional<QString> &override_path, const PreflightContext &context, ToolsNeed *need)
{
    ToolsNeed ignored;
    if (!need)
        need = &ignored;
    need->overridden = override_path.has_value();
    QString path;
    if (override_path) {
        if (is_windows_platform(context.location.platform) && is_batch_file(*override_path)) {
            errors << batch_file_error(QStringLiteral("yt-dlp"), *override_path);
            return;
        }
        if (!_valid_executable(*override_path, context.location.platform)) {
            errors << QStringLiteral("yt-dlp override invalid: ") + *override_path;
            return;
        }
        path = normal_path(*override_path);
    } else {
        try {
            path = ytdlp_path(context.location);
        } catch (const Error &error) {
            errors << error.message();
            need->ytdlp_missing = true;
            return;
        }
    }

    if (path == INTERNAL_YTDLP) {
        try {
            if (!context.engine_version)
                throw Error(QStringLiteral("no in-process yt-dlp engine"));
            const QString version = context.engine_version();
            details.set(QStringLiteral("yt-dlp"), QStringLiteral("bundled module (%1)").arg(version));
            warnings << freshness_warnings(path, version, context, need);
        } catch (const Error &error) {
            warnings << QStringLiteral("Failed to query bundled yt-dlp version: ") + error.message();
        } catch (const std::exception &error) {
            warnings << QStringLiteral("Failed to query bundled yt-dlp version: ")
                    + QString::fromLocal8Bit(error.what());
        }
        return;
    }

    ProcessOptions options;
    options.timeout_ms = context.ytdlp_timeout_ms;
    options.merge_error_into_output = true;
    const ProcessResult result = run_process(path, {QStringLiteral("--version")}, options);
    if (!ran_to_end(result)) {
        warnings << QStringLiteral("Failed to query yt-dlp version: ") + reason_of(result);
        return;
    }
    const QString version = version_text(result.out);
    details.set(QStringLiteral("yt-dlp"), QStringLiteral("%1 (%2)").arg(path, version));
    if (result.exit_status != 0)
        warnings << QStringLiteral("yt-dlp returned a non-zero exit code when checking the version.");
    else
        warnings << freshness_warnings(path, version, context, need);
}

void _check_ffmpeg(QStringList &errors, QStringList &warnings, OrderedTextMap &details,
                   const std::optional<QString> &override_path, const PreflightContext &context)
{
    QString path;
    if (override_path) {
        if (is_windows_platform(context.location.platform) && is_batch_file(*override_path)) {
            errors << batch_file_error(QStringLiteral("ffmpeg"), *override_path);
            return;
        }
        if (!_valid_executable(*override_path, context.location.platform)) {
            errors << QStringLiteral("ffmpeg override invalid: ") + *override_path;
            return;
        }
        path = normal_path(*override_path);
    } else {
        try {
            path = ffmpeg_path(context.location);
        } catch (const Error &error) {
            errors << QStringLiteral("ffmpeg unavailable: ") + error.message();
            return;
        }
    }

    // Named before probing, so that it stays whatever the probe does.
    details.set(QStringLiteral("ffmpeg"), path);

    const ProcessResult probe = _run_ffmpeg_version(path, ffmpeg_timeout(path, context));
    if (ran_to_end(probe)) {
        if (probe.exit_status != 0)
            errors << QStringLiteral(
                "ffmpeg responded with a non-zero exit code. Verify the bundled binary works.");
        return;
    }
    if (!probe.timed_out) {
        errors << QStringLiteral("ffmpeg unavailable: ") + reason_of(probe);
        return;
    }

    // A packaged FFmpeg that hangs: an FFmpeg on PATH may still serve.
    const std::optional<QString> system = path_lookup(QStringLiteral("ffmpeg"), context.location);
    if (!system || *system == details.value(QStringLiteral("ffmpeg"))) {
        errors << QStringLiteral("ffmpeg unavailable: ") + reason_of(probe);
        return;
    }
    const ProcessResult fallback =
        _run_ffmpeg_version(*system, ffmpeg_timeout(*system, context));
    if (!ran_to_end(fallback)) {
        errors << QStringLiteral("ffmpeg unavailable: bundled probe timed out and system fallback failed: ")
                + reason_of(fallback);
        return;
    }
    details.set(QStringLiteral("ffmpeg"), *system);
    warnings << QStringLiteral("Bundled ffmpeg timed out during preflight; using system ffmpeg at %1.")
                    .arg(*system);
    if (fallback.exit_status != 0)
        errors << QStringLiteral("System ffmpeg responded with a non-zero exit code during fallback.");
}

void _check_network(QStringList &warnings, OrderedTextMap &details, const PreflightContext &context)
{
    const QString url = ytmusic_origin();
    const HttpResponse response = http_get(QUrl(url), context.network_timeout_ms, true);
    if (response.status == 0) {
        const QString reason = response.error.isEmpty() ? QStringLiteral("no HTTP answer") : response.error;
        warnings << QStringLiteral("Could not reach %1: %2").arg(url, reason);
    } else if (response.status >= 400) {
        warnings << QStringLiteral("Network check returned HTTP %1 when reaching %2.")
                        .arg(response.status)
                        .arg(url);
    } else {
        details.set(QStringLiteral("network"), url + QStringLiteral(" OK"));
    }
}

PreflightContext current_preflight_context()
{
    PreflightContext context;
    context.location = current_location_context();
    context.engine_version = [] { return ytdlp_engine_version(); };
    return context;
}

namespace {

// Once a day, when the yt-dlp in use is Tunwick's choice: is a newer release out?
void check_for_newer_release(QStringList &warnings, ToolsNeed &need, const PreflightContext &context)
{
    if (need.overridden || need.version.isEmpty() || context.location.tools_dir.isEmpty())
        return;
    const UpdateCheck check = run_daily_update_check(context.location.tools_dir, need.version,
                                                     QDateTime::currentDateTimeUtc(), context.fetch_latest_ytdlp);
    if (!check.newer)
        return;
    need.newer_release = check.latest;
    warnings << QStringLiteral("A newer yt-dlp is out: %1 (this one is %2).").arg(check.latest, need.version);
}

// The size of fetching Tunwick's own tools: yt-dlp, and Deno unless Tunwick has one.
int tools_download_mb(const LocationContext &location)
{
    int megabytes = estimated_ytdlp_download_mb(location.platform);
    if (!managed_tool_path(location.tools_dir, MANAGED_DENO, location.platform))
        megabytes += estimated_deno_download_mb();
    return megabytes;
}

} // namespace

PreflightCheckResult run_preflight_checks(const PreflightContext &context,
                                          const std::optional<QString> &yt_dlp_override,
                                          const std::optional<QString> &ffmpeg_override,
                                          bool skip_network)
{
    PreflightCheckResult result;
    ToolsNeed need;
    _check_yt_dlp(result.errors, result.warnings, result.details, yt_dlp_override, context, &need);
    _check_ffmpeg(result.errors, result.warnings, result.details, ffmpeg_override, context);
    if (!skip_network) {
        _check_network(result.warnings, result.details, context);
        if (context.update_check)
            check_for_newer_release(result.warnings, need, context);
    }
    // Tunwick's own copies help where Tunwick chooses the yt-dlp; a yt-dlp of
    // the person's choosing still gains a Deno. Only Linux builds fetch them so far.
    const bool fixable = need.overridden ? need.runtime_missing : need.any();
    if (fixable && context.location.platform.startsWith(QLatin1String("linux")))
        result.tools_offer_mb = tools_download_mb(context.location);
    return result;
}

PreflightCheckResult run_preflight_checks(const std::optional<QString> &yt_dlp_override,
                                          const std::optional<QString> &ffmpeg_override,
                                          bool skip_network, bool update_check)
{
    PreflightContext context = current_preflight_context();
    context.update_check = update_check;
    return run_preflight_checks(context, yt_dlp_override, ffmpeg_override, skip_network);
}

} // namespace tunwick
