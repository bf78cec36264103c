// Reading playlist exports: the table reader's two modes, the six reading
// attempts, header recognition, cell cleaning and the conversion to tracks.

#include "core/import/csv_check.h"
#include "core/import/csv_import.h"
#include "core/import/csv_reader.h"
#include "core/platform/error.h"
#include "support/temp_tree.h"

#include <QTest>

// Exercises the playlist import path: read_csv_table turns bytes into a CsvTable in strict or
// tolerant mode, _normalize_header folds header spellings, load_csv reads a file into a
// PlaylistTable, check_csv_file reports encoding problems and warnings, and tracks_from_csv turns
// a table into Track values, optionally filtered by playlist. Each `_data` slot feeds the test
// slot of the same name, which QTest runs once per newRow. Every file goes into one shared
// TempTree under a name made unique by a counter, so data rows never read one another's files. The
// metatype declaration lets CsvTable travel through QTest data columns.
Q_DECLARE_METATYPE(tunwick::CsvTable)

namespace tunwick::testing {

namespace {

// Builds a CsvTable inline for expectations; an empty rows list gives a header-only table.
CsvTable table(const QStringList &columns, const QList<QStringList> &rows)
{
    CsvTable t;
    t.columns = columns;
    t.rows = rows;
    return t;
}

// Sets only the three core text fields; every other field keeps its default, which the comparisons
// below treat as "absent".
Track track(const QString &title, const QString &artists, const QString &playlist)
{
    Track t;
    t.title = title;
    t.artists = artists;
    t.playlist = playlist;
    return t;
}

} // namespace

// QtTest fixture whose private slots QTest calls as test functions.
class TestCsvImport : public QObject
{
    Q_OBJECT

private:
    // Scratch directory shared by every test in the fixture.
    TempTree _tree;
    // Only ever incremented, so every file written through the fixture gets a name no earlier test
    // or row used.
    int _file_counter = 0;

    // Returns the written file's path; the counter is incremented before use, so the first file is
    // export-1.csv.
    QString _write(const QByteArray &content)
    {
        return _tree.write(QStringLiteral("export-%1.csv").arg(++_file_counter), content);
    }

    // The message of the error that load_csv throws, or "" when it succeeds.
    QString _load_error(const QString &path)
    {
        // Only Error is caught; any other exception leaves the slot and fails the test.
        try {
            load_csv(path);
        } catch (const Error &error) {
            return error.message();
        }
        return QString();
    }

private Q_SLOTS:
    // Each row gives either an expected table with an empty error, or an error fragment with a
    // placeholder table; a row never checks both.
    void reader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("tolerant");
        QTest::addColumn<CsvTable>("expected");
        QTest::addColumn<QString>("error"); // a part of the error text; "" when the read succeeds

        // Placeholder for failing rows; it is never compared because those reads must throw.
        const CsvTable none;
        QTest::newRow("plain") << QByteArray("a,b\n1,2\n") << false << table({"a", "b"}, {{"1", "2"}}) << "";
        // Three ways to end a record all work: CRLF, a lone CR and end of input without a break,
        // giving two data rows.
        QTest::newRow("crlf, lone cr, no final break")
            << QByteArray("a,b\r\n1,2\r3,4") << false << table({"a", "b"}, {{"1", "2"}, {"3", "4"}}) << "";
        QTest::newRow("quoted separator, break and doubled quote")
            << QByteArray("a,b\n\"x,y\",\"line 1\r\nline \"\"2\"\"\"\n") << false
            << table({"a", "b"}, {{"x,y", "line 1\r\nline \"2\""}}) << "";
        // Blank lines before, between and after records are skipped rather than read as rows, and
        // the one-field row is filled with empty strings up to the header's three columns.
        QTest::newRow("blank lines skipped, short row padded")
            << QByteArray("\n\na,b,c\n\n1\n\n") << false << table({"a", "b", "c"}, {{"1", "", ""}}) << "";
        QTest::newRow("trailing separator opens an empty field")
            << QByteArray("a,b\n1,\n") << false << table({"a", "b"}, {{"1", ""}}) << "";
        // The reader converts no missing-value markers; they stay literal strings.
        QTest::newRow("not-available markers are values")
            << QByteArray("a,b,c\nNA,None,NULL\n") << false << table({"a", "b", "c"}, {{"NA", "None", "NULL"}}) << "";
        // The reader does not strip a UTF-8 byte-order mark: it decodes to U+FEFF and stays on the
        // first column name. The literal is split because a hex escape would otherwise take the
        // following 'a' as another hex digit.
        QTest::newRow("byte-order mark kept without skipping")
            << QByteArray("\xEF\xBB\xBF"
                          "a\n1\n")
            << false << table({QString(QChar(0xFEFF)) + "a"}, {{"1"}}) << "";
        // A lone header gives a table with columns and no rows, not an error.
        QTest::newRow("header only") << QByteArray("a,b\n") << false << table({"a", "b"}, {}) << "";

        // An empty file fails, and so do blank lines in tolerant mode: tolerance never makes up a
        // header.
        QTest::newRow("empty file") << QByteArray() << false << none << "no header row";
        QTest::newRow("blank lines only, tolerant") << QByteArray("\r\n\n") << true << none << "no header row";
        // The strict message names the first bad byte in lower-case hex and its zero-based byte
        // offset: "a\n" takes offsets 0 and 1, so the first 0xE9 sits at offset 2.
        QTest::newRow("invalid utf-8") << QByteArray("a\n\xE9t\xE9\n") << false << none
                                       << "invalid UTF-8 byte 0xe9 at offset 2";
        // Tolerant mode does not repair encoding; bad bytes still fail the read.
        QTest::newRow("invalid utf-8, tolerant") << QByteArray("a\n\xE9t\xE9\n") << true << none << "invalid UTF-8";
        // An encoded surrogate is rejected like any invalid byte, even in tolerant mode.
        QTest::newRow("utf-8 surrogate") << QByteArray("a\n\xED\xA0\x80\n") << true << none << "invalid UTF-8";
        // A lead byte cut off at the end of input is reported, not silently dropped.
        QTest::newRow("truncated sequence at end") << QByteArray("a\n\xC3") << false << none << "invalid UTF-8";

        QTest::newRow("extra field, strict")
            << QByteArray("a,b\n1,2\n1,2,3\n") << false << none << "line 3: expected 2 fields, saw 3";
        // Tolerant mode drops a row with too many fields and keeps reading, whereas a short row is
        // padded in both modes.
        QTest::newRow("extra field, tolerant drops the row")
            << QByteArray("a,b\n1,2,3\n4,5\n") << true << table({"a", "b"}, {{"4", "5"}}) << "";
        // Strict mode rejects a quote inside an unquoted field and names the line.
        QTest::newRow("quote in unquoted field, strict")
            << QByteArray("a\nsay \"hi\"\n") << false << none << "line 2: unexpected '\"'";
        // Tolerant mode keeps the stray quotes as literal text.
        QTest::newRow("quote in unquoted field, tolerant")
            << QByteArray("a\nsay \"hi\"\n") << true << table({"a"}, {{"say \"hi\""}}) << "";
        // Strict mode rejects any character between a closing quote and the next separator.
        QTest::newRow("text after closing quote, strict")
            << QByteArray("a,b\n\"x\"y,2\n") << false << none << "after a closing quote";
        // Tolerant mode joins the text after the closing quote to the field and takes the later
        // quote literally: "x" then y"z gives xy"z.
        QTest::newRow("text after closing quote, tolerant")
            << QByteArray("a,b\n\"x\"y\"z,2\n") << true << table({"a", "b"}, {{"xy\"z", "2"}}) << "";
        // Strict mode fails when input ends inside an open quote.
        QTest::newRow("unclosed quote, strict")
            << QByteArray("a,b\n1,\"open\n") << false << none << "line 2: quoted field not closed";
        // Tolerant mode lets the open field run to the end of input, line break included, and
        // keeps the row.
        QTest::newRow("unclosed quote, tolerant")
            << QByteArray("a,b\n1,\"open\nmore") << true << table({"a", "b"}, {{"1", "open\nmore"}}) << "";
    }

    // A successful read must match both columns and rows and counts as a failure if an error was
    // expected; a thrown ValueError must be expected and contain the fragment.
    void reader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, tolerant);
        QFETCH(CsvTable, expected);
        QFETCH(QString, error);

        CsvReadOptions options;
        options.tolerant = tolerant;
        try {
            const CsvTable got = read_csv_table(bytes, options);
            QVERIFY2(error.isEmpty(), "the read should have failed");
            QCOMPARE(got.columns, expected.columns);
            QCOMPARE(got.rows, expected.rows);
        } catch (const ValueError &e) {
            QVERIFY2(!error.isEmpty(), qPrintable("unexpected error: " + e.message()));
            QVERIFY2(e.message().contains(error), qPrintable(e.message()));
            // Each message stays on one line, which the combined report in
            // single_byte_encoding_fails_six_times relies on when it splits on line breaks.
            QVERIFY(!e.message().contains(QLatin1Char('\n')));
        }
    }

    // Outcomes of header folding: lower case, trimmed ends, and a dropped byte-order mark,
    // parentheses, underscores and hyphens, with a spaced hyphen leaving a single space.
    void normalize_header_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("expected");
        QTest::newRow("parentheses") << "Duration (ms)"
                                     << "duration ms";
        QTest::newRow("spaced hyphen") << "  SPOTIFY - ID\t"
                                       << "spotify id";
        QTest::newRow("hyphen without spaces") << "Playlist-Name"
                                               << "playlistname";
        QTest::newRow("underscore") << "track_name"
                                    << "trackname";
        QTest::newRow("byte-order mark") << QString(QChar(0xFEFF)) + "Track name"
                                         << "track name";
        // Runs of three and of four spaces both end as two, so inner whitespace is not folded down
        // to one space.
        QTest::newRow("three spaces become two") << "a   b"
                                                 << "a  b";
        QTest::newRow("four spaces become two") << "a    b"
                                                << "a  b";
        // Lower-casing reaches letters beyond ASCII.
        QTest::newRow("letters outside ascii") << "Künstler Ñame"
                                               << "künstler ñame";
        // A letter stored as a surrogate pair is lower-cased as one character, and the trailing
        // punctuation is dropped.
        QTest::newRow("letter outside the BMP")
            << QString::fromUtf8("X\xF0\x90\x90\x80!") << QString::fromUtf8("x\xF0\x90\x90\xA8");
    }

    void normalize_header()
    {
        QFETCH(QString, header);
        QFETCH(QString, expected);
        // Calls the folding function directly, without going through a file.
        QCOMPARE(_normalize_header(header), expected);
    }

    // Each row gives a header line; headers() builds the matching data row. The error column must
    // equal the load error exactly, and "" means the load succeeds.
    void headers_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("error");
        QTest::addColumn<Track>("expected");

        // basic holds the three required fields; full adds every optional field a recognised
        // header fills.
        Track basic = track("Song", "Band", "Mix");
        Track full = basic;
        full.album = "Record";
        full.isrc = "GBAAA0000001";
        full.sp_id = "4uLU6hMCjMI75M1A2tKUQC";
        full.duration_ms = 215000;

        // Canonical names fill every field: "Spotify - id" gives sp_id and "Duration (ms)" gives
        // duration_ms, here 215000.
        QTest::newRow("canonical") << QByteArray(
            "Track name,Artist name,Playlist name,Album,ISRC,Spotify - id,Duration (ms)")
                                   << "" << full;
        // Matching goes by the folded name, so letter case, padding, doubled spaces and column
        // order make no difference.
        QTest::newRow("odd spellings, any order")
            << QByteArray("duration ms,  spotify id ,isrc,ALBUM,playlist name,artist  name,TRACK NAME") << "" << full;
        QTest::newRow("required only") << QByteArray("Track name,Artist name,Playlist name") << "" << basic;
        // "#" and "Genre" get the cell "extra" and leave no trace: the singular "Genre" does not
        // fill the genre field.
        QTest::newRow("unrecognised columns ignored")
            << QByteArray("#,Track name,Artist name,Playlist name,Genre") << "" << basic;
        // "Playlist-Name" folds to "playlistname", which matches nothing, so the playlist comes
        // from the file name with its underscore shown as a space: From_File.csv gives "From
        // File".
        QTest::newRow("Playlist-Name is not recognised: named after the file")
            << QByteArray("TRACK NAME,artist  name,Playlist-Name") << "" << track("Song", "Band", "From File");
        QTest::newRow("no playlist column: named after the file")
            << QByteArray("Track name,Artist name") << "" << track("Song", "Band", "From File");
        // These spellings are accepted too; the track URI cell spotify:track:ID fills sp_id with
        // the bare ID, and with no playlist column the file name names the playlist.
        QTest::newRow("other exporters' spellings")
            << QByteArray("Track URI,Track Name,Artist Name(s),Album Name,Track Duration (ms),ISRC") << "" << [&] {
                   Track t = full;
                   t.playlist = "From File";
                   return t;
               }();
        // The short names title, artist, album and playlist are aliases for the canonical columns.
        QTest::newRow("plain spellings") << QByteArray("title,artist,album,playlist") << "" << [] {
            Track t = track("Aliased", "Band", "Mix");
            t.album = "Record";
            return t;
        }();
        // Title comes before Track name, yet the title read is "Song", not "Aliased": the
        // canonical column beats an alias whatever their order.
        QTest::newRow("own spelling wins over an earlier alias")
            << QByteArray("Title,Track name,Artist name,Playlist name") << "" << track("Song", "Band", "Mix");
        // Playlist is not required; the message lists only the missing required names, quoted, in
        // list form.
        QTest::newRow("artist missing") << QByteArray("Track name,Album")
                                        << "CSV missing required columns: ['Artist name']" << Track();
        // The "Artist Name(s)" alias satisfies the artist requirement, so only Track name is
        // listed.
        QTest::newRow("title missing, aliases or not") << QByteArray("Artist Name(s),Album Name,Playlist name")
                                                       << "CSV missing required columns: ['Track name']" << Track();
        // Missing names are listed with Track name first, whatever the header holds.
        QTest::newRow("two missing, in required order")
            << QByteArray("Album,Playlist name") << "CSV missing required columns: ['Track name', 'Artist name']"
            << Track();
        // headers() gives repeated columns the values "Other" and "1", so these expectations hold
        // only if the first column of each name is used.
        QTest::newRow("duplicate canonical headers: first wins")
            << QByteArray("Track name,TRACK NAME,Artist name,Playlist name,Duration (ms),duration ms") << "" << [] {
                   Track t = track("Song", "Band", "Mix");
                   t.duration_ms = 215000;
                   return t;
               }();
    }

    void headers()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, error);
        QFETCH(Track, expected);

        // The data row is laid out by each header's own meaning, in the header's order.
        QByteArrayList cells;
        for (const QByteArray &name : header.split(',')) {
            const QString column = _normalize_header(QString::fromUtf8(name));
            // The branch list mirrors the names the rows use; a repeated track-name column gets
            // "Other" and a repeated duration "1" so a later column winning would show.
            if (column == "track name")
                cells << (cells.contains("Song") ? "Other" : "Song");
            else if (column == "title")
                cells << "Aliased";
            else if (column == "artist name" || column == "artist names" || column == "artist")
                cells << "Band";
            else if (column == "playlist name" || column == "playlist")
                cells << "Mix";
            else if (column == "album" || column == "album name")
                cells << "Record";
            else if (column == "isrc")
                cells << "GBAAA0000001";
            else if (column == "spotify id")
                cells << "4uLU6hMCjMI75M1A2tKUQC";
            else if (column == "track uri")
                cells << "spotify:track:4uLU6hMCjMI75M1A2tKUQC";
            else if (column == "duration ms" || column == "track duration ms")
                cells << (cells.contains("215000") ? "1" : "215000");
            else
                cells << "extra";
        }
        // A file of its own, named so that a playlist taken from the name shows.
        const QString path = _tree.write(QStringLiteral("headers-%1/From_File.csv").arg(++_file_counter),
                                         header + "\n" + cells.join(',') + "\n");
        // On an expected error the Track check is skipped.
        QCOMPARE(_load_error(path), error);
        if (!error.isEmpty())
            return;
        // The file is loaded again because _load_error keeps only the message.
        const QList<Track> tracks = tracks_from_csv(load_csv(path));
        QCOMPARE(tracks.size(), 1);
        QCOMPARE(tracks.first(), expected);
    }

    // File-level reading through load_csv, whose result is checked by titles in file order, or by
    // the exact load error.
    void reading_attempts_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("error");

        const QByteArray header = "Track name,Artist name,Playlist name\n";
        // load_csv drops the byte-order mark that read_csv_table keeps, so the first header is
        // still recognised.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF") + header + "Song,Band,Mix\n"
                                         << QStringList{"Song"} << "";
        // A quoted first header directly after the mark is recognised as well.
        QTest::newRow("byte-order mark before a quoted header")
            << QByteArray("\xEF\xBB\xBF\"Track name\",\"Artist name\",\"Playlist name\"\n\"Song\",Band,Mix\n")
            << QStringList{"Song"} << "";
        // Semicolon separators are used here: "Band, The" stays one artist and both rows are kept.
        QTest::newRow("semicolons with a comma in a field")
            << QByteArray("Track name;Artist name;Playlist name\nSong;Band, The;Mix\nTune;Other;Mix\n")
            << QStringList{"Song", "Tune"} << "";
        // Without any comma the file reads as one comma-separated column, so the reading succeeds
        // and the required-column check then names both missing columns.
        QTest::newRow("semicolons without any comma read as one column")
            << QByteArray("Track name;Artist name;Playlist name\nSong;Band;Mix\n") << QStringList()
            << "CSV missing required columns: ['Track name', 'Artist name']";
        // Quoted line breaks and doubled quotes reach the title as written.
        QTest::newRow("quoted line breaks and quotes") << header + "\"Song\r\nPart \"\"2\"\"\",Band,Mix\r\n"
                                                       << QStringList{"Song\r\nPart \"2\""} << "";
        // The stray quotes would fail a strict reading; the row is still read, quotes kept as
        // text.
        QTest::newRow("stray quote read by the tolerant parser") << header + "Say \"Hi\" Now,A;B,Mix\n"
                                                                 << QStringList{"Say \"Hi\" Now"} << "";
        // A header alone yields no tracks and no error.
        QTest::newRow("header only") << header << QStringList() << "";
        // Titles that look like missing markers are kept as text, as are such values in other
        // cells.
        QTest::newRow("names that look like missing markers") << header + "NA,None,Mix\nNULL,nan,Mix\nN/A,,Mix\n"
                                                              << QStringList{"NA", "NULL", "N/A"} << "";
    }

    void reading_attempts()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, titles);
        QFETCH(QString, error);

        const QString path = _write(content);
        QCOMPARE(_load_error(path), error);
        if (!error.isEmpty())
            return;
        QStringList got;
        for (const Track &t : tracks_from_csv(load_csv(path)))
            got << t.title;
        QCOMPARE(got, titles);
    }

    void single_byte_encoding_fails_six_times()
    {
        // Neither UTF-8 nor Windows-1252: 0x81 is no character there.
        const QString path = _write("Track name,Artist name,Playlist name\nCaf\x81,Beyonc\xE9,Mix\n");
        // The report is a heading line followed by one line per attempt.
        const QString message = _load_error(path);
        QStringList lines = message.split(QLatin1Char('\n'));
        QCOMPARE(lines.takeFirst(), QStringLiteral("Failed to read CSV with multiple strategies:"));
        // Six attempts, each with its own line, and the set size proves no two lines are alike.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(QSet<QString>(lines.begin(), lines.end()).size(), 6); // each attempt says what it tried
        // Every attempt stops at the same byte: the header takes 37 bytes, then "Caf" takes
        // offsets 37 to 39, so 0x81 sits at offset 40; the later 0xE9 is never reached.
        for (const QString &line : lines)
            QVERIFY2(line.endsWith(QStringLiteral(": invalid UTF-8 byte 0x81 at offset 40")), qPrintable(line));
        // The fifth attempt is the one that names the tolerant reading.
        QVERIFY(lines[4].contains(QStringLiteral("tolerant")));
    }

    // What a spreadsheet program saves: "Beyoncé", "Café" and "Sigur Rós – Hoppípolla" read as written.
    void spreadsheet_encodings_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("warned");
        // One text encoded four ways; the rows differ only in bytes, so every row must yield the
        // same tracks.
        const QString text = QStringLiteral("Track name,Artist name,Playlist name\r\nCaf\u00e9,Beyonc\u00e9,Mix\r\n"
                                            "Hopp\u00edpolla \u2013 Live,Sigur R\u00f3s,Mix\r\n");
        // Each byte string starts with its byte-order mark; every QChar is one UTF-16 unit, so the
        // loop writes its low and high bytes in the two orders.
        QByteArray utf16le("\xFF\xFE");
        QByteArray utf16be("\xFE\xFF");
        for (const QChar c : text) {
            utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
            utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
        }
        // toLatin1 turns characters outside Latin-1 into '?', here only the en dash, which is then
        // given its Windows-1252 byte; the accented letters share one byte value in both
        // encodings.
        QByteArray windows_1252 = text.toLatin1();
        windows_1252.replace('?', '\x96'); // the en dash, 0x96 in Windows-1252
        QTest::newRow("UTF-8") << text.toUtf8() << false;
        QTest::newRow("UTF-16, little end first") << utf16le << false;
        QTest::newRow("UTF-16, big end first") << utf16be << false;
        // Only the Windows-1252 file is expected to draw a warning.
        QTest::newRow("Windows-1252") << windows_1252 << true;
    }

    void spreadsheet_encodings()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, warned);
        const QString path = _write(bytes);
        // No file may report a problem; when it warns, the text must name both the encoding found
        // and the "CSV UTF-8" option.
        const CsvCheck check = check_csv_file(path);
        QVERIFY2(!check.problem, qPrintable(check.problem ? check.problem->sentence : QString()));
        QCOMPARE(check.warning.has_value(), warned);
        if (warned)
            QVERIFY(check.warning->contains(QStringLiteral("Windows-1252")) && check.warning->contains("CSV UTF-8"));
        QStringList got;
        for (const Track &t : tracks_from_csv(load_csv(path)))
            got << t.artists + QStringLiteral(" - ") + t.title;
        // Joining artist and title checks every accented letter and the en dash after decoding.
        QCOMPARE(got,
                 (QStringList{QStringLiteral("Beyonc\u00e9 - Caf\u00e9"),
                              QStringLiteral("Sigur R\u00f3s - Hopp\u00edpolla \u2013 Live")}));
    }

    void missing_file_reports_the_path()
    {
        // A path inside a directory that was never created.
        const QString path = _tree.path(QStringLiteral("nowhere/export.csv"));
        try {
            load_csv(path);
            // Reached only when load_csv returns instead of throwing.
            QFAIL("no error");
        } catch (const FileNotFoundError &error) {
            // The message of a FileNotFoundError is exactly the path.
            QCOMPARE(error.message(), path);
        }
    }

    // Each data row checks one kind of cell: padded text, "NaN" spellings, fractional, worded,
    // empty and negative durations, a short row and a row with no track name.
    void cell_cleaning()
    {
        const QString path = _write("Track name,Artist name,Playlist name,ISRC,Spotify - id,Duration (ms),Album\n"
                                    " Whole ,  Band\t, Mix ,  GBAAA0000001  ,NAN,215000, Record \n"
                                    "Fraction,,Mix,NaN,nan,215000.9,\n"
                                    "Word,Band,,nan,id-3,about four minutes\n"
                                    "Empty,Band,Mix,,,,\n"
                                    "Negative,Band,Mix,,,-1.5,\n"
                                    ",Nameless,Mix,,,1000,\n");
        const PlaylistTable table = load_csv(path);
        // The table holds one duration per data row, the nameless row included; fractions are cut
        // toward zero (215000.9 gives 215000, -1.5 gives -1) and unreadable or empty cells give 0.
        QCOMPARE(table.duration_ms, (QList<qint64>{215000, 215000, 0, 0, -1, 1000}));
        const QList<Track> tracks = tracks_from_csv(table);
        QCOMPARE(tracks.size(), 5); // the row without a track name is dropped

        Track whole = track("Whole", "Band", "Mix");
        whole.album = "Record";
        whole.isrc = "GBAAA0000001";
        whole.duration_ms = 215000;
        // Spaces and tabs around each cell are trimmed, and "NAN" leaves sp_id empty.
        QCOMPARE(tracks[0], whole);

        Track fraction = track("Fraction", "", "Mix");
        fraction.duration_ms = 215000;
        QCOMPARE(tracks[1], fraction); // empty artist kept; "NaN" ids absent

        Track word = track("Word", "Band", "");
        word.sp_id = "id-3";
        QCOMPARE(tracks[2], word); // short row padded; empty playlist kept

        // Empty cells leave optional fields unset, numbers at zero and strings empty.
        QCOMPARE(tracks[3], track("Empty", "Band", "Mix"));
        QVERIFY(!tracks[3].year.has_value());
        QVERIFY(!tracks[3].cover_url.has_value());
        QCOMPARE(tracks[3].track_no, 0);
        QCOMPARE(tracks[3].disc_no, 0);
        QCOMPARE(tracks[3].album_artist, QString());
        QCOMPARE(tracks[3].genre, QString());
    }

    // Filters run over one file of four rows whose playlist cells differ in padding and letter
    // case.
    void playlist_filter_data()
    {
        QTest::addColumn<std::optional<QString>>("playlist");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("no filter keeps every playlist in file order")
            << std::optional<QString>() << QStringList{"A1", "B1", "A2", "C1"};
        QTest::newRow("empty filter is no filter") << std::optional<QString>("") << QStringList{"A1", "B1", "A2", "C1"};
        // Matching is exact on the trimmed cell: " Road Trip " matches, the lower-case "road trip"
        // does not.
        QTest::newRow("exact name") << std::optional<QString>("Road Trip") << QStringList{"A1", "A2"};
        // A lower-case filter matches only the lower-case cell.
        QTest::newRow("letter case differs") << std::optional<QString>("road trip") << QStringList{"C1"};
        // An unknown name yields an empty list, not an error.
        QTest::newRow("unknown playlist") << std::optional<QString>("Gym") << QStringList();
    }

    void playlist_filter()
    {
        QFETCH(std::optional<QString>, playlist);
        QFETCH(QStringList, titles);
        const QString path = _write("Track name,Artist name,Playlist name\n"
                                    "A1,X,Road Trip\nB1,X,Chill\nA2,X, Road Trip \nC1,X,road trip\n");
        QStringList got;
        // The filter is passed as the second argument of tracks_from_csv.
        for (const Track &t : tracks_from_csv(load_csv(path), playlist))
            got << t.title;
        QCOMPARE(got, titles);
    }

    // Each kind of export people bring, as its exporter writes it; the file
    // name matters where the export has no playlist column.
    void exports_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<Track>("first");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("playlists");

        // Every field a full export can fill; several artists stay one comma-joined string and the
        // year keeps the full date as written.
        Track exportify = track("Get Lucky (feat. Pharrell Williams and Nile Rodgers)",
                                "Daft Punk,Pharrell Williams,Nile Rodgers", "Road Trip 2024");
        exportify.album = "Random Access Memories";
        exportify.isrc = "USQX91300108";
        exportify.sp_id = "2Foc5Q5nqNiosCNqttzHof";
        exportify.duration_ms = 369626;
        exportify.album_artist = "Daft Punk";
        exportify.year = "2013-05-20";
        exportify.cover_url = "https://i.scdn.co/image/ab67616d0000b273";
        exportify.disc_no = 1;
        exportify.track_no = 8;
        exportify.genre = "electro";
        exportify.label = "Columbia";
        // The file has no playlist column here, so every track takes the playlist named after the
        // file, Road_Trip_2024.csv giving "Road Trip 2024".
        QTest::newRow("Exportify, track URIs, local file without artist")
            << "Road_Trip_2024.csv" << exportify << QStringList{exportify.title, "Blinding Lights", "Demo Tape"}
            << QStringList{"Road Trip 2024", "Road Trip 2024", "Road Trip 2024"};

        Track older = track("Never Gonna Give You Up", "Rick Astley", "Liked Songs");
        older.album = "Whenever You Need Somebody";
        older.sp_id = "4uLU6hMCjMI75M1A2tKUQC";
        older.duration_ms = 213573;
        older.year = "1987-11-12";
        older.genre = "dance rock";
        // No ISRC is expected, so isrc stays empty while sp_id is filled.
        QTest::newRow("older Exportify, Spotify ID, no ISRC")
            << "Liked_Songs.csv" << older << QStringList{"Never Gonna Give You Up", "Feel Good Inc."}
            << QStringList{"Liked Songs", "Liked Songs"};

        Track own = track("Blinding Lights", "The Weeknd", "My Spotify Library");
        own.album = "After Hours";
        own.isrc = "USUG11904206";
        own.sp_id = "0VjIjW4GlUZAMYd2vXMi3b";
        // This export has a playlist column, so playlists come from the cells, two different
        // names, and not from the file name.
        QTest::newRow("TuneMyMusic, byte-order mark, playlist column")
            << "My Spotify Library.csv" << own << QStringList{"Blinding Lights", "Feel Good Inc."}
            << QStringList{"My Spotify Library", "Workout"};

        Track plain = track("Teardrop", "Massive Attack", "chill mix");
        plain.album = "Mezzanine";
        plain.isrc = "GBAAA9800021";
        // The playlist comes from the file name, chill_mix.csv giving "chill mix".
        QTest::newRow("plain lower-case headers") << "chill_mix.csv" << plain << QStringList{"Teardrop", "Porcelain"}
                                                  << QStringList{"chill mix", "chill mix"};
    }

    void exports()
    {
        QFETCH(QString, file);
        QFETCH(Track, first);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, playlists);

        // The fixture directory macro is a string literal joined to "/" at compile time.
        const QList<Track> tracks = tracks_from_csv(load_csv(QStringLiteral(TUNWICK_CSV_FIXTURES_DIR "/") + file));
        // Checked first because first() must not be called on an empty list.
        QVERIFY(!tracks.isEmpty());
        QCOMPARE(tracks.first(), first);
        QStringList got_titles, got_playlists;
        for (const Track &t : tracks) {
            got_titles << t.title;
            got_playlists << t.playlist;
        }
        QCOMPARE(got_titles, titles);
        QCOMPARE(got_playlists, playlists);
    }

    // The album's details of a row, cell by cell: what a tag may carry and what is left out.
    void album_details_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<Track>("expected");

        const Track bare = track("Song", "Band", "Mix");
        // Header of the older export layout, with image, disc and track columns.
        const QByteArray old_header = "Track Name,Artist Name(s),Album Artist Name(s),Album Release Date,"
                                      "Album Image URL,Disc Number,Track Number,Genres,Record Label,Playlist name";
        // Header of the newer layout: "Release Date" in place of "Album Release Date", and no
        // image, disc or track columns.
        const QByteArray new_header = "Track Name,Artist Name(s),Release Date,Genres,Record Label,Playlist name";

        Track full = bare;
        full.album_artist = "Band & Friends";
        full.year = "2013-05-20";
        full.cover_url = "https://i.scdn.co/image/ab67";
        full.disc_no = 2;
        full.track_no = 8;
        full.genre = "filter house";
        full.label = "Label, Inc.";
        // Only the first genre of the quoted list is kept, trimmed to "filter house"; the quoted
        // label keeps its comma.
        QTest::newRow("every detail, older Exportify")
            << old_header
            << QByteArray("Song,Band,Band & Friends,2013-05-20,https://i.scdn.co/image/ab67,2,8,"
                          "\" filter house ,electro\",\"Label, Inc.\",Mix")
            << full;

        Track newer = bare;
        newer.year = "1987";
        newer.genre = "dance rock";
        // A bare year is accepted, and an empty label cell leaves the label empty.
        QTest::newRow("newer Exportify, year only, no label")
            << new_header << QByteArray("Song,Band,1987,\"dance rock,new wave pop\",,Mix") << newer;

        Track month = bare;
        month.year = "2001-09";
        month.genre = "pop";
        // A year-month date is kept as written, and an empty first genre entry is skipped in
        // favour of "pop".
        QTest::newRow("year and month; genres after an empty entry")
            << new_header << QByteArray("Song,Band,2001-09,\",pop\",,Mix") << month;

        Track counted = bare;
        counted.track_no = 3;
        counted.track_total = 12;
        counted.disc_no = 1;
        // "n/N" cells split into position and total: 3/12 gives track 3 of 12, while 1/2 gives
        // disc 1.
        QTest::newRow("n/N positions") << old_header << QByteArray("Song,Band,,,,1/2,3/12,,,Mix") << counted;
        // The same Track is reused, so track_total is reset: "1.0" and "3.0" give 1 and 3 with no
        // total.
        counted.track_total = 0;
        counted.disc_no = 1;
        QTest::newRow("decimal written numbers") << old_header << QByteArray("Song,Band,,,,1.0,3.0,,,Mix") << counted;

        // Every detail cell is rejected here: a day-first date, an ftp address, a worded disc
        // number and track 0.
        QTest::newRow("nothing usable: words, zero, too large, bad dates and addresses")
            << old_header << QByteArray("Song,Band,,20/05/2013,ftp://x/y.jpg,one,0,,,Mix") << bare;
        // Month 13, a javascript: address, disc 70000 and track -3 are all dropped.
        QTest::newRow("out of range") << old_header << QByteArray("Song,Band,,2013-13-01,javascript:x,70000,-3,,,Mix")
                                      << bare;
        // Year 0000 and an address without a host are dropped, as is "1e3"; "8/x" still gives
        // track 8 from the part before the slash.
        QTest::newRow("year zero, address without host")
            << old_header << QByteArray("Song,Band,,0000-01-01,https://,1e3,8/x,,,Mix") << [&] {
                   Track t = bare;
                   t.track_no = 8;
                   return t;
               }();
        // A plain http address is kept just as https is.
        QTest::newRow("plain http address")
            << old_header << QByteArray("Song,Band,,,http://covers.example/a.png,,,,,Mix") << [&] {
                   Track t = bare;
                   t.cover_url = "http://covers.example/a.png";
                   return t;
               }();
    }

    void album_details()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, row);
        QFETCH(Track, expected);
        // Each case is one header line plus one data row written to a fresh file.
        const QList<Track> tracks = tracks_from_csv(load_csv(_write(header + "\n" + row + "\n")));
        QCOMPARE(tracks.size(), 1);
        QCOMPARE(tracks.first(), expected);
    }

    // _normalize_headers must work on a copy: the input is compared to a copy taken beforehand.
    void normalize_headers_leaves_input_unchanged()
    {
        const CsvTable raw = table({"TRACK NAME", "Artist name", "Genre"}, {{"a", "b", "c"}});
        const CsvTable copy = raw;
        const CsvTable normalized = _normalize_headers(raw);
        QCOMPARE(raw, copy);
        // Recognised names take the canonical spelling ("TRACK NAME" becomes "Track name"),
        // unrecognised ones stay as written, and rows pass through unchanged.
        QCOMPARE(normalized.columns, (QStringList{"Track name", "Artist name", "Genre"}));
        QCOMPARE(normalized.rows, raw.rows);
    }
};

} // namespace tunwick::testing

// Runs the fixture without a GUI application; the .moc include below is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tunwick::testing::TestCsvImport)
#include "test_csv_import.moc"
