// A re-run brings the files of an earlier run up to its own options without
// downloading them again: the export's changed tags, a cover, lyrics from a
// loopback LRCLIB and ReplayGain go into the kept file, whose audio stays
// byte for byte; LRCLIB out of reach is asked again by the next run, "none"
// is not. Real yt-dlp, FFmpeg and TagLib.

#include "core/library/download_record.h"
#include "core/platform/process.h"
#include "core/run/pipeline_worker.h"
#include "support/fake_tools.h"
#include "support/pipeline_fixture.h"
#include "support/tag_reading.h"
#include "support/temp_tree.h"
#include "support/worker_run.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

const QString SYNCED = QStringLiteral("[00:00.50] Static hums along\n[00:01.00] Dawn breaks");

PipelineFixture::Row static_dawn(const QString &album = QStringLiteral("Hiss ep"))
{
    return {QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"), album, QStringLiteral("noiseDawn01"),
            PipelineFixture::Video::Audio};
}

// The MD5 of the file's audio packets as they are stored (FFmpeg copies them, decodes nothing).
QByteArray audio_stream_md5(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-map"),
                  QStringLiteral("0:a"), QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
                  QStringLiteral("md5"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    return ffmpeg.readAllStandardOutput().trimmed();
}

// A loopback LRCLIB on the fixture's service: 200 with the lyrics, or status alone.
void serve_lyrics(PipelineFixture &fixture, int status)
{
    fixture.service().route("GET", QStringLiteral("/api/get"), [status](const FakeRequest &) {
        FakeResponse response;
        response.status = status;
        response.content_type = "application/json";
        if (status == 200)
            response.body = QJsonDocument(QJsonObject{{"syncedLyrics", SYNCED}, {"plainLyrics", QJsonValue()}})
                                .toJson(QJsonDocument::Compact);
        return response;
    });
}

int lrclib_requests(const FakeYouTubeService &service)
{
    int count = 0;
    for (const FakeRequest &request : service.requests())
        count += request.path == QLatin1String("/api/get");
    return count;
}

} // namespace

class TestKeptFileUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void kept_files_catch_up_data();
    void kept_files_catch_up();
    void lyrics_unreachable_then_reachable();
    void unreadable_kept_file_stays();

private:
    bool _tools = false;
};

void TestKeptFileUpdate::initTestCase()
{
    register_meta_types();
    _tools = tool_on_path(QStringLiteral("yt-dlp")) && tool_on_path(QStringLiteral("ffmpeg"))
        && tool_on_path(QStringLiteral("ffprobe"));
}

void TestKeptFileUpdate::kept_files_catch_up_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("cover");
    QTest::addColumn<bool>("lyrics");
    QTest::addColumn<bool>("replaygain");
    QTest::addColumn<QString>("album"); // the export's album on the re-run
    QTest::addColumn<QString>("updated"); // the row's "Updated (…)"

    const QString same = QStringLiteral("Hiss ep");
    QTest::newRow("lyrics") << "m4a" << false << true << false << same << "lyrics";
    QTest::newRow("ReplayGain") << "m4a" << false << false << true << same << "ReplayGain";
    QTest::newRow("cover") << "m4a" << true << false << false << same << "cover";
    QTest::newRow("album tag") << "m4a" << false << false << false << "Hiss EP"
                               << "tags";
    QTest::newRow("everything m4a") << "m4a" << true << true << true << "Hiss EP"
                                    << "tags, cover, lyrics, ReplayGain";
    QTest::newRow("everything mp3") << "mp3" << true << true << true << "Hiss EP"
                                    << "tags, cover, lyrics, ReplayGain";
}

void TestKeptFileUpdate::kept_files_catch_up()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    QFETCH(QString, format);
    QFETCH(bool, cover);
    QFETCH(bool, lyrics);
    QFETCH(bool, replaygain);
    QFETCH(QString, album);
    QFETCH(QString, updated);

    PipelineFixture fixture(QStringLiteral("Kept"));
    QVERIFY(fixture.is_ready());
    fixture.add_track(static_dawn());
    serve_lyrics(fixture, 200);
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    env.set("TUNWICK_LRCLIB_URL", fixture.service().origin());
    const QString file = QDir(out.path(QStringLiteral("Kept")))
                             .filePath(PipelineFixture::stem(fixture.rows().first()) + QLatin1Char('.') + format);
    {
        // The first run: no cover, lyrics or ReplayGain.
        const auto worker = make_worker(fixture.write_csv(), out.path(),
                                        worker_options(format, PipelineFixture::ytdlp_program(), false));
        RunRecord run(*worker);
        QVERIFY(run.run());
        QCOMPARE(run.results.value(0).state, TrackState::Done);
    }
    const QByteArray audio = audio_stream_md5(file);
    QVERIFY(!audio.isEmpty());
    QVERIFY(read_cover(file).isEmpty());

    // The re-run with more options and perhaps the album's spelling fixed in the export.
    QByteArray export_bytes = read_file_bytes(fixture.write_csv());
    export_bytes.replace("Hiss ep", album.toUtf8());
    const QString csv = runs.path(QStringLiteral("second.csv"));
    {
        QFile second(csv);
        QVERIFY(second.open(QIODevice::WriteOnly));
        second.write(export_bytes);
    }
    RunOptions options = worker_options(format, PipelineFixture::ytdlp_program(), cover);
    options.library.lyrics = lyrics;
    options.library.replaygain = replaygain;
    fixture.service().clear_requests();
    {
        const auto worker = make_worker(csv, out.path(), options);
        RunRecord run(*worker);
        QVERIFY(run.run());
        QCOMPARE(run.events.filter(QStringLiteral("status 0")),
                 QStringList{QStringLiteral("status 0 Updated (%1) → %2").arg(updated, QFileInfo(file).fileName())});
        const TrackResult result = run.results.value(0);
        QCOMPARE(result.state, TrackState::Updated);
        QCOMPARE(result.updated.join(QStringLiteral(", ")), updated);
        QCOMPARE(result.file_path, std::optional<QString>(file));
        QCOMPARE(run.done.size(), 1);
    }
    // Nothing was searched or downloaded; the cover came as the video's thumbnail.
    const QStringList asked = network_requests(fixture.service());
    QVERIFY2(!asked.contains(QStringLiteral("/youtubei/v1/search"))
                 && asked.filter(QStringLiteral("/media/")).isEmpty(),
             qPrintable(asked.join(QLatin1Char(' '))));
    QCOMPARE(asked.filter(QStringLiteral("/vi/")).isEmpty(), !cover);
    QCOMPARE(lrclib_requests(fixture.service()), lyrics ? 1 : 0);

    QCOMPARE(audio_stream_md5(file), audio);
    const TagMap tags = read_file_tags(file);
    QCOMPARE(tags.value(QStringLiteral("album")), album);
    QCOMPARE(tags.value(QStringLiteral("title")), QStringLiteral("Static Dawn"));
    QCOMPARE(read_cover(file), cover ? fixture.cover() : QByteArray());
    QCOMPARE(tags.value(QStringLiteral("lyrics")).isEmpty(), !lyrics);
    QCOMPARE(QFileInfo::exists(QDir(QFileInfo(file).path()).filePath(QStringLiteral("Noise Band - Static Dawn.lrc"))),
             lyrics);
    QCOMPARE(tags.value(QStringLiteral("TXXX:REPLAYGAIN_TRACK_GAIN")).endsWith(QLatin1String(" dB")), replaygain);
    // The record holds the new file's size: the file is still "ours" for what compares it.
    Track track;
    track.title = QStringLiteral("Static Dawn");
    track.artists = QStringLiteral("Noise Band");
    track.album = album;
    const std::optional<RecordedDownload> entry = DownloadRecord(QFileInfo(file).path()).entry(track);
    QVERIFY(entry);
    QCOMPARE(entry->size, QFileInfo(file).size());
    QCOMPARE(QDir(QFileInfo(file).path()).entryList({QStringLiteral("tunwick-*")}, QDir::Files | QDir::Hidden),
             QStringList());

    // Once up to date, the next run leaves the file alone and asks nobody.
    fixture.service().clear_requests();
    const QByteArray bytes = read_file_bytes(file);
    {
        const auto worker = make_worker(csv, out.path(), options);
        RunRecord run(*worker);
        QVERIFY(run.run());
        QCOMPARE(run.results.value(0).state, TrackState::AlreadyDownloaded);
    }
    QCOMPARE(fixture.service().requests().size(), 0);
    QCOMPARE(read_file_bytes(file), bytes);
}

void TestKeptFileUpdate::lyrics_unreachable_then_reachable()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture(QStringLiteral("Words"));
    QVERIFY(fixture.is_ready());
    fixture.add_track(static_dawn());
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    const QString csv = fixture.write_csv();
    RunOptions options = worker_options(QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
    options.library.lyrics = true;
    const QString folder = out.path(QStringLiteral("Words"));
    const QString name = PipelineFixture::stem(fixture.rows().first()) + QStringLiteral(".m4a");
    const auto run_once = [&](const QString &lrclib, const QString &out_path) {
        EnvironmentGuard lyrics_env;
        lyrics_env.set("TUNWICK_LRCLIB_URL", lrclib);
        const auto worker = make_worker(csv, out_path, options);
        RunRecord run(*worker);
        if (!run.run())
            return QStringLiteral("run did not end");
        const QStringList rows = run.events.filter(QStringLiteral("status 0 "));
        return rows.isEmpty() ? QString() : rows.last();
    };

    // LRCLIB cannot be reached: the file is kept, and the row says why it has no lyrics.
    QCOMPARE(run_once(QStringLiteral("http://127.0.0.1:9"), out.path()),
             QStringLiteral("status 0 Done → %1 (no lyrics: LRCLIB unreachable)").arg(name));
    const QString file = QDir(folder).filePath(name);
    const QByteArray audio = audio_stream_md5(file);
    QVERIFY(!audio.isEmpty());

    // The next run asks again and the kept file gets the lyrics, nothing downloaded.
    serve_lyrics(fixture, 200);
    fixture.service().clear_requests();
    QCOMPARE(run_once(fixture.service().origin(), out.path()),
             QStringLiteral("status 0 Updated (lyrics) → %1").arg(name));
    QCOMPARE(network_requests(fixture.service()), QStringList());
    QCOMPARE(audio_stream_md5(file), audio);
    QVERIFY(!read_file_tags(file).value(QStringLiteral("lyrics")).isEmpty());
    QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("Noise Band - Static Dawn.lrc"))));

    // LRCLIB has none for the song: said so, remembered, and not asked again.
    serve_lyrics(fixture, 404);
    TempTree other;
    QCOMPARE(run_once(fixture.service().origin(), other.path()),
             QStringLiteral("status 0 Done → %1 (no lyrics)").arg(name));
    fixture.service().clear_requests();
    QCOMPARE(run_once(fixture.service().origin(), other.path()),
             QStringLiteral("status 0 Done (already downloaded) → %1 (no lyrics)").arg(name));
    QCOMPARE(lrclib_requests(fixture.service()), 0);
}

void TestKeptFileUpdate::unreadable_kept_file_stays()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture(QStringLiteral("Broken"));
    QVERIFY(fixture.is_ready());
    fixture.add_track(static_dawn());
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    const QString csv = fixture.write_csv();
    const QString file =
        QDir(out.path(QStringLiteral("Broken"))).filePath(PipelineFixture::stem(fixture.rows().first()) + ".m4a");
    {
        const auto worker = make_worker(csv, out.path(), QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
        RunRecord run(*worker);
        QVERIFY(run.run());
    }
    // Someone else's program left the file as no MP4 at all.
    QFile damaged(file);
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write(QByteArray(4096, 'x'));
    damaged.close();
    const QByteArray bytes = read_file_bytes(file);

    RunOptions options = worker_options(QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
    options.library.replaygain = true;
    const auto worker = make_worker(csv, out.path(), options);
    RunRecord run(*worker);
    QVERIFY(run.run());
    QCOMPARE(run.results.value(0).state, TrackState::AlreadyDownloaded);
    const QStringList rows = run.events.filter(QStringLiteral("status 0 "));
    QCOMPARE(rows.size(), 1);
    QVERIFY2(
        rows.first().startsWith(QStringLiteral("status 0 Done (already downloaded) → Noise Band - Static Dawn.m4a\n"
                                               "not updated: ")),
        qPrintable(rows.first()));
    QCOMPARE(read_file_bytes(file), bytes);
    QCOMPARE(QDir(QFileInfo(file).path()).entryList({QStringLiteral("tunwick-*")}, QDir::Files | QDir::Hidden),
             QStringList());
}

QTEST_GUILESS_MAIN(TestKeptFileUpdate)
#include "test_kept_file_update.moc"
