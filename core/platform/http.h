#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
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
    // Longest the whole request may take, however the data trickles in; <= 0: no limit.
    int total_timeout_ms = 60000;
    // Largest body accepted; a longer answer (or one announcing more) is broken
    // off and reported as too_large. <= 0: no limit.
    qint64 max_body_bytes = 0;
    // Polled while waiting: set means abort now (cancelled). The session's flag
    // applies as well.
    const std::atomic_bool *cancel = nullptr;
    // Told the bytes received so far and the total announced (-1 when unknown),
    // on every piece of data and every 200 ms while none comes; answering false
    // breaks the transfer off (cancelled). Runs on the caller's thread.
    std::function<bool(qint64 received, qint64 total)> progress;
    bool follow_redirects = true;
};

struct HttpResponse
{
    int status = 0; // HTTP status; 0 when no answer arrived
    QUrl final_url; // after redirects
    QByteArray body;
    QString error; // one line when no HTTP answer arrived (refused, timed out, DNS…) or it broke off
    bool timed_out = false;
    // The connection broke (reset, closed early) before the answer was whole:
    // either no answer at all (status 0) or an answer with a cut-off body.
    bool connection_lost = false;
    bool cancelled = false; // a stop flag or progress ended the wait: status 0, body empty
    bool too_large = false; // broken off at max_body_bytes: status 0, body empty
    QUrl redirect_to; // the Location of a redirect that was not followed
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

    // A stop flag for every request of this session (the run's Stop): polled
    // while a request waits. Not owned; it must outlive the session's requests.
    void set_cancel_flag(const std::atomic_bool *flag) { _cancel = flag; }

private:
    const std::atomic_bool *_cancel = nullptr;
    std::unique_ptr<QNetworkAccessManager> _manager;
    std::optional<bool> _direct; // proxy bypassed (loopback) for the current target
};

// Ends every request in flight, now and from now on, in every session (the
// program is ending). There is no way back.
void cancel_all_http_requests();
bool all_http_requests_cancelled();

// One request on a session of its own.
HttpResponse http_request(const HttpRequest &request);

// Shorthand for a GET.
HttpResponse http_get(const QUrl &url, int timeout_ms, bool follow_redirects = true);

} // namespace tunwick
