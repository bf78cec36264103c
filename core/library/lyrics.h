#pragma once

// Lyrics from LRCLIB (lrclib.net, or TUNWICK_LRCLIB_URL): synced lyrics go to
// a ".lrc" file beside the audio, the lyrics as text into the file's tags
// (TagExtras::lyrics, see tagging.h).

#include "core/model/records.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace tunwick {

class HttpSession;

// Longest wait for the connection and for each piece of data, and for the whole answer.
inline constexpr int LRCLIB_TIMEOUT_MS = 10000;
inline constexpr int LRCLIB_DEADLINE_MS = 20000;
// The largest answer taken in: the lyrics of one song are a few kilobytes.
inline constexpr qint64 LRCLIB_MAX_BYTES = 1024 * 1024;

// What LRCLIB has for a song. Either may be empty, not both.
struct Lyrics
{
    QString synced; // LRC lines "[mm:ss.xx] text"
    QString plain; // the text alone

    bool operator==(const Lyrics &) const = default;
};

// The User-Agent LRCLIB asks its clients to send: "Tunwick/{version}
// (https://github.com/tunwick/tunwick)". The version is the program's (APP_VERSION).
QByteArray lrclib_user_agent(const QString &version);

// "{lrclib_origin()}/api/get?track_name=…&artist_name=…&album_name=…&duration=…",
// with the artist as given; album_name is left out when the album is empty,
// duration (whole seconds, rounded) when the duration is unknown.
QUrl lrclib_get_url(const Track &track, const QString &artist);

// Reads an answer of /api/get. Absent when it is no JSON object, marks the
// song instrumental, or holds neither synced lyrics (with at least one time
// stamp) nor plain lyrics.
std::optional<Lyrics> parse_lrclib_answer(const QByteArray &body);

// The lyrics of the track, or absent: not found (404), no lyrics, or any
// failure (no answer within LRCLIB_DEADLINE_MS, an answer larger than
// LRCLIB_MAX_BYTES, another status). One GET with the track's artists as the
// export gives them; when that finds nothing and the track has several
// artists, a second one with the first artist alone (first_artist). Never
// throws, never logs. Blocking; only on the thread that made the session.
std::optional<Lyrics> fetch_lyrics(HttpSession &session, const Track &track, const QByteArray &user_agent,
                                   int deadline_ms = LRCLIB_DEADLINE_MS) noexcept;

// fetch_lyrics's answer with why there are none: unreachable when LRCLIB gave
// no usable answer (no connection, a time-out, a status other than 200 and
// 404), so that a later run asks again; false when it answered that it has none.
struct LyricsAnswer
{
    std::optional<Lyrics> lyrics;
    bool unreachable = false;
};
LyricsAnswer fetch_lyrics_answer(HttpSession &session, const Track &track, const QByteArray &user_agent,
                                 int deadline_ms = LRCLIB_DEADLINE_MS) noexcept;

// The text that goes into the tags: the plain lyrics, else the synced lyrics
// without their time stamps and LRC header lines ("[ar:…]").
QString lyrics_text(const Lyrics &lyrics);

// The ".lrc" beside an audio file: the same folder and stem ("A - T.m4a" gives "A - T.lrc").
QString lrc_path(const QString &audio_path);

// Writes the synced lyrics to lrc_path(audio_path) as UTF-8 with "\n" line
// ends and a final line end, replacing an earlier file in one step
// (replace_file_contents). Returns the path. Throws tunwick::Error naming the
// file; nothing is written for empty synced lyrics (returns an empty text).
QString write_lrc_file(const QString &audio_path, const QString &synced);

} // namespace tunwick
