#include "core/library/thumbnails.h"

#include "core/platform/hosts.h"
#include "core/platform/http.h"

#include <QUrl>

namespace tunwick {

QString thumbnail_url(const QString &video_id, const QString &size)
{
    // The id is one path segment, whatever characters it holds.
    return thumbnail_origin() + QStringLiteral("/vi/")
        + QString::fromLatin1(QUrl::toPercentEncoding(video_id)) + QLatin1Char('/') + size
        + QStringLiteral(".jpg");
}

std::optional<QByteArray> yt_thumbnail_bytes(const QString &video_id, int timeout_ms) noexcept
{
    try {
        for (const QString &size : THUMBNAIL_SIZES) {
            const HttpResponse response = http_get(QUrl(thumbnail_url(video_id, size)), timeout_ms);
            if (response.status == 200 && response.body.size() > THUMBNAIL_MIN_BYTES)
                return response.body;
        }
    } catch (...) {
        // A cover is never worth failing a track for.
    }
    return std::nullopt;
}

} // namespace tunwick
