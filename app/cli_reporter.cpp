/*
 * Turns a run's reports into tunwick-cli output in one of three modes fixed at construction: JSON
 * event lines on standard output, a single progress-bar line redrawn in place on a terminal, or
 * one line per finished track. Each report method records the row, status and counts it is given,
 * then either writes an event or redraws the bar. Diagnostics go to standard error through note,
 * which wipes the bar first and redraws it afterwards, so the two do not share a line. done and
 * print end the bar with a newline before closing text.
 */
#include "app/cli_reporter.h"

#include "app/cli_events.h"
#include "core/run/limit_wait.h"

#include <algorithm>

namespace tunwick {

// The bar is on only without --json and when standard output is a terminal, since its
// carriage-return redraws only make sense there.
CliReporter::CliReporter(const CliConsole &console, bool json)
    : _console(console), _json(json), _bar(!json && console.out_is_terminal)
{ }

void CliReporter::total(int total)
{
    _total = total;
    if (_json)
        _console.write_out(QString::fromUtf8(json_total_event(total)) + QLatin1Char('\n'));
    else if (_bar)
        _draw_bar();
}

void CliReporter::status(int row, const QString &status)
{
    // Statuses are kept per row, so the bar and the finished-track line in result can show a row's
    // last status after other rows have reported.
    _last_status.insert(row, status);
    _row = row;
    _row_open = true;
    if (_json)
        _console.write_out(QString::fromUtf8(json_status_event(row, status)) + QLatin1Char('\n'));
    else if (_bar)
        _draw_bar();
}

void CliReporter::warning(const QString &message)
{
    if (_json)
        _console.write_out(QString::fromUtf8(json_warning_event(message)) + QLatin1Char('\n'));
    else
        note(QStringLiteral("Warning: ") + message);
}

void CliReporter::waiting(int row, const QDateTime &until, WaitReason reason)
{
    _waiting_until = until;
    _waiting_reason = reason;
    // An invalid until ends a wait: the JSON event still goes out with an empty message, while the
    // text modes print nothing.
    const QString message = until.isValid() ? waiting_text(until, QDateTime::currentDateTime(), reason) : QString();
    if (_json) {
        _console.write_out(QString::fromUtf8(json_waiting_event(row, until, message, reason)) + QLatin1Char('\n'));
        return;
    }
    if (!until.isValid())
        return;
    // On a terminal the bar's line counts down in place; elsewhere one line says it.
    if (_bar) {
        _row = row;
        _last_status.insert(row, message);
        _draw_bar();
    } else {
        _console.write_err(terminal_text(message, false) + QLatin1Char('\n'));
    }
}

void CliReporter::tick()
{
    if (!_bar || _json || !_waiting_until.isValid() || _row < 0)
        return;
    // The countdown is rebuilt from the saved end and reason on each tick and overwrites the row's
    // stored status; _row below 0 means no row has reported yet.
    _last_status.insert(_row, waiting_text(_waiting_until, QDateTime::currentDateTime(), _waiting_reason));
    _draw_bar();
}

void CliReporter::progress(int processed, int total)
{
    _processed = processed;
    _total = total;
    if (_bar)
        _draw_bar();
}

void CliReporter::result(int row, const TrackResult &result)
{
    // Only a result for the current row stops the bar from counting it as in progress.
    if (row == _row)
        _row_open = false;
    if (_json) {
        _console.write_out(QString::fromUtf8(json_result_event(row, result)) + QLatin1Char('\n'));
        return;
    }
    // Without the bar, the line uses _processed from the last progress call and the status stored
    // for that row.
    if (!_bar)
        _console.write_out(finished_track_line(_processed, _total, result.track, _last_status.value(row))
                           + QLatin1Char('\n'));
}

void CliReporter::log_line(const QString &text)
{
    note(text);
}

void CliReporter::done(const QString &message, qsizetype done, qsizetype skipped, qsizetype failed)
{
    if (_json) {
        _console.write_out(QString::fromUtf8(json_done_event(message, done, skipped, failed)) + QLatin1Char('\n'));
        return;
    }
    _row_open = false;
    _end_bar();
}

void CliReporter::done(const QString &message, const RunCounts &counts)
{
    if (_json) {
        _console.write_out(QString::fromUtf8(json_done_event(message, counts)) + QLatin1Char('\n'));
        return;
    }
    _row_open = false;
    _end_bar();
}

void CliReporter::note(const QString &text)
{
    _clear_bar();
    _console.write_err(terminal_text(text, true) + QLatin1Char('\n'));
    // _clear_bar leaves _bar_shown set, so the bar is redrawn only if it was on screen before the
    // note.
    if (_bar_shown)
        _draw_bar();
}

void CliReporter::event_line(const QByteArray &line)
{
    if (_json)
        _console.write_out(QString::fromUtf8(line) + QLatin1Char('\n'));
}

void CliReporter::print(const QString &text)
{
    if (_json)
        return;
    _end_bar();
    _console.write_out(terminal_text(text, true) + QLatin1Char('\n'));
}

void CliReporter::_draw_bar()
{
    if (!_bar)
        return;
    QString label;
    QString status;
    if (_row >= 0) {
        if (_row < _tracks.size())
            label = track_label(_tracks.at(_row));
        status = _last_status.value(_row);
    }
    // The track in progress counts as the one it is ("3/10" while the third runs), not as the ones before it.
    const int position = _row_open ? std::max(_processed, _row + 1) : _processed;
    const QString line = progress_bar_line(position, _total, label, terminal_text(status), _console.columns);
    // Spaces rather than an escape sequence wipe the rest of the previous line.
    _console.write_out(QLatin1Char('\r') + line.leftJustified(std::max(0, _console.columns - 1)));
    _bar_shown = true;
}

void CliReporter::_clear_bar()
{
    if (!_bar_shown)
        return;
    // The final carriage return puts the cursor back at the start of the blank line for the next
    // write.
    _console.write_out(QLatin1Char('\r') + QString(std::max(0, _console.columns - 1), QLatin1Char(' '))
                       + QLatin1Char('\r'));
}

void CliReporter::_end_bar()
{
    if (!_bar_shown)
        return;
    // A last redraw keeps the final state on screen. Clearing _bar_shown makes later _clear_bar
    // and _end_bar calls do nothing until the bar is drawn again.
    _draw_bar();
    _console.write_out(QStringLiteral("\n"));
    _bar_shown = false;
}

} // namespace tunwick
