#pragma once

#include <QtGlobal>

#include <memory>

class QProcess;
class QString;

namespace tunwick {

// FFmpeg's start-up trial run: "ffmpeg -version" with a 2-second limit, its
// outcome ignored. It starts once the window is on screen (loading FFmpeg's
// libraries costs about a third of a second of processor time, which the
// window's first paint does not wait for). A run still going at the limit,
// or when the handle is destroyed, is killed and reaped: the program's exit
// never waits for it and leaves no process behind.
class FfmpegTrialRun
{
public:
    explicit FfmpegTrialRun(const QString &ffmpeg);
    ~FfmpegTrialRun();

    FfmpegTrialRun(const FfmpegTrialRun &) = delete;
    FfmpegTrialRun &operator=(const FfmpegTrialRun &) = delete;

    static constexpr int TIMEOUT_MS = 2000;

    // The child's process id while it runs, else 0.
    qint64 process_id() const;

private:
    std::unique_ptr<QProcess> _process;
};

// Locates FFmpeg, logs "ffmpeg resolved to: {path}" and starts the trial run.
// Throws when FFmpeg cannot be located (no log line then).
std::unique_ptr<FfmpegTrialRun> probe_ffmpeg();

} // namespace tunwick
