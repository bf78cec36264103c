#pragma once

// Turns what a run reports (the worker's signals, or the dry run's steps)
// into tunwick-cli's output: JSON event lines with --json; otherwise a
// progress bar on a terminal, or one line per finished track.

#include "app/cli_console.h"
#include "core/model/records.h"
#include "core/run/limit_wait.h"
#include "core/run/run_summary.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

namespace tunwick {

class CliReporter
{
public:
    CliReporter(const CliConsole &console, bool json);

    // The tracks of the run, for the names of the rows in the progress bar.
    void set_tracks(const QList<Track> &tracks) { _tracks = tracks; }

    void total(int total);
    void status(int row, const QString &status);
    void warning(const QString &message);
    // A wait for YouTube's limit begins (until valid) or ends (invalid).
    void waiting(int row, const QDateTime &until, WaitReason reason = WaitReason::Limit);
    // Redraws a wait's countdown on the terminal (called every second or so).
    void tick();
    void progress(int processed, int total);
    void result(int row, const TrackResult &result);
    // The worker's status lines: diagnostics on standard error.
    void log_line(const QString &text);
    void done(const QString &message, qsizetype done, qsizetype skipped, qsizetype failed);
    // The end of a run with every count (the done event of --json).
    void done(const QString &message, const RunCounts &counts);

    // A diagnostic line on standard error, around the progress bar.
    void note(const QString &text);
    // Human text on standard output (nothing with --json), after the progress bar.
    void print(const QString &text);
    // One JSON event line on standard output, only with --json.
    void event_line(const QByteArray &line);

private:
    void _draw_bar();
    void _clear_bar();
    void _end_bar();

    const CliConsole &_console;
    const bool _json;
    const bool _bar;
    QList<Track> _tracks;
    QHash<int, QString> _last_status;
    int _total = 0;
    int _processed = 0;
    int _row = -1;
    bool _row_open = false; // _row's track is in progress: the bar counts it
    QDateTime _waiting_until; // the end of the wait in progress; invalid when none
    WaitReason _waiting_reason = WaitReason::Limit;
    bool _bar_shown = false;
};

} // namespace tunwick
