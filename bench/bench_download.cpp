// Download overhead: the median wall time of download_m4a (stream copy of a
// three-minute tone served on loopback) with yt-dlp in the in-process engine
// and as a child process, against the same yt-dlp command and the same FFmpeg
// stream copy run bare, side by side in one run. The engine's start-up (the
// interpreter and yt-dlp's import) and its first download are made before the
// rounds and reported on their own.
//
//   bench_download [rounds]      (default 7)

#include "core/download/downloader_m4a.h"
#include "core/platform/hosts.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/ytdlp_engine.h"
#include "support/fake_youtube_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace tunwick;
using tunwick::testing::FakeYouTubeService;

namespace {

const QString VIDEO_ID = QStringLiteral("benchTone01");

// Takes the list by value so sorting leaves the caller's times in round order. {3, 1, 2} gives 2.
// {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2.0;
}

// Waits with no time limit. Both outputs are read and thrown away, and success means a normal exit
// with code 0.
bool run_bare(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(-1))
        return false;
    process.readAllStandardOutput();
    process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The same commands that download_m4a runs when its first attempt and the
// stream copy succeed, with the file handling left out.
double bare_round(const QString &folder)
{
    // The clock covers both tools but not the removal of files at the end.
    QElapsedTimer clock;
    clock.start();
    const QStringList ytdlp{"-f",
                            "ba[ext=m4a]/bestaudio[ext=m4a]/bestaudio",
                            "--no-playlist",
                            "--force-overwrites",
                            "--retries",
                            "5",
                            "--fragment-retries",
                            "5",
                            "--socket-timeout",
                            "30",
                            "-o",
                            folder + "/bare.%(ext)s",
                            ytmusic_origin() + "/watch?v=" + VIDEO_ID};
    if (!run_bare("yt-dlp", ytdlp))
        return -1;
    // yt-dlp picks the extension itself, so the downloaded file is found by the name pattern.
    const QStringList saved = QDir(folder).entryList({"bare.*"}, QDir::Files);
    if (saved.isEmpty())
        return -1;
    const QString source = QDir(folder).filePath(saved.first());
    if (!run_bare("ffmpeg", {"-y", "-i", source, "-vn", "-sn", "-c:a", "copy", QDir(folder).filePath("bare.out.m4a")}))
        return -1;
    // Read before the clean-up, so deleting the files is not counted; the folder is then empty for
    // the next round.
    const double elapsed = clock.nsecsElapsed() / 1e9;
    for (const QString &name : QDir(folder).entryList(QDir::Files))
        QFile::remove(QDir(folder).filePath(name));
    return elapsed;
}

// Times download_m4a with the given yt-dlp, where INTERNAL_YTDLP selects the in-process engine. A
// thrown error becomes -1, as a failed step does in bare_round.
double our_round(const QString &folder, const QString &ytdlp)
{
    DownloadOptions options;
    options.yt_dlp_bin = ytdlp;
    options.ffmpeg_bin = QStringLiteral("ffmpeg");
    QElapsedTimer clock;
    clock.start();
    try {
        download_m4a(VIDEO_ID, folder, QStringLiteral("Bench Artist - Three Minute Tone"), options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "download_m4a failed: %s\n", e.what());
        return -1;
    }
    const double elapsed = clock.nsecsElapsed() / 1e9;
    for (const QString &name : QDir(folder).entryList(QDir::Files))
        QFile::remove(QDir(folder).filePath(name));
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A non-numeric or non-positive argument converts to at most 0 and is raised to 1 round.
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 7;
    // Both tools must be on PATH, because the child and bare sides start them by name.
    for (const char *tool : {"yt-dlp", "ffmpeg"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "%s not found on PATH\n", tool);
            return 1;
        }
    }
    QTemporaryDir scratch;
    const QString tone = scratch.filePath("tone.m4a");
    std::printf("making a three-minute tone...\n");
    std::fflush(stdout);
    // Makes a 180-second 440 Hz sine tone as 128 kbit/s AAC, which the fake service then serves as
    // the video's audio.
    const ProcessResult made = run_process("ffmpeg",
                                           {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=180",
                                            "-c:a", "aac", "-b:a", "128k", tone});
    QFile file(tone);
    if (made.exit_status != 0 || !file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "could not make the tone: %s\n", qPrintable(made.err));
        return 1;
    }
    const QByteArray media = file.readAll();

    FakeYouTubeService service;
    service.export_environment();
    service.add_watch_audio(VIDEO_ID, media, "m4a", "audio/mp4");

    // The values index side_names and times, so the three must stay in the same order.
    enum Side
    {
        ENGINE,
        CHILD,
        BARE
    };
    const char *const side_names[] = {"engine", "child process", "bare"};
    QElapsedTimer start_clock;
    start_clock.start();
    // The time taken by ytdlp_engine_available is reported as the engine's start-up and import.
    const bool with_engine = ytdlp_engine_available();
    const double start_seconds = start_clock.nsecsElapsed() / 1e9;
    QList<Side> sides{CHILD, BARE};
    if (with_engine) {
        sides.prepend(ENGINE);
        QDir(scratch.path()).mkpath("engine");
        // This first engine download runs outside the rounds, so its one-off cost stays out of the
        // engine's median.
        const double first = our_round(scratch.filePath("engine"), INTERNAL_YTDLP);
        if (first < 0) {
            std::fprintf(stderr, "the engine's first download failed\n");
            return 1;
        }
        std::printf("engine start-up and import: %.3f s, first download: %.3f s\n", start_seconds, first);
    } else {
        std::printf("no in-process engine in this build (or yt_dlp not importable): engine side left out\n");
    }
    QDir(scratch.path()).mkpath("child");
    QDir(scratch.path()).mkpath("bare");
    // Indexed by Side; without the engine, the ENGINE list stays empty and is never used.
    QList<double> times[3];
    for (int round = 0; round < rounds; ++round) {
        // Rotate the order so that no side always runs on a warm or cold cache.
        for (qsizetype i = 0; i < sides.size(); ++i) {
            // With three sides, round 0 runs ENGINE, CHILD, BARE, round 1 runs CHILD, BARE,
            // ENGINE, and round 2 runs BARE, ENGINE, CHILD.
            const Side side = sides.at((round + i) % sides.size());
            double seconds = -1;
            if (side == ENGINE)
                seconds = our_round(scratch.filePath("engine"), INTERNAL_YTDLP);
            else if (side == CHILD)
                seconds = our_round(scratch.filePath("child"), QStringLiteral("yt-dlp"));
            else
                seconds = bare_round(scratch.filePath("bare"));
            // Any failed round ends the benchmark with status 1, and no medians are printed.
            if (seconds < 0) {
                std::fprintf(stderr, "round %d failed (%s)\n", round + 1, side_names[side]);
                return 1;
            }
            times[side].append(seconds);
        }
        std::printf("round %d:", round + 1);
        // Prints in list order, not the rotated order the round ran in.
        for (const Side side : sides)
            std::printf(" %s %.3f s", side_names[side], times[side].last());
        std::printf("\n");
        std::fflush(stdout);
    }
    const double bare_median = median(times[BARE]);
    const double child_median = median(times[CHILD]);
    std::printf("media: %lld bytes (3:00 AAC tone), rounds: %d\n", static_cast<long long>(media.size()), rounds);
    if (with_engine)
        std::printf("median download_m4a, engine:        %.3f s\n", median(times[ENGINE]));
    std::printf("median download_m4a, child process: %.3f s\n", child_median);
    std::printf("median bare yt-dlp + ffmpeg copy:   %.3f s\n", bare_median);
    // The targets are only printed; the exit status stays 0 whether they are met or not.
    if (with_engine)
        std::printf("ratio engine / bare: %.3f (target < 0.80)\n", median(times[ENGINE]) / bare_median);
    std::printf("ratio child process / bare: %.3f (target <= 1.10)\n", child_median / bare_median);
    return 0;
}
