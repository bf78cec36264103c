#pragma once

// Extended M3U playlists of the downloaded tracks, written next to the audio
// files in the playlist's folder.

#include "core/model/records.h"

#include <QList>
#include <QString>

namespace tunwick {

struct M3uOptions
{
    QString suffix = QStringLiteral(".m3u8");
    // "utf-8" (no byte order mark) or "utf-8-sig" (UTF-8 after the bytes EF BB BF).
    QString encoding = QStringLiteral("utf-8");
    // Decides the line ends: CR LF on Windows, LF elsewhere. Empty means the
    // running system.
    QString platform;
};

// The whole seconds of a duration for an "#EXTINF:" line: milliseconds / 1000
// rounded to the nearest whole number, an exact half to the even neighbour;
// 0 for an unknown (zero or negative) duration.
qint64 m3u_seconds(qint64 duration_ms);

// The location line of a track: the file name its download got,
// output_stem("{artists} - {title}") + "." + ext, relative to the playlist folder.
QString m3u_location(const Track &track, const QString &ext);

// Text as one M3U line carries it: every control character (line breaks,
// U+0085 included) and the line and paragraph separators U+2028 and U+2029
// become spaces (text_on_one_line), so no name can start a line of its own.
QString m3u_text(const QString &text);

// A file location as an M3U line: one that begins with "#" is written as
// "./#…", which players would otherwise read as a comment.
QString m3u_entry_location(const QString &location);

// A track of a playlist and where its file is: a path relative to the
// playlist's folder (the usual case: the file name), or an absolute path.
struct PlaylistEntry
{
    Track track;
    QString location;
};

// The lines of the playlist, without line ends: "#EXTM3U", "#EXTPLAYLIST:{name}",
// then per entry "#EXTINF:{seconds},{artists} - {title}", "#EXTISRC:{isrc}"
// (only with an ISRC), "#EXTALBUM:{album}" and the location (m3u_text, then
// m3u_entry_location, in the platform's separators).
QStringList m3u_entry_lines(const QString &playlist_name, const QList<PlaylistEntry> &entries,
                            const QString &platform = QString());

// The same with every track's location m3u_location(track, ext).
QStringList m3u_lines(const QString &playlist_name, const QList<Track> &tracks, const QString &ext);

// Writes "{output folder}/{folder}/{folder}{suffix}", where folder is
// playlist_folder_name(playlist_name), creating the folder with its missing
// parents and replacing an existing file. Every line ends with the platform's
// line separator. Returns the file's path. Throws tunwick::Error when the
// folder cannot be created or the file cannot be written, ValueError for an
// unknown encoding.
QString write_m3u(const QString &output_folder, const QString &playlist_name, const QList<Track> &tracks,
                  const QString &ext, const M3uOptions &options = {});

// The playlist of the given entries, in the same form and place as write_m3u:
// the one writer of the batch and of every rewrite after a rescue by hand. The
// file is replaced only by a complete new one (see write_playlist_bytes).
QString write_playlist(const QString &output_folder, const QString &playlist_name, const QList<PlaylistEntry> &entries,
                       const M3uOptions &options = {});

// The bytes of a playlist's text in encoding ("utf-8", or "utf-8-sig" with the
// byte order mark); characters no encoding can represent (unpaired surrogates)
// are dropped. Throws ValueError for another encoding.
QByteArray encode_playlist_text(const QString &text, const QString &encoding);

// Replaces the file at path with content: written whole beside it, then
// renamed over it, never through a link at path. On any failure (a full disk,
// say) the earlier file stays as it was. Throws tunwick::Error.
void write_playlist_bytes(const QString &path, const QByteArray &content);

} // namespace tunwick
