// Candidate search, scoring and ranking against an in-memory search client.

#include "core/platform/error.h"
#include "core/search/ytmusic_match.h"

#include <QHash>
#include <QTest>

#include <limits>
#include <memory>

Q_DECLARE_METATYPE(tunwick::SearchAnswer)

namespace tunwick::testing {

namespace {

// What the fake service knows: answers per (filter, query), and what it was asked.
struct Catalogue
{
    // Keys join the filter, a bar and the query. A search tries the exact key first and then falls
    // back to the filter plus "|*", so one entry can answer every query of one filter. A key found
    // under neither gives an empty list, which the code under test sees as no results.
    QHash<QString, QList<SearchAnswer>> answers; // key: filter + "|" + query; "|*" answers any query
    // Each search is logged before it answers or throws, so a search that fails still appears
    // here. Tests compare this list to check the order of the queries, the filters used and the
    // limit passed.
    QStringList calls; // "filter|query|limit"
    // This is matched as a substring of the query, not the whole query. "Queen" makes every search
    // for a Queen track throw, because each query carries the artist. Left empty, no search fails.
    QString failing_query; // a search for it throws
    // The factory from factory_for raises this once per client it makes. Tests read it to tell
    // whether a call built a client of its own or reused one.
    int clients_created = 0;
};

// Answers searches from a shared Catalogue and records every request in it. Because the Catalogue
// is shared, the test can still read the calls after the code under test has finished with the
// client.
class FakeSearchClient : public SearchClient
{
public:
    explicit FakeSearchClient(std::shared_ptr<Catalogue> catalogue) : _catalogue(std::move(catalogue)) { }

    // The order of steps is: log the call, throw if the query holds failing_query, then answer
    // from the exact key or else from the filter's wildcard. The throw comes after the log, so a
    // failing search still counts in calls.
    QList<SearchAnswer> search(const QString &query, const QString &filter, int limit) override
    {
        _catalogue->calls.append(filter + "|" + query + "|" + QString::number(limit));
        if (!_catalogue->failing_query.isEmpty() && query.contains(_catalogue->failing_query))
            throw Error(QStringLiteral("HTTP Error 429: Too Many Requests"));
        const QString exact = filter + "|" + query;
        if (_catalogue->answers.contains(exact))
            return _catalogue->answers.value(exact);
        return _catalogue->answers.value(filter + "|*");
    }

private:
    std::shared_ptr<Catalogue> _catalogue;
};

// Each call of the returned factory makes a fresh client over the same catalogue. The lambda holds
// its own shared_ptr, so the catalogue stays alive as long as the factory is kept anywhere.
SearchClientFactory factory_for(const std::shared_ptr<Catalogue> &catalogue)
{
    return [catalogue]() -> std::unique_ptr<SearchClient> {
        ++catalogue->clients_created;
        return std::make_unique<FakeSearchClient>(catalogue);
    };
}

// Builds an answer for the songs filter. author gets text that must not count when artists are
// given: the "same song" row still scores 0.95 with it. duration is the text form, used by the row
// where seconds are zero.
SearchAnswer song(const QString &id, const QString &title, const QStringList &artists, std::optional<double> seconds,
                  std::optional<QString> duration = std::nullopt)
{
    SearchAnswer answer;
    answer.videoId = id;
    answer.title = title;
    QList<Artist> entries;
    for (const QString &name : artists)
        entries.append(Artist{name, std::nullopt});
    answer.artists = entries;
    answer.author = QStringLiteral("ignored for songs with artists");
    answer.duration_seconds = seconds;
    answer.duration = duration;
    return answer;
}

// Builds an answer for the videos filter with one artist planted.
// ranking_merges_queries_and_filters and source_mode then show that candidates from videos come
// out with no artists at all. author may be empty or absent.
SearchAnswer video(const QString &id, const QString &title, std::optional<QString> author,
                   std::optional<double> seconds, std::optional<QString> duration = std::nullopt)
{
    SearchAnswer answer;
    answer.videoId = id;
    answer.title = title;
    answer.artists = QList<Artist>{Artist{QStringLiteral("never read for videos"), std::nullopt}};
    answer.author = author;
    answer.duration_seconds = seconds;
    answer.duration = duration;
    return answer;
}

// The reference track for most tests. Its 354000 ms is taken as 354 s by the duration gate and by
// the expected scores.
Track bohemian()
{
    Track track;
    track.title = QStringLiteral("Bohemian Rhapsody");
    track.artists = QStringLiteral("Queen");
    track.duration_ms = 354000;
    return track;
}

// Reduces candidates to their ids, in order, which is the form most ranking checks compare.
QStringList ids(const QList<Candidate> &candidates)
{
    QStringList list;
    for (const Candidate &c : candidates)
        list.append(c.videoId);
    return list;
}

} // namespace

class TestMatching : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test function. Clearing the default factory keeps the one registered in
    // more_candidates_excludes_and_uses_its_own_client out of
    // more_candidates_without_any_client_fails.
    void cleanup() { set_default_search_client_factory({}); }

    void score_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<SearchAnswer>("answer");
        QTest::addColumn<double>("expected");

        const QString bohemian = QStringLiteral("Bohemian Rhapsody");
        // Title, artist and a duration 1 s off give the full 0.95. The official-channel video row
        // shows a higher value being brought down to 0.99.
        QTest::newRow("same song") << "songs" << song("a", bohemian, {"Queen"}, 355) << 0.95;
        QTest::newRow("official channel video, lowered to 0.99")
            << "videos" << video("a", bohemian, "Queen Official", 355) << 0.99;
        QTest::newRow("live video, 16 s off")
            << "videos" << video("a", "Bohemian Rhapsody (Live Aid 1985)", "Queen Official", 370) << 0.923;
        QTest::newRow("karaoke by someone else")
            << "songs" << song("a", "Bohemian Rhapsody (Karaoke Version)", {"Sing King"}, 356) << 0.6;
        QTest::newRow("video without author or duration")
            << "videos" << video("a", bohemian, std::nullopt, std::nullopt) << 0.595;
        QTest::newRow("tribute band") << "songs" << song("a", "Bohemian Rhapsody - Tribute", {"The Tribute Band"}, 354)
                                      << 0.17;
        // Worked example: 389 s against 354 s is 35 s off. The row expects 0.35 × 0.45 + 0.35 +
        // 0.25 = 0.7575, so only the duration share is cut to 0.45 of its weight.
        QTest::newRow("35 s off scores 0.45 for duration")
            << "songs" << song("a", bohemian, {"Queen"}, 389) << 0.35 * 0.45 + 0.35 + 0.25;
        // With duration_seconds at 0, the text "5:55" (355 s, 1 s off) must give the same 0.95 as
        // the first row's 355. This shows that zero seconds falls back to the text.
        QTest::newRow("duration text when seconds are zero")
            << "songs" << song("a", bohemian, {"Queen"}, 0, "5:55") << 0.95;
        QTest::newRow("substring penalty: alive")
            << "songs" << song("a", "Bohemian Rhapsody Alive", {"Queen"}, 354) << 0.85;
        QTest::newRow("remaster softens the penalty")
            << "songs" << song("a", "Bohemian Rhapsody (Live, Remastered)", {"Queen"}, 354) << 0.89;
        QTest::newRow("cast phrases when no artist matches")
            << "songs" << song("a", "Bohemian Rhapsody Original Cast", {"West End"}, 354) << 0.34;
        QTest::newRow("cast phrases ignored when an artist matches")
            << "songs" << song("a", "Bohemian Rhapsody Original Cast", {"Queen", "West End"}, 354) << 0.95;
        // Compare with the next row. With "Queen - Topic" as the second artist the score stays
        // 0.95. As the first artist it gives 0.99.
        QTest::newRow("artists joined; the bonus looks at the first artist only")
            << "songs" << song("a", bohemian, {"Various", "Queen - Topic"}, 354) << 0.95;
        QTest::newRow("topic channel as first artist")
            << "songs" << song("a", bohemian, {"Queen - Topic"}, 354) << 0.99;
        // Six penalty words, an empty author and no duration. The row expects the sum to stop at
        // 0.0 rather than go negative.
        QTest::newRow("many penalty words raised to zero")
            << "videos" << video("a", "demo edit cover remix mashup karaoke", "", std::nullopt) << 0.0;
    }

    void score()
    {
        QFETCH(QString, filter);
        QFETCH(SearchAnswer, answer);
        QFETCH(double, expected);

        auto catalogue = std::make_shared<Catalogue>();
        // The answer sits under the filter's wildcard, so the query "q" needs no entry of its own.
        // _search_filter turns the answer into a Candidate the way a search does, and that
        // Candidate is what gets scored.
        catalogue->answers.insert(filter + "|*", {answer});
        FakeSearchClient client(catalogue);
        const QList<Candidate> candidates = _search_filter(client, "q", filter, SEARCH_LIMIT);
        QCOMPARE(candidates.size(), 1);
        const double got = _score(bohemian(), candidates.first());
        // A tolerance of 1e-9 absorbs rounding in sums such as 0.35 * 0.45 + 0.35 + 0.25. On
        // failure the score is printed with 17 digits so the exact double shows.
        QVERIFY2(qAbs(got - expected) < 1e-9, qPrintable(QString::number(got, 'g', 17)));
    }

    void acceptance_threshold_is_exact()
    {
        // 0.35 + 0.35 + 0 - 0.1 lands exactly on 0.6 when summed left to right.
        auto catalogue = std::make_shared<Catalogue>();
        catalogue->answers.insert("songs|*", {song("k", "Bohemian Rhapsody (Karaoke Version)", {"Sing King"}, 356)});
        FakeSearchClient client(catalogue);
        // In score_data this karaoke answer scores 0.6. Equality with CONFIDENCE_MIN together with
        // a set match shows that the threshold itself is accepted.
        const BestMatch best = find_best(client, bohemian());
        QVERIFY(best.confidence == CONFIDENCE_MIN);
        QVERIFY(best.match.has_value());
        // The accepted match is the first of the ranked options.
        QCOMPARE(*best.match, best.options.first());
    }

    void below_threshold_reports_confidence()
    {
        auto catalogue = std::make_shared<Catalogue>();
        catalogue->answers.insert("videos|*", {video("v", "Bohemian Rhapsody", "", std::nullopt)});
        FakeSearchClient client(catalogue);
        // 0.595 is the score of the "video without author or duration" row. It is under the
        // threshold, so there is no match, but the confidence and the options are still reported.
        const BestMatch best = find_best(client, bohemian());
        QVERIFY(!best.match.has_value());
        QVERIFY(qAbs(best.confidence - 0.595) < 1e-12);
        QCOMPARE(ids(best.options), QStringList{"v"});
    }

    void durations_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("seconds");
        QTest::newRow("m:ss") << "3:45" << 225;
        // 1 h, 2 min and 3 s give 3600 + 120 + 3 = 3723.
        QTest::newRow("h:mm:ss") << "1:02:03" << 3723;
        // A decimal is cut, not rounded: 245.9 gives 245.
        QTest::newRow("decimal cut toward zero") << "245.9" << 245;
        QTest::newRow("blanks") << " 4:05 " << 245;
        // A missing part, a word, an empty text and "nan" all give 0 rather than an error.
        QTest::newRow("missing part") << "3:" << 0;
        QTest::newRow("word") << "abc" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("not a number") << "nan" << 0;
        // 99999999999 minutes does not fit an int of seconds. The expected result is 0, not a
        // wrapped value.
        QTest::newRow("too large") << "99999999999:00" << 0;
    }

    void durations()
    {
        QFETCH(QString, text);
        QFETCH(int, seconds);
        QCOMPARE(_duration_s(text), seconds);
    }

    void numeric_durations()
    {
        // The numeric overload: an absent value, a negative one, NaN and 1e300 each give 0, while
        // 245.9 is cut to 245.
        QCOMPARE(_duration_s(std::optional<double>()), 0);
        QCOMPARE(_duration_s(245.9), 245);
        QCOMPARE(_duration_s(-0.5), 0);
        QCOMPARE(_duration_s(std::numeric_limits<double>::quiet_NaN()), 0);
        QCOMPARE(_duration_s(1e300), 0);
    }

    void track_duration_data()
    {
        QTest::addColumn<qint64>("duration_ms");
        QTest::addColumn<int>("seconds");
        // Rounding goes half to even. 212500 ms is 212.5 s and gives 212, while 213500 ms is 213.5
        // s and gives 214.
        QTest::newRow("half to even, down") << qint64(212500) << 212;
        QTest::newRow("half to even, up") << qint64(213500) << 214;
        QTest::newRow("nearest") << qint64(354499) << 354;
        QTest::newRow("unknown") << qint64(0) << 0;
        // 500 ms is 0.5 s and rounds to even 0, the same value that means unknown.
        QTest::newRow("half of a second") << qint64(500) << 0;
    }

    void track_duration()
    {
        QFETCH(qint64, duration_ms);
        QFETCH(int, seconds);
        Track track;
        track.duration_ms = duration_ms;
        QCOMPARE(_track_duration_s(track), seconds);
    }

    void duration_gate_data()
    {
        QTest::addColumn<qint64>("track_ms");
        QTest::addColumn<int>("candidate_s");
        QTest::addColumn<bool>("passes");
        // Around a 354 s track, 389 (35 over) passes while 400 (46 over) and 318 (36 under) fail.
        // For this length the limit therefore lies at 35 s on either side.
        QTest::newRow("46 s off a 354 s track") << qint64(354000) << 400 << false;
        QTest::newRow("35 s off") << qint64(354000) << 389 << true;
        QTest::newRow("36 s short") << qint64(354000) << 318 << false;
        // A zero on either side means unknown, and unknown passes.
        QTest::newRow("unknown candidate") << qint64(354000) << 0 << true;
        QTest::newRow("unknown track") << qint64(0) << 9999 << true;
        // For a 5 s track, 6 s (1 off) passes and 7 s (2 off) fails, so short tracks keep a
        // tolerance of at least one second.
        QTest::newRow("short track: at least one second") << qint64(5000) << 6 << true;
        QTest::newRow("short track: two seconds off") << qint64(5000) << 7 << false;
    }

    void duration_gate()
    {
        QFETCH(qint64, track_ms);
        QFETCH(int, candidate_s);
        QFETCH(bool, passes);
        Track track;
        track.duration_ms = track_ms;
        Candidate candidate;
        candidate.duration_seconds = candidate_s;
        QCOMPARE(_duration_within_tolerance(track, candidate), passes);
    }

    void ranking_merges_queries_and_filters()
    {
        Track track;
        track.title = QStringLiteral("Rock & Roll");
        track.artists = QStringLiteral("Band");
        track.duration_ms = 200000;
        auto catalogue = std::make_shared<Catalogue>();
        // Queries: "Rock & Roll Band", then "Rock and Roll Band".
        catalogue->answers.insert("songs|Rock & Roll Band",
                                  {song("s1", "Rock & Roll", {"Band"}, 200), song("gone", "Rock & Roll", {"Band"}, 400),
                                   song("", "Rock & Roll", {"Band"}, 200)});
        // The id s1 comes back from videos too, and v1 is later answered as a song by the second
        // query.
        catalogue->answers.insert("videos|Rock & Roll Band",
                                  {video("s1", "Rock & Roll", "Band", 200), video("v1", "Rock & Roll", "Band", 200)});
        catalogue->answers.insert("songs|Rock and Roll Band", {song("v1", "Rock & Roll", {"Band"}, 200)});
        catalogue->answers.insert("videos|Rock and Roll Band", {video("v2", "Rock & Roll", "Band", 200)});
        FakeSearchClient client(catalogue);

        // Every query is searched with songs and then videos, always at limit 12. The song answer
        // with an empty videoId is expected nowhere in the ranking.
        const QList<Candidate> ranked = _rank_candidates(client, track);
        QCOMPARE(catalogue->calls,
                 (QStringList{"songs|Rock & Roll Band|12", "videos|Rock & Roll Band|12", "songs|Rock and Roll Band|12",
                              "videos|Rock and Roll Band|12"}));
        // Each id once, from its first finding; the 400 s song fails the duration gate.
        QCOMPARE(ids(ranked), (QStringList{"s1", "v1", "v2"}));
        // s1 was first found by the songs search, so its video duplicate is dropped and s1 keeps
        // source "music".
        QCOMPARE(ranked[0].source, QStringLiteral("music"));
        // v1 was first found by a videos search, so its later song answer is dropped and it keeps
        // no artists.
        QCOMPARE(ranked[1].source, QStringLiteral("videos"));
        QVERIFY(!ranked[1].artists.has_value());
        // Every ranked candidate carries its score.
        for (const Candidate &c : ranked)
            QVERIFY(c.score.has_value());
    }

    void equal_scores_put_music_first()
    {
        Track track;
        track.title = QStringLiteral("Rock & Roll");
        track.artists = QStringLiteral("Band");
        auto catalogue = std::make_shared<Catalogue>();
        // Equal texts, so equal scores; the videos come from the first query, the song from the second.
        catalogue->answers.insert("videos|Rock & Roll Band",
                                  {video("v1", "Rock & Roll", "Band", 200), video("v2", "Rock & Roll", "Band", 200)});
        catalogue->answers.insert("songs|Rock and Roll Band", {song("m1", "Rock & Roll", {"Band"}, 200)});
        FakeSearchClient client(catalogue);

        // The track has no duration, so every answer passes the gate. m1 is found last yet ranks
        // first, because equal scores put music before videos.
        const QList<Candidate> ranked = _rank_candidates(client, track);
        QCOMPARE(ids(ranked), (QStringList{"m1", "v1", "v2"}));
        QCOMPARE(*ranked[0].score, *ranked[1].score);
        QCOMPARE(*ranked[1].score, *ranked[2].score);
    }

    void equal_scores_keep_discovery_order()
    {
        auto catalogue = std::make_shared<Catalogue>();
        // a and c are identical, while b's title differs and ranks lower. a stays ahead of c
        // because equal scores keep the order in which the candidates were found.
        catalogue->answers.insert("videos|*",
                                  {video("a", "Song", "X", std::nullopt), video("b", "Other", "Y", std::nullopt),
                                   video("c", "Song", "X", std::nullopt)});
        // An empty songs answer leaves only the videos to rank.
        catalogue->answers.insert("songs|*", {});
        Track track;
        track.title = QStringLiteral("Song");
        track.artists = QStringLiteral("X");
        FakeSearchClient client(catalogue);
        QCOMPARE(ids(_rank_candidates(client, track)), (QStringList{"a", "c", "b"}));
    }

    void find_best_without_candidates_data()
    {
        QTest::addColumn<QList<SearchAnswer>>("answers");
        QTest::newRow("no answers") << QList<SearchAnswer>();
        // 400 s is 46 s off and 100 s is 254 s off 354 s, so both fall outside the gate.
        QTest::newRow("all outside the duration gate") << QList<SearchAnswer>{
            song("a", "Bohemian Rhapsody", {"Queen"}, 400), song("b", "Bohemian Rhapsody", {"Queen"}, 100)};
    }

    void find_best_without_candidates()
    {
        QFETCH(QList<SearchAnswer>, answers);
        auto catalogue = std::make_shared<Catalogue>();
        catalogue->answers.insert("songs|*", answers);
        FakeSearchClient client(catalogue);
        const BestMatch best = find_best(client, bohemian());
        QVERIFY(!best.match.has_value());
        // With nothing left after the gate, the confidence is exactly 0.0 and the options are
        // empty.
        QCOMPARE(best.confidence, 0.0);
        QVERIFY(best.options.isEmpty());
    }

    void client_errors_pass_through()
    {
        auto catalogue = std::make_shared<Catalogue>();
        // Every query for this track holds "Queen", so the very first search throws. Both calls
        // below must let the Error out.
        catalogue->failing_query = QStringLiteral("Queen");
        FakeSearchClient client(catalogue);
        QVERIFY_THROWS_EXCEPTION(Error, find_best(client, bohemian()));
        QVERIFY_THROWS_EXCEPTION(Error,
                                 more_candidates(bohemian(), {}, ALT_SEARCH_LIMIT, "all", factory_for(catalogue)));
    }

    void more_candidates_excludes_and_uses_its_own_client()
    {
        auto catalogue = std::make_shared<Catalogue>();
        catalogue->answers.insert(
            "songs|*",
            {song("a", "Bohemian Rhapsody", {"Queen"}, 354), song("b", "Bohemian Rhapsody (Live)", {"Queen"}, 354)});
        catalogue->answers.insert("videos|*", {video("c", "Bohemian Rhapsody", "Queen", 354)});

        const QList<Candidate> some =
            more_candidates(bohemian(), {"a"}, ALT_SEARCH_LIMIT, "all", factory_for(catalogue));
        // "a" is excluded. The exact video c ranks before the live version b.
        QCOMPARE(ids(some), (QStringList{"c", "b"}));
        // The first search gets the limit that was passed, ALT_SEARCH_LIMIT, which shows as 24.
        QVERIFY(catalogue->calls.first().endsWith("|24"));
        const QList<Candidate> none =
            more_candidates(bohemian(), {"a", "b", "c"}, ALT_SEARCH_LIMIT, "all", factory_for(catalogue));
        QVERIFY(none.isEmpty());
        QCOMPARE(catalogue->clients_created, 2);

        // Without a factory argument the registered default serves.
        set_default_search_client_factory(factory_for(catalogue));
        // Called with the track alone, nothing is excluded and both songs and videos are searched,
        // giving a, c, b. The registered default factory makes the third client.
        QCOMPARE(ids(more_candidates(bohemian())), (QStringList{"a", "c", "b"}));
        QCOMPARE(catalogue->clients_created, 3);
    }

    // cleanup cleared the default factory. With no factory given and none registered, the call
    // throws Error.
    void more_candidates_without_any_client_fails() { QVERIFY_THROWS_EXCEPTION(Error, more_candidates(bohemian())); }

    void source_mode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("videos") << "videos" << QStringList{"videos"} << QStringList{"v"};
        QTest::newRow("music") << "music" << QStringList{"songs"} << QStringList{"s"};
        QTest::newRow("all") << "all" << QStringList{"songs", "videos"} << QStringList{"s", "v"};
        // A mode other than videos, music or all makes no search at all, so there are no calls and
        // no candidates.
        QTest::newRow("unknown mode searches nothing") << "everything" << QStringList() << QStringList();
    }

    void source_mode()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, filters);
        QFETCH(QStringList, expected);
        auto catalogue = std::make_shared<Catalogue>();
        catalogue->answers.insert("songs|*", {song("s", "Bohemian Rhapsody", {"Queen"}, 354)});
        catalogue->answers.insert("videos|*", {video("v", "Bohemian Rhapsody", "Queen", 354)});

        const QList<Candidate> ranked = more_candidates(bohemian(), {}, ALT_SEARCH_LIMIT, mode, factory_for(catalogue));
        QCOMPARE(ids(ranked), expected);
        QStringList used;
        // Takes the filter of each logged call, in order, and drops repeats. The result is
        // compared with the filters the mode should use.
        for (const QString &call : std::as_const(catalogue->calls))
            used.append(call.section('|', 0, 0));
        used.removeDuplicates();
        QCOMPARE(used, filters);
        // Candidates from videos carry no artists, whatever the mode.
        for (const Candidate &c : ranked) {
            if (c.source == QLatin1String("videos"))
                QVERIFY(!c.artists.has_value());
        }
    }

    void batch_match_records_each_track()
    {
        auto catalogue = std::make_shared<Catalogue>();
        // Only the exact query "Bohemian Rhapsody Queen" has an answer. With no wildcard entry,
        // "Nothing Here" gets no results.
        catalogue->answers.insert("songs|Bohemian Rhapsody Queen", {song("a", "Bohemian Rhapsody", {"Queen"}, 354)});
        // "Broken Song" holds "Broken", so its search throws.
        catalogue->failing_query = QStringLiteral("Broken");
        Track unmatched;
        unmatched.title = QStringLiteral("Nothing Here");
        Track failing;
        failing.title = QStringLiteral("Broken Song");

        QList<double> pauses;
        // The lambda collects each requested pause instead of sleeping, so the batch runs at once.
        const QList<TrackResult> results = batch_match({bohemian(), unmatched, failing}, factory_for(catalogue),
                                                       [&pauses](double seconds) { pauses.append(seconds); });
        // There is one pause of RATE_LIMIT_S per track, the failing track included.
        QCOMPARE(pauses, (QList<double>{RATE_LIMIT_S, RATE_LIMIT_S, RATE_LIMIT_S}));
        // A single client serves the whole batch.
        QCOMPARE(catalogue->clients_created, 1);
        QCOMPARE(results.size(), 3);

        QCOMPARE(results[0].track, bohemian());
        QVERIFY(!results[0].skipped);
        QCOMPARE(results[0].match->videoId, QStringLiteral("a"));
        // The exact song with a 354 s duration gets the full 0.95.
        QCOMPARE(results[0].confidence, 0.95);
        QCOMPARE(results[0].options.size(), 1);
        QVERIFY(!results[0].error.has_value());

        // A track with no results is skipped with no error.
        QVERIFY(results[1].skipped);
        QVERIFY(!results[1].match.has_value());
        QVERIFY(!results[1].error.has_value());

        // A throwing search does not end the batch. The track is skipped, the Error's text is
        // kept, the confidence is 0 and there are no options.
        QVERIFY(results[2].skipped);
        QCOMPARE(results[2].error, std::optional<QString>(QStringLiteral("HTTP Error 429: Too Many Requests")));
        QCOMPARE(results[2].confidence, 0.0);
        QVERIFY(results[2].options.isEmpty());
    }
};

} // namespace tunwick::testing

QTEST_GUILESS_MAIN(tunwick::testing::TestMatching)
#include "test_matching.moc"
