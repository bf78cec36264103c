// The YouTube Music search client: its requests, and its searches against the
// loopback fake service (paging, repeats, failures, stalls).

#include "core/platform/error.h"
#include "core/search/ytmusic_client.h"
#include "support/fake_innertube.h"
#include "support/fake_youtube_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

using namespace tunwick;
using namespace tunwick::testing;

// Registers FakeResponse with Qt's meta-type system. QTest::addColumn<FakeResponse> in
// failures_data and broken_connections_data needs this to carry whole fake answers as table cells.
Q_DECLARE_METATYPE(tunwick::testing::FakeResponse)

namespace {

// n songs with ids "song0000001", "song0000002" …
QList<FakeAnswer> numbered_songs(int count, int first = 1)
{
    QList<FakeAnswer> answers;
    for (int i = first; i < first + count; ++i) {
        // Ids are "song" plus the number zero-padded to seven digits, so 12 gives "song0000012".
        // Durations are "3:" plus i modulo 60 padded to two digits, so 65 gives "3:05". Every song
        // shares one linked artist.
        answers.append(FakeAnswer{QStringLiteral("song%1").arg(i, 7, 10, QLatin1Char('0')),
                                  QStringLiteral("Song %1").arg(i),
                                  {Artist{QStringLiteral("Lumen Drift"), QStringLiteral("UCq8Lz3Tn0VbH2sWk9YdRf4A")}},
                                  QStringLiteral("Album %1").arg(i),
                                  QStringLiteral("3:%1").arg(i % 60, 2, 10, QLatin1Char('0')),
                                  {},
                                  false,
                                  false});
    }
    return answers;
}

// Keeps answer order and repeats, so comparing these lists checks ordering and de-duplication as
// well as membership.
QStringList ids_of(const QList<SearchAnswer> &answers)
{
    QStringList ids;
    for (const SearchAnswer &answer : answers)
        ids << answer.videoId;
    return ids;
}

// Turns a thrown tunwick Error into its message and discards any results. An empty string means
// the search returned normally. Exceptions of other types are not caught and fail the test.
QString error_of(SearchClient &client, const QString &query, const QString &filter, int limit)
{
    try {
        client.search(query, filter, limit);
    } catch (const Error &error) {
        return error.message();
    }
    return {};
}

// TUNWICK_FIXTURES_DIR is a string-literal macro, glued to "/ytmusic/" at compile time. Unlike the
// parser test's helper, an unreadable file is not reported here.
QByteArray fixture(const QString &name)
{
    return read_file_bytes(QStringLiteral(TUNWICK_FIXTURES_DIR "/ytmusic/") + name);
}

// The continuation token as stored in the recorded first songs page, with its trailing padding
// already escaped as "%3D". The tests require it to reach the wire byte for byte.
const QString SONGS_PAGE1_TOKEN = QStringLiteral(
    "EgtuZW9uIGhhcmJvchrtOtEK_YyuJEXYfe8bqXXdIF7lNR22GAgapCtJS_GzeBxYJjGZz5tJNsVQ2piYot4KkoISYNLO--_95FWqW2_4BT8a"
    "NmCLCxO6dObxdaxdk2dB_3kNkLHyi9MGPHq0C4%3D");

} // namespace

// Each test gets a fresh loopback service and fake from init(). Counts of requests, searches and
// connections therefore start at zero in every test.
class TestYTMusicClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void params_data();
    void params();
    void request_texts();
    void continuation_address_data();
    void continuation_address();
    void filters_send_their_params_data();
    void filters_send_their_params();
    void paging_data();
    void paging();
    void repeats_and_greyed_rows_collapse();
    void recorded_pages_through_the_service();
    void next_page_failure_keeps_first_page();
    void failures_data();
    void failures();
    void server_error_is_tried_once_more();
    void broken_connections_data();
    void broken_connections();
    void connection_kept_across_searches();
    void corrected_query_data();
    void corrected_query();
    void stall_times_out();
    void nothing_to_search();

private:
    // The loopback HTTP server. Its requests() and connections() are what tests check for wire
    // details and connection reuse. route() replaces its search handler for the recorded-fixture
    // tests.
    std::unique_ptr<FakeYouTubeService> _service;
    // Answers search POSTs from tables registered with add_answers, or with injected faults from
    // fail(). It records each search in searches(). It is built from *_service.
    std::unique_ptr<FakeInnerTube> _innertube;
    // Shared client options: no delay between retries, so retry rows run fast, and a 5 s timeout
    // that tests needing stalls shorten to 1 s.
    YTMusicClientOptions _fast;
};

void TestYTMusicClient::init()
{
    // Dropped before the service is replaced, so the fake never outlives the service it was
    // constructed from.
    _innertube.reset();
    _service = std::make_unique<FakeYouTubeService>();
    // Done on every init, so clients built later in the test reach this service. An address a test
    // writes into the environment, as stall_times_out does, is overwritten before the next test.
    _service->export_environment();
    _innertube = std::make_unique<FakeInnerTube>(*_service);
    _fast.retry_delay_ms = 0;
    _fast.timeout_ms = 5000;
}

// The four filter and correction combinations. The expected params are opaque values compared
// exactly. The correction-off values are longer and end in doubly escaped padding.
void TestYTMusicClient::params_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("correction");
    QTest::addColumn<QString>("params");

    QTest::newRow("songs") << "songs" << true << "EgWKAQIIAWoMEA4QChADEAQQCRAF";
    QTest::newRow("videos") << "videos" << true << "EgWKAQIQAWoMEA4QChADEAQQCRAF";
    QTest::newRow("songs, correction off") << "songs" << false << "EgWKAQIIAUICCAFqDBAOEAoQAxAEEAkQBQ%3D%3D";
    QTest::newRow("videos, correction off") << "videos" << false << "EgWKAQIQAUICCAFqDBAOEAoQAxAEEAkQBQ%3D%3D";
}

// Pure function check: no service traffic happens here.
void TestYTMusicClient::params()
{
    QFETCH(QString, filter);
    QFETCH(bool, correction);
    QFETCH(QString, params);
    QCOMPARE(ytmusic_search_params(filter, correction), params);
}

void TestYTMusicClient::request_texts()
{
    // The client version is built from the date, so 2026-01-26 yields "1.20260126.01.00".
    QCOMPARE(ytmusic_client_version(QDate(2026, 1, 26)), QStringLiteral("1.20260126.01.00"));
    // Without an argument the version uses today's UTC date.
    QCOMPARE(ytmusic_client_version(), ytmusic_client_version(QDateTime::currentDateTimeUtc().date()));
    // Only "songs" and "videos" have params. Any other filter throws ValueError instead of
    // returning an empty string.
    QVERIFY_THROWS_EXCEPTION(ValueError, ytmusic_search_params(QStringLiteral("albums")));

    // A first-page body carries the version and language under context.client, plus the query and
    // the filter's params at top level.
    const QJsonObject first =
        QJsonDocument::fromJson(ytmusic_search_body(QStringLiteral("1.20260126.01.00"), QStringLiteral("en"),
                                                    QStringLiteral("neon harbor"),
                                                    QStringLiteral("EgWKAQIIAWoMEA4QChADEAQQCRAF")))
            .object();
    QCOMPARE(first.value("context").toObject().value("client").toObject().value("clientName").toString(),
             QStringLiteral("WEB_REMIX"));
    QCOMPARE(first.value("context").toObject().value("client").toObject().value("clientVersion").toString(),
             QStringLiteral("1.20260126.01.00"));
    QCOMPARE(first.value("context").toObject().value("client").toObject().value("hl").toString(), QStringLiteral("en"));
    QCOMPARE(first.value("query").toString(), QStringLiteral("neon harbor"));
    QCOMPARE(first.value("params").toString(), QStringLiteral("EgWKAQIIAWoMEA4QChADEAQQCRAF"));

    // With empty query and params and visitor data given, both keys are left out entirely. The
    // visitor data goes into context.client unchanged, escaped padding included.
    const QJsonObject next =
        QJsonDocument::fromJson(
            ytmusic_search_body(QStringLiteral("1.20260126.01.00"), QStringLiteral("en"), {}, {}, "CgtWaXNpdG9y%3D"))
            .object();
    QVERIFY(!next.contains("query"));
    QVERIFY(!next.contains("params"));
    QCOMPARE(next.value("context").toObject().value("client").toObject().value("visitorData").toString(),
             QStringLiteral("CgtWaXNpdG9y%3D"));

    // Without a token the address carries only prettyPrint=false.
    QCOMPARE(ytmusic_search_url(QStringLiteral("https://music.youtube.com")).toEncoded(),
             QByteArray("https://music.youtube.com/youtubei/v1/search?prettyPrint=false"));
}

// The three rows trace the escaping rule. An existing "%3D" is kept, so the recorded token passes
// unchanged. Raw "==" becomes "%3D%3D". The characters "+", "/", "&" and "#" are escaped, and a
// "%" not followed by hex ("%zz") becomes "%25zz".
void TestYTMusicClient::continuation_address_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QByteArray>("on_wire");

    QTest::newRow("recorded token with escaped padding") << SONGS_PAGE1_TOKEN << SONGS_PAGE1_TOKEN.toLatin1();
    QTest::newRow("plain padding is escaped once") << "AbC-_12==" << QByteArray("AbC-_12%3D%3D");
    QTest::newRow("characters that would split the query") << "a+b/c&d#e%zz" << QByteArray("a%2Bb%2Fc%26d%23e%25zz");
}

void TestYTMusicClient::continuation_address()
{
    QFETCH(QString, token);
    QFETCH(QByteArray, on_wire);

    // The same encoded token must fill both ctoken and continuation, and prettyPrint=false comes
    // last.
    const QByteArray address = ytmusic_search_url(QStringLiteral("https://music.youtube.com"), token).toEncoded();
    QCOMPARE(address,
             "https://music.youtube.com/youtubei/v1/search?ctoken=" + on_wire + "&continuation=" + on_wire
                 + "&prettyPrint=false");
}

void TestYTMusicClient::filters_send_their_params_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("params");

    QTest::newRow("songs") << "songs"
                           << "EgWKAQIIAWoMEA4QChADEAQQCRAF";
    QTest::newRow("videos") << "videos"
                            << "EgWKAQIQAWoMEA4QChADEAQQCRAF";
}

// One search per filter. It checks how artists are mapped into the answer and every header and
// field of the single HTTP request.
void TestYTMusicClient::filters_send_their_params()
{
    QFETCH(QString, filter);
    QFETCH(QString, params);

    // The second artist has no channel id, to show that an unlinked artist survives into the
    // answer.
    const QList<Artist> two{Artist{QStringLiteral("Lumen Drift"), QStringLiteral("UCq8Lz3Tn0VbH2sWk9YdRf4A")},
                            Artist{QStringLiteral("Kaia Morrow"), std::nullopt}};
    _innertube->add_answers(QStringLiteral("harbor lights"), filter,
                            {FakeAnswer{QStringLiteral("Zx7_pQ2mRtc"),
                                        QStringLiteral("Harbor Lights"),
                                        two,
                                        QStringLiteral("Afterglow Coast"),
                                        QStringLiteral("4:02"),
                                        {},
                                        false,
                                        true}});
    YTMusicClient client(_fast);
    const QList<SearchAnswer> answers = client.search(QStringLiteral("harbor lights"), filter, 12);

    QCOMPARE(ids_of(answers), QStringList{"Zx7_pQ2mRtc"});
    const SearchAnswer &answer = answers.first();
    QCOMPARE(answer.title, QStringLiteral("Harbor Lights"));
    QCOMPARE(answer.duration, QStringLiteral("4:02"));
    // "4:02" is 4 × 60 + 2 = 242 seconds.
    QCOMPARE(answer.duration_seconds, 242.0);
    // Song answers keep the artist list. Video answers fold the same artists into one author
    // string joined with " & ".
    if (filter == QLatin1String("songs")) {
        QCOMPARE(answer.artists, two);
        QCOMPARE(answer.author, std::nullopt);
    } else {
        QCOMPARE(answer.artists, std::nullopt);
        QCOMPARE(answer.author, QStringLiteral("Lumen Drift & Kaia Morrow"));
    }

    const QList<FakeRequest> requests = _service->requests();
    // Twelve wanted, one answer available and no continuation, so exactly one request is made.
    QCOMPARE(requests.size(), 1);
    const FakeRequest &request = requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QStringLiteral("/youtubei/v1/search"));
    QCOMPARE(request.query.query(), QStringLiteral("prettyPrint=false"));
    QCOMPARE(request.headers.value("origin"), _service->origin().toUtf8());
    // The referer is the origin with a trailing slash.
    QCOMPARE(request.headers.value("referer"), _service->origin().toUtf8() + '/');
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    // The client-name header is compared as an exact opaque value.
    QCOMPARE(request.headers.value("x-youtube-client-name"), QByteArray("67"));
    QCOMPARE(request.headers.value("x-youtube-client-version"), ytmusic_client_version().toUtf8());
    // No visitor id goes on a first request, since there is no earlier answer to take one from.
    QVERIFY(!request.headers.contains("x-goog-visitor-id"));
    const QList<FakeSearchRequest> searches = _innertube->searches();
    QCOMPARE(searches.size(), 1);
    // The params sent are the correction-on values from params_data for the same filter.
    QCOMPARE(searches.first().params, params);
    QCOMPARE(searches.first().query, QStringLiteral("harbor lights"));
}

// The fake serves pages of 20, as the offset check in paging shows. With 30 available and limit
// 24: 20 from page one, then 4 of the 10 on page two, over 2 requests. With 15 available there is
// no continuation, so one request gives 15. With 100 available and limit 80, three pages of 20
// give 60, and no fourth request is made.
void TestYTMusicClient::paging_data()
{
    QTest::addColumn<int>("available");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("answers");

    QTest::newRow("limit 12: one page") << 30 << 12 << 1 << 12;
    QTest::newRow("limit 24: one continuation") << 30 << 24 << 2 << 24;
    QTest::newRow("limit 24, fewer than a page: no continuation") << 15 << 24 << 1 << 15;
    QTest::newRow("limit 24, second page short") << 22 << 24 << 2 << 22;
    QTest::newRow("limit 20 fits one page") << 30 << 20 << 1 << 20;
    QTest::newRow("large limit stops after three requests") << 100 << 80 << 3 << 60;
}

void TestYTMusicClient::paging()
{
    QFETCH(int, available);
    QFETCH(int, limit);
    QFETCH(int, requests);
    QFETCH(int, answers);

    const QList<FakeAnswer> table = numbered_songs(available);
    _innertube->add_answers(QStringLiteral("neon harbor"), QStringLiteral("songs"), table);
    YTMusicClient client(_fast);
    const QList<SearchAnswer> result = client.search(QStringLiteral("neon harbor"), QStringLiteral("songs"), limit);

    // The expected answers are always the first answers rows of the table, in table order.
    QStringList expected;
    for (int i = 0; i < answers; ++i)
        expected << table[i].video_id;
    QCOMPARE(ids_of(result), expected);

    const QList<FakeSearchRequest> searches = _innertube->searches();
    QCOMPARE(searches.size(), requests);
    // Index 0 is the first-page search. Only the later ones are continuations.
    for (int i = 1; i < searches.size(); ++i) {
        // The token goes back in both parameters, its padding still "%3D", and
        // the visitor data of the previous answer comes along.
        QVERIFY(searches[i].ctoken.endsWith(QLatin1String("%3D")));
        QCOMPARE(searches[i].continuation, searches[i].ctoken);
        // Each continuation asks for the next block of the fake's 20-row pages.
        QCOMPARE(searches[i].offset, 20 * i);
        // The fake's fixed visitor data, which must come back with its escaped padding untouched.
        QCOMPARE(searches[i].visitor_id, QByteArray("CgtGYWtlVmlzaXRvcg%3D%3D"));
    }
}

void TestYTMusicClient::repeats_and_greyed_rows_collapse()
{
    // The second page repeats two answers of the first, as the service does.
    QList<FakeAnswer> table = numbered_songs(20);
    // song0000004 is marked unplayable, so it must never be offered.
    table[3].greyed_out = true;
    // The two copies land at positions 21 and 22, the start of page two, because pages hold 20
    // rows.
    table.append(table[0]);
    table.append(table[7]);
    // Page two then holds songs 21–28, 10 rows in all.
    table += numbered_songs(8, 21);
    _innertube->add_answers(QStringLiteral("neon harbor"), QStringLiteral("songs"), table);

    YTMusicClient client(_fast);
    const QList<SearchAnswer> result = client.search(QStringLiteral("neon harbor"), QStringLiteral("songs"), 24);

    QStringList expected;
    // Page one gives 19 playable songs. Page two drops both repeats and adds 21–25 to reach 24.
    // The result is 1–25 without 4, which is exactly 24 ids, over two requests.
    for (int i = 1; i <= 25; ++i) {
        if (i != 4)
            expected << QStringLiteral("song%1").arg(i, 7, 10, QLatin1Char('0'));
    }
    QCOMPARE(ids_of(result), expected.mid(0, 24));
    QCOMPARE(_innertube->searches().size(), 2);
}

void TestYTMusicClient::recorded_pages_through_the_service()
{
    // The recorded first and second page, served by token: the real token must
    // come back exactly as it was handed out.
    _service->route("POST", QStringLiteral("/youtubei/v1/search"), [](const FakeRequest &request) {
        // Read fully encoded so the comparison sees the token exactly as sent, with "%3D" not
        // decoded.
        const QString token = request.query.queryItemValue(QStringLiteral("ctoken"), QUrl::FullyEncoded);
        // No token gives page one, and the exact recorded token gives page two. Any other token
        // gets a 400 reply. That would leave only page one's 6 answers and fail the id comparison
        // below.
        const QString name = token.isEmpty() ? QStringLiteral("search_songs_page1.json")
            : token == SONGS_PAGE1_TOKEN     ? QStringLiteral("search_songs_page2_continuation.json")
                                             : QString();
        if (name.isEmpty())
            return FakeInnerTube::error_response(400);
        return FakeResponse{200, "application/json", fixture(name), {}, 0, false};
    });
    YTMusicClient client(_fast);
    const QList<SearchAnswer> result = client.search(QStringLiteral("neon harbor"), QStringLiteral("songs"), 24);

    // Ten ids: 6 from page one plus 4 new from page two. Page two's first row repeats q3Vn8LkT0aE
    // and is dropped.
    QCOMPARE(ids_of(result),
             (QStringList{"q3Vn8LkT0aE", "Zx7_pQ2mRtc", "bH4-dY9sWk1", "L0cF2nV8aQs", "mP5tR-7wUeY", "Wq1eYt6uIo0",
                          "eR2_Jk8uYn3", "tY6uI8oP0aS", "C9dF-gH2jK4", "oP7qR8sT9uV"}));
    QList<QString> tokens;
    for (const FakeRequest &request : _service->requests())
        tokens << request.query.queryItemValue(QStringLiteral("ctoken"), QUrl::FullyEncoded);
    QCOMPARE(tokens, (QList<QString>{QString(), SONGS_PAGE1_TOKEN}));
    // The fifth answer's "1:02:07" gives 3600 + 120 + 7 = 3727.
    QCOMPARE(result[4].duration_seconds, 3727.0);
}

void TestYTMusicClient::next_page_failure_keeps_first_page()
{
    _service->route("POST", QStringLiteral("/youtubei/v1/search"), [](const FakeRequest &request) {
        // Only continuation requests are refused, with a rate-limit error.
        if (request.query.hasQueryItem(QStringLiteral("ctoken")))
            return FakeInnerTube::error_response(429);
        return FakeResponse{200, "application/json", fixture(QStringLiteral("search_songs_page1.json")), {}, 0, false};
    });
    YTMusicClient client(_fast);
    const QList<SearchAnswer> result = client.search(QStringLiteral("neon harbor"), QStringLiteral("songs"), 24);
    // The failed second page does not discard page one's six answers and does not raise an error.
    QCOMPARE(result.size(), 6);
    // One first page and one continuation: the 429 is not repeated.
    QCOMPARE(_service->requests().size(), 2);
}

// Messages are the common prefix plus a status phrase and, when the body has one, the service's
// message and status. The requests column shows which failures get one more try: 500, unreadable
// JSON and results-free JSON do; 429, 400 and 403 do not.
void TestYTMusicClient::failures_data()
{
    QTest::addColumn<FakeResponse>("response");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("requests");

    const QString prefix = QStringLiteral("YouTube Music search failed: ");
    QTest::newRow("429 rate limit, not repeated")
        << FakeInnerTube::error_response(429)
        << prefix + "too many requests (HTTP 429): Resource has been exhausted (e.g. check quota). [RESOURCE_EXHAUSTED]"
        << 1;
    QTest::newRow("400 invalid argument, not repeated")
        << FakeInnerTube::error_response(400)
        << prefix + "bad request (HTTP 400): Request contains an invalid argument. [INVALID_ARGUMENT]" << 1;
    QTest::newRow("500 repeated once") << FakeInnerTube::error_response(500)
                                       << prefix + "server error (HTTP 500): Internal error encountered. [INTERNAL]"
                                       << 2;
    // An HTML error body adds nothing to the message beyond the status phrase.
    QTest::newRow("403 HTML page") << FakeResponse{403, "text/html", "<html>\n<body>Sorry</body></html>", {}, 0, false}
                                   << prefix + "access refused (HTTP 403)" << 1;
    QTest::newRow("garbage body, repeated once")
        << FakeInnerTube::garbage_response() << prefix + "the answer is not valid JSON (illegal value at offset 1)"
        << 2;
    QTest::newRow("JSON without results, repeated once")
        << FakeResponse{200, "application/json", "{\"alerts\":[]}", {}, 0, false}
        << prefix + "the answer holds no search results" << 2;
}

// The same fault is injected on the only query searched, so the reply it produces decides the
// outcome.
void TestYTMusicClient::failures()
{
    QFETCH(FakeResponse, response);
    QFETCH(QString, message);
    QFETCH(int, requests);

    // A table is registered so that, without the fault, this search would succeed.
    _innertube->add_answers(QStringLiteral("neon harbor"), QStringLiteral("videos"), numbered_songs(3));
    // No count is given. Rows expecting two requests still end in the error, so the repeat gets
    // the fault as well.
    _innertube->fail(QStringLiteral("neon harbor"), QStringLiteral("videos"), response);
    YTMusicClient client(_fast);
    QCOMPARE(error_of(client, QStringLiteral("neon harbor"), QStringLiteral("videos"), 12), message);
    QCOMPARE(_innertube->searches().size(), requests);
}

void TestYTMusicClient::server_error_is_tried_once_more()
{
    _innertube->add_answers(QStringLiteral("neon harbor"), QStringLiteral("songs"), numbered_songs(3));
    // Fails only the first request with 503. The single repeat then gets the three table answers.
    _innertube->fail({}, {}, FakeInnerTube::error_response(503), 1);
    YTMusicClient client(_fast);
    QCOMPARE(client.search(QStringLiteral("neon harbor"), QStringLiteral("songs"), 12).size(), 3);
    QCOMPARE(_innertube->searches().size(), 2);
}

// The times column is how many consecutive requests get the fault. One fault is absorbed by the
// single repeat. Two cut bodies exhaust it and surface the error after 2 requests.
void TestYTMusicClient::broken_connections_data()
{
    QTest::addColumn<FakeResponse>("fault");
    QTest::addColumn<int>("times");
    QTest::addColumn<QString>("error"); // the start of the message; "" when the search succeeds
    QTest::addColumn<int>("requests");

    const QString prefix = QStringLiteral("YouTube Music search failed: ");
    QTest::newRow("reset before the answer, once") << FakeInnerTube::reset_response() << 1 << "" << 2;
    QTest::newRow("reset halfway through the body, once") << FakeInnerTube::cut_response(300, true) << 1 << "" << 2;
    QTest::newRow("body cut off, once") << FakeInnerTube::cut_response(300) << 1 << "" << 2;
    QTest::newRow("body cut off twice") << FakeInnerTube::cut_response(300) << 2 << prefix + "the answer broke off"
                                        << 2;
    QTest::newRow("garbled body, once") << FakeInnerTube::garbage_response() << 1 << "" << 2;
    // A stall is not repeated. The "1 s" in the message comes from the 1000 ms timeout that
    // broken_connections sets.
    QTest::newRow("time-out is not repeated")
        << FakeInnerTube::stall_response() << 1 << prefix + "timed out after 1 s without data" << 1;
}

void TestYTMusicClient::broken_connections()
{
    QFETCH(FakeResponse, fault);
    QFETCH(int, times);
    QFETCH(QString, error);
    QFETCH(int, requests);

    _innertube->add_answers(QStringLiteral("neon harbor"), QStringLiteral("songs"), numbered_songs(3));
    _innertube->fail({}, {}, fault, times);
    // Adds a small delay to every answer so stalls and cuts happen on a connection that is
    // actually in use.
    _innertube->set_latency_ms(20);
    YTMusicClientOptions options = _fast;
    options.timeout_ms = 1000;
    YTMusicClient client(options);
    const QString got = error_of(client, QStringLiteral("neon harbor"), QStringLiteral("songs"), 12);
    // Only the start of the message is fixed, because the detail after the prefix may vary. got is
    // printed when the check fails.
    QVERIFY2(error.isEmpty() ? got.isEmpty() : got.startsWith(error), qPrintable(got));
    // Error messages must stay on one line whatever the fault.
    QVERIFY(!got.contains(QLatin1Char('\n')));
    QCOMPARE(_innertube->searches().size(), requests);
    // After a recovered fault, the same client must still search normally on a second call.
    if (error.isEmpty())
        QCOMPARE(ids_of(client.search(QStringLiteral("neon harbor"), QStringLiteral("songs"), 12)),
                 (QStringList{"song0000001", "song0000002", "song0000003"}));
}

void TestYTMusicClient::connection_kept_across_searches()
{
    // Three tracks' worth of searches, songs and videos, with a continuation
    // page among them, and a pause between the tracks: one connection.
    _innertube->add_answers(QStringLiteral("neon harbor"), QStringLiteral("songs"), numbered_songs(30));
    // Each track makes 4 searches. Songs with limit 24 of 30 need 2 requests (20 + 4). Videos need
    // 1 and give all 5. "harbor neon" has no table, so it gives 1 request with 0 answers. Three
    // tracks make 12.
    _innertube->add_answers(QStringLiteral("neon harbor"), QStringLiteral("videos"), numbered_songs(5));
    _innertube->set_latency_ms(15);
    YTMusicClient client(_fast);
    for (int track = 0; track < 3; ++track) {
        QCOMPARE(client.search(QStringLiteral("neon harbor"), QStringLiteral("songs"), 24).size(), 24);
        QCOMPARE(client.search(QStringLiteral("neon harbor"), QStringLiteral("videos"), 12).size(), 5);
        QCOMPARE(client.search(QStringLiteral("harbor neon"), QStringLiteral("songs"), 12).size(), 0);
        // The 350 ms pause between tracks must not cost the client its connection.
        QTest::qWait(350);
    }
    QCOMPARE(_innertube->searches().size(), 12);
    QCOMPARE(_service->connections(), 1);

    // A second client is a connection of its own.
    YTMusicClient other(_fast);
    other.search(QStringLiteral("neon harbor"), QStringLiteral("videos"), 12);
    QCOMPARE(_service->connections(), 2);
}

// The first search is answered with the corrected-query fixture. Its rows are q3Vn8LkT0aE, two
// unplayable rows and kJ8hG6fD4sA, so 2 are usable. A second search as typed follows. Its answers
// come first, then corrected ones not yet seen. With page one that gives 6 + kJ8hG6fD4sA = 7.
void TestYTMusicClient::corrected_query_data()
{
    QTest::addColumn<QString>("as_typed"); // the fixture answering the search as typed; "" answers 500
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<int>("requests");

    // The recorded answer for "neon harbr" is for "neon harbor": its rows are
    // q3Vn8LkT0aE, two greyed-out ones and kJ8hG6fD4sA.
    QTest::newRow("answers as typed first, then the corrected ones not yet seen")
        << "search_songs_page1.json" << QStringList{"q3Vn8LkT0aE", "Zx7_pQ2mRtc", "bH4-dY9sWk1", "L0cF2nV8aQs",
                                                    "mP5tR-7wUeY", "Wq1eYt6uIo0", "kJ8hG6fD4sA"}
        << 2;
    QTest::newRow("nothing as typed") << "search_songs_empty.json" << QStringList{"q3Vn8LkT0aE", "kJ8hG6fD4sA"} << 2;
    // The search as typed fails with 500 and is tried once more, making 3 requests. The two
    // corrected answers are still returned instead of an error.
    QTest::newRow("search as typed fails: corrected answers kept")
        << "" << QStringList{"q3Vn8LkT0aE", "kJ8hG6fD4sA"} << 3;
}

void TestYTMusicClient::corrected_query()
{
    QFETCH(QString, as_typed);
    QFETCH(QStringList, ids);
    QFETCH(int, requests);

    _service->route("POST", QStringLiteral("/youtubei/v1/search"), [as_typed](const FakeRequest &request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // Any request whose body lacks the query "neon harbr", such as a continuation, is refused.
        if (body.value("query").toString() != QLatin1String("neon harbr"))
            return FakeInnerTube::error_response(400);
        // Spelling correction off: the search as typed.
        if (body.value("params").toString() == ytmusic_search_params(QStringLiteral("songs"), false))
            return as_typed.isEmpty() ? FakeInnerTube::error_response(500)
                                      : FakeResponse{200, "application/json", fixture(as_typed), {}, 0, false};
        return FakeResponse{
            200, "application/json", fixture(QStringLiteral("search_songs_corrected_query.json")), {}, 0, false};
    });
    YTMusicClient client(_fast);
    QCOMPARE(ids_of(client.search(QStringLiteral("neon harbr"), QStringLiteral("songs"), 12)), ids);
    QCOMPARE(_service->requests().size(), requests);
}

void TestYTMusicClient::stall_times_out()
{
    // Every search stalls, so the timeout is the only way out.
    _innertube->fail({}, {}, FakeInnerTube::stall_response());
    YTMusicClientOptions options = _fast;
    options.timeout_ms = 1000;
    YTMusicClient client(options);
    QCOMPARE(error_of(client, QStringLiteral("neon harbor"), QStringLiteral("songs"), 12),
             QStringLiteral("YouTube Music search failed: timed out after 1 s without data"));
    // A time-out is not repeated.
    QCOMPARE(_innertube->searches().size(), 1);

    // Nobody listening at all: one line too.
    qputenv("TUNWICK_YTMUSIC_URL", "http://127.0.0.1:9");
    YTMusicClient offline(_fast);
    const QString offline_error = error_of(offline, QStringLiteral("neon harbor"), QStringLiteral("songs"), 12);
    QVERIFY2(offline_error.startsWith(QLatin1String("YouTube Music search failed: ")), qPrintable(offline_error));
    // The prefix is 29 characters, so a longer message shows a reason follows it. The reason must
    // still be one line.
    QVERIFY(offline_error.size() > 29 && !offline_error.contains(QLatin1Char('\n')));
}

void TestYTMusicClient::nothing_to_search()
{
    YTMusicClient client(_fast);
    // A blank query and a zero limit both return empty without touching the network.
    QVERIFY(client.search(QStringLiteral("  "), QStringLiteral("songs"), 12).isEmpty());
    QVERIFY(client.search(QStringLiteral("neon harbor"), QStringLiteral("songs"), 0).isEmpty());
    // Neither call above reached the service.
    QCOMPARE(_service->requests().size(), 0);
    // An unknown filter is reported as a search failure, with the filter quoted.
    QCOMPARE(error_of(client, QStringLiteral("neon harbor"), QStringLiteral("albums"), 12),
             QStringLiteral("YouTube Music search failed: unknown search filter 'albums'"));

    // A query without a table is a search without results, not a failure.
    QVERIFY(client.search(QStringLiteral("qzxv harbor wplk"), QStringLiteral("songs"), 12).isEmpty());
    // Only the table-less query made a request: the earlier cases sent nothing.
    QCOMPARE(_innertube->searches().size(), 1);
}

// Runs the tests under a QCoreApplication, whose event loop the network client and QTest::qWait
// rely on.
QTEST_GUILESS_MAIN(TestYTMusicClient)
#include "test_ytmusic_client.moc"
