/*
 * Converts folder layouts to and from text, and builds each track's folder and the path a playlist
 * line uses to reach that folder. The artist-album folder gets its artist through first_artist and
 * makes each part safe through the naming rules. playlist_relative_path walks between two folders
 * given in the "/"-joined relative form that track_folder_relative produces.
 */
#include "core/model/folder_layout.h"

#include "core/model/naming.h"

#include <QDir>
#include <QStringList>

namespace tunwick {

QString folder_layout_text(FolderLayout layout)
{
    // Playlist breaks out of the switch, so Playlist and any value outside the enum both reach the
    // "playlist" text below.
    switch (layout) {
    case FolderLayout::ArtistAlbum:
        return QStringLiteral("artist-album");
    case FolderLayout::Playlist:
        break;
    }
    return QStringLiteral("playlist");
}

std::optional<FolderLayout> folder_layout_from_text(const QString &text)
{
    const QString name = text.trimmed().toLower();
    if (name == QLatin1String("playlist"))
        return FolderLayout::Playlist;
    if (name == QLatin1String("artist-album"))
        return FolderLayout::ArtistAlbum;
    return std::nullopt;
}

QString first_artist(const QString &artists)
{
    QString text = artists.trimmed();
    // No artist before a leading comma or after a trailing one.
    while (text.startsWith(QLatin1Char(',')))
        text = text.mid(1).trimmed();
    while (text.endsWith(QLatin1Char(',')))
        text = text.chopped(1).trimmed();
    // Trailing commas are already gone, so a comma is never the last character and at(i + 1) stays
    // in range. "Daft Punk,Pharrell Williams" is cut at index 9 to "Daft Punk"; "Tyler, The
    // Creator" has no bare comma and comes back whole.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char(',') && !text.at(i + 1).isSpace())
            return text.left(i).trimmed();
    }
    return text;
}

QString track_folder_relative(const Track &track, FolderLayout layout)
{
    if (layout == FolderLayout::Playlist)
        return playlist_folder_name(track.playlist);
    QString artist = first_artist(track.album_artist);
    if (artist.isEmpty())
        artist = first_artist(track.artists);
    return folder_name_component(artist, UNKNOWN_ARTIST_FOLDER) + QLatin1Char('/')
        + folder_name_component(track.album, UNKNOWN_ALBUM_FOLDER);
}

QString track_folder(const QString &output_folder, const Track &track, FolderLayout layout)
{
    return QDir(output_folder).filePath(track_folder_relative(track, layout));
}

QString playlist_relative_path(const QString &playlist_folder_relative, const QString &file_folder_relative,
                               const QString &file_name)
{
    const QStringList from = playlist_folder_relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList to = file_folder_relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    qsizetype shared = 0;
    // From "Mix" to "Daft Punk/Discovery" no part is shared, which gives "../Daft
    // Punk/Discovery/x.m4a". In the playlist layout both folders are "Mix", so the file name
    // stands alone.
    while (shared < from.size() && shared < to.size() && from.at(shared) == to.at(shared))
        ++shared;
    QStringList parts;
    for (qsizetype i = shared; i < from.size(); ++i)
        parts.append(QStringLiteral(".."));
    for (qsizetype i = shared; i < to.size(); ++i)
        parts.append(to.at(i));
    parts.append(file_name);
    return parts.join(QLatin1Char('/'));
}

} // namespace tunwick
