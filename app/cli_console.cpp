/*
 * Gives the command line its console: UTF-8 writes that flush at once, terminal and width
 * detection, a line reader on standard input, yes/no questions and the handling of stop signals.
 * The signal state is three file-level atomics that only on_signal and the free functions at the
 * end touch. install_signal_handlers resets them and installs on_signal. begin_run_phase turns an
 * immediate exit into counting. interrupt_count, termination_signal and interrupted_exit_status
 * then read what the handler recorded. confirm writes only through write_err and reads only
 * through read_line, so a console with other streams and another reader drives it the same way.
 */
#include "app/cli_console.h"

#include <QByteArray>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace tunwick {

namespace {

// Written by the signal handler: lock-free atomics are safe there.
std::atomic<int> interrupts{0};
// The first SIGTERM or SIGHUP that arrived during the run, 0 while none has.
std::atomic<int> terminated_by{0};
// False until begin_run_phase; while false, any handled signal ends the process from inside the
// handler.
std::atomic<bool> run_phase{false};
// The build fails on a platform where these atomics would need a lock.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

void on_signal(int number);

void install(int number)
{
    std::signal(number, on_signal); // some systems reset the handler after each delivery
}

void on_signal(int number)
{
    // The status mirrors a death by that signal: SIGINT (2) gives 130, SIGTERM (15) gives 143;
    // _exit skips atexit handlers and leaves stdio buffers unflushed.
    if (!run_phase.load()) {
        // Nothing is written before the run: end at once, as the signal would.
#ifdef Q_OS_WIN
        std::_Exit(128 + number);
#else
        ::_exit(128 + number);
#endif
    }
    if (number == SIGINT) {
        // fetch_add returns the count before this press, so +1 is this press's number. On the
        // first and second press the handler is put back. On the third the default action is
        // restored, so the raise below ends the process as an unhandled Ctrl-C would.
        if (interrupts.fetch_add(1) + 1 >= 3)
            std::signal(SIGINT, SIG_DFL);
        else
            install(SIGINT);
        // The third press ends the program the usual way at once.
        if (interrupts.load() >= 3)
            std::raise(SIGINT);
        return;
    }
    // SIGTERM, SIGHUP: stop like a second Ctrl-C; the first one decides the status.
    int expected = 0;
    // Succeeds only while the value is still 0, so a later SIGHUP never overwrites an earlier
    // SIGTERM.
    terminated_by.compare_exchange_strong(expected, number);
    int count = interrupts.load();
    // Raises the count to at least 2 but never lowers it; after two Ctrl-C presses the loop exits
    // at once, and a failed weak exchange reloads count and tries again. Termination signals never
    // push it to 3.
    while (count < 2 && !interrupts.compare_exchange_weak(count, 2)) { }
    install(number);
}

void write_to(std::FILE *stream, const QString &text)
{
    // Converted to UTF-8 and flushed at once, so text reaches a pipe or file without waiting for
    // the buffer to fill.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

bool is_terminal(std::FILE *stream)
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stream)) != 0;
#else
    return ::isatty(fileno(stream)) != 0;
#endif
}

// Width of the visible window, not of the screen buffer: on Windows Left 0 and Right 119 give 120
// columns. Then COLUMNS if it holds a positive integer, else 80.
int terminal_columns()
{
#ifdef Q_OS_WIN
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : 80;
}

} // namespace

void CliConsole::write_out(const QString &text) const
{
    write_to(out, text);
}

void CliConsole::write_err(const QString &text) const
{
    // What stands on standard output comes first on a shared terminal.
    std::fflush(out);
    write_to(err, text);
}

CliConsole terminal_console()
{
    CliConsole console;
    console.out_is_terminal = is_terminal(stdout);
    console.in_is_terminal = is_terminal(stdin);
    // Only a terminal is asked for its width; output to a pipe or file always gets 80.
    console.columns = console.out_is_terminal ? terminal_columns() : 80;
    console.read_line = []() -> std::optional<QString> {
        std::string line;
        if (!std::getline(std::cin, line))
            return std::nullopt;
        // Read in the local 8-bit encoding and trimmed, so " Y \r" becomes "Y"; a failed getline
        // (end of input) gives nullopt.
        return QString::fromLocal8Bit(QByteArray::fromStdString(line)).trimmed();
    };
    return console;
}

bool confirm(const CliConsole &console, const QString &text, bool default_yes, bool assume_yes)
{
    if (assume_yes) {
        console.write_err(text + QStringLiteral("\nContinuing (--yes).\n"));
        return true;
    }
    // A console without a reader is treated like one without a terminal: the answer is no.
    if (!console.in_is_terminal || !console.read_line) {
        console.write_err(text
                          + QStringLiteral("\nNot continuing: standard input is not a terminal "
                                           "(give --yes to continue anyway).\n"));
        return false;
    }
    console.write_err(text + (default_yes ? QStringLiteral(" [Y/n] ") : QStringLiteral(" [y/N] ")));
    const std::optional<QString> answer = console.read_line();
    // End of input at the prompt answers no whatever default_yes says; the newline ends the
    // prompt's line.
    if (!answer) {
        console.write_err(QStringLiteral("\n"));
        return false;
    }
    const QString lowered = answer->toLower();
    // Only an empty answer takes the default; otherwise "y" or "yes" in any case is yes and
    // everything else, "yep" included, is no.
    if (lowered.isEmpty())
        return default_yes;
    return lowered == QLatin1String("y") || lowered == QLatin1String("yes");
}

void install_signal_handlers()
{
    // Clears any earlier state, so each call starts back before the run phase with no presses
    // counted.
    interrupts.store(0);
    terminated_by.store(0);
    run_phase.store(false);
    install(SIGINT);
    install(SIGTERM);
#ifdef SIGHUP
    install(SIGHUP);
#endif
}

void begin_run_phase()
{
    run_phase.store(true);
}

int interrupt_count()
{
    return interrupts.load();
}

int termination_signal()
{
    return terminated_by.load();
}

int interrupted_exit_status()
{
    const int number = terminated_by.load();
    // SIGTERM (15) gives 143; without a termination signal the status is 130.
    return number != 0 ? 128 + number : 130;
}

} // namespace tunwick
