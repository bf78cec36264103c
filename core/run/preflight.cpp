/*
 * Checks, before a run, that the tools and the network it needs answer, and that the chosen output
 * folder and cookies file can be used. run_preflight_checks fills one result: errors block the
 * run, warnings only inform, and details name what was found, in order. _check_yt_dlp runs first
 * and records in a ToolsNeed what is wrong with yt-dlp. That record, together with the network
 * outcome, decides the daily newer-release check and the offer to fetch tools, which is made on
 * Linux only. check_output_folder and check_cookies_file stand apart and each returns the first
 * problem it finds, or nothing.
 */
#include "core/run/preflight.h"

#include "core/platform/error.h"
#include "core/platform/hosts.h"
#include "core/platform/http.h"
#include "core/platform/js_runtime.h"
#include "core/platform/log.h"
#include "core/platform/managed_tools.h"
#include "core/platform/platform.h"
#include "core/platform/private_cookies.h"
#include "core/platform/safe_file.h"
#include "core/platform/ytdlp_args.h"
#include "core/platform/ytdlp_engine.h"
#include "core/platform/ytdlp_versions.h"
#include "core/tools/release_assets.h"
#include "core/tools/update_check.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace tunwick {

// A linear search, so replacing a value keeps the key at the place it was first set: when
// _check_ffmpeg later swaps in the system path, "ffmpeg" stays where it was among the details.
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

// Every key appears at most once, because set replaces a value instead of appending a second item.
bool OrderedTextMap::contains(const QString &key) const
{
    for (const Item &item : _items)
        if (item.first == key)
            return true;
    return false;
}

// Returns fallback, an empty string by default, for a key that was never set.
QString OrderedTextMap::value(const QString &key, const QString &fallback) const
{
    for (const Item &item : _items)
        if (item.first == key)
            return item.second;
    return fallback;
}

// The keys come in the order they were first set, which is the order in which the checks filled
// them.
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
    // cleanPath drops a trailing separator and resolves "." and "..": "/opt/tools/../ffmpeg/"
    // becomes "/opt/ffmpeg", with backslashes on Windows.
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

// A probe ran to an end when its child ended by itself. A child ended by a
// signal counts too: its status is a non-zero one (exit_status stays -1).
bool ran_to_end(const ProcessResult &result)
{
    // The exit status is not looked at here; each caller tests exit_status itself once this is
    // true.
    return result.started && !result.timed_out && !result.cancelled;
}

QString reason_of(const ProcessResult &result)
{
    // An empty error text gets a generic reason, so a message never ends in a bare colon.
    return result.error_text.isEmpty() ? QStringLiteral("unknown failure") : result.error_text;
}

// A timeout function in the context takes precedence over the platform rule in
// _ffmpeg_probe_timeout.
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
    // An invalid date in the context means the real current date.
    const QDate today = context.today.isValid() ? context.today : QDate::currentDate();
    if (need) {
        // Only the text before the first space is treated as the version and dated; extra words in
        // the output are ignored.
        const QString word = version.trimmed().section(QLatin1Char(' '), 0, 0);
        const QDate released = ytdlp_version_date(word);
        need->version = word;
        // Stale only when the version parses as a date and is more than YTDLP_STALE_DAYS days
        // before today. A version that does not parse as a date sets neither flag.
        need->ytdlp_stale = released.isValid() && released.daysTo(today) > YTDLP_STALE_DAYS;
        // The runtime counts as missing only for releases dated on or after
        // YTDLP_JS_RUNTIME_SINCE, and only when find_deno found no Deno.
        need->runtime_missing = released.isValid() && released >= YTDLP_JS_RUNTIME_SINCE && !js_runtime;
    }
    return ytdlp_version_warnings(path, version, today, js_runtime, location.platform);
}

QString version_text(const QString &output)
{
    // Empty output reads as "unknown". Otherwise only the first line counts, so any later lines of
    // output never reach the details.
    const QString trimmed = output.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("unknown");
    return trimmed.section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace

bool _valid_executable(const QString &path, const QString &platform)
{
    // An empty path is rejected without touching the file system.
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile() && is_executable_file(path, platform);
}

int _ffmpeg_probe_timeout(const QString &path, const QString &platform)
{
    // On macOS, a path that contains "_MEI" gets PREFLIGHT_UNPACKED_FFMPEG_TIMEOUT_MS. Every other
    // path gets the ordinary probe timeout.
    if (platform.startsWith(QLatin1String("darwin")) && path.contains(QLatin1String("_MEI")))
        return PREFLIGHT_UNPACKED_FFMPEG_TIMEOUT_MS;
    return PREFLIGHT_PROBE_TIMEOUT_MS;
}

ProcessResult _run_ffmpeg_version(const QString &path, int timeout_ms)
{
    ProcessOptions options;
    options.timeout_ms = timeout_ms;
    // Error output is merged into the output, so whatever ffmpeg prints about itself lands in one
    // stream.
    options.merge_error_into_output = true;
    return run_process(path, {QStringLiteral("-version")}, options);
}

namespace {

// Windows runs a batch file through cmd.exe, which parses the arguments once
// more: a title with "&" in it could start another command.
QString batch_file_error(const QString &tool, const QString &path)
{
    // %1 appears twice, and both take the tool's name; %2 is the path.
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
    // With no ToolsNeed given, a local one absorbs the writes, so the rest of the function never
    // tests for null.
    ToolsNeed ignored;
    if (!need)
        need = &ignored;
    // Recorded before the override is validated, so even an unusable override counts as the
    // person's choice in run_preflight_checks.
    need->overridden = override_path.has_value();
    QString path;
    if (override_path) {
        // Checked before validity, so a batch file gets the specific explanation and not the
        // generic "override invalid".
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
            // ytdlp_path throws when no yt-dlp is found. That is the only case that sets
            // ytdlp_missing, which later makes the tools offer possible.
            path = ytdlp_path(context.location);
        } catch (const Error &error) {
            errors << error.message();
            need->ytdlp_missing = true;
            return;
        }
    }

    // This path means the in-process engine: its version comes from context.engine_version and no
    // process is started. Every failure on this branch is only a warning.
    if (path == INTERNAL_YTDLP) {
        try {
            // A context without a version function becomes an Error here, so it is caught below
            // and reported like any other query failure.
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
    const ProcessResult result = run_process(path, ytdlp_args({QStringLiteral("--version")}), options);
    // A probe that timed out, was cancelled or never started is only a warning. need keeps its
    // defaults, so no stale or no-runtime flag is set from a probe that gave no version.
    if (!ran_to_end(result)) {
        warnings << QStringLiteral("Failed to query yt-dlp version: ") + reason_of(result);
        return;
    }
    const QString version = version_text(result.out);
    details.set(QStringLiteral("yt-dlp"), QStringLiteral("%1 (%2)").arg(path, version));
    // A non-zero exit reports a warning and skips the freshness check, because the version text
    // may not be one.
    if (result.exit_status != 0)
        warnings << QStringLiteral("yt-dlp returned a non-zero exit code when checking the version.");
    else
        warnings << freshness_warnings(path, version, context, need);
}

// Unlike _check_yt_dlp, every way ffmpeg can fail here is an error, and no ToolsNeed is filled.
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
            // Not finding any ffmpeg blocks the run.
            errors << QStringLiteral("ffmpeg unavailable: ") + error.message();
            return;
        }
    }

    // Named before probing, so that it stays whatever the probe does.
    details.set(QStringLiteral("ffmpeg"), path);

    const ProcessResult probe = _run_ffmpeg_version(path, ffmpeg_timeout(path, context));
    // The binary answered: a non-zero exit is an error, while exit status 0 leaves the found path
    // in the details with nothing more to say.
    if (ran_to_end(probe)) {
        if (probe.exit_status != 0)
            errors << QStringLiteral("ffmpeg responded with a non-zero exit code. Verify the bundled binary works.");
        return;
    }
    // A probe that failed to start or was cancelled is final. Only a timeout leads to trying an
    // ffmpeg on PATH.
    if (!probe.timed_out) {
        errors << QStringLiteral("ffmpeg unavailable: ") + reason_of(probe);
        return;
    }

    // A packaged FFmpeg that hangs: an FFmpeg on PATH may still serve.
    const std::optional<QString> system = path_lookup(QStringLiteral("ffmpeg"), context.location);
    // The PATH lookup may give the very binary that just timed out. Probing it again could only
    // time out again, so that also ends in an error.
    if (!system || *system == details.value(QStringLiteral("ffmpeg"))) {
        errors << QStringLiteral("ffmpeg unavailable: ") + reason_of(probe);
        return;
    }
    // The system binary gets its own timeout, worked out from its own path.
    const ProcessResult fallback = _run_ffmpeg_version(*system, ffmpeg_timeout(*system, context));
    if (!ran_to_end(fallback)) {
        errors << QStringLiteral("ffmpeg unavailable: bundled probe timed out and system fallback failed: ")
                + reason_of(fallback);
        return;
    }
    // The detail now names the system ffmpeg, in the position the first path held. A non-zero exit
    // from it is still an error, even though the path has already been switched.
    details.set(QStringLiteral("ffmpeg"), *system);
    warnings << QStringLiteral("Bundled ffmpeg timed out during preflight; using system ffmpeg at %1.").arg(*system);
    if (fallback.exit_status != 0)
        errors << QStringLiteral("System ffmpeg responded with a non-zero exit code during fallback.");
}

namespace {

// Why nothing answered, in a few plain words.
QString unreachable_reason(const QString &url, const HttpResponse &response, int timeout_ms)
{
    // authority() keeps a port when the URL has one, so the host shown may read "host:port".
    const QString host = QUrl(url).authority();
    const QString error = response.error.simplified();
    if (response.timed_out)
        return QStringLiteral("%1 did not answer within %2 s").arg(host).arg(timeout_ms / 1000.0);
    // The tests run in this order, so an error text that mentions both "refused" and "not found"
    // reads as refused.
    if (error.contains(QLatin1String("refused"), Qt::CaseInsensitive))
        return QStringLiteral("the connection to %1 was refused").arg(host);
    // host() leaves out the port: a name lookup concerns the name alone.
    if (error.contains(QLatin1String("not found"), Qt::CaseInsensitive)
        || error.contains(QLatin1String("resolv"), Qt::CaseInsensitive))
        return QStringLiteral("the name %1 could not be looked up").arg(QUrl(url).host());
    if (error.contains(QLatin1String("unreachable"), Qt::CaseInsensitive))
        return QStringLiteral("the network is unreachable");
    // An error text that matches none of the words above is passed on as it stands, in simplified
    // form.
    return error.isEmpty() ? QStringLiteral("%1 gave no answer").arg(host) : error;
}

} // namespace

void _check_network(QStringList &errors, QStringList &warnings, OrderedTextMap &details,
                    const PreflightContext &context)
{
    const QString url = ytmusic_origin();
    const HttpResponse response = http_get(QUrl(url), context.network_timeout_ms, true);
    // Status 0 means no HTTP response at all. An HTTP error status still proves the connection
    // works, so it is only a warning.
    if (response.status == 0) {
        // Nothing answered at all: every search of the run would fail.
        errors << QStringLiteral("No connection to YouTube Music: ")
                + unreachable_reason(url, response, context.network_timeout_ms);
    } else if (response.status >= 400) {
        warnings << QStringLiteral("Network check returned HTTP %1 when reaching %2.").arg(response.status).arg(url);
    } else {
        // The detail is set only on a status below 400.
        details.set(QStringLiteral("network"), url + QStringLiteral(" OK"));
    }
}

namespace {

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The nearest folder above path that is there (or the root).
QString existing_ancestor(const QString &path)
{
    // The search starts at the path's parent, so the path itself never counts even when it exists.
    // For "/data/music/new/mix" with only "/data" present, the result is "/data".
    QString ancestor = QFileInfo(path).absolutePath();
    while (!QFileInfo::exists(ancestor)) {
        const QString parent = QFileInfo(ancestor).absolutePath();
        // absolutePath of the root is the root itself; stopping there prevents an endless loop
        // when nothing up the chain exists.
        if (parent == ancestor)
            break;
        ancestor = parent;
    }
    return ancestor;
}

} // namespace

std::optional<QString> _write_failure(const QString &folder)
{
    try {
        // Writability is tested by really creating a file, and the scratch file is removed again
        // at once. The result of the removal is not checked.
        const QString scratch = create_scratch_file(folder, QStringLiteral("write-test"), QStringLiteral("tmp"));
        QFile::remove(scratch);
        return std::nullopt;
    } catch (const Error &error) {
        // Success gives nullopt; any failure gives the error's text.
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    }
}

std::optional<InputProblem> check_output_folder(const QString &output_folder, const QString &playlist_folder)
{
    const QFileInfo output(output_folder);
    // Something that exists but is not a directory is refused first, before any write test.
    if (output.exists() && !output.isDir())
        return InputProblem{QStringLiteral("Output is a file, not a folder."),
                            shown(output_folder) + QStringLiteral("\nChoose a folder, or the name of a new one.")};
    if (!output.exists()) {
        // A link whose target is missing does not exist, yet isSymLink still reports it, so it is
        // caught before the ancestor walk.
        if (output.isSymLink())
            return InputProblem{QStringLiteral("Tunwick cannot create the output folder: %1").arg(shown(output_folder)),
                                QStringLiteral("It is a link to something that is not there.")};
        // A folder that is not there yet is not created here. Only its nearest existing ancestor
        // must be a directory that accepts a new file.
        const QString ancestor = existing_ancestor(output_folder);
        if (!QFileInfo(ancestor).isDir())
            return InputProblem{QStringLiteral("Tunwick cannot create the output folder: %1").arg(shown(output_folder)),
                                QStringLiteral("%1 is a file, not a folder.").arg(shown(ancestor))};
        if (const std::optional<QString> failure = _write_failure(ancestor))
            return InputProblem{QStringLiteral("Tunwick cannot write to this folder: %1").arg(shown(ancestor)),
                                QStringLiteral("The output folder %1 is not there yet and cannot be made in it.\n%2")
                                    .arg(shown(output_folder), *failure)};
        return std::nullopt;
    }
    // An existing output folder must accept a scratch file.
    if (const std::optional<QString> failure = _write_failure(output_folder))
        return InputProblem{QStringLiteral("Tunwick cannot write to this folder: %1").arg(shown(output_folder)),
                            *failure};
    // With no playlist folder, only the output folder matters.
    if (playlist_folder.isEmpty())
        return std::nullopt;
    const QFileInfo playlist(playlist_folder);
    // An absent playlist folder needs no check. A dangling link is let through to the next test.
    if (!playlist.exists() && !playlist.isSymLink())
        return std::nullopt;
    // Anything that is not a directory, a dangling link included, is refused here.
    if (!playlist.isDir())
        return InputProblem{
            QStringLiteral("The playlist folder is a file, not a folder: %1").arg(shown(playlist_folder)),
            QStringLiteral("The playlist's tracks go into this folder: move the file away, or "
                           "choose another output folder.")};
    if (const std::optional<QString> failure = _write_failure(playlist_folder))
        return InputProblem{QStringLiteral("Tunwick cannot write to this folder: %1").arg(shown(playlist_folder)),
                            *failure};
    return std::nullopt;
}

std::optional<InputProblem> check_cookies_file(const QString &path)
{
    // The kind is checked before any bytes are read: a missing path or a folder never gets read.
    const InputKind kind = input_kind(path);
    if (kind == InputKind::Missing)
        return InputProblem{QStringLiteral("Cookies file not found: %1").arg(shown(path)), QString()};
    if (kind != InputKind::File)
        return InputProblem{
            QStringLiteral("The cookies file is %1, not a file: %2").arg(input_kind_text(kind), shown(path)),
            QString()};
    // The read is capped at COOKIES_FILE_MAX_BYTES and reports TooLarge instead of reading past
    // it.
    const FileRead read = read_input_file(path, COOKIES_FILE_MAX_BYTES);
    switch (read.status) {
    case FileRead::Status::Ok:
        break;
    // Missing can also come back from the read itself, when the file goes away after input_kind
    // saw it.
    case FileRead::Status::Missing:
        return InputProblem{QStringLiteral("Cookies file not found: %1").arg(shown(path)), QString()};
    case FileRead::Status::TooLarge:
        // Integer division: a cap that is not a whole number of MiB is shown rounded down.
        return InputProblem{QStringLiteral("The cookies file is larger than %1 MB: %2")
                                .arg(COOKIES_FILE_MAX_BYTES / (1024 * 1024))
                                .arg(shown(path)),
                            QStringLiteral("A cookies.txt export of a browser's cookies is far smaller; this is "
                                           "not one.")};
    case FileRead::Status::NotRegular:
    case FileRead::Status::Failed:
        return InputProblem{QStringLiteral("Tunwick cannot read the cookies file: %1").arg(shown(path)), read.error};
    }

    const QByteArray &bytes = read.bytes;
    // A NUL byte or invalid UTF-8 marks the file as binary, before any header check is made.
    if (bytes.contains('\0') || !is_valid_utf8(bytes))
        return InputProblem{QStringLiteral("The cookies file is not a text file: %1").arg(shown(path)),
                            QStringLiteral("A cookies.txt is text in the Netscape format; this file holds other data "
                                           "(a browser's own cookie database, perhaps). Export the cookies with a "
                                           "cookies.txt browser extension, or let yt-dlp read the browser.")};
    // yt-dlp reads the file as UTF-8 and wants its first line to be the
    // format's header; a line it cannot use further down is only skipped.
    static const QRegularExpression header(QStringLiteral("\\A#( Netscape)? HTTP Cookie File"));
    // The first line runs up to the first newline, or is the whole file when there is none. A
    // trailing "\r" from CRLF endings stays in it, but the header pattern is anchored only at the
    // start, so it still matches.
    const qsizetype end = bytes.indexOf('\n');
    const QString first_line = QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
    // A byte-order mark blocks acceptance even when the header follows it, and it gets its own
    // explanation below.
    const bool byte_order_mark = bytes.startsWith("\xEF\xBB\xBF");
    if (!byte_order_mark && header.match(first_line).hasMatch())
        return std::nullopt;
    const QByteArray body = bytes.trimmed();
    QString details;
    // The diagnosis tests JSON first, then the byte-order mark, then quotes at most 80 characters
    // of the first line.
    if (body.startsWith('[') || body.startsWith('{'))
        details = QStringLiteral("It holds JSON; yt-dlp reads only the Netscape format (cookies.txt). Export the "
                                 "cookies again in that format.");
    else if (byte_order_mark)
        details = QStringLiteral("It begins with a byte-order mark, which yt-dlp does not accept before the first "
                                 "line \"# Netscape HTTP Cookie File\": save it as UTF-8 without one.");
    else
        details = QStringLiteral("Its first line must be \"# Netscape HTTP Cookie File\" (or \"# HTTP Cookie File\"); "
                                 "it is \"%1\".")
                      .arg(first_line.trimmed().left(80));
    return InputProblem{QStringLiteral("The cookies file is not in Netscape format: %1").arg(shown(path)), details};
}

PreflightContext current_preflight_context()
{
    // Apart from the location and the engine version, every field keeps its default: no timeout
    // override and no update check until a caller sets one.
    PreflightContext context;
    context.location = current_location_context();
    context.engine_version = [] { return ytdlp_engine_version(); };
    return context;
}

namespace {

// Once a day, when the yt-dlp in use is Tunwick's choice: is a newer release out?
void check_for_newer_release(QStringList &warnings, ToolsNeed &need, const PreflightContext &context)
{
    // Skipped for an override, and for an empty version, which remains empty when
    // freshness_warnings never ran, for example after a failed probe. Also skipped without a tools
    // folder.
    if (need.overridden || need.version.isEmpty() || context.location.tools_dir.isEmpty())
        return;
    const UpdateCheck check = run_daily_update_check(context.location.tools_dir, need.version,
                                                     QDateTime::currentDateTimeUtc(), context.fetch_latest_ytdlp);
    if (!check.newer)
        return;
    // The recorded release feeds both the fetch decision and tools_identity in
    // run_preflight_checks.
    need.newer_release = check.latest;
    warnings << QStringLiteral("A newer yt-dlp is out: %1 (this one is %2).").arg(check.latest, need.version);
}

// The size of fetching Tunwick's own tools: yt-dlp, and Deno unless Tunwick has one.
int tools_download_mb(const LocationContext &location)
{
    // yt-dlp is always counted; Deno is added only when no managed Deno is present in the tools
    // folder.
    int megabytes = estimated_ytdlp_download_mb(location.platform);
    if (!managed_tool_path(location.tools_dir, MANAGED_DENO, location.platform))
        megabytes += estimated_deno_download_mb();
    return megabytes;
}

} // namespace

PreflightCheckResult run_preflight_checks(const PreflightContext &context,
                                          const std::optional<QString> &yt_dlp_override,
                                          const std::optional<QString> &ffmpeg_override, bool skip_network)
{
    PreflightCheckResult result;
    ToolsNeed need;
    _check_yt_dlp(result.errors, result.warnings, result.details, yt_dlp_override, context, &need);
    // The result starts empty, so this snapshot holds exactly what the yt-dlp check reported,
    // before ffmpeg's findings are added.
    QStringList ytdlp_findings = result.errors + result.warnings;
    _check_ffmpeg(result.errors, result.warnings, result.details, ffmpeg_override, context);
    // Without YouTube Music nothing can run, and nothing can be fetched either:
    // no look for a newer release and no offer of the tools.
    bool unreachable = false;
    if (!skip_network) {
        const qsizetype errors_before = result.errors.size();
        _check_network(result.errors, result.warnings, result.details, context);
        // Only a status-0 response adds an error in _check_network, so an HTTP error status does
        // not count as unreachable.
        unreachable = result.errors.size() > errors_before;
        if (context.update_check && !unreachable) {
            const qsizetype before = result.warnings.size();
            check_for_newer_release(result.warnings, need, context);
            // A newer-release warning joins the yt-dlp findings that accompany the tools offer.
            ytdlp_findings += result.warnings.mid(before);
        }
    }
    // Tunwick's own copies help where Tunwick chooses the yt-dlp; a yt-dlp of
    // the person's choosing still gains a Deno. Only Linux builds fetch them so far.
    const bool fixable = need.overridden ? need.runtime_missing : need.any();
    if (fixable && !unreachable && context.location.platform.startsWith(QLatin1String("linux"))) {
        result.tools_offer_mb = tools_download_mb(context.location);
        result.tools_findings = ytdlp_findings;
        // An unset flag becomes an empty string, so each value keeps its place in the joined text.
        const auto flag = [](bool set, const char *name) { return set ? QString::fromLatin1(name) : QString(); };
        // The identity joins the need's flags, the yt-dlp detail, the newer release and the size
        // with newlines, so it differs whenever any of them differs.
        result.tools_identity =
            QStringList{flag(need.overridden, "chosen"),          result.details.value(QStringLiteral("yt-dlp")),
                        flag(need.ytdlp_missing, "missing"),      flag(need.ytdlp_stale, "stale"),
                        flag(need.runtime_missing, "no runtime"), need.newer_release,
                        QString::number(*result.tools_offer_mb)}
                .join(QLatin1Char('\n'));
    }
    return result;
}

PreflightCheckResult run_preflight_checks(const std::optional<QString> &yt_dlp_override,
                                          const std::optional<QString> &ffmpeg_override, bool skip_network,
                                          bool update_check)
{
    // The current machine's context, with the update check switched by the caller; everything else
    // is left to the main overload.
    PreflightContext context = current_preflight_context();
    context.update_check = update_check;
    return run_preflight_checks(context, yt_dlp_override, ffmpeg_override, skip_network);
}

} // namespace tunwick
