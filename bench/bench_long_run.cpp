// A long run against YouTube's guest limit: a playlist of 300 tracks through
// the pipeline worker, searched on the loopback YouTube Music fake,
// downloaded with the real yt-dlp and converted with the real FFmpeg, with
// the run's hourly budget kept in a state file of a temporary folder.
//
// The service plays YouTube's rule for a guest: about 300 videos an hour,
// then a block of up to an hour. Here: a watch page asked for when the hour
// before already holds L = 300 served pages starts a block of one hour, and
// every watch page until the block has passed is answered HTTP 429.
//
// Time is scaled. TUNWICK_WAIT_SCALE shrinks the budget's hour and the waits
// between probes; the service's hour and block shrink by the same factor.
// The work of a track (its search, yt-dlp's start and download, FFmpeg, the
// cover and tags: about 1 s, 1.6 s in a Debug build with sanitizers) does not
// shrink, so the scaled hour must stay longer than the work of a budget's
// worth of tracks, or neither the budget nor the limit ever comes into play:
// with 250 downloads an hour and up to 2 s a track, the default hour is
// 600 s. The first 250 tracks then take about 250 to 400 s, the run waits for
// the first download to leave the hour, and the last 50 follow at the pace
// the first 50 went: about 11 minutes in all on two cores, most of it the
// work of 300 tracks, which no scale shortens. The pauses between tracks and
// yt-dlp's own sleeps (--sleep-requests, --sleep-interval and
// --max-sleep-interval of the slower paces) do not scale either; they are
// taken out (the worker's sleep seam, a yt-dlp wrapper that drops those
// options) and only counted, so the figures show the budget and the waits.
//
// The floor the budget allows: with B downloads per hour H, download i + B
// cannot start before download i plus H, so N tracks need at least
// k = floor((N - 1) / B) hours, plus the work of the last N - k * B tracks;
// and never less than the work of all N tracks:
//     floor = max(N * w, k * H + (N - k * B) * w)
// with w the mean work of a track in this run (its wall time less its waits).
//
// Prints: tracks fetched and lost (failed or never started), wall time, the
// floor and their ratio, the watch pages answered 429, and the requests made
// while limited: before the first wait, and per probe (the most).
//
//   bench_long_run [tracks] [scaled hour in s] [pages used elsewhere]   (default 300, 600, 0)
//
// "Pages used elsewhere" starts the service's hour with that many pages
// served to someone else on the connection (a browser, another device), which
// the budget cannot know about: with 100 of them the limit is met and waited
// out, so the probes are seen too.

#include "core/import/csv_import.h"
#include "core/run/hourly_budget.h"
#include "core/run/limit_wait.h"
#include "core/run/pipeline_worker.h"
#include "support/pipeline_fixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutex>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <optional>

using namespace tunwick;
using tunwick::testing::FakeRequest;
using tunwick::testing::FakeResponse;
using tunwick::testing::PipelineFixture;
using tunwick::testing::TempTree;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int GUEST_PAGES_AN_HOUR = 300;
constexpr double BLOCK_HOURS = 1.0;

double seconds_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// YouTube's guest limit on watch pages, scaled: see the top of the file.
// Counts what it answered, and the requests refused inside each probe.
class GuestLimit
{
public:
    GuestLimit(Clock::duration hour, Clock::duration block, int pages_an_hour)
        : _hour(hour), _block(block), _limit(pages_an_hour)
    { }

    void serve_elsewhere(int pages)
    {
        QMutexLocker lock(&_mutex);
        const Clock::time_point now = Clock::now();
        for (int i = 0; i < pages; ++i)
            _served.push_back(now);
    }

    std::optional<FakeResponse> answer(const FakeRequest &request)
    {
        if (request.path != QLatin1String("/watch"))
            return std::nullopt;
        QMutexLocker lock(&_mutex);
        const Clock::time_point now = Clock::now();
        ++_pages;
        while (!_served.empty() && now - _served.front() >= _hour)
            _served.pop_front();
        if (_blocked_until && now >= *_blocked_until)
            _blocked_until.reset();
        if (!_blocked_until && static_cast<int>(_served.size()) >= _limit) {
            _blocked_until = now + _block;
            ++_blocks;
        }
        if (_blocked_until) {
            ++_refused;
            if (_in_probe)
                ++_probe_refused.back();
            else
                ++_refused_outside_probes;
            return FakeResponse{429, "text/html", "<html><body>Too Many Requests</body></html>", {}, 0, false};
        }
        _served.push_back(now);
        return std::nullopt;
    }

    // The worker's limit wait ended: its one request (the probe) follows.
    void probe_begins()
    {
        QMutexLocker lock(&_mutex);
        _in_probe = true;
        _probe_refused.append(0);
    }
    // A wait began, or the track ended: the probe is over.
    void probe_ends()
    {
        QMutexLocker lock(&_mutex);
        _in_probe = false;
    }

    struct Figures
    {
        int pages = 0;
        int refused = 0;
        int blocks = 0;
        int refused_outside_probes = 0;
        QList<int> probe_refused;
    };
    Figures figures() const
    {
        QMutexLocker lock(&_mutex);
        return {_pages, _refused, _blocks, _refused_outside_probes, _probe_refused};
    }

private:
    const Clock::duration _hour;
    const Clock::duration _block;
    const int _limit;
    mutable QMutex _mutex;
    std::deque<Clock::time_point> _served; // pages served in the last hour, oldest first
    std::optional<Clock::time_point> _blocked_until;
    bool _in_probe = false;
    int _pages = 0;
    int _refused = 0;
    int _blocks = 0;
    int _refused_outside_probes = 0;
    QList<int> _probe_refused;
};

// The real yt-dlp without the sleeps of the slower paces (they do not scale
// with the hour), every request through the service as its proxy.
QByteArray ytdlp_wrapper(const QString &program, const QString &proxy)
{
    return "#!/bin/bash\nargs=()\nwhile [ $# -gt 0 ]; do\n    case \"$1\" in\n"
           "        --sleep-requests|--sleep-interval|--max-sleep-interval) shift 2; continue ;;\n"
           "    esac\n    args+=(\"$1\")\n    shift\ndone\nexec \""
        + program.toUtf8() + "\" --proxy \"" + proxy.toUtf8() + "\" \"${args[@]}\"\n";
}

struct Wait
{
    Clock::time_point start;
    Clock::time_point end;
    WaitReason reason = WaitReason::Limit;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    register_meta_types();
    const int track_count = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 300;
    const double hour_s = argc > 2 ? std::max(1.0, QByteArray(argv[2]).toDouble()) : 600.0;
    const int elsewhere = argc > 3 ? std::max(0, QByteArray(argv[3]).toInt()) : 0;
    const QString ytdlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ytdlp.isEmpty() || ffmpeg.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty()) {
        std::fprintf(stderr, "yt-dlp, ffmpeg and bash are needed\n");
        return 1;
    }

    // Nothing of the person's own: settings, log and budget live in a temporary home.
    TempTree home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.path(QStringLiteral(".local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.path(QStringLiteral(".config")).toUtf8());
    qputenv("TUNWICK_LRCLIB_URL", "http://127.0.0.1:9");
    qputenv("TUNWICK_GITHUB_URL", "http://127.0.0.1:9");
    qputenv("TUNWICK_WAIT_SCALE", QByteArray::number(hour_s / 3600.0, 'g', 12));
    const auto hour = std::chrono::duration_cast<Clock::duration>(budget_hour());

    PipelineFixture fixture(QStringLiteral("Long Road"), 1.0);
    if (!fixture.is_ready()) {
        std::fprintf(stderr, "could not make the audio clip\n");
        return 1;
    }
    for (int i = 1; i <= track_count; ++i)
        fixture.add_track({QStringLiteral("Mile %1").arg(i), QStringLiteral("Road Band"), QStringLiteral("Road"),
                           QStringLiteral("mile%1").arg(i, 7, 10, QLatin1Char('0')), PipelineFixture::Video::Audio});
    GuestLimit limit(hour, std::chrono::duration_cast<Clock::duration>(hour * BLOCK_HOURS), GUEST_PAGES_AN_HOUR);
    limit.serve_elsewhere(elsewhere);
    fixture.service().set_gate([&limit](const FakeRequest &request) { return limit.answer(request); });

    const QString wrapper =
        home.write(QStringLiteral("tools/yt-dlp"), ytdlp_wrapper(ytdlp, fixture.service().origin()), true);
    RunOptions options;
    options.yt_dlp_path = wrapper;
    options.ffmpeg_path = ffmpeg;
    options.budget_file = home.path(QStringLiteral("budget/download-budget.json"));
    PipelineWorker worker(tracks_from_csv(load_csv(fixture.write_csv())), home.path(QStringLiteral("out")),
                          std::nullopt, options);

    // Everything below runs on the worker's thread (direct connections).
    QMutex mutex;
    double pauses_asked = 0.0;
    int pauses = 0;
    worker.set_sleep_function([&](double seconds) {
        QMutexLocker lock(&mutex);
        pauses_asked += seconds;
        ++pauses;
    });
    QList<Clock::time_point> track_ends;
    QList<Wait> waits;
    std::optional<Wait> open_wait;
    const Clock::time_point run_start = Clock::now();
    QObject::connect(&worker, &PipelineWorker::sig_waiting, [&](int, const QDateTime &until, WaitReason reason) {
        QMutexLocker lock(&mutex);
        if (until.isValid()) {
            limit.probe_ends();
            open_wait = Wait{Clock::now(), {}, reason};
            return;
        }
        if (open_wait) {
            open_wait->end = Clock::now();
            waits.append(*open_wait);
            open_wait.reset();
        }
        if (reason == WaitReason::Limit)
            limit.probe_begins();
    });
    QObject::connect(&worker, &PipelineWorker::sig_progress, [&](int processed, int total) {
        limit.probe_ends();
        QMutexLocker lock(&mutex);
        track_ends.append(Clock::now());
        if (processed % 25 == 0 || processed == total)
            std::fprintf(stderr, "  %d/%d tracks at %.1f s\n", processed, total,
                         seconds_between(run_start, track_ends.last()));
    });
    RunEnd end = RunEnd::Fatal;
    QString message;
    qsizetype done = 0;
    qsizetype failed = 0;
    qsizetype skipped = 0;
    QObject::connect(&worker, &PipelineWorker::sig_done,
                     [&](RunEnd how, const QString &text, const QList<Track> &done_tracks,
                         const QList<SkippedTrack> &skipped_tracks, const QList<FailedTrack> &failed_tracks) {
                         end = how;
                         message = text;
                         done = done_tracks.size();
                         skipped = skipped_tracks.size();
                         failed = failed_tracks.size();
                     });

    std::printf("long run: %d tracks, 1-second clips, real yt-dlp and FFmpeg on loopback\n", track_count);
    std::printf("  scaled hour %.0f s (TUNWICK_WAIT_SCALE %s); budget %d downloads an hour; the service limits after "
                "%d watch pages an hour for %.0f s; %d pages used elsewhere\n",
                hour_s, qgetenv("TUNWICK_WAIT_SCALE").constData(), GUEST_HOURLY_BUDGET, GUEST_PAGES_AN_HOUR,
                hour_s * BLOCK_HOURS, elsewhere);
    std::fflush(stdout);
    worker.start();
    worker.wait();
    const double wall = seconds_between(run_start, Clock::now());

    // Each track's work: its wall time (from the end of the one before) less its waits.
    double work = 0.0;
    double waited_budget = 0.0;
    double waited_limit = 0.0;
    for (qsizetype i = 0; i < track_ends.size(); ++i) {
        const Clock::time_point start = i == 0 ? run_start : track_ends.at(i - 1);
        const Clock::time_point stop = track_ends.at(i);
        double in_waits = 0.0;
        for (const Wait &wait : std::as_const(waits)) {
            const Clock::time_point from = std::max(wait.start, start);
            const Clock::time_point to = std::min(wait.end, stop);
            if (to > from)
                in_waits += seconds_between(from, to);
        }
        work += seconds_between(start, stop) - in_waits;
    }
    for (const Wait &wait : std::as_const(waits))
        (wait.reason == WaitReason::HourlyBudget ? waited_budget : waited_limit) +=
            seconds_between(wait.start, wait.end);
    const int processed = static_cast<int>(track_ends.size());
    const double mean_work = processed > 0 ? work / processed : 0.0;
    const int budget = GUEST_HOURLY_BUDGET;
    const int hours = (track_count - 1) / budget;
    const double by_budget = hours * hour_s + (track_count - hours * budget) * mean_work;
    const double by_work = track_count * mean_work;
    const double floor_s = std::max(by_budget, by_work);
    const GuestLimit::Figures limited = limit.figures();
    const int most_per_probe = limited.probe_refused.isEmpty()
        ? 0
        : *std::max_element(limited.probe_refused.cbegin(), limited.probe_refused.cend());
    const qsizetype lost = track_count - done - skipped;

    std::printf("  run ended: %s\n", qPrintable(message.section(QLatin1Char('\n'), 0, 0)));
    std::printf("  tracks: %lld fetched, %lld lost (%lld failed, %lld not started), %lld without a match\n",
                static_cast<long long>(done), static_cast<long long>(lost), static_cast<long long>(failed),
                static_cast<long long>(lost - failed), static_cast<long long>(skipped));
    std::printf("  wall %.1f s; waits: hourly budget %.1f s, YouTube limit %.1f s; work %.1f s (%.2f s a track)\n",
                wall, waited_budget, waited_limit, work, mean_work);
    std::printf("  floor %.1f s = max(%d x %.2f s of work, %d h x %.0f s + %d x %.2f s); wall / floor %.3f "
                "(target <= 1.15)\n",
                floor_s, track_count, mean_work, hours, hour_s, track_count - hours * budget, mean_work,
                floor_s > 0 ? wall / floor_s : 0.0);
    std::printf("  watch pages %d, answered 429: %d (%d block%s)\n", limited.pages, limited.refused, limited.blocks,
                limited.blocks == 1 ? "" : "s");
    std::printf("  requests while limited: %d before the first wait of a limit, %d in %lld probe%s, at most %d a "
                "probe (target <= 1)\n",
                limited.refused_outside_probes, limited.refused - limited.refused_outside_probes,
                static_cast<long long>(limited.probe_refused.size()), limited.probe_refused.size() == 1 ? "" : "s",
                most_per_probe);
    std::printf("  pauses taken out: %d, %.0f s asked; yt-dlp's sleep options dropped\n", pauses, pauses_asked);
    const bool met = lost == 0 && skipped == 0 && floor_s > 0 && wall <= 1.15 * floor_s && most_per_probe <= 1;
    std::printf("  target %s%s\n", met ? "met" : "NOT met",
                elsewhere > 0 ? " (pages used elsewhere: the floor leaves out the block they bring)" : "");
    return end == RunEnd::Finished && lost == 0 ? 0 : 1;
}
