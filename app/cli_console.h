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

// Ctrl-C: the first asks the run to stop after the track in progress, the
// second also ends the running tool, the third ends the program at once.
void install_interrupt_handler();
int interrupt_count();

} // namespace tunwick
