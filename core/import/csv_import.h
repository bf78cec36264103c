#pragma once

// Reading a playlist export (CSV) into `Track` records: `load_csv` reads and
// cleans the file, `tracks_from_csv` turns the cleaned rows into tracks.

#include "core/import/csv_reader.h"
#include "core/model/records.h"
#include "core/platform/error.h"

#include <QList>
#include <QString>

#include <optional>

namespace tunwick {

// The canonical column names that recognised headers are renamed to.
inline const QString TRACK_NAME_COLUMN = QStringLiteral("Track name");
inline const QString ARTIST_NAME_COLUMN = QStringLiteral("Artist name");
inline const QString PLAYLIST_NAME_COLUMN = QStringLiteral("Playlist name");
inline const QString ALBUM_COLUMN = QStringLiteral("Album");
inline const QString ISRC_COLUMN = QStringLiteral("ISRC");
inline const QString SPOTIFY_ID_COLUMN = QStringLiteral("Spotify - id");
inline const QString DURATION_MS_COLUMN = QStringLiteral("Duration (ms)");
// The album's details that go into the tags, when the export has them.
inline const QString ALBUM_ARTIST_COLUMN = QStringLiteral("Album artist");
inline const QString RELEASE_DATE_COLUMN = QStringLiteral("Release date");
inline const QString ALBUM_IMAGE_COLUMN = QStringLiteral("Album image URL");
inline const QString TRACK_NUMBER_COLUMN = QStringLiteral("Track number");
inline const QString DISC_NUMBER_COLUMN = QStringLiteral("Disc number");
inline const QString GENRES_COLUMN = QStringLiteral("Genres");
inline const QString RECORD_LABEL_COLUMN = QStringLiteral("Record label");

// The cleaned table of `load_csv`: text cells trimmed, and the "Duration (ms)"
// column, when present, converted to whole milliseconds in `duration_ms` (one
// entry per row; its text cells are left as read). Without that column
// `duration_ms` is empty.
struct PlaylistTable : CsvTable
{
    QList<qint64> duration_ms;

    bool has_duration() const { return column_index(DURATION_MS_COLUMN) >= 0; }
    bool operator==(const PlaylistTable &) const = default;
};

// The ValueError of a file that was read as a table but lacks a required
// column; it carries the headers that the file has.
class CsvColumnsError : public ValueError
{
public:
    CsvColumnsError(const QString &message, QStringList found) : ValueError(message), _found(std::move(found)) { }
    const QStringList &found() const { return _found; }

private:
    QStringList _found;
};

// Reads and cleans a playlist export. Throws FileNotFoundError (message: the
// path) when no file exists there, ValueError when it cannot be read, and
// CsvColumnsError when it lacks a required column ("CSV missing required
// columns: ['Artist name']"). Only
// "Track name" and "Artist name" are required: a file without a "Playlist
// name" column gets one holding `playlist_name_from_path(path)` in every row.
// A "Spotify - id" cell holding a track URI or link is cut to the bare id.
PlaylistTable load_csv(const QString &path);

// The playlist name of an export without a playlist column: the file's name
// without its extension, underscores shown as spaces ("road_trip.csv" gives
// "road trip").
QString playlist_name_from_path(const QString &path);

// The table's tracks in file order: rows without a track name are dropped,
// and with a non-empty `playlist` only rows of exactly that playlist are kept.
// The album's details are taken as the export gives them, and left out when a
// cell is empty or not of its kind: `year` only in the form "YYYY", "YYYY-MM"
// or "YYYY-MM-DD"; `cover_url` only an http or https address; `track_no`
// (with `track_total` from "n/N") and `disc_no` only whole numbers from 1 to
// 65535; `genre` is the first of the comma-separated genres.
QList<Track> tracks_from_csv(const PlaylistTable &table, const std::optional<QString> &playlist = std::nullopt);

// Reads the file with up to six reader settings in turn (comma, then
// semicolon, then the tolerant parser; each with and without a skipped
// byte-order mark). Throws ValueError "Failed to read CSV with multiple
// strategies:" followed by one line per failed attempt.
CsvTable _read_csv_robust(const QString &path);

// A copy of the table with recognised headers renamed to their canonical
// column. Besides the canonical spellings, other exporters' headers are
// aliases ("Artist Name(s)", "Album Name", "Track Duration (ms)", "Track URI",
// "Title", "Album Artist Name(s)", "Album Release Date", ...). When several headers stand for the same column, a canonical
// spelling wins over an alias, otherwise the first one in the file; the others
// keep their own header (and so play no part).
CsvTable _normalize_headers(const CsvTable &table);

// One header in comparable form: trimmed, lower case, only letters, digits
// and white space kept, pairs of spaces made single.
QString _normalize_header(const QString &header);

} // namespace tunwick
