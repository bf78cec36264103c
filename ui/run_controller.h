#pragma once

// The run behind Start, Stop and Clear: the checks that run off the window's
// thread before a run, the pipeline worker from its start to its end, its
// results into the table's model and the playlist files rebuilt from them.

#include "core/model/records.h"
#include "core/run/pipeline_worker.h"
#include "core/run/preflight.h"
#include "core/run/run_plan.h"
#include "core/run/run_questions.h"
#include "ui/track_table_model.h"
#include "ui/window_parts.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>

class QThread;

namespace tunwick {

class RunController : public QObject
{
    Q_OBJECT

public:
    // Reaches the sections through parts; the resolution panel comes later,
    // since it reaches the controller in turn.
    // The table's tracks and results are in rows (the run section's model).
    RunController(const WindowParts &parts, TrackTableModel *rows, QObject *parent = nullptr);
    void set_resolution_panel(ResolutionPanel *panel);

    void on_start();
    // The second half of Start, once the checks that run off the window's
    // thread have come back.
    void on_preflight_done(const tunwick::PreflightCheckResult &preflight);
    void on_stop();
    // "Try now" during a wait for YouTube's limit: the run asks at once.
    void on_try_now();
    void on_clear();
    void on_track_result(int row, const tunwick::TrackResult &result);
    void on_done(const QString &message, const QList<tunwick::Track> &done, const QList<tunwick::SkippedTrack> &skipped,
                 const QList<tunwick::FailedTrack> &failed);
    // The "Download Summary" text.
    QString _summary_text(const QList<Track> &done, const QList<SkippedTrack> &skipped,
                          const QList<FailedTrack> &failed) const;

    // Playlist files rebuilt from the table's downloaded rows.
    void rewrite_playlists();
    void _write_playlist_file(const QString &output_folder, const QString &playlist_name,
                              const QList<QPair<Track, QString>> &entries, const QString &suffix,
                              const QString &encoding);
    void _remove_playlist_file(const QString &output_folder, const QString &playlist_name, const QString &suffix);

    // Closing: first nothing the run or its checks report reaches the window
    // any more, then the run is ended or handed over and the checks left to end.
    void _stop_listening();
    void _shutdown_run();
    // The window goes: checks still running are handed over, never destroyed.
    void _detach_preflight();

    // The running batch; nullptr between runs.
    PipelineWorker *worker() const { return _worker; }

    // The preflight checks Start runs; tests may replace them.
    std::function<PreflightCheckResult(const std::optional<QString> &, const std::optional<QString> &)>
        preflight_runner;
    // Called with each pipeline worker before it starts; tests use it to replace its search client.
    std::function<void(PipelineWorker *)> configure_worker;

    // The playlist the table's results last named.
    std::optional<QString> last_playlist_name;

Q_SIGNALS:
    // A new table begins (a Start that rebuilds it, or Clear).
    void sig_table_replaced();

private:
    void _wire_worker(PipelineWorker *worker);
    // The checks found what Tunwick's own tools fix: asks, fetches them and
    // starts again, or goes on with the checks' findings as they were.
    void _offer_tools_update(const StartQuestions &questions, const PreflightCheckResult &preflight);
    // The rest of Start once the offer is settled: errors, the warnings left, the run.
    void _continue_start(const StartQuestions &questions, const OrderedTextMap &details);
    // Start usable again and Clear as it was before Start.
    void _give_back_buttons();
    // The status line while the run goes: "Track 19 of 33: {artists} — {title}"
    // and the match counts; "Stopping…" stays once Stop was pressed.
    void _show_run_progress();
    // Lists the tracks the run's playlist no longer has, to move or keep.
    void _offer_departed_tracks(const QList<DepartedTrack> &departed);

    WindowParts _parts;
    TrackTableModel *_rows;
    PipelineWorker *_worker = nullptr;
    // The run's playlist and what its export no longer lists (sig_departed),
    // offered once the run's summary was shown.
    PlaylistScope _departed_scope;
    QList<DepartedTrack> _departed;
    // The playlist files written for the current table: the only ones a
    // rewrite may remove (a new table starts with none).
    QSet<QString> _playlists_written;
    // Set as the window starts to close: nothing a worker reports reaches it then.
    bool _closing = false;
    // The row the run works on (-1 before its first) and its latest match counts.
    int _run_row = -1;
    QString _match_stats;
    // Start's checks running off the window's thread, and what Start had read
    // before handing them over.
    QPointer<QThread> _preflight_thread;
    struct PendingStart
    {
        QString out;
        RunOptions options; // as the sections showed them at Start
        bool clear_enabled = false;
        bool after_tools_update = false; // the checks again, right after the tools were fetched
        RunPlan plan; // the CSV's tracks, for the table and the run
    };
    PendingStart _pending_start;
    // The tools were fetched by the Start in progress: its second round of
    // checks neither looks for a newer release nor offers them again.
    bool _tools_just_updated = false;
    // The tools a declined offer was about (PreflightCheckResult::tools_identity):
    // not offered again, nor their findings asked about, while they stay the same.
    QString _declined_tools;
};

} // namespace tunwick
