// The album's own cover from the export's image address: only http(s), only
// JPEG, PNG or WebP, at most 5 MB, within a deadline; anything else gives
// nothing, so that the thumbnail stays the cover.

#include "core/library/covers.h"
#include "support/fake_youtube_service.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace tunwick;
using tunwick::testing::FakeRequest;
using tunwick::testing::FakeResponse;
using tunwick::testing::FakeYouTubeService;

namespace {

QByteArray jpeg(int size)
{
    QByteArray bytes(size, 'j');
    bytes.replace(0, 3, QByteArray("\xFF\xD8\xFF", 3));
    return bytes;
}

QByteArray png(int size)
{
    QByteArray bytes(size, 'p');
    bytes.replace(0, 8, QByteArray("\x89PNG\r\n\x1A\n", 8));
    return bytes;
}

QByteArray webp(int size)
{
    QByteArray bytes(size, 'w');
    bytes.replace(0, 12, QByteArray("RIFF\x10\x00\x00\x00WEBP", 12));
    return bytes;
}

// A server on this thread that answers every connection with head, then
// sends body in pieces of chunk bytes every interval_ms, then closes. The
// blocking client waits in a local event loop on the same thread, which runs
// this server too.
class TrickleServer
{
public:
    TrickleServer(QByteArray head, QByteArray body, int chunk, int interval_ms)
        : _head(std::move(head)), _body(std::move(body)), _chunk(chunk), _interval_ms(interval_ms)
    {
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection())
                _serve(socket);
        });
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path);
    }

private:
    void _serve(QTcpSocket *socket)
    {
        auto *timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, timer] {
            socket->readAll();
            if (timer->isActive())
                return;
            socket->write(_head);
            timer->start(_interval_ms);
        });
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer, sent] {
            if (*sent >= _body.size()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(_body.mid(*sent, _chunk));
            *sent += _chunk;
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer _server;
    QByteArray _head, _body;
    int _chunk, _interval_ms;
};

} // namespace

class TestAlbumCovers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void image_kinds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::newRow("jpeg") << jpeg(10) << int(ImageKind::Jpeg);
        QTest::newRow("png") << png(10) << int(ImageKind::Png);
        QTest::newRow("webp") << webp(12) << int(ImageKind::Webp);
        QTest::newRow("riff that is no webp (wave)")
            << QByteArray("RIFF\x10\x00\x00\x00WAVEfmt ", 16) << int(ImageKind::None);
        QTest::newRow("cut-off webp header") << QByteArray("RIFF\x10\x00\x00\x00WEB", 11) << int(ImageKind::None);
        QTest::newRow("two jpeg bytes only") << QByteArray("\xFF\xD8", 2) << int(ImageKind::None);
        QTest::newRow("html") << QByteArray("<!DOCTYPE html><html>") << int(ImageKind::None);
        QTest::newRow("empty") << QByteArray() << int(ImageKind::None);
    }

    void image_kinds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QCOMPARE(int(image_kind(bytes)), kind);
    }

    // One answer of the image host per row.
    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("taken");

        QTest::newRow("jpeg cover") << 200 << jpeg(60000) << true;
        QTest::newRow("png cover") << 200 << png(3000) << true;
        QTest::newRow("webp cover") << 200 << webp(3000) << true;
        QTest::newRow("exactly 5 MB") << 200 << jpeg(int(ALBUM_COVER_MAX_BYTES)) << true;
        QTest::newRow("one byte over 5 MB") << 200 << jpeg(int(ALBUM_COVER_MAX_BYTES) + 1) << false;
        QTest::newRow("404 with an image body") << 404 << jpeg(3000) << false;
        QTest::newRow("500") << 500 << QByteArray() << false;
        QTest::newRow("an html page") << 200 << QByteArray("<html><body>Not here</body></html>") << false;
        QTest::newRow("empty body") << 200 << QByteArray() << false;
    }

    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, taken);
        FakeYouTubeService service;
        service.route("GET", QStringLiteral("/image/ab67616d0000b273"), [=](const FakeRequest &) {
            FakeResponse response;
            response.status = status;
            response.content_type = "image/jpeg";
            response.body = body;
            return response;
        });

        const std::optional<QByteArray> cover = album_cover_bytes(service.origin() + "/image/ab67616d0000b273");

        QCOMPARE(cover.has_value(), taken);
        if (taken)
            QCOMPARE(*cover, body);
    }

    void redirect_is_followed()
    {
        FakeYouTubeService service;
        const QByteArray body = jpeg(4000);
        service.route("GET", QStringLiteral("/old"), [&](const FakeRequest &) {
            FakeResponse response;
            response.status = 302;
            response.headers.append({"Location", (service.origin() + "/new").toUtf8()});
            return response;
        });
        service.route("GET", QStringLiteral("/new"), [&](const FakeRequest &) {
            FakeResponse response;
            response.content_type = "image/jpeg";
            response.body = body;
            return response;
        });
        QCOMPARE(album_cover_bytes(service.origin() + "/old").value_or(QByteArray()), body);
    }

    void only_web_addresses_are_asked_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("ftp") << "ftp://127.0.0.1/cover.jpg";
        QTest::newRow("no scheme") << "i.scdn.co/image/ab67";
        QTest::newRow("no host") << "https:///image";
        QTest::newRow("empty") << "";
    }

    void only_web_addresses_are_asked()
    {
        QFETCH(QString, url);
        QVERIFY(!album_cover_bytes(url).has_value());
    }

    void stalled_host_gives_nothing()
    {
        FakeYouTubeService service;
        service.route("GET", QStringLiteral("/slow"), [](const FakeRequest &) {
            FakeResponse response;
            response.stall = true;
            return response;
        });
        QVERIFY(!album_cover_bytes(service.origin() + "/slow", 500).has_value());
        QCOMPARE(service.requests().size(), 1);
    }

    // A host that keeps sending a little: no single wait is long, so only
    // the deadline of the whole transfer ends it.
    void trickle_ends_at_the_deadline()
    {
        const QByteArray body = jpeg(100000);
        TrickleServer server("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: "
                                 + QByteArray::number(body.size()) + "\r\n\r\n",
                             body, 10, 50);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!album_cover_bytes(server.url("/cover.jpg"), 800).has_value());
        // 100000 bytes at 200 a second would take over eight minutes.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }

    // Without a length announced, the size cap still holds as the bytes arrive.
    void oversized_without_length_gives_nothing()
    {
        const QByteArray body = jpeg(int(ALBUM_COVER_MAX_BYTES) + 64 * 1024);
        TrickleServer server("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\n\r\n", body,
                             256 * 1024, 1);
        QVERIFY(!album_cover_bytes(server.url("/big.jpg")).has_value());
    }
};

QTEST_GUILESS_MAIN(TestAlbumCovers)
#include "test_album_covers.moc"
