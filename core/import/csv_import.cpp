#include "core/import/csv_import.h"

#include "core/platform/error.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>

namespace tunwick {

namespace {

struct ColumnKey
{
    QString key;
    QString canonical;
    bool alias = false; // another exporter's spelling; yields to the headers above
};

const QList<ColumnKey> &_column_keys()
{
    static const QList<ColumnKey> keys = {
        {QStringLiteral("track name"), TRACK_NAME_COLUMN},
        {QStringLiteral("artist name"), ARTIST_NAME_COLUMN},
        {QStringLiteral("playlist name"), PLAYLIST_NAME_COLUMN},
        {QStringLiteral("album"), ALBUM_COLUMN},
        {QStringLiteral("isrc"), ISRC_COLUMN},
        {QStringLiteral("spotify - id"), SPOTIFY_ID_COLUMN},
        {QStringLiteral("duration ms"), DURATION_MS_COLUMN},
        {QStringLiteral("duration (ms)"), DURATION_MS_COLUMN},
        {QStringLiteral("album artist"), ALBUM_ARTIST_COLUMN},
        {QStringLiteral("release date"), RELEASE_DATE_COLUMN},
        {QStringLiteral("album image url"), ALBUM_IMAGE_COLUMN},
        {QStringLiteral("track number"), TRACK_NUMBER_COLUMN},
        {QStringLiteral("disc number"), DISC_NUMBER_COLUMN},
        {QStringLiteral("genres"), GENRES_COLUMN},
        {QStringLiteral("record label"), RECORD_LABEL_COLUMN},
        // Exportify and similar exporters ("Track Name, Artist Name(s), Album
        // Name, ... Track Duration (ms), ISRC", a "Track URI" or "Spotify ID"),
        // and the plain one-word headers of simpler exports.
        {QStringLiteral("artist name(s)"), ARTIST_NAME_COLUMN, true},
        {QStringLiteral("artists"), ARTIST_NAME_COLUMN, true},
        {QStringLiteral("artist"), ARTIST_NAME_COLUMN, true},
        {QStringLiteral("title"), TRACK_NAME_COLUMN, true},
        {QStringLiteral("album name"), ALBUM_COLUMN, true},
        {QStringLiteral("track duration (ms)"), DURATION_MS_COLUMN, true},
        {QStringLiteral("track uri"), SPOTIFY_ID_COLUMN, true},
        {QStringLiteral("playlist"), PLAYLIST_NAME_COLUMN, true},
        // The album's details: the older Exportify names them "Album Artist
        // Name(s)" and "Album Release Date", the newer one "Release Date".
        {QStringLiteral("album artist name(s)"), ALBUM_ARTIST_COLUMN, true},
        {QStringLiteral("album release date"), RELEASE_DATE_COLUMN, true},
    };
    return keys;
}

// Without these two columns a file cannot be a playlist export. "Playlist
// name" is not among them: a file without it is one playlist, named after
// the file.
const QStringList &_required_columns()
{
    static const QStringList columns = {TRACK_NAME_COLUMN, ARTIST_NAME_COLUMN};
    return columns;
}

const QStringList &_optional_text_columns()
{
    static const QStringList columns = {PLAYLIST_NAME_COLUMN, ALBUM_COLUMN,        ISRC_COLUMN,
                                        SPOTIFY_ID_COLUMN,    ALBUM_ARTIST_COLUMN, RELEASE_DATE_COLUMN,
                                        ALBUM_IMAGE_COLUMN,   TRACK_NUMBER_COLUMN, DISC_NUMBER_COLUMN,
                                        GENRES_COLUMN,        RECORD_LABEL_COLUMN};
    return columns;
}

// A "Spotify - id" cell holding a track URI ("spotify:track:<id>") or a track
// link ("https://open.spotify.com/track/<id>?si=...") gives the bare id.
QString _spotify_track_id(const QString &cell)
{
    static const QRegularExpression uri(
        QStringLiteral("\\A(?:spotify:track:|https?://open\\.spotify\\.com/(?:[^/]+/)?track/)([0-9A-Za-z]+)"));
    const QRegularExpressionMatch match = uri.match(cell);
    return match.hasMatch() ? match.captured(1) : cell;
}

struct ReadAttempt
{
    const char *description;
    CsvReadOptions options;
};

// A cell that holds a number, whole or decimal, with an optional exponent.
bool _is_decimal_number(const QString &text)
{
    static const QRegularExpression number(
        QStringLiteral("\\A[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\z"));
    return number.match(text).hasMatch();
}

// Whole milliseconds of a "Duration (ms)" cell: the number cut toward zero;
// 0 for an empty cell, a non-number, or a value no whole number can hold.
qint64 _whole_milliseconds(const QString &cell)
{
    const QString text = cell.trimmed();
    if (!_is_decimal_number(text))
        return 0;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || std::fabs(value) >= 9.2e18)
        return 0;
    return static_cast<qint64>(std::trunc(value));
}

// An optional identifier cell: absent when empty or reading "nan" in any case.
std::optional<QString> _identifier_cell(const QString &cell)
{
    if (cell.isEmpty() || cell.compare(QLatin1String("nan"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return cell;
}

// The largest track or disc number: MP4's "trkn" and "disk" hold 16 bits.
constexpr int MAX_POSITION = 65535;

// A track or disc number cell: a whole number from 1 to MAX_POSITION, also
// written as a decimal with a zero fraction ("8.0"); 0 for anything else.
int _position_cell(const QString &cell)
{
    static const QRegularExpression whole(QStringLiteral("\\A\\+?([0-9]{1,9})(?:\\.0*)?\\z"));
    const QRegularExpressionMatch match = whole.match(cell.trimmed());
    if (!match.hasMatch())
        return 0;
    const int value = match.captured(1).toInt();
    return value >= 1 && value <= MAX_POSITION ? value : 0;
}

// A release date as the export gives it, "YYYY", "YYYY-MM" or "YYYY-MM-DD";
// absent for another form or the year 0.
std::optional<QString> _release_date_cell(const QString &cell)
{
    static const QRegularExpression date(
        QStringLiteral("\\A[0-9]{4}(?:-(?:0[1-9]|1[0-2])(?:-(?:0[1-9]|[12][0-9]|3[01]))?)?\\z"));
    if (!date.match(cell).hasMatch() || cell.startsWith(QLatin1String("0000")))
        return std::nullopt;
    return cell;
}

// An image address: only http and https, with a host.
std::optional<QString> _image_url_cell(const QString &cell)
{
    const QUrl url(cell, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return cell;
}

// The first of the comma-separated genres, spelt as given.
QString _first_genre(const QString &cell)
{
    for (const QString &genre : cell.split(QLatin1Char(','))) {
        const QString trimmed = genre.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return {};
}

} // namespace

QString _normalize_header(const QString &header)
{
    const QString lowered = header.trimmed().toLower();
    QString kept;
    kept.reserve(lowered.size());
    for (const uint code_point : lowered.toUcs4()) {
        const char32_t c = code_point;
        if (QChar::isLetterOrNumber(c) || QChar::isSpace(c))
            kept.append(QString::fromUcs4(&c, 1));
    }
    // One left-to-right pass over non-overlapping pairs: three spaces become two.
    return kept.replace(QStringLiteral("  "), QStringLiteral(" "));
}

CsvTable _normalize_headers(const CsvTable &table)
{
    CsvTable result = table;
    QStringList taken;
    QList<bool> renamed(table.columns.size(), false);
    // First the headers that name a column in its own spelling, then the
    // aliases for the columns still free, each pass in file order.
    for (const bool aliases : {false, true}) {
        for (qsizetype i = 0; i < result.columns.size(); ++i) {
            const QString normalized = _normalize_header(table.columns[i]);
            for (const ColumnKey &key : _column_keys()) {
                if (key.alias != aliases || _normalize_header(key.key) != normalized)
                    continue;
                if (!taken.contains(key.canonical) && !renamed[i]) {
                    taken.append(key.canonical);
                    result.columns[i] = key.canonical;
                    renamed[i] = true;
                }
                break;
            }
        }
    }
    return result;
}

QString playlist_name_from_path(const QString &path)
{
    return QFileInfo(path).completeBaseName().replace(QLatin1Char('_'), QLatin1Char(' ')).trimmed();
}

CsvTable _read_csv_robust(const QString &path)
{
    const ReadAttempt attempts[] = {
        {"encoding=default (UTF-8), sep=','", {QLatin1Char(','), false, false}},
        {"encoding='utf-8-sig', sep=','", {QLatin1Char(','), true, false}},
        {"encoding=default (UTF-8), sep=';'", {QLatin1Char(';'), false, false}},
        {"encoding='utf-8-sig', sep=';'", {QLatin1Char(';'), true, false}},
        {"encoding='utf-8', sep=',', parser=tolerant", {QLatin1Char(','), false, true}},
        {"encoding='utf-8-sig', sep=',', parser=tolerant", {QLatin1Char(','), true, true}},
    };
    QStringList failures;
    for (const ReadAttempt &attempt : attempts) {
        try {
            // Every attempt reads the file afresh, as an independent reader would.
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw ValueError(QStringLiteral("cannot read the file: %1").arg(file.errorString()));
            const QByteArray bytes = file.readAll();
            if (file.error() != QFileDevice::NoError)
                throw ValueError(QStringLiteral("cannot read the file: %1").arg(file.errorString()));
            // A spreadsheet's UTF-16 or Windows-1252 is read as the text it is.
            const std::optional<CsvBytes> text = csv_bytes_as_utf8(bytes);
            return read_csv_table(text ? text->utf8 : bytes, attempt.options);
        } catch (const Error &error) {
            failures.append(QString::fromLatin1(attempt.description) + QStringLiteral(": ") + error.message());
        }
    }
    throw ValueError(QStringLiteral("Failed to read CSV with multiple strategies:\n")
                     + failures.join(QLatin1Char('\n')));
}

PlaylistTable load_csv(const QString &path)
{
    if (!QFileInfo::exists(path))
        throw FileNotFoundError(path);

    PlaylistTable table;
    static_cast<CsvTable &>(table) = _normalize_headers(_read_csv_robust(path));

    QStringList missing;
    for (const QString &column : _required_columns()) {
        if (table.column_index(column) < 0)
            missing.append(QLatin1Char('\'') + column + QLatin1Char('\''));
    }
    if (!missing.isEmpty()) {
        throw CsvColumnsError(QStringLiteral("CSV missing required columns: [") + missing.join(QStringLiteral(", "))
                                  + QLatin1Char(']'),
                              table.columns);
    }

    QList<int> text_columns;
    for (const QString &column : _required_columns() + _optional_text_columns()) {
        const int index = table.column_index(column);
        if (index >= 0)
            text_columns.append(index);
    }
    const int sp_id = table.column_index(SPOTIFY_ID_COLUMN);
    for (QStringList &row : table.rows) {
        for (const int index : text_columns)
            row[index] = row[index].trimmed();
        if (sp_id >= 0)
            row[sp_id] = _spotify_track_id(row[sp_id]);
    }

    // An export of one playlist without a playlist column: every row belongs
    // to the playlist the file is named after.
    if (table.column_index(PLAYLIST_NAME_COLUMN) < 0) {
        const QString name = playlist_name_from_path(path);
        table.columns.append(PLAYLIST_NAME_COLUMN);
        for (QStringList &row : table.rows)
            row.append(name);
    }

    const int duration = table.column_index(DURATION_MS_COLUMN);
    if (duration >= 0) {
        table.duration_ms.reserve(table.rows.size());
        for (const QStringList &row : table.rows)
            table.duration_ms.append(_whole_milliseconds(row[duration]));
    }
    return table;
}

QList<Track> tracks_from_csv(const PlaylistTable &table, const std::optional<QString> &playlist)
{
    const int title = table.column_index(TRACK_NAME_COLUMN);
    const int artists = table.column_index(ARTIST_NAME_COLUMN);
    const int playlist_name = table.column_index(PLAYLIST_NAME_COLUMN);
    const int album = table.column_index(ALBUM_COLUMN);
    const int isrc = table.column_index(ISRC_COLUMN);
    const int sp_id = table.column_index(SPOTIFY_ID_COLUMN);
    const int album_artist = table.column_index(ALBUM_ARTIST_COLUMN);
    const int release_date = table.column_index(RELEASE_DATE_COLUMN);
    const int album_image = table.column_index(ALBUM_IMAGE_COLUMN);
    const int track_number = table.column_index(TRACK_NUMBER_COLUMN);
    const int disc_number = table.column_index(DISC_NUMBER_COLUMN);
    const int genres = table.column_index(GENRES_COLUMN);
    const int record_label = table.column_index(RECORD_LABEL_COLUMN);
    const bool durations = table.has_duration() && table.duration_ms.size() == table.rows.size();
    const bool filtered = playlist.has_value() && !playlist->isEmpty();

    auto cell = [](const QStringList &row, int index) {
        return index >= 0 && index < row.size() ? row[index] : QString();
    };

    QList<Track> tracks;
    for (qsizetype i = 0; i < table.rows.size(); ++i) {
        const QStringList &row = table.rows[i];
        if (filtered && cell(row, playlist_name) != *playlist)
            continue;
        Track track;
        track.title = cell(row, title);
        if (track.title.isEmpty())
            continue;
        track.artists = cell(row, artists);
        track.album = cell(row, album);
        track.playlist = cell(row, playlist_name);
        track.isrc = isrc >= 0 ? _identifier_cell(cell(row, isrc)) : std::nullopt;
        track.sp_id = sp_id >= 0 ? _identifier_cell(cell(row, sp_id)) : std::nullopt;
        track.duration_ms = durations ? table.duration_ms[i] : 0;
        track.album_artist = cell(row, album_artist);
        track.year = _release_date_cell(cell(row, release_date));
        track.cover_url = _image_url_cell(cell(row, album_image));
        const QString position = cell(row, track_number);
        const qsizetype slash = position.indexOf(QLatin1Char('/'));
        track.track_no = _position_cell(slash < 0 ? position : position.left(slash));
        if (track.track_no > 0 && slash >= 0)
            track.track_total = _position_cell(position.mid(slash + 1));
        const QString disc = cell(row, disc_number);
        track.disc_no = _position_cell(disc.left(disc.indexOf(QLatin1Char('/'))));
        track.genre = _first_genre(cell(row, genres));
        track.label = cell(row, record_label);
        tracks.append(track);
    }
    return tracks;
}

} // namespace tunwick
