#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

class QProcess;

namespace tunwick {

// What one child process run produced. A non-zero exit status is a result, not an error.
struct ProcessResult
{
    bool started = false; // false: the program could not be started (see error_text)
    bool timed_out = false; // killed because the time-out ran out
    bool cancelled = false; // killed because the caller's stop flag was set
    bool crashed = false; // ended by a signal or crash
    int exit_status = -1; // the exit code when the process ended normally
    QString out; // standard output, decoded as text
    QString err; // standard error, decoded as text (empty when merged into out)
    QString error_text; // one sentence when it did not start, timed out or crashed
};

struct ProcessOptions
{
    int timeout_ms = -1; // -1: no time limit
    const std::atomic_bool *cancel = nullptr; // polled; set means kill the child
    std::optional<QProcessEnvironment> environment;
    // The child's current folder; when empty, a private empty folder of this
    // process (never the folder Tunwick was started in).
    QString working_directory;
    bool merge_error_into_output = false; // standard error joins standard output, in order
};

// Runs program with args as a child process, without a shell, both output
// streams captured in full. On Windows the child never opens a console window
// (hidden STARTUPINFO and CREATE_NO_WINDOW). The time-out and the stop flag take
// the same path: the child is killed and waited for.
ProcessResult run_process(const QString &program, const QStringList &args, const ProcessOptions &options = {});

// Ends every child process that run_process is waiting for, now and from now
// on, as if each caller's stop flag were set. Used when the application quits
// while a worker thread is still inside a download, so no yt-dlp or FFmpeg
// outlives the program; the in-process yt-dlp engine is stopped the same way
// (stop_ytdlp_engine). There is no way back.
void cancel_all_processes();
bool all_processes_cancelled();

// Keeps a terminal's Ctrl-C away from the child processes started from now on:
// on POSIX systems each child gets a process group of its own, so that a stop
// asked for with Ctrl-C lets the running download finish (cancel_all_processes
// still ends them). Windows children run without a console and never see it.
// For the command-line program; the window never calls it.
void isolate_children_from_terminal(bool on);

// Applies the hidden-console convention to a process that is about to start:
// on Windows no console window opens for it; elsewhere nothing changes.
void apply_hidden_console(QProcess &process);

// Decodes a tool's output in the system's default encoding.
QString decode_tool_output(const QByteArray &bytes);

} // namespace tunwick
