/*
 * Runs yt-dlp and FFmpeg commands and turns their results into statuses, logs and short summaries.
 * Every yt-dlp run goes through PrivateCookieFile, and the arguments it returns are what actually
 * runs. A command that starts with INTERNAL_YTDLP goes to the in-process engine instead of a child
 * process. _run_ytdlp_detail and _run_ytdlp retry once, with the browser-cookie option stripped,
 * when standard error says the cookie database could not be copied. _run always starts a child
 * process and never retries.
 */
#include "core/download/downloader_runner.h"

#include "core/platform/private_cookies.h"

#include "core/platform/error.h"
#include "core/platform/log.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/ytdlp_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace tunwick {

namespace {

const QString COOKIES_FROM_BROWSER = QStringLiteral("--cookies-from-browser");

QString joined(const QStringList &command)
{
    return command.join(QLatin1Char(' '));
}

// The first max_chars characters of text, never splitting a surrogate pair.
QString first_chars(const QString &text, int max_chars)
{
    // Counts characters, not UTF-16 units. For "a😀b" with max_chars 2, unit 0 counts one
    // character, units 1 and 2 count as one pair, and the result is "a😀" (three units). A lone
    // surrogate counts as one character.
    int units = 0;
    int chars = 0;
    while (units < text.size() && chars < max_chars) {
        const bool pair =
            text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
        ++chars;
    }
    return text.left(units);
}

ToolRun run_ytdlp_once(const QStringList &given, const QString &working_directory)
{
    // yt-dlp saves its cookie jar into the file it was given: never the user's.
    const PrivateCookieFile cookies(given);
    const QStringList &command = cookies.args();
    // INTERNAL_YTDLP is checked on the rewritten command, so the engine also gets the
    // private-cookie arguments; its result becomes a ToolRun, so callers treat both paths alike.
    if (!command.isEmpty() && command.first() == INTERNAL_YTDLP) {
        const EngineRun run = _run_ytdlp_module(command.mid(1), working_directory);
        return ToolRun{run.status, run.out, run.err};
    }
    return _run_capture(command, working_directory);
}

bool wants_cookie_retry(const QStringList &command, const QString &err)
{
    // startsWith catches both the separate and the "=" form; the retry also needs the lower-cased
    // standard error to contain both "could not copy" and "cookie".
    const bool has_browser_cookies = std::any_of(command.cbegin(), command.cend(), [](const QString &element) {
        return element.startsWith(COOKIES_FROM_BROWSER);
    });
    if (!has_browser_cookies)
        return false;
    const QString lowered = err.toLower();
    return lowered.contains(QLatin1String("could not copy")) && lowered.contains(QLatin1String("cookie"));
}

QString raw_failure_line(const QString &what, const ToolRun &run, const QStringList &command, bool trimmed)
{
    // trimmed decides whether outer whitespace is cut before the 500- and 200-character caps;
    // callers pass the command as given, before any cookie rewriting.
    const QString err = trimmed ? run.err.trimmed() : run.err;
    const QString out = trimmed ? run.out.trimmed() : run.out;
    return QStringLiteral("%1 rc=%2 cmd=%3 stderr=%4 stdout=%5")
        .arg(what)
        .arg(run.status)
        .arg(joined(command), first_chars(err, 500), first_chars(out, 200));
}

} // namespace

ToolRun _run_capture(const QStringList &command, const QString &working_directory)
{
    // Checked first because command.first() below needs an element.
    if (command.isEmpty())
        throw Error(QStringLiteral("Failed to start: empty command"));
    ProcessOptions options;
    options.working_directory = working_directory;
    const ProcessResult result = run_process(command.first(), command.mid(1), options);
    if (!result.started)
        throw Error(result.error_text,
                    result.cancelled ? std::optional<FailureCause>(FailureCause::Stopped) : std::nullopt);
    ToolRun run{result.exit_status, result.out, result.err};
    if (result.crashed) {
        // A crash has no exit code; it still reads as a failure with its cause.
        run.status = -1;
        // The newline is added only when standard error already holds text.
        run.err += (run.err.isEmpty() ? QString() : QStringLiteral("\n")) + result.error_text;
    }
    return run;
}

QString _summarize_tool_output(const QString &err, const QString &out)
{
    // Any line-ending style splits the lines; trimmed blank lines and yt-dlp's "[download]"
    // progress lines are dropped, and standard error's lines come before standard output's.
    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    QStringList kept;
    for (const QString &text : {err, out}) {
        const QStringList lines = text.split(line_break);
        for (const QString &line : lines) {
            const QString trimmed = line.trimmed();
            if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("[download]")))
                continue;
            kept.append(trimmed);
        }
    }
    if (kept.isEmpty())
        return QStringLiteral("no diagnostic output");
    QStringList tail = kept.mid(std::max<qsizetype>(0, kept.size() - 3));
    // yt-dlp reports its failure on standard error and its progress on standard
    // output, so the last lines are often only "[info]" chatter: keep the last
    // "ERROR:" line in front of them, or the summary never names the failure.
    const auto is_error = [](const QString &line) { return line.startsWith(QLatin1String("ERROR:")); };
    if (std::none_of(tail.cbegin(), tail.cend(), is_error)) {
        // The search starts just before the tail and walks backwards. For example, kept = [ERROR:
        // x, a, b, c, d] gives the tail [b, c, d]; the search finds "ERROR: x", and the tail
        // becomes [ERROR: x, c, d], still three lines.
        const auto error = std::find_if(kept.crbegin() + tail.size(), kept.crend(), is_error);
        if (error != kept.crend())
            tail = QStringList{*error} + tail.mid(1);
    }
    const QString joined_tail = tail.join(QStringLiteral(" | "));
    // simplified() collapses whitespace runs before the cap.
    return first_chars(joined_tail.simplified(), SUMMARY_MAX_CHARS);
}

QStringList _strip_cookie_args(const QStringList &command)
{
    QStringList stripped;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QString &element = command.at(i);
        // An exact match also skips the next element as its value; as the last element, the
        // increment just ends the loop.
        if (element == COOKIES_FROM_BROWSER) {
            ++i; // its value goes with it
            continue;
        }
        if (element.startsWith(COOKIES_FROM_BROWSER + QLatin1Char('=')))
            continue;
        stripped.append(element);
    }
    return stripped;
}

YtdlpDetail _run_ytdlp_detail(const QStringList &command, const QString &working_directory)
{
    const ToolRun run = run_ytdlp_once(command, working_directory);
    // The output field holds standard error, then standard output, of the run whose status is
    // returned, success included.
    if (run.status == 0)
        return {0, QString(), run.err + run.out};
    const QString summary = _summarize_tool_output(run.err, run.out);
    log(QStringLiteral("yt-dlp detail rc=%1 cmd=%2 detail=%3").arg(run.status).arg(joined(command), summary));
    // Without the cookie-copy message the first run decides; otherwise the retry's status, summary
    // and output replace it entirely.
    if (!wants_cookie_retry(command, run.err))
        return {run.status, summary, run.err + run.out};

    // A running browser keeps its cookie database locked; try once without it.
    const QStringList stripped = _strip_cookie_args(command);
    log(QStringLiteral("yt-dlp retrying without browser cookies due to cookie DB copy error"));
    const ToolRun retry = run_ytdlp_once(stripped, working_directory);
    if (retry.status == 0)
        return {0, QString(), retry.err + retry.out};
    const QString retry_summary = _summarize_tool_output(retry.err, retry.out);
    log(QStringLiteral("yt-dlp retry detail rc=%1 cmd=%2 detail=%3")
            .arg(retry.status)
            .arg(joined(stripped), retry_summary));
    return {retry.status, retry_summary, retry.err + retry.out};
}

int _run(const QStringList &command)
{
    // Goes straight to _run_capture: no in-process engine, no cookie retry, and the child's
    // current folder is left unset.
    const PrivateCookieFile cookies(command);
    const ToolRun run = _run_capture(cookies.args());
    if (run.status != 0)
        log(raw_failure_line(QStringLiteral("yt-dlp command failed"), run, command, true));
    return run.status;
}

int _run_ytdlp(const QStringList &command)
{
    // Follows the same flow as _run_ytdlp_detail, but logs the raw output instead of a summary and
    // returns only the status, the retry's status when one ran.
    const ToolRun run = run_ytdlp_once(command, {});
    if (run.status == 0)
        return 0;
    log(raw_failure_line(QStringLiteral("yt-dlp command failed"), run, command, false));
    if (!wants_cookie_retry(command, run.err))
        return run.status;
    const QStringList stripped = _strip_cookie_args(command);
    log(QStringLiteral("yt-dlp retrying without browser cookies due to cookie DB copy error"));
    const ToolRun retry = run_ytdlp_once(stripped, {});
    if (retry.status != 0)
        log(raw_failure_line(QStringLiteral("yt-dlp retry (no-cookies) failed"), retry, stripped, false));
    return retry.status;
}

} // namespace tunwick
