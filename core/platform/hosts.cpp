/*
 * Works out the web origins the program talks to: each is an optional environment override,
 * accepted only as normalized_origin passes it, with a fixed default behind it. The GitHub origin
 * is stricter. A value that is not https, or http to this machine, makes github_origin throw
 * instead of falling back.
 */
#include "core/platform/hosts.h"

#include "core/platform/error.h"

#include <QHostAddress>
#include <QUrl>

namespace tunwick {

namespace {

QString origin_from_environment(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable).trimmed();
    if (value.isEmpty())
        return fallback;
    const QString origin = normalized_origin(value);
    return origin.isEmpty() ? fallback : origin;
}

} // namespace

QString normalized_origin(const QString &value)
{
    const QUrl url(value.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {};
    if (!(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty())
        return {};
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin.toString(QUrl::FullyEncoded);
}

QString ytmusic_origin()
{
    return origin_from_environment("TUNWICK_YTMUSIC_URL", QStringLiteral("https://music.youtube.com"));
}

QString youtube_origin()
{
    return origin_from_environment("TUNWICK_YOUTUBE_URL", QStringLiteral("https://www.youtube.com"));
}

QString thumbnail_origin()
{
    return origin_from_environment("TUNWICK_THUMBNAIL_URL", QStringLiteral("https://i.ytimg.com"));
}

bool is_secure_or_loopback_origin(const QString &origin)
{
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    // A literal address only, written out in full ("127.1" names the same
    // machine only to some resolvers).
    const QHostAddress address(host);
    if (address.isNull() || !address.isLoopback())
        return false;
    return address.protocol() == QAbstractSocket::IPv6Protocol || address.toString() == host;
}

QString github_origin_refusal()
{
    const QString value = qEnvironmentVariable("TUNWICK_GITHUB_URL").trimmed();
    if (value.isEmpty())
        return {};
    const QString origin = normalized_origin(value);
    if (!origin.isEmpty() && is_secure_or_loopback_origin(origin))
        return {};
    // Only the first 200 characters of the value are quoted in the sentence.
    return QStringLiteral("TUNWICK_GITHUB_URL (%1) is refused: the tools are fetched only over https, or over http "
                          "from this machine (127.0.0.1, ::1, localhost)")
        .arg(value.left(200));
}

QString github_origin()
{
    const QString refusal = github_origin_refusal();
    if (!refusal.isEmpty())
        throw Error(refusal);
    // The refusal check has passed, so an override here is a secure or loopback origin, or the
    // variable is unset.
    return origin_from_environment("TUNWICK_GITHUB_URL", QStringLiteral("https://github.com"));
}

QString lrclib_origin()
{
    return origin_from_environment("TUNWICK_LRCLIB_URL", QStringLiteral("https://lrclib.net"));
}

} // namespace tunwick
