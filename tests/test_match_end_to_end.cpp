// find_best and more_candidates through the real YouTube Music client and
// parser, against the loopback fake service.

#include "core/search/ytmusic_client.h"
#include "core/search/ytmusic_match.h"
#include "support/fake_innertube.h"

#include <QtTest>

using namespace tunwick;
using namespace tunwick::testing;

// Runs find_best and more_candidates through make_ytmusic_client against a FakeYouTubeService
// whose FakeInnerTube answers are keyed on the first query variant of one track. The songs filter
// returns an album song and a karaoke version, and the videos filter returns one official video.
// The test checks ranking, confidence, the source labels (songs answers become "music"), the
// duration parsed from "5:55", and that two searches ran, songs then videos. more_candidates then
// builds its own client and must leave out the excluded id.
class TestMatchEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void find_best_through_fake_service()
    {
        FakeYouTubeService service;
        service.export_environment();
        FakeInnerTube innertube(service);
        Track track;
        track.title = QStringLiteral("Bohemian Rhapsody");
        track.artists = QStringLiteral("Queen");
        // 355000 ms equals the "5:55" of the songs answer, which must be parsed into
        // duration_seconds 355.
        track.duration_ms = 355000;
        // Answers are matched on the exact query text, so this uses the same first variant that
        // find_best searches with.
        const QString query = _query_variants(track).first();
        innertube.add_answers(query, QStringLiteral("songs"),
                              {FakeAnswer{QStringLiteral("fJ9rUzIMcZQ"),
                                          QStringLiteral("Bohemian Rhapsody"),
                                          {Artist{QStringLiteral("Queen"), QStringLiteral("UCiMhD4jzUqG-IgPzUmmytRQ")}},
                                          QStringLiteral("A Night at the Opera"),
                                          QStringLiteral("5:55"),
                                          QString()},
                               FakeAnswer{QStringLiteral("karaokeId01"),
                                          QStringLiteral("Bohemian Rhapsody (Karaoke)"),
                                          {Artist{QStringLiteral("Sing King"), std::nullopt}},
                                          QString(),
                                          QStringLiteral("5:50"),
                                          QString()}});
        innertube.add_answers(query, QStringLiteral("videos"),
                              {FakeAnswer{QStringLiteral("videoId0001"),
                                          QStringLiteral("Queen – Bohemian Rhapsody (Official Video)"),
                                          {Artist{QStringLiteral("Queen Official"), QStringLiteral("UCx")}},
                                          QString(),
                                          QStringLiteral("6:00"),
                                          QString()}});

        const std::unique_ptr<SearchClient> client = make_ytmusic_client();
        const BestMatch best = find_best(*client, track);
        // The official video names both artist and title and scores highest;
        // the song follows, the karaoke version last.
        QVERIFY(best.match);
        QCOMPARE(best.match->videoId, QStringLiteral("videoId0001"));
        QCOMPARE(best.match->source, QStringLiteral("videos"));
        QCOMPARE(best.match->author, QStringLiteral("Queen Official"));
        QCOMPARE(best.confidence, 0.99);
        QCOMPARE(best.options.size(), 3);
        QCOMPARE(best.options[1].videoId, QStringLiteral("fJ9rUzIMcZQ"));
        QCOMPARE(best.options[1].source, QStringLiteral("music"));
        QCOMPARE(best.options[1].duration_seconds, 355);
        QCOMPARE(best.options[2].videoId, QStringLiteral("karaokeId01"));
        const auto searches = innertube.searches();
        QCOMPARE(searches.size(), 2);
        QCOMPARE(searches[0].filter, QStringLiteral("songs"));
        QCOMPARE(searches[1].filter, QStringLiteral("videos"));

        // The wider search makes its own real client; the accepted id is left out.
        const QList<Candidate> more = more_candidates(track, {QStringLiteral("fJ9rUzIMcZQ")});
        // Of the three known ids, two remain once fJ9rUzIMcZQ is excluded.
        QCOMPARE(more.size(), 2);
        for (const Candidate &candidate : more)
            QVERIFY(candidate.videoId != QStringLiteral("fJ9rUzIMcZQ"));
    }
};

QTEST_GUILESS_MAIN(TestMatchEndToEnd)
#include "test_match_end_to_end.moc"
