/*
 * Turns the person's inputs into a RunPlan before any tool is asked about. plan_run checks the
 * CSV, that it yields tracks, the output and playlist folders and then the cookies file, and stops
 * at the first problem with a refused plan. Only when all of these pass does it count the tracks
 * to fetch and choose the starting pace. starting_pacing and pacing_question_text both read the
 * shared budget file.
 */
#include "core/run/run_plan.h"

#include "core/import/csv_check.h"
#include "core/import/csv_import.h"
#include "core/run/hourly_budget.h"
#include "core/run/preflight.h"
#include "core/run/run_steps.h"
#include "core/run/run_summary.h"

#include <QDateTime>

namespace tunwick {

namespace {

// The plan cannot start. Every other field keeps its default: no tracks, fetch_count 0, pacing
// NONE.
RunPlan refused(RunRefusal refusal, InputProblem problem)
{
    RunPlan plan;
    plan.refusal = refusal;
    plan.problem = std::move(problem);
    return plan;
}

} // namespace

YouTubeMitigationProfile starting_pacing(int fetch_count, const RunOptions &options)
{
    // A limit within the hour overrides the batch size, so even a one-track run starts at the
    // aggressive profile. With no budget file, the pace depends only on the fetch count and
    // cookies.
    if (!options.budget_file.isEmpty()
        && DownloadBudget(options.budget_file, options.using_cookies())
               .limited_within_hour(QDateTime::currentDateTimeUtc())) {
        YouTubeMitigationProfile slowest = YOUTUBE_MITIGATION_AGGRESSIVE;
        slowest.warning = QStringLiteral("YouTube limited downloads from this connection less than an hour ago. "
                                         "The run starts at the slowest pace.");
        slowest.reason = QStringLiteral("a limit in the last hour");
        return slowest;
    }
    return youtube_batch_mitigation(fetch_count, options.using_cookies());
}

YouTubeMitigationProfile starting_pacing(const QList<Track> &tracks, const QString &out_dir,
                                         const std::optional<QString> &playlist, const RunOptions &options)
{
    // The pacing goes by what the run will fetch, not by what is there already.
    return starting_pacing(
        tracks_to_fetch(tracks, out_dir, playlist, options.format, options.skip_downloaded, options.library.layout),
        options);
}

QString pacing_question_text(const RunPlan &plan, const RunOptions &options)
{
    // With no budget file, the estimate counts no downloads as used in the last hour.
    const int used = options.budget_file.isEmpty() ? 0
                                                   : DownloadBudget(options.budget_file, options.using_cookies())
                                                         .used_in_last_hour(QDateTime::currentDateTimeUtc());
    return youtube_risk_warning_text(plan.pacing) + QStringLiteral("\n\n")
        + run_time_estimate_text(plan.fetch_count, options.using_cookies(), plan.pacing, used)
        + QStringLiteral("\n\nContinue with automatic throttling enabled?");
}

RunPlan plan_run(const QString &csv_path, const QString &out_dir, const std::optional<QString> &playlist,
                 const RunOptions &options)
{
    const CsvCheck csv = check_csv_file(csv_path);
    // A missing file and an unusable one give different refusals. When the CSV has a problem, its
    // warning and table are never used.
    if (csv.problem)
        return refused(csv.not_found ? RunRefusal::CsvMissing : RunRefusal::CsvUnusable, *csv.problem);
    RunPlan plan;
    plan.csv_warning = csv.warning;
    plan.tracks = tracks_from_csv(csv.table, playlist);
    if (plan.tracks.isEmpty())
        return refused(
            RunRefusal::NoTracks,
            InputProblem{playlist ? QStringLiteral("No tracks of the playlist '%1' found in the CSV.").arg(*playlist)
                                  : QStringLiteral("No tracks found in the CSV."),
                         QString()});
    plan.playlist_name = run_playlist_name(playlist, plan.tracks);
    // The folder comes from the resolved name, not the raw filter. An unfiltered run therefore
    // checks the first track's playlist folder, or "Playlist".
    if (std::optional<InputProblem> problem = check_output_folder(out_dir, run_folder(out_dir, plan.playlist_name)))
        return refused(RunRefusal::OutputFolder, std::move(*problem));
    if (options.cookies_file) {
        if (std::optional<InputProblem> problem = check_cookies_file(*options.cookies_file))
            return refused(RunRefusal::CookiesFile, std::move(*problem));
    }
    // Counting comes last: with skip_downloaded it reads download records inside the folders that
    // were just checked.
    plan.fetch_count = tracks_to_fetch(plan.tracks, out_dir, playlist, options.format, options.skip_downloaded,
                                       options.library.layout);
    plan.pacing = starting_pacing(plan.fetch_count, options);
    return plan;
}

} // namespace tunwick
