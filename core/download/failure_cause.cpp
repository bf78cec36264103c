#include "core/download/failure_cause.h"

#include <QList>
#include <QRegularExpression>

namespace tunwick {

namespace {

// Whose words a pattern reads.
enum class Source
{
    Tool, // yt-dlp, FFmpeg, or the system's words they pass on
    Ours, // a sentence of Tunwick's own: read back only to show a stored text
};

struct CausePattern
{
    const char *pattern; // lower case
    FailureCause cause;
    Source source = Source::Tool;
};

// The first pattern found in the lower-cased text decides. The file-system
// causes come first: a disk that filled up during a download also makes
// yt-dlp's later attempts fail with other words. Tunwick's own sentences
// (Source::Ours) only name the cause of a stored text to a person: a run
// decides by the cause its Error carries (failure_of).
const QList<CausePattern> PATTERNS{
    {"could not make a private copy of the cookies file", FailureCause::CookiesUnusable, Source::Ours},
    {"cannot be used:", FailureCause::CookiesUnusable, Source::Ours},
    {"no space left on device", FailureCause::DiskFull},
    {"errno 28", FailureCause::DiskFull},
    {"disk quota exceeded", FailureCause::DiskFull},
    {"enospc", FailureCause::DiskFull},
    {"there is not enough space on the disk", FailureCause::DiskFull},
    {"read-only file system", FailureCause::ReadOnlyFileSystem},
    {"errno 30", FailureCause::ReadOnlyFileSystem},
    {"permission denied", FailureCause::PermissionDenied},
    {"errno 13", FailureCause::PermissionDenied},
    {"access is denied", FailureCause::PermissionDenied},
    {"was stopped", FailureCause::Stopped, Source::Ours},
    // A search that could not be made (run_steps.h: search_failure_text),
    // before the words its reason may hold.
    {"no connection to youtube music", FailureCause::Offline, Source::Ours},
    {"youtube music error (http ", FailureCause::Network, Source::Ours},
    // YouTube's rate limit arrives as "Video unavailable. This content isn't
    // available, try again later. The current session has been rate-limited…":
    // it must be read before the plain "video unavailable" below.
    {"rate-limited by youtube", FailureCause::RateLimited},
    {"this content isn't available, try again later", FailureCause::RateLimited},
    {"this content isn\u2019t available, try again later", FailureCause::RateLimited},
    {"http error 429", FailureCause::RateLimited},
    {"too many requests", FailureCause::RateLimited},
    {"sign in to confirm your age", FailureCause::SignInRequired},
    {"age-restricted", FailureCause::SignInRequired},
    {"members-only", FailureCause::SignInRequired},
    {"join this channel", FailureCause::SignInRequired},
    {"only available to music premium members", FailureCause::SignInRequired},
    {"requires payment to watch", FailureCause::SignInRequired},
    {"private video", FailureCause::VideoUnavailable},
    {"video unavailable", FailureCause::VideoUnavailable},
    {"this video is not available", FailureCause::VideoUnavailable},
    {"has been removed", FailureCause::VideoUnavailable},
    {"not available in your country", FailureCause::VideoUnavailable},
    {"this live event will begin", FailureCause::VideoUnavailable},
    // A watch page that is not there; before "unable to download webpage", which is the network's.
    {"http error 404", FailureCause::VideoUnavailable},
    {"confirm you're not a bot", FailureCause::Blocked},
    {"confirm you\u2019re not a bot", FailureCause::Blocked},
    {"http error 403", FailureCause::Blocked},
    {"the following content is not available on this app", FailureCause::Blocked},
    {"requested format is not available", FailureCause::NoAudioFormat},
    {"no video formats found", FailureCause::NoAudioFormat},
    {"drm protected", FailureCause::NoAudioFormat},
    {"failed to produce", FailureCause::ConversionFailed, Source::Ours},
    {"transcode failed", FailureCause::ConversionFailed, Source::Ours},
    {"to write its tags", FailureCause::TaggingFailed, Source::Ours},
    {"cannot save the tags", FailureCause::TaggingFailed, Source::Ours},
    {"cannot tag", FailureCause::TaggingFailed, Source::Ours},
    // No network at all: nothing reaches any server.
    {"failed to resolve", FailureCause::Offline},
    {"name or service not known", FailureCause::Offline},
    {"temporary failure in name resolution", FailureCause::Offline},
    {"no address associated with hostname", FailureCause::Offline},
    {"network is unreachable", FailureCause::Offline},
    {"no route to host", FailureCause::Offline},
    {"connection refused", FailureCause::Offline},
    {"unable to download webpage", FailureCause::Network},
    {"connection reset", FailureCause::Network},
    {"remote end closed connection", FailureCause::Network},
    {"timed out", FailureCause::Network},
};

// "YouTube Music error (HTTP 503)" out of a failed search's text.
QString search_error_head(const QString &error_text)
{
    static const QRegularExpression head(QStringLiteral("YouTube Music error \\(HTTP \\d+\\)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = head.match(error_text);
    return match.hasMatch() ? match.captured(0) : QStringLiteral("YouTube Music error");
}

bool is_bot_check(const QString &lowered)
{
    return lowered.contains(QLatin1String("confirm you're not a bot"))
        || lowered.contains(QStringLiteral("confirm you\u2019re not a bot"));
}

QString text_of(FailureCause cause)
{
    switch (cause) {
    case FailureCause::Unknown:
        return QString();
    case FailureCause::DiskFull:
        return QStringLiteral("Disk full");
    case FailureCause::PermissionDenied:
        return QStringLiteral("Permission denied");
    case FailureCause::ReadOnlyFileSystem:
        return QStringLiteral("Read-only file system");
    case FailureCause::Stopped:
        return QStringLiteral("Stopped");
    case FailureCause::VideoUnavailable:
        return QStringLiteral("Video unavailable");
    case FailureCause::Blocked:
        return QStringLiteral("Blocked by YouTube \u2014 try cookies");
    case FailureCause::SignInRequired:
        return QStringLiteral("Needs sign-in \u2014 try cookies");
    case FailureCause::NoAudioFormat:
        return QStringLiteral("No audio format offered");
    case FailureCause::Network:
        return QStringLiteral("Network error");
    case FailureCause::ConversionFailed:
        return QStringLiteral("Conversion failed");
    case FailureCause::TaggingFailed:
        return QStringLiteral("Tagging failed");
    case FailureCause::CookiesUnusable:
        return QStringLiteral("Cookies file unusable");
    case FailureCause::RateLimited:
        return QStringLiteral("YouTube limit");
    case FailureCause::Offline:
        return QStringLiteral("No network");
    }
    return QString();
}

// The summary of the first row of the table that the text holds, of the
// rows that read the given sources.
FailureSummary classify(const QString &error_text, bool with_ours)
{
    const QString lowered = error_text.toLower();
    for (const CausePattern &row : PATTERNS) {
        if (row.source == Source::Ours && !with_ours)
            continue;
        if (lowered.contains(QString::fromUtf8(row.pattern))) {
            FailureSummary summary = summary_of(row.cause);
            summary.youtube_limit = summary.youtube_limit || is_bot_check(lowered);
            // The HTTP status YouTube answered with, where it tells the cause apart.
            if (row.cause == FailureCause::VideoUnavailable && lowered.contains(QLatin1String("http error 404")))
                summary.short_text = QStringLiteral("Video unavailable (HTTP 404)");
            else if (row.cause == FailureCause::Blocked && lowered.contains(QLatin1String("http error 403")))
                summary.short_text = QStringLiteral("Blocked by YouTube (HTTP 403)");
            else if (row.cause == FailureCause::Network
                     && lowered.contains(QLatin1String("youtube music error (http ")))
                summary.short_text = search_error_head(error_text);
            return summary;
        }
    }
    return {};
}

} // namespace

FailureSummary summary_of(FailureCause cause)
{
    FailureSummary summary;
    summary.cause = cause;
    summary.short_text = text_of(cause);
    summary.ends_run = cause == FailureCause::DiskFull || cause == FailureCause::PermissionDenied
        || cause == FailureCause::ReadOnlyFileSystem || cause == FailureCause::CookiesUnusable;
    summary.youtube_limit = cause == FailureCause::RateLimited;
    return summary;
}

FailureSummary classify_failure(const QString &error_text)
{
    return classify(error_text, true);
}

FailureSummary classify_tool_output(const QString &text)
{
    return classify(text, false);
}

FailureSummary failure_of(const QString &text, std::optional<FailureCause> cause)
{
    if (!cause)
        return classify_tool_output(text);
    FailureSummary summary = summary_of(*cause);
    // The words still tell an HTTP status apart ("Blocked by YouTube (HTTP
    // 403)") and a bot check from another block; they never change the cause.
    const FailureSummary said = classify_failure(text);
    if (said.cause == *cause) {
        summary.short_text = said.short_text;
        summary.youtube_limit = summary.youtube_limit || classify_tool_output(text).youtube_limit;
    }
    return summary;
}

FailureSummary failure_of(const std::exception_ptr &error)
{
    return failure_of(error_message(error), error_cause(error));
}

QString failure_short_text(const QString &error_text, int max_characters)
{
    const FailureSummary summary = classify_failure(error_text);
    if (!summary.short_text.isEmpty())
        return summary.short_text;
    QString line = error_text.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (line.size() <= max_characters)
        return line;
    // Cut at the last space before the limit, never inside a word.
    qsizetype cut = line.lastIndexOf(QLatin1Char(' '), max_characters);
    if (cut < max_characters / 2)
        cut = max_characters;
    return line.left(cut).trimmed() + QChar(0x2026);
}

} // namespace tunwick
