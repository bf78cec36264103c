/*
 * Plays the YouTube Music search endpoint for tests on a FakeYouTubeService. Each POST is checked
 * for origin, content type and client context, then recorded and held against scripted failures.
 * It is answered with a page cut from the rows stored for its query and filter, plus a
 * continuation token holding query, filter and next offset. Tests set up and read the shared State
 * from their own thread while the service's thread handles requests, so every State field is
 * touched under its mutex.
 */
#include "support/fake_innertube.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

namespace tunwick::testing {

namespace {

const QString TOKEN_PREFIX = QStringLiteral("EgtGYWtl");
const QString TOKEN_PADDING = QStringLiteral("%3D"); // real tokens end in an escaped "="

// Builds an API error body, {"error":{"code","message","status"}}, as compact JSON.
QByteArray error_json(int code, const QString &message, const QString &status)
{
    const QJsonObject error{
        {QStringLiteral("code"), code},
        {QStringLiteral("message"), message},
        {QStringLiteral("status"), status},
    };
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact);
}

FakeResponse bad_request(const QString &message = QStringLiteral("Request contains an invalid argument."))
{
    return FakeResponse{
        400,  "application/json; charset=UTF-8", error_json(400, message, QStringLiteral("INVALID_ARGUMENT")), {}, 0,
        false};
}

// Only these two params prefixes are known; any other gives an empty filter, which answer refuses
// with a 400.
QString filter_of(const QString &params)
{
    if (params.startsWith(QLatin1String("EgWKAQII")))
        return QStringLiteral("songs");
    if (params.startsWith(QLatin1String("EgWKAQIQ")))
        return QStringLiteral("videos");
    return {};
}

// Tokens carry the query, the filter and the next offset.
QString make_token(const QString &query, const QString &filter, int offset)
{
    // Query, filter and offset are joined by newlines and base64url-encoded without padding, then
    // wrapped so that read_token can strip the same prefix and padding.
    const QByteArray payload =
        (query + QLatin1Char('\n') + filter + QLatin1Char('\n') + QString::number(offset)).toUtf8();
    return TOKEN_PREFIX
        + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
        + TOKEN_PADDING;
}

bool read_token(const QString &token, FakeSearchRequest &search)
{
    if (!token.startsWith(TOKEN_PREFIX) || !token.endsWith(TOKEN_PADDING))
        return false;
    const QString middle = token.mid(TOKEN_PREFIX.size(), token.size() - TOKEN_PREFIX.size() - TOKEN_PADDING.size());
    // Strict decoding refuses any character outside the base64url alphabet instead of skipping it.
    const auto decoded = QByteArray::fromBase64Encoding(
        middle.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    const QStringList parts = QString::fromUtf8(*decoded).split(QLatin1Char('\n'));
    // A query holding a newline splits into more than three parts, so its token is refused; an
    // offset that is not a number reads as 0.
    if (parts.size() != 3)
        return false;
    search.query = parts[0];
    search.filter = parts[1];
    search.offset = parts[2].toInt();
    return true;
}

struct Failure
{
    QString query;
    QString filter;
    FakeResponse response;
    // -1 fails every matching request; a positive count fails that many, and at 0 the failure is
    // skipped from then on.
    int times = -1;
};

} // namespace

struct FakeInnerTube::State
{
    QMutex mutex;
    QString origin;
    // searches keeps every request that passed the client checks, in arrival order.
    QMap<QPair<QString, QString>, QList<FakeAnswer>> tables;
    QList<Failure> failures;
    QList<FakeSearchRequest> searches;
    int page_rows = 20;
    int latency_ms = 0;

    FakeResponse handle(const FakeRequest &request);
    FakeResponse answer(const FakeRequest &request);
    std::optional<FakeResponse> scripted_failure(const FakeSearchRequest &search);
};

std::optional<FakeResponse> FakeInnerTube::State::scripted_failure(const FakeSearchRequest &search)
{
    // Failures are tried in the order they were added, and the first that matches wins.
    for (Failure &failure : failures) {
        if (failure.times == 0)
            continue;
        if (!failure.query.isEmpty() && failure.query != search.query)
            continue;
        if (!failure.filter.isEmpty() && failure.filter != search.filter)
            continue;
        if (failure.times > 0)
            --failure.times;
        return failure.response;
    }
    return std::nullopt;
}

FakeResponse FakeInnerTube::State::handle(const FakeRequest &request)
{
    FakeResponse response = answer(request);
    // Taken only after answer returns, since answer locks the same non-recursive mutex itself; the
    // latency adds to any delay the response already carries.
    QMutexLocker lock(&mutex);
    response.delay_ms += latency_ms;
    return response;
}

// An origin mismatch gets an HTML-typed 400 instead of the JSON error, before the body is even
// looked at.
FakeResponse FakeInnerTube::State::answer(const FakeRequest &request)
{
    // What the real front end checks first: the origin, then the client context.
    if (request.headers.value("origin") != origin.toUtf8())
        return FakeResponse{400, "text/html", "Bad request: Origin doesn't match Host for XD3.", {}, 0, false};
    if (!request.headers.value("content-type").startsWith("application/json"))
        return bad_request();
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QJsonObject client =
        body.value(QStringLiteral("context")).toObject().value(QStringLiteral("client")).toObject();
    // The version must be "1.", eight digits, two digits and "00", dot-separated; any other client
    // name or version gets a 400.
    static const QRegularExpression version(QStringLiteral("^1\\.[0-9]{8}\\.[0-9]{2}\\.00$"));
    if (client.value(QStringLiteral("clientName")).toString() != QLatin1String("WEB_REMIX")
        || !version.match(client.value(QStringLiteral("clientVersion")).toString()).hasMatch())
        return bad_request();

    FakeSearchRequest search;
    // Kept fully encoded so the token compares with make_token's output, escaped padding included.
    search.ctoken = request.query.queryItemValue(QStringLiteral("ctoken"), QUrl::FullyEncoded);
    search.continuation = request.query.queryItemValue(QStringLiteral("continuation"), QUrl::FullyEncoded);
    search.visitor_id = request.headers.value("x-goog-visitor-id");
    const bool continuation_page = !search.ctoken.isEmpty() || !search.continuation.isEmpty();
    QMutexLocker lock(&mutex);
    if (continuation_page) {
        // A continuation must send the same token as ctoken and as continuation, and that token
        // must decode; query, filter and offset then come from the token, not the body.
        const bool known = search.ctoken == search.continuation && read_token(search.ctoken, search);
        // Both branches record the search before refusing it, so tests see refused requests too.
        searches.append(search);
        if (!known)
            return bad_request();
    } else {
        search.query = body.value(QStringLiteral("query")).toString();
        search.params = body.value(QStringLiteral("params")).toString();
        search.filter = filter_of(search.params);
        searches.append(search);
        if (search.query.isEmpty() || search.filter.isEmpty())
            return bad_request();
    }
    // Scripted failures are consulted only for requests that passed validation, so a malformed
    // request never uses up a failure's count.
    if (auto failure = scripted_failure(search))
        return *failure;

    const QList<FakeAnswer> all = tables.value({search.query, search.filter});
    // With 45 rows and 20 per page, offset 0 gets a token for 20 and offset 20 a token for 40.
    // Offset 40 gets the last 5 rows and no token, since 60 is not below 45. An unknown query or
    // filter yields an empty page.
    const QList<FakeAnswer> page = all.mid(search.offset, page_rows);
    const int next = search.offset + page_rows;
    const QString token = next < all.size() ? make_token(search.query, search.filter, next) : QString();
    return FakeResponse{
        200,  "application/json; charset=UTF-8", render_page(page, search.filter, token, continuation_page), {}, 0,
        false};
}

FakeInnerTube::FakeInnerTube(FakeYouTubeService &service) : _state(std::make_shared<State>())
{
    _state->origin = service.origin();
    // The handler runs on the service's thread and keeps the state alive as long as the service needs it.
    service.route("POST", QStringLiteral("/youtubei/v1/search"),
                  [state = _state](const FakeRequest &request) { return state->handle(request); });
}

void FakeInnerTube::add_answers(const QString &query, const QString &filter, const QList<FakeAnswer> &answers)
{
    QMutexLocker lock(&_state->mutex);
    _state->tables.insert({query, filter}, answers);
}

void FakeInnerTube::fail(const QString &query, const QString &filter, const FakeResponse &response, int times)
{
    QMutexLocker lock(&_state->mutex);
    _state->failures.append(Failure{query, filter, response, times});
}

void FakeInnerTube::set_page_rows(int rows)
{
    QMutexLocker lock(&_state->mutex);
    // At least one row per page, so each token moves the offset forward.
    _state->page_rows = std::max(1, rows);
}

void FakeInnerTube::set_latency_ms(int latency_ms)
{
    QMutexLocker lock(&_state->mutex);
    _state->latency_ms = std::max(0, latency_ms);
}

QList<FakeSearchRequest> FakeInnerTube::searches() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->searches;
}

FakeResponse FakeInnerTube::error_response(int status)
{
    QString message = QStringLiteral("Request contains an invalid argument.");
    QString code = QStringLiteral("INVALID_ARGUMENT");
    // 429, 403 and any status from 500 up get their own message and code; every other status, 404
    // included, reads as INVALID_ARGUMENT.
    if (status == 429) {
        message = QStringLiteral("Resource has been exhausted (e.g. check quota).");
        code = QStringLiteral("RESOURCE_EXHAUSTED");
    } else if (status == 403) {
        message = QStringLiteral("The caller does not have permission");
        code = QStringLiteral("PERMISSION_DENIED");
    } else if (status >= 500) {
        message = QStringLiteral("Internal error encountered.");
        code = QStringLiteral("INTERNAL");
    }
    return FakeResponse{status, "application/json; charset=UTF-8", error_json(status, message, code), {}, 0, false};
}

FakeResponse FakeInnerTube::garbage_response()
{
    // A 200 that claims JSON but whose body does not parse as JSON.
    return FakeResponse{200, "application/json; charset=UTF-8", "<html><body>)]}' not json", {}, 0, false};
}

FakeResponse FakeInnerTube::stall_response()
{
    FakeResponse response;
    response.stall = true;
    return response;
}

FakeResponse FakeInnerTube::reset_response()
{
    FakeResponse response;
    response.reset = true;
    return response;
}

FakeResponse FakeInnerTube::cut_response(int bytes, bool reset)
{
    // A single-answer songs page with no token, marked to be cut after the given number of bytes
    // and reset when asked.
    FakeAnswer answer{QStringLiteral("cutOff00001"), QStringLiteral("Cut Off"), {}, {}, QStringLiteral("3:00"), {}};
    FakeResponse response{
        200,  "application/json; charset=UTF-8", render_page({answer}, QStringLiteral("songs"), {}, false), {}, 0,
        false};
    response.cut_after = bytes;
    response.reset = reset;
    return response;
}

} // namespace tunwick::testing
