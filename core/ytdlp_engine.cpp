/*
 * This is the answer of a build without an in-process yt-dlp engine: the engine is never
 * available, and every run fails at once with status 1 and a reason.
 */
#include "core/ytdlp_engine.h"

namespace tunwick {

bool ytdlp_engine_available()
{
    // This build carries no in-process engine.
    return false;
}

EngineRun _run_ytdlp_module(const QStringList &args, const QString &working_directory)
{
    Q_UNUSED(args);
    Q_UNUSED(working_directory);
    EngineRun run;
    run.status = 1;
    run.err = QStringLiteral("yt-dlp engine could not be loaded: this build carries no in-process engine");
    return run;
}

} // namespace tunwick
