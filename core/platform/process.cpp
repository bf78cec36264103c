#include "core/platform/process.h"

#include "core/platform/error.h"
#include "core/platform/safe_file.h"
#include "core/platform/ytdlp_engine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace tunwick {

QString decode_tool_output(const QByteArray &bytes)
{
    return QString::fromLocal8Bit(bytes);
}

namespace {

std::atomic_bool cancel_everything{false};
std::atomic_bool isolate_children{false};

QString describe_process_error(QProcess::ProcessError error, const QString &program, const QString &detail)
{
    switch (error) {
    case QProcess::FailedToStart:
        return QStringLiteral("Failed to start %1: %2").arg(program, detail);
    case QProcess::Crashed:
        return QStringLiteral("%1 crashed").arg(program);
    case QProcess::Timedout:
        return QStringLiteral("%1 timed out").arg(program);
    case QProcess::ReadError:
    case QProcess::WriteError:
        return QStringLiteral("I/O error talking to %1: %2").arg(program, detail);
    case QProcess::UnknownError:
        break;
    }
    return QStringLiteral("%1 failed: %2").arg(program, detail);
}

// The folder every child starts in unless told otherwise: an empty folder of
// ours in Tunwick's data folder, so that no file in the folder Tunwick was
// started from, nor in an output folder, is read by a tool as its own
// (yt-dlp reads a "yt-dlp.conf" in its current folder). Kept from run to run,
// so that a killed run leaves nothing behind. Throws Error when it cannot be
// made.
QString children_working_folder()
{
    static QMutex mutex;
    static QString made;
    QMutexLocker lock(&mutex);
    if (!made.isEmpty() && file_kind(made) == FileKind::Folder)
        return made;
    const QString data = QDir::homePath() + QStringLiteral("/.local/share/tunwick");
    const QString folder = data + QStringLiteral("/work");
    QDir().mkpath(data);
#ifdef Q_OS_WIN
    QDir().mkdir(folder);
#else
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
#endif
    // A link or a file under the name is not a folder of ours.
    if (file_kind(folder) != FileKind::Folder)
        throw Error(QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
    made = folder;
    return made;
}

// A relative program path with a folder part would otherwise be looked up
// from the child's current folder.
QString program_from_here(const QString &program)
{
    if (QDir::isAbsolutePath(program))
        return program;
    const bool has_folder = program.contains(QLatin1Char('/'))
#ifdef Q_OS_WIN
        || program.contains(QLatin1Char('\\'))
#endif
        ;
    return has_folder ? QFileInfo(program).absoluteFilePath() : program;
}

} // namespace

void cancel_all_processes()
{
    cancel_everything.store(true);
    // yt-dlp run in-process ends with the child processes.
    stop_ytdlp_engine();
}

bool all_processes_cancelled()
{
    return cancel_everything.load();
}

void isolate_children_from_terminal(bool on)
{
    isolate_children.store(on);
}

void apply_hidden_console(QProcess &process)
{
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *cpa) {
        cpa->flags |= CREATE_NO_WINDOW;
        cpa->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        cpa->startupInfo->wShowWindow = SW_HIDE;
    });
#else
    Q_UNUSED(process);
#endif
}

ProcessResult run_process(const QString &program, const QStringList &args, const ProcessOptions &options)
{
    ProcessResult result;
    QString working_directory = options.working_directory;
    if (working_directory.isEmpty()) {
        try {
            working_directory = children_working_folder();
        } catch (const Error &error) {
            result.error_text = QStringLiteral("Failed to start %1: %2").arg(program, error.message());
            return result;
        }
    }
    QProcess process;
    process.setProgram(program_from_here(program));
    process.setArguments(args);
    process.setProcessChannelMode(options.merge_error_into_output ? QProcess::MergedChannels
                                                                  : QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    if (options.environment)
        process.setProcessEnvironment(*options.environment);
    process.setWorkingDirectory(working_directory);
    apply_hidden_console(process);
#ifdef Q_OS_UNIX
    if (isolate_children.load())
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif

    if (cancel_everything.load()) {
        result.cancelled = true;
        result.error_text = QStringLiteral("%1 was stopped").arg(program);
        return result;
    }
    process.start();
    if (!process.waitForStarted(-1)) {
        result.error_text = describe_process_error(process.error(), program, process.errorString());
        return result;
    }
    result.started = true;

    // Wait in slices so that the stop flag is noticed; QProcess keeps draining
    // both pipes meanwhile, so a chatty child never blocks on a full pipe.
    QElapsedTimer clock;
    clock.start();
    while (true) {
        int slice = 100;
        if (options.timeout_ms >= 0) {
            const qint64 left = options.timeout_ms - clock.elapsed();
            if (left <= 0) {
                result.timed_out = true;
                break;
            }
            slice = static_cast<int>(std::min<qint64>(slice, left));
        }
        if (process.waitForFinished(slice) || process.state() == QProcess::NotRunning)
            break;
        if ((options.cancel && options.cancel->load()) || cancel_everything.load()) {
            result.cancelled = true;
            break;
        }
    }
    if (result.timed_out || result.cancelled) {
        process.kill();
        process.waitForFinished(5000);
        result.error_text = result.timed_out
            ? QStringLiteral("%1 timed out after %2 ms").arg(program, QString::number(options.timeout_ms))
            : QStringLiteral("%1 was stopped").arg(program);
    }

    result.out = decode_tool_output(process.readAllStandardOutput());
    if (!options.merge_error_into_output)
        result.err = decode_tool_output(process.readAllStandardError());
    if (!result.timed_out && !result.cancelled) {
        if (process.exitStatus() == QProcess::CrashExit) {
            result.crashed = true;
            result.error_text = describe_process_error(QProcess::Crashed, program, QString());
        } else {
            result.exit_status = process.exitCode();
        }
    }
    return result;
}

} // namespace tunwick
