#pragma once

// A failed download's cause in a few plain words, read from the error text of
// yt-dlp, FFmpeg, the tagger or the file system. The row, the summary and the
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
};

struct FailureSummary
{
    FailureCause cause = FailureCause::Unknown;
    QString short_text; // "Disk full", "Video unavailable", …; empty for Unknown
    bool ends_run = false; // no further track can succeed: a full disk, a folder or cookies file that refuses
};

FailureSummary classify_failure(const QString &error_text);

// The short text, or the error's first line cut at a word boundary (about
// max_characters, with "…") when the cause is unknown.
QString failure_short_text(const QString &error_text, int max_characters = 80);

} // namespace tunwick
