// A whole batch through the pipeline worker: a CSV of tracks searched on the
// loopback YouTube Music fake, downloaded with the real yt-dlp and converted
// with the real FFmpeg, tagged, paced. Prints the median wall time per track
// and how it splits into child processes (yt-dlp, FFmpeg), the fixed pauses
// of the run, and everything else (our own work: searches on loopback,
// parsing, the cover fetch, tagging, signals).
//
//   bench_pipeline [tracks] [clip seconds]      (default 20 tracks of 180 s)
//
// yt-dlp and FFmpeg run through small bash wrappers that note when the real
// tool starts and ends; the wrapper's own start (a few milliseconds) falls
// into "everything else".

#include "support/pipeline_fixture.h"
#include "ui/pipeline_worker.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <cstdio>
#include <thread>

using namespace tunwick;
using tunwick::testing::PipelineFixture;
using tunwick::testing::TempTree;

namespace {

double now_s()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2.0;
}

double sum(const QList<double> &values)
{
    double total = 0.0;
    for (double value : values)
        total += value;
    return total;
}

// A bash script that runs program with its arguments and appends
// "{name} {start} {end}" (seconds since the epoch) to $BENCH_TIMES.
QByteArray timing_wrapper(const QString &name, const QString &program)
{
    return "#!/bin/bash\nstart=$EPOCHREALTIME\n\"" + program.toUtf8() + "\" \"$@\"\nstatus=$?\nprintf '"
        + name.toUtf8() + " %s %s\\n' \"$start\" \"$EPOCHREALTIME\" >> \"$BENCH_TIMES\"\nexit $status\n";
}

struct ToolRun
{
    QString tool;
    double start = 0.0;
    double end = 0.0;
};

QList<ToolRun> read_tool_runs(const QString &path)
{
    QList<ToolRun> runs;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return runs;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = QByteArray(line).replace(',', '.').split(' ');
        if (parts.size() == 3)
            runs.append({QString::fromUtf8(parts[0]), parts[1].toDouble(), parts[2].toDouble()});
    }
    return runs;
}

struct Pause
{
    double start = 0.0;
    double end = 0.0;
    double asked = 0.0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    register_meta_types();
    const int track_count = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 20;
    const double clip_seconds = argc > 2 ? std::max(1.0, QByteArray(argv[2]).toDouble()) : 180.0;
    const QString ytdlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (ytdlp.isEmpty() || ffmpeg.isEmpty() || bash.isEmpty()) {
        std::fprintf(stderr, "yt-dlp, ffmpeg and bash are needed\n");
        return 1;
    }

    PipelineFixture fixture(QStringLiteral("Bench Mix"), clip_seconds);
    if (!fixture.is_ready()) {
        std::fprintf(stderr, "could not make the audio clip\n");
        return 1;
    }
    for (int i = 0; i < track_count; ++i)
        fixture.add_track({QStringLiteral("Bench Song %1").arg(i + 1), QStringLiteral("Bench Band"),
                           QStringLiteral("Benchmarks"), QStringLiteral("bench%1").arg(i + 1, 6, 10, QLatin1Char('0')),
                           PipelineFixture::Video::Audio});
    TempTree work;
    const QString times = work.path(QStringLiteral("times.txt"));
    qputenv("BENCH_TIMES", times.toUtf8());
    qputenv("XDG_CONFIG_HOME", fixture.ytdlp_config_home().toUtf8());
    const QString ytdlp_wrapper = work.write(QStringLiteral("tools/yt-dlp"), timing_wrapper("yt-dlp", ytdlp), true);
    const QString ffmpeg_wrapper = work.write(QStringLiteral("tools/ffmpeg"), timing_wrapper("ffmpeg", ffmpeg), true);

    PipelineWorker worker(fixture.write_csv(), work.path(QStringLiteral("out")), std::nullopt, QStringLiteral("m4a"),
                          false, true, true, ytdlp_wrapper, ffmpeg_wrapper, std::nullopt, std::nullopt, std::nullopt);
    // Everything below runs on the worker's thread (direct connections).
    QMutex mutex;
    double first_start = 0.0;
    QList<double> track_ends; // after each track's closing 0.02-second pause
    QList<Pause> pauses;
    QObject::connect(&worker, &PipelineWorker::sig_match_stats, [&](int matched, int skipped) {
        if (matched == 0 && skipped == 0) {
            QMutexLocker lock(&mutex);
            first_start = now_s();
        }
    });
    worker.set_sleep_function([&](double seconds) {
        const double start = now_s();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double end = now_s();
        QMutexLocker lock(&mutex);
        pauses.append({start, end, seconds});
        if (seconds == 0.02)
            track_ends.append(end);
    });
    QString message;
    qsizetype done = 0;
    QObject::connect(&worker, &PipelineWorker::sig_done,
                     [&](const QString &text, const QList<Track> &done_tracks, const QList<SkippedTrack> &,
                         const QList<FailedTrack> &) {
                         message = text;
                         done = done_tracks.size();
                     });

    const double run_start = now_s();
    worker.start();
    worker.wait();
    const double run_end = now_s();
    if (done != track_count || track_ends.size() != track_count) {
        std::fprintf(stderr, "the run did not download every track: %s (%lld of %d)\n", qPrintable(message),
                     static_cast<long long>(done), track_count);
        return 1;
    }

    const QList<ToolRun> tool_runs = read_tool_runs(times);
    QList<double> wall, ytdlp_s, ffmpeg_s, pause_s, other_s, other_share;
    int ytdlp_runs = 0;
    int ffmpeg_runs = 0;
    for (int i = 0; i < track_count; ++i) {
        const double start = i == 0 ? first_start : track_ends.at(i - 1);
        const double end = track_ends.at(i);
        const auto inside = [&](double t) { return t >= start && t < end; };
        double y = 0.0;
        double f = 0.0;
        double p = 0.0;
        for (const ToolRun &run : tool_runs) {
            if (!inside(run.start))
                continue;
            if (run.tool == QLatin1String("yt-dlp")) {
                y += run.end - run.start;
                ++ytdlp_runs;
            } else {
                f += run.end - run.start;
                ++ffmpeg_runs;
            }
        }
        for (const Pause &pause : pauses) {
            if (inside(pause.start))
                p += pause.end - pause.start;
        }
        const double w = end - start;
        wall << w;
        ytdlp_s << y;
        ffmpeg_s << f;
        pause_s << p;
        other_s << w - y - f - p;
        other_share << (w - y - f - p) / w;
    }

    const double asked_pauses = std::accumulate(pauses.cbegin(), pauses.cend(), 0.0,
                                                [](double total, const Pause &pause) { return total + pause.asked; });
    std::printf("pipeline: %d tracks, %.0f-second clips, m4a stream copy, real yt-dlp and FFmpeg on loopback\n",
                track_count, clip_seconds);
    std::printf("  whole run: %.2f s (%d yt-dlp runs, %d FFmpeg runs, fixed pauses asked: %.2f s)\n",
                run_end - run_start, ytdlp_runs, ffmpeg_runs, asked_pauses);
    std::printf("  per track, median     wall %7.3f s\n", median(wall));
    std::printf("    child processes     yt-dlp %7.3f s   FFmpeg %7.3f s\n", median(ytdlp_s), median(ffmpeg_s));
    std::printf("    fixed pauses        %7.3f s\n", median(pause_s));
    std::printf("    everything else     %7.3f s  (%.1f %% of the track's time)\n", median(other_s),
                100.0 * median(other_share));
    std::printf("  totals over the tracks: wall %.2f s = yt-dlp %.2f s + FFmpeg %.2f s + pauses %.2f s + else %.2f s "
                "(%.1f %%)\n",
                sum(wall), sum(ytdlp_s), sum(ffmpeg_s), sum(pause_s), sum(other_s),
                100.0 * sum(other_s) / sum(wall));
    return 0;
}
