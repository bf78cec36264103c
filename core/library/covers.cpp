/*
 * Fetches an album cover image over HTTP, with a guard at each step. fetch_album_cover checks
 * every address before asking it, the first one and each redirect target alike: scheme, user name,
 * and every address the host resolves to. All of this runs within one deadline in milliseconds.
 * The body is kept only when it is a complete 200 response within the size cap whose first bytes
 * mark a JPEG, PNG or WebP image. Addresses must be public by is_public_address unless
 * ALBUM_COVER_ALLOW_ENV lists them. Errors are caught inside, so the result is image bytes, a
 * refusal reason, or nothing.
 */
#include "core/library/covers.h"

#include "core/platform/http.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostInfo>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace tunwick {

namespace {

// The addresses the tests allow (ALBUM_COVER_ALLOW_ENV).
QList<QHostAddress> _allowed_addresses()
{
    QList<QHostAddress> allowed;
    const QString value = qEnvironmentVariable(ALBUM_COVER_ALLOW_ENV).replace(QLatin1Char(','), QLatin1Char(' '));
    for (QString entry : value.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (entry.startsWith(QLatin1Char('[')) && entry.endsWith(QLatin1Char(']')))
            entry = entry.mid(1, entry.size() - 2);
        const QHostAddress address(entry);
        if (!address.isNull())
            allowed.append(address);
    }
    return allowed;
}

bool _is_allowed(const QHostAddress &address, const QList<QHostAddress> &allowed)
{
    return std::any_of(allowed.cbegin(), allowed.cend(), [&](const QHostAddress &named) {
        // ::ffff:127.0.0.1 is 127.0.0.1, but ::1 is not (as TolerantConversion would have it).
        return named.isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
    });
}

// The IPv4 address an IPv6 one carries in its last four bytes: mapped
// (::ffff:a.b.c.d), compatible (::a.b.c.d, which also covers :: and ::1) and
// NAT64 (64:ff9b::a.b.c.d).
std::optional<QHostAddress> _embedded_ipv4(const QHostAddress &address)
{
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    const auto zeros = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            if (bytes[i] != 0)
                return false;
        return true;
    };
    const bool mapped = zeros(0, 10) && bytes[10] == 0xFF && bytes[11] == 0xFF;
    const bool compatible = zeros(0, 12);
    const bool nat64 = bytes[0] == 0x00 && bytes[1] == 0x64 && bytes[2] == 0xFF && bytes[3] == 0x9B && zeros(4, 12);
    if (!mapped && !compatible && !nat64)
        return std::nullopt;
    const quint32 ipv4 =
        (quint32(bytes[12]) << 24) | (quint32(bytes[13]) << 16) | (quint32(bytes[14]) << 8) | quint32(bytes[15]);
    return QHostAddress(ipv4);
}

bool _in_any(const QHostAddress &address, std::initializer_list<const char *> networks)
{
    // Each network is parsed from its text on every call; the loop returns true at the first
    // subnet that holds the address.
    for (const char *network : networks) {
        if (address.isInSubnet(QHostAddress::parseSubnet(QString::fromLatin1(network))))
            return true;
    }
    return false;
}

// The addresses host stands for: itself when it is one, else what its name
// is looked up to within wait_ms; empty when no answer came.
QList<QHostAddress> _addresses_of(const QString &host, int wait_ms)
{
    // A literal address needs no look-up and is returned as it is.
    const QHostAddress literal(host);
    if (!literal.isNull())
        return {literal};
    // context ties the callback to this call: once context is destroyed on return, Qt no longer
    // delivers a late answer to these locals.
    QObject context;
    QEventLoop loop;
    bool answered = false;
    QList<QHostAddress> found;
    const int id = QHostInfo::lookupHost(host, &context, [&](const QHostInfo &info) {
        answered = true;
        if (info.error() == QHostInfo::NoError)
            found = info.addresses();
        loop.quit();
    });
    // The callback may already have run. Only when it has not does the local event loop wait, for
    // at least 1 ms and ignoring user input, until the answer or the timer quits it.
    if (!answered) {
        QTimer::singleShot(std::max(wait_ms, 1), &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // No answer came in time: the look-up is aborted and the host counts as having no addresses.
    if (!answered) {
        QHostInfo::abortHostLookup(id);
        return {};
    }
    return found;
}

// Whether address may be asked: a refusal, or None; no value when its name
// gave no addresses within wait_ms (not a refusal: the host is just not there).
std::optional<CoverRefusal> _check_address(const QUrl &address, const QList<QHostAddress> &allowed, int wait_ms)
{
    // The checks run from cheap to costly: scheme and host first, then the user name, then the
    // plain-http rule, and only then the name look-up.
    const QString scheme = address.scheme().toLower();
    const QString host = address.host();
    if (!address.isValid() || host.isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return CoverRefusal::NotHttps;
    if (!address.userInfo().isEmpty())
        return CoverRefusal::UserName;
    // Plain http only to an address the tests name, which needs no look-up.
    if (scheme == QLatin1String("http") && !_is_allowed(QHostAddress(host), allowed))
        return CoverRefusal::NotHttps;
    const QList<QHostAddress> addresses = _addresses_of(host, wait_ms);
    // An unanswered or failed look-up gives no verdict, and fetch_album_cover then stops without
    // recording a refusal.
    if (addresses.isEmpty())
        return std::nullopt;
    // The connection may go to any of them: every one must pass.
    for (const QHostAddress &one : addresses) {
        if (!is_public_address(one) && !_is_allowed(one, allowed))
            return CoverRefusal::LocalAddress;
    }
    return CoverRefusal::None;
}

} // namespace

// The text shown for a refusal; None has no text and gives an empty string.
QString cover_refusal_text(CoverRefusal refusal)
{
    switch (refusal) {
    case CoverRefusal::NotHttps:
        return QStringLiteral("not an https address");
    case CoverRefusal::UserName:
        return QStringLiteral("an address with a user name");
    case CoverRefusal::LocalAddress:
        return QStringLiteral("a local address");
    case CoverRefusal::None:
        break;
    }
    return {};
}

bool is_public_address(const QHostAddress &given)
{
    // Embedded IPv4 forms are unwrapped first, so a mapped or NAT64 form of a listed IPv4 network
    // is judged as that IPv4 address. An address of any other protocol is not public.
    if (given.isNull())
        return false;
    QHostAddress address = given;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        if (const std::optional<QHostAddress> ipv4 = _embedded_ipv4(address))
            address = *ipv4;
    }
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        return !_in_any(address,
                        {"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
                         "192.168.0.0/16", "224.0.0.0/4", "240.0.0.0/4"});
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return !_in_any(address, {"::/128", "::1/128", "fc00::/7", "fe80::/10", "fec0::/10", "ff00::/8"});
    return false;
}

// Recognises an image only by its leading signature bytes. WebP needs at least twelve bytes, a
// RIFF start, and WEBP at bytes 8 to 11.
ImageKind image_kind(const QByteArray &bytes)
{
    if (bytes.startsWith(QByteArrayLiteral("\xFF\xD8\xFF")))
        return ImageKind::Jpeg;
    if (bytes.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1A\n")))
        return ImageKind::Png;
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return ImageKind::Webp;
    return ImageKind::None;
}

QString image_mime_type(ImageKind kind)
{
    switch (kind) {
    case ImageKind::Jpeg:
        return QStringLiteral("image/jpeg");
    case ImageKind::Png:
        return QStringLiteral("image/png");
    case ImageKind::Webp:
        return QStringLiteral("image/webp");
    case ImageKind::None:
        break;
    }
    return {};
}

std::optional<QByteArray> album_cover_bytes(const QString &url, int deadline_ms) noexcept
{
    // Uses a session of its own for this one fetch; anything thrown, even while the session is
    // being made, yields no bytes.
    try {
        HttpSession session;
        return fetch_album_cover(session, url, deadline_ms).bytes;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QByteArray> album_cover_bytes(HttpSession &session, const QString &url, int deadline_ms) noexcept
{
    // fetch_album_cover catches everything itself, so this overload can stay noexcept without a
    // try of its own.
    return fetch_album_cover(session, url, deadline_ms).bytes;
}

AlbumCover fetch_album_cover(HttpSession &session, const QString &url, int deadline_ms) noexcept
{
    AlbumCover cover;
    try {
        QElapsedTimer clock;
        clock.start();
        const QList<QHostAddress> allowed = _allowed_addresses();
        QUrl address(url.trimmed(), QUrl::StrictMode);
        for (int redirects = 0;; ++redirects) {
            // One deadline covers every look-up and request across all redirects. left is
            // recomputed each round and caps the look-up wait, the per-request timeout and the
            // whole request.
            const int left = deadline_ms - static_cast<int>(clock.elapsed());
            if (left <= 0)
                break;
            const std::optional<CoverRefusal> verdict =
                _check_address(address, allowed, std::min(ALBUM_COVER_LOOKUP_MS, left));
            if (!verdict)
                break;
            if (*verdict != CoverRefusal::None) {
                cover.refused = *verdict;
                break;
            }
            HttpRequest request;
            request.url = address;
            request.timeout_ms = std::min(ALBUM_COVER_TIMEOUT_MS, left);
            request.total_timeout_ms = left;
            request.max_body_bytes = ALBUM_COVER_MAX_BYTES;
            // Each target is checked above before it is asked.
            request.follow_redirects = false;
            const HttpResponse response = session.request(request);
            // A redirect with a valid target starts another round, so the new address is checked
            // like the first one. Once ALBUM_COVER_MAX_REDIRECTS redirects have been followed, the
            // next one ends the fetch with no bytes.
            if (response.status >= 300 && response.status < 400 && response.redirect_to.isValid()) {
                if (redirects >= ALBUM_COVER_MAX_REDIRECTS)
                    break;
                address = response.redirect_to;
                continue;
            }
            // Anything other than a whole 200 body within the cap that image_kind recognises
            // leaves bytes unset. The body size is tested here as well as too_large.
            if (response.status == 200 && !response.too_large && !response.connection_lost
                && response.body.size() <= ALBUM_COVER_MAX_BYTES && image_kind(response.body) != ImageKind::None)
                cover.bytes = response.body;
            break;
        }
    } catch (...) {
        // The thumbnail is the cover then.
        cover.bytes.reset();
    }
    return cover;
}

} // namespace tunwick
