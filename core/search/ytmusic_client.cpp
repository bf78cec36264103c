#include "core/search/ytmusic_client.h"

#include "core/platform/error.h"
#include "core/platform/hosts.h"
#include "core/platform/http.h"
#include "core/platform/log.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

namespace tunwick {

namespace {

const QLatin1String SEARCH_PATH("/youtubei/v1/search");
const QByteArray USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                              "(KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";
const QString FAILURE = QStringLiteral("YouTube Music search failed: ");

bool is_unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A query value as it goes on the wire. Escapes already in the text (the
// tokens end in "%3D") are kept as they are, so they never turn into "%253D".
QByteArray query_value(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray encoded;
    for (int i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (is_unreserved(c) || (c == '%' && i + 2 < utf8.size() && is_hex(utf8[i + 1]) && is_hex(utf8[i + 2])))
            encoded += c;
        else
            encoded += '%' + QByteArray::number(static_cast<uchar>(c), 16).toUpper().rightJustified(2, '0');
    }
    return encoded;
}

// Visitor data is echoed back in a header: accept only the characters it is made of.
bool is_header_safe(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9%_=-]{1,512}$"));
    return pattern.match(text).hasMatch();
}

} // namespace

QString ytmusic_client_version(const QDate &date)
{
    return QStringLiteral("1.%1.01.00").arg(date.toString(QStringLiteral("yyyyMMdd")));
}

QString ytmusic_client_version()
{
    return ytmusic_client_version(QDateTime::currentDateTimeUtc().date());
}

QString ytmusic_search_params(const QString &filter, bool spelling_correction)
{
    // Protobuf messages in URL-safe base64: "EgWKAQII" picks songs, "EgWKAQIQ"
    // videos; the longer tail also turns the spelling correction off.
    const QString tail = spelling_correction ? QStringLiteral("AWoMEA4QChADEAQQCRAF")
                                             : QStringLiteral("AUICCAFqDBAOEAoQAxAEEAkQBQ%3D%3D");
    if (filter == QLatin1String("songs"))
        return QStringLiteral("EgWKAQII") + tail;
    if (filter == QLatin1String("videos"))
        return QStringLiteral("EgWKAQIQ") + tail;
    throw ValueError(QStringLiteral("unknown search filter '%1'").arg(filter));
}

QUrl ytmusic_search_url(const QString &origin, const QString &continuation, bool token_in_body)
{
    QByteArray address = origin.toUtf8() + SEARCH_PATH.latin1() + '?';
    if (!continuation.isEmpty() && !token_in_body) {
        const QByteArray token = query_value(continuation);
        address += "ctoken=" + token + "&continuation=" + token + '&';
    }
    address += "prettyPrint=false";
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

QByteArray ytmusic_search_body(const QString &client_version, const QString &language, const QString &query,
                               const QString &params, const QByteArray &visitor_data, const QString &token)
{
    QJsonObject client{
        {QStringLiteral("clientName"), QStringLiteral("WEB_REMIX")},
        {QStringLiteral("clientVersion"), client_version},
        {QStringLiteral("hl"), language},
    };
    if (!visitor_data.isEmpty())
        client.insert(QStringLiteral("visitorData"), QString::fromLatin1(visitor_data));
    QJsonObject body{
        {QStringLiteral("context"),
         QJsonObject{{QStringLiteral("client"), client}, {QStringLiteral("user"), QJsonObject()}}},
    };
    if (!query.isEmpty())
        body.insert(QStringLiteral("query"), query);
    if (!params.isEmpty())
        body.insert(QStringLiteral("params"), params);
    if (!token.isEmpty())
        body.insert(QStringLiteral("continuation"), token);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

YTMusicClient::YTMusicClient(YTMusicClientOptions options)
    : _origin(ytmusic_origin()), _options(std::move(options)), _http(std::make_unique<HttpSession>())
{
    if (_options.client_version.isEmpty())
        _options.client_version = ytmusic_client_version();
}

YTMusicClient::~YTMusicClient() = default;

QList<SearchAnswer> YTMusicClient::search(const QString &query, const QString &filter, int limit)
{
    QString params;
    try {
        params = ytmusic_search_params(filter);
    } catch (const Error &error) {
        throw ValueError(FAILURE + error.message());
    }
    QList<SearchAnswer> answers;
    // The service refuses an empty query; there is nothing to find anyway.
    const QString text = query.trimmed();
    if (text.isEmpty() || limit <= 0)
        return answers;

    QSet<QString> seen;
    const YTMusicPage page =
        _fetch(ytmusic_search_url(_origin),
               ytmusic_search_body(_options.client_version, _options.language, text, params, _visitor_data));
    if (!page.corrected_query.isEmpty() && page.corrected_query.compare(text, Qt::CaseInsensitive) != 0) {
        // The service answered for its own spelling ("neon harbr" → "neon
        // harbor"). Titles and names are often spelled unusually on purpose:
        // the query as typed comes first, the corrected answers after it.
        log(QStringLiteral("ytmusic search: query='%1' filter=%2 answered for corrected query='%3'; "
                           "searching the query as typed too")
                .arg(text, filter, page.corrected_query));
        try {
            const YTMusicPage original =
                _fetch(ytmusic_search_url(_origin),
                       ytmusic_search_body(_options.client_version, _options.language, text,
                                           ytmusic_search_params(filter, false), _visitor_data));
            _collect_pages_internal(original, text, filter, limit, answers, seen);
        } catch (const Error &error) {
            // The corrected answers are still worth having.
            log(QStringLiteral("ytmusic search: query='%1' filter=%2 search as typed error=%3")
                    .arg(text, filter, error.message()));
        }
    }
    _collect_pages_internal(page, text, filter, limit, answers, seen);
    return answers;
}

void YTMusicClient::_collect_pages_internal(YTMusicPage page, const QString &text, const QString &filter, int limit,
                                            QList<SearchAnswer> &answers, QSet<QString> &seen)
{
    append_ytmusic_answers(answers, seen, page, filter, limit);
    const int max_requests = std::clamp((limit + YTMUSIC_PAGE_ROWS - 1) / YTMUSIC_PAGE_ROWS, 1, YTMUSIC_MAX_REQUESTS);
    for (int requests = 1; requests < max_requests && answers.size() < limit && !page.continuation.isEmpty();
         ++requests) {
        const QString token = page.continuation;
        const bool in_body = page.continuation_in_body;
        try {
            page = _fetch(ytmusic_search_url(_origin, token, in_body),
                          ytmusic_search_body(_options.client_version, _options.language, {}, {}, _visitor_data,
                                              in_body ? token : QString()));
        } catch (const Error &error) {
            // The first page already holds answers: keep them rather than lose them all.
            log(QStringLiteral("ytmusic search: query='%1' filter=%2 next page error=%3")
                    .arg(text, filter, error.message()));
            break;
        }
        append_ytmusic_answers(answers, seen, page, filter, limit);
    }
}

YTMusicPage YTMusicClient::_fetch(const QUrl &url, const QByteArray &body)
{
    HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.body = body;
    request.timeout_ms = _options.timeout_ms;
    // Accept-Encoding stays unset: Qt then asks for gzip and unpacks it itself.
    request.headers = {
        {"Content-Type", "application/json"},
        {"Origin", _origin.toUtf8()},
        {"Referer", _origin.toUtf8() + '/'},
        {"User-Agent", USER_AGENT},
        {"Accept-Language", _options.language.toUtf8()},
        {"X-YouTube-Client-Name", QByteArray::number(YTMUSIC_CLIENT_ID)},
        {"X-YouTube-Client-Version", _options.client_version.toUtf8()},
    };
    if (!_visitor_data.isEmpty())
        request.headers.append({"X-Goog-Visitor-Id", _visitor_data});

    // Passing troubles get one more try: server errors, a connection that
    // broke (reset, closed early), an answer cut off or garbled, or one that
    // lacks its usual parts. Refusals (400, 403, 429) are final, and so is a
    // time-out: a service that stays silent that long will not answer sooner
    // on a second try.
    for (int attempt = 0;; ++attempt) {
        const HttpResponse response = _http->request(request);
        QString error;
        bool transient = false;
        int pause_ms = _options.reconnect_delay_ms;
        SearchFailureKind kind = SearchFailureKind::Other;
        if (response.timed_out) {
            error = response.error.simplified();
            kind = SearchFailureKind::Offline;
        } else if (response.status == 0) {
            error = response.error.simplified();
            transient = response.connection_lost;
            // Refused, no such name, no route: nothing answered at all.
            if (!response.connection_lost && !response.cancelled && !response.too_large)
                kind = SearchFailureKind::Offline;
        } else if (response.status < 200 || response.status >= 300) {
            error = ytmusic_http_error(response.status, response.body);
            transient = response.status >= 500 || response.status == 404;
            pause_ms = _options.retry_delay_ms;
            if (response.status == 429)
                kind = SearchFailureKind::RateLimited;
            else if (response.status >= 500)
                kind = SearchFailureKind::ServerError;
        } else if (response.connection_lost) {
            error = QStringLiteral("the answer broke off (%1)").arg(response.error.simplified());
            transient = true;
        } else {
            YTMusicParse parsed = parse_ytmusic_search(response.body);
            if (parsed.ok()) {
                if (is_header_safe(parsed.page.visitor_data))
                    _visitor_data = parsed.page.visitor_data.toLatin1();
                return parsed.page;
            }
            error = parsed.error;
            transient = true;
            if (parsed.incomplete)
                pause_ms = _options.retry_delay_ms;
        }
        if (error.isEmpty())
            error = QStringLiteral("no answer");
        if (!transient || attempt > 0)
            throw SearchError(FAILURE + error, kind, error, response.status);
        log(QStringLiteral("ytmusic search: %1; trying once more").arg(error));
        if (pause_ms > 0)
            QThread::msleep(static_cast<unsigned long>(pause_ms));
    }
}

void YTMusicClient::set_cancel_flag(const std::atomic_bool *flag)
{
    _http->set_cancel_flag(flag);
}

std::unique_ptr<SearchClient> make_ytmusic_client()
{
    return std::make_unique<YTMusicClient>();
}

} // namespace tunwick
