// ReplayGain's cost: the median wall time of each conversion a download runs
// (MP3 encode, M4A re-encode, M4A stream copy) on a four-minute stereo track,
// bare, with the loudness meter inside the conversion (loudness_filter_args,
// or loudness_null_output_args for the copy, as the downloads run it) and with
// that meter's true peak left out (the loudness alone), side by side in one
// run; and the standalone measurement alone. Wall and processor time, both
// against the bare conversion.
//
//   bench_replaygain [rounds] [seconds]      (defaults 5 and 240)

#include "core/download/loudness.h"
#include "core/platform/process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

using namespace tunwick;

namespace {

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2.0;
}

QString ffmpeg_program()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

// Processor seconds the finished child processes have used so far (user and
// system), which a busy machine changes far less than wall time; 0 where
// the system does not tell.
double children_cpu_seconds()
{
#ifdef Q_OS_UNIX
    rusage usage{};
    if (getrusage(RUSAGE_CHILDREN, &usage) == 0)
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
    return 0.0;
}

struct Timing
{
    double wall = -1.0; // negative when a run failed
    double cpu = 0.0;
};

// One FFmpeg run, timed.
Timing timed_run(const QStringList &args, QString *err = nullptr)
{
    QElapsedTimer clock;
    const double cpu = children_cpu_seconds();
    clock.start();
    const ProcessResult run =
        run_process(ffmpeg_program(), QStringList{"-hide_banner", "-nostdin", "-nostats", "-y"} + args);
    Timing timing{clock.nsecsElapsed() / 1e9, children_cpu_seconds() - cpu};
    if (err)
        *err = run.err;
    if (run.exit_status != 0)
        timing.wall = -1.0;
    return timing;
}

struct Case
{
    const char *name;
    QStringList bare;
    QStringList measured;
};

// The measured run with the meter's peak left out: what the loudness alone
// costs, the floor of any measurement by FFmpeg's meter.
QStringList without_peak(QStringList args)
{
    for (QString &arg : args)
        arg.replace(QLatin1String("peak=true"), QLatin1String("peak=none"));
    return args;
}

// "1.234 s (+12.3 %)" against the bare figure, or the bare figure alone.
QByteArray figure(double value, double bare = 0.0)
{
    QByteArray text = QByteArray::number(value, 'f', 3) + " s";
    if (bare > 0.0)
        text += " (" + QByteArray(value >= bare ? "+" : "") + QByteArray::number((value - bare) / bare * 100.0, 'f', 1)
            + " %)";
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int seconds = argc > 2 ? std::max(10, atoi(argv[2])) : 240;
    if (ffmpeg_program().isEmpty()) {
        std::fprintf(stderr, "ffmpeg not found on PATH\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.m4a"));
    // Music-like material: pink noise under a moving tone, stereo, 44.1 kHz AAC as YouTube serves it.
    const double made =
        timed_run({"-f", "lavfi", "-i", QStringLiteral("anoisesrc=color=pink:amplitude=0.3:d=%1:r=44100").arg(seconds),
                   "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:beep_factor=4:d=%1:r=44100").arg(seconds),
                   "-filter_complex", "[0:a][1:a]amix=inputs=2,aformat=channel_layouts=stereo", "-c:a", "aac", "-b:a",
                   "128k", source})
            .wall;
    if (made < 0) {
        std::fprintf(stderr, "could not make the source track\n");
        return 1;
    }
    const QString mp3 = dir.filePath(QStringLiteral("out.mp3"));
    const QString m4a = dir.filePath(QStringLiteral("out.m4a"));
    const QString chain = QStringLiteral("bass=g=4,treble=g=-2");
    const QList<Case> cases = {
        {"mp3 encode (-q:a 0)", QStringList{"-i", source, "-codec:a", "libmp3lame", "-q:a", "0", mp3},
         QStringList{"-i", source} + loudness_filter_args() + QStringList{"-codec:a", "libmp3lame", "-q:a", "0", mp3}},
        {"m4a re-encode with equalizer",
         QStringList{"-i", source, "-vn", "-sn", "-af", chain, "-c:a", "aac", "-b:a", "192k", m4a},
         QStringList{"-i", source, "-vn", "-sn"} + loudness_filter_args(chain)
             + QStringList{"-c:a", "aac", "-b:a", "192k", m4a}},
        {"m4a stream copy", QStringList{"-i", source, "-vn", "-sn", "-c:a", "copy", m4a},
         QStringList{"-i", source, "-vn", "-sn", "-c:a", "copy", m4a} + loudness_null_output_args()},
    };

    std::printf("ReplayGain measurement, %d s stereo track, median of %d rounds\n", seconds, rounds);
    std::printf("%-30s %-6s %-12s %-22s %-22s\n", "conversion", "", "bare", "meter in the graph", "loudness alone");
    for (const Case &entry : cases) {
        QList<double> wall[3], cpu[3];
        for (int round = 0; round < rounds; ++round) {
            QString err;
            const Timing timings[3] = {timed_run(entry.bare), timed_run(entry.measured, &err),
                                       timed_run(without_peak(entry.measured))};
            if (!parse_ebur128_summary(err)) {
                std::fprintf(stderr, "%s: no loudness summary\n", entry.name);
                return 1;
            }
            for (int i = 0; i < 3; ++i) {
                if (timings[i].wall < 0) {
                    std::fprintf(stderr, "%s: a run failed\n", entry.name);
                    return 1;
                }
                wall[i].append(timings[i].wall);
                cpu[i].append(timings[i].cpu);
            }
        }
        for (const auto &[label, values] : {std::pair{"wall", wall}, std::pair{"cpu", cpu}}) {
            const double bare = median(values[0]);
            std::printf("%-30s %-6s %-12s %-22s %-22s\n", label == std::string("wall") ? entry.name : "", label,
                        figure(bare).constData(), figure(median(values[1]), bare).constData(),
                        figure(median(values[2]), bare).constData());
        }
    }
    QList<double> alone;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        if (!measure_replaygain(ffmpeg_program(), source)) {
            std::fprintf(stderr, "standalone measurement failed\n");
            return 1;
        }
        alone.append(clock.nsecsElapsed() / 1e9);
    }
    std::printf("%-30s %-6s %s\n", "standalone measurement", "wall", figure(median(alone)).constData());
    return 0;
}
