#pragma once

#include <QElapsedTimer>

#include <memory>

class QProcess;

namespace tunwick {

// FFmpeg's start-up trial run: "ffmpeg -version" with a 2-second limit, its
// outcome ignored. It runs while the main window is being built (loading
// FFmpeg's libraries costs about a third of a second), and the handle waits
// for it, within the same limit, when it is destroyed.
class FfmpegTrialRun
{
public:
    explicit FfmpegTrialRun(const QString &ffmpeg);
    ~FfmpegTrialRun();

    FfmpegTrialRun(const FfmpegTrialRun &) = delete;
    FfmpegTrialRun &operator=(const FfmpegTrialRun &) = delete;

    static constexpr int TIMEOUT_MS = 2000;

private:
    std::unique_ptr<QProcess> _process;
    QElapsedTimer _clock;
};

// Locates FFmpeg, logs "ffmpeg resolved to: {path}" and starts the trial run.
// Throws when FFmpeg cannot be located (no log line then).
std::unique_ptr<FfmpegTrialRun> probe_ffmpeg();

} // namespace tunwick
