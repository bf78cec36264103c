#pragma once

// Running yt-dlp and FFmpeg for the download functions: child processes with
// captured output, the in-process yt-dlp engine behind the INTERNAL_YTDLP
// marker, the one retry without browser cookies, and the short diagnostic
// summary that goes into every download error.

#include <QString>
#include <QStringList>

namespace tunwick {

// What one run of a tool produced. A non-zero status is a result, not an error.
struct ToolRun
{
    int status = 0;
    QString out;
    QString err;
};

// The status of a yt-dlp run and its diagnostic summary ("" on success).
struct YtdlpDetail
{
    int status = 0;
    QString detail;
    QString output; // standard error, then standard output, of the run that decided
};

// Longest diagnostic summary, in characters.
inline constexpr int SUMMARY_MAX_CHARS = 280;

// Runs command (program first, then its arguments; no shell) as a child process
// without a console window and waits for it without a time limit. Both streams
// are captured in full. A program that cannot be started throws tunwick::Error.
// working_directory, when given, is the child's current folder.
ToolRun _run_capture(const QStringList &command, const QString &working_directory = {});

// Runs yt-dlp (a child process, or the in-process engine when the program is
// INTERNAL_YTDLP). On failure logs the summary and, when the browser's cookie
// database could not be copied, retries once without "--cookies-from-browser".
YtdlpDetail _run_ytdlp_detail(const QStringList &command, const QString &working_directory = {});

// The command without the browser-cookie option ("--cookies-from-browser" and
// its value, or "--cookies-from-browser=value").
QStringList _strip_cookie_args(const QStringList &command);

// One line of at most SUMMARY_MAX_CHARS characters: the last three meaningful
// lines of standard error followed by standard output, joined with " | ";
// when none of them is an "ERROR:" line, the last such line takes the first place.
QString _summarize_tool_output(const QString &err, const QString &out);

// Status-only forms of the runner; they log a failure with the raw output.
int _run(const QStringList &command);
int _run_ytdlp(const QStringList &command);

} // namespace tunwick
