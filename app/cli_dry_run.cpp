// The dry run: the searches and rankings of a run without its downloads.

#include "app/cli_departed.h"
#include "app/cli_events.h"
#include "app/cli_run.h"
#include "core/model/naming.h"
#include "core/platform/error.h"
#include "core/run/run_steps.h"
#include "core/search/ytmusic_match.h"

#include <chrono>
#include <memory>
#include <thread>

namespace tunwick {

// Searches every track in CSV order as a run would, with status, progress and result per row, but
// downloads nothing. It returns CLI_EXIT_NOTHING_RAN if no search client can be made, the
// interrupted status after a stop, otherwise all-downloaded when every track matched and
// incomplete when any did not.
int run_dry_run(const CliOptions &options, const QList<Track> &tracks, CliReporter &reporter)
{
    const int total = static_cast<int>(tracks.size());
    // The total goes out before the client is made, so even a client that fails to start leaves a
    // total event first.
    reporter.total(total);
    std::unique_ptr<SearchClient> client;
    try {
        client = create_search_client();
    } catch (...) {
        reporter.note(QStringLiteral("Fatal error:\nCould not initialise the YouTube Music search client: ")
                      + error_message(std::current_exception()));
        return CLI_EXIT_NOTHING_RAN;
    }
    const QString playlist_name = run_playlist_name(options.playlist, tracks);

    int processed = 0;
    int matched = 0;
    QList<SkippedTrack> skipped;
    bool interrupted = false;
    for (int row = 0; row < total; ++row) {
        // Checked only between rows: a Ctrl-C during a search lets that row finish and be
        // reported.
        if (interrupt_count() > 0) {
            interrupted = true;
            break;
        }
        const Track &track = tracks.at(row);
        TrackSearch search = search_track(*client, track, playlist_name);
        TrackResult &result = search.result;
        const std::optional<QString> &search_error = search.search_error;
        if (result.match) {
            ++matched;
            result.state = TrackState::WouldDownload;
            reporter.status(row, dry_run_match_status(options.run.format, *result.match, result.confidence));
        } else {
            result.skipped = true;
            result.state = TrackState::NoMatch;
            result.error = search_error;
            // Without a search error the reason is "No confident match"; the candidates found go
            // along with it.
            skipped.append({track, search_error.value_or(QStringLiteral("No confident match")), result.options});
            reporter.status(row, track_state_text(TrackState::NoMatch));
        }
        ++processed;
        reporter.progress(processed, total);
        reporter.result(row, result);
        // The run's own pause between two searches.
        if (row + 1 < total && interrupt_count() == 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(RATE_LIMIT_S));
    }
    // Catches a Ctrl-C that came during the last row, after which the loop checked no more.
    interrupted = interrupted || interrupt_count() > 0;

    const QString message = interrupted ? QStringLiteral("Dry run stopped.") : DRY_RUN_DONE_MESSAGE;
    // What the CSV no longer lists is only listed: a dry run moves nothing.
    const PlaylistScope scope = cli_playlist_scope(options, tracks);
    const QString departed_text =
        interrupted ? QString() : report_departed_tracks(options, scope, find_departed_tracks(scope, tracks), reporter);
    // Matches are not counted as done, because nothing was downloaded.
    reporter.done(message, 0, skipped.size(), 0);
    reporter.print(message + QStringLiteral("\n\n") + dry_run_summary_text(total, matched, skipped)
                   + (departed_text.isEmpty() ? QString() : QStringLiteral("\n\n") + departed_text));
    if (interrupted)
        return interrupted_exit_status();
    // Exit 0 only when every track had a confident match.
    return skipped.isEmpty() ? CLI_EXIT_ALL_DOWNLOADED : CLI_EXIT_INCOMPLETE;
}

} // namespace tunwick
