#include "support/fake_youtube_service.h"

#include <QEventLoop>
#include <QFile>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace tunwick::testing {

// An unreadable file gives an empty array, just as an empty file does.
QByteArray read_file_bytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

namespace {

QByteArray reason_phrase(int status)
{
    // Any status not listed gets the phrase "Status".
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Parses one request out of buffer; returns false while it is incomplete.
bool parse_request(QByteArray &buffer, FakeRequest &request)
{
    // Nothing is consumed until the whole head is in; a partial request stays in buffer for the
    // next read.
    const int header_end = buffer.indexOf("\r\n\r\n");
    if (header_end < 0)
        return false;
    // Lines split on '\n' keep their '\r', which trimmed() removes from the request line and from
    // header names and values.
    const QList<QByteArray> lines = buffer.left(header_end).split('\n');
    if (lines.isEmpty())
        return false;
    const QList<QByteArray> first = lines.first().trimmed().split(' ');
    // A malformed request line also returns false and leaves its bytes in buffer.
    if (first.size() < 2)
        return false;
    QMap<QByteArray, QByteArray> headers;
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // Names are lower-cased, so lookups use lower case. A later duplicate header overwrites an
        // earlier one, and lines without a colon, or starting with one, are ignored.
        if (colon > 0)
            headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing or non-numeric Content-Length counts as 0.
    const int length = headers.value("content-length", "0").toInt();
    if (buffer.size() < header_end + 4 + length)
        return false;
    request.method = first[0];
    const QUrl url(QString::fromLatin1(first[1]));
    request.path = url.path();
    request.query = QUrlQuery(url);
    request.headers = headers;
    request.body = buffer.mid(header_end + 4, length);
    // Only this request's bytes are removed, so a pipelined request behind it stays for the next
    // call.
    buffer.remove(0, header_end + 4 + length);
    return true;
}

// Serves one byte range of body when the request asks for one.
void apply_range(const FakeRequest &request, FakeResponse &response)
{
    const QByteArray range = request.headers.value("range");
    // Only 200 answers with a "bytes=" header are ranged. A multi-range like "0-1,5-6" splits into
    // three parts and is served whole.
    if (response.status != 200 || !range.startsWith("bytes="))
        return;
    const QList<QByteArray> bounds = range.mid(6).split('-');
    if (bounds.size() != 2)
        return;
    const qint64 size = response.body.size();
    // For a 10-byte body: "bytes=2-" gives 2–9; the suffix "bytes=-3" gives start 7, end 9;
    // "bytes=5-100" is clamped to 5–9; "bytes=12-" gives 416.
    qint64 start = bounds[0].isEmpty() ? -1 : bounds[0].toLongLong();
    qint64 end = bounds[1].isEmpty() ? size - 1 : bounds[1].toLongLong();
    if (start < 0) { // suffix range
        start = std::max<qint64>(0, size - end);
        end = size - 1;
    }
    end = std::min(end, size - 1);
    if (start >= size || start > end) {
        response.status = 416;
        response.headers.append({"Content-Range", "bytes */" + QByteArray::number(size)});
        response.body.clear();
        return;
    }
    response.status = 206;
    response.headers.append(
        {"Content-Range",
         "bytes " + QByteArray::number(start) + '-' + QByteArray::number(end) + '/' + QByteArray::number(size)});
    response.body = response.body.mid(start, end - start + 1);
}

} // namespace

// Owns the server and every socket on its own thread; ready hands the chosen port back to the
// constructor.
class FakeServiceThread : public QThread
{
public:
    explicit FakeServiceThread(FakeYouTubeService *service) : _service(service) { }

    QSemaphore ready;
    quint16 port = 0;

protected:
    void run() override
    {
        QTcpServer server;
        // Port 0 lets the system pick a free port, which is read back right after listen.
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        // Drains every pending connection on each signal.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                serve(socket);
        });
        // Released only after port is set, so the waiting constructor reads a real port.
        ready.release();
        exec();
    }

private:
    // Per-socket state. number is the 1-based order of acceptance over the service's life, and
    // answered counts the answers begun, so connection latency is added only to the first.
    struct Connection
    {
        int number = 0;
        QByteArray buffer;
        bool busy = false; // an answer is on its way (delayed); later requests wait
        int answered = 0;
    };

    void serve(QTcpSocket *socket)
    {
        // The state lives as long as the connections that capture it, that is, the socket.
        auto connection = std::make_shared<Connection>();
        {
            QMutexLocker lock(&_service->_mutex);
            // Counted under the mutex because tests read connections() from their own thread.
            connection->number = ++_service->_connections;
        }
        // The socket deletes itself on disconnect, and the readyRead lambda holding the shared
        // Connection goes with it.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, connection] {
            connection->buffer.append(socket->readAll());
            answer_next(socket, connection);
        });
    }

    // Answers the next whole request in the buffer, if any and if no answer is under way.
    void answer_next(QTcpSocket *socket, const std::shared_ptr<Connection> &connection)
    {
        // While busy, new requests wait in buffer; send() clears busy and comes back here.
        if (connection->busy)
            return;
        FakeRequest request;
        if (!parse_request(connection->buffer, request))
            return;
        request.connection = connection->number;
        FakeResponse response = _service->handle(request);
        // A stall is still recorded by handle, but nothing is written back.
        if (response.stall) {
            connection->busy = true; // nothing more on this connection
            return;
        }
        // The range is applied before the head is built, so Content-Length counts only the served
        // slice.
        apply_range(request, response);
        {
            QMutexLocker lock(&_service->_mutex);
            // Network latency is added to the handler's own delay; connection latency only to a
            // connection's first answer.
            response.delay_ms += _service->_request_latency_ms;
            if (connection->answered == 0)
                response.delay_ms += _service->_connection_latency_ms;
        }
        ++connection->answered;
        // Keep-alive unless the client sends "Connection: close".
        const bool keep_alive = request.headers.value("connection").toLower() != "close";
        QByteArray out =
            "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason_phrase(response.status) + "\r\n";
        out += "Content-Type: " + response.content_type + "\r\n";
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "Accept-Ranges: bytes\r\n";
        for (const auto &header : response.headers)
            out += header.first + ": " + header.second + "\r\n";
        out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        // A reset or a cut body always ends the connection after writing.
        const bool broken = response.reset || response.cut_after >= 0;
        // A reset without a cut writes nothing, not even the head. A cut writes the head with the
        // full Content-Length and only the first cut_after bytes.
        if (response.reset && response.cut_after < 0)
            out.clear();
        else if (request.method != "HEAD")
            out += response.cut_after >= 0 ? response.body.left(response.cut_after) : response.body;
        connection->busy = true;
        if (response.trickle_ms > 0 && request.method != "HEAD") {
            // The headers now, then the body byte by byte; nothing more on this connection.
            const QByteArray head = out.left(out.size() - response.body.size());
            socket->write(head);
            // sent is shared between timer ticks; each tick writes one byte, and the tick after
            // the last byte disconnects. The timer is a child of the socket and dies with it.
            auto sent = std::make_shared<qsizetype>(0);
            auto *timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = response.body] {
                if (*sent >= body.size()) {
                    timer->stop();
                    socket->disconnectFromHost();
                    return;
                }
                socket->write(body.mid((*sent)++, 1));
            });
            timer->start(response.trickle_ms);
            return;
        }
        // On keep-alive, send clears busy and answers the next buffered request, so pipelined
        // requests are answered one at a time, in order.
        const auto send = [this, socket, connection, out, keep_alive, broken, reset = response.reset] {
            socket->write(out);
            if (broken) {
                socket->flush();
                if (reset)
                    reset_connection(socket);
                else
                    socket->disconnectFromHost();
            } else if (!keep_alive) {
                socket->disconnectFromHost();
            } else {
                connection->busy = false;
                answer_next(socket, connection);
            }
        };
        if (response.delay_ms > 0)
            QTimer::singleShot(response.delay_ms, socket, send);
        else
            send();
    }

    // Ends the connection the way a crashed or impatient peer does: with a reset.
    static void reset_connection(QTcpSocket *socket)
    {
#ifdef Q_OS_UNIX
        // SO_LINGER with a zero timeout makes the close send a reset instead of an orderly FIN; on
        // other systems only abort() is used.
        const linger abortive{1, 0};
        ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
#endif
        socket->abort();
    }

    FakeYouTubeService *_service;
};

// The constructor blocks until the server thread reports its port, so origin() is valid as soon as
// it returns.
FakeYouTubeService::FakeYouTubeService()
{
    route("GET", QStringLiteral("/"), [](const FakeRequest &) {
        return FakeResponse{200, "text/html", "<html><body>fake YouTube</body></html>", {}, 0, false};
    });
    route("GET", QStringLiteral("/feed/you"), [](const FakeRequest &) {
        return FakeResponse{200, "text/html", "<html><body>feed</body></html>", {}, 0, false};
    });
    auto *thread = new FakeServiceThread(this);
    _thread = thread;
    thread->start();
    thread->ready.acquire();
    _port = thread->port;
}

FakeYouTubeService::~FakeYouTubeService()
{
    // quit() ends the thread's event loop, and wait() lets it finish before it is deleted.
    _thread->quit();
    _thread->wait();
    delete _thread;
}

void FakeYouTubeService::set_network_latency(int per_request_ms, int per_connection_ms)
{
    QMutexLocker lock(&_mutex);
    // Negative latencies are clamped to 0.
    _request_latency_ms = std::max(0, per_request_ms);
    _connection_latency_ms = std::max(0, per_connection_ms);
}

QString FakeYouTubeService::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

void FakeYouTubeService::export_environment() const
{
    const QByteArray value = origin().toUtf8();
    // All three base URLs point to the same server, so one service serves music, video and
    // thumbnail requests.
    qputenv("TUNWICK_YTMUSIC_URL", value);
    qputenv("TUNWICK_YOUTUBE_URL", value);
    qputenv("TUNWICK_THUMBNAIL_URL", value);
}

void FakeYouTubeService::route(const QByteArray &method, const QString &path, FakeHandler handler)
{
    QMutexLocker lock(&_mutex);
    // Registering the same method and path again replaces the handler.
    _routes.insert({method, path}, std::move(handler));
}

void FakeYouTubeService::route_prefix(const QByteArray &method, const QString &prefix, FakeHandler handler)
{
    QMutexLocker lock(&_mutex);
    // Prepending makes a later prefix win over an earlier one, since handle takes the first match.
    _prefix_routes.prepend({{method, prefix}, std::move(handler)});
}

void FakeYouTubeService::add_watch_audio(const QString &video_id, const QByteArray &media, const QString &ext,
                                         const QByteArray &mime, int page_status, int media_status)
{
    const QString media_path = QStringLiteral("/media/%1.%2").arg(video_id, ext);
    QMutexLocker lock(&_mutex);
    // Watch pages are told apart by their v= parameter; one handler serves them all.
    const QPair<QByteArray, QString> key{"GET", QStringLiteral("/watch")};
    // Each call wraps the earlier /watch handler; a request for another v falls through to it, and
    // past the first registered one to a 404.
    FakeHandler previous = _routes.value(key);
    _routes.insert(key, [=](const FakeRequest &request) -> FakeResponse {
        if (request.query.queryItemValue(QStringLiteral("v")) != video_id) {
            if (previous)
                return previous(request);
            return FakeResponse{404, "text/html", "<html><body>Video unavailable</body></html>", {}, 0, false};
        }
        // A failing page status still registers the media routes below.
        if (page_status != 200)
            return FakeResponse{page_status, "text/html", "<html><body>error</body></html>", {}, 0, false};
        const QByteArray html = "<!DOCTYPE html><html><head><title>" + video_id.toUtf8()
            + "</title></head><body><audio controls><source src=\"" + media_path.toUtf8() + "\" type=\"" + mime
            + "\"></audio></body></html>";
        return FakeResponse{200, "text/html; charset=utf-8", html, {}, 0, false};
    });
    _routes.insert({"GET", media_path}, [=](const FakeRequest &) {
        if (media_status != 200)
            return FakeResponse{media_status, "text/plain", "error", {}, 0, false};
        return FakeResponse{200, mime, media, {}, 0, false};
    });
    // HEAD shares the GET handler; the body is dropped when the answer is written.
    _routes.insert({"HEAD", media_path}, _routes.value({"GET", media_path}));
}

void FakeYouTubeService::add_thumbnail(const QString &video_id, const QString &size, const QByteArray &body, int status)
{
    route("GET", QStringLiteral("/vi/%1/%2.jpg").arg(video_id, size),
          [=](const FakeRequest &) { return FakeResponse{status, "image/jpeg", body, {}, 0, false}; });
}

QList<FakeRequest> FakeYouTubeService::requests() const
{
    QMutexLocker lock(&_mutex);
    return _requests;
}

int FakeYouTubeService::connections() const
{
    QMutexLocker lock(&_mutex);
    return _connections;
}

void FakeYouTubeService::clear_requests()
{
    QMutexLocker lock(&_mutex);
    _requests.clear();
}

void FakeYouTubeService::set_gate(FakeGate gate)
{
    QMutexLocker lock(&_mutex);
    _gate = std::move(gate);
}

FakeResponse FakeYouTubeService::handle(const FakeRequest &request)
{
    // Every request is recorded before the gate, gated ones included. The gate and the handler are
    // copied under the lock and called outside it, so they may call service methods that take
    // _mutex without deadlocking.
    FakeHandler handler;
    FakeGate gate;
    {
        QMutexLocker lock(&_mutex);
        _requests.append(request);
        gate = _gate;
    }
    if (gate) {
        if (std::optional<FakeResponse> answer = gate(request))
            return *answer;
    }
    {
        QMutexLocker lock(&_mutex);
        // An exact method-and-path match wins; otherwise the first matching prefix route is used.
        handler = _routes.value({request.method, request.path});
        if (!handler) {
            for (const auto &entry : _prefix_routes) {
                if (entry.first.first == request.method && request.path.startsWith(entry.first.second)) {
                    handler = entry.second;
                    break;
                }
            }
        }
    }
    if (!handler)
        return FakeResponse{404, "text/plain", "not found", {}, 0, false};
    return handler(request);
}

} // namespace tunwick::testing
