// The output folder is not ours alone: it may hold links, FIFOs, another run's
// lock or a killed run's leftovers under the names we use, and a download can
// fail at any step. Whatever is there, a run writes only regular files of its
// own inside the folder, never through a link, keeps every earlier good file
// and its record entry, names in the playlists the files that are really
// there, and neither hangs nor leaves scratch files behind.

#include "core/library/deletable.h"
#include "core/library/download_record.h"
#include "core/model/naming.h"
#include "core/platform/error.h"
#include "core/platform/folder_lock.h"
#include "core/platform/http.h"
#include "core/platform/private_cookies.h"
#include "core/platform/safe_file.h"
#include "support/fake_tools.h"
#include "support/pipeline_fixture.h"
#include "support/worker_run.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

using Video = PipelineFixture::Video;

// The content of every user file outside the output folder. Comparing it after a call shows that
// nothing was written through a link.
const QByteArray OUTSIDE_BYTES = "# the user's own file, outside the output folder\n";
// Bytes of an earlier good download, compared byte for byte after a download fails.
const QByteArray EARLIER_AUDIO = "an earlier, good download";

// Reads a whole file for comparison. A file that cannot be opened reads as "<missing>", which no
// expected content equals, so a missing file fails the comparison instead of passing as empty.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// What the tests put under a name of ours.
enum class Planted
{
    // Nothing at all under the name.
    Missing,
    // A regular file holding "earlier".
    Regular,
    LinkToOutside, // a link to a file of the user's elsewhere
    DanglingLink, // a link to a path that does not exist (yet)
    // Opening it for reading waits for a writer, so a reader that opens it hangs.
    Fifo,
    // Reading through it never reaches an end.
    LinkToDevZero,
    // A folder, which no file can replace.
    Folder,
};

} // namespace

// Lets Planted be used as a QTest data column and read back with QFETCH.
Q_DECLARE_METATYPE(Planted)

namespace {

// Plants kind at path; outside is the user's file a link points to (or would create).
void plant(Planted kind, const QString &path, const QString &outside)
{
    // mkfifo needs the path in the file system's encoding.
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Planted::Missing:
        break;
    case Planted::Regular: {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // reading_a_name expects exactly these bytes back.
        file.write("earlier");
        break;
    }
    case Planted::LinkToOutside:
        QVERIFY(QFile::link(outside, path));
        break;
    case Planted::DanglingLink:
        // The target does not exist. A write that followed this link would create outside +
        // ".not-there", and the tests check that it never appears.
        QVERIFY(QFile::link(outside + QStringLiteral(".not-there"), path));
        break;
    case Planted::Fifo:
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
        break;
    case Planted::LinkToDevZero:
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        break;
    case Planted::Folder:
        QVERIFY(QDir().mkpath(path));
        break;
    }
}

// A process id that no running process has: a child that has ended.
qint64 ended_process_id()
{
    // Runs `true` to its end, so its id belongs to no running process when a test uses it as a
    // dead owner.
    QProcess child;
    child.start(QStringLiteral("true"), {});
    child.waitForFinished();
    // If no positive id is reported for the finished child, 999999 is used instead.
    return child.processId() > 0 ? child.processId() : 999999;
}

PipelineFixture::Row static_dawn()
{
    // A row of the fixture with video id noiseDawn01, served as audio.
    return {QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"), QStringLiteral("Hiss"),
            QStringLiteral("noiseDawn01"), Video::Audio};
}

// Builds the Track the way the run reads it from the fixture's CSV, playlist included, so record
// lookups made by the test find the entries the run wrote.
Track track_of(const PipelineFixture &fixture, const PipelineFixture::Row &row)
{
    Track track;
    track.title = row.title;
    track.artists = row.artists;
    track.album = row.album;
    track.playlist = fixture.playlist();
    return track;
}

// Files in folder that a download writes under a name of its own.
QStringList scratch_files(const QString &folder)
{
    QStringList found;
    // scratch_owner_pid is nonzero for names in the scratch pattern, such as the tunwick-…-<pid>-…
    // names in only_scratch_files_of_ended_runs_go, and 0 for any other name.
    for (const QString &name : file_names(folder))
        if (scratch_owner_pid(name) != 0)
            found << name;
    return found;
}

} // namespace

class TestOutputSafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void reading_a_name_data();
    void reading_a_name();
    void replacing_a_name_data();
    void replacing_a_name();

    void record_names_data();
    void record_names();
    void hostile_record_and_playlists_data();
    void hostile_record_and_playlists();
    void a_failed_step_keeps_the_earlier_file_data();
    void a_failed_step_keeps_the_earlier_file();
    void same_names_get_their_own_files();
    void kept_rows_name_the_file_that_is_there();
    void another_format_replaces_only_our_own_file();
    void a_record_naming_other_files_removes_none();
    void only_scratch_files_of_ended_runs_go();
    void deletable_only_inside_the_output_folder_data();
    void deletable_only_inside_the_output_folder();
    void only_the_tracks_own_lrc_goes_with_it_data();
    void only_the_tracks_own_lrc_goes_with_it();
    void without_a_trash_only_a_yes_deletes_data();
    void without_a_trash_only_a_yes_deletes();
    void a_folder_in_use_is_refused();
    void stop_ends_a_search_in_flight();
    void requests_have_a_whole_deadline();
    void no_private_cookie_copy_means_no_cookies();

private:
    // True only when yt-dlp, ffmpeg and ffprobe are all on PATH. The tests that run the whole
    // pipeline skip without them.
    bool _tools = false;
};

void TestOutputSafety::initTestCase()
{
    register_meta_types();
    // Checked once for the whole test case, before any test function.
    _tools = tool_on_path(QStringLiteral("yt-dlp")) && tool_on_path(QStringLiteral("ffmpeg"))
        && tool_on_path(QStringLiteral("ffprobe"));
}

void TestOutputSafety::reading_a_name_data()
{
    QTest::addColumn<Planted>("kind");
    QTest::addColumn<int>("status");
    using S = FileRead::Status;
    QTest::newRow("missing") << Planted::Missing << int(S::Missing);
    QTest::newRow("regular file") << Planted::Regular << int(S::Ok);
    // Links are refused whether or not their target exists, so a read never follows one.
    QTest::newRow("link to a file outside") << Planted::LinkToOutside << int(S::NotRegular);
    QTest::newRow("dangling link") << Planted::DanglingLink << int(S::NotRegular);
    // Refused by kind, so the read never opens the FIFO and cannot hang on it.
    QTest::newRow("FIFO (would block)") << Planted::Fifo << int(S::NotRegular);
    QTest::newRow("link to /dev/zero (endless)") << Planted::LinkToDevZero << int(S::NotRegular);
    QTest::newRow("folder") << Planted::Folder << int(S::NotRegular);
}

void TestOutputSafety::reading_a_name()
{
    QFETCH(Planted, kind);
    QFETCH(int, status);
    TempTree outside;
    TempTree tree;
    const QString user_file = outside.write(QStringLiteral("bashrc"), OUTSIDE_BYTES);
    const QString name = tree.path(QStringLiteral("record.json"));
    plant(kind, name, user_file);
    // 1024 is the byte cap on what may be read.
    const FileRead read = read_regular_file(name, 1024);
    QCOMPARE(int(read.status), status);
    // Only a successful read carries bytes. Every refusal leaves them empty.
    if (read.ok())
        QCOMPARE(read.bytes, QByteArray("earlier"));
    else
        QVERIFY(read.bytes.isEmpty());
    // A refusal's message names the path it refused.
    if (read.status == FileRead::Status::NotRegular)
        QVERIFY2(read.error.contains(name), qPrintable(read.error));

    // A regular file above the cap is not read either.
    tree.write(QStringLiteral("big"), QByteArray(2048, 'x'));
    // 2048 bytes against a cap of 1024.
    QCOMPARE(int(read_regular_file(tree.path(QStringLiteral("big")), 1024).status), int(FileRead::Status::TooLarge));
}

void TestOutputSafety::replacing_a_name_data()
{
    QTest::addColumn<Planted>("kind");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("missing") << Planted::Missing << true;
    QTest::newRow("regular file") << Planted::Regular << true;
    // Links, FIFOs and /dev/zero are replaced at the name itself, not written through.
    QTest::newRow("link to a file outside") << Planted::LinkToOutside << true;
    QTest::newRow("dangling link") << Planted::DanglingLink << true;
    QTest::newRow("FIFO") << Planted::Fifo << true;
    QTest::newRow("link to /dev/zero") << Planted::LinkToDevZero << true;
    // A folder is the one kind that is not replaced: the call throws and the folder stays.
    QTest::newRow("folder") << Planted::Folder << false;
}

void TestOutputSafety::replacing_a_name()
{
    QFETCH(Planted, kind);
    QFETCH(bool, replaced);
    TempTree outside;
    TempTree tree;
    const QString user_file = outside.write(QStringLiteral("bashrc"), OUTSIDE_BYTES);
    const QString name = tree.path(QStringLiteral("list.m3u8"));
    plant(kind, name, user_file);
    // replace_file_contents signals a refusal by throwing Error. The flag lets both outcomes be
    // checked against the row.
    bool threw = false;
    try {
        replace_file_contents(name, "#EXTM3U\n");
    } catch (const Error &) {
        threw = true;
    }
    QCOMPARE(threw, !replaced);
    if (replaced) {
        // The name is now a regular file of ours; whatever it was is gone, not followed.
        QCOMPARE(file_kind(name), FileKind::Regular);
        QCOMPARE(read_all(name), QByteArray("#EXTM3U\n"));
    } else {
        QCOMPARE(file_kind(name), FileKind::Folder);
    }
    // The user's file keeps its bytes, the dangling target was never created, and the outside
    // folder still holds only bashrc.
    QCOMPARE(read_all(user_file), OUTSIDE_BYTES);
    QVERIFY(!QFileInfo::exists(user_file + QStringLiteral(".not-there")));
    QCOMPARE(file_names(outside.path()), QStringList{QStringLiteral("bashrc")});
    // Nothing of ours is left beside it.
    QCOMPARE(scratch_files(tree.path()), QStringList());
}

void TestOutputSafety::record_names_data()
{
    // A record of two tracks: "Band - Song" (album A) and "Band - Song (2)" (album B).
    QTest::addColumn<QString>("artists");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QStringList>("taken"); // stems this run gave other tracks
    QTest::addColumn<QString>("stem");
    // A recorded track, known by its album B, keeps the name of the file it was recorded with,
    // "(2)" included.
    QTest::newRow("a recorded track keeps its file") << "Band"
                                                     << "Song"
                                                     << "B" << QStringList() << "Band - Song (2)";
    // "BAND", "song " and album "a" fold to the entry of album A, so the track gets "Band - Song".
    QTest::newRow("letter case and spaces fold to the same track") << "BAND"
                                                                   << "song "
                                                                   << "a" << QStringList() << "Band - Song";
    // Album C is new. "Band - Song" and "(2)" are taken, so the next free name is "(3)".
    QTest::newRow("a new track of the same name gets the next free one") << "Band"
                                                                         << "Song"
                                                                         << "C" << QStringList() << "Band - Song (3)";
    // The new name keeps its own spelling, "band - SONG". The recorded names still count as taken
    // despite the case, so it gets "(3)".
    QTest::newRow("names differing in case only are taken too") << "band"
                                                                << "SONG"
                                                                << "D" << QStringList() << "band - SONG (3)";
    // This run's "band - song (3)" is taken too, compared without case, so the track moves on to
    // "(4)".
    QTest::newRow("and so is a name this run gave")
        << "Band"
        << "Song"
        << "C" << QStringList{QStringLiteral("band - song (3)")} << "Band - Song (4)";
    QTest::newRow("a free name stays as it is") << "Other"
                                                << "Tune"
                                                << "" << QStringList() << "Other - Tune";
    // 300 bytes of "x" push the stem past MAX_STEM_BYTES. The base is cut to MAX_STEM_BYTES - 4
    // bytes so that " (2)", four bytes, fits after it. taken holds this run's stem for the same
    // name, which forces the number.
    const QString long_title(300, QLatin1Char('x'));
    QTest::newRow("a long name is cut, never its mark")
        << "Band" << long_title << "E" << QStringList{output_stem(QStringLiteral("Band - ") + long_title)}
        << fit_name_component(output_stem(QStringLiteral("Band - ") + long_title), MAX_STEM_BYTES - 4)
            + QStringLiteral(" (2)");
}

void TestOutputSafety::record_names()
{
    QFETCH(QString, artists);
    QFETCH(QString, title);
    QFETCH(QString, album);
    QFETCH(QStringList, taken);
    QFETCH(QString, stem);
    TempTree tree;
    // Records one "Band - Song" track for the given album with a file of its own. record_download
    // returns an empty string on success.
    const auto note = [&](const QString &album_name, const QString &file) {
        Track track;
        track.artists = QStringLiteral("Band");
        track.title = QStringLiteral("Song");
        track.album = album_name;
        QCOMPARE(record_download(tree.path(), track, QStringLiteral("v"), tree.write(file, "audio")), QString());
    };
    note(QStringLiteral("A"), QStringLiteral("Band - Song.m4a"));
    note(QStringLiteral("B"), QStringLiteral("Band - Song (2).mp3"));
    Track track;
    track.artists = artists;
    track.title = title;
    track.album = album;
    const DownloadRecord record(tree.path());
    // Asks for the stem of the row's track against the recorded entries and this run's taken
    // stems.
    const QString got = record.file_stem_for(track, output_stem(artists + QStringLiteral(" - ") + title), taken);
    QCOMPARE(got, stem);
    // Whatever the row, the stem fits MAX_STEM_BYTES in UTF-8.
    QVERIFY(got.toUtf8().size() <= MAX_STEM_BYTES);
}

void TestOutputSafety::hostile_record_and_playlists_data()
{
    QTest::addColumn<Planted>("kind");
    QTest::newRow("links to a file outside") << Planted::LinkToOutside;
    QTest::newRow("dangling links") << Planted::DanglingLink;
    QTest::newRow("FIFOs") << Planted::Fifo;
    QTest::newRow("links to /dev/zero") << Planted::LinkToDevZero;
}

void TestOutputSafety::hostile_record_and_playlists()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    QFETCH(Planted, kind);
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_track(static_dawn());
    TempTree out;
    TempTree outside;
    TempTree runs;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    const QString folder = out.mkdir(QStringLiteral("Road Trip"));
    // The record and both playlists, each pointing at a file of its own outside.
    const QStringList names{QString::fromLatin1(DOWNLOAD_RECORD_NAME), QStringLiteral("Road Trip.m3u8"),
                            QStringLiteral("Road Trip.m3u")};
    QStringList user_files;
    // Each name gets its own outside target, so a write through any one link shows on that target
    // alone.
    for (const QString &name : names) {
        const QString user_file = outside.write(name + QStringLiteral(".target"), OUTSIDE_BYTES);
        user_files << user_file;
        plant(kind, QDir(folder).filePath(name), user_file);
    }

    const auto worker =
        make_worker(fixture.write_csv(), out.path(), QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
    RunRecord run(*worker);
    // A run that does not finish counts as a hang. Reading a FIFO or /dev/zero under one of the
    // names would end up here.
    QVERIFY2(run.run(), "the run hung");
    // The hostile names do not stop the run: it ends normally with its one track done.
    QCOMPARE(run.message, QStringLiteral("All tasks finished."));
    QCOMPARE(run.done.size(), 1);

    // Nothing outside changed or appeared.
    for (const QString &user_file : user_files) {
        QCOMPARE(read_all(user_file), OUTSIDE_BYTES);
        QVERIFY(!QFileInfo::exists(user_file + QStringLiteral(".not-there")));
    }
    // The count equals the planted targets, so no dangling target was created beside them.
    QCOMPARE(file_names(outside.path()).size(), names.size());
    // Each name is now a regular file of ours with what belongs there.
    for (const QString &name : names)
        QCOMPARE(file_kind(QDir(folder).filePath(name)), FileKind::Regular);
    const QString audio = PipelineFixture::stem(static_dawn()) + QStringLiteral(".m4a");
    // The new playlist lists the downloaded file.
    QVERIFY(read_all(QDir(folder).filePath(QStringLiteral("Road Trip.m3u8"))).contains(audio.toUtf8()));
    const DownloadRecord record(folder);
    // The record was rewritten as a regular file and names the new audio.
    QCOMPARE(record.existing_file(track_of(fixture, static_dawn()), QStringLiteral("m4a"))->file_name, audio);
    QCOMPARE(scratch_files(folder), QStringList());
}

void TestOutputSafety::a_failed_step_keeps_the_earlier_file_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("row_cause");
    // The converted file may never reach the final name, whatever the tool says.
    QTest::newRow("conversion refused") << "FAKE_FFMPEG_FAIL=all"
                                        << "Conversion failed!";
    // The tool exits with status 0 on a full disk, so the run has to judge the output itself. The
    // row's error must name the cause.
    QTest::newRow("conversion cut off, disk full, status 0") << "FAKE_FFMPEG_CUT=nospace"
                                                             << "No space left on device";
    QTest::newRow("conversion cut off silently, status 0") << "FAKE_FFMPEG_CUT=silent"
                                                           << "converted file";
    QTest::newRow("conversion is no audio, status 0") << "FAKE_FFMPEG_GARBAGE=1"
                                                      << "converted file";
    // An empty cause matches any error, because contains("") is always true. For a killed ffmpeg
    // only the failure itself is checked.
    QTest::newRow("ffmpeg killed") << "FAKE_FFMPEG_KILL=1"
                                   << "";
}

void TestOutputSafety::a_failed_step_keeps_the_earlier_file()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    QFETCH(QString, failure);
    QFETCH(QString, row_cause);
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_track(static_dawn());
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    // Splits "NAME=value" at its first "=" into the variable the fake ffmpeg reads and its value.
    env.set(failure.section(QLatin1Char('='), 0, 0).toLatin1().constData(), failure.section(QLatin1Char('='), 1));

    // An earlier run's good file, its record entry and its playlist.
    const QString folder = out.mkdir(QStringLiteral("Road Trip"));
    const QString audio = out.write(
        QStringLiteral("Road Trip/") + PipelineFixture::stem(static_dawn()) + QStringLiteral(".m4a"), EARLIER_AUDIO);
    const Track track = track_of(fixture, static_dawn());
    // Records the earlier file under a video id of its own, as a previous run would.
    QCOMPARE(record_download(folder, track, QStringLiteral("earlierVid1"), audio), QString());
    const QString record_path = QDir(folder).filePath(QString::fromLatin1(DOWNLOAD_RECORD_NAME));
    // The record's bytes are kept to show that the failed run leaves them unchanged.
    const QByteArray record_bytes = read_all(record_path);
    const QString playlist = out.write(QStringLiteral("Road Trip/Road Trip.m3u"), "#EXTM3U\nearlier\n");
    // The names before the run. The same list afterwards shows that no scratch file or partial
    // conversion stays.
    const QStringList files_before = file_names(folder);

    // Fetched again, as --redownload does.
    RunOptions options;
    options.yt_dlp_path = PipelineFixture::ytdlp_program();
    // The fake ffmpeg obeys the variable set above, while yt-dlp stays the fixture's.
    options.ffmpeg_path = fake_tool(QStringLiteral("fake-ffmpeg"));
    // Without this, the recorded track would be kept and nothing would be converted.
    options.skip_downloaded = false;
    auto worker = make_worker(fixture.write_csv(), out.path(), options);
    RunRecord run(*worker);
    QVERIFY2(run.run(), "the run hung");

    // The one track fails and none is done.
    QCOMPARE(run.done.size(), 0);
    QCOMPARE(run.failed.size(), 1);
    QVERIFY2(run.failed[0].error.contains(row_cause), qPrintable(run.failed[0].error));
    // The earlier file, its entry and the playlist are as they were; nothing else stays.
    QCOMPARE(read_all(audio), EARLIER_AUDIO);
    QCOMPARE(read_all(record_path), record_bytes);
    QCOMPARE(read_all(playlist), QByteArray("#EXTM3U\nearlier\n"));
    QCOMPARE(file_names(folder), files_before);
    // Only a full disk stops the whole run, with a message that says so.
    if (failure.contains(QLatin1String("nospace")))
        QVERIFY2(run.message.startsWith(QLatin1String("Stopped: Disk full.")), qPrintable(run.message));
}

void TestOutputSafety::same_names_get_their_own_files()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    // The same artists and title on two albums: two tracks, one name after cleaning.
    PipelineFixture::Row live = static_dawn();
    // Same artists and title on another album: a second track whose cleaned name collides with the
    // first.
    live.album = QStringLiteral("Hiss (Live)");
    PipelineFixture::Row shouted = static_dawn();
    shouted.title = QStringLiteral("Static Dawn?"); // "?" becomes "_": a third name, not the same
    fixture.add_track(static_dawn());
    fixture.add_track(live);
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    const QString csv = fixture.write_csv();
    const QString folder = out.path(QStringLiteral("Road Trip"));
    const QString first = PipelineFixture::stem(static_dawn()) + QStringLiteral(".m4a");
    // The second track gets " (2)" before the extension.
    const QString second = PipelineFixture::stem(static_dawn()) + QStringLiteral(" (2).m4a");
    QByteArray first_bytes;
    {
        const auto worker = make_worker(csv, out.path(), QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
        RunRecord run(*worker);
        QVERIFY(run.run());
        QCOMPARE(run.done.size(), 2);
        QCOMPARE(run.results[0].file_path, std::optional<QString>(QDir(folder).filePath(first)));
        QCOMPARE(run.results[1].file_path, std::optional<QString>(QDir(folder).filePath(second)));
        first_bytes = read_all(QDir(folder).filePath(first));
    }
    const QByteArray list = read_all(QDir(folder).filePath(QStringLiteral("Road Trip.m3u8")));
    // Each file is listed on a line of its own in the playlist.
    QVERIFY2(list.contains("\n" + first.toUtf8() + "\n") && list.contains("\n" + second.toUtf8() + "\n"),
             list.constData());

    // Again, with the rows the other way round: each track keeps its own file.
    PipelineFixture::Row rows[] = {live, static_dawn()};
    // The same two rows, written by hand in reverse order, with the live album first.
    QByteArray csv_again = "Track name,Artist name,Album,Playlist name,Duration (ms)\n";
    for (const auto &row : rows)
        csv_again += (row.title + ',' + row.artists + ',' + row.album + QStringLiteral(",Road Trip,200000\n")).toUtf8();
    const QString reversed = runs.write(QStringLiteral("reversed.csv"), csv_again);
    // Clears the first run's requests so the check below sees only what the second run asks.
    fixture.service().clear_requests();
    {
        const auto worker = make_worker(reversed, out.path(), QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
        RunRecord run(*worker);
        QVERIFY(run.run());
        // Both tracks are recorded, so neither is searched or fetched again.
        QCOMPARE(network_requests(fixture.service()), QStringList());
        // The live track now comes first yet keeps "(2)", and the other keeps the plain name. The
        // record matches by track, not by row order.
        QCOMPARE(run.results[0].file_path, std::optional<QString>(QDir(folder).filePath(second)));
        QCOMPARE(run.results[1].file_path, std::optional<QString>(QDir(folder).filePath(first)));
    }
    // The first file was not rewritten.
    QCOMPARE(read_all(QDir(folder).filePath(first)), first_bytes);
}

void TestOutputSafety::kept_rows_name_the_file_that_is_there()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_track({QStringLiteral("Waterloo"), QStringLiteral("Abba"), QStringLiteral("Waterloo"),
                       QStringLiteral("waterloo001"), Video::Audio});
    TempTree out;
    // An earlier export spelled the band in capitals; the record folds case,
    // so the row is kept, and its file keeps its name.
    const QString folder = out.mkdir(QStringLiteral("Road Trip"));
    // The file carries the capitalised spelling of the earlier export.
    const QString file = out.write(QStringLiteral("Road Trip/ABBA - Waterloo.m4a"), EARLIER_AUDIO);
    Track earlier;
    earlier.title = QStringLiteral("Waterloo");
    earlier.artists = QStringLiteral("ABBA");
    earlier.album = QStringLiteral("Waterloo");
    // Recorded with the same video id as the fixture's row.
    QCOMPARE(record_download(folder, earlier, QStringLiteral("waterloo001"), file), QString());

    const auto worker =
        make_worker(fixture.write_csv(), out.path(), QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
    RunRecord run(*worker);
    QVERIFY(run.run());
    // The stand-in file is no real MP4: its tags cannot be brought up to the
    // export's spelling, and the row's second line says so.
    const QStringList statuses = run.events.filter(QStringLiteral("status "));
    // There is one status event for the one row. Its first line names the kept file as it is
    // spelled on disk.
    QCOMPARE(statuses.size(), 1);
    QCOMPARE(statuses.first().section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("status 0 Done (already downloaded) → ABBA - Waterloo.m4a"));
    // Both playlists list the file by its name on disk. A name built from the new spelling "Abba"
    // would point at no file.
    for (const char *suffix : {".m3u8", ".m3u"}) {
        const QByteArray list = read_all(QDir(folder).filePath(QStringLiteral("Road Trip") + QLatin1String(suffix)));
        QVERIFY2(list.contains("\nABBA - Waterloo.m4a\n"), list.constData());
        QVERIFY2(!list.contains("Abba - Waterloo.m4a"), list.constData());
    }
}

void TestOutputSafety::another_format_replaces_only_our_own_file()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_track(static_dawn());
    PipelineFixture::Row hum{QStringLiteral("Brown Hum"), QStringLiteral("Hum Trio"), QStringLiteral("Low End"),
                             QStringLiteral("brownHum001"), Video::Audio};
    fixture.add_track(hum);
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    const QString csv = fixture.write_csv();
    const QString folder = out.path(QStringLiteral("Road Trip"));
    {
        const auto worker = make_worker(csv, out.path(), QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
        RunRecord run(*worker);
        QVERIFY(run.run());
        QCOMPARE(run.done.size(), 2);
    }
    // The second track's file is replaced by one of the person's own.
    const QString own = QDir(folder).filePath(PipelineFixture::stem(hum) + QStringLiteral(".m4a"));
    // The file is removed and written anew, so it is a new file of the person's, not the one the
    // run wrote.
    QVERIFY(QFile::remove(own));
    out.write(QStringLiteral("Road Trip/") + QFileInfo(own).fileName(), "the person's own file");
    // (The record no longer holds it: the person's file is not ours.)
    QVERIFY(QFile::remove(QDir(folder).filePath(QString::fromLatin1(DOWNLOAD_RECORD_NAME))));
    // The record is rebuilt holding static_dawn alone, with its m4a file.
    QCOMPARE(record_download(folder, track_of(fixture, static_dawn()), static_dawn().video_id,
                             QDir(folder).filePath(PipelineFixture::stem(static_dawn()) + QStringLiteral(".m4a"))),
             QString());
    {
        // The same rows again, now asking for MP3.
        const auto worker = make_worker(csv, out.path(), QStringLiteral("mp3"), PipelineFixture::ytdlp_program());
        RunRecord run(*worker);
        QVERIFY(run.run());
        // Both tracks are done: hum is fetched as MP3 as well, beside the person's file.
        QCOMPARE(run.done.size(), 2);
    }
    const QStringList files = file_names(folder);
    // Our own earlier M4A went once its MP3 was in place; the person's file stays.
    QVERIFY(!files.contains(PipelineFixture::stem(static_dawn()) + QStringLiteral(".m4a")));
    QVERIFY(files.contains(PipelineFixture::stem(static_dawn()) + QStringLiteral(".mp3")));
    QCOMPARE(read_all(own), QByteArray("the person's own file"));
    QVERIFY(files.contains(PipelineFixture::stem(hum) + QStringLiteral(".mp3")));
}

void TestOutputSafety::a_record_naming_other_files_removes_none()
{
    // A record is a file in a folder others may write: an entry that names a
    // file of the person's as the track's audio or lyrics costs them nothing.
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_track(static_dawn());
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    const QString csv = fixture.write_csv();
    const QString folder = out.mkdir(QStringLiteral("Road Trip"));
    const QString thesis = out.write(QStringLiteral("Road Trip/thesis.odt"), "the person's thesis");
    const QString notes = out.write(QStringLiteral("Road Trip/thesis.txt"), "the person's notes");
    const Track track = track_of(fixture, static_dawn());
    // The entry names the thesis as the track's audio and the notes as its lyrics.
    QCOMPARE(DownloadRecord(folder).note(track, static_dawn().video_id, thesis, notes), QString());

    const auto worker = make_worker(csv, out.path(), QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
    RunRecord run(*worker);
    QVERIFY(run.run());
    // The track is fetched anew and done.
    QCOMPARE(run.done.size(), 1);

    QCOMPARE(read_all(thesis), QByteArray("the person's thesis"));
    QCOMPARE(read_all(notes), QByteArray("the person's notes"));
    const std::optional<RecordedDownload> entry = DownloadRecord(folder).entry(track);
    QVERIFY(entry);
    // The entry now names an m4a file and no lyrics: the thesis and the notes are gone from it,
    // though not from the folder.
    QCOMPARE(QFileInfo(entry->file_name).suffix(), QStringLiteral("m4a"));
    QCOMPARE(entry->lyrics_file_name, QString());
    // The log states that the named file was left as it is.
    QVERIFY(read_app_log().contains(
        QStringLiteral("the record names '%1' as the track's earlier file; left as it is").arg(thesis)));
}

void TestOutputSafety::deletable_only_inside_the_output_folder_data()
{
    // Paths are under one temporary folder holding:
    //   out/Mix/song.m4a  out/Mix/sub/  out-more/song.m4a  elsewhere/song.m4a
    //   out/Mix/away -> elsewhere   out/Mix/linked.m4a -> elsewhere/song.m4a   via -> out
    QTest::addColumn<QString>("path"); // empty: none given
    QTest::addColumn<QString>("output"); // the output folder; empty: none chosen
    QTest::addColumn<QString>("expected"); // the entry Skip Song may delete; empty: none
    // A file inside the output folder may be deleted.
    QTest::newRow("own_file") << "out/Mix/song.m4a"
                              << "out"
                              << "out/Mix/song.m4a";
    // A file that is gone may still be named, since its folder exists inside the output.
    QTest::newRow("gone_file_in_own_folder") << "out/Mix/gone.m4a"
                                             << "out"
                                             << "out/Mix/gone.m4a";
    QTest::newRow("no_path") << ""
                             << "out"
                             << "";
    // With no output folder chosen, nothing is deletable.
    QTest::newRow("no_output_folder") << "out/Mix/song.m4a"
                                      << ""
                                      << "";
    QTest::newRow("outside") << "elsewhere/song.m4a"
                             << "out"
                             << "";
    // "out-more" shares the text prefix "out" but lies beside it, so the check has to compare
    // whole path parts.
    QTest::newRow("folder_named_alike") << "out-more/song.m4a"
                                        << "out"
                                        << "";
    // After the ".." parts are resolved, the path leads out of the folder.
    QTest::newRow("climbing_out") << "out/Mix/../../elsewhere/song.m4a"
                                  << "out"
                                  << "";
    // The path runs through a folder link inside out to elsewhere, so it is refused.
    QTest::newRow("through_a_folder_link") << "out/Mix/away/song.m4a"
                                           << "out"
                                           << "";
    // The link is ours to remove; what it points to stays.
    QTest::newRow("link_inside") << "out/Mix/linked.m4a"
                                 << "out"
                                 << "out/Mix/linked.m4a";
    // A folder is never a deletable entry.
    QTest::newRow("a_folder") << "out/Mix/sub"
                              << "out"
                              << "";
    // "out/Mix/.." resolves to out itself.
    QTest::newRow("dot_dot") << "out/Mix/.."
                             << "out"
                             << "";
    QTest::newRow("the_output_folder_itself") << "out"
                                              << "out"
                                              << "";
    // The file's folder is missing, unlike in gone_file_in_own_folder.
    QTest::newRow("missing_folder") << "out/Gone/song.m4a"
                                    << "out"
                                    << "";
    // With the output given through the link "via", the answer comes in resolved form under out.
    QTest::newRow("output_folder_through_a_link") << "out/Mix/song.m4a"
                                                  << "via"
                                                  << "out/Mix/song.m4a";
    // A file reached through the linked output gives the same resolved entry as one reached
    // directly.
    QTest::newRow("file_through_the_linked_output") << "via/Mix/song.m4a"
                                                    << "out"
                                                    << "out/Mix/song.m4a";
}

void TestOutputSafety::deletable_only_inside_the_output_folder()
{
    QFETCH(QString, path);
    QFETCH(QString, output);
    QFETCH(QString, expected);
    TempTree tree;
    tree.write(QStringLiteral("out/Mix/song.m4a"));
    tree.mkdir(QStringLiteral("out/Mix/sub"));
    tree.write(QStringLiteral("out-more/song.m4a"));
    tree.write(QStringLiteral("elsewhere/song.m4a"));
    QVERIFY(QFile::link(tree.path(QStringLiteral("elsewhere")), tree.path(QStringLiteral("out/Mix/away"))));
    QVERIFY(
        QFile::link(tree.path(QStringLiteral("elsewhere/song.m4a")), tree.path(QStringLiteral("out/Mix/linked.m4a"))));
    QVERIFY(QFile::link(tree.path(QStringLiteral("out")), tree.path(QStringLiteral("via"))));
    // As given, "..", "." and all.
    const auto absolute = [&tree](const QString &relative) {
        return relative.isEmpty() ? QString() : tree.path() + QLatin1Char('/') + relative;
    };
    // The entry names its folder with links resolved.
    const QString root = QFileInfo(tree.path()).canonicalFilePath();
    // Expected paths are built on the canonical root, because tree.path() may itself pass through
    // a link.
    QCOMPARE(deletable_path(absolute(path), absolute(output)),
             expected.isEmpty() ? QString() : root + QLatin1Char('/') + expected);
}

void TestOutputSafety::only_scratch_files_of_ended_runs_go()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_track(static_dawn());
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    const QString folder = out.mkdir(QStringLiteral("Road Trip"));
    // Names carrying this id belong to a run that has ended, and the run may clear them.
    const qint64 gone = ended_process_id();
    QProcess alive;
    // A live process, kept alive through the run, whose id marks a run still going. It is killed
    // once the run ends.
    alive.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(alive.waitForStarted());
    const QString dead_download = QStringLiteral("tunwick-noiseDawn01-%1-3.m4a.part").arg(gone);
    const QString dead_save = QStringLiteral("tunwick-save-%1-9.tmp").arg(gone);
    const QString running = QStringLiteral("tunwick-noiseDawn01-%1-1.tmp").arg(alive.processId());
    // A scratch name of an ended run, but a link. Both the link and its target must stay.
    const QString link = QStringLiteral("tunwick-x-%1-1.tmp").arg(gone);
    out.write(QStringLiteral("Road Trip/") + dead_download, "killed during a download");
    out.write(QStringLiteral("Road Trip/") + dead_save, "killed during a save");
    out.write(QStringLiteral("Road Trip/") + running, "another run, still going");
    // Starts with "tunwick-" but carries no owner id, so it is the user's.
    out.write(QStringLiteral("Road Trip/tunwick-notes.txt"), "the user's");
    // Matches no scratch pattern at all.
    out.write(QStringLiteral("Road Trip/Noise Band - Static Dawn.tmp"), "an older version's, not ours to judge");
    const QString user_file = runs.write(QStringLiteral("target"), OUTSIDE_BYTES);
    QVERIFY(QFile::link(user_file, QDir(folder).filePath(link)));
    // The private folders of downloads: a killed run's, a running one's, and a
    // link under such a name to a folder of the user's.
    const QString dead_folder = QStringLiteral("tunwick-dl-%1-2.AbCdEfGh").arg(gone);
    const QString running_folder = QStringLiteral("tunwick-dl-%1-1.IjKlMnOp").arg(alive.processId());
    const QString folder_link = QStringLiteral("tunwick-dl-%1-3.QrStUvWx").arg(gone);
    // A file inside the ended run's private folder. Removing the folder takes what it holds with
    // it.
    out.write(QStringLiteral("Road Trip/") + dead_folder + QStringLiteral("/tunwick-noiseDawn01-1-1.webm.part"),
              "killed during a download");
    out.write(QStringLiteral("Road Trip/") + running_folder + QStringLiteral("/tunwick-x-1-1.tmp"), "still going");
    const QString user_folder = runs.mkdir(QStringLiteral("albums"));
    const QString user_album = runs.write(QStringLiteral("albums/song.m4a"), OUTSIDE_BYTES);
    // A link under an ended run's folder name, pointing at a folder of the user's.
    QVERIFY(QFile::link(user_folder, QDir(folder).filePath(folder_link)));

    const auto worker =
        make_worker(fixture.write_csv(), out.path(), QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
    RunRecord run(*worker);
    QVERIFY(run.run());
    alive.kill();
    alive.waitForFinished();

    const QStringList left = file_names(folder);
    // Both of the ended run's scratch files are gone.
    QVERIFY(!left.contains(dead_download));
    QVERIFY(!left.contains(dead_save));
    for (const QString &kept :
         {running, link, QStringLiteral("tunwick-notes.txt"), QStringLiteral("Noise Band - Static Dawn.tmp")})
        QVERIFY2(left.contains(kept), qPrintable(kept));
    QCOMPARE(read_all(user_file), OUTSIDE_BYTES);
    const QStringList folders = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QVERIFY(!folders.contains(dead_folder));
    QVERIFY(folders.contains(running_folder));
    // The link is still a link, and the album behind it keeps its bytes.
    QVERIFY(QFileInfo(QDir(folder).filePath(folder_link)).isSymLink());
    QCOMPARE(read_all(user_album), OUTSIDE_BYTES);
}

void TestOutputSafety::only_the_tracks_own_lrc_goes_with_it_data()
{
    // In out/Mix: "A - T.m4a" and what the record names as its lyrics, planted as given.
    QTest::addColumn<QString>("recorded"); // the lyrics file name the record gives
    QTest::addColumn<int>("planted"); // what is under "A - T.lrc"
    QTest::addColumn<bool>("goes");
    QTest::newRow("its own lrc") << "A - T.lrc" << int(Planted::Regular) << true;
    // The record names the lrc but it is gone, so there is nothing to delete.
    QTest::newRow("its own lrc, gone") << "A - T.lrc" << int(Planted::Missing) << false;
    QTest::newRow("a document of the person's") << "thesis.odt" << int(Planted::Regular) << false;
    // Another track's lrc does not belong to this track.
    QTest::newRow("another track's lrc") << "B - U.lrc" << int(Planted::Regular) << false;
    // The audio is never taken as its own lyrics.
    QTest::newRow("the audio file itself") << "A - T.m4a" << int(Planted::Regular) << false;
    // The right name, but a link. The FIFO and folder rows below are refused the same way.
    QTest::newRow("the lrc is a link out") << "A - T.lrc" << int(Planted::LinkToOutside) << false;
    QTest::newRow("the lrc is a FIFO") << "A - T.lrc" << int(Planted::Fifo) << false;
    QTest::newRow("the lrc is a folder") << "A - T.lrc" << int(Planted::Folder) << false;
    // Nothing recorded means nothing goes, even with "A - T.lrc" present.
    QTest::newRow("none recorded") << "" << int(Planted::Regular) << false;
}

void TestOutputSafety::only_the_tracks_own_lrc_goes_with_it()
{
    QFETCH(QString, recorded);
    QFETCH(int, planted);
    QFETCH(bool, goes);
    TempTree tree;
    const QString out = tree.mkdir(QStringLiteral("out"));
    const QString audio = tree.write(QStringLiteral("out/Mix/A - T.m4a"), "audio");
    const QString outside = tree.write(QStringLiteral("elsewhere/lyrics.lrc"), OUTSIDE_BYTES);
    const QString own = tree.path(QStringLiteral("out/Mix/A - T.lrc"));
    // The data holds Planted as an int. Each case plants the track's own lrc name, and Missing
    // leaves it absent.
    switch (Planted(planted)) {
    case Planted::Regular:
        tree.write(QStringLiteral("out/Mix/A - T.lrc"), "[00:01.00] la\n");
        break;
    case Planted::LinkToOutside:
        QVERIFY(QFile::link(outside, own));
        break;
    case Planted::Fifo:
        QCOMPARE(mkfifo(QFile::encodeName(own).constData(), 0600), 0);
        break;
    case Planted::Folder:
        tree.mkdir(QStringLiteral("out/Mix/A - T.lrc"));
        break;
    default:
        break;
    }
    // When the record names some other file, that file is made real, so a refusal cannot come from
    // its absence.
    if (!recorded.isEmpty() && recorded != QFileInfo(own).fileName() && recorded != QFileInfo(audio).fileName())
        tree.write(QStringLiteral("out/Mix/") + recorded, "the person's own");

    // The result is the absolute path of the track's own lrc in "goes" rows and an empty string
    // otherwise.
    QCOMPARE(companion_lyrics_path(audio, recorded, out), goes ? QFileInfo(own).absoluteFilePath() : QString());
    // Whenever the record names anything but the track's own lrc, the log notes that path as kept.
    if (!recorded.isEmpty() && recorded != QFileInfo(own).fileName())
        QVERIFY(read_app_log().contains(
            QStringLiteral("skip kept file: path='%1'").arg(tree.path(QStringLiteral("out/Mix/") + recorded))));
}

void TestOutputSafety::without_a_trash_only_a_yes_deletes_data()
{
    QTest::addColumn<bool>("has_trash");
    QTest::addColumn<QString>("answer"); // to "delete for good?"; "" when it must not be asked
    QTest::addColumn<int>("outcome");
    QTest::newRow("trash: no question") << true << "" << int(Removal::Trashed);
    QTest::newRow("no trash, no: kept") << false << "no" << int(Removal::Kept);
    QTest::newRow("no trash, yes: deleted") << false << "yes" << int(Removal::Deleted);
    // "none" leaves no callback, so there is no one to ask.
    QTest::newRow("no trash, nobody to ask: kept") << false << "none" << int(Removal::Kept);
}

void TestOutputSafety::without_a_trash_only_a_yes_deletes()
{
    QFETCH(bool, has_trash);
    QFETCH(QString, answer);
    QFETCH(int, outcome);
    TempTree tree;
    EnvironmentGuard env;
    // A data folder that is a file: no trash can be made in it.
    const QString data = has_trash ? tree.mkdir(QStringLiteral("share")) : tree.write(QStringLiteral("share"));
    // The trash lives under XDG_DATA_HOME, so pointing it at a file leaves no trash to move into.
    env.set("XDG_DATA_HOME", data);
    const QString audio = tree.write(QStringLiteral("out/Mix/A - T.m4a"), "audio");
    const QString lyrics = tree.write(QStringLiteral("out/Mix/A - T.lrc"), "lyrics");
    int asked = 0;
    DeleteForGood ask;
    // ask stays empty for "none".
    if (answer != QLatin1String("none"))
        ask = [&asked, answer] {
            ++asked;
            return answer == QLatin1String("yes");
        };

    // Qt's trash, refused, may still move the file under the working folder: it must not stay there.
    const QString working = QDir::currentPath();
    const QString here = tree.mkdir(QStringLiteral("working"));
    // Works in an empty folder of the tree, restored right after, so anything left there can be
    // found.
    QVERIFY(QDir::setCurrent(here));
    const QList<Removal> removals = remove_to_trash({audio, lyrics}, ask, QStringLiteral("test"));
    QVERIFY(QDir::setCurrent(working));
    QStringList left_here;
    for (QDirIterator it(here, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();)
        left_here << it.next();
    QCOMPARE(left_here, QStringList());
    // Both files get the same outcome.
    QCOMPARE(removals, (QList<Removal>{Removal(outcome), Removal(outcome)}));
    // Asked once for both files, and only when the trash refused.
    QCOMPARE(asked, answer == QLatin1String("yes") || answer == QLatin1String("no") ? 1 : 0);
    // The files stay on disk only when the outcome is Kept.
    const bool there = Removal(outcome) == Removal::Kept;
    QCOMPARE(QFile::exists(audio), there);
    QCOMPARE(QFile::exists(lyrics), there);
    // A trashed audio file lands in share/Trash/files.
    QCOMPARE(QFile::exists(tree.path(QStringLiteral("share/Trash/files/A - T.m4a"))),
             Removal(outcome) == Removal::Trashed);
    const QString logged = read_app_log();
    if (Removal(outcome) == Removal::Kept)
        QVERIFY(logged.contains(
            QStringLiteral("test kept file: path='%1' (the trash did not take it; not deleted for good)").arg(audio)));
    else if (Removal(outcome) == Removal::Deleted)
        QVERIFY(logged.contains(QStringLiteral("test deleted file (no trash): path='%1'").arg(lyrics)));
}

void TestOutputSafety::a_folder_in_use_is_refused()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_track(static_dawn());
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    const QString folder = out.mkdir(QStringLiteral("Road Trip"));
    // The lock sits inside the output folder under FOLDER_LOCK_NAME.
    const QString lock_path = QDir(folder).filePath(QString::fromLatin1(FOLDER_LOCK_NAME));
    const QString csv = fixture.write_csv();
    {
        // Another run holds the folder (a lock of a live process, not this run's own).
        QLockFile other(lock_path);
        // tryLock(0) takes the lock without waiting, so it is held for the whole block.
        QVERIFY(other.tryLock(0));
        const auto worker = make_worker(csv, out.path(), QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
        RunRecord run(*worker);
        QVERIFY(run.run());
        // The refusal names the folder in native separators.
        QVERIFY2(run.message.contains(QLatin1String("Another Tunwick run")), qPrintable(run.message));
        QVERIFY2(run.message.contains(QDir::toNativeSeparators(folder)), qPrintable(run.message));
        // The run is refused before any search, so no request reached the service.
        QCOMPARE(network_requests(fixture.service()), QStringList());
        // Only the lock remains; the run wrote nothing in the folder.
        QCOMPARE(file_names(folder), QStringList{QString::fromLatin1(FOLDER_LOCK_NAME)});
    }
    // A lock left by a run that was killed is taken over.
    {
        QFile stale(lock_path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        // Written in QLockFile's layout: process id, application name and host name, each on a
        // line of its own. An ended id on this host marks the lock as stale.
        stale.write(QByteArray::number(ended_process_id()) + "\ntunwick-cli\n" + QSysInfo::machineHostName().toUtf8()
                    + "\n");
    }
    const auto worker = make_worker(csv, out.path(), QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
    RunRecord run(*worker);
    QVERIFY(run.run());
    QCOMPARE(run.message, QStringLiteral("All tasks finished."));
    // The run takes the stale lock over and releases it at its end.
    QVERIFY(!QFileInfo::exists(lock_path));
}

void TestOutputSafety::stop_ends_a_search_in_flight()
{
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_track(static_dawn());
    // The search service takes the request and never answers.
    fixture.service().route("POST", QStringLiteral("/youtubei/v1/search"), [](const FakeRequest &) {
        FakeResponse response;
        response.stall = true;
        return response;
    });
    TempTree out;
    const auto worker = make_worker(fixture.write_csv(), out.path(), QStringLiteral("m4a"), QStringLiteral("yt-dlp"));
    RunRecord run(*worker);
    worker->start();
    // Waits until the request has arrived, so the stop comes while the search is in flight.
    QVERIFY(QTest::qWaitFor([&] { return !network_requests(fixture.service()).isEmpty(); }, 20000));
    QElapsedTimer since_stop;
    since_stop.start();
    worker->stop();
    // The wait allows up to 10 s, but the check below demands that the run ends within 5 s of the
    // stop.
    QVERIFY(QTest::qWaitFor([&] { return run.finished; }, 10000));
    QVERIFY2(since_stop.elapsed() < 5000, qPrintable(QString::number(since_stop.elapsed())));
    worker->wait();
    // A stop mid-search ends the run with this message.
    QCOMPARE(run.message, QStringLiteral("Stopped (partial results saved)."));
    // The track was not searched: it is neither skipped nor failed.
    QCOMPARE(run.skipped.size(), 0);
    QCOMPARE(run.failed.size(), 0);
}

void TestOutputSafety::requests_have_a_whole_deadline()
{
    FakeYouTubeService service;
    // A byte every 100 ms: the wait for the next piece of data never runs out.
    service.route("GET", QStringLiteral("/slow"), [](const FakeRequest &) {
        FakeResponse response;
        // 10000 bytes at one byte per 100 ms would take about 1000 s to arrive.
        response.body = QByteArray(10000, 'x');
        response.trickle_ms = 100;
        return response;
    });
    HttpRequest request;
    request.url = QUrl(service.origin() + QStringLiteral("/slow"));
    // The wait between pieces of data is never reached, since a byte arrives every 100 ms. Only
    // the 1500 ms whole deadline below can end the request.
    request.timeout_ms = 1000;
    request.total_timeout_ms = 1500;
    QElapsedTimer timer;
    timer.start();
    const HttpResponse response = http_request(request);
    QVERIFY(response.timed_out);
    // 4000 ms leaves room above the 1500 ms deadline.
    QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));

    // A stop flag ends the wait at once, whatever the deadlines.
    std::atomic_bool stop{false};
    // The whole deadline is now far away, so only the flag can end the request quickly.
    request.total_timeout_ms = 60000;
    request.cancel = &stop;
    // The flag is set 300 ms after the request starts.
    QTimer::singleShot(300, [&] { stop.store(true); });
    timer.restart();
    const HttpResponse stopped = http_request(request);
    QVERIFY(stopped.cancelled);
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));

    // An answer larger than allowed ends the request too.
    request.cancel = nullptr;
    // Five bytes against a 10000-byte body.
    request.max_body_bytes = 5;
    const HttpResponse large = http_request(request);
    QVERIFY(large.too_large);
}

void TestOutputSafety::no_private_cookie_copy_means_no_cookies()
{
    TempTree home;
    // A cookie file in the Netscape format with one entry.
    const QByteArray content = "# Netscape HTTP Cookie File\n.youtube.com\tTRUE\t/\tTRUE\t0\tPREF\tx\n";
    const QString cookies = home.write(QStringLiteral("cookies.txt"), content);
    const QString not_a_folder = home.write(QStringLiteral("a-file"), "x");
    // No temporary folder to make the copy in: never the user's file instead,
    // nor a copy in the working folder.
    for (const QString &temp : {home.path(QStringLiteral("no-such-folder")), not_a_folder}) {
        EnvironmentGuard env;
        env.set("TMPDIR", temp);
        // The entries of the working folder before the attempt; the same list afterwards shows no
        // copy was made there.
        const QStringList before = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        bool threw = false;
        try {
            const PrivateCookieFile copy({QStringLiteral("yt-dlp"), QStringLiteral("--cookies"), cookies});
            // Even if a copy object were made, its arguments must not pass the user's file. The
            // threw check below requires a throw in both cases.
            QVERIFY(!copy.args().contains(cookies));
        } catch (const Error &error) {
            threw = true;
            // The message says the cookies were not used.
            QVERIFY2(error.message().contains(QLatin1String("was not used")), qPrintable(error.message()));
        }
        QVERIFY2(threw, qPrintable(temp));
        QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }
    QCOMPARE(read_all(cookies), content);

    // Copies of runs that were killed go; a running one's stays.
    TempTree temp;
    // A copy named with an ended process's id belongs to a killed run.
    const QString dead = temp.mkdir(QStringLiteral("tunwick-cookies-%1-AbCdEf").arg(ended_process_id()));
    QFile::copy(cookies, QDir(dead).filePath(QStringLiteral("cookies.txt")));
    const QString mine =
        temp.mkdir(QStringLiteral("tunwick-cookies-%1-GhIjKl").arg(QCoreApplication::applicationPid()));
    // A name with no process id is not judged and stays.
    const QString old_style = temp.mkdir(QStringLiteral("tunwick-cookies-XyZ123"));
    // The call returns the names it removed: only the killed run's copy.
    QCOMPARE(remove_stale_cookie_copies(temp.path()), QStringList{QFileInfo(dead).fileName()});
    QVERIFY(QFileInfo(mine).isDir());
    QVERIFY(QFileInfo(old_style).isDir());
}

QTEST_MAIN(TestOutputSafety)
#include "test_output_safety.moc"
