#pragma once

// What tunwick-cli prints: the JSON event lines of --json, the progress bar
// and the per-track lines of the human display, the dry run's summary and the
// exit status of a finished run. Pure functions.

#include "core/model/records.h"
#include "core/run/limit_wait.h"
#include "core/run/run_summary.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace tunwick {

// One compact JSON object each, without a line end; absent values are null.
QByteArray json_total_event(int total);
QByteArray json_status_event(int row, const QString &status);
QByteArray json_warning_event(const QString &message);
// A wait for YouTube's limit: until (invalid when the wait is over) and the sentence a person reads.
QByteArray json_waiting_event(int row, const QDateTime &until, const QString &message,
                              WaitReason reason = WaitReason::Limit);
QByteArray json_result_event(int row, const TrackResult &result);
QByteArray json_done_event(const QString &message, qsizetype done, qsizetype skipped, qsizetype failed);
// The same with every count of the run: "done" (new, updated and kept), "skipped" (no match and by you) and
// "failed" as above, then "new", "updated", "kept", "skipped_no_match", "skipped_by_you",
// "no_longer_in_playlist" and "not_started".
QByteArray json_done_event(const QString &message, const RunCounts &counts);

// "{artists} — {title}"
// Text as the text mode prints it: control characters (line breaks too,
// unless kept) become spaces.
QString terminal_text(const QString &text, bool keep_line_breaks = false);

QString track_label(const Track &track);

// The line of one finished track: "[{processed}/{total}] {artists} — {title}: {status}".
QString finished_track_line(int processed, int total, const Track &track, const QString &status);

// The progress bar line: "[####----] {processed}/{total} {label}: {status}",
// cut to at most width - 1 characters so that the terminal never wraps it.
QString progress_bar_line(int processed, int total, const QString &label, const QString &status, int width);

// The exit status of a run that ended so (sig_done's end) with these counts;
// interrupted when Ctrl-C stopped it.
int cli_exit_status(RunEnd end, bool interrupted, qsizetype skipped, qsizetype failed);

// The dry run's row status for a confident match: "Would download ({fmt}): {video id} ({score})"
// (TrackState::WouldDownload).
QString dry_run_match_status(const QString &format, const Candidate &match, double confidence);

// The dry run's closing text: the counts and up to five skipped examples.
QString dry_run_summary_text(qsizetype requested, qsizetype matched, const QList<SkippedTrack> &skipped);

// The message of a finished dry run.
inline const QString DRY_RUN_DONE_MESSAGE = QStringLiteral("Dry run finished: nothing was downloaded.");

} // namespace tunwick
