#include "core/library/thumbnails.h"

#include "core/library/covers.h"

#include "core/platform/hosts.h"
#include "core/platform/http.h"

#include <QUrl>

namespace tunwick {

QString thumbnail_url(const QString &video_id, const QString &size)
{
    // The id is one path segment, whatever characters it holds.
    return thumbnail_origin() + QStringLiteral("/vi/") + QString::fromLatin1(QUrl::toPercentEncoding(video_id))
        + QLatin1Char('/') + size + QStringLiteral(".jpg");
}

QString cover_mime_type(const QByteArray &bytes)
{
    return image_mime_type(image_kind(bytes));
}

std::optional<QByteArray> yt_thumbnail_bytes(const QString &video_id, int timeout_ms) noexcept
{
    try {
        HttpSession session;
        return yt_thumbnail_bytes(session, video_id, timeout_ms);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QByteArray> yt_thumbnail_bytes(HttpSession &session, const QString &video_id, int timeout_ms) noexcept
{
    try {
        for (const QString &size : THUMBNAIL_SIZES) {
            HttpRequest request;
            request.url = QUrl(thumbnail_url(video_id, size));
            request.timeout_ms = timeout_ms;
            const HttpResponse response = session.request(request);
            // Anything but an image (a proxy's error page, say) is no cover:
            // the next size may still be one.
            if (response.status == 200 && response.body.size() > THUMBNAIL_MIN_BYTES
                && !cover_mime_type(response.body).isEmpty())
                return response.body;
        }
    } catch (...) {
        // A cover is never worth failing a track for.
    }
    return std::nullopt;
}

} // namespace tunwick
