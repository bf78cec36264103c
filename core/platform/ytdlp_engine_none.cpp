// A build without the embedded interpreter: the engine never loads, so the
// yt-dlp resolver never returns the engine's marker.

#include "core/platform/error.h"
#include "core/platform/ytdlp_engine.h"

namespace tunwick {

namespace {

const QString NO_ENGINE = QStringLiteral("this build carries no in-process engine");

} // namespace

bool ytdlp_engine_built()
{
    return false;
}

QString ytdlp_engine_python_version()
{
    return {};
}

bool ytdlp_engine_available()
{
    return false;
}

QString ytdlp_engine_version()
{
    throw Error(NO_ENGINE);
}

EngineRun _run_ytdlp_module(const QStringList &args, const QString &working_directory)
{
    Q_UNUSED(args);
    Q_UNUSED(working_directory);
    EngineRun run;
    run.status = 1;
    run.err = QStringLiteral("yt-dlp engine could not be loaded: ") + NO_ENGINE;
    return run;
}

void _set_ytdlp_engine_entry(const YtdlpEngineEntry &entry)
{
    Q_UNUSED(entry);
}

} // namespace tunwick
