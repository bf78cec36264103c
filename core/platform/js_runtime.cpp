/*
 * Decides whether a yt-dlp run gets "--js-runtimes deno:PATH". find_deno takes the managed Deno
 * recorded in the tools state before a "deno" found on PATH. js_runtime_args adds the option only
 * when that yt-dlp's own version, asked through the context's probes, is at least
 * YTDLP_JS_RUNTIMES_SINCE. A probe that is missing or throws counts as an unknown version, and the
 * option is then left out. compare_dotted_versions and deno_version_from_output read the plain
 * numeric versions that Deno reports.
 */
#include "core/platform/js_runtime.h"

#include "core/platform/managed_tools.h"
#include "core/platform/ytdlp_versions.h"

#include <QDir>
#include <QRegularExpression>

namespace tunwick {

namespace {

// Splits a version made only of digits and dots into numbers; anything else, such as "2.4.0-rc" or
// "", gives an empty list. Each part is cut to its first 12 digits before toLongLong, so a part
// can never overflow qint64: "1234567890123456" counts as 123456789012.
QList<qint64> numbers_of(const QString &version)
{
    // \A and \z anchor the whole trimmed text, so a stray letter or inner space anywhere fails the
    // match.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]+(\\.[0-9]+)*\\z"));
    const QString text = version.trimmed();
    if (!pattern.match(text).hasMatch())
        return {};
    QList<qint64> numbers;
    for (const QString &part : text.split(QLatin1Char('.')))
        numbers << part.left(12).toLongLong();
    return numbers;
}

// For INTERNAL_YTDLP this is the engine's version, else the probe's answer for that program path.
// A missing probe or one that throws gives "", which ytdlp_knows_js_runtimes reads as too old for
// the option.
QString version_of(const QString &program, const LocationContext &context)
{
    try {
        if (program == INTERNAL_YTDLP)
            return context.engine_version ? context.engine_version() : QString();
        return context.ytdlp_version ? context.ytdlp_version(program) : QString();
    } catch (...) {
        return {};
    }
}

} // namespace

// When either side has no numbers, the result is 0 if both are empty, -1 if only a is, and 1 if
// only b is. Otherwise the shorter list is padded with zeros and parts compare as numbers: "2.4"
// against "2.4.0" is 0, and "2.10" against "2.9" is 1.
int compare_dotted_versions(const QString &a, const QString &b)
{
    const QList<qint64> left = numbers_of(a);
    const QList<qint64> right = numbers_of(b);
    if (left.isEmpty() || right.isEmpty())
        return (left.isEmpty() ? 0 : 1) - (right.isEmpty() ? 0 : 1);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qint64 l = left.value(i, 0);
        const qint64 r = right.value(i, 0);
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

// Only a line that begins with "deno " followed by three dotted numbers matches. MultilineOption
// lets ^ match at the start of any line of the output, so "deno 2.4.0 (stable, …)" gives "2.4.0".
QString deno_version_from_output(const QString &output)
{
    static const QRegularExpression pattern(QStringLiteral("^deno ([0-9]+\\.[0-9]+\\.[0-9]+)\\b"),
                                            QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(output.trimmed());
    return match.hasMatch() ? match.captured(1) : QString();
}

std::optional<JsRuntime> find_deno(const LocationContext &context)
{
    // The managed Deno wins and carries the version state.json recorded for it. A Deno on PATH is
    // returned with its path cleaned and no version, since none is asked.
    if (const auto managed = managed_tool_path(context.tools_dir, MANAGED_DENO, context.platform))
        return JsRuntime{*managed, read_managed_tools_state(context.tools_dir).deno.version, QStringLiteral("managed")};
    if (const auto on_path = path_lookup(QStringLiteral("deno"), context))
        return JsRuntime{QDir::cleanPath(*on_path), QString(), QStringLiteral("PATH")};
    return std::nullopt;
}

// Only the first space-separated word of the answer is read. It must be a version that
// ytdlp_version_date accepts, and it must compare at or after YTDLP_JS_RUNTIMES_SINCE.
bool ytdlp_knows_js_runtimes(const QString &version)
{
    const QString word = version.trimmed().section(QLatin1Char(' '), 0, 0);
    return ytdlp_version_date(word).isValid() && compare_ytdlp_versions(word, YTDLP_JS_RUNTIMES_SINCE) >= 0;
}

QStringList js_runtime_args(const QString &program, const LocationContext &context)
{
    // The Deno first: without one there is nothing to name, and no yt-dlp is asked.
    const std::optional<JsRuntime> deno = find_deno(context);
    if (!deno || !ytdlp_knows_js_runtimes(version_of(program, context)))
        return {};
    // The path goes out with native separators, so on Windows the argument reads like
    // "deno:C:\…\deno.exe".
    return {QStringLiteral("--js-runtimes"), QStringLiteral("deno:") + QDir::toNativeSeparators(deno->path)};
}

QStringList js_runtime_args(const QString &program)
{
    return js_runtime_args(program, current_location_context());
}

} // namespace tunwick
