/*
 * Tests for writing an extended M3U playlist, through write_m3u and m3u_lines, against exact
 * expected bytes. Every file goes under the output folder at a playlist folder and file name
 * cleaned for the file system. The tests cover header lines, the byte order mark and line ends
 * chosen by options, and duration rounding. They also check that location names match downloaded
 * file names, that any name text is stopped from breaking or forging lines, and that a bad output
 * place or unknown encoding throws tunwick::Error.
 */
#include "core/library/playlist_file.h"
#include "core/model/naming.h"
#include "core/platform/error.h"
#include "support/temp_tree.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace tunwick;
using tunwick::testing::TempTree;

namespace {

// Builds a track for the "Road Trip / 2024" playlist. The isrc is optional, and without it the
// expected output below has no #EXTISRC line.
Track make_track(const QString &artists, const QString &title, const QString &album, qint64 duration_ms,
                 std::optional<QString> isrc = std::nullopt)
{
    Track track;
    track.artists = artists;
    track.title = title;
    track.album = album;
    track.duration_ms = duration_ms;
    track.isrc = std::move(isrc);
    track.playlist = QStringLiteral("Road Trip / 2024");
    return track;
}

// The first track carries an ISRC and album; the second has neither, so together they cover both
// shapes of a track entry. Durations 431333 and 295500 ms should come out as 431 and 296 seconds.
QList<Track> road_trip_tracks()
{
    return {
        make_track(QStringLiteral("The Beatles"), QStringLiteral("Hey Jude"), QStringLiteral("Hey Jude"), 431333,
                   QStringLiteral("USAAA2400001")),
        make_track(QStringLiteral("Pixies"), QStringLiteral("Where Is My Mind?"), QString(), 295500),
    };
}

// Expected LF bytes for road_trip_tracks. The empty album still writes a bare "#EXTALBUM:", the
// "/" in the title line stays, and the "?" in the location becomes "_".
const QByteArray ROAD_TRIP_LINES = "#EXTM3U\n"
                                   "#EXTPLAYLIST:Road Trip / 2024\n"
                                   "#EXTINF:431,The Beatles - Hey Jude\n"
                                   "#EXTISRC:USAAA2400001\n"
                                   "#EXTALBUM:Hey Jude\n"
                                   "The Beatles - Hey Jude.m4a\n"
                                   "#EXTINF:296,Pixies - Where Is My Mind?\n"
                                   "#EXTALBUM:\n"
                                   "Pixies - Where Is My Mind_.m4a\n";

// Returns an empty array if the file cannot be opened, so a missing file fails the comparison
// instead of crashing.
QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Platform defaults to "linux" so tests that don't care about line ends get LF.
M3uOptions options(const QString &suffix, const QString &encoding, const QString &platform = QStringLiteral("linux"))
{
    M3uOptions result;
    result.suffix = suffix;
    result.encoding = encoding;
    result.platform = platform;
    return result;
}

} // namespace

// Each data function feeds rows to the test slot of the same name without the _data suffix.
class TestPlaylistFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void road_trip_files_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QByteArray>("expected");

        // Same content with CRLF, expected when the platform is "win32".
        QByteArray crlf = ROAD_TRIP_LINES;
        crlf.replace("\n", "\r\n");
        QTest::newRow("m3u8 utf-8") << ".m3u8"
                                    << "utf-8"
                                    << "linux" << ROAD_TRIP_LINES;
        // utf-8-sig puts the three-byte UTF-8 byte order mark before the content; plain utf-8
        // writes none.
        QTest::newRow("m3u utf-8-sig") << ".m3u"
                                       << "utf-8-sig"
                                       << "linux" << QByteArray("\xEF\xBB\xBF") + ROAD_TRIP_LINES;
        // darwin writes LF like linux; only win32 switches to CRLF.
        QTest::newRow("macos line feeds") << ".m3u8"
                                          << "utf-8"
                                          << "darwin" << ROAD_TRIP_LINES;
        QTest::newRow("windows line ends") << ".m3u8"
                                           << "utf-8"
                                           << "win32" << crlf;
        QTest::newRow("windows with bom") << ".m3u"
                                          << "utf-8-sig"
                                          << "win32" << QByteArray("\xEF\xBB\xBF") + crlf;
    }

    void road_trip_files()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, encoding);
        QFETCH(QString, platform);
        QFETCH(QByteArray, expected);
        TempTree tree;

        const QString path = write_m3u(tree.path(QStringLiteral("out")), QStringLiteral("Road Trip / 2024"),
                                       road_trip_tracks(), QStringLiteral("m4a"), options(suffix, encoding, platform));

        // The "/" in the playlist name becomes "_" in both the folder and the file name. The file
        // sits in a folder of its own under the given output folder, while the #EXTPLAYLIST line
        // keeps the original name.
        QCOMPARE(path, tree.path(QStringLiteral("out/Road Trip _ 2024/Road Trip _ 2024") + suffix));
        QCOMPARE(file_bytes(path), expected);
    }

    void default_options_write_utf8_m3u8()
    {
        TempTree tree;
        // No options are given, so the suffix defaults to .m3u8 and line ends follow the host OS,
        // as the #ifdef shows. An empty track list still writes both header lines.
        const QString path = write_m3u(tree.path(), QStringLiteral("Mix"), {}, QStringLiteral("mp3"));
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("Mix.m3u8"));
        const QByteArray bytes = file_bytes(path);
        QVERIFY(bytes.startsWith("#EXTM3U"));
#ifdef Q_OS_WIN
        QCOMPARE(bytes, QByteArray("#EXTM3U\r\n#EXTPLAYLIST:Mix\r\n"));
#else
        QCOMPARE(bytes, QByteArray("#EXTM3U\n#EXTPLAYLIST:Mix\n"));
#endif
    }

    void names_cannot_forge_lines_data()
    {
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<QString>("artists");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QByteArray>("expected");
        // A CR LF in text lines becomes two spaces, so the fake #EXTINF stays on the title line.
        // In the location the run of break and slash collapses to "_" and ":" becomes "_".
        QTest::newRow("line break in a title")
            << "Mix"
            << "Band"
            << "Song\r\n#EXTINF:1,Fake\r\n/etc/passwd"
            << "Album"
            << QByteArray("#EXTM3U\n#EXTPLAYLIST:Mix\n#EXTINF:200,Band - Song  #EXTINF:1,Fake  /etc/passwd\n"
                          "#EXTALBUM:Album\nBand - Song_#EXTINF_1,Fake_etc_passwd.m4a\n");
        // Tab, bell and newline turn into spaces in text lines and into "_" in the location, one
        // for one.
        QTest::newRow("tab and bell in artist and album")
            << "Mix"
            << "Ba\tnd\a"
            << "Song"
            << "Al\nbum"
            << QByteArray("#EXTM3U\n#EXTPLAYLIST:Mix\n#EXTINF:200,Ba nd  - Song\n#EXTALBUM:Al bum\n"
                          "Ba_nd_ - Song.m4a\n");
        // The playlist name is cleaned on the #EXTPLAYLIST line too, so it cannot start a second
        // #EXTM3U header.
        QTest::newRow("line break in the playlist name")
            << "Mix\n#EXTM3U"
            << "Band"
            << "Song"
            << ""
            << QByteArray("#EXTM3U\n#EXTPLAYLIST:Mix #EXTM3U\n#EXTINF:200,Band - Song\n#EXTALBUM:\n"
                          "Band - Song.m4a\n");
        // What some players split lines at: U+0085, U+2028, U+2029 and the C1 controls.
        QTest::newRow("next line and line separators in a title")
            << "Mix"
            << "Band" << QStringLiteral("Song\u0085#EXTINF:1,Fake\u2028/etc/passwd\u2029x") << "Album"
            << QByteArray("#EXTM3U\n#EXTPLAYLIST:Mix\n#EXTINF:200,Band - Song #EXTINF:1,Fake /etc/passwd x\n"
                          "#EXTALBUM:Album\nBand - Song #EXTINF_1,Fake _etc_passwd x.m4a\n");
        // DEL (U+007F) and the C1 control U+009B become spaces, like the line and paragraph
        // separators.
        QTest::newRow("separators in artist, album and playlist name")
            << QStringLiteral("Mix\u2029#EXTM3U") << QStringLiteral("Ba\u2028nd\u009B") << "Song"
            << QStringLiteral("Al\u0085bum\u007F")
            << QByteArray("#EXTM3U\n#EXTPLAYLIST:Mix #EXTM3U\n#EXTINF:200,Ba nd  - Song\n#EXTALBUM:Al bum \n"
                          "Ba nd  - Song.m4a\n");
        // The location gets a "./" prefix, since a line starting with "#" would be read as a
        // directive rather than a file.
        QTest::newRow("location beginning with #")
            << "Mix"
            << "#1 Crew"
            << "Song"
            << ""
            << QByteArray("#EXTM3U\n#EXTPLAYLIST:Mix\n#EXTINF:200,#1 Crew - Song\n#EXTALBUM:\n"
                          "./#1 Crew - Song.m4a\n");
    }

    void names_cannot_forge_lines()
    {
        QFETCH(QString, playlist);
        QFETCH(QString, artists);
        QFETCH(QString, title);
        QFETCH(QString, album);
        QFETCH(QByteArray, expected);
        TempTree tree;
        Track track;
        track.artists = artists;
        track.title = title;
        track.album = album;
        track.duration_ms = 200000;
        const QString path = write_m3u(tree.path(), playlist, {track}, QStringLiteral("m4a"),
                                       options(QStringLiteral(".m3u8"), QStringLiteral("utf-8")));
        QCOMPARE(file_bytes(path), expected);
        // Neither the folder nor the file name carries a control character.
        for (const QChar c : QFileInfo(path).absoluteFilePath())
            QVERIFY(c.unicode() >= 0x20);
        // Nor anything else a reader might end a line at.
        for (const QChar c : QFileInfo(path).absoluteFilePath() + QString::fromUtf8(expected))
            QVERIFY((c.unicode() < 0x7F || c.unicode() > 0x9F) && c.category() != QChar::Separator_Line
                    && c.category() != QChar::Separator_Paragraph);
    }

    void seconds_round_half_to_even_data()
    {
        QTest::addColumn<qint64>("duration_ms");
        QTest::addColumn<QString>("line");
        // Whole seconds round half to even: 212.5 goes down to 212 and 213.5 up to 214, while
        // anything off the half rounds to the nearest.
        QTest::newRow("212500 to even below") << qint64(212500) << "#EXTINF:212,A - T";
        QTest::newRow("213500 to even above") << qint64(213500) << "#EXTINF:214,A - T";
        QTest::newRow("just over a half") << qint64(212501) << "#EXTINF:213,A - T";
        QTest::newRow("just under a half") << qint64(213499) << "#EXTINF:213,A - T";
        // 0.5 s gives 0 and 1.5 s gives 2, the even neighbours in each case.
        QTest::newRow("half a second") << qint64(500) << "#EXTINF:0,A - T";
        QTest::newRow("one and a half") << qint64(1500) << "#EXTINF:2,A - T";
        QTest::newRow("unknown") << qint64(0) << "#EXTINF:0,A - T";
        // Zero and negative durations both write 0.
        QTest::newRow("negative counts as unknown") << qint64(-1) << "#EXTINF:0,A - T";
    }

    void seconds_round_half_to_even()
    {
        QFETCH(qint64, duration_ms);
        QFETCH(QString, line);
        // m3u_lines returns the lines without line ends. With no ISRC, index 2 is #EXTINF and
        // index 4 is the location, after the header and #EXTALBUM lines.
        const QStringList lines = m3u_lines(
            QStringLiteral("P"), {make_track(QStringLiteral("A"), QStringLiteral("T"), QString(), duration_ms)},
            QStringLiteral("mp3"));
        QCOMPARE(lines.value(2), line);
        QCOMPARE(lines.value(4), QStringLiteral("A - T.mp3"));
    }

    void location_names_the_downloaded_file_data()
    {
        QTest::addColumn<QString>("artists");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("location");
        // "/", "?", "<" and ">" each become "_" in the location, while the #EXTINF line keeps
        // them.
        QTest::newRow("forbidden characters") << "AC/DC"
                                              << "What? <Live>"
                                              << "AC_DC - What_ _Live_.mp3";
        QTest::newRow("non-latin text") << QStringLiteral("Björk, 坂本龍一") << QStringLiteral("Jóga 🎵")
                                        << QStringLiteral("Björk, 坂本龍一 - Jóga 🎵.mp3");
        // With empty artists the location drops the leading space and becomes "- Title.mp3". The
        // #EXTINF line still reads ", - Title".
        QTest::newRow("empty artists like the download") << ""
                                                         << "Title"
                                                         << "- Title.mp3";
        const QString long_title(300, QLatin1Char('x'));
        // A 304-character stem is cut the same way output_stem cuts it for downloads, so the
        // playlist points at the real file.
        QTest::newRow("over-long stem shortened like the download")
            << "A" << long_title << output_stem(QStringLiteral("A - ") + long_title) + QStringLiteral(".mp3");
    }

    void location_names_the_downloaded_file()
    {
        QFETCH(QString, artists);
        QFETCH(QString, title);
        QFETCH(QString, location);
        TempTree tree;
        const QString path =
            write_m3u(tree.path(), QStringLiteral("P"), {make_track(artists, title, QString(), 1000)},
                      QStringLiteral("mp3"), options(QStringLiteral(".m3u8"), QStringLiteral("utf-8")));
        const QList<QByteArray> lines = file_bytes(path).split('\n');
        // One track with no ISRC gives five lines.
        QCOMPARE(lines.size(), 6); // five lines and the empty rest after the last line feed
        QCOMPARE(QString::fromUtf8(lines.at(2)), QStringLiteral("#EXTINF:1,%1 - %2").arg(artists, title));
        QCOMPARE(QString::fromUtf8(lines.at(4)), location);
        // The cut stem plus ".mp3" (4 bytes) must fit in MAX_STEM_BYTES + 4.
        QVERIFY(location.toUtf8().size() <= MAX_STEM_BYTES + 4);
    }

    void existing_file_is_replaced()
    {
        TempTree tree;
        const M3uOptions m3u8 = options(QStringLiteral(".m3u8"), QStringLiteral("utf-8"));
        write_m3u(tree.path(), QStringLiteral("Road Trip / 2024"), road_trip_tracks(), QStringLiteral("m4a"), m3u8);
        // The second write keeps only the Pixies track. The expected bytes show the file is
        // overwritten rather than appended to.
        const QString path = write_m3u(tree.path(), QStringLiteral("Road Trip / 2024"), {road_trip_tracks().at(1)},
                                       QStringLiteral("m4a"), m3u8);
        QCOMPARE(file_bytes(path),
                 QByteArray("#EXTM3U\n"
                            "#EXTPLAYLIST:Road Trip / 2024\n"
                            "#EXTINF:296,Pixies - Where Is My Mind?\n"
                            "#EXTALBUM:\n"
                            "Pixies - Where Is My Mind_.m4a\n"));
    }

    void unpaired_surrogates_are_dropped()
    {
        TempTree tree;
        QString title = QStringLiteral("Song");
        // A lone high surrogate (0xD800) inserted in the middle of "Song" cannot be encoded, and
        // the output drops it.
        title.insert(2, QChar(0xD800));
        const QString path =
            write_m3u(tree.path(), QStringLiteral("P"), {make_track(QStringLiteral("A"), title, QString(), 0)},
                      QStringLiteral("mp3"), options(QStringLiteral(".m3u8"), QStringLiteral("utf-8")));
        const QByteArray bytes = file_bytes(path);
        QVERIFY(bytes.contains("#EXTINF:0,A - Song\n"));
        // A decode and re-encode round trip gives the same bytes only if the file holds no invalid
        // UTF-8.
        QCOMPARE(QString::fromUtf8(bytes).toUtf8(), bytes); // valid UTF-8 throughout
    }

    void failures_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<QString>("encoding");
        // An entry at "out" blocks creating the output folder. The second row makes P.m3u8 a
        // folder, so the playlist file cannot be written there.
        QTest::newRow("output folder is a file") << "out"
                                                 << "utf-8";
        QTest::newRow("playlist file is a folder") << "out/P/P.m3u8/inner"
                                                   << "utf-8";
        // An empty blocker writes nothing, so only the unknown encoding "latin-9" can cause the
        // throw.
        QTest::newRow("unknown encoding") << ""
                                          << "latin-9";
    }

    void failures()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, encoding);
        TempTree tree;
        if (!blocker.isEmpty())
            tree.write(blocker);
        // Each failure must surface as tunwick::Error rather than a silent false or an empty path.
        QVERIFY_THROWS_EXCEPTION(tunwick::Error,
                                 write_m3u(tree.path(QStringLiteral("out")), QStringLiteral("P"), road_trip_tracks(),
                                           QStringLiteral("m4a"), options(QStringLiteral(".m3u8"), encoding)));
    }
};

// Runs the tests with a core application only, since no widgets are needed.
QTEST_GUILESS_MAIN(TestPlaylistFile)
#include "test_playlist_file.moc"
