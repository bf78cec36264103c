#pragma once

// A failed download's cause in a few plain words, read from the error text of
// yt-dlp and FFmpeg (and the system's words they pass on). The row, the summary and the
// command line show the short text; the whole error stays a click away. Some
// causes end the whole run: on a full disk or an unwritable folder every
// further track would fail the same way.

#include <QString>

namespace tunwick {

enum class FailureCause
{
    Unknown,
    DiskFull,
    PermissionDenied,
    ReadOnlyFileSystem,
    Stopped,
    VideoUnavailable,
    Blocked,
    SignInRequired,
    NoAudioFormat,
    Network,
    ConversionFailed,
    TaggingFailed,
    CookiesUnusable,
    RateLimited, // YouTube limits this connection for a while ("try again later", HTTP 429)
    Offline, // no network at all: no name resolves, no route, the connection refused
};

struct FailureSummary
{
    FailureCause cause = FailureCause::Unknown;
    QString short_text; // "Disk full", "Video unavailable", …; empty for Unknown
    bool ends_run = false; // no further track can succeed: a full disk, a folder or cookies file that refuses
    // YouTube's limit or its bot check: every further request of this
    // connection only prolongs it, so the run waits instead of asking again.
    bool youtube_limit = false;
};

FailureSummary classify_failure(const QString &error_text);

// The short text, or the error's first line cut at a word boundary (about
// max_characters, with "…") when the cause is unknown.
QString failure_short_text(const QString &error_text, int max_characters = 80);

} // namespace tunwick
