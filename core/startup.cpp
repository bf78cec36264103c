/*
 * Resolves FFmpeg's path, logs it before anything runs, then starts the program once with a
 * two-second limit and discards the result.
 */
#include "core/startup.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"

namespace tunwick {

void probe_ffmpeg()
{
    const QString ffmpeg = ffmpeg_path();
    log(QStringLiteral("ffmpeg resolved to: ") + ffmpeg);
    ProcessOptions options;
    options.timeout_ms = 2000;
    run_process(ffmpeg, {QStringLiteral("-version")}, options);
}

} // namespace tunwick
