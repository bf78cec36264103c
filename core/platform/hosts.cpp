#include "core/platform/hosts.h"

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

QString github_origin()
{
    return origin_from_environment("TUNWICK_GITHUB_URL", QStringLiteral("https://github.com"));
}

QString lrclib_origin()
{
    return origin_from_environment("TUNWICK_LRCLIB_URL", QStringLiteral("https://lrclib.net"));
}

} // namespace tunwick
