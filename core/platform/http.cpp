#include "core/platform/http.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QHostAddress>
#include <QTimer>

#include <algorithm>

namespace tunwick {

namespace {

bool is_loopback_host(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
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

HttpSession::HttpSession() : _manager(std::make_unique<QNetworkAccessManager>()) {}

HttpSession::~HttpSession() = default;

HttpResponse HttpSession::request(const HttpRequest &request)
{
    HttpResponse response;
    QNetworkAccessManager &manager = *_manager;
    // Changing the proxy would drop the kept connections: only when the target changes kind.
    const bool direct = is_loopback_host(request.url.host());
    if (_direct != direct) {
        manager.setProxy(direct ? QNetworkProxy(QNetworkProxy::NoProxy) : QNetworkProxy(QNetworkProxy::DefaultProxy));
        _direct = direct;
    }

    QNetworkRequest network_request(request.url);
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
    bool timed_out = false;
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        reply->abort();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    bool past_deadline = false;
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        past_deadline = true;
        reply->abort();
    });
    bool too_large = false;
    const auto check_size = [&](qint64 size) {
        if (request.max_body_bytes > 0 && size > request.max_body_bytes && !too_large) {
            too_large = true;
            reply->abort();
        }
    };
    // Any sign of life restarts the wait: the limit is per wait, not per transfer.
    const auto restart = [&] { idle.start(request.timeout_ms); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        restart();
        check_size(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
        restart();
        check_size(std::max(received, total));
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, restart);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    idle.start(request.timeout_ms);
    if (request.deadline_ms > 0)
        deadline.start(request.deadline_ms);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    idle.stop();
    deadline.stop();

    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.final_url = reply->url();
    if (too_large) {
        response.status = 0;
        response.too_large = true;
        response.error = QStringLiteral("the answer is larger than %1 bytes").arg(request.max_body_bytes);
    } else if (past_deadline) {
        response.status = 0;
        response.timed_out = true;
        response.error = QStringLiteral("no whole answer within %1 s").arg(request.deadline_ms / 1000.0);
    } else if (timed_out) {
        // The aborted reply is closed: there is nothing to read.
        response.status = 0;
        response.timed_out = true;
        response.error = QStringLiteral("timed out after %1 s without data")
                             .arg(request.timeout_ms / 1000.0);
    } else {
        response.body = reply->readAll();
        response.connection_lost = is_connection_loss(reply->error());
        if (response.status == 0 || response.connection_lost) {
            response.error = reply->errorString();
            if (response.error.isEmpty())
                response.error = QStringLiteral("no HTTP answer");
        }
    }
    delete reply;
    return response;
}

HttpResponse http_request(const HttpRequest &request)
{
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
