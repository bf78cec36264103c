/*
 * Loads a playlist CSV into a PlaylistTable and turns its rows into Track records. load_csv reads
 * the bytes through _read_csv_robust, which tries several read settings in turn. It then renames
 * recognised headers to canonical column names, insists on the three required columns, trims text
 * cells and fills duration_ms with whole milliseconds. tracks_from_csv then filters by playlist
 * name, drops rows without a title and copies cells into tracks. It takes durations only when
 * there is one per row.
 */
#include "core/csv_import.h"

#include "core/error.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace tunwick {

namespace {

// A header spelling and the canonical column it maps to. Keys are compared only after
// _normalize_header, so "spotify - id" matches a header reading "Spotify ID".
struct ColumnKey
{
    QString key;
    QString canonical;
};

const QList<ColumnKey> &_column_keys()
{
    // This is a function-local static, built once on first use.
    static const QList<ColumnKey> keys = {
        {QStringLiteral("track name"), TRACK_NAME_COLUMN},
        {QStringLiteral("artist name"), ARTIST_NAME_COLUMN},
        {QStringLiteral("playlist name"), PLAYLIST_NAME_COLUMN},
        {QStringLiteral("album"), ALBUM_COLUMN},
        {QStringLiteral("isrc"), ISRC_COLUMN},
        {QStringLiteral("spotify - id"), SPOTIFY_ID_COLUMN},
        {QStringLiteral("duration ms"), DURATION_MS_COLUMN},
        {QStringLiteral("duration (ms)"), DURATION_MS_COLUMN},
    };
    return keys;
}

const QStringList &_required_columns()
{
    static const QStringList columns = {TRACK_NAME_COLUMN, ARTIST_NAME_COLUMN, PLAYLIST_NAME_COLUMN};
    return columns;
}

const QStringList &_optional_text_columns()
{
    static const QStringList columns = {ALBUM_COLUMN, ISRC_COLUMN, SPOTIFY_ID_COLUMN};
    return columns;
}

// The description only labels the attempt in the combined error text.
struct ReadAttempt
{
    const char *description;
    CsvReadOptions options;
};

// A cell that holds a number, whole or decimal, with an optional exponent.
bool _is_decimal_number(const QString &text)
{
    // \A and \z anchor the whole text. "12", "12.", ".5" and "-3e2" match, while "", "1,5", "nan"
    // and "inf" do not.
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
    // 9.2e18 stays just below the qint64 maximum (about 9.22e18), so the cast cannot overflow. For
    // example, "183000.9" gives 183000, "-2.7" gives -2 and "1e19" gives 0.
    if (!ok || !std::isfinite(value) || std::fabs(value) >= 9.2e18)
        return 0;
    return static_cast<qint64>(std::trunc(value));
}

// An optional identifier cell: absent when empty or reading "nan" in any case.
std::optional<QString> _identifier_cell(const QString &cell)
{
    // "NaN" and "NAN" count as absent too. The cell is not trimmed here.
    if (cell.isEmpty() || cell.compare(QLatin1String("nan"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return cell;
}

} // namespace

QString _normalize_header(const QString &header)
{
    const QString lowered = header.trimmed().toLower();
    QString kept;
    kept.reserve(lowered.size());
    // Works by code point, so a letter outside the BMP is kept or dropped whole. For example,
    // "Track Name:" becomes "track name", and "Spotify - ID" becomes "spotify  id" and then
    // "spotify id".
    for (const uint code_point : lowered.toUcs4()) {
        const char32_t c = code_point;
        if (QChar::isLetterOrNumber(c) || QChar::isSpace(c))
            kept.append(QString::fromUcs4(&c, 1));
    }
    // One left-to-right pass over non-overlapping pairs: three spaces become two.
    return kept.replace(QStringLiteral("  "), QStringLiteral(" "));
}

// Each canonical name is given to one column at most, the leftmost. A later header that matches an
// already taken key keeps its own text. Headers that match no key are left unchanged.
CsvTable _normalize_headers(const CsvTable &table)
{
    CsvTable result = table;
    QStringList taken;
    for (QString &column : result.columns) {
        const QString normalized = _normalize_header(column);
        for (const ColumnKey &key : _column_keys()) {
            if (_normalize_header(key.key) != normalized)
                continue;
            if (!taken.contains(key.canonical)) {
                taken.append(key.canonical);
                column = key.canonical;
            }
            // The search stops at the first matching key even when its name was already taken.
            break;
        }
    }
    return result;
}

CsvTable _read_csv_robust(const QString &path)
{
    // Attempts run in this order and the first one that returns a table wins. The comma and BOM
    // variants come first, then semicolons, then the tolerant parser.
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
            return read_csv_table(bytes, attempt.options);
        } catch (const Error &error) {
            failures.append(QString::fromLatin1(attempt.description) + QStringLiteral(": ")
                            + error.message());
        }
    }
    // Reached only when all six attempts failed. The message lists one "description: reason" line
    // per attempt.
    throw ValueError(QStringLiteral("Failed to read CSV with multiple strategies:\n")
                     + failures.join(QLatin1Char('\n')));
}

PlaylistTable load_csv(const QString &path)
{
    // Checked first, so a missing file raises FileNotFoundError instead of six read failures.
    if (!QFileInfo::exists(path))
        throw FileNotFoundError(path);

    PlaylistTable table;
    // Only the CsvTable base part is assigned. duration_ms stays empty until it is filled below.
    static_cast<CsvTable &>(table) = _normalize_headers(_read_csv_robust(path));

    QStringList missing;
    // column_index answers below 0 for an absent column. Each missing name is quoted and the names
    // are comma-joined.
    for (const QString &column : _required_columns()) {
        if (table.column_index(column) < 0)
            missing.append(QLatin1Char('\'') + column + QLatin1Char('\''));
    }
    if (!missing.isEmpty()) {
        throw ValueError(QStringLiteral("CSV missing required columns: [")
                         + missing.join(QStringLiteral(", ")) + QLatin1Char(']'));
    }

    QList<int> text_columns;
    // Only the required and optional text columns are trimmed, which includes the ISRC and Spotify
    // ID cells that _identifier_cell later reads.
    for (const QString &column : _required_columns() + _optional_text_columns()) {
        const int index = table.column_index(column);
        if (index >= 0)
            text_columns.append(index);
    }
    for (QStringList &row : table.rows) {
        for (const int index : text_columns)
            row[index] = row[index].trimmed();
    }

    const int duration = table.column_index(DURATION_MS_COLUMN);
    if (duration >= 0) {
        // One value is added per row in row order, so duration_ms[i] belongs to rows[i]. An
        // unusable cell becomes 0.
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
    // When duration_ms does not have one entry per row, every track gets 0.
    const bool durations = table.has_duration() && table.duration_ms.size() == table.rows.size();
    // An empty playlist name means no filter. The comparison with the trimmed cell is exact and
    // case-sensitive.
    const bool filtered = playlist.has_value() && !playlist->isEmpty();

    // Gives "" for an absent column (index -1) or a row shorter than the header.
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
        // Rows without a title are dropped, and this check comes after the playlist filter.
        if (track.title.isEmpty())
            continue;
        track.artists = cell(row, artists);
        track.album = cell(row, album);
        track.playlist = cell(row, playlist_name);
        track.isrc = isrc >= 0 ? _identifier_cell(cell(row, isrc)) : std::nullopt;
        track.sp_id = sp_id >= 0 ? _identifier_cell(cell(row, sp_id)) : std::nullopt;
        track.duration_ms = durations ? table.duration_ms[i] : 0;
        tracks.append(track);
    }
    return tracks;
}

} // namespace tunwick
