#pragma once

// Where a track's files go under the output folder, and how a playlist finds
// them. Two layouts: every track in its playlist's folder (the playlist
// layout), or every track in "{artist}/{album}" (the artist-album layout),
// where a track in several playlists is one file. The playlists themselves
// always sit in their playlist's folder.

#include "core/model/records.h"

#include <QString>

#include <optional>

namespace tunwick {

enum class FolderLayout
{
    Playlist,
    ArtistAlbum,
};

// "playlist" and "artist-album", as the command line and the settings spell them.
QString folder_layout_text(FolderLayout layout);
// The layout a text names, ignoring case and surrounding white space; absent for another text.
std::optional<FolderLayout> folder_layout_from_text(const QString &text);

// The folder names used when the export leaves the artist or the album empty.
inline const QString UNKNOWN_ARTIST_FOLDER = QStringLiteral("Unknown Artist");
inline const QString UNKNOWN_ALBUM_FOLDER = QStringLiteral("Unknown Album");

// The first artist of an artists text. Exportify joins several artists with a
// bare "," ("Daft Punk,Pharrell Williams"), while a comma inside a name is
// followed by a space ("Tyler, The Creator"): the text is cut at the first
// "," that is not followed by white space. Trimmed.
QString first_artist(const QString &artists);

// The track's folder relative to the output folder, its parts joined by "/":
// for the playlist layout playlist_folder_name(track.playlist); for the
// artist-album layout "{artist}/{album}", where the artist is the first of
// the album's artists, else the first of the track's artists, and each part
// is made a safe single folder name (folder_name_component: no separators,
// drive colons or control characters, ".." becomes "__", cut to
// MAX_STEM_BYTES) with UNKNOWN_ARTIST_FOLDER or UNKNOWN_ALBUM_FOLDER for an
// empty one. The result never leaves the output folder.
QString track_folder_relative(const Track &track, FolderLayout layout);

// The track's folder: output_folder joined with track_folder_relative (QDir::filePath).
QString track_folder(const QString &output_folder, const Track &track, FolderLayout layout);

// The location a playlist line gives for a file, relative to the playlist's
// folder, with "/" between the parts: the file name alone when both share a
// folder, else "../" for each part of the playlist's folder that is not shared
// followed by the file's own folders and its name. Both folders are relative
// to the output folder and "/"-joined, as track_folder_relative gives them.
QString playlist_relative_path(const QString &playlist_folder_relative, const QString &file_folder_relative,
                               const QString &file_name);

} // namespace tunwick
