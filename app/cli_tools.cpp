/*
 * Runs updates of Tunwick's own tools for the command line and prints the tools report.
 * UpdateProgress is the callback handed to update_tools: it writes to standard error, starts anew
 * when the item being fetched changes and, on a terminal, redraws one line each time the
 * whole-megabyte count moves. run_update wraps one update with that progress and closes its last
 * line. run_update_tools and offer_tools_update both go through it; the offer does so only after
 * confirm says yes, and then runs the checks again.
 */
#include "app/cli_tools.h"

#include "core/run/run_summary.h"
#include "core/tools/tool_installer.h"
#include "core/tools/tools_report.h"

namespace tunwick {

namespace {

// Progress of the update on standard error: a line per file elsewhere, one
// line kept up to date on a terminal.
class UpdateProgress
{
public:
    explicit UpdateProgress(const CliConsole &console) : _console(console) { }

    // Always returns true, whatever the step.
    bool operator()(const ToolsUpdateProgress &step)
    {
        const bool terminal = _console.out_is_terminal;
        if (step.what != _what) {
            // On a terminal the previous item's line was kept open by carriage returns, so it is
            // ended before the new item starts; elsewhere each item gets its own "Fetching" line
            // instead.
            if (terminal && !_what.isEmpty())
                _console.write_err(QStringLiteral("\n"));
            _what = step.what;
            // Reset so that the new item's first step is drawn even when it has received less than
            // 1 MB.
            _shown = -1;
            if (!terminal)
                _console.write_err(QStringLiteral("Fetching %1…\n").arg(step.what));
        }
        // Truncates to whole mebibytes: 5.7 MiB received shows 5. Later steps under 6 MiB draw
        // nothing.
        const int megabytes = static_cast<int>(step.received / (1024 * 1024));
        if (terminal && megabytes != _shown) {
            _shown = megabytes;
            // A total of zero or less is treated as unknown and leaves out the " of N" part.
            const QString total = step.total > 0 ? QStringLiteral(" of %1").arg(step.total / (1024 * 1024)) : QString();
            _console.write_err(QStringLiteral("\rFetching %1… %2%3 MB").arg(step.what).arg(megabytes).arg(total));
        }
        return true;
    }

    void end()
    {
        if (_console.out_is_terminal && !_what.isEmpty())
            _console.write_err(QStringLiteral("\n"));
    }

private:
    const CliConsole &_console;
    QString _what;
    int _shown = -1;
};

ToolsUpdateResult run_update(const CliConsole &console)
{
    UpdateProgress progress(console);
    const ToolsUpdateResult result =
        update_tools(current_tools_update_options(), [&](const ToolsUpdateProgress &step) { return progress(step); });
    progress.end();
    return result;
}

} // namespace

int run_update_tools(const CliOptions &options, const CliConsole &console)
{
    const ToolsUpdateResult result = run_update(console);
    console.write_out(result.lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    if (options.show_tools)
        run_tools_report(options, console);
    // The status depends only on the update's result; the report that may follow does not change
    // it.
    return result.ok ? CLI_EXIT_ALL_DOWNLOADED : CLI_EXIT_NOTHING_RAN;
}

int run_tools_report(const CliOptions &options, const CliConsole &console)
{
    const ToolsReport report = make_tools_report(options.run.yt_dlp_path, options.run.ffmpeg_path);
    console.write_out(tools_report_lines(report).join(QLatin1Char('\n')) + QLatin1Char('\n'));
    return CLI_EXIT_ALL_DOWNLOADED;
}

PreflightCheckResult offer_tools_update(const CliOptions &options, const CliConsole &console,
                                        const PreflightCheckResult &preflight)
{
    // Any path that does not end in a successful update returns the given result without its
    // offer, so the caller is not asked a second time.
    PreflightCheckResult declined = preflight;
    declined.tools_offer_mb.reset();
    if (!preflight.tools_offer_mb)
        return declined;
    const QString text = listed_text(QStringLiteral("yt-dlp needs attention:"), preflight.errors + preflight.warnings)
        + QStringLiteral("\n\nTunwick can fetch its own current yt-dlp and Deno from their official releases, "
                         "verified.\n")
        + tools_offer_question(*preflight.tools_offer_mb);
    // The default answer is yes, and options.yes answers for the person.
    if (!confirm(console, text, true, options.yes))
        return declined;
    const ToolsUpdateResult result = run_update(console);
    // The update's lines go to standard error here, while run_update_tools writes them to standard
    // output.
    console.write_err(result.lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    if (!result.ok)
        return declined;
    // Checked again with what is there now; the daily look ran a moment ago.
    PreflightCheckResult again = run_preflight_checks(options.run.yt_dlp_path, options.run.ffmpeg_path, false, false);
    // The fresh result drops its offer too, so a failing check after the update is not offered
    // again.
    again.tools_offer_mb.reset();
    return again;
}

} // namespace tunwick
