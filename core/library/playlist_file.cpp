/*
 * Builds extended M3U playlists and writes them to disk. Tracks become PlaylistEntry records whose
 * location is the file name of their download. m3u_entry_lines turns the entries into lines,
 * flattening every text field onto one line and guarding locations that begin with "#".
 * write_playlist takes the line ends from the platform and the byte order mark from the encoding,
 * creates the playlist's folder, joins the lines, encodes them and hands the bytes to
 * replace_file_contents. The encoding is checked before anything touches the disk.
 */
#include "core/library/playlist_file.h"

#include "core/model/naming.h"
#include "core/platform/error.h"
#include "core/platform/platform.h"
#include "core/platform/safe_file.h"

#include <QDir>

namespace tunwick {

namespace {

// UTF-8 of text with unpaired surrogates left out: they name no character, so
// no encoding can represent them.
QByteArray _utf8_of_valid_characters(const QString &text)
{
    QString valid;
    valid.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A high surrogate is kept only together with the low surrogate right after it, and the
        // index then steps past the pair. A lone high or low surrogate matches neither branch and
        // is dropped, so "a", U+D800, "b" becomes "ab".
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            valid.append(c);
            valid.append(text.at(++i));
        } else if (!c.isSurrogate()) {
            valid.append(c);
        }
    }
    return valid.toUtf8();
}

bool _wants_byte_order_mark(const QString &encoding)
{
    QString name = encoding.trimmed().toLower();
    // Case, surrounding spaces and underscores don't matter, so "UTF_8_SIG" asks for the mark just
    // as "utf-8-sig" does.
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (name == QLatin1String("utf-8") || name == QLatin1String("utf8"))
        return false;
    if (name == QLatin1String("utf-8-sig") || name == QLatin1String("utf8-sig"))
        return true;
    // Any other name throws rather than falling back to plain UTF-8.
    throw ValueError(QStringLiteral("unknown playlist encoding: %1").arg(encoding));
}

} // namespace

qint64 m3u_seconds(qint64 duration_ms)
{
    if (duration_ms <= 0)
        return 0;
    qint64 seconds = duration_ms / 1000;
    const qint64 rest = duration_ms % 1000;
    // Ties round to the even neighbour: 2500 ms gives 2, 3500 ms gives 4 and 2501 ms gives 3.
    if (rest > 500 || (rest == 500 && seconds % 2 == 1))
        ++seconds;
    return seconds;
}

QString m3u_text(const QString &text)
{
    return text_on_one_line(text);
}

QString m3u_entry_location(const QString &location)
{
    // Only a leading "#" gets the prefix, so "#1 hit.mp3" becomes "./#1 hit.mp3" and "a#b.mp3"
    // stays as it is.
    return location.startsWith(QLatin1Char('#')) ? QStringLiteral("./") + location : location;
}

QString m3u_location(const Track &track, const QString &ext)
{
    // The same stem rule as the downloads, so the entry names the file written.
    return m3u_entry_location(output_stem(track.artists + QStringLiteral(" - ") + track.title) + QLatin1Char('.')
                              + ext);
}

QStringList m3u_entry_lines(const QString &playlist_name, const QList<PlaylistEntry> &entries, const QString &platform)
{
    // An empty platform falls back to the running system's identifier.
    const bool windows = is_windows_platform(platform.isEmpty() ? platform_identifier() : platform);
    QStringList lines{QStringLiteral("#EXTM3U"), QStringLiteral("#EXTPLAYLIST:") + m3u_text(playlist_name)};
    for (const PlaylistEntry &entry : entries) {
        const Track &track = entry.track;
        lines.append(
            QStringLiteral("#EXTINF:%1,%2 - %3")
                .arg(QString::number(m3u_seconds(track.duration_ms)), m3u_text(track.artists), m3u_text(track.title)));
        // An ISRC that is present but empty writes no line, just like an absent one.
        if (track.isrc && !track.isrc->isEmpty())
            lines.append(QStringLiteral("#EXTISRC:") + m3u_text(*track.isrc));
        lines.append(QStringLiteral("#EXTALBUM:") + m3u_text(track.album));
        // Flattening comes before the "#" check, so a line break inside a location cannot start a
        // line of its own. On Windows the slash swap also turns the "./" prefix into ".\".
        QString location = m3u_entry_location(m3u_text(entry.location));
        if (windows)
            location.replace(QLatin1Char('/'), QLatin1Char('\\'));
        lines.append(location);
    }
    return lines;
}

QStringList m3u_lines(const QString &playlist_name, const QList<Track> &tracks, const QString &ext)
{
    QList<PlaylistEntry> entries;
    entries.reserve(tracks.size());
    for (const Track &track : tracks)
        entries.append({track, m3u_location(track, ext)});
    // The platform is fixed to "linux", so these lines keep forward slashes whatever system runs
    // the code.
    return m3u_entry_lines(playlist_name, entries, QStringLiteral("linux"));
}

QString write_m3u(const QString &output_folder, const QString &playlist_name, const QList<Track> &tracks,
                  const QString &ext, const M3uOptions &options)
{
    QList<PlaylistEntry> entries;
    entries.reserve(tracks.size());
    for (const Track &track : tracks)
        entries.append({track, m3u_location(track, ext)});
    return write_playlist(output_folder, playlist_name, entries, options);
}

QString write_playlist(const QString &output_folder, const QString &playlist_name, const QList<PlaylistEntry> &entries,
                       const M3uOptions &options)
{
    // This is checked first, so an unknown encoding throws ValueError before any folder is
    // created.
    const bool byte_order_mark = _wants_byte_order_mark(options.encoding);
    const QString platform = options.platform.isEmpty() ? platform_identifier() : options.platform;
    const QString line_end = is_windows_platform(platform) ? QStringLiteral("\r\n") : QStringLiteral("\n");

    const QString folder_name = playlist_folder_name(playlist_name);
    const QString folder = QDir(output_folder).filePath(folder_name);
    // mkpath also succeeds when the folder already exists, and it creates any missing parents.
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
    const QString path = QDir(folder).filePath(folder_name + options.suffix);

    QString text;
    for (const QString &line : m3u_entry_lines(playlist_name, entries, platform))
        text += line + line_end;
    write_playlist_bytes(
        path, encode_playlist_text(text, byte_order_mark ? QStringLiteral("utf-8-sig") : QStringLiteral("utf-8")));
    return path;
}

QByteArray encode_playlist_text(const QString &text, const QString &encoding)
{
    QByteArray content;
    if (_wants_byte_order_mark(encoding))
        content = QByteArray("\xEF\xBB\xBF");
    content += _utf8_of_valid_characters(text);
    return content;
}

void write_playlist_bytes(const QString &path, const QByteArray &content)
{
    replace_file_contents(path, content);
}

} // namespace tunwick
