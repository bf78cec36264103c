#pragma once

// The terminal side of tunwick-cli: where it writes, whether it talks to a
// terminal, how it asks a yes/no question, and Ctrl-C.

#include <QString>

#include <cstdio>
#include <functional>
#include <optional>

namespace tunwick {

struct CliConsole
{
    std::FILE *out = stdout;
    std::FILE *err = stderr;
    bool out_is_terminal = false;
    bool in_is_terminal = false;
    int columns = 80;
    // One line of the user's answer without its line end; absent at end of input.
    std::function<std::optional<QString>()> read_line;

    // Writes text as UTF-8 and flushes at once.
    void write_out(const QString &text) const;
    void write_err(const QString &text) const;
};

// The process's own standard streams.
CliConsole terminal_console();

// Asks a yes/no question: yes at once with assume_yes; on a terminal the
// question is asked on standard error and the answer read (an empty answer
// takes default_yes); otherwise the text is shown and the answer is no.
bool confirm(const CliConsole &console, const QString &text, bool default_yes, bool assume_yes);

// The stop signals of the program: Ctrl-C (SIGINT), SIGTERM and SIGHUP.
// Installed first thing, so that none is lost or ignored (a signal ignored by
// the starting shell included). Until begin_run_phase() any of them ends the
// program at once with 128 + the signal's number (130 for Ctrl-C): the checks
// and questions before a run have written nothing. During the run Ctrl-C once
// asks the run to stop after the track in progress, twice also ends the
// running tool, a third time ends the program at once; SIGTERM and SIGHUP
// count as the second Ctrl-C and decide the exit status.
void install_signal_handlers();
void begin_run_phase();
// Ctrl-C presses during the run (SIGTERM and SIGHUP count as two).
int interrupt_count();
// SIGTERM or SIGHUP when one arrived during the run, else 0.
int termination_signal();
// The exit status of a run that a signal stopped: 128 + the terminating
// signal, else 130.
int interrupted_exit_status();

} // namespace tunwick
