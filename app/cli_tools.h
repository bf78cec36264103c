#pragma once

// tunwick-cli and Tunwick's own tools: --update-tools, --tools, and the offer
// to fetch them that the checks before a run make.

#include "app/cli_console.h"
#include "app/cli_options.h"
#include "core/run/preflight.h"

namespace tunwick {

// --update-tools: fetches or refreshes Tunwick's own yt-dlp and Deno, with
// progress on standard error and one line per tool on standard output. 0 when
// both are current afterwards, 1 otherwise. With --tools the report follows.
int run_update_tools(const CliOptions &options, const CliConsole &console);

// --tools: the tools report on standard output; 0.
int run_tools_report(const CliOptions &options, const CliConsole &console);

// The checks found what Tunwick's own tools fix: asks (on a terminal; yes with
// --yes, no elsewhere), fetches them when the answer is yes and checks again.
// Returns the checks' result to go on with: the new one after a successful
// update, else the one given (without the offer).
PreflightCheckResult offer_tools_update(const CliOptions &options, const CliConsole &console,
                                        const PreflightCheckResult &preflight);

} // namespace tunwick
