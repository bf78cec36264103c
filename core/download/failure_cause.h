#pragma once

// A failed download's cause in a few plain words: the cause Tunwick's own
// error carries from where it was raised, else read from the error text of
// yt-dlp and FFmpeg (and the system's words they pass on). The row, the summary and the
// command line show the short text; the whole error stays a click away. Some
// causes end the whole run: on a full disk or an unwritable folder every
// further track would fail the same way.

#include "core/platform/error.h"

#include <QString>

#include <exception>
#include <optional>

namespace tunwick {

struct FailureSummary
{
    FailureCause cause = FailureCause::Unknown;
    QString short_text; // "Disk full", "Video unavailable", …; empty for Unknown
    bool ends_run = false; // no further track can succeed: a full disk, a folder or cookies file that refuses
    // YouTube's limit or its bot check: every further request of this
    // connection only prolongs it, so the run waits instead of asking again.
    bool youtube_limit = false;
};

// A stored failure text read back for a person (a row, the summary): the
// tools' words and Tunwick's own sentences. A run never decides by it; it
// decides by failure_of.
FailureSummary classify_failure(const QString &error_text);

// Only what the tools said: yt-dlp's and FFmpeg's words, HTTP statuses and
// the system's words they pass on. Tunwick's own sentences name no cause here.
FailureSummary classify_tool_output(const QString &text);

// The summary of a cause: its short text, whether it ends the run, whether it is YouTube's limit.
FailureSummary summary_of(FailureCause cause);

// A failure as a run decides by it: the cause the error carries where it was
// raised (Error::cause), else what the tools said in its text.
FailureSummary failure_of(const std::exception_ptr &error);
// The same for a failure that was carried as its text and cause.
FailureSummary failure_of(const QString &text, std::optional<FailureCause> cause);

// The short text, or the error's first line cut at a word boundary (about
// max_characters, with "…") when the cause is unknown.
QString failure_short_text(const QString &error_text, int max_characters = 80);

} // namespace tunwick
