/*
 * Checks a finished FFmpeg ToolRun in three steps: write-failure markers in stderr and stdout
 * first, then the exit status, then the output file. Each failure throws DownloadError with what
 * as the prefix and a cause from _conversion_cause. That cause is derived from
 * classify_tool_output, with unknown and network answers turned into ConversionFailed. On success
 * it returns the input length from _ffmpeg_input_seconds.
 */
#include "core/download/conversion_check.h"

#include "core/download/failure_cause.h"
#include "core/platform/error.h"
#include "core/platform/safe_file.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace tunwick {

double _ffmpeg_input_seconds(const QString &messages)
{
    // Only the first match is used. For example, "Duration: 00:03:21.45" gives 0*3600 + 3*60 +
    // 21.45 = 201.45.
    static const QRegularExpression duration(QStringLiteral("Duration:\\s*(\\d+):(\\d{2}):(\\d{2}(?:\\.\\d+)?)"));
    const QRegularExpressionMatch match = duration.match(messages);
    if (!match.hasMatch())
        return 0;
    return match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60 + match.captured(3).toDouble();
}

QString _ffmpeg_write_failure(const QString &messages)
{
    static const char *const MARKERS[] = {"no space left on device",
                                          "disk quota exceeded",
                                          "error writing trailer",
                                          "av_interleaved_write_frame()",
                                          "error submitting a packet to the muxer",
                                          "read-only file system",
                                          "permission denied"};
    // The markers are lowercase and each line is lowered, so the match ignores case. The first hit
    // is returned in its original case.
    for (const QString &line : messages.split(QLatin1Char('\n'))) {
        const QString lowered = line.toLower();
        for (const char *marker : MARKERS) {
            if (lowered.contains(QLatin1String(marker)))
                return line.trimmed();
        }
    }
    return QString();
}

FailureCause _conversion_cause(const QString &ffmpeg_words)
{
    const FailureCause said = classify_tool_output(ffmpeg_words).cause;
    // Causes such as a full disk or a refusing folder pass through unchanged. Unknown, Offline and
    // Network all become ConversionFailed.
    if (said == FailureCause::Unknown || said == FailureCause::Offline || said == FailureCause::Network)
        return FailureCause::ConversionFailed;
    return said;
}

double _check_conversion(const ToolRun &run, const QString &output, const QString &what)
{
    // stderr comes first, so its lines are searched for markers and for the duration before
    // stdout's.
    const QString messages = run.err + QLatin1Char('\n') + run.out;
    const QString write_failure = _ffmpeg_write_failure(messages);
    if (!write_failure.isEmpty())
        throw DownloadError(what + write_failure, _conversion_cause(write_failure));
    if (run.status != 0) {
        const QString summary = _summarize_tool_output(run.err, run.out);
        throw DownloadError(what + summary, _conversion_cause(summary));
    }
    // A missing path, a directory or an empty file all fail here.
    if (file_kind(output) != FileKind::Regular || QFileInfo(output).size() <= 0)
        throw DownloadError(what + QStringLiteral("FFmpeg wrote no audio"), FailureCause::ConversionFailed);
    return _ffmpeg_input_seconds(messages);
}

} // namespace tunwick
