/*
 * Drives the main window's run controller to rewrite playlist files from the track table's rows,
 * then checks what is left in a temporary output folder. Each case fills the source section's
 * output field and kind boxes and the table model's results, calls rewrite_playlists, and compares
 * the bytes on disk or the status label. HOME is pointed at a temporary tree once for the whole
 * class, before any window is built.
 */
#include "support/temp_tree.h"
#include "ui/main_window.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using namespace tunwick;
using tunwick::testing::TempTree;

namespace {

// Returns a file's bytes, or a readable marker when it cannot be opened, so a missing playlist
// shows up in QCOMPARE's output as a clear mismatch rather than an empty array.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Builds a row that counts as downloaded. The track's playlist and the result's playlist_name get
// the same value, and the artist is fixed, so every entry line reads "Artist - " followed by the
// title.
TrackResult downloaded(const QString &title, qint64 duration_ms, const QString &file, const QString &playlist)
{
    TrackResult result;
    result.track.title = title;
    result.track.artists = QStringLiteral("Artist");
    result.track.duration_ms = duration_ms;
    result.track.playlist = playlist;
    result.playlist_name = playlist;
    result.file_path = file;
    result.downloaded = true;
    return result;
}

} // namespace

class TestPlaylistRewrite : public QObject
{
    Q_OBJECT

    TempTree _home;

private Q_SLOTS:
    // Runs once before every case, so any lookup of the home folder by the code under test
    // resolves into _home.
    void initTestCase() { qputenv("HOME", _home.path().toUtf8()); }

    void rewrite_from_table()
    {
        TempTree out;
        MainWindow window;
        SourceSection *source = window.source_section();
        RunController *controller = window.run_controller();
        TrackTableModel *rows = window.run_section()->model();
        source->ed_out()->setText(out.path());
        source->cb_m3u8()->setChecked(true);
        const QString first = out.write(QStringLiteral("Road Trip/Artist - One.m4a"));
        const QString other = out.write(QStringLiteral("Elsewhere/Artist - Two.mp3"));
        const QString third = out.write(QStringLiteral("Road Trip/Artist - Three.m4a"));
        // Five default tracks give the rows that set_result fills by index: downloads at 0, 1 and
        // 3, a skipped row at 2 and a removed row at 4.
        rows->set_tracks(QList<Track>(5));
        rows->set_result(0, downloaded(QStringLiteral("One"), 2500, first, QStringLiteral("Road Trip")));
        rows->set_result(1, downloaded(QStringLiteral("Two"), 2501, other, QStringLiteral("Other")));
        TrackResult skipped;
        skipped.skipped = true;
        rows->set_result(2, skipped);
        rows->set_result(3, downloaded(QStringLiteral("Three"), 0, third, QStringLiteral("Road Trip")));
        // Row 4 points at the same file as row 3, and the expected text has no Gone entry, so a
        // removed row is left out even when its file exists.
        TrackResult removed = downloaded(QStringLiteral("Gone"), 1000, third, QStringLiteral("Road Trip"));
        removed.removed = true;
        rows->set_result(4, removed);

        controller->rewrite_playlists();
        // The batch's form: the system's line ends and the album line. A file
        // elsewhere in the output folder is named from the playlist's folder.
        const QByteArray expected =
            "#EXTM3U\n#EXTPLAYLIST:Road Trip\n#EXTINF:2,Artist - One\n#EXTALBUM:\n"
            "Artist - One.m4a\n#EXTINF:3,Artist - Two\n#EXTALBUM:\n"
            "../Elsewhere/Artist - Two.mp3\n#EXTINF:0,Artist - Three\n#EXTALBUM:\nArtist - Three.m4a\n";
        // Durations are written in whole seconds: 2500 ms gives #EXTINF:2 and 2501 ms gives 3, so
        // exactly half a second rounds down. Row 1 carries the playlist Other yet is listed in
        // Road Trip's file, and the skipped row adds nothing.
        QCOMPARE(read_all(out.path(QStringLiteral("Road Trip/Road Trip.m3u8"))), expected);
        // The .m3u file holds the same text behind a three-byte prefix. It is written although
        // only the .m3u8 box was set above, so the plain kind's box starts out checked.
        QCOMPARE(read_all(out.path(QStringLiteral("Road Trip/Road Trip.m3u"))), "\xEF\xBB\xBF" + expected);
        // last_playlist_name records the playlist just written;
        // run_without_any_result_keeps_earlier_playlists sets it by hand to stand for an earlier
        // run.
        QCOMPARE(controller->last_playlist_name.value_or(QString()), QStringLiteral("Road Trip"));

        // An unchecked kind is deleted at the next rewrite.
        source->cb_m3u_plain()->setChecked(false);
        controller->rewrite_playlists();
        QVERIFY(!QFile::exists(out.path(QStringLiteral("Road Trip/Road Trip.m3u"))));
        QVERIFY(QFile::exists(out.path(QStringLiteral("Road Trip/Road Trip.m3u8"))));

        // No counting row any more: both files of the name go.
        for (int row : {0, 1, 3})
            rows->mark_removed(row);
        // The plain box is checked again before the rewrite, so its deletion here follows from no
        // counting rows being left, not from the box being off.
        source->cb_m3u_plain()->setChecked(true);
        controller->rewrite_playlists();
        QVERIFY(!QFile::exists(out.path(QStringLiteral("Road Trip/Road Trip.m3u8"))));
        QVERIFY(!QFile::exists(out.path(QStringLiteral("Road Trip/Road Trip.m3u"))));
    }

    // A playlist name with characters the test treats as unfit for a path: the folder and file use
    // the underscored form laid out below, while #EXTPLAYLIST keeps the name exactly as given.
    void sanitized_folder_keeps_header_name()
    {
        TempTree out;
        MainWindow window;
        SourceSection *source = window.source_section();
        RunController *controller = window.run_controller();
        TrackTableModel *rows = window.run_section()->model();
        source->ed_out()->setText(out.path());
        const QString file = out.write(QStringLiteral("AC_DC_ Live/Artist - X.m4a"));
        rows->set_tracks(QList<Track>(1));
        rows->set_result(0, downloaded(QStringLiteral("X"), 1000, file, QStringLiteral("AC/DC: Live")));
        controller->rewrite_playlists();
        QVERIFY(read_all(out.path(QStringLiteral("AC_DC_ Live/AC_DC_ Live.m3u")))
                    .startsWith("\xEF\xBB\xBF#EXTM3U\n#EXTPLAYLIST:AC/DC: Live\n#EXTINF:1,Artist - X\n#EXTALBUM:\n"
                                "Artist - X.m4a\n"));
    }

    void run_without_any_result_keeps_earlier_playlists()
    {
        TempTree out;
        MainWindow window;
        SourceSection *source = window.source_section();
        RunController *controller = window.run_controller();
        TrackTableModel *rows = window.run_section()->model();
        source->ed_out()->setText(out.path());
        const QString earlier = out.write(QStringLiteral("Road Trip/Road Trip.m3u"), "earlier run");
        controller->last_playlist_name = QStringLiteral("Road Trip");
        // Rows exist but none has a result, and last_playlist_name names an earlier playlist: the
        // rewrite must leave that file's bytes as they were instead of emptying or deleting it.
        rows->set_tracks(QList<Track>(3)); // queued rows, but the run failed before its first track
        controller->rewrite_playlists();
        QCOMPARE(read_all(earlier), QByteArray("earlier run"));
    }

    void empty_output_field_does_nothing()
    {
        TempTree out;
        MainWindow window;
        SourceSection *source = window.source_section();
        RunController *controller = window.run_controller();
        TrackTableModel *rows = window.run_section()->model();
        // An output field of spaces only counts as no folder; last_playlist_name staying unset
        // shows that nothing was written.
        source->ed_out()->setText(QStringLiteral("   "));
        rows->set_tracks(QList<Track>(1));
        rows->set_result(
            0, downloaded(QStringLiteral("X"), 1000, out.write(QStringLiteral("a.m4a")), QStringLiteral("P")));
        controller->rewrite_playlists();
        QVERIFY(!controller->last_playlist_name);
    }

    void write_failure_shows_in_status()
    {
        TempTree out;
        MainWindow window;
        SourceSection *source = window.source_section();
        RunController *controller = window.run_controller();
        TrackTableModel *rows = window.run_section()->model();
        source->ed_out()->setText(out.path());
        // A folder at the .m3u8 path makes that write fail. The status label reports the failure,
        // and the .m3u beside it is still written, so one failing kind does not stop the others.
        out.mkdir(QStringLiteral("P/P.m3u8")); // a folder where the file should go
        rows->set_tracks(QList<Track>(1));
        rows->set_result(
            0, downloaded(QStringLiteral("X"), 1000, out.write(QStringLiteral("P/a.m4a")), QStringLiteral("P")));
        source->cb_m3u8()->setChecked(true);
        controller->rewrite_playlists();
        QVERIFY(window.run_section()->lbl_log()->text().startsWith(QStringLiteral("Failed to update playlists: ")));
        QVERIFY(QFile::exists(out.path(QStringLiteral("P/P.m3u")))); // the other file is still written
    }
};

// QTEST_MAIN rather than the GUI-less form, because a MainWindow needs a QApplication.
QTEST_MAIN(TestPlaylistRewrite)
#include "test_playlist_rewrite.moc"
