#include "core/library/covers.h"

#include "core/platform/http.h"

#include <QUrl>

#include <algorithm>

namespace tunwick {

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
    try {
        HttpSession session;
        return album_cover_bytes(session, url, deadline_ms);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QByteArray> album_cover_bytes(HttpSession &session, const QString &url, int deadline_ms) noexcept
{
    try {
        const QUrl address(url.trimmed(), QUrl::StrictMode);
        const QString scheme = address.scheme().toLower();
        if (!address.isValid() || address.host().isEmpty()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return std::nullopt;
        HttpRequest request;
        request.url = address;
        request.timeout_ms = std::min(ALBUM_COVER_TIMEOUT_MS, deadline_ms);
        request.total_timeout_ms = deadline_ms;
        request.max_body_bytes = ALBUM_COVER_MAX_BYTES;
        const HttpResponse response = session.request(request);
        // A redirect may lead anywhere; only http(s) answers count.
        const QString final_scheme = response.final_url.scheme().toLower();
        if (final_scheme != QLatin1String("http") && final_scheme != QLatin1String("https"))
            return std::nullopt;
        if (response.status == 200 && !response.too_large && !response.connection_lost
            && response.body.size() <= ALBUM_COVER_MAX_BYTES && image_kind(response.body) != ImageKind::None)
            return response.body;
    } catch (...) {
        // The thumbnail is the cover then.
    }
    return std::nullopt;
}

} // namespace tunwick
