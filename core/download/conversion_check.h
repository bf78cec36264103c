#pragma once

// What an FFmpeg conversion must show before its output may replace anything:
// a zero exit status, an output file that is a regular file with content, and
// no write failure in its messages. FFmpeg can finish with status 0 after the
// disk filled up under it (the muxer's trailer failed), leaving a cut-off file.

#include "core/download/downloader_runner.h"
#include "core/platform/error.h"

#include <QString>

namespace tunwick {

// The length in seconds of FFmpeg's first input ("Duration: 00:03:21.45"), 0
// when its messages do not tell.
double _ffmpeg_input_seconds(const QString &messages);

// The first line of FFmpeg's messages that tells of a failed write ("No space
// left on device", "Error writing trailer", "av_interleaved_write_frame()"),
// or "" when none does.
QString _ffmpeg_write_failure(const QString &messages);

// The cause of a failed conversion from FFmpeg's words: what they name (a
// full disk, a folder that refuses, …), else ConversionFailed. A lost network
// connection never is a conversion's cause.
FailureCause _conversion_cause(const QString &ffmpeg_words);

// Checks a finished conversion into output. Throws DownloadError starting with
// what ("failed to produce .m4a: …") and naming the cause; returns the input's
// length in seconds (0 when unknown).
double _check_conversion(const ToolRun &run, const QString &output, const QString &what);

} // namespace tunwick
