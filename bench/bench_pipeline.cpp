// A whole batch through the pipeline worker: a CSV of tracks searched on the
// loopback YouTube Music fake, downloaded with the real yt-dlp and converted
// with the real FFmpeg, tagged, paced. The fake answers like a real network
// does: 40 ms more for every request, and 150 ms more for the first request
// on a new connection (the TCP and TLS handshakes). Every track takes twelve
// searches (six queries, songs and videos).
//
// Prints, for the run as it was before (a new connection for every search,
// searches between downloads) and as it is now (one client whose connections
// stay open, the next track's search running during the download): the
// median wall time per track beside the bare yt-dlp + FFmpeg time and the
// pauses, and how the rest splits. Then a re-run of a 200-track playlist
// whose files are all there, through tunwick-cli (preflight included): its
// wall time and the requests it made.
//
//   bench_pipeline [tracks] [clip seconds] [re-run tracks]   (default 12, 180, 200)
//
// yt-dlp and FFmpeg run through small bash wrappers that note when the real
// tool starts and ends; the wrapper's own start (a few milliseconds) falls
// into "everything else".

#include "core/import/csv_import.h"
#include "core/library/download_record.h"
#include "core/model/naming.h"
#include "core/platform/process.h"
#include "core/run/pipeline_worker.h"
#include "core/search/ytmusic_client.h"
#include "core/search/ytmusic_match.h"
#include "support/pipeline_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <thread>

using namespace tunwick;
using tunwick::testing::PipelineFixture;
using tunwick::testing::TempTree;

namespace {

constexpr int REQUEST_LATENCY_MS = 40;
constexpr int CONNECTION_LATENCY_MS = 150;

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
    return "#!/bin/bash\nstart=$EPOCHREALTIME\n\"" + program.toUtf8() + "\" \"$@\"\nstatus=$?\nprintf '" + name.toUtf8()
        + " %s %s\\n' \"$start\" \"$EPOCHREALTIME\" >> \"$BENCH_TIMES\"\nexit $status\n";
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

// The search as it was: a client, and so a connection, for every request.
class ClientPerRequest final : public SearchClient
{
public:
    QList<SearchAnswer> search(const QString &query, const QString &filter, int limit) override
    {
        return make_ytmusic_client()->search(query, filter, limit);
    }
};

struct Figures
{
    bool ok = false;
    double whole_run = 0.0;
    int ytdlp_runs = 0;
    int ffmpeg_runs = 0;
    int connections = 0;
    int requests = 0;
    QList<double> wall, bare, pause, other;
};

Figures measure(PipelineFixture &fixture, const QString &csv, const QString &out, const QString &ytdlp_wrapper,
                const QString &ffmpeg_wrapper, const QString &times, bool as_before)
{
    Figures figures;
    QFile::remove(times);
    fixture.service().clear_requests();
    const int connections_before = fixture.service().connections();
    const int track_count = static_cast<int>(fixture.rows().size());

    RunOptions options;
    options.yt_dlp_path = ytdlp_wrapper;
    options.ffmpeg_path = ffmpeg_wrapper;
    PipelineWorker worker(tracks_from_csv(load_csv(csv)), out, std::nullopt, options);
    if (as_before) {
        worker.set_search_ahead(false);
        worker.set_search_client_factory([] { return std::make_unique<ClientPerRequest>(); });
    }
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
                     [&](RunEnd, const QString &text, const QList<Track> &done_tracks, const QList<SkippedTrack> &,
                         const QList<FailedTrack> &) {
                         message = text;
                         done = done_tracks.size();
                     });

    const double run_start = now_s();
    worker.start();
    worker.wait();
    figures.whole_run = now_s() - run_start;
    if (done != track_count || track_ends.size() != track_count) {
        std::fprintf(stderr, "the run did not download every track: %s (%lld of %d)\n", qPrintable(message),
                     static_cast<long long>(done), track_count);
        return figures;
    }
    figures.connections = fixture.service().connections() - connections_before;
    figures.requests = static_cast<int>(fixture.service().requests().size());

    const QList<ToolRun> tool_runs = read_tool_runs(times);
    for (int i = 0; i < track_count; ++i) {
        const double start = i == 0 ? first_start : track_ends.at(i - 1);
        const double end = track_ends.at(i);
        const auto inside = [&](double t) { return t >= start && t < end; };
        double tools = 0.0;
        double p = 0.0;
        for (const ToolRun &run : tool_runs) {
            if (!inside(run.start))
                continue;
            tools += run.end - run.start;
            ++(run.tool == QLatin1String("yt-dlp") ? figures.ytdlp_runs : figures.ffmpeg_runs);
        }
        for (const Pause &pause : pauses) {
            if (inside(pause.start))
                p += pause.end - pause.start;
        }
        const double w = end - start;
        figures.wall << w;
        figures.bare << tools;
        figures.pause << p;
        figures.other << w - tools - p;
    }
    figures.ok = true;
    return figures;
}

void print_figures(const char *label, const Figures &f)
{
    QList<double> ratios;
    for (qsizetype i = 0; i < f.wall.size(); ++i)
        ratios << (f.wall[i] - f.pause[i]) / f.bare[i];
    std::printf("  %s\n", label);
    std::printf("    whole run %.2f s; %d yt-dlp runs, %d FFmpeg runs; %d requests on %d connections\n", f.whole_run,
                f.ytdlp_runs, f.ffmpeg_runs, f.requests, f.connections);
    std::printf("    per track, median: wall %.3f s = bare yt-dlp + FFmpeg %.3f s + pauses %.3f s + else %.3f s\n",
                median(f.wall), median(f.bare), median(f.pause), median(f.other));
    std::printf("    (track - pauses) / bare tools: median %.3f, over all tracks %.3f\n", median(ratios),
                (sum(f.wall) - sum(f.pause)) / sum(f.bare));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    register_meta_types();
    const int track_count = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 12;
    const double clip_seconds = argc > 2 ? std::max(1.0, QByteArray(argv[2]).toDouble()) : 180.0;
    const int rerun_count = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 200;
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
    // Titles with "&", "and", "-" and a bracket, and an ISRC: six queries, twelve searches.
    for (int i = 0; i < track_count; ++i)
        fixture.add_track({QStringLiteral("Salt & Pepper and Honey-Dew %1 (Live)").arg(i + 1),
                           QStringLiteral("Bench Band"), QStringLiteral("Benchmarks"),
                           QStringLiteral("bench%1").arg(i + 1, 6, 10, QLatin1Char('0')), PipelineFixture::Video::Audio,
                           QStringLiteral("USBEN%1").arg(i + 1, 7, 10, QLatin1Char('0'))});
    fixture.service().set_network_latency(REQUEST_LATENCY_MS, CONNECTION_LATENCY_MS);
    TempTree work;
    const QString times = work.path(QStringLiteral("times.txt"));
    qputenv("BENCH_TIMES", times.toUtf8());
    qputenv("XDG_CONFIG_HOME", fixture.ytdlp_config_home().toUtf8());
    const QString ytdlp_wrapper = work.write(QStringLiteral("tools/yt-dlp"), timing_wrapper("yt-dlp", ytdlp), true);
    const QString ffmpeg_wrapper = work.write(QStringLiteral("tools/ffmpeg"), timing_wrapper("ffmpeg", ffmpeg), true);
    const QString csv = fixture.write_csv();

    std::printf("pipeline: %d tracks, %.0f-second clips, m4a stream copy, real yt-dlp and FFmpeg on loopback\n",
                track_count, clip_seconds);
    std::printf("  simulated network: +%d ms per request, +%d ms per new connection; 12 searches per track\n",
                REQUEST_LATENCY_MS, CONNECTION_LATENCY_MS);
    const Figures before =
        measure(fixture, csv, work.path(QStringLiteral("before")), ytdlp_wrapper, ffmpeg_wrapper, times, true);
    if (!before.ok)
        return 1;
    print_figures("before: a connection per search request, searches between downloads", before);
    const Figures now =
        measure(fixture, csv, work.path(QStringLiteral("now")), ytdlp_wrapper, ffmpeg_wrapper, times, false);
    if (!now.ok)
        return 1;
    print_figures("now: one client for the run, the next search during the download", now);

    // A re-run with nothing new: every track's file is there, as a run left it.
    PipelineFixture again(QStringLiteral("Rerun Mix"), 1.0);
    if (!again.is_ready())
        return 1;
    again.service().set_network_latency(REQUEST_LATENCY_MS, CONNECTION_LATENCY_MS);
    const QString rerun_out = work.mkdir(QStringLiteral("rerun"));
    const QString folder = QDir(rerun_out).filePath(QStringLiteral("Rerun Mix"));
    QDir().mkpath(folder);
    const QByteArray clip = testing::read_file_bytes(again.clip_path());
    DownloadRecord record(folder);
    for (int i = 0; i < rerun_count; ++i) {
        const PipelineFixture::Row row{
            QStringLiteral("Old Song %1").arg(i + 1), QStringLiteral("Rerun Band"), QStringLiteral("Kept"),
            QStringLiteral("kept%1").arg(i + 1, 7, 10, QLatin1Char('0')), PipelineFixture::Video::Audio};
        again.add_track(row);
        const QString path = QDir(folder).filePath(PipelineFixture::stem(row) + QStringLiteral(".m4a"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(clip) != clip.size())
            return 1;
        file.close();
        Track track;
        track.title = row.title;
        track.artists = row.artists;
        track.album = row.album;
        record.note(track, row.video_id, path);
    }
    const QString rerun_csv = again.write_csv();
    again.service().clear_requests();
    ProcessOptions options;
    options.timeout_ms = 600000;
    QElapsedTimer clock;
    clock.start();
    const ProcessResult cli =
        run_process(QStringLiteral(TUNWICK_CLI_PATH),
                    {QStringLiteral("--yes"), QStringLiteral("--yt-dlp"), ytdlp, rerun_csv, rerun_out}, options);
    const double rerun_s = clock.nsecsElapsed() / 1e9;
    QStringList asked;
    int searched_or_fetched = 0;
    for (const testing::FakeRequest &request : again.service().requests()) {
        asked << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
        searched_or_fetched += request.path != QLatin1String("/") && request.path != QLatin1String("/feed/you");
    }
    std::printf("re-run of a %d-track playlist with nothing new (tunwick-cli, preflight included):\n", rerun_count);
    std::printf("  exit status %d, wall %.2f s, requests %lld (%s), searches or downloads %d\n", cli.exit_status,
                rerun_s, static_cast<long long>(asked.size()), qPrintable(asked.join(QStringLiteral(", "))),
                searched_or_fetched);
    return cli.exit_status == 0 ? 0 : 1;
}
