#pragma once

// The whole tunwick-cli command after its arguments were understood: the
// checks and questions before a run, then the batch on the pipeline worker
// (or the dry run), and the exit status.

#include "app/cli_console.h"
#include "app/cli_options.h"
#include "app/cli_reporter.h"
#include "core/model/records.h"

#include <QList>

namespace tunwick {

// Needs a QCoreApplication. Returns the exit status. Installs the Ctrl-C
// handler once the questions are answered and the run begins.
int run_cli(const CliOptions &options, const CliConsole &console);

// The batch on a PipelineWorker, driven by the application's event loop until
// sig_done; Ctrl-C asks it to stop. tracks are the ones the run will process.
int run_pipeline(const CliOptions &options, const QList<Track> &tracks, CliReporter &reporter);

// Searches and ranks every track as a run would, with the same client and the
// same pause between tracks, and reports each match; downloads nothing.
int run_dry_run(const CliOptions &options, const QList<Track> &tracks, CliReporter &reporter);

} // namespace tunwick
