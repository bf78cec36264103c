#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tunwick {

struct HttpRequest
{
    QUrl url;
    QByteArray method = "GET";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Longest wait for the connection or for the next piece of data, not for the whole transfer.
    int timeout_ms = 20000;
    bool follow_redirects = true;
    // Longest time for the whole request, answer included; 0 for no limit.
    int deadline_ms = 0;
    // Largest body taken in; a longer one, announced or arriving, is
    // abandoned (`too_large`). 0 for no limit.
    qint64 max_body_bytes = 0;
};

struct HttpResponse
{
    int status = 0;      // HTTP status; 0 when no answer arrived
    QUrl final_url;      // after redirects
    QByteArray body;
    QString error;       // one line when no HTTP answer arrived (refused, timed out, DNS…) or it broke off
    bool timed_out = false;
    // The connection broke (reset, closed early) before the answer was whole:
    // either no answer at all (status 0) or an answer with a cut-off body.
    bool connection_lost = false;
    // The body outgrew the request's max_body_bytes: status 0, no body.
    bool too_large = false;
};

// A series of blocking HTTP requests made from one thread (the thread that
// creates the session). Its network manager keeps connections open between
// requests, so a series to one server pays for connecting (and TLS) once.
// Usable from worker threads without an event loop of their own and from the
// GUI thread: a local event loop waits for each answer. Gzip answers are
// decompressed transparently. Never throws.
class HttpSession
{
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession &) = delete;
    HttpSession &operator=(const HttpSession &) = delete;

    HttpResponse request(const HttpRequest &request);

private:
    std::unique_ptr<QNetworkAccessManager> _manager;
    std::optional<bool> _direct; // proxy bypassed (loopback) for the current target
};

// One request on a session of its own.
HttpResponse http_request(const HttpRequest &request);

// Shorthand for a GET.
HttpResponse http_get(const QUrl &url, int timeout_ms, bool follow_redirects = true);

} // namespace tunwick
