/*
 * Gathers what the tools report shows and turns it into text. make_tools_report finds the yt-dlp
 * in use and asks its version, then dates that version to get its age and staleness. It also reads
 * the managed state and the Deno found, then runs FFmpeg with "-version". A throw while finding or
 * asking a tool is caught and kept as that tool's error. tools_report_lines makes one line per
 * subject, and tools_report_summary keeps the first three lines once the line about Tunwick's own
 * yt-dlp is removed.
 */
#include "core/tools/tools_report.h"

#include "core/platform/error.h"
#include "core/platform/process.h"
#include "core/platform/ytdlp_engine.h"
#include "core/platform/ytdlp_versions.h"
#include "core/tools/update_spec.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace tunwick {

namespace {

// True only for a path strictly below folder, after both are cleaned and given forward slashes;
// the folder itself is not inside it, and the added slash keeps "/a/toolsX/y" out of "/a/tools".
// An empty folder would give "/" as the base and match every absolute path, hence the early false.
bool is_inside(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    const QString base = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    return clean.startsWith(base + QLatin1Char('/'));
}

// Zero or negative days (a release dated after today) read as released today; larger counts are
// grouped in English, so 1234 gives "1,234 days old".
QString days_text(qint64 days)
{
    if (days <= 0)
        return QStringLiteral("released today");
    return days == 1 ? QStringLiteral("1 day old")
                     : QStringLiteral("%1 days old").arg(QLocale(QLocale::English).toString(days));
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

// The checks run in a fixed order and the first match wins: override, engine, managed tools
// folder, the YTDLP_BIN variable (YT_DLP_BIN only when that is empty or unset), a venv, the
// executable's folder, else PATH. A managed copy that YTDLP_BIN also names therefore reads
// "managed".
QString ytdlp_source(const QString &path, const LocationContext &context, bool override_given)
{
    if (override_given)
        return QStringLiteral("your choice");
    if (path == INTERNAL_YTDLP)
        return QStringLiteral("engine");
    if (is_inside(path, context.tools_dir))
        return QStringLiteral("managed");
    QString named = context.environment.value(QStringLiteral("YTDLP_BIN"));
    if (named.isEmpty())
        named = context.environment.value(QStringLiteral("YT_DLP_BIN"));
    if (!named.isEmpty()
        && QDir::cleanPath(QDir::fromNativeSeparators(path)) == QDir::cleanPath(QDir::fromNativeSeparators(named)))
        return QStringLiteral("YTDLP_BIN");
    for (const QString &venv : ytdlp_venv_dirs(context)) {
        if (is_inside(path, venv))
            return QStringLiteral("venv");
    }
    // Only folders are compared, so any file in the same directory as Tunwick's executable counts,
    // whatever its name.
    if (QFileInfo(path).absolutePath() == QFileInfo(context.executable_path).absolutePath())
        return QStringLiteral("beside Tunwick");
    return QStringLiteral("PATH");
}

ToolsReport make_tools_report(const LocationContext &context, const std::optional<QString> &ytdlp_override,
                              const std::optional<QString> &ffmpeg_override, const QDate &today)
{
    ToolsReport report;
    report.managed = read_managed_tools_state(context.tools_dir);
    report.managed_ytdlp = managed_tool_path(context.tools_dir, MANAGED_YTDLP, context.platform);
    report.managed_deno = managed_tool_path(context.tools_dir, MANAGED_DENO, context.platform);
    report.deno = find_deno(context);

    // A throw here is kept as ytdlp_error and skips the rest of this block, so ytdlp_version stays
    // empty; a throw while asking the version leaves ytdlp and its source already set.
    try {
        report.ytdlp = ytdlp_override ? *ytdlp_override : ytdlp_path(context);
        report.ytdlp_source = ytdlp_source(report.ytdlp, context, ytdlp_override.has_value());
        if (report.ytdlp == INTERNAL_YTDLP)
            report.ytdlp_version = context.engine_version ? context.engine_version() : QString();
        else
            report.ytdlp_version = context.ytdlp_version ? context.ytdlp_version(report.ytdlp) : QString();
    } catch (...) {
        report.ytdlp_error = error_message(std::current_exception());
    }
    const QDate released = ytdlp_version_date(report.ytdlp_version);
    // Age is the day count from release to today, e.g. released on the 1st and asked on the 6th
    // gives 5; stale only when above YTDLP_STALE_DAYS.
    if (released.isValid() && today.isValid()) {
        report.ytdlp_age_days = released.daysTo(today);
        report.ytdlp_stale = *report.ytdlp_age_days > YTDLP_STALE_DAYS;
    }
    // Unlike the age, this needs only a valid release date, not a valid today.
    report.runtime_needed = released.isValid() && released >= YTDLP_JS_RUNTIME_SINCE;

    try {
        report.ffmpeg = ffmpeg_override ? *ffmpeg_override : ffmpeg_path(context);
        ProcessOptions options;
        options.timeout_ms = 5000;
        options.merge_error_into_output = true;
        // The first line of FFmpeg's combined output is kept as its version; a failed start, a
        // timeout or a non-zero exit keeps the process's error text instead, or "does not answer"
        // when it has none.
        const ProcessResult probe = run_process(report.ffmpeg, {QStringLiteral("-version")}, options);
        if (probe.started && !probe.timed_out && probe.exit_status == 0)
            report.ffmpeg_version = probe.out.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
        else
            report.ffmpeg_error = probe.error_text.isEmpty() ? QStringLiteral("does not answer") : probe.error_text;
    } catch (...) {
        report.ffmpeg_error = error_message(std::current_exception());
    }
    return report;
}

ToolsReport make_tools_report(const std::optional<QString> &ytdlp_override,
                              const std::optional<QString> &ffmpeg_override)
{
    LocationContext context = current_location_context();
    return make_tools_report(context, ytdlp_override, ffmpeg_override, QDate::currentDate());
}

QStringList tools_report_lines(const ToolsReport &report)
{
    QStringList lines;
    // With an error, this is the only yt-dlp line: no version, age or source.
    if (!report.ytdlp_error.isEmpty()) {
        lines << QStringLiteral("yt-dlp: none found (%1)").arg(report.ytdlp_error);
    } else {
        QString line =
            QStringLiteral("yt-dlp: %1")
                .arg(report.ytdlp_version.isEmpty() ? QStringLiteral("version unknown") : report.ytdlp_version);
        if (report.ytdlp_age_days)
            line += QStringLiteral(", ") + days_text(*report.ytdlp_age_days)
                + (report.ytdlp_stale ? QStringLiteral(" (too old for YouTube)") : QString());
        line += QStringLiteral(", %1").arg(report.ytdlp_source);
        // The engine has no file path to show, so its line ends at the source.
        if (report.ytdlp != INTERNAL_YTDLP)
            line += QStringLiteral(": ") + native(report.ytdlp);
        lines << line;
    }
    // The found program decides this line, so a state that names a version but has no program
    // found still reads "not installed".
    if (report.managed_ytdlp) {
        QString line = QStringLiteral("Tunwick's own yt-dlp: %1%2, installed %3: %4")
                           .arg(report.managed.ytdlp.version,
                                ytdlp_choice_text(report.managed.ytdlp.asset, report.managed.ytdlp.note),
                                report.managed.ytdlp.installed.toLocalTime().date().toString(Qt::ISODate),
                                native(*report.managed_ytdlp));
        if (!report.managed.ytdlp.previous.isEmpty())
            line += QStringLiteral(" (kept for a rollback: %1)").arg(report.managed.ytdlp.previous);
        lines << line;
    } else {
        lines << QStringLiteral("Tunwick's own yt-dlp: not installed (%1)").arg(TOOLS_UPDATE_COMMAND);
    }
    if (report.deno) {
        lines << QStringLiteral("JavaScript runtime: Deno%1, %2: %3")
                     .arg(report.deno->version.isEmpty() ? QString() : QLatin1Char(' ') + report.deno->version,
                          report.deno->source, native(report.deno->path));
    } else {
        lines << QStringLiteral("JavaScript runtime: none%1")
                     .arg(report.runtime_needed ? QStringLiteral(" (the yt-dlp in use needs Deno for YouTube)")
                                                : QString());
    }
    // With an error, a path is shown only when ffmpeg_path returned one before the probe failed;
    // when it threw, ffmpeg is empty and only the reason appears.
    if (!report.ffmpeg_error.isEmpty())
        lines << QStringLiteral("FFmpeg: %1%2")
                     .arg(report.ffmpeg.isEmpty() ? QString() : native(report.ffmpeg) + QStringLiteral(" "),
                          QStringLiteral("(%1)").arg(report.ffmpeg_error));
    else
        lines << QStringLiteral("FFmpeg: %1 (%2)").arg(native(report.ffmpeg), report.ffmpeg_version);
    // Written only once a check has been recorded; the latest release is added when the state
    // names one.
    if (report.managed.last_update_check.isValid())
        lines << QStringLiteral("Last look for a newer yt-dlp: %1%2")
                     .arg(report.managed.last_update_check.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                          report.managed.latest_ytdlp.isEmpty()
                              ? QString()
                              : QStringLiteral(", latest release %1").arg(report.managed.latest_ytdlp));
    return lines;
}

QString tools_report_summary(const ToolsReport &report)
{
    QStringList lines = tools_report_lines(report);
    // The row shows what runs; Tunwick's own copies are named when they are what runs.
    lines.removeIf([](const QString &line) { return line.startsWith(QLatin1String("Tunwick's own yt-dlp")); });
    // With that line removed, the first three are yt-dlp, the JavaScript runtime and FFmpeg,
    // because the last-check line comes after them.
    return lines.mid(0, 3).join(QLatin1Char('\n'));
}

} // namespace tunwick
