#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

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
};

struct HttpResponse
{
    int status = 0;      // HTTP status; 0 when no answer arrived
    QUrl final_url;      // after redirects
    QByteArray body;
    QString error;       // one line when no HTTP answer arrived (refused, timed out, DNS…)
};

// One blocking HTTP request, usable from any thread that has no event loop of
// its own running (worker threads) as well as from the GUI thread: a
// QNetworkAccessManager is made for the call and a local event loop waits for it.
// Gzip answers are decompressed transparently. Never throws.
HttpResponse http_request(const HttpRequest &request);

// Shorthand for a GET.
HttpResponse http_get(const QUrl &url, int timeout_ms, bool follow_redirects = true);

} // namespace tunwick
