#pragma once

// The YouTube Music search client: anonymous keyword searches on the web
// client's private API (InnerTube "WEB_REMIX", POST /youtubei/v1/search),
// filtered to songs or to videos. Blocking; made and used on one thread. One
// client keeps its connection to the service open across searches, so a run
// that uses one client connects once rather than once per search.

#include "core/platform/http.h"
#include "core/search/search_client.h"
#include "core/search/ytmusic_parser.h"

#include <QByteArray>
#include <QDate>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>

namespace tunwick {

// Longest wait for the connection or for the next piece of an answer.
constexpr int YTMUSIC_TIMEOUT_MS = 20000;
// The service pages its results in twenties, whatever the client asks for.
constexpr int YTMUSIC_PAGE_ROWS = 20;
// Requests per search at most, first page included.
constexpr int YTMUSIC_MAX_REQUESTS = 3;
// Numeric id of the "WEB_REMIX" client, sent in X-YouTube-Client-Name.
constexpr int YTMUSIC_CLIENT_ID = 67;

struct YTMusicClientOptions
{
    int timeout_ms = YTMUSIC_TIMEOUT_MS;
    // Pause before the one repeat of a request that met a server error.
    int retry_delay_ms = 1000;
    // Pause before the one repeat of a request whose connection broke or whose
    // answer came cut off or garbled.
    int reconnect_delay_ms = 250;
    // Empty: the version of today's date (ytmusic_client_version).
    QString client_version;
    // Language of the answers' texts; type words and counts are read in English.
    QString language = QStringLiteral("en");
};

class YTMusicClient final : public SearchClient
{
public:
    // Talks to ytmusic_origin() as it stands when the client is made.
    explicit YTMusicClient(YTMusicClientOptions options = {});

    YTMusicClient(const YTMusicClient &) = delete;
    YTMusicClient &operator=(const YTMusicClient &) = delete;
    ~YTMusicClient() override;

    // Up to limit answers for filter "songs" or "videos", in the service's
    // order, each video once; greyed-out rows and podcast episodes left out.
    // When the service answers for a corrected spelling of the query, the
    // query is also searched as typed (correction off), and its answers come
    // first. Throws Error with a one-line message on any failure.
    QList<SearchAnswer> search(const QString &query, const QString &filter, int limit) override;
    void set_cancel_flag(const std::atomic_bool *flag) override;

private:
    YTMusicPage _fetch(const QUrl &url, const QByteArray &body);
    // Appends the answers of first and of its continuation pages (at most
    // YTMUSIC_MAX_REQUESTS requests in all) until limit.
    void _collect_pages_internal(YTMusicPage first, const QString &text, const QString &filter, int limit,
                                 QList<SearchAnswer> &answers, QSet<QString> &seen);

    QString _origin;
    YTMusicClientOptions _options;
    QByteArray _visitor_data; // handed out by the service, sent back on later requests
    std::unique_ptr<HttpSession> _http;
};

// A client with the default options; the factory the workers use.
std::unique_ptr<SearchClient> make_ytmusic_client();

// "1." + the date as YYYYMMDD + ".01.00": the service accepts a version named
// after any recent day. Without a date, today's date in UTC.
QString ytmusic_client_version(const QDate &date);
QString ytmusic_client_version();

// The "params" of a filtered search; throws ValueError for a filter other than "songs" or "videos".
QString ytmusic_search_params(const QString &filter, bool spelling_correction = true);

// The endpoint's address; with a continuation token, the address of that page.
// The token goes out as it came in: its "%3D" padding is never escaped again.
QUrl ytmusic_search_url(const QString &origin, const QString &continuation = {}, bool token_in_body = false);

// The JSON body of a first page (query and params set) or of a continuation
// page (both empty; token set only for the newer style that wants it in the body).
QByteArray ytmusic_search_body(const QString &client_version, const QString &language, const QString &query,
                               const QString &params, const QByteArray &visitor_data = {}, const QString &token = {});

} // namespace tunwick
