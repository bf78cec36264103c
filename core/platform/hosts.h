#pragma once

#include <QString>

namespace tunwick {

// The web origins every YouTube address (and the lyrics service's) is built from. Each can be overridden
// by an environment variable holding an origin (scheme, host, optional port),
// for example "http://127.0.0.1:8765", so that tests and checks can point the
// program at a loopback server. An override that is not such an origin is ignored.
QString ytmusic_origin(); // TUNWICK_YTMUSIC_URL, default https://music.youtube.com
QString youtube_origin(); // TUNWICK_YOUTUBE_URL, default https://www.youtube.com
QString thumbnail_origin(); // TUNWICK_THUMBNAIL_URL, default https://i.ytimg.com
// Where the releases of yt-dlp and Deno are fetched from: TUNWICK_GITHUB_URL,
// default https://github.com. What is fetched there is run, so the override
// must be an https origin, or an http one on this machine (a tests' loopback
// server); any other value is refused, never replaced by the default. Throws
// Error with github_origin_refusal()'s sentence then.
QString github_origin();
// Why TUNWICK_GITHUB_URL is refused, one sentence; "" when it is unset or taken.
QString github_origin_refusal();
// Whether origin (as normalized_origin gives it) is https, or http to a
// loopback host: 127.0.0.0/8, ::1 or "localhost".
bool is_secure_or_loopback_origin(const QString &origin);
QString lrclib_origin(); // TUNWICK_LRCLIB_URL, default https://lrclib.net (synced lyrics)

// The normalised origin of value ("scheme://host[:port]"), or an empty text when
// value is not an http(s) origin. Exposed for tests.
QString normalized_origin(const QString &value);

} // namespace tunwick
