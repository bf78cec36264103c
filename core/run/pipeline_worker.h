#pragma once

// The batch run: searches every track of the run on YouTube Music,
// downloads and tags the confident matches, paces itself against YouTube's
// rate limits and writes the playlists at the end. Runs on its own thread and
// reports only through queued signals carrying values.

#include "core/download/download_attempts.h"
#include "core/download/failure_cause.h"
#include "core/download/mitigation.h"
#include "core/library/departed_tracks.h"
#include "core/library/playlist_file.h"
#include "core/model/records.h"
#include "core/model/run_options.h"
#include "core/run/hourly_budget.h"
#include "core/run/limit_wait.h"
#include "core/search/search_client.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace tunwick {

class PipelineWorker : public QThread
{
    Q_OBJECT

public:
    // tracks: the run's, as the start read them from the CSV (run_plan.h);
    // playlist: the run's playlist filter, which also names its folder.
    PipelineWorker(QList<Track> tracks, QString out_dir, std::optional<QString> playlist, RunOptions options,
                   QObject *parent = nullptr);
    ~PipelineWorker() override;

    // Asks the run to end after the track in progress; returns at once. Any thread.
    // A wait for YouTube's limit ends at once.
    void stop();
    bool stop_requested() const { return _stop.load(); }
    // For a program that leaves a run which did not end in time after a stop
    // (a tool that does not answer): writes the playlists of the tracks done
    // so far from the caller's thread. Any thread.
    void write_playlists_for_exit();
    // Ends a wait (YouTube's limit, the hourly budget) now: the track is asked for at once. Any thread.
    void try_now() { _try_now.store(true); }

    // Test seams: the search client factory (called on the worker's thread;
    // empty means the real YouTube Music client), the sleep in seconds (empty
    // means a real sleep) and the wait of each thumbnail request.
    using SleepFunction = std::function<void(double)>;
    void set_search_client_factory(SearchClientFactory factory) { _search_factory = std::move(factory); }
    void set_sleep_function(SleepFunction sleep) { _sleep = std::move(sleep); }
    void set_thumbnail_timeout_ms(int timeout_ms) { _thumbnail_timeout_ms = timeout_ms; }

    // The next track's search may run while a track downloads (on unless
    // turned off before the start).
    void set_search_ahead(bool ahead) { _search_ahead = ahead; }

    // One download attempt with the given pacing profile; returns the finished
    // file's path or throws the download function's error.
    QString _download_with_profile(const QString &video_id, const QString &folder, const QString &base_name,
                                   const YouTubeMitigationProfile &profile);
    // The download options of the run at the given pacing.
    DownloadOptions _download_options(const YouTubeMitigationProfile &profile) const;
    // Raises the current pacing profile (once per run) and tells the window.
    void _apply_mitigation(const YouTubeMitigationProfile &profile, const std::optional<QString> &reason);

    const YouTubeMitigationProfile &current_profile() const { return _profile; }

Q_SIGNALS:
    // The run's progress lines ("[match] searching on YouTube Music…", "[m3u] wrote: …"); never a warning.
    void sig_log(const QString &text);
    // YouTube began refusing during the run and the pacing was raised: the
    // person is told now.
    void sig_warning(const QString &text);
    // The run begins at a slower pace for its size: the person agreed to it
    // before the start, so this only notes it.
    void sig_pacing(const QString &warning);
    void sig_total(int total);
    void sig_match_stats(int matched, int skipped);
    // The row's state; its text is track_state_text(state, detail).
    void sig_row_status(int row, tunwick::TrackState state, const QString &detail);
    void sig_progress(int processed, int total);
    // The last signal of a run: how it ended and the text that says so.
    void sig_done(tunwick::RunEnd end, const QString &message, const QList<tunwick::Track> &done,
                  const QList<tunwick::SkippedTrack> &skipped, const QList<tunwick::FailedTrack> &failed);
    void sig_track_result(int row, const tunwick::TrackResult &result);
    // Just before sig_done: the tracks of the playlist's folder that its
    // export no longer lists (find_departed_tracks); sent even when empty.
    void sig_departed(const QList<tunwick::DepartedTrack> &departed);
    // YouTube limits the connection, or the last hour holds the run's budget
    // of downloads: the run waits until `until` (local time), then asks for
    // the row's track (again). An invalid `until` says the wait is over.
    void sig_waiting(int row, const QDateTime &until, tunwick::WaitReason reason);

protected:
    void run() override;

private:
    // How waiting out a limit ended.
    enum class LimitEnd
    {
        Lifted, // a probe got the track
        Failed, // a probe failed for another cause (in failure)
        Stopped, // the person stopped the run
        OutOfTime, // the limit outlasted the longest wait
    };

    void _run_batch();
    void _sleep_seconds(double seconds);
    // Waits out YouTube's limit for the row's track: waits, then one probe
    // (attempt), again with longer waits, within the run's longest wait.
    // failure (and summary, given) get the last probe's failure.
    LimitEnd _wait_out_limit(int row, const std::function<void()> &attempt, QString &failure,
                             FailureSummary *summary = nullptr);
    // Shows the row waiting until `wait` is over, "Try now" or Stop; the
    // time it waited.
    std::chrono::milliseconds _wait_visibly(int row, std::chrono::milliseconds wait, WaitReason reason);
    // Waits while the last hour holds the run's budget of downloads; false
    // when the person stopped the run meanwhile.
    bool _keep_to_budget(int row);
    // The playlists' lines, kept for writing from another thread too.
    void _add_playlist_entry(const PlaylistEntry &entry);
    QStringList _write_playlist_files();

    const QList<Track> _tracks;
    const QString _out_dir;
    const std::optional<QString> _playlist;
    const RunOptions _options;

    // Written by the window's thread, read by the worker's.
    std::atomic_bool _stop{false};
    std::atomic_bool _try_now{false};
    // Ends the run's searches in flight: set by stop() and when a full disk
    // or a refusing folder ends the run.
    std::atomic_bool _cancel_searches{false};
    YouTubeMitigationProfile _profile; // worker's thread only, once running
    DownloadBudget _budget;
    QMutex _playlist_mutex; // guards the three below: the worker writes, a leaving program may write
    QList<PlaylistEntry> _playlist_entries; // the done tracks and the files really there
    QString _run_playlist_name;
    QString _stage; // the step of the run in progress, for the fatal message

    SearchClientFactory _search_factory;
    SleepFunction _sleep;
    int _thumbnail_timeout_ms = 12000;
    bool _search_ahead = true;
};

// The "Fatal error:" message for an error that ended a run: its kind and
// message, then, on a line of its own, the step of the run where it arose.
QString fatal_error_message(const QString &kind, const QString &message, const QString &stage = {});

// The message of a run ended early because no further file could be written
// (a full disk, a folder that refuses): one sentence naming the cause and the
// folder, then the error's text on a line of its own.
QString run_end_message(const FailureSummary &cause, const QString &folder, const QString &detail);

} // namespace tunwick
