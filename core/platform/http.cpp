/*
 * Runs one blocking HTTP request at a time on a session's QNetworkAccessManager, spinning a local
 * event loop until the reply finishes or something ends it early. Besides finishing, a request can
 * end in four ways: the idle timer, the whole-request deadline, a stop flag or refusing progress
 * callback, and a body over the size limit. Each of these aborts the reply, and the first to fire
 * is the one reported. A process-wide flag set by cancel_all_http_requests is read by every
 * session's wait.
 */
#include "core/platform/http.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace tunwick {

namespace {

// Set once and never cleared; each request reads it before starting and on every poll.
std::atomic_bool all_cancelled{false};

// How often a waiting request looks at its stop flags.
constexpr int CANCEL_POLL_MS = 50;

bool is_loopback_host(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    // Names other than localhost that need resolving count as not loopback here, so they go
    // through the proxy.
    return !address.isNull() && address.isLoopback();
}

// Errors of a connection that was there and broke, as opposed to one that
// never came about (refused, unknown host) or a refusal by the server.
bool is_connection_loss(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

} // namespace

HttpSession::HttpSession() : _manager(std::make_unique<QNetworkAccessManager>())
{ }

HttpSession::~HttpSession() = default;

HttpResponse HttpSession::request(const HttpRequest &request)
{
    HttpResponse response;
    QNetworkAccessManager &manager = *_manager;
    // Changing the proxy would drop the kept connections: only when the target changes kind.
    const bool direct = is_loopback_host(request.url.host());
    // _direct starts empty, so the first request always sets a proxy. After that the proxy changes
    // only when requests switch between loopback and other hosts.
    if (_direct != direct) {
        manager.setProxy(direct ? QNetworkProxy(QNetworkProxy::NoProxy) : QNetworkProxy(QNetworkProxy::DefaultProxy));
        _direct = direct;
    }

    QNetworkRequest network_request(request.url);
    // With ManualRedirectPolicy a redirect comes back as the answer itself, and its target is
    // filled into redirect_to below.
    network_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 request.follow_redirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                          : QNetworkRequest::ManualRedirectPolicy);
    for (const auto &header : request.headers)
        network_request.setRawHeader(header.first, header.second);

    QNetworkReply *reply = nullptr;
    if (request.method == "GET")
        reply = manager.get(network_request);
    else
        reply = manager.sendCustomRequest(network_request, request.method, request.body);

    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    QTimer whole;
    whole.setSingleShot(true);
    QTimer poll;
    enum class Ended
    {
        No,
        Idle,
        Deadline,
        Cancelled,
        TooLarge
    };
    Ended ended = Ended::No;
    // Only the first reason counts. Aborting makes the reply finish, and later timers or progress
    // signals must not relabel why it ended.
    const auto end = [&](Ended why) {
        if (ended != Ended::No)
            return;
        ended = why;
        reply->abort();
    };
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] { end(Ended::Idle); });
    QObject::connect(&whole, &QTimer::timeout, &loop, [&] { end(Ended::Deadline); });
    const auto stop_asked = [&] {
        return all_cancelled.load() || (request.cancel && request.cancel->load()) || (_cancel && _cancel->load());
    };
    qint64 received_so_far = 0;
    qint64 total_announced = -1;
    int polls = 0;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (stop_asked()) {
            end(Ended::Cancelled);
            return;
        }
        // A server that sends nothing must not keep the caller from stopping.
        if (request.progress && ++polls % 4 == 0 && !reply->isFinished()
            && !request.progress(received_so_far, total_announced))
            end(Ended::Cancelled);
    });
    const auto over_limit = [&](qint64 bytes) { return request.max_body_bytes > 0 && bytes > request.max_body_bytes; };
    // Any sign of life restarts the idle wait; the whole request still has its deadline.
    const auto restart = [&] { idle.start(request.timeout_ms); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        restart();
        // An answer that announces more than we take is refused before it arrives.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // With max_body_bytes at 1000, a Content-Length of 5000 ends the request here as TooLarge
        // before any body is read.
        if (length.isValid() && over_limit(length.toLongLong()))
            end(Ended::TooLarge);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 expected) {
        received_so_far = received;
        total_announced = expected;
        if (ended != Ended::No)
            return;
        // expected is -1 when unknown, which never exceeds a positive limit. A received count past
        // the limit still ends the transfer without a Content-Length.
        if (over_limit(received) || over_limit(expected)) {
            end(Ended::TooLarge);
            return;
        }
        restart();
        if (request.progress && !request.progress(received, expected))
            end(Ended::Cancelled);
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, restart);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A flag already set means no wait at all: the reply is aborted at once.
    if (stop_asked()) {
        end(Ended::Cancelled);
    } else {
        idle.start(request.timeout_ms);
        if (request.total_timeout_ms > 0)
            whole.start(request.total_timeout_ms);
        poll.start(CANCEL_POLL_MS);
        // A reply may have finished already, and exec would then wait for a finished signal that
        // has passed.
        if (!reply->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    idle.stop();
    whole.stop();
    poll.stop();

    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.final_url = reply->url();
    const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (target.isValid())
        response.redirect_to = reply->url().resolved(target.toUrl());
    if (ended != Ended::No) {
        // The aborted reply is closed: there is nothing to read.
        response.status = 0;
        switch (ended) {
        case Ended::Idle:
            response.timed_out = true;
            response.error = QStringLiteral("timed out after %1 s without data").arg(request.timeout_ms / 1000.0);
            break;
        case Ended::Deadline:
            response.timed_out = true;
            response.error = QStringLiteral("timed out after %1 s in all").arg(request.total_timeout_ms / 1000.0);
            break;
        case Ended::Cancelled:
            response.cancelled = true;
            response.error = QStringLiteral("stopped");
            break;
        case Ended::TooLarge:
            response.too_large = true;
            response.error = QStringLiteral("the answer is larger than %1 bytes").arg(request.max_body_bytes);
            break;
        case Ended::No:
            break;
        }
    } else {
        response.body = reply->readAll();
        response.connection_lost = is_connection_loss(reply->error());
        // A whole answer leaves error empty even for 4xx or 5xx; a broken connection fills error
        // even when a status arrived.
        if (response.status == 0 || response.connection_lost) {
            response.error = reply->errorString();
            if (response.error.isEmpty())
                response.error = QStringLiteral("no HTTP answer");
        }
    }
    delete reply;
    return response;
}

void cancel_all_http_requests()
{
    all_cancelled.store(true);
}

bool all_http_requests_cancelled()
{
    return all_cancelled.load();
}

HttpResponse http_request(const HttpRequest &request)
{
    // A fresh session reuses no connections and has no session stop flag; only request.cancel and
    // the global flag can stop it.
    HttpSession session;
    return session.request(request);
}

HttpResponse http_get(const QUrl &url, int timeout_ms, bool follow_redirects)
{
    HttpRequest request;
    request.url = url;
    request.timeout_ms = timeout_ms;
    request.follow_redirects = follow_redirects;
    return http_request(request);
}

} // namespace tunwick
