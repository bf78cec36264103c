#pragma once

// The loopback fake of YouTube that the end-to-end tests talk to: one HTTP
// server on 127.0.0.1 (any free port) on its own thread, whose answers each
// test scripts by route. It serves watch pages with audio for yt-dlp's generic
// extractor, the media itself, thumbnails, the network check and whatever the
// tests add (the InnerTube search answers, say), and records every request.
// Like a real server it keeps connections open between requests (HTTP/1.1
// keep-alive) unless the client asks to close them, and counts the TCP
// connections it accepts; a response can break its connection on purpose.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QThread>
#include <QUrlQuery>

#include <functional>
#include <optional>

class QTcpServer;

namespace tunwick::testing {

struct FakeRequest
{
    QByteArray method;
    QString path; // without the query
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    int connection = 0; // which accepted connection it came on, from 1
};

struct FakeResponse
{
    int status = 200;
    QByteArray content_type = "text/plain";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    int delay_ms = 0; // wait before answering
    bool stall = false; // never answer (the connection stays open until the service stops)
    // Send only this many bytes of the body, then end the connection (the
    // headers still announce the whole body); < 0: the whole body.
    int cut_after = -1;
    // End the connection with a reset (RST) instead of an orderly close: at
    // once when nothing is cut, else after the cut-off part.
    bool reset = false;
    // Send the headers, then one byte of the body every trickle_ms (a server
    // that never quite stalls); 0: the body at once.
    int trickle_ms = 0;
};

using FakeHandler = std::function<FakeResponse(const FakeRequest &)>;

class FakeYouTubeService
{
public:
    FakeYouTubeService();
    ~FakeYouTubeService();

    FakeYouTubeService(const FakeYouTubeService &) = delete;
    FakeYouTubeService &operator=(const FakeYouTubeService &) = delete;

    quint16 port() const { return _port; }
    QString origin() const; // "http://127.0.0.1:{port}"

    // Points TUNWICK_YTMUSIC_URL, TUNWICK_YOUTUBE_URL and TUNWICK_THUMBNAIL_URL at this service.
    void export_environment() const;

    // Exact path (no query); the latest registration of a method and path wins.
    void route(const QByteArray &method, const QString &path, FakeHandler handler);
    // Any path that begins with prefix; exact routes are tried first.
    void route_prefix(const QByteArray &method, const QString &prefix, FakeHandler handler);

    // GET /watch?v={id}: an HTML page whose <audio><source> points at
    // /media/{id}.{ext}, served with mime. A page_status other than 200 answers
    // the page itself with that status; media_status does the same for the media.
    void add_watch_audio(const QString &video_id, const QByteArray &media, const QString &ext = QStringLiteral("m4a"),
                         const QByteArray &mime = "audio/mp4", int page_status = 200, int media_status = 200);

    // GET /vi/{id}/{size}.jpg answers with body and status.
    void add_thumbnail(const QString &video_id, const QString &size, const QByteArray &body, int status = 200);

    // GET / (the network check) and GET /feed/you (the account probe) answer 200 by default.

    // Asked before every route: an answer of its own (a rate limit, say), or
    // none to let the request through to the routes.
    using FakeGate = std::function<std::optional<FakeResponse>(const FakeRequest &)>;
    void set_gate(FakeGate gate);

    QList<FakeRequest> requests() const;
    void clear_requests();
    // TCP connections accepted so far.
    int connections() const;

    // A network farther away than loopback: every answer waits per_request_ms
    // more, and the first answer on a connection per_connection_ms more still
    // (the handshakes of a new TLS connection).
    void set_network_latency(int per_request_ms, int per_connection_ms);

private:
    friend class FakeServiceThread;
    FakeResponse handle(const FakeRequest &request);

    mutable QMutex _mutex;
    QMap<QPair<QByteArray, QString>, FakeHandler> _routes;
    QList<QPair<QPair<QByteArray, QString>, FakeHandler>> _prefix_routes;
    QList<FakeRequest> _requests;
    FakeGate _gate;
    int _connections = 0;
    int _request_latency_ms = 0;
    int _connection_latency_ms = 0;
    QThread *_thread = nullptr;
    quint16 _port = 0;
};

// Reads a whole file (fixtures), or an empty array.
QByteArray read_file_bytes(const QString &path);

} // namespace tunwick::testing
