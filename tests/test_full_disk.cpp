// A disk that fills up during a run: every earlier file and playlist stays as
// it was (or is replaced by a complete new one), no cut-off file ever stands
// under a final name, the row and the run say "Disk full", and the run ends
// there instead of asking YouTube for track after track. The output folder is
// a small tmpfs of the test's own, mounted in a mount namespace made before
// any thread starts; where the machine allows none, the tests are skipped.

#include "core/library/download_record.h"
#include "core/model/manual_result.h"
#include "core/platform/safe_file.h"
#include "core/run/single_download_worker.h"
#include "support/fake_tools.h"
#include "support/pipeline_fixture.h"
#include "support/worker_run.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

using Video = PipelineFixture::Video;

const QByteArray EARLIER_AUDIO = "an earlier, good download";
const QByteArray EARLIER_PLAYLIST = "#EXTM3U\n#EXTPLAYLIST:Road Trip\nNoise Band - Static Dawn.m4a\n";
constexpr qint64 DISK_BYTES = 4 * 1024 * 1024;

bool write_text(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    return ok;
}

// A mount namespace of this process, so that it may mount a tmpfs no one else
// sees: as root directly, else inside a user namespace. Only while the process
// has one thread.
bool enter_private_mounts()
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    bool entered = uid == 0 && ::unshare(CLONE_NEWNS) == 0;
    if (!entered && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
        entered = write_text("/proc/self/setgroups", "deny")
            && write_text("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1")
            && write_text("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1");
    }
    return entered && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool private_mounts = false;

// A small file system mounted over a folder for as long as it lives.
class SmallDisk
{
public:
    explicit SmallDisk(const QString &folder) : _folder(QFile::encodeName(folder))
    {
        const QByteArray options = "size=" + QByteArray::number(DISK_BYTES);
        _mounted = ::mount("tmpfs", _folder.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (_mounted)
            ::umount2(_folder.constData(), MNT_DETACH);
    }
    bool mounted() const { return _mounted; }

private:
    QByteArray _folder;
    bool _mounted = false;
};

void fill_disk(const QString &folder, qint64 free_bytes)
{
    struct statvfs status
    {
    };
    QCOMPARE(::statvfs(QFile::encodeName(folder).constData(), &status), 0);
    const qint64 available = static_cast<qint64>(status.f_bavail) * static_cast<qint64>(status.f_frsize);
    QFile filler(QDir(folder).filePath(QStringLiteral(".filler")));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    for (qint64 left = available - free_bytes; left > 0; left -= block.size())
        filler.write(block.constData(), std::min<qint64>(block.size(), left));
    filler.close();
}

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

PipelineFixture::Row static_dawn()
{
    return {QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"), QStringLiteral("Hiss"),
            QStringLiteral("noiseDawn01"), Video::Audio};
}

PipelineFixture::Row brown_hum()
{
    return {QStringLiteral("Brown Hum"), QStringLiteral("Hum Trio"), QStringLiteral("Low End"),
            QStringLiteral("brownHum001"), Video::Audio};
}

Track track_of(const PipelineFixture::Row &row)
{
    Track track;
    track.title = row.title;
    track.artists = row.artists;
    track.album = row.album;
    track.playlist = QStringLiteral("Road Trip");
    track.duration_ms = 20000;
    return track;
}

} // namespace

class TestFullDisk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void a_full_disk_keeps_every_earlier_file_data();
    void a_full_disk_keeps_every_earlier_file();

private:
    bool _tools = false;
};

void TestFullDisk::initTestCase()
{
    register_meta_types();
    register_manual_meta_types();
    if (!private_mounts)
        QSKIP("this machine allows no private mount namespace (no tmpfs of the test's own)");
    _tools = tool_on_path(QStringLiteral("yt-dlp")) && tool_on_path(QStringLiteral("ffmpeg"))
        && tool_on_path(QStringLiteral("ffprobe"));
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
}

void TestFullDisk::a_full_disk_keeps_every_earlier_file_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("free_clips"); // free space in clip sizes
    // The download and its conversion (a copy of the stream) both land in the folder.
    const QList<std::pair<const char *, double>> levels{
        {"no room at all", 0.0}, {"room for half the download", 0.5}, {"room for the download only", 1.5}};
    for (const char *mode : {"new track", "--redownload", "manual download"})
        for (const auto &[level, bytes] : levels)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(mode), QLatin1String(level))))
                << QString::fromLatin1(mode) << bytes;
}

void TestFullDisk::a_full_disk_keeps_every_earlier_file()
{
    QFETCH(QString, mode);
    QFETCH(double, free_clips);
    PipelineFixture fixture(QStringLiteral("Road Trip"), 20.0);
    QVERIFY(fixture.is_ready());
    fixture.add_track(static_dawn());
    fixture.add_track(brown_hum());
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    const SmallDisk disk(out.path());
    QVERIFY(disk.mounted());
    const qint64 free_bytes = static_cast<qint64>(free_clips * QFileInfo(fixture.clip_path()).size());

    // What an earlier run left: the first track's file, its entry, the playlists.
    const QString folder = out.mkdir(QStringLiteral("Road Trip"));
    const QString audio = QDir(folder).filePath(PipelineFixture::stem(static_dawn()) + QStringLiteral(".m4a"));
    const bool earlier_file = mode != QLatin1String("new track");
    if (earlier_file) {
        out.write(QStringLiteral("Road Trip/") + QFileInfo(audio).fileName(), EARLIER_AUDIO);
        QCOMPARE(record_download(folder, track_of(static_dawn()), QStringLiteral("earlierVid1"), audio), QString());
    }
    const QString m3u = out.write(QStringLiteral("Road Trip/Road Trip.m3u"), EARLIER_PLAYLIST);
    const QString m3u8 = out.write(QStringLiteral("Road Trip/Road Trip.m3u8"), EARLIER_PLAYLIST);
    const QString record_path = QDir(folder).filePath(QString::fromLatin1(DOWNLOAD_RECORD_NAME));
    const QByteArray record_bytes = read_all(record_path);
    fill_disk(out.path(), free_bytes);
    const QStringList files_before = file_names(folder);

    QString failure;
    if (mode == QLatin1String("manual download")) {
        Candidate chosen;
        chosen.videoId = static_dawn().video_id;
        RunOptions options;
        options.yt_dlp_path = PipelineFixture::ytdlp_program();
        options.ffmpeg_path = QStringLiteral("ffmpeg");
        SingleDownloadWorker worker(0, track_of(static_dawn()), chosen, out.path(), options);
        QSignalSpy finished(&worker, &SingleDownloadWorker::sig_finished);
        worker.start();
        QVERIFY(worker.wait(300000));
        QVERIFY(finished.wait(10000) || finished.count() == 1);
        const ManualResult result = finished.first().at(1).value<ManualResult>();
        QVERIFY(!result.downloaded);
        failure = result.error.value_or(QString());
    } else {
        const QString csv = fixture.write_csv();
        RunOptions options = worker_options(QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
        options.skip_downloaded = false;
        const auto worker = make_worker(csv, out.path(), options);
        RunRecord run(*worker);
        QVERIFY2(run.run(), "the run hung");
        QCOMPARE(run.done.size(), 0);
        if (run.failed.isEmpty()) {
            // Not even the folder's lock fits: the run ends before its first track.
            failure = run.message;
            QVERIFY2(run.message.contains(QLatin1String("Tunwick cannot write to this folder")), qPrintable(failure));
        } else {
            QCOMPARE(run.failed.size(), 1);
            failure = run.failed[0].error;
            QVERIFY2(run.message.startsWith(QLatin1String("Stopped: Disk full.")), qPrintable(run.message));
            QVERIFY2(run.events.contains(QStringLiteral("status 0 Fail: ") + failure.left(120)), qPrintable(failure));
        }
        // The run ended there: the second track was neither searched nor fetched.
        QVERIFY(!run.results.contains(1));
        for (const QString &path : network_requests(fixture.service()))
            QVERIFY2(!path.contains(brown_hum().video_id), qPrintable(path));
    }
    QVERIFY2(failure.contains(QLatin1String("No space left on device")) || failure.contains(QLatin1String("Errno 28")),
             qPrintable(failure));

    // Everything as it was: the earlier file, its entry, both playlists;
    // nothing cut off under a final name, no scratch file.
    if (earlier_file)
        QCOMPARE(read_all(audio), EARLIER_AUDIO);
    else
        QVERIFY(!QFileInfo::exists(audio));
    QCOMPARE(read_all(record_path), record_bytes);
    QCOMPARE(read_all(m3u), EARLIER_PLAYLIST);
    QCOMPARE(read_all(m3u8), EARLIER_PLAYLIST);
    QCOMPARE(file_names(folder), files_before);
}

int main(int argc, char *argv[])
{
    // Before Qt or anything else starts a thread.
    private_mounts = enter_private_mounts();
    QCoreApplication app(argc, argv);
    TestFullDisk test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_full_disk.moc"
