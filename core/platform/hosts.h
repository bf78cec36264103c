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
// Where the releases of yt-dlp and Deno are fetched from.
QString github_origin(); // TUNWICK_GITHUB_URL, default https://github.com
QString lrclib_origin(); // TUNWICK_LRCLIB_URL, default https://lrclib.net (synced lyrics)

// The normalised origin of value ("scheme://host[:port]"), or an empty text when
// value is not an http(s) origin. Exposed for tests.
QString normalized_origin(const QString &value);

} // namespace tunwick
