/*
 * Checks the fetch of a video's cover against a fake service that answers each size in
 * THUMBNAIL_SIZES as a table row tells it to. The expected result is the first size, in that
 * order, whose answer has status 200, more than 1024 bytes and an image signature, and no size
 * after it is requested. first_good_size_wins builds one route per answer, fetches with a short
 * wait, and compares both the bytes returned and the exact list of sizes requested. The other
 * tests cover an unreachable host, a fetch from a worker thread, and how an id is escaped in the
 * URL.
 */
#include "core/library/thumbnails.h"
#include "support/fake_youtube_service.h"

#include <QTest>
#include <QThread>

using namespace tunwick;
using tunwick::testing::FakeRequest;
using tunwick::testing::FakeResponse;
using tunwick::testing::FakeYouTubeService;

namespace {

// Every route and every expected request path in this file is built from this id, and
// requested_sizes counts only paths under it.
const QString VIDEO = QStringLiteral("dQw4w9WgXcQ");

// size bytes of fill behind the signature of kind: "jpeg", "png", "webp", or
// "html" (an error page some proxies answer with status 200); anything else:
// no signature at all.
QByteArray body_of_size(int size, char fill, const QString &kind = QStringLiteral("jpeg"))
{
    // For an unknown kind head stays empty, so the replace below changes nothing and the body is
    // fill bytes alone, with no image signature.
    QByteArray head;
    if (kind == QLatin1String("jpeg"))
        head = QByteArray("\xFF\xD8\xFF\xE0", 4);
    else if (kind == QLatin1String("png"))
        head = QByteArray("\x89PNG\r\n\x1A\n", 8);
    else if (kind == QLatin1String("webp"))
        head = QByteArray("RIFF\x00\x10\x00\x00WEBPVP8 ", 16);
    else if (kind == QLatin1String("html"))
        head = "<!DOCTYPE html><html><body>Sorry, the page is not available.";
    // The signature overwrites the first bytes, so the length stays size as long as size is at
    // least the signature's length; every row here asks for 100 bytes or more.
    QByteArray bytes(size, fill);
    bytes.replace(0, head.size(), head);
    return bytes;
}

// A body with the JPEG signature, as body_of_size gives by default.
QByteArray jpeg_of_size(int size, char fill)
{
    return body_of_size(size, fill);
}

// Turns each recorded request under /vi/<id>/ back into its size name, in the order the service
// received them: "/vi/<id>/sddefault.jpg" loses the prefix to leave "sddefault.jpg", and
// chopped(4) drops ".jpg" to give "sddefault". Requests to any other path are skipped.
QStringList requested_sizes(const FakeYouTubeService &service)
{
    QStringList sizes;
    for (const FakeRequest &request : service.requests()) {
        const QString prefix = QStringLiteral("/vi/%1/").arg(VIDEO);
        if (request.path.startsWith(prefix))
            sizes.append(request.path.mid(prefix.size()).chopped(4));
    }
    return sizes;
}

} // namespace

// One size's answer in a table row: "{size}={status}:{bytes}", optionally
// ":{kind}" of body_of_size, or "{size}=stall".
using SizeAnswers = QStringList;

class TestThumbnails : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // winner names the size whose body must come back, and tried is the exact order of sizes the
    // fetch must have requested.
    void first_good_size_wins_data()
    {
        QTest::addColumn<SizeAnswers>("answers");
        QTest::addColumn<QString>("winner"); // empty: absent
        QTest::addColumn<QStringList>("tried");

        // The full order of sizes, which is the expected tried list whenever no size wins and so
        // every size is asked for.
        const QStringList all = THUMBNAIL_SIZES;
        // hqdefault is never requested: once a size wins, the fetch stops.
        QTest::newRow("largest missing, second size wins")
            << SizeAnswers{"maxresdefault=404:100", "sddefault=200:2048", "hqdefault=200:4096"} << "sddefault"
            << QStringList{"maxresdefault", "sddefault"};
        QTest::newRow("largest wins at once") << SizeAnswers{"maxresdefault=200:3000", "sddefault=200:2048"}
                                              << "maxresdefault" << QStringList{"maxresdefault"};
        // 1024 bytes is the boundary: a body of exactly 1024 bytes is refused, and the next row
        // shows that 1025 is accepted.
        QTest::newRow("1024 bytes everywhere give absent")
            << SizeAnswers{"maxresdefault=200:1024", "sddefault=200:1024", "hqdefault=200:1024", "mqdefault=200:1024",
                           "default=200:1024"}
            << "" << all;
        QTest::newRow("1025 bytes are enough") << SizeAnswers{"maxresdefault=200:1024", "sddefault=200:1025"}
                                               << "sddefault" << QStringList{"maxresdefault", "sddefault"};
        // Status 203 with a full body still counts as a miss; only 200 passes.
        QTest::newRow("only status 200 counts")
            << SizeAnswers{"maxresdefault=500:5000", "sddefault=203:5000", "hqdefault=200:5000"} << "hqdefault"
            << QStringList{"maxresdefault", "sddefault", "hqdefault"};
        // Status 200 and 5000 bytes are not enough when the body has no image signature.
        QTest::newRow("html page instead of the largest image moves on")
            << SizeAnswers{"maxresdefault=200:5000:html", "sddefault=200:2048"} << "sddefault"
            << QStringList{"maxresdefault", "sddefault"};
        QTest::newRow("no image anywhere gives absent")
            << SizeAnswers{"maxresdefault=200:5000:html", "sddefault=200:5000:text", "hqdefault=200:5000:html",
                           "mqdefault=200:5000:html", "default=200:5000:html"}
            << "" << all;
        QTest::newRow("png is a cover") << SizeAnswers{"maxresdefault=200:3000:png"} << "maxresdefault"
                                        << QStringList{"maxresdefault"};
        QTest::newRow("webp is a cover") << SizeAnswers{"maxresdefault=200:3000:webp"} << "maxresdefault"
                                         << QStringList{"maxresdefault"};
        // Sizes without a route are still requested, in order, before the smallest one wins.
        QTest::newRow("smallest size as last resort") << SizeAnswers{"default=200:1500"} << "default" << all;
        QTest::newRow("nothing served") << SizeAnswers{} << "" << all;
        // A stalled size costs the whole wait, and then the fetch goes on to the next size.
        QTest::newRow("stalled size moves on") << SizeAnswers{"maxresdefault=stall", "sddefault=200:2048"}
                                               << "sddefault" << QStringList{"maxresdefault", "sddefault"};
        QTest::newRow("server that never answers gives absent")
            << SizeAnswers{"maxresdefault=stall", "sddefault=stall", "hqdefault=stall", "mqdefault=stall",
                           "default=stall"}
            << "" << all;
    }

    // Each answer is split at the first '=' into the size and how it is answered.
    void first_good_size_wins()
    {
        QFETCH(SizeAnswers, answers);
        QFETCH(QString, winner);
        QFETCH(QStringList, tried);

        FakeYouTubeService service;
        service.export_environment();
        QMap<QString, QByteArray> bodies;
        // fill goes up by one for each body, so every body differs and the comparison of the
        // winner's bytes proves which size was returned.
        char fill = 'a';
        for (const QString &answer : answers) {
            const QString size = answer.section(QLatin1Char('='), 0, 0);
            const QString how = answer.section(QLatin1Char('='), 1);
            if (how == QLatin1String("stall")) {
                service.route("GET", QStringLiteral("/vi/%1/%2.jpg").arg(VIDEO, size), [](const FakeRequest &) {
                    FakeResponse response;
                    response.stall = true;
                    return response;
                });
                continue;
            }
            // Example: "200:5000:html" gives status "200", length "5000" and kind "html"; section
            // from field 2 onward is empty when no kind is given, which means jpeg.
            const QString kind = how.section(QLatin1Char(':'), 2);
            const QByteArray body = body_of_size(how.section(QLatin1Char(':'), 1, 1).toInt(), fill++,
                                                 kind.isEmpty() ? QStringLiteral("jpeg") : kind);
            bodies.insert(size, body);
            // The status is the field before the first ':', so "404:100" serves 100 bytes with
            // status 404.
            service.add_thumbnail(VIDEO, size, body, how.section(QLatin1Char(':'), 0, 0).toInt());
        }

        // A short wait stands in for the 12 s one, so stalled sizes pass quickly.
        const std::optional<QByteArray> cover = yt_thumbnail_bytes(VIDEO, 300);

        // An empty winner in the table means no cover at all.
        if (winner.isEmpty()) {
            QVERIFY(!cover.has_value());
        } else {
            QVERIFY(cover.has_value());
            QCOMPARE(*cover, bodies.value(winner));
        }
        // The requests must match tried exactly, which shows both the order of the sizes and that
        // the fetch stops after the winner.
        QCOMPARE(requested_sizes(service), tried);
    }

    // No server is expected to answer on this loopback port, so the fetch with its default wait
    // must come back empty rather than hang or fail loudly.
    void unreachable_host_gives_absent()
    {
        qputenv("TUNWICK_THUMBNAIL_URL", "http://127.0.0.1:9");
        QVERIFY(!yt_thumbnail_bytes(VIDEO).has_value());
    }

    // The fetch runs inside a thread made by QThread::create, which runs only the lambda, while
    // the main thread blocks in wait and spins no event loop. The fetch therefore has to complete
    // on that thread by itself.
    void works_from_a_worker_thread()
    {
        FakeYouTubeService service;
        service.export_environment();
        const QByteArray body = jpeg_of_size(4000, 'w');
        // Only hqdefault is served, so the larger sizes before it must fail first.
        service.add_thumbnail(VIDEO, QStringLiteral("hqdefault"), body);

        std::optional<QByteArray> cover;
        // cover is captured by reference and is read only after wait has returned true.
        std::unique_ptr<QThread> worker(QThread::create([&] { cover = yt_thumbnail_bytes(VIDEO); }));
        worker->start();
        QVERIFY(worker->wait(60000));
        // value_or turns a missing cover into an empty array, so the comparison fails instead of
        // throwing.
        QCOMPARE(cover.value_or(QByteArray()), body);
    }

    // An id holding '/', '?' or '#' must be percent-encoded to stay one path segment: "a/b?c#d"
    // becomes "a%2Fb%3Fc%23d".
    void url_keeps_the_id_in_one_segment_data()
    {
        QTest::addColumn<QString>("video_id");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain id") << "dQw4w9WgXcQ"
                                  << "/vi/dQw4w9WgXcQ/sddefault.jpg";
        QTest::newRow("id with separators") << "a/b?c#d"
                                            << "/vi/a%2Fb%3Fc%23d/sddefault.jpg";
    }

    void url_keeps_the_id_in_one_segment()
    {
        QFETCH(QString, video_id);
        QFETCH(QString, path);
        // The environment variable replaces the scheme and host, and the path after it is
        // unchanged.
        qputenv("TUNWICK_THUMBNAIL_URL", "http://127.0.0.1:8765");
        QCOMPARE(thumbnail_url(video_id, QStringLiteral("sddefault")), QStringLiteral("http://127.0.0.1:8765") + path);
        // Once the variable is unset, the default host is used again.
        qunsetenv("TUNWICK_THUMBNAIL_URL");
        QCOMPARE(thumbnail_url(video_id, QStringLiteral("sddefault")), QStringLiteral("https://i.ytimg.com") + path);
    }
};

// QTEST_GUILESS_MAIN makes only a QCoreApplication, which is enough because no widget is built
// here.
QTEST_GUILESS_MAIN(TestThumbnails)
#include "test_thumbnails.moc"
