#include "app/cli_run.h"

#include "app/cli_departed.h"
#include "app/cli_events.h"
#include "app/cli_tools.h"
#include "core/download/mitigation.h"
#include "core/platform/error.h"
#include "core/platform/folder_lock.h"
#include "core/platform/http.h"
#include "core/platform/private_cookies.h"
#include "core/platform/process.h"
#include "core/run/pipeline_worker.h"
#include "core/run/preflight.h"
#include "core/run/run_plan.h"
#include "core/run/run_steps.h"
#include "core/run/run_summary.h"
#include "core/tools/update_check.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tunwick {

namespace {

// How long the program waits for the run to end once its tools were stopped.
constexpr int CLI_STOP_WAIT_MS = 15000;

// Everything sig_done carries.
struct RunOutcome
{
    RunEnd end = RunEnd::Fatal;
    QString message;
    QList<Track> done;
    QList<SkippedTrack> skipped;
    QList<FailedTrack> failed;
};

} // namespace

int run_cli(const CliOptions &options, const CliConsole &console)
{
    CliReporter reporter(console, options.json);
    // The person's own inputs first, before any tool is started or any
    // request made: the CSV, the folders the run writes into, the cookies file.
    const RunPlan plan = plan_run(options.csv_path, options.out_dir, options.playlist, options.run);
    if (!plan.can_start()) {
        // A CSV without tracks is said plainly; a problem with an input names the program.
        const QString text = plan.problem->text() + QLatin1Char('\n');
        console.write_err(plan.refusal == RunRefusal::NoTracks ? text : QStringLiteral("tunwick-cli: ") + text);
        return CLI_EXIT_NOTHING_RAN;
    }
    const QList<Track> &tracks = plan.tracks;
    if (plan.csv_warning)
        reporter.warning(*plan.csv_warning);

    PreflightCheckResult preflight = run_preflight_checks(options.run.yt_dlp_path, options.run.ffmpeg_path, false,
                                                          options.update_check && update_check_setting());
    if (preflight.tools_offer_mb)
        preflight = offer_tools_update(options, console, preflight);
    if (!preflight.errors.isEmpty()) {
        console.write_err(listed_text(QStringLiteral("Preflight failed due to:"), preflight.errors)
                          + QStringLiteral("\nPreflight errors detected. Resolve dependencies and try again.\n"));
        return CLI_EXIT_NOTHING_RAN;
    }
    if (!preflight.details.is_empty())
        reporter.note(preflight_details_text(preflight.details));
    if (!preflight.warnings.isEmpty()) {
        const QString text = listed_text(QStringLiteral("Warnings detected:"), preflight.warnings)
            + QStringLiteral("\n\nContinue anyway?");
        if (!confirm(console, text, false, options.yes)) {
            console.write_err(QStringLiteral("Start cancelled after preflight warnings.\n"));
            return CLI_EXIT_NOTHING_RAN;
        }
        if (options.json) {
            for (const QString &warning : preflight.warnings)
                reporter.warning(warning);
        }
    }

    reporter.set_tracks(tracks);

    if (options.dry_run) {
        begin_run_phase();
        return run_dry_run(options, tracks, reporter);
    }

    if (plan.pacing.warning) {
        const QString warning = youtube_risk_warning_text(plan.pacing);
        if (!confirm(console, pacing_question_text(plan, options.run), true, options.yes)) {
            console.write_err(QStringLiteral("Start cancelled after YouTube risk warning.\n"));
            return CLI_EXIT_NOTHING_RAN;
        }
        if (options.json)
            reporter.warning(warning);
    }
    // From here on Ctrl-C asks the run to stop and reaches only this program,
    // so that the running download finishes; until now it simply ended it.
    isolate_children_from_terminal(true);
    begin_run_phase();
    return run_pipeline(options, tracks, reporter);
}

int run_pipeline(const CliOptions &options, const QList<Track> &tracks, CliReporter &reporter)
{
    PipelineWorker worker(tracks, options.out_dir, options.playlist, options.run);
    QObject receiver; // lives on this thread: the signals arrive queued, in order
    RunOutcome outcome;
    QList<TrackResult> length_differs; // the summary lists them
    QList<TrackResult> results; // every finished track's, for the counts
    int total = static_cast<int>(tracks.size());
    QObject::connect(&worker, &PipelineWorker::sig_log, &receiver,
                     [&](const QString &text) { reporter.log_line(text); });
    QObject::connect(&worker, &PipelineWorker::sig_warning, &receiver,
                     [&](const QString &text) { reporter.warning(text); });
    // The slower pace from the start was the question before the run (and,
    // with --json, its warning event): nothing more to say.
    QObject::connect(&worker, &PipelineWorker::sig_total, &receiver, [&](int n) {
        total = n;
        reporter.total(n);
    });
    QObject::connect(&worker, &PipelineWorker::sig_row_status, &receiver,
                     [&](int row, TrackState state, const QString &detail) {
                         reporter.status(row, track_state_text(state, detail));
                     });
    QObject::connect(&worker, &PipelineWorker::sig_progress, &receiver,
                     [&](int processed, int n) { reporter.progress(processed, n); });
    QObject::connect(&worker, &PipelineWorker::sig_track_result, &receiver, [&](int row, const TrackResult &result) {
        if (result.length_differs)
            length_differs.append(result);
        results.append(result);
        reporter.result(row, result);
    });
    QObject::connect(&worker, &PipelineWorker::sig_waiting, &receiver,
                     [&](int row, const QDateTime &until, WaitReason reason) { reporter.waiting(row, until, reason); });
    QList<DepartedTrack> departed; // what the CSV no longer lists
    QObject::connect(&worker, &PipelineWorker::sig_departed, &receiver,
                     [&](const QList<DepartedTrack> &found) { departed = found; });
    QObject::connect(&worker, &PipelineWorker::sig_done, &receiver,
                     [&](RunEnd end, const QString &message, const QList<Track> &done,
                         const QList<SkippedTrack> &skipped, const QList<FailedTrack> &failed) {
                         outcome = RunOutcome{end, message, done, skipped, failed};
                         QCoreApplication::quit();
                     });

    // Ctrl-C arrives on any thread; the event loop looks for it in short steps.
    int interrupts_seen = 0;
    int ticks = 0;
    QTimer watch;
    QTimer give_up;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, &receiver, [&] {
        const int count = interrupt_count();
        if (count >= 1 && interrupts_seen < 1) {
            worker.stop();
            reporter.note(QStringLiteral("Stopping after the current track… (Ctrl-C again also ends the running "
                                         "download)"));
        }
        if (count >= 2 && interrupts_seen < 2) {
            worker.stop();
            cancel_all_processes();
            cancel_all_http_requests();
            reporter.note(termination_signal() != 0 ? QStringLiteral("Ending the run…")
                                                    : QStringLiteral("Ending the running download…"));
            // The run ends within moments now; should it not, the program
            // does not wait for ever.
            give_up.start();
        }
        interrupts_seen = std::max(interrupts_seen, count);
        // A wait's countdown on the terminal, once a second.
        if (++ticks % 20 == 0)
            reporter.tick();
    });
    give_up.setSingleShot(true);
    give_up.setInterval(CLI_STOP_WAIT_MS);
    bool gave_up = false;
    QObject::connect(&give_up, &QTimer::timeout, &receiver, [&] {
        gave_up = true;
        QCoreApplication::quit();
    });
    watch.start();
    worker.start();
    QCoreApplication::exec();
    watch.stop();
    give_up.stop();
    if (gave_up && !worker.wait(1000)) {
        // The playlists list what is done. Its scratch files carry this
        // process's id: the next run removes them. The folder is free for
        // the next run at once, and no copy of the cookies stays behind.
        worker.write_playlists_for_exit();
        FolderLock::release_all_for_exit();
        remove_cookie_copies_for_exit();
        reporter.print(QStringLiteral("The run did not end in time after the stop; leaving it."));
        std::fflush(nullptr);
        std::_Exit(interrupted_exit_status());
    }
    worker.wait();

    // A run stopped with Ctrl-C moves nothing more; its departed tracks are only counted.
    CliOptions departed_options = options;
    departed_options.sync = options.sync && interrupt_count() == 0;
    const QString departed_text =
        report_departed_tracks(departed_options, cli_playlist_scope(options, tracks), departed, reporter);
    // Counted by where each track ended: a kept file is not a download.
    const RunCounts counts = run_counts(total, results, departed.size());
    reporter.done(outcome.message, counts);
    reporter.print(outcome.message + QStringLiteral("\n\n")
                   + run_summary_text(counts, outcome.skipped, outcome.failed, length_differs)
                   + (departed_text.isEmpty() ? QString() : QStringLiteral("\n\n") + departed_text));
    if (worker.stop_requested() && interrupt_count() > 0)
        return interrupted_exit_status();
    // A track the person skipped is their choice, not a problem of the run.
    const qsizetype unmatched = std::count_if(outcome.skipped.cbegin(), outcome.skipped.cend(),
                                              [](const SkippedTrack &entry) { return !entry.by_person; });
    return cli_exit_status(outcome.end, worker.stop_requested(), unmatched, outcome.failed.size());
}

} // namespace tunwick
