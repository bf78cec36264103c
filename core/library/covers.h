#pragma once

// The album's own cover, fetched from the image address the export gives
// ("Album Image URL"), and the image check every cover passes: the bytes
// must begin like a JPEG, PNG or WebP file.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tunwick {

class HttpSession;

// The largest album image taken in: a cover is a few hundred kilobytes.
inline constexpr qint64 ALBUM_COVER_MAX_BYTES = 5 * 1024 * 1024;

// Longest wait for the connection and for each piece of data, and for the whole transfer.
inline constexpr int ALBUM_COVER_TIMEOUT_MS = 12000;
inline constexpr int ALBUM_COVER_DEADLINE_MS = 30000;

// The picture formats a cover may have, told by the first bytes of the file.
enum class ImageKind
{
    None, // no picture we know
    Jpeg,
    Png,
    Webp,
};

// The kind of image the bytes begin with: JPEG (FF D8 FF), PNG (89 "PNG" CR
// LF 1A LF) or WebP ("RIFF", four size bytes, "WEBP"); None for anything else.
ImageKind image_kind(const QByteArray &bytes);

// The MIME type of an image kind ("image/jpeg", "image/png", "image/webp"),
// empty for None.
QString image_mime_type(ImageKind kind);

// The bytes of the album image at url, unchanged, when url is an http or https
// address and it answers within the deadline with status 200 and a JPEG, PNG
// or WebP image of at most ALBUM_COVER_MAX_BYTES; absent otherwise, so that
// the caller falls back to the video's thumbnail. Nothing is thrown or
// logged. Blocking; callable from any thread.
std::optional<QByteArray> album_cover_bytes(const QString &url, int deadline_ms = ALBUM_COVER_DEADLINE_MS) noexcept;
// The same through the caller's session. Only on the thread that made the session.
std::optional<QByteArray> album_cover_bytes(HttpSession &session, const QString &url,
                                            int deadline_ms = ALBUM_COVER_DEADLINE_MS) noexcept;

} // namespace tunwick
