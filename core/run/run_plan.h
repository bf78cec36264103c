#pragma once

// What a run starts from, read and checked once per Start: the person's own
// inputs (the CSV, the folders the run writes into, the cookies file), the
// tracks of the CSV and the pace the run would begin at. The window and the
// command line both start their runs from it, before any tool is asked about.

#include "core/download/mitigation.h"
#include "core/model/records.h"
#include "core/model/run_options.h"
#include "core/platform/input_path.h"

#include <QList>
#include <QString>

#include <optional>

namespace tunwick {

// Which input keeps a run from starting.
enum class RunRefusal
{
    None,
    CsvMissing, // nothing is at the CSV's path
    CsvUnusable, // not a readable CSV export, or one without the columns
    NoTracks, // the CSV (or its playlist, with a filter) holds no track
    OutputFolder, // the output or playlist folder cannot be written
    CookiesFile, // the cookies file cannot be used
};

struct RunPlan
{
    RunRefusal refusal = RunRefusal::None;
    // Why the run cannot start: one sentence, details a click away.
    std::optional<InputProblem> problem;
    // The CSV's tracks the run processes, in its order: the playlist's only,
    // with a filter. The run works on these, never on a second read of the file.
    QList<Track> tracks;
    QString playlist_name; // the filter, else the first track's playlist, else "Playlist"
    // The pace the run begins at; its warning is the question before a
    // large run ("Continue with automatic throttling enabled?").
    YouTubeMitigationProfile pacing = YOUTUBE_MITIGATION_NONE;
    // How many tracks the run will search and download (not those already there).
    int fetch_count = 0;
    // The CSV was read, but not as UTF-8 (csv_check): shown before the run, never asked.
    std::optional<QString> csv_warning;

    bool can_start() const { return refusal == RunRefusal::None; }
};

// Checks, in this order, the CSV (csv_check), that it holds tracks, the
// output folder with the run's playlist folder (check_output_folder) and the
// cookies file (check_cookies_file); then the pace. Paths are absolute; playlist
// is the run's playlist filter. Reads the CSV once; writes nothing but a scratch
// file of ours, removed at once. The sentences are the checks' own, and for no
// tracks: "No tracks found in the CSV." or "No tracks of the playlist '{name}'
// found in the CSV.".
RunPlan plan_run(const QString &csv_path, const QString &out_dir, const std::optional<QString> &playlist,
                 const RunOptions &options);

// The pace a run of these tracks begins at: by how many it would search and
// download (tracks_to_fetch) and whether it uses cookies; the slowest pace
// when YouTube limited the connection less than an hour ago (the shared
// budget file says so).
YouTubeMitigationProfile starting_pacing(int fetch_count, const RunOptions &options);
YouTubeMitigationProfile starting_pacing(const QList<Track> &tracks, const QString &out_dir,
                                         const std::optional<QString> &playlist, const RunOptions &options);

// The question before a run that starts at a slower pace: the pace's warning,
// how long the run will take at YouTube's hourly limits, and "Continue with
// automatic throttling enabled?".
QString pacing_question_text(const RunPlan &plan, const RunOptions &options);

} // namespace tunwick
