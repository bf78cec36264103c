#pragma once

// The album's own cover, fetched from the image address the export gives
// ("Album Image URL"), and the image check every cover passes: the bytes
// must begin like a JPEG, PNG or WebP file.
//
// People run exports that others made, so an image address is a stranger's:
// it is asked only over https, without a user name, and only when its name
// leads to addresses on the internet, never to this machine or its local
// network. Redirects are followed by hand and each target is checked the
// same way before anything is sent to it.

#include <QByteArray>
#include <QHostAddress>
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

// Longest wait for the addresses of an image host's name (within the deadline).
inline constexpr int ALBUM_COVER_LOOKUP_MS = 5000;
// Most redirects followed for one album image.
inline constexpr int ALBUM_COVER_MAX_REDIRECTS = 5;

// The tests' one way to a loopback image server: addresses (comma or space
// separated, "127.0.0.1", "::1") that an album image may come from although
// they are local, and over plain http too. Unset, none is.
inline constexpr char ALBUM_COVER_ALLOW_ENV[] = "TUNWICK_TEST_COVER_ALLOW";

// Why an image address was not asked at all.
enum class CoverRefusal
{
    None, // not refused
    NotHttps, // another scheme than https, or no address at all
    UserName, // a user name (and perhaps a password) in the address
    LocalAddress, // the name leads to this machine or a local network
};

// The reason as a row's details give it: "not an https address", "an
// address with a user name", "a local address"; empty for None.
QString cover_refusal_text(CoverRefusal refusal);

// Whether an image may come from address: false for loopback, private
// (10/8, 172.16/12, 192.168/16, fc00::/7), carrier NAT (100.64/10),
// link-local (169.254/16, fe80::/10), site-local (fec0::/10), multicast,
// unspecified and "this network" (0/8, ::), reserved (240/4, broadcast) and
// null addresses. An IPv6 address that carries an IPv4 one (::ffff:a.b.c.d,
// ::a.b.c.d, 64:ff9b::a.b.c.d) is judged by the IPv4 address.
bool is_public_address(const QHostAddress &address);

// What became of an album image address.
struct AlbumCover
{
    std::optional<QByteArray> bytes; // the image, when there is one
    // Set when the address, or a redirect's target, was refused: nothing was
    // sent to it.
    CoverRefusal refused = CoverRefusal::None;
};

// The bytes of the album image at url, unchanged, when the address and every
// redirect's target pass the checks above and it answers within the deadline
// with status 200 and a JPEG, PNG or WebP image of at most
// ALBUM_COVER_MAX_BYTES; otherwise no bytes, and refused says when an
// address was refused, so that the caller falls back to the video's
// thumbnail. Nothing is thrown or logged. Blocking; only on the thread that
// made the session.
AlbumCover fetch_album_cover(HttpSession &session, const QString &url,
                             int deadline_ms = ALBUM_COVER_DEADLINE_MS) noexcept;

// The bytes of fetch_album_cover, on a session of its own. Callable from any thread.
std::optional<QByteArray> album_cover_bytes(const QString &url, int deadline_ms = ALBUM_COVER_DEADLINE_MS) noexcept;
// The same through the caller's session. Only on the thread that made the session.
std::optional<QByteArray> album_cover_bytes(HttpSession &session, const QString &url,
                                            int deadline_ms = ALBUM_COVER_DEADLINE_MS) noexcept;

} // namespace tunwick
