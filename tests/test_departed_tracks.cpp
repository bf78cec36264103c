// Tracks that left their playlist: which recorded files the export no longer
// lists, which of them may go, the trash and the record afterwards; then the
// window's list with its two buttons and tunwick-cli's --sync, both after a
// real run of a playlist that loses two tracks.

#include "core/library/departed_tracks.h"
#include "core/library/download_record.h"
#include "core/model/naming.h"
#include "core/platform/safe_file.h"
#include "core/run/pipeline_worker.h"
#include "support/fake_tools.h"
#include "support/pipeline_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/temp_tree.h"
#include "support/widget_driver.h"
#include "support/worker_run.h"
#include "ui/departed_tracks_dialog.h"
#include "ui/main_window.h"
#include "ui/run_controller.h"
#include "ui/run_section.h"
#include "ui/source_section.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

// Every track made here belongs to the playlist "Mix", matching the "out/Mix" folders the record
// tests use, and defaults to the album "Hiss".
Track make_track(const QString &title, const QString &artists, const QString &album = QStringLiteral("Hiss"))
{
    Track track;
    track.title = title;
    track.artists = artists;
    track.album = album;
    track.playlist = QStringLiteral("Mix");
    return track;
}

// A file written and noted in its folder's record the way a download does.
QString downloaded(const TempTree &tree, const QString &folder, const Track &track, bool with_lyrics = false)
{
    // The stem is built from "artists - title", so Band and Left give "Band - Left.m4a", the name
    // the test below expects for the lyrics and in the trash.
    const QString stem = output_stem(track.artists + QStringLiteral(" - ") + track.title);
    const QString audio = tree.write(folder + QLatin1Char('/') + stem + QStringLiteral(".m4a"), "audio bytes");
    const QString lyrics =
        with_lyrics ? tree.write(folder + QLatin1Char('/') + stem + QStringLiteral(".lrc"), "[00:01]la") : QString();
    // The entry is noted with a fixed video id, and with an empty lyrics path when no lyrics were
    // written.
    DownloadRecord(tree.path(folder)).note(track, QStringLiteral("vid00000001"), audio, lyrics);
    return audio;
}

// Copies only the top-level files, hidden ones included, so each row works on its own copy and the
// shared template stays as it was for the rows after it.
void copy_files(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files | QDir::Hidden))
        QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name));
}

// Growing the file makes its size differ from the size noted at download time. QVERIFY in a void
// helper returns early on failure and marks the running test failed.
void append_bytes(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write("changed by hand");
}

// Status stays -1 when run_cli_program gives up, so any comparison of status with 0 fails.
struct CliOutcome
{
    int status = -1;
    QString out;
    QString err;
};

// The extra variables are laid over the current environment. Stdin is the null device, so the
// program can never wait on a keyboard answer. A run that takes more than 300000 ms (five minutes)
// or that crashes gives the default outcome.
CliOutcome run_cli_program(const QStringList &args, const QList<QPair<QString, QString>> &extra)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : extra)
        environment.insert(name, value);
    QProcess cli;
    cli.setProcessEnvironment(environment);
    cli.setStandardInputFile(QProcess::nullDevice());
    cli.start(QStringLiteral(TUNWICK_CLI_PATH), args);
    if (!cli.waitForFinished(300000) || cli.exitStatus() != QProcess::NormalExit)
        return {};
    return {cli.exitCode(), QString::fromUtf8(cli.readAllStandardOutput()),
            QString::fromUtf8(cli.readAllStandardError())};
}

// The departed events of --json output: file name -> action (and note).
QMap<QString, QString> departed_events(const QString &out)
{
    // Each output line is parsed on its own. A line that is not a JSON object gives an empty
    // object, and that object is skipped along with every event other than "departed". The key is
    // the bare file name, so two events for the same name keep only the last. For example, action
    // "kept" with a note "it was changed…" gives "kept: it was changed…". A note that is JSON null
    // leaves the action unchanged.
    QMap<QString, QString> events;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        if (event.value(QStringLiteral("event")).toString() != QLatin1String("departed"))
            continue;
        QString value = event.value(QStringLiteral("action")).toString();
        if (!event.value(QStringLiteral("note")).isNull())
            value += QStringLiteral(": ") + event.value(QStringLiteral("note")).toString();
        events.insert(QFileInfo(event.value(QStringLiteral("file_path")).toString()).fileName(), value);
    }
    return events;
}

} // namespace

// Unit checks on the departed-track functions and the record parser, plus end-to-end checks
// through the window and the CLI that share one real run prepared in initTestCase.
class TestDepartedTracks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void departed_files_in_the_playlist_folder_data();
    void departed_files_in_the_playlist_folder();
    void shared_album_files_stay_data();
    void shared_album_files_stay();
    void record_without_the_new_fields_reads_as_before();

    void window_lists_them_after_the_run_data();
    void window_lists_them_after_the_run();
    void cli_sync_data();
    void cli_sync();

private:
    // A real run of four tracks (tools needed): the playlist folder it left,
    // and the export that lists only the first two of them.
    std::unique_ptr<PipelineFixture> _fixture;
    // Owns the temporary tree holding the first run's output and the shorter export. It lives as
    // long as the test object, so every test can copy from it.
    std::unique_ptr<TempTree> _template;
    // The playlist folder the first run filled with four files and their record.
    QString _template_folder;
    // The export cut to its header and first two tracks.
    QString _shorter_csv;
};

// This runs once before any test. A QCOMPARE failure here aborts every test in the class.
void TestDepartedTracks::initTestCase()
{
    register_meta_types();
    // Without all three tools _fixture stays null, and the tests that need a real run skip on
    // that.
    if (!tool_on_path(QStringLiteral("yt-dlp")) || !tool_on_path(QStringLiteral("ffmpeg"))
        || !tool_on_path(QStringLiteral("ffprobe")))
        return;
    _fixture = std::make_unique<PipelineFixture>();
    if (!_fixture->is_ready()) {
        _fixture.reset();
        return;
    }
    using Video = PipelineFixture::Video;
    _fixture->add_track({"Static Dawn", "Noise Band", "Hiss", "noiseDawn01", Video::Audio});
    _fixture->add_track({"Brown Hum", "Hum Trio", "Low End", "brownHum001", Video::Audio});
    _fixture->add_track({"Pink Static", "Noise Band", "Hiss", "pinkStatic1", Video::Audio});
    _fixture->add_track({"Gray Noise", "Hum Trio", "Low End", "grayNoise01", Video::Audio});
    _template = std::make_unique<TempTree>();
    const QString csv = _fixture->write_csv();
    // This downloads all four tracks into "out/Road Trip" with the fixture's yt-dlp program and
    // the environment it asks for.
    const CliOutcome first =
        run_cli_program({QStringLiteral("--yes"), QStringLiteral("--yt-dlp"), PipelineFixture::ytdlp_program(), csv,
                         _template->path(QStringLiteral("out"))},
                        _fixture->ytdlp_environment(_template->mkdir(QStringLiteral("runs"))));
    // The status must be 0, which also rules out the -1 of a timeout or crash.
    QCOMPARE(first.status, 0);
    _template_folder = _template->path(QStringLiteral("out/Road Trip"));
    // Pink Static has its synced lyrics beside it, noted as a run with lyrics does.
    const QString pink = QDir(_template_folder).filePath(QStringLiteral("Noise Band - Pink Static.m4a"));
    const QString lrc = _template->write(QStringLiteral("out/Road Trip/Noise Band - Pink Static.lrc"), "[00:01]la");
    Track pink_track = make_track(QStringLiteral("Pink Static"), QStringLiteral("Noise Band"));
    pink_track.playlist = QStringLiteral("Road Trip");
    // An empty string from note means it succeeded. The following count of 4 shows that re-noting
    // Pink Static with its lyrics updated its entry rather than adding one.
    QCOMPARE(DownloadRecord(_template_folder).note(pink_track, QStringLiteral("pinkStatic1"), pink, lrc), QString());
    QCOMPARE(DownloadRecord(_template_folder).entries().size(), 4);
    // The same export without its last two tracks.
    QStringList lines = QString::fromUtf8(read_file_bytes(csv)).split(QLatin1Char('\n'));
    // Splitting leaves a possible trailing empty element. mid(0, 3) keeps the header and Static
    // Dawn and Brown Hum, so Pink Static and Gray Noise become the two departed tracks.
    _shorter_csv = _template->write(QStringLiteral("shorter.csv"), lines.mid(0, 3).join(QLatin1Char('\n')).toUtf8());
}

void TestDepartedTracks::departed_files_in_the_playlist_folder_data()
{
    QTest::addColumn<QString>("change"); // what happened to the departed file: none, grown, no size, missing, link
    QTest::addColumn<bool>("move"); // the person's choice
    QTest::addColumn<int>("file"); // DepartedFile
    QTest::addColumn<int>("action"); // DepartedAction
    QTest::addColumn<bool>("stays");

    QTest::newRow("moved, with its lyrics")
        << "none" << true << int(DepartedFile::Movable) << int(DepartedAction::Trashed) << false;
    QTest::newRow("kept by choice") << "none" << false << int(DepartedFile::Movable) << int(DepartedAction::Kept)
                                    << true;
    QTest::newRow("changed since the download")
        << "grown" << true << int(DepartedFile::Changed) << int(DepartedAction::Kept) << true;
    QTest::newRow("older record without a size")
        << "no size" << true << int(DepartedFile::NoSize) << int(DepartedAction::Kept) << true;
    QTest::newRow("a link in its place") << "link" << true << int(DepartedFile::NotOurs) << int(DepartedAction::Kept)
                                         << true;
    QTest::newRow("already gone") << "missing" << true << int(DepartedFile::Missing) << int(DepartedAction::Forgotten)
                                  << false;
}

// One listed and one departed track share a playlist folder. The departed one is altered per row,
// then found, settled and looked up again in the record.
void TestDepartedTracks::departed_files_in_the_playlist_folder()
{
    QFETCH(QString, change);
    QFETCH(bool, move);
    QFETCH(int, file);
    QFETCH(int, action);
    QFETCH(bool, stays);
    TempTree tree;
    EnvironmentGuard env;
    // Trashing follows XDG_DATA_HOME, so trashed files land under share/Trash/files inside the
    // temp tree, where the checks look for them.
    env.set("XDG_DATA_HOME", tree.mkdir(QStringLiteral("share")));
    const Track listed = make_track(QStringLiteral("Stays"), QStringLiteral("Band"));
    const Track gone = make_track(QStringLiteral("Left"), QStringLiteral("Band"));
    downloaded(tree, QStringLiteral("out/Mix"), listed);
    const QString audio = downloaded(tree, QStringLiteral("out/Mix"), gone, true);
    const QString lyrics = tree.path(QStringLiteral("out/Mix/Band - Left.lrc"));
    const QString folder = tree.path(QStringLiteral("out/Mix"));
    if (change == QLatin1String("grown")) {
        append_bytes(audio);
    } else if (change == QLatin1String("missing")) {
        QVERIFY(QFile::remove(audio));
    } else if (change == QLatin1String("link")) {
        const QString elsewhere = tree.write(QStringLiteral("elsewhere.m4a"), "audio bytes");
        QVERIFY(QFile::remove(audio));
        // On Unix QFile::link makes a symbolic link, so a link now stands at the recorded path
        // while the bytes live elsewhere.
        QVERIFY(QFile::link(elsewhere, audio));
    } else if (change == QLatin1String("no size")) {
        // As an older version wrote it: no size.
        const QString record = QDir(folder).filePath(QString::fromLatin1(DOWNLOAD_RECORD_NAME));
        QByteArray bytes = read_file_bytes(record);
        // Renaming the key leaves the entry with no size it can read, which must classify as
        // NoSize rather than Changed.
        bytes.replace(QByteArray("\"size\""), QByteArray("\"old_size\""));
        tree.write(QStringLiteral("out/Mix/") + QString::fromLatin1(DOWNLOAD_RECORD_NAME), bytes);
    }

    const PlaylistScope scope{tree.path(QStringLiteral("out")), folder, FolderLayout::Playlist};
    // Only "Stays" is passed as the playlist's current contents, so exactly the "Left" file is
    // departed.
    const QList<DepartedTrack> departed = find_departed_tracks(scope, {listed});
    QCOMPARE(departed.size(), 1);
    QCOMPARE(departed.first().file_path, audio);
    QCOMPARE(int(departed.first().file), file);
    // A note is given exactly when the file may not be moved.
    QCOMPARE(departed.first().note.isEmpty(), departed.first().movable());

    // There is one choice per departed track, in the same order.
    const QList<DepartedOutcome> outcomes = settle_departed_tracks(scope, departed, {move}, {});
    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(int(outcomes.first().action), action);
    QCOMPARE(file_kind(audio) != FileKind::Missing, stays);
    // The lyrics go along with their file, and only then.
    const bool trashed = DepartedAction(action) == DepartedAction::Trashed;
    QCOMPARE(QFile::exists(lyrics), !trashed);
    QCOMPARE(QFile::exists(tree.path(QStringLiteral("share/Trash/files/Band - Left.m4a"))), trashed);
    QCOMPARE(QFile::exists(tree.path(QStringLiteral("share/Trash/files/Band - Left.lrc"))), trashed);
    // Trashing never follows the link, so the file it points to survives.
    if (change == QLatin1String("link"))
        QVERIFY(QFile::exists(tree.path(QStringLiteral("elsewhere.m4a"))));

    // The record: a moved (or vanished) file's entry goes, a kept one is not asked about again.
    const DownloadRecord record(folder);
    QVERIFY(record.entry(listed));
    QCOMPARE(bool(record.entry(gone)), stays);
    if (stays)
        QCOMPARE(record.entry(gone)->kept, QStringList{QStringLiteral("Mix")});
    // Whether moved, forgotten or kept, the file is not offered again on the next look.
    QCOMPARE(find_departed_tracks(scope, {listed}).size(), 0);
    // Back in the playlist and left again: asked again.
    if (stays) {
        // Noting the track as part of the playlist again clears that memory, so leaving a second
        // time offers it once more.
        note_playlist_tracks(scope, {gone});
        QCOMPARE(find_departed_tracks(scope, {listed}).size(), 1);
    }
}

void TestDepartedTracks::shared_album_files_stay_data()
{
    QTest::addColumn<QStringList>("claimed_by"); // the playlists whose runs finished the track
    QTest::addColumn<bool>("other_m3u"); // another playlist's file lists it
    QTest::addColumn<int>("found"); // -1: not offered; else DepartedFile

    QTest::newRow("only this playlist: moves") << QStringList{"Mix"} << false << int(DepartedFile::Movable);
    QTest::newRow("another playlist's record uses it")
        << QStringList{"Mix", "Road Trip"} << false << int(DepartedFile::Shared);
    QTest::newRow("another playlist lists it") << QStringList{"Mix"} << true << int(DepartedFile::Shared);
    // An entry that names no playlist is never offered, nor is one that names only another
    // playlist.
    QTest::newRow("an older entry names no playlist") << QStringList{} << false << -1;
    QTest::newRow("only another playlist's") << QStringList{"Road Trip"} << false << -1;
}

void TestDepartedTracks::shared_album_files_stay()
{
    QFETCH(QStringList, claimed_by);
    QFETCH(bool, other_m3u);
    QFETCH(int, found);
    TempTree tree;
    EnvironmentGuard env;
    env.set("XDG_DATA_HOME", tree.mkdir(QStringLiteral("share")));
    const QString out = tree.path(QStringLiteral("out"));
    const Track listed = make_track(QStringLiteral("Stays"), QStringLiteral("Band"));
    const Track gone = make_track(QStringLiteral("Left"), QStringLiteral("Band"));
    // With the ArtistAlbum layout both files live in the album folder; the m3u line below shows it
    // resolves to "Band/Hiss". The playlist folder "out/Mix" holds none of them.
    const QString album = QStringLiteral("out/") + track_folder_relative(gone, FolderLayout::ArtistAlbum);
    downloaded(tree, album, listed);
    const QString audio = downloaded(tree, album, gone);
    tree.mkdir(QStringLiteral("out/Mix"));
    // Road Trip's m3u either lists the file relative to its own folder or lists nothing.
    tree.write(QStringLiteral("out/Road Trip/Road Trip.m3u8"),
               other_m3u ? "#EXTM3U\n#EXTINF:1,Band - Left\n../Band/Hiss/Band - Left.m4a\n" : "#EXTM3U\n");
    // Each claiming playlist notes both tracks under its own folder. An empty list back means no
    // problems were reported.
    for (const QString &playlist : claimed_by)
        QCOMPARE(note_playlist_tracks({out, QDir(out).filePath(playlist), FolderLayout::ArtistAlbum}, {listed, gone}),
                 QStringList());

    const PlaylistScope scope{out, tree.path(QStringLiteral("out/Mix")), FolderLayout::ArtistAlbum};
    const QList<DepartedTrack> departed = find_departed_tracks(scope, {listed});
    if (found < 0) {
        QCOMPARE(departed.size(), 0);
        return;
    }
    QCOMPARE(departed.size(), 1);
    QCOMPARE(int(departed.first().file), found);
    // The file is moved only when it is Movable. A Shared file is kept even though moving was
    // chosen, and either way it is not offered again.
    settle_departed_tracks(scope, departed, {true}, {});
    const bool moves = DepartedFile(found) == DepartedFile::Movable;
    QCOMPARE(QFile::exists(audio), !moves);
    QCOMPARE(bool(DownloadRecord(tree.path(album)).entry(gone)), !moves);
    QCOMPARE(find_departed_tracks(scope, {listed}).size(), 0);
}

void TestDepartedTracks::record_without_the_new_fields_reads_as_before()
{
    // A version 1 entry carries none of the size, playlists or kept fields.
    const QByteArray old = R"({"version":1,"tracks":{"k":{"video_id":"v","file":"A - B.m4a","lyrics":"A - B.lrc"}}})";
    const QMap<QString, RecordedDownload> entries = parse_download_record(old);
    QCOMPARE(entries.size(), 1);
    // -1 stands for "size unknown", the case the NoSize classification rests on.
    QCOMPARE(entries.first().size, qint64(-1));
    QVERIFY(entries.first().playlists.isEmpty());
    QVERIFY(entries.first().kept.isEmpty());
    // Hand-edited values of the wrong kind count as absent.
    const QByteArray odd = R"({"tracks":{"k":{"file":"A.m4a","size":-4,"playlists":"Mix","kept":[3,"Mix"]}}})";
    const RecordedDownload entry = parse_download_record(odd).first();
    QCOMPARE(entry.size, qint64(-1));
    QVERIFY(entry.playlists.isEmpty());
    QCOMPARE(entry.kept, QStringList{QStringLiteral("Mix")});
}

void TestDepartedTracks::window_lists_them_after_the_run_data()
{
    QTest::addColumn<bool>("move"); // "Move to trash" with the second unticked, else "Keep"
    QTest::newRow("move to trash") << true;
    QTest::newRow("keep") << false;
}

// The shorter export is run against a copy of the first run's folder, so the window's run finds
// two recorded tracks missing from it.
void TestDepartedTracks::window_lists_them_after_the_run()
{
    QFETCH(bool, move);
    if (!_fixture)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    TempTree tree;
    EnvironmentGuard env;
    env.set("XDG_DATA_HOME", tree.mkdir(QStringLiteral("share")));
    const QString folder = tree.path(QStringLiteral("out/Road Trip"));
    copy_files(_template_folder, folder);
    const QString pink = QDir(folder).filePath(QStringLiteral("Noise Band - Pink Static.m4a"));
    const QString gray = QDir(folder).filePath(QStringLiteral("Hum Trio - Gray Noise.m4a"));

    ScriptedDialogs dialogs;
    MainWindow window;
    RunController *controller = window.run_controller();
    // The preflight check is replaced with one that always passes, so the run starts without a
    // real tool check.
    controller->preflight_runner = [](const auto &, const auto &) {
        PreflightCheckResult result;
        result.details.set(QStringLiteral("yt-dlp"), QStringLiteral("fake"));
        return result;
    };
    window.show();
    QVERIFY(type_into(window.source_section()->ed_csv(), _shorter_csv));
    QVERIFY(type_into(window.source_section()->ed_out(), tree.path(QStringLiteral("out"))));
    // This scans the scripted dialogs for the run's summary message and gives an empty string
    // until one was shown.
    const auto summary = [&dialogs]() -> QString {
        for (const auto &shown : dialogs.messages)
            if (shown.title == QLatin1String("Download Summary"))
                return shown.text;
        return QString();
    };
    QVERIFY(press(window.run_section()->btn_start()));
    QTRY_VERIFY_WITH_TIMEOUT(!summary().isEmpty(), 60000);
    QVERIFY2(summary().contains(QStringLiteral("No longer in the playlist: 2")), qPrintable(summary()));

    DepartedTracksDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = window.findChild<DepartedTracksDialog *>()) && dialog->isVisible());
    QListWidget *list = dialog->list();
    QCOMPARE(list->count(), 2);
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) {
        texts << list->item(i)->text();
        // Every departed file starts ticked.
        QCOMPARE(list->item(i)->checkState(), Qt::Checked);
    }
    // Each item shows "artist - title — full path".
    QVERIFY2(texts.join('|').contains(QStringLiteral("Noise Band - Pink Static — ") + pink),
             qPrintable(texts.join('|')));
    QVERIFY2(texts.join('|').contains(QStringLiteral("Hum Trio - Gray Noise — ") + gray), qPrintable(texts.join('|')));
    if (move) {
        // The person unticks Gray Noise with the keyboard, then moves the rest.
        int gray_row = 0;
        while (gray_row < texts.size() && !texts.at(gray_row).startsWith(QStringLiteral("Hum Trio - Gray Noise")))
            ++gray_row;
        QVERIFY(gray_row < texts.size());
        list->setFocus();
        list->setCurrentRow(gray_row);
        // Space toggles the current row's tick, the same as a keyboard user would do.
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(list->item(gray_row)->checkState(), Qt::Unchecked);
        QVERIFY(press(dialog->move_button()));
    } else {
        QVERIFY(press(dialog->keep_button()));
    }
    // Either button closes the dialog.
    QTRY_VERIFY(!window.findChild<DepartedTracksDialog *>());
    QCOMPARE(QFile::exists(pink), !move);
    QCOMPARE(QFile::exists(QDir(folder).filePath(QStringLiteral("Noise Band - Pink Static.lrc"))), !move);
    QCOMPARE(QFile::exists(tree.path(QStringLiteral("share/Trash/files/Noise Band - Pink Static.lrc"))), move);
    QVERIFY(QFile::exists(gray));
    // The log line counts both outcomes: 1 moved and 1 kept when moving, 2 kept otherwise.
    QCOMPARE(window.run_section()->lbl_log()->text(),
             move ? QStringLiteral("Tracks no longer in the playlist: 1 moved to the trash, 1 kept.")
                  : QStringLiteral("Tracks no longer in the playlist: 2 kept."));

    // A second run does not ask about what was kept.
    dialogs.messages.clear();
    QVERIFY(press(window.run_section()->btn_start()));
    QTRY_VERIFY_WITH_TIMEOUT(!summary().isEmpty(), 60000);
    QVERIFY2(!summary().contains(QStringLiteral("No longer in the playlist")), qPrintable(summary()));
    // A short wait gives a dialog that would open after the summary a chance to appear before its
    // absence is checked.
    QTest::qWait(50);
    QVERIFY(!window.findChild<DepartedTracksDialog *>());
}

void TestDepartedTracks::cli_sync_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("change_gray"); // Gray Noise's file was changed by hand
    QTest::addColumn<QString>("pink"); // its departed event ("" for none)
    QTest::addColumn<QString>("gray");

    // Without --sync, and with --dry-run, both files are only listed. With --sync both are trashed
    // unless one was changed by hand, which is then kept with a note.
    QTest::newRow("without --sync: counted") << QStringList{} << false << "listed"
                                             << "listed";
    QTest::newRow("--sync --dry-run: listed") << QStringList{"--sync", "--dry-run"} << false << "listed"
                                              << "listed";
    QTest::newRow("--sync: to the trash") << QStringList{"--sync"} << false << "trashed"
                                          << "trashed";
    QTest::newRow("--sync: a changed file stays") << QStringList{"--sync"} << true << "trashed"
                                                  << "kept: it was changed or replaced since it was downloaded";
}

void TestDepartedTracks::cli_sync()
{
    QFETCH(QStringList, options);
    QFETCH(bool, change_gray);
    QFETCH(QString, pink);
    QFETCH(QString, gray);
    if (!_fixture)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    TempTree tree;
    const QString out = tree.path(QStringLiteral("out"));
    const QString folder = tree.path(QStringLiteral("out/Road Trip"));
    copy_files(_template_folder, folder);
    const QString pink_path = QDir(folder).filePath(QStringLiteral("Noise Band - Pink Static.m4a"));
    const QString gray_path = QDir(folder).filePath(QStringLiteral("Hum Trio - Gray Noise.m4a"));
    // Appending bytes makes Gray Noise's size differ from its record, so --sync must keep it.
    if (change_gray)
        append_bytes(gray_path);
    QList<QPair<QString, QString>> environment = _fixture->ytdlp_environment(tree.mkdir(QStringLiteral("runs")));
    // The trash goes into the temp tree for this CLI process too.
    environment.append({QStringLiteral("XDG_DATA_HOME"), tree.mkdir(QStringLiteral("share"))});
    // Options go between the tool options and the two positional arguments, the export and the
    // output folder.
    const auto run = [&](const QStringList &extra) {
        return run_cli_program(
            QStringList{QStringLiteral("--yes"), QStringLiteral("--yt-dlp"), PipelineFixture::ytdlp_program()} + extra
                + QStringList{_shorter_csv, out},
            environment);
    };

    // The human summary names the count and the option.
    const CliOutcome text =
        run(options.contains(QStringLiteral("--sync")) ? QStringList{"--sync", "--dry-run"} : QStringList{});
    QCOMPARE(text.status, 0);
    QVERIFY2(text.out.contains(QStringLiteral("No longer in the playlist: 2 (")), qPrintable(text.out));
    if (!options.contains(QStringLiteral("--sync")))
        QVERIFY(text.out.contains(QStringLiteral("--sync moves them to the trash")));
    else
        QVERIFY2(text.out.contains(QStringLiteral(" - ") + pink_path), qPrintable(text.out));
    QVERIFY(QFile::exists(pink_path) && QFile::exists(gray_path));

    const CliOutcome outcome = run(options + QStringList{QStringLiteral("--json")});
    QCOMPARE(outcome.status, 0);
    const QMap<QString, QString> events = departed_events(outcome.out);
    QCOMPARE(events.value(QStringLiteral("Noise Band - Pink Static.m4a")), pink);
    QCOMPARE(events.value(QStringLiteral("Hum Trio - Gray Noise.m4a")), gray);
    QCOMPARE(events.size(), 2);
    const bool pink_moves = pink == QLatin1String("trashed");
    const bool gray_moves = gray == QLatin1String("trashed");
    QCOMPARE(QFile::exists(pink_path), !pink_moves);
    QCOMPARE(QFile::exists(QDir(folder).filePath(QStringLiteral("Noise Band - Pink Static.lrc"))), !pink_moves);
    QCOMPARE(QFile::exists(tree.path(QStringLiteral("share/Trash/files/Noise Band - Pink Static.lrc"))), pink_moves);
    QCOMPARE(QFile::exists(gray_path), !gray_moves);
    // The files of the two listed tracks, and their playlist, are untouched.
    QVERIFY(QFile::exists(QDir(folder).filePath(QStringLiteral("Noise Band - Static Dawn.m4a"))));
    QVERIFY(QFile::exists(QDir(folder).filePath(QStringLiteral("Hum Trio - Brown Hum.m4a"))));
    // Each trashed file's entry leaves the record. A kept or only listed one stays, out of the 4
    // the template holds.
    const int entries_left = 4 - int(pink_moves) - int(gray_moves);
    QCOMPARE(DownloadRecord(folder).entries().size(), entries_left);

    // What moved or was kept is not reported again; what was only listed is.
    const CliOutcome again = run({QStringLiteral("--sync"), QStringLiteral("--dry-run"), QStringLiteral("--json")});
    QCOMPARE(again.status, 0);
    QCOMPARE(departed_events(again.out).size(),
             options.contains(QStringLiteral("--sync")) && !options.contains(QStringLiteral("--dry-run")) ? 0 : 2);
}

QTEST_MAIN(TestDepartedTracks)
#include "test_departed_tracks.moc"
