#pragma once

// Cover art for a downloaded track: the video's thumbnail at the largest size
// the thumbnail host has.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tunwick {

class HttpSession;

// The thumbnail sizes, largest first, in the order they are tried.
inline const QStringList THUMBNAIL_SIZES = {
    QStringLiteral("maxresdefault"), QStringLiteral("sddefault"), QStringLiteral("hqdefault"),
    QStringLiteral("mqdefault"),     QStringLiteral("default"),
};

// Longest wait for the connection and for each piece of data, per size.
inline constexpr int THUMBNAIL_TIMEOUT_MS = 12000;

// An image of this many bytes or fewer is a placeholder, not a cover.
inline constexpr int THUMBNAIL_MIN_BYTES = 1024;

// The address of one thumbnail: "{thumbnail origin}/vi/{video id}/{size}.jpg".
QString thumbnail_url(const QString &video_id, const QString &size);

// The image type of cover bytes by their signature: "image/jpeg" (FF D8 FF),
// "image/png" (89 "PNG" CR LF 1A LF) or "image/webp" ("RIFF", four bytes,
// "WEBP"); "" for anything else (an HTML error page, say).
QString cover_mime_type(const QByteArray &bytes);

// The image bytes of the video's thumbnail, unchanged, from the first size
// that answers with status 200, more than THUMBNAIL_MIN_BYTES bytes and an
// image signature (cover_mime_type); absent when no size does. Every failure just moves on to the next size; nothing is
// logged and nothing is thrown. Blocking; callable from any thread.
std::optional<QByteArray> yt_thumbnail_bytes(const QString &video_id, int timeout_ms = THUMBNAIL_TIMEOUT_MS) noexcept;
// The same through the caller's session, whose connection a run keeps from
// one track's cover to the next. Only on the thread that made the session.
std::optional<QByteArray> yt_thumbnail_bytes(HttpSession &session, const QString &video_id,
                                             int timeout_ms = THUMBNAIL_TIMEOUT_MS) noexcept;

} // namespace tunwick
