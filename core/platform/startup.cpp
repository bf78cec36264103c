#include "core/platform/startup.h"

#include "core/platform/log.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"

#include <QProcess>

#include <algorithm>

namespace tunwick {

FfmpegTrialRun::FfmpegTrialRun(const QString &ffmpeg) : _process(std::make_unique<QProcess>())
{
    _process->setProgram(ffmpeg);
    _process->setArguments({QStringLiteral("-version")});
    _process->setStandardInputFile(QProcess::nullDevice());
    _process->setStandardOutputFile(QProcess::nullDevice());
    _process->setStandardErrorFile(QProcess::nullDevice());
    apply_hidden_console(*_process);
    _clock.start();
    _process->start(); // a failure to start is ignored
}

FfmpegTrialRun::~FfmpegTrialRun()
{
    if (_process->state() == QProcess::NotRunning)
        return;
    const int left = static_cast<int>(std::max<qint64>(0, TIMEOUT_MS - _clock.elapsed()));
    if (!_process->waitForFinished(left)) {
        _process->kill();
        _process->waitForFinished(1000);
    }
}

std::unique_ptr<FfmpegTrialRun> probe_ffmpeg()
{
    const QString ffmpeg = ffmpeg_path();
    log(QStringLiteral("ffmpeg resolved to: ") + ffmpeg);
    return std::make_unique<FfmpegTrialRun>(ffmpeg);
}

} // namespace tunwick
