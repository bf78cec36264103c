#include "core/platform/startup.h"

#include "core/platform/log.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"

#include <QProcess>
#include <QTimer>

namespace tunwick {

namespace {

// Ends a run still going; the wait only reaps a killed child.
void _end_run(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(1000);
}

} // namespace

FfmpegTrialRun::FfmpegTrialRun(const QString &ffmpeg) : _process(std::make_unique<QProcess>())
{
    _process->setProgram(ffmpeg);
    _process->setArguments({QStringLiteral("-version")});
    _process->setStandardInputFile(QProcess::nullDevice());
    _process->setStandardOutputFile(QProcess::nullDevice());
    _process->setStandardErrorFile(QProcess::nullDevice());
    apply_hidden_console(*_process);
    _process->start(); // a failure to start is ignored
    // The limit is kept by the event loop of the thread that started the run.
    QProcess *process = _process.get();
    QTimer::singleShot(TIMEOUT_MS, process, [process] { _end_run(*process); });
}

FfmpegTrialRun::~FfmpegTrialRun()
{
    _end_run(*_process);
}

qint64 FfmpegTrialRun::process_id() const
{
    return _process->processId();
}

std::unique_ptr<FfmpegTrialRun> probe_ffmpeg()
{
    const QString ffmpeg = ffmpeg_path();
    log(QStringLiteral("ffmpeg resolved to: ") + ffmpeg);
    return std::make_unique<FfmpegTrialRun>(ffmpeg);
}

} // namespace tunwick
