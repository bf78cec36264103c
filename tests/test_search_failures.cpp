// A search that could not be made is not a search that found nothing: the
// batch with the real YouTube Music client against the loopback service (or
// nobody at all) marks such a track failed with its cause, counts it among the
// failures of the summary and offers no rescue for it; YouTube's limit on a
// search is waited out as one on a download is.

#include "core/download/failure_cause.h"
#include "core/run/limit_wait.h"
#include "core/run/pipeline_worker.h"
#include "core/run/run_steps.h"
#include "core/run/run_summary.h"
#include "core/search/ytmusic_client.h"
#include "support/fake_innertube.h"
#include "support/temp_tree.h"
#include "support/worker_run.h"

#include <QtTest>

#include <memory>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

Track plain_track(const QString &title, const QString &artists)
{
    Track track;
    track.title = title;
    track.artists = artists;
    track.duration_ms = 200000;
    track.playlist = QStringLiteral("Road Trip");
    return track;
}

// The real client, made for the origin as it stands, with short waits.
SearchClientFactory quick_client_factory()
{
    return []() -> std::unique_ptr<SearchClient> {
        YTMusicClientOptions options;
        options.timeout_ms = 1000;
        options.retry_delay_ms = 0;
        options.reconnect_delay_ms = 0;
        return std::make_unique<YTMusicClient>(options);
    };
}

std::unique_ptr<PipelineWorker> make_search_worker(const QList<Track> &tracks, const QString &out,
                                                   int max_wait_minutes = DEFAULT_MAX_WAIT_MINUTES)
{
    RunOptions options = worker_options(QStringLiteral("m4a"), QStringLiteral("yt-dlp"));
    options.max_wait_minutes = max_wait_minutes;
    auto worker = std::make_unique<PipelineWorker>(tracks, out, std::nullopt, options);
    worker->set_search_client_factory(quick_client_factory());
    return worker;
}

} // namespace

class TestSearchFailures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failed_search_is_a_failure_with_its_cause_data()
    {
        QTest::addColumn<QString>("fault"); // how the search endpoint answers
        QTest::addColumn<int>("state"); // TrackState of both rows
        QTest::addColumn<QString>("cause"); // failure_short_text of the row's error; "" when skipped
        QTest::addColumn<QString>("error"); // the start of the row's error; "" when skipped

        QTest::newRow("connection refused") << "refused" << int(TrackState::Failed) << "No network"
                                            << "No connection to YouTube Music: Connection refused";
        QTest::newRow("name not found") << "dns" << int(TrackState::Failed) << "No network"
                                        << "No connection to YouTube Music: Host tunwick-test.invalid not found";
        QTest::newRow("no answer in time") << "stall" << int(TrackState::Failed) << "No network"
                                           << "No connection to YouTube Music: timed out after 1 s";
        QTest::newRow("503 after the repeat") << "503" << int(TrackState::Failed) << "YouTube Music error (HTTP 503)"
                                              << "YouTube Music error (HTTP 503): server error (HTTP 503)";
        QTest::newRow("404 after the repeat") << "404" << int(TrackState::Failed) << "YouTube Music error (HTTP 404)"
                                              << "YouTube Music error (HTTP 404): not found (HTTP 404)";
        QTest::newRow("400 refusal") << "400" << int(TrackState::Failed) << "YouTube Music error (HTTP 400)"
                                     << "YouTube Music error (HTTP 400): bad request (HTTP 400)";
        QTest::newRow("answered, nothing found") << "empty" << int(TrackState::NoMatch) << ""
                                                 << "";
    }

    void failed_search_is_a_failure_with_its_cause()
    {
        QFETCH(QString, fault);
        QFETCH(int, state);
        QFETCH(QString, cause);
        QFETCH(QString, error);

        FakeYouTubeService service;
        FakeInnerTube innertube(service);
        EnvironmentGuard env;
        QString origin = service.origin();
        if (fault == QLatin1String("refused"))
            origin = QStringLiteral("http://127.0.0.1:9");
        else if (fault == QLatin1String("dns"))
            origin = QStringLiteral("http://tunwick-test.invalid");
        else if (fault == QLatin1String("stall"))
            innertube.fail({}, {}, FakeInnerTube::stall_response());
        else if (fault != QLatin1String("empty"))
            innertube.fail({}, {}, FakeInnerTube::error_response(fault.toInt()));
        env.set("TUNWICK_YTMUSIC_URL", origin);

        TempTree out;
        const QList<Track> tracks{plain_track(QStringLiteral("Static Dawn"), QStringLiteral("Noise Band")),
                                  plain_track(QStringLiteral("Low Tide"), QStringLiteral("Harbour"))};
        const auto worker = make_search_worker(tracks, out.path());
        RunRecord run(*worker);
        QVERIFY(run.run());

        QCOMPARE(run.end, std::optional<RunEnd>(RunEnd::Finished));
        QCOMPARE(run.message, QStringLiteral("All tasks finished."));
        const bool failed = state == int(TrackState::Failed);
        QCOMPARE(run.failed.size(), failed ? 2 : 0);
        QCOMPARE(run.skipped.size(), failed ? 0 : 2);
        for (int row = 0; row < 2; ++row) {
            const TrackResult &result = run.results.value(row);
            QCOMPARE(int(result.state), state);
            QCOMPARE(int(run.states.value(row).constLast()), state);
            QCOMPARE(result.skipped, !failed);
            if (!failed) {
                QCOMPARE(result.error, std::nullopt);
                continue;
            }
            QVERIFY(result.error);
            QVERIFY2(result.error->startsWith(error), qPrintable(*result.error));
            QCOMPARE(failure_short_text(*result.error), cause);
            QCOMPARE(run.failed[row].error, *result.error);
        }
        // The row the window and the command line show.
        const QString shown = failed ? QStringLiteral("status 0 ") + track_state_text(TrackState::Failed, error)
                                     : QStringLiteral("status 0 ") + track_state_text(TrackState::NoMatch);
        QVERIFY2(!run.events.filter(shown).isEmpty(), qPrintable(run.events.join(QLatin1Char('\n'))));
        // A failure is never counted among the tracks without a good match,
        // nor offered for a rescue.
        const QString summary = run_summary_text(tracks.size(), run.done, run.skipped, run.failed);
        QVERIFY2(summary.contains(QStringLiteral("Skipped (no confident match): %1").arg(failed ? 0 : 2)),
                 qPrintable(summary));
        QVERIFY2(summary.contains(QStringLiteral("Failed (errors): %1").arg(failed ? 2 : 0)), qPrintable(summary));
        QCOMPARE(summary.contains(QStringLiteral("Review alternative matches")), !failed);
        if (failed)
            QVERIFY2(summary.contains(QStringLiteral(" - Noise Band — Static Dawn (%1)").arg(cause)),
                     qPrintable(summary));
    }

    // A 429 on the search is YouTube's limit: the run waits, asks again and
    // goes on with the answer once the limit lifts; the track is no failure.
    void search_limit_is_waited_out()
    {
        FakeYouTubeService service;
        FakeInnerTube innertube(service);
        innertube.fail({}, {}, FakeInnerTube::error_response(429), 2);
        EnvironmentGuard env;
        env.set("TUNWICK_YTMUSIC_URL", service.origin());

        TempTree out;
        const auto worker =
            make_search_worker({plain_track(QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"))}, out.path());
        QSignalSpy waits(worker.get(), &PipelineWorker::sig_waiting);
        RunRecord run(*worker);
        QVERIFY(run.run());

        QCOMPARE(run.end, std::optional<RunEnd>(RunEnd::Finished));
        const QList<TrackState> states = run.states.value(0);
        QVERIFY(states.contains(TrackState::Waiting));
        QVERIFY(states.contains(TrackState::Retrying));
        QCOMPARE(states.constLast(), TrackState::NoMatch);
        // Two waits, each ended by an invalid time.
        QCOMPARE(waits.size(), 4);
        QVERIFY(run.failed.isEmpty());
        QCOMPARE(run.skipped.size(), 1);
        QCOMPARE(run.results.value(0).error, std::nullopt);
    }

    // A limit that outlasts the longest wait ends the run as a download's
    // does: the track is left for the next run, neither failed nor skipped.
    void search_limit_outlasting_the_wait_ends_the_run()
    {
        FakeYouTubeService service;
        FakeInnerTube innertube(service);
        innertube.fail({}, {}, FakeInnerTube::error_response(429));
        EnvironmentGuard env;
        env.set("TUNWICK_YTMUSIC_URL", service.origin());

        TempTree out;
        const QList<Track> tracks{plain_track(QStringLiteral("Static Dawn"), QStringLiteral("Noise Band")),
                                  plain_track(QStringLiteral("Low Tide"), QStringLiteral("Harbour"))};
        // Room for the first wait (10 minutes) only.
        const auto worker = make_search_worker(tracks, out.path(), 15);
        RunRecord run(*worker);
        QVERIFY(run.run());

        QCOMPARE(run.end, std::optional<RunEnd>(RunEnd::Stopped));
        QCOMPARE(run.message, limit_end_message(15, 2));
        QCOMPARE(run.states.value(0).constLast(), TrackState::NotStarted);
        QVERIFY(!run.states.contains(1));
        QVERIFY(run.failed.isEmpty());
        QVERIFY(run.skipped.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSearchFailures)
#include "test_search_failures.moc"
