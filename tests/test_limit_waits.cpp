// A run that YouTube limits waits instead of failing: the loopback service
// serves some videos, then answers HTTP 429 for a while; the real yt-dlp and
// FFmpeg download. Every wait is shrunk through TUNWICK_WAIT_SCALE.

#include "app/cli_options.h"
#include "core/download/mitigation.h"
#include "core/platform/process.h"
#include "core/run/hourly_budget.h"
#include "core/run/limit_wait.h"
#include "core/run/pipeline_worker.h"
#include "core/run/run_plan.h"
#include "support/fake_tools.h"
#include "support/pipeline_fixture.h"
#include "support/worker_run.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

using Video = PipelineFixture::Video;

// Ten minutes are 300 ms.
constexpr char FAST_WAITS[] = "0.0005";

// The watch pages the service answers: the first `served` pass, the next
// `limited` answer HTTP 429 (as YouTube does once it limits a connection),
// every later one passes again. Counts what it answered.
struct Limiter
{
    // Number of watch pages, counted from the first, that pass before any is refused.
    int served = 0;
    // Number of watch pages right after the first `served` that get HTTP 429; 0 means none is ever
    // refused.
    int limited = 0;
    // Guards `pages` and `refused`, which the gate updates while the test reads them; it is
    // mutable so the const readers can lock it.
    mutable QMutex mutex;
    int pages = 0; // watch pages asked for
    int refused = 0; // answered 429

    // Returns a 429 for watch pages in the window (served, served + limited] and nullopt
    // otherwise, which lets the service answer as it would without the gate. With served = 2 and
    // limited = 3, pages 1 and 2 pass, pages 3, 4 and 5 are refused, and page 6 onward passes.
    std::optional<FakeResponse> answer(const FakeRequest &request)
    {
        // Requests for any other path are neither counted nor refused, so only watch pages move
        // the window.
        if (request.path != QLatin1String("/watch"))
            return std::nullopt;
        QMutexLocker lock(&mutex);
        // Counted before the check, so `pages` is the 1-based number of the request being
        // answered.
        ++pages;
        if (pages > served && pages <= served + limited) {
            ++refused;
            return FakeResponse{429, "text/html", "<html><body>Too Many Requests</body></html>", {}, 0, false};
        }
        return std::nullopt;
    }
    int refused_count() const
    {
        QMutexLocker lock(&mutex);
        return refused;
    }
    int page_count() const
    {
        QMutexLocker lock(&mutex);
        return pages;
    }
};

// Adds `count` audio tracks named "Mile 1" onward, whose ids are "mile" plus the number
// zero-padded to seven digits, e.g. 1 gives "mile0000001".
void add_tracks(PipelineFixture &fixture, int count)
{
    for (int i = 1; i <= count; ++i)
        fixture.add_track({QStringLiteral("Mile %1").arg(i), QStringLiteral("Road Band"), QStringLiteral("Road"),
                           QStringLiteral("mile%1").arg(i, 7, 10, QLatin1Char('0')), Video::Audio});
}

// The gate captures the shared_ptr by value, so the Limiter stays alive as long as the service
// holds the gate, and the caller's copy reads the same counters.
std::shared_ptr<Limiter> limit(PipelineFixture &fixture, int served, int limited)
{
    auto limiter = std::make_shared<Limiter>();
    limiter->served = served;
    limiter->limited = limited;
    fixture.service().set_gate([limiter](const FakeRequest &request) { return limiter->answer(request); });
    return limiter;
}

// A budget file as a run leaves it: `downloads` at these times, and the last limit.
QByteArray budget_json(const QList<QDateTime> &downloads, const QDateTime &last_limit = QDateTime())
{
    // Each time is written in UTC with milliseconds.
    QJsonArray times;
    for (const QDateTime &time : downloads)
        times.append(time.toUTC().toString(Qt::ISODateWithMs));
    QJsonObject object{{QStringLiteral("downloads"), times}};
    // A default QDateTime is invalid, so by default the file has no "last_limit" key at all.
    if (last_limit.isValid())
        object.insert(QStringLiteral("last_limit"), last_limit.toUTC().toString(Qt::ISODateWithMs));
    return QJsonDocument(object).toJson();
}

// `count` copies of the same moment, used to fill a budget with many downloads at once.
QList<QDateTime> times_at(const QDateTime &time, int count)
{
    return QList<QDateTime>(count, time);
}

// How many entries of a track's state history equal `state`, e.g. how often it entered Waiting.
int count_of(const QList<TrackState> &states, TrackState state)
{
    return static_cast<int>(std::count(states.cbegin(), states.cend(), state));
}

// A run of `tracks` tracks through the fixture's service with the real yt-dlp,
// whose watch pages the service limits (Limiter), every wait scaled by `scale`.
struct LimitedRun
{
    PipelineFixture fixture;
    std::shared_ptr<Limiter> limiter;
    TempTree out;
    TempTree runs;
    // Holds the yt-dlp and TUNWICK_WAIT_SCALE settings the constructor makes for this run.
    EnvironmentGuard env;

    // Tracks are added first, then the gate, so the first `served` watch pages pass and the next
    // `limited` are refused.
    LimitedRun(int tracks, int served, int limited, const QString &scale)
    {
        add_tracks(fixture, tracks);
        limiter = limit(fixture, served, limited);
        use_fixture_ytdlp(env, fixture, runs.path());
        env.set("TUNWICK_WAIT_SCALE", scale);
    }

    // The worker writes m4a with the fixture's yt-dlp; the wait limit and budget file can be set
    // per test.
    std::unique_ptr<PipelineWorker> worker(int max_wait_minutes = DEFAULT_MAX_WAIT_MINUTES,
                                           const QString &budget_file = QString())
    {
        RunOptions options = worker_options(QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
        options.max_wait_minutes = max_wait_minutes;
        options.budget_file = budget_file;
        return make_worker(fixture.write_csv(), out.path(), options);
    }
};

} // namespace

// `_tools` is set once in initTestCase; every test that runs a real download skips when yt-dlp or
// ffmpeg is not on PATH.
class TestLimitWaits : public QObject
{
    Q_OBJECT

    bool _tools = false;

private Q_SLOTS:
    void initTestCase()
    {
        register_meta_types();
        _tools = tool_on_path(QStringLiteral("yt-dlp")) && tool_on_path(QStringLiteral("ffmpeg"));
    }

    // Waits for probes 0 to 5 double from 10 minutes and stop at 60. A scale of 0.001 makes 10
    // min, which is 600,000 ms, into 600 ms, so each shrunk value is minutes × 60. A value that is
    // not a number, is negative or is zero leaves the real waits; the "unset" row sets an empty
    // string.
    void waits_grow_then_stay_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QList<qint64>>("waits_ms"); // probes 0 to 5
        const QList<qint64> minutes{10, 20, 40, 60, 60, 60};
        QList<qint64> real;
        QList<qint64> shrunk;
        for (const qint64 m : minutes) {
            real << m * 60000;
            shrunk << m * 60;
        }
        QTest::newRow("unset") << QString() << real;
        QTest::newRow("a thousandth") << "0.001" << shrunk;
        QTest::newRow("not a number") << "soon" << real;
        QTest::newRow("negative") << "-1" << real;
        QTest::newRow("zero") << "0" << real;
    }

    // limit_wait returns a duration counted in milliseconds; it is compared probe by probe against
    // the row.
    void waits_grow_then_stay()
    {
        QFETCH(QString, scale);
        QFETCH(QList<qint64>, waits_ms);
        EnvironmentGuard env;
        env.set("TUNWICK_WAIT_SCALE", scale);
        QList<qint64> got;
        for (int probe = 0; probe < waits_ms.size(); ++probe)
            got << limit_wait(probe).count();
        QCOMPARE(got, waits_ms);
    }

    // The clock shows the time of `now` plus `seconds`, cut to the minute, and the remaining time
    // rounds up to whole minutes. For example, 1141 s is 19 min 1 s, so the text says "in 20 min"
    // while the clock shows 15:39. Under a minute is given in seconds, and a time already past
    // shows "in 0 s" with the clock at 15:19.
    void waiting_texts_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        const QString head = QStringLiteral("YouTube is limiting downloads from this connection. Trying again at ");
        QTest::newRow("twenty minutes") << 1200 << head + "15:40 (in 20 min)";
        QTest::newRow("part of a minute counts") << 1141 << head + "15:39 (in 20 min)";
        QTest::newRow("under a minute") << 45 << head + "15:20 (in 45 s)";
        QTest::newRow("past") << -5 << head + "15:19 (in 0 s)";
    }

    void waiting_texts()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        // A fixed moment, so the clock text in each row does not depend on when the test runs.
        const QDateTime now(QDate(2026, 12, 17), QTime(15, 20, 0));
        QCOMPARE(waiting_text(now.addSecs(seconds), now), text);
    }

    // The downloads of the last hour, as the state file holds them, against
    // the budget: 250 an hour as a guest, 1,500 with cookies.
    void the_budget_counts_the_last_hour_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<bool>("cookies");
        QTest::addColumn<qint64>("wait_s");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QList<QDateTime> full = QList<QDateTime>{now.addSecs(-50 * 60)} + times_at(now.addSecs(-60), 249);
        QTest::newRow("below the budget") << budget_json(times_at(now.addSecs(-60), 249)) << false << qint64(0);
        QTest::newRow("full: until the oldest leaves the hour") << budget_json(full) << false << qint64(10 * 60);
        QTest::newRow("full for a guest, not signed in") << budget_json(full) << true << qint64(0);
        QTest::newRow("older than an hour does not count")
            << budget_json(QList<QDateTime>{now.addSecs(-61 * 60)} + times_at(now.addSecs(-60), 249)) << false
            << qint64(0);
        QTest::newRow("not our JSON") << QByteArray("{\"downloads\": \"lots\"}") << false << qint64(0);
        // The explicit length 9 keeps the leading zero byte, which the char* constructor without a
        // length would stop at.
        QTest::newRow("not JSON at all") << QByteArray("\x00\x01garbage", 9) << false << qint64(0);
    }

    void the_budget_counts_the_last_hour()
    {
        QFETCH(QByteArray, state);
        QFETCH(bool, cookies);
        QFETCH(qint64, wait_s);
        EnvironmentGuard env;
        // An empty scale so the wait comes back in real milliseconds, comparable to wait_s × 1000.
        env.set("TUNWICK_WAIT_SCALE", QString());
        TempTree home;
        const QString path = home.write(QStringLiteral("download-budget.json"), state);
        const DownloadBudget budget(path, cookies);
        const qint64 waited = budget.wait_before_download(QDateTime::currentDateTimeUtc()).count();
        // Allows 5 s, since `now` in the data function and the moment of this call differ by the
        // time between them.
        QVERIFY2(std::abs(waited - wait_s * 1000) < 5000, qPrintable(QString::number(waited)));
    }

    // A link at the file's name is never read nor written through.
    void a_linked_budget_file_is_left_alone()
    {
#ifdef Q_OS_WIN
        QSKIP("links are a POSIX matter here");
#else
        TempTree home;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The link's target holds a full guest budget at `now`; if it were read, the wait below
        // would not be 0.
        const QByteArray full = budget_json(times_at(now, 250));
        const QString elsewhere = home.write(QStringLiteral("elsewhere.json"), full);
        const QString path = home.path(QStringLiteral("download-budget.json"));
        QVERIFY(QFile::link(elsewhere, path));
        DownloadBudget budget(path, false);
        QCOMPARE(budget.wait_before_download(now).count(), 0);
        budget.record_download(now);
        // The target's bytes are unchanged, and the name now holds a regular file: the record went
        // to a new file there, not through the link.
        QCOMPARE(read_file_bytes(elsewhere), full);
        QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
#endif
    }

    // Two runs (the window and the command line) keep one budget: what one
    // records, the other counts; a limit one met slows the other's start.
    void two_budgets_share_one_file()
    {
        EnvironmentGuard env;
        env.set("TUNWICK_WAIT_SCALE", QString());
        TempTree home;
        const QString path = home.path(QStringLiteral("data/download-budget.json"));
        // Two objects on one path stand for the two runs; nothing but the file connects them.
        DownloadBudget window(path, false);
        const DownloadBudget command_line(path, false);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 3; ++i)
            window.record_download(now.addSecs(-i));
        // Three downloads recorded through `window`, one second apart, are counted through
        // `command_line`.
        QCOMPARE(command_line.used_in_last_hour(now), 3);
        QVERIFY(!command_line.limited_within_hour(now));
        window.record_limit(now);
        // A recorded limit counts for one hour: 59 minutes later it still holds, and 61 minutes
        // later it has passed.
        QVERIFY(command_line.limited_within_hour(now.addSecs(59 * 60)));
        QVERIFY(!command_line.limited_within_hour(now.addSecs(61 * 60)));
        // 61 minutes on, the three downloads have also left the hour.
        QCOMPARE(command_line.used_in_last_hour(now.addSecs(61 * 60)), 0);

        // A run that starts within the hour begins at the slowest pace, and
        // the question before it says why and how long it takes.
        PipelineFixture fixture;
        add_tracks(fixture, 3);
        TempTree out;
        RunOptions options;
        options.budget_file = path;
        // The plan reads the same budget file; the limit recorded above makes it choose the
        // aggressive pacing.
        const RunPlan plan = plan_run(fixture.write_csv(), out.path(), std::nullopt, options);
        QVERIFY(plan.can_start());
        QCOMPARE(plan.pacing.label, YOUTUBE_MITIGATION_AGGRESSIVE.label);
        const QString question = pacing_question_text(plan, options);
        QVERIFY2(question.startsWith(QLatin1String("YouTube limited downloads from this connection less than an "
                                                   "hour ago.")),
                 qPrintable(question));
        QVERIFY2(question.contains(QLatin1String("this takes about 5 min for 3 tracks.")), qPrintable(question));
        // A budget file with no history in it gives no mitigation.
        options.budget_file = home.path(QStringLiteral("other/download-budget.json"));
        QCOMPARE(plan_run(fixture.write_csv(), out.path(), std::nullopt, options).pacing.label,
                 YOUTUBE_MITIGATION_NONE.label);
    }

    // The estimate follows whichever is slower, the hourly budget for the sign-in state or the
    // pace's own rate, and `used` counts downloads already made in the current hour against its
    // budget. The same 620 tracks take 2 h 30 min when the budget decides and 3 h 20 min at the
    // large-batch pace.
    void run_time_estimates_data()
    {
        QTest::addColumn<int>("tracks");
        QTest::addColumn<bool>("cookies");
        QTest::addColumn<QString>("pace");
        QTest::addColumn<int>("used");
        QTest::addColumn<QString>("text");
        const QString guest =
            QStringLiteral("At the pace YouTube allows (about 250 downloads an hour without cookies), "
                           "this takes about ");
        const QString signed_in =
            QStringLiteral("At the pace YouTube allows (about 1,500 downloads an hour signed in), this takes about ");
        QTest::newRow("the budget sets the time")
            << 620 << false << "normal" << 0 << guest + "2 h 30 min for 620 tracks.";
        QTest::newRow("the pace sets the time")
            << 620 << false << "large-batch" << 0 << guest + "3 h 20 min for 620 tracks.";
        QTest::newRow("signed in, slowest pace")
            << 600 << true << "aggressive" << 0 << signed_in + "4 h 40 min for 600 tracks.";
        QTest::newRow("an hour already used")
            << 100 << false << "normal" << 200 << guest + "1 h 10 min for 100 tracks.";
        QTest::newRow("a few tracks") << 1 << false << "normal" << 0 << guest + "5 min for 1 track.";
    }

    void run_time_estimates()
    {
        QFETCH(int, tracks);
        QFETCH(bool, cookies);
        QFETCH(QString, pace);
        QFETCH(int, used);
        QFETCH(QString, text);
        // Any other name, "normal" among them, maps to the profile with no mitigation.
        const YouTubeMitigationProfile profile = pace == QLatin1String("aggressive") ? YOUTUBE_MITIGATION_AGGRESSIVE
            : pace == QLatin1String("large-batch")                                   ? YOUTUBE_MITIGATION_LARGE_BATCH
                                                                                     : YOUTUBE_MITIGATION_NONE;
        QCOMPARE(run_time_estimate_text(tracks, cookies, profile, used), text);
    }

    // A run that starts with the hour's budget used up waits the visible way
    // before its first download, and records what it downloads; the next run
    // counts those too.
    void two_runs_in_a_row_share_the_budget()
    {
        if (!_tools)
            QSKIP("yt-dlp and ffmpeg are needed");
        TempTree home;
        const QString budget_file = home.path(QStringLiteral("download-budget.json"));
        // An hour of three minutes: both runs fit in it.
        const QString scale = QStringLiteral("0.05");
        {
            EnvironmentGuard env;
            env.set("TUNWICK_WAIT_SCALE", scale);
            home.write(QStringLiteral("download-budget.json"),
                       budget_json(times_at(QDateTime::currentDateTimeUtc(), GUEST_HOURLY_BUDGET - 2)));
        }
        // The limiter passes 1000 pages and refuses none, so any wait comes from the budget, not
        // from a 429. The lambda reports Fatal when the fixture is not ready, the run fails, or
        // not every track is done, so the QCOMPARE after it fails.
        const auto run_once = [&](int tracks, QList<WaitReason> &reasons, QList<int> &pages_before_wait) -> RunEnd {
            LimitedRun limited(tracks, 1000, 0, scale);
            if (!limited.fixture.is_ready())
                return RunEnd::Fatal;
            const auto worker = limited.worker(DEFAULT_MAX_WAIT_MINUTES, budget_file);
            QObject context;
            // "Try now" as soon as a wait begins: the test need not wait out the hour.
            connect(
                worker.get(), &PipelineWorker::sig_waiting, &context,
                [&](int, const QDateTime &until, WaitReason reason) {
                    // The signal also fires with an invalid time when a wait ends; those are
                    // skipped, so each wait is counted once.
                    if (!until.isValid())
                        return;
                    reasons << reason;
                    pages_before_wait << limited.limiter->page_count();
                    // With a direct connection this runs on the worker's thread while the wait
                    // begins, and try_now ends the wait at once.
                    worker->try_now();
                },
                Qt::DirectConnection);
            RunRecord run(*worker);
            if (!run.run())
                return RunEnd::Fatal;
            // `run.end` is optional and is checked before it is read.
            return run.done.size() == tracks && run.end ? *run.end : RunEnd::Fatal;
        };
        QList<WaitReason> first_reasons;
        QList<int> first_pages;
        QCOMPARE(run_once(2, first_reasons, first_pages), RunEnd::Finished);
        QVERIFY(first_reasons.isEmpty());
        QList<WaitReason> second_reasons;
        QList<int> second_pages;
        QCOMPARE(run_once(1, second_reasons, second_pages), RunEnd::Finished);
        QCOMPARE(second_reasons, QList<WaitReason>{WaitReason::HourlyBudget});
        // The wait came before the download asked YouTube for anything.
        QCOMPARE(second_pages, QList<int>{0});
        EnvironmentGuard env;
        env.set("TUNWICK_WAIT_SCALE", scale);
        const qsizetype recorded = read_budget_state(budget_file).downloads.size();
        QVERIFY2(recorded >= GUEST_HOURLY_BUDGET + 1, qPrintable(QString::number(recorded)));
    }

    // Two tracks come, then YouTube limits the connection for three pages:
    // the third track waits (twice) and the run gets every track.
    void a_limit_is_waited_out()
    {
        // Served 2 and limited 3: watch pages 3, 4 and 5 are refused.
        if (!_tools)
            QSKIP("yt-dlp and ffmpeg are needed");
        LimitedRun limited(4, 2, 3, QString::fromLatin1(FAST_WAITS));
        QVERIFY(limited.fixture.is_ready());
        const std::shared_ptr<Limiter> &limiter = limited.limiter;
        const auto worker = limited.worker();
        QList<QDateTime> waits;
        QObject context;
        // Rows are zero-based, so row 2 is the third track. Each wait emits twice, once with its
        // end time when it starts and once with an invalid time when it ends.
        connect(worker.get(), &PipelineWorker::sig_waiting, &context, [&](int row, const QDateTime &until) {
            QCOMPARE(row, 2);
            waits << until;
        });
        RunRecord run(*worker);
        QVERIFY(run.run());

        QCOMPARE(run.end, RunEnd::Finished);
        QCOMPARE(run.done.size(), 4);
        QCOMPARE(run.failed.size(), 0);
        // Asked once on its own, once at the slower pace, then once per probe.
        QCOMPARE(limiter->refused_count(), 3);
        // Seven pages: 2 served, 3 refused, 1 probe that passes for row 2, and 1 page for row 3.
        QCOMPARE(limiter->page_count(), 2 + 3 + 1 + 1);
        // Two waits: after the refusal at the slower pace, and after the first probe is refused
        // again.
        QCOMPARE(count_of(run.states.value(2), TrackState::Waiting), 2);
        QCOMPARE(count_of(run.states.value(2), TrackState::Failed), 0);
        QCOMPARE(run.states.value(2).last(), TrackState::Done);
        // Each wait began with a time, and ended with none.
        QCOMPARE(waits.size(), 4);
        QVERIFY(waits.at(0).isValid() && !waits.at(1).isValid() && waits.at(2).isValid() && !waits.at(3).isValid());
        // The tracks after the limit were never counted as failed.
        QCOMPARE(run.states.value(3).contains(TrackState::Failed), false);
    }

    // Stop in the middle of a ten-minute wait ends the run at once; the
    // finished track's playlist is written.
    void stop_ends_a_wait_at_once()
    {
        if (!_tools)
            QSKIP("yt-dlp and ffmpeg are needed");
        // A scale of 1 keeps the waits real, so the first wait is a full ten minutes; every watch
        // page after the first is refused.
        LimitedRun limited(3, 1, 1000, QStringLiteral("1"));
        QVERIFY(limited.fixture.is_ready());
        const std::shared_ptr<Limiter> &limiter = limited.limiter;
        const auto worker = limited.worker();
        QElapsedTimer since_stop;
        qint64 wait_seconds = 0;
        QObject context;
        // On the worker's thread: the test's own thread waits for the run.
        connect(
            worker.get(), &PipelineWorker::sig_waiting, &context,
            [&](int, const QDateTime &until) {
                // Only the first wait start sets the timer and calls stop; `since_stop` being
                // valid keeps a later signal from doing it again.
                if (until.isValid() && !since_stop.isValid()) {
                    // The wait's length as announced, in seconds; ten minutes is 600, so the check
                    // below expects more than 500.
                    wait_seconds = QDateTime::currentDateTime().secsTo(until);
                    since_stop.start();
                    worker->stop();
                }
            },
            Qt::DirectConnection);
        RunRecord run(*worker);
        QVERIFY(run.run());

        QVERIFY(since_stop.isValid());
        QVERIFY(wait_seconds > 500);
        // The run has to end within 5 s of stop, far less than the ten-minute wait.
        QVERIFY2(since_stop.elapsed() < 5000, qPrintable(QString::number(since_stop.elapsed())));
        QCOMPARE(run.end, RunEnd::Stopped);
        QCOMPARE(run.done.size(), 1);
        QCOMPARE(run.failed.size(), 0);
        // Row 1, the track that was waiting, goes back to NotStarted instead of Failed, and row 2
        // never gets a state.
        QCOMPARE(run.states.value(1).last(), TrackState::NotStarted);
        QVERIFY(!run.states.contains(2));
        // Asked on its own and at the slower pace; nothing during the wait.
        QCOMPARE(limiter->refused_count(), 2);
        const QString playlist = limited.out.path(QStringLiteral("Road Trip/Road Trip.m3u"));
        QVERIFY(QFileInfo(playlist).isFile());
        QVERIFY(QString::fromUtf8(read_file_bytes(playlist)).contains(QStringLiteral("Road Band - Mile 1.m4a")));
    }

    // A limit that outlasts the longest wait ends the run like a Stop.
    void a_limit_that_outlasts_the_wait_ends_the_run()
    {
        if (!_tools)
            QSKIP("yt-dlp and ffmpeg are needed");
        // Served 1, then refused for good, at the fast scale where ten minutes are 300 ms.
        LimitedRun limited(3, 1, 1000, QString::fromLatin1(FAST_WAITS));
        QVERIFY(limited.fixture.is_ready());
        const std::shared_ptr<Limiter> &limiter = limited.limiter;
        // 30 minutes hold the waits of 10 and 20 minutes, not the next one of 40.
        const auto worker = limited.worker(30);
        RunRecord run(*worker);
        QVERIFY(run.run());

        QCOMPARE(run.end, RunEnd::Stopped);
        QVERIFY2(run.message.startsWith(QLatin1String("Stopped: YouTube kept limiting downloads from this connection "
                                                      "for 30 min. 2 tracks are not downloaded yet")),
                 qPrintable(run.message));
        QCOMPARE(run.done.size(), 1);
        QCOMPARE(run.failed.size(), 0);
        // Row 1 waits twice, 10 and 20 minutes; the third wait would be 40 and go past 30, so the
        // run stops.
        QCOMPARE(count_of(run.states.value(1), TrackState::Waiting), 2);
        QCOMPARE(run.states.value(1).last(), TrackState::NotStarted);
        // Four refusals: on its own, at the slower pace, and one probe after each of the two
        // waits.
        QCOMPARE(limiter->refused_count(), 4);
        QVERIFY(QFileInfo(limited.out.path(QStringLiteral("Road Trip/Road Trip.m3u"))).isFile());
    }

    // The command line: a waiting event before and after each wait, and exit 4
    // when the limit outlasts --max-wait.
    void command_line_waits_and_gives_up_data()
    {
        QTest::addColumn<QString>("max_wait");
        QTest::addColumn<int>("waits");
        QTest::newRow("--max-wait 30") << "30" << 2;
        QTest::newRow("--max-wait 0") << "0" << 0;
    }

    void command_line_waits_and_gives_up()
    {
        if (!_tools)
            QSKIP("yt-dlp and ffmpeg are needed");
        QFETCH(QString, max_wait);
        QFETCH(int, waits);
        PipelineFixture fixture;
        QVERIFY(fixture.is_ready());
        add_tracks(fixture, 2);
        limit(fixture, 1, 1000);
        TempTree out;
        TempTree runs;
        // The CLI runs as a child process, so its yt-dlp settings and wait scale go into the
        // environment it is given.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : fixture.ytdlp_environment(runs.path()))
            environment.insert(name, value);
        environment.insert(QStringLiteral("TUNWICK_WAIT_SCALE"), QString::fromLatin1(FAST_WAITS));
        // The limit it meets is recorded in this home's data folder, not in the other tests'.
        TempTree home;
        // Both HOME and XDG_DATA_HOME point into the temporary tree, so the limit is recorded only
        // there.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path(QStringLiteral(".local/share")));
        ProcessOptions options;
        options.environment = environment;
        // Five minutes for the whole CLI run, downloads included.
        options.timeout_ms = 300000;
        const ProcessResult result =
            run_process(QStringLiteral(TUNWICK_CLI_PATH),
                        {QStringLiteral("--json"), QStringLiteral("--yes"), QStringLiteral("--max-wait"), max_wait,
                         QStringLiteral("--yt-dlp"), PipelineFixture::ytdlp_program(), fixture.write_csv(), out.path()},
                        options);
        QCOMPARE(result.exit_status, CLI_EXIT_INCOMPLETE);
        QList<QJsonObject> waiting;
        QJsonObject done;
        // The CLI writes one JSON object per line with --json; a line that is not one parses to an
        // empty object and matches neither event.
        for (const QString &line : result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
            if (event.value(QStringLiteral("event")).toString() == QLatin1String("waiting"))
                waiting << event;
            if (event.value(QStringLiteral("event")).toString() == QLatin1String("done"))
                done = event;
        }
        // Each wait gives two events: one when it begins and one when it ends.
        QCOMPARE(waiting.size(), 2 * waits);
        for (qsizetype i = 0; i < waiting.size(); ++i) {
            const QJsonObject &event = waiting.at(i);
            // Row 1 is the second track, the first one the service refuses.
            QCOMPARE(event.value(QStringLiteral("row")).toInt(), 1);
            QCOMPARE(event.value(QStringLiteral("reason")).toString(), QStringLiteral("YouTube limit"));
            // Even indices are wait starts, carrying an ISO time and the waiting message; odd
            // indices are ends, with a null "until".
            if (i % 2 == 0) {
                QVERIFY(QDateTime::fromString(event.value(QStringLiteral("until")).toString(), Qt::ISODate).isValid());
                QVERIFY(event.value(QStringLiteral("message"))
                            .toString()
                            .startsWith(QLatin1String("YouTube is limiting downloads from this connection.")));
            } else {
                QVERIFY(event.value(QStringLiteral("until")).isNull());
            }
        }
        // Only the first track, served before the limit, is done; the second is not counted as
        // failed.
        QCOMPARE(done.value(QStringLiteral("done")).toInt(), 1);
        QCOMPARE(done.value(QStringLiteral("failed")).toInt(), 0);
        QVERIFY2(done.value(QStringLiteral("message")).toString().startsWith(QLatin1String("Stopped: YouTube")),
                 qPrintable(result.out));
    }
};

QTEST_GUILESS_MAIN(TestLimitWaits)
#include "test_limit_waits.moc"
