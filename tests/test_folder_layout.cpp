// Where a track's file goes under each folder layout, and the line a
// playlist gives for it: names from the export never lead outside the
// output folder, and every playlist line resolves to the file.

#include "core/model/folder_layout.h"
#include "core/model/naming.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace tunwick;
using tunwick::testing::TempTree;

namespace {

// Builds a Track with only the title, artists, album artist, album and playlist set. The playlist
// defaults to "Road Trip", so Playlist-layout rows expect that folder unless they pass a playlist
// of their own.
Track track(const QString &artists, const QString &album_artist, const QString &album,
            const QString &playlist = QStringLiteral("Road Trip"))
{
    Track t;
    t.title = QStringLiteral("Song");
    t.artists = artists;
    t.album_artist = album_artist;
    t.album = album;
    t.playlist = playlist;
    return t;
}

} // namespace

class TestFolderLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void layout_names_data()
    {
        QTest::addColumn<QString>("text");
        // Carries the enum as an int so that one column can also hold -1 for text that parses to
        // no layout.
        QTest::addColumn<int>("layout"); // -1: none
        QTest::newRow("playlist") << "playlist" << int(FolderLayout::Playlist);
        QTest::newRow("artist-album") << "artist-album" << int(FolderLayout::ArtistAlbum);
        // Letter case and surrounding spaces do not matter to the parser.
        QTest::newRow("case and spaces") << " Artist-Album " << int(FolderLayout::ArtistAlbum);
        // Only the hyphen joins the two words; "artist_album" parses to nothing.
        QTest::newRow("underscore is another word") << "artist_album" << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void layout_names()
    {
        QFETCH(QString, text);
        QFETCH(int, layout);
        const std::optional<FolderLayout> parsed = folder_layout_from_text(text);
        // An empty optional maps to -1, so parsed and refused rows compare through the same
        // column.
        QCOMPARE(parsed ? int(*parsed) : -1, layout);
        // Round trip: for each accepted row, the text that folder_layout_text gives parses back to
        // the same layout.
        if (parsed)
            QCOMPARE(folder_layout_from_text(folder_layout_text(*parsed)), parsed);
    }

    void first_artist_data()
    {
        QTest::addColumn<QString>("artists");
        QTest::addColumn<QString>("first");
        // The rows together show the rule: a comma with no space after it separates artists, while
        // ", " stays inside one name.
        QTest::newRow("Exportify's bare commas") << "Daft Punk,Pharrell Williams,Nile Rodgers"
                                                 << "Daft Punk";
        QTest::newRow("a comma inside a name") << "Tyler, The Creator"
                                               << "Tyler, The Creator";
        QTest::newRow("a name with a comma, then another artist") << "Earth, Wind & Fire,The Emotions"
                                                                  << "Earth, Wind & Fire";
        // An empty part before the first comma is skipped, so the first real name wins.
        QTest::newRow("leading comma") << ",Moby,Play"
                                       << "Moby";
        QTest::newRow("trailing comma") << "Moby,"
                                        << "Moby";
        QTest::newRow("spaces") << "  Björk  "
                                << "Björk";
        QTest::newRow("empty") << ""
                               << "";
    }

    void first_artist()
    {
        QFETCH(QString, artists);
        QFETCH(QString, first);
        QCOMPARE(::tunwick::first_artist(artists), first);
    }

    void folders_data()
    {
        QTest::addColumn<Track>("track");
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("folder");

        const int playlist = int(FolderLayout::Playlist);
        const int artist_album = int(FolderLayout::ArtistAlbum);
        // Three hundred two-byte characters are 600 UTF-8 bytes. The expected folder keeps 120 of
        // them (240 bytes) and never splits a character.
        const QString long_name = QString(300, QChar(u'é'));
        QTest::newRow("playlist layout: the playlist's folder")
            << track("Daft Punk,Pharrell Williams", "Daft Punk", "RAM") << playlist << "Road Trip";
        // The album artist is preferred over the first of the track's artists.
        QTest::newRow("album artist first")
            << track("Pharrell Williams,Daft Punk", "Daft Punk", "Random Access Memories") << artist_album
            << "Daft Punk/Random Access Memories";
        // The album artist field is split by the same comma rule as the artists.
        QTest::newRow("first of several album artists")
            << track("A", "Simon,Garfunkel", "Bookends") << artist_album << "Simon/Bookends";
        QTest::newRow("no album artist: the first artist")
            << track("Daft Punk,Pharrell Williams", "", "RAM") << artist_album << "Daft Punk/RAM";
        // Empty artist and album fall back to fixed names rather than an empty path part.
        QTest::newRow("nothing known") << track("", "", "") << artist_album << "Unknown Artist/Unknown Album";
        // A name made only of dots has each dot replaced, so ".." becomes "__" and can never mean
        // the parent folder.
        QTest::newRow("parent folder names") << track("..", "", "..") << artist_album << "__/__";
        QTest::newRow("this folder") << track(".", "", " . ") << artist_album << "_/_";
        // Both slash and backslash become an underscore on every platform.
        QTest::newRow("separators") << track("AC/DC", "", "Back\\In/Black") << artist_album << "AC_DC/Back_In_Black";
        // Dots stay once the name is more than dots, so "../../etc" keeps its dots but loses its
        // separators. A lone "/" becomes "_".
        QTest::newRow("path climbing") << track("../../etc", "", "/") << artist_album << ".._.._etc/_";
        // The colon and the backslash side by side in "D:\Music" give a single underscore:
        // "D_Music".
        QTest::newRow("drive letters") << track("C:", "", "D:\\Music") << artist_album << "C_/D_Music";
        // Trailing dots and spaces are dropped: "R.E.M." becomes "R.E.M".
        QTest::newRow("trailing dots and spaces") << track("R.E.M.", "", "Murmur. ") << artist_album << "R.E.M/Murmur";
        QTest::newRow("control characters") << track(QStringLiteral("Line\nBreak"), "", QStringLiteral("Tab\tbed"))
                                            << artist_album << "Line_Break/Tab_bed";
        // U+2028, U+0085 and U+2029 turn into spaces, and a trailing one is trimmed away. The
        // playlist given here is not used under this layout.
        QTest::newRow("line and paragraph separators")
            << track(QStringLiteral("Line\u2028Break"), "", QStringLiteral("Next\u0085Line\u2029"),
                     QStringLiteral("Mix\u2029Tape"))
            << artist_album << "Line Break/Next Line";
        QTest::newRow("separators in a playlist name")
            << track("A", "", "B", QStringLiteral("Mix\u2029Tape\u0085")) << playlist << "Mix Tape";
        QTest::newRow("very long names are cut at a character")
            << track(long_name, "", long_name) << artist_album
            << QString(120, QChar(u'é')) + "/" + QString(120, QChar(u'é'));
    }

    void folders()
    {
        QFETCH(Track, track);
        QFETCH(int, layout);
        QFETCH(QString, folder);
        // First the pure relative folder is checked, then the same track is placed under a real
        // output folder.
        const QString relative = track_folder_relative(track, FolderLayout(layout));
        QCOMPARE(relative, folder);

        // Whatever the names, the folder lies inside the output folder.
        TempTree tree;
        const QString output = tree.mkdir("out");
        const QString absolute = track_folder(output, track, FolderLayout(layout));
        // The folder must exist, since canonicalFilePath returns an empty string for a path that
        // does not.
        QVERIFY(QDir().mkpath(absolute));
        // The canonical path has ".." and links resolved, so a name that climbed out would show
        // here as a path outside the output folder.
        const QString canonical = QFileInfo(absolute).canonicalFilePath();
        // The trailing "/" keeps a sibling such as "out2" from passing the prefix test.
        QVERIFY2(canonical.startsWith(QFileInfo(output).canonicalFilePath() + "/"), qPrintable(canonical));
        // Each part between slashes is measured in UTF-8 bytes, the same unit as the long-name
        // row.
        for (const QString &part : relative.split('/'))
            QVERIFY(part.toUtf8().size() <= MAX_STEM_BYTES);
    }

    void playlist_lines_data()
    {
        QTest::addColumn<QString>("playlist_folder");
        QTest::addColumn<QString>("file_folder");
        QTest::addColumn<QString>("line");
        QTest::newRow("same folder: the name alone") << "Road Trip"
                                                     << "Road Trip"
                                                     << "A - T.m4a";
        QTest::newRow("artist-album file") << "Road Trip"
                                           << "Daft Punk/RAM"
                                           << "../Daft Punk/RAM/A - T.m4a";
        QTest::newRow("playlist named like the artist") << "Daft Punk"
                                                        << "Daft Punk/RAM"
                                                        << "RAM/A - T.m4a";
        // The folder comparison is case-sensitive, so "daft punk" is not taken as the parent of
        // "Daft Punk/RAM".
        QTest::newRow("only letter case differs: up and down again") << "daft punk"
                                                                     << "Daft Punk/RAM"
                                                                     << "../Daft Punk/RAM/A - T.m4a";
        // An empty file folder means the output folder itself, one level above the playlist's
        // folder.
        QTest::newRow("file in the output folder itself") << "Road Trip"
                                                          << ""
                                                          << "../A - T.m4a";
    }

    // Each line, read from the playlist's folder, names the file that is there.
    void playlist_lines()
    {
        QFETCH(QString, playlist_folder);
        QFETCH(QString, file_folder);
        QFETCH(QString, line);
        const QString name = QStringLiteral("A - T.m4a");
        QCOMPARE(playlist_relative_path(playlist_folder, file_folder, name), line);

        TempTree tree;
        // The file is written where the file folder says, or at the tree's root when that folder
        // is empty.
        const QString file = tree.write(file_folder.isEmpty() ? name : file_folder + "/" + name, "audio");
        // The playlist folder must exist for the ".." in a line to resolve through it.
        const QString from = tree.mkdir(playlist_folder);
        QCOMPARE(QFileInfo(QDir(from).filePath(line)).canonicalFilePath(), QFileInfo(file).canonicalFilePath());
    }

    // The two go together: a track's folder and its playlist's folder give a resolving line.
    void layouts_resolve_from_the_playlist()
    {
        TempTree tree;
        // The names carry "..", a comma that splits artists, a drive colon and a slash, in the
        // playlist name too.
        const Track hostile = track("../Daft Punk,Pharrell", "", "C:/RAM", "../Road Trip");
        for (const FolderLayout layout : {FolderLayout::Playlist, FolderLayout::ArtistAlbum}) {
            const QString file_folder = track_folder_relative(hostile, layout);
            // The playlist's folder comes from playlist_folder_name, separate from
            // track_folder_relative. The line has to join the two derivations.
            const QString playlist_folder = playlist_folder_name(hostile.playlist);
            const QString file = tree.write(file_folder + "/" + "x.mp3", "audio");
            const QString line = playlist_relative_path(playlist_folder, file_folder, "x.mp3");
            const QString from = tree.mkdir(playlist_folder);
            QCOMPARE(QFileInfo(QDir(from).filePath(line)).canonicalFilePath(), QFileInfo(file).canonicalFilePath());
        }
    }
};

// Runs with a QCoreApplication, since no widget is needed.
QTEST_GUILESS_MAIN(TestFolderLayout)
#include "test_folder_layout.moc"
