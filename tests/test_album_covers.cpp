// The album's own cover from the export's image address: only https, only
// JPEG, PNG or WebP, at most 5 MB, within a deadline; anything else gives
// nothing, so that the thumbnail stays the cover. An address (or a
// redirect's target) on this machine or a local network, with a user name or
// without https is refused before anything is sent to it; the loopback
// servers here are reached because the test allows 127.0.0.1.

#include "core/library/covers.h"
#include "core/platform/http.h"
#include "support/connection_counter.h"
#include "support/fake_youtube_service.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace tunwick;
using tunwick::testing::ConnectionCounter;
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

// Sets an environment variable for its lifetime, then puts back what was there.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value) : _name(name), _had(qEnvironmentVariableIsSet(name))
    {
        _old = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (_had)
            qputenv(_name, _old);
        else
            qunsetenv(_name);
    }

private:
    const char *_name;
    bool _had;
    QByteArray _old;
};

} // namespace

class TestAlbumCovers : public QObject
{
    Q_OBJECT

    // Every request to an address other than loopback goes here: nothing
    // leaves the machine even if a refusal were missing, and it shows.
    std::unique_ptr<ConnectionCounter> _proxy_trap;

private Q_SLOTS:
    void initTestCase()
    {
        qputenv(ALBUM_COVER_ALLOW_ENV, "127.0.0.1");
        _proxy_trap = std::make_unique<ConnectionCounter>(QHostAddress::LocalHost);
        QVERIFY(_proxy_trap->is_listening());
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), _proxy_trap->port()));
    }

    void cleanupTestCase()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        _proxy_trap.reset();
        qunsetenv(ALBUM_COVER_ALLOW_ENV);
    }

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

    void public_addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("is_public");
        QTest::newRow("public IPv4") << "8.8.8.8" << true;
        QTest::newRow("just past 172.16/12") << "172.32.0.1" << true;
        QTest::newRow("just past carrier NAT") << "100.128.0.1" << true;
        QTest::newRow("public IPv6") << "2606:4700:4700::1111" << true;
        QTest::newRow("mapped public IPv4") << "::ffff:8.8.8.8" << true;
        QTest::newRow("NAT64 of a public IPv4") << "64:ff9b::808:808" << true;
        QTest::newRow("loopback") << "127.0.0.1" << false;
        QTest::newRow("loopback, top of 127/8") << "127.255.255.254" << false;
        QTest::newRow("10/8") << "10.0.0.1" << false;
        QTest::newRow("172.16/12, first") << "172.16.0.1" << false;
        QTest::newRow("172.16/12, last") << "172.31.255.255" << false;
        QTest::newRow("192.168/16") << "192.168.0.1" << false;
        QTest::newRow("carrier NAT, first") << "100.64.0.1" << false;
        QTest::newRow("carrier NAT, last") << "100.127.255.255" << false;
        QTest::newRow("cloud metadata") << "169.254.169.254" << false;
        QTest::newRow("unspecified") << "0.0.0.0" << false;
        QTest::newRow("this network") << "0.1.2.3" << false;
        QTest::newRow("multicast") << "224.0.0.251" << false;
        QTest::newRow("broadcast") << "255.255.255.255" << false;
        QTest::newRow("IPv6 unspecified") << "::" << false;
        QTest::newRow("IPv6 loopback") << "::1" << false;
        QTest::newRow("unique local fc") << "fc00::1" << false;
        QTest::newRow("unique local fd") << "fd00::2" << false;
        QTest::newRow("link-local fe80") << "fe80::1" << false;
        QTest::newRow("link-local, top of fe80::/10") << "febf::1" << false;
        QTest::newRow("site-local") << "fec0::1" << false;
        QTest::newRow("IPv6 multicast") << "ff02::1" << false;
        QTest::newRow("mapped loopback") << "::ffff:127.0.0.1" << false;
        QTest::newRow("mapped 10/8") << "::ffff:10.0.0.1" << false;
        QTest::newRow("mapped metadata") << "::ffff:169.254.169.254" << false;
        QTest::newRow("compatible loopback") << "::127.0.0.1" << false;
        QTest::newRow("NAT64 of the metadata address") << "64:ff9b::a9fe:a9fe" << false;
        QTest::newRow("not an address") << "" << false;
    }

    void public_addresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, is_public);
        QCOMPARE(is_public_address(QHostAddress(address)), is_public);
    }

    // Hostile image addresses: each is refused for its reason, and the
    // servers count what reached them. {local} is a listener on 127.0.0.2 and
    // {v6} one on ::1, which the test does not allow; {origin} is the allowed
    // image server on 127.0.0.1 ({allowed} its port), whose /hop answers with
    // a redirect to location.
    void hostile_addresses_are_refused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("refusal");
        const int local = int(CoverRefusal::LocalAddress);
        const int user = int(CoverRefusal::UserName);
        const int not_https = int(CoverRefusal::NotHttps);
        QTest::newRow("loopback") << "https://127.0.0.2:{local}/cover.jpg"
                                  << "" << local;
        QTest::newRow("loopback as one number") << "https://2130706434:{local}/cover.jpg"
                                                << "" << local;
        QTest::newRow("loopback in hex") << "https://0x7f.0.0.2:{local}/cover.jpg"
                                         << "" << local;
        QTest::newRow("unspecified (reaches this machine)") << "https://0.0.0.0:{local}/cover.jpg"
                                                            << "" << local;
        QTest::newRow("10/8") << "https://10.0.0.1/cover.jpg"
                              << "" << local;
        QTest::newRow("172.16/12") << "https://172.20.0.1/cover.jpg"
                                   << "" << local;
        QTest::newRow("192.168/16") << "https://192.168.1.1/cover.jpg"
                                    << "" << local;
        QTest::newRow("carrier NAT") << "https://100.64.0.1/cover.jpg"
                                     << "" << local;
        QTest::newRow("cloud metadata") << "https://169.254.169.254/latest/meta-data/"
                                        << "" << local;
        QTest::newRow("multicast") << "https://224.0.0.1/cover.jpg"
                                   << "" << local;
        QTest::newRow("IPv6 loopback") << "https://[::1]:{v6}/cover.jpg"
                                       << "" << local;
        QTest::newRow("IPv6 link-local") << "https://[fe80::1]/cover.jpg"
                                         << "" << local;
        QTest::newRow("IPv6 unique local") << "https://[fd00::2]/cover.jpg"
                                           << "" << local;
        QTest::newRow("mapped loopback") << "https://[::ffff:127.0.0.2]:{local}/cover.jpg"
                                         << "" << local;
        QTest::newRow("mapped metadata") << "https://[::ffff:169.254.169.254]/latest/meta-data/"
                                         << "" << local;
        QTest::newRow("user and password") << "https://user:secret@127.0.0.1:{allowed}/image"
                                           << "" << user;
        QTest::newRow("user name alone") << "https://user@127.0.0.1:{allowed}/image"
                                         << "" << user;
        QTest::newRow("http to the internet") << "http://192.0.2.1/cover.jpg"
                                              << "" << not_https;
        QTest::newRow("http to loopback") << "http://127.0.0.2:{local}/cover.jpg"
                                          << "" << not_https;
        QTest::newRow("ftp") << "ftp://127.0.0.1:{allowed}/image"
                             << "" << not_https;
        QTest::newRow("redirect to loopback") << "{origin}/hop"
                                              << "https://127.0.0.2:{local}/cover.jpg" << local;
        QTest::newRow("redirect to a mapped loopback") << "{origin}/hop"
                                                       << "https://[::ffff:127.0.0.2]:{local}/cover.jpg" << local;
        QTest::newRow("redirect to link-local") << "{origin}/hop"
                                                << "https://169.254.169.254/latest/" << local;
        QTest::newRow("redirect to IPv6 loopback") << "{origin}/hop"
                                                   << "https://[::1]:{v6}/cover.jpg" << local;
        QTest::newRow("redirect off https") << "{origin}/hop"
                                            << "http://192.0.2.1/cover.jpg" << not_https;
        QTest::newRow("redirect to a user name") << "{origin}/hop"
                                                 << "https://user:secret@127.0.0.1:{allowed}/image" << user;
        QTest::newRow("redirect to file") << "{origin}/hop"
                                          << "file:///etc/passwd" << not_https;
    }

    void hostile_addresses_are_refused()
    {
        QFETCH(QString, url);
        QFETCH(QString, location);
        QFETCH(int, refusal);
        ConnectionCounter local(QHostAddress(QStringLiteral("127.0.0.2")));
        QVERIFY(local.is_listening());
        ConnectionCounter v6(QHostAddress::LocalHostIPv6); // may be missing where IPv6 is off
        FakeYouTubeService service;
        const QString allowed_port = QString::number(QUrl(service.origin()).port());
        const auto fill = [&](QString text) {
            return text.replace(QStringLiteral("{origin}"), service.origin())
                .replace(QStringLiteral("{allowed}"), allowed_port)
                .replace(QStringLiteral("{local}"), QString::number(local.port()))
                .replace(QStringLiteral("{v6}"), QString::number(v6.is_listening() ? v6.port() : 9));
        };
        service.route("GET", QStringLiteral("/hop"), [&](const FakeRequest &) {
            FakeResponse response;
            response.status = 302;
            response.headers.append({"Location", fill(location).toUtf8()});
            return response;
        });
        service.route("GET", QStringLiteral("/image"), [&](const FakeRequest &) {
            FakeResponse response;
            response.content_type = "image/jpeg";
            response.body = jpeg(3000);
            return response;
        });
        const int trapped = _proxy_trap->connections();

        HttpSession session;
        const AlbumCover cover = fetch_album_cover(session, fill(url));

        QVERIFY(!cover.bytes);
        QCOMPARE(int(cover.refused), refusal);
        // The allowed server is asked once for a redirect, and the refused address never.
        QCOMPARE(service.requests().size(), location.isEmpty() ? 0 : 1);
        QCOMPARE(local.connections(), 0);
        if (v6.is_listening())
            QCOMPARE(v6.connections(), 0);
        QCOMPARE(_proxy_trap->connections(), trapped);
    }

    void refusal_texts()
    {
        QCOMPARE(cover_refusal_text(CoverRefusal::LocalAddress), QStringLiteral("a local address"));
        QCOMPARE(cover_refusal_text(CoverRefusal::NotHttps), QStringLiteral("not an https address"));
        QCOMPARE(cover_refusal_text(CoverRefusal::UserName), QStringLiteral("an address with a user name"));
        QCOMPARE(cover_refusal_text(CoverRefusal::None), QString());
    }

    // Without the test's setting no local address is allowed, not even the
    // loopback server the other cases use, and plain http is never asked.
    void default_allows_no_local_address()
    {
        FakeYouTubeService service;
        service.route("GET", QStringLiteral("/image"), [&](const FakeRequest &) {
            FakeResponse response;
            response.content_type = "image/jpeg";
            response.body = jpeg(3000);
            return response;
        });
        const QString https = QStringLiteral("https://127.0.0.1:%1/image").arg(QUrl(service.origin()).port());
        {
            ScopedEnv none(ALBUM_COVER_ALLOW_ENV, QByteArray());
            HttpSession session;
            QCOMPARE(int(fetch_album_cover(session, service.origin() + "/image").refused), int(CoverRefusal::NotHttps));
            QCOMPARE(int(fetch_album_cover(session, https).refused), int(CoverRefusal::LocalAddress));
            // Another loopback address named does not allow this one.
            ScopedEnv other(ALBUM_COVER_ALLOW_ENV, "127.0.0.2, ::1");
            QCOMPARE(int(fetch_album_cover(session, https).refused), int(CoverRefusal::LocalAddress));
        }
        QCOMPARE(service.requests().size(), 0);
        // Allowed again: the same address is asked.
        QVERIFY(album_cover_bytes(service.origin() + "/image").has_value());
        QCOMPARE(service.requests().size(), 1);
    }

    // A redirect loop ends after the last redirect followed.
    void redirects_are_bounded()
    {
        FakeYouTubeService service;
        service.route("GET", QStringLiteral("/loop"), [&](const FakeRequest &) {
            FakeResponse response;
            response.status = 302;
            response.headers.append({"Location", (service.origin() + "/loop").toUtf8()});
            return response;
        });
        QVERIFY(!album_cover_bytes(service.origin() + "/loop").has_value());
        QCOMPARE(service.requests().size(), ALBUM_COVER_MAX_REDIRECTS + 1);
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
