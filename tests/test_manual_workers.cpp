// The two workers of the resolution panel on their own: one manual download
// with the real yt-dlp and FFmpeg against the loopback fake of YouTube (the
// failures through the stand-in yt-dlp), and one wider candidate search
// through an in-memory search client.

#include "core/model/manual_result.h"
#include "core/platform/error.h"
#include "core/run/alternatives_fetch_worker.h"
#include "core/run/single_download_worker.h"
#include "support/fake_tools.h"
#include "support/fake_youtube_service.h"
#include "support/temp_tree.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

// Exercises SingleDownloadWorker and AlternativesFetchWorker on their own: each is started,
// awaited with wait, and its signals are recorded with QSignalSpy. initTestCase builds a
// two-second AAC noise clip and a noise JPEG cover, registers both with one shared
// FakeYouTubeService under the id aacNoise01 and exports its environment, so every download row
// depends on that setup having run first. The download rows check the status texts, the
// ManualResult, which requests reached the service, and the codec and streams of the written file.
// The failure case runs fake-yt-dlp and reads its recorded argument lists, and the search rows
// inject ListClient through the worker's client factory.
Track noise_track(const QString &playlist)
{
    // Title, artists and album are fixed so the tests can predict the file name "Noise Band -
    // Static.<format>" and the log text "Noise Band — Static"; only the playlist changes from row
    // to row.
    Track track;
    track.title = QStringLiteral("Static");
    track.artists = QStringLiteral("Noise Band");
    track.album = QStringLiteral("Hiss");
    track.playlist = playlist;
    return track;
}

Candidate candidate_for(const QString &video_id)
{
    // Duration 2 matches the two-second clip made in initTestCase; of the match, only videoId is
    // checked later in result.match.
    Candidate candidate;
    candidate.videoId = video_id;
    candidate.title = QStringLiteral("Static");
    candidate.author = QStringLiteral("Noise Band");
    candidate.duration_seconds = 2;
    candidate.source = QStringLiteral("music");
    candidate.score = 0.4;
    return candidate;
}

// A JPEG of noise, well above the size of a placeholder thumbnail.
QByteArray noise_jpeg()
{
    // 160×90 pixels of random colour compress poorly, which keeps the JPEG above the 1024 bytes
    // initTestCase demands; seed 7 gives the same bytes on every run, and OR-ing 0xff000000 makes
    // each pixel fully opaque.
    QImage image(160, 90, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // If saving fails, bytes stays empty and the size check in initTestCase fails rather than a
    // row.
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// The kinds of the file's streams as ffprobe lists them ("audio", "video" for a cover).
QStringList stream_kinds(const QString &path)
{
    QProcess probe;
    // csv=p=0 prints one bare codec_type per line, so splitting on newlines yields one entry per
    // stream, e.g. "audio" then "video" for a file with an embedded cover.
    probe.start(QStringLiteral("ffprobe"),
                {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path});
    // A timeout or a failed start leaves stdout empty, so the result is an empty list rather than
    // an error.
    probe.waitForFinished(30000);
    return QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList status_texts(const QSignalSpy &spy)
{
    QStringList texts;
    // Each sig_status emission carries the row id at 0, the TrackState at 1 and its detail text at
    // 2; the id is ignored and track_state_text turns state and detail into one string.
    for (const QList<QVariant> &arguments : spy)
        texts << track_state_text(arguments.at(1).value<TrackState>(), arguments.at(2).toString());
    return texts;
}

// An in-memory search client: the same answers for every query and filter, or a failure.
class ListClient final : public SearchClient
{
public:
    ListClient(QList<SearchAnswer> answers, QString failure)
        : _answers(std::move(answers)), _failure(std::move(failure))
    { }
    // The query is ignored and only the songs filter returns answers, cut to limit by mid; a
    // non-empty failure throws Error before any filter check.
    QList<SearchAnswer> search(const QString &, const QString &filter, int limit) override
    {
        if (!_failure.isEmpty())
            throw Error(_failure);
        return filter == QLatin1String("songs") ? _answers.mid(0, limit) : QList<SearchAnswer>{};
    }

private:
    QList<SearchAnswer> _answers;
    QString _failure;
};

SearchAnswer answer(const QString &id, const QString &title)
{
    SearchAnswer a;
    a.videoId = id;
    a.title = title;
    // One artist with no channel id, the same for every answer.
    a.artists = QList<Artist>{Artist{QStringLiteral("Noise Band"), std::nullopt}};
    a.duration_seconds = 2;
    return a;
}

} // namespace

class TestManualWorkers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void download_with_real_tools_data();
    void download_with_real_tools();
    void failed_download_reports_in_full();
    void alternatives_search_data();
    void alternatives_search();

private:
    std::unique_ptr<TempTree> _clips;
    std::unique_ptr<FakeYouTubeService> _service;
    QByteArray _cover;
};

void TestManualWorkers::initTestCase()
{
    // The download rows run the real binaries and read the output with ffprobe, so the whole case
    // is skipped unless all three are on PATH.
    for (const char *tool : {"yt-dlp", "ffmpeg", "ffprobe"})
        if (!tool_on_path(QString::fromLatin1(tool)))
            QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    _clips = std::make_unique<TempTree>();
    // Two seconds of AAC in an m4a container, served as the watch audio for aacNoise01 so yt-dlp
    // fetches a stream whose codec is known.
    QVERIFY(make_noise_clip(_clips->path("noise.m4a"), 2, {"-c:a", "aac"}));
    _service = std::make_unique<FakeYouTubeService>();
    _service->export_environment();
    _service->add_watch_audio("aacNoise01", read_file_bytes(_clips->path("noise.m4a")), "m4a", "audio/mp4");
    _cover = noise_jpeg();
    QVERIFY(_cover.size() > 1024);
    _service->add_thumbnail("aacNoise01", "maxresdefault", _cover);
}

void TestManualWorkers::cleanupTestCase()
{
    // Only the service is released here; _clips lives until the test object is destroyed.
    _service.reset();
}

void TestManualWorkers::download_with_real_tools_data()
{
    QTest::addColumn<QString>("playlist");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("embed_art");
    QTest::addColumn<QString>("folder");
    QTest::newRow("no playlist: folder Playlist, m4a with cover") << ""
                                                                  << "m4a" << true << "Playlist";
    QTest::newRow("replaced characters only: folder _, mp3") << "???"
                                                             << "mp3" << true << "_";
    QTest::newRow("embed art off: no cover asked for or written") << "Road Trip"
                                                                  << "m4a" << false << "Road Trip";
}

void TestManualWorkers::download_with_real_tools()
{
    QFETCH(QString, playlist);
    QFETCH(QString, format);
    QFETCH(bool, embed_art);
    QFETCH(QString, folder);
    TempTree out;
    RunOptions options;
    options.format = format;
    options.embed_art = embed_art;
    options.yt_dlp_path = QStringLiteral("yt-dlp");
    options.ffmpeg_path = QStringLiteral("ffmpeg");
    // Requests are cleared for each row so the thumbnail check below sees only this row's traffic.
    _service->clear_requests();
    // The id 4 has to come back unchanged as the first argument of sig_finished.
    SingleDownloadWorker worker(4, noise_track(playlist), candidate_for("aacNoise01"), out.path(), options);
    QSignalSpy statuses(&worker, &SingleDownloadWorker::sig_status);
    QSignalSpy finished(&worker, &SingleDownloadWorker::sig_finished);
    worker.start();
    // Allows up to two minutes for the real yt-dlp and FFmpeg; a timeout fails the row.
    QVERIFY(worker.wait(120000));

    const QString name = QStringLiteral("Noise Band - Static.") + format;
    const QString path = QDir(out.path(folder)).filePath(name);
    // The three status texts come in this order: downloading with the format, tagging, then done
    // with the bare file name.
    QCOMPARE(status_texts(statuses),
             QStringList({QStringLiteral("Downloading (%1)…").arg(format), QStringLiteral("Tagging…"),
                          QStringLiteral("Done → ") + name}));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 4);
    const ManualResult result = finished.at(0).at(1).value<ManualResult>();
    QVERIFY(!result.error);
    QVERIFY(result.downloaded);
    QCOMPARE(result.file_path.value_or(QString()), path);
    QCOMPARE(result.track, noise_track(playlist));
    QCOMPARE(result.match.videoId, QStringLiteral("aacNoise01"));
    QCOMPARE(result.playlist_name, playlist.isEmpty() ? QStringLiteral("Playlist") : playlist);
    // The flag is set even with embed_art off; cover_bytes is then empty.
    QVERIFY(result.carries_cover_bytes);
    // With covers off the thumbnail is not even asked for.
    QCOMPARE(result.cover_bytes.value_or(QByteArray()), embed_art ? _cover : QByteArray());
    // Paths under /vi/ are the thumbnail requests the service saw.
    const auto thumbnail_asked = [](const FakeRequest &request) { return request.path.startsWith("/vi/"); };
    const QList<FakeRequest> requests = _service->requests();
    QCOMPARE(std::any_of(requests.cbegin(), requests.cend(), thumbnail_asked), embed_art);
    // m4a keeps the source AAC codec, while mp3 means the audio was converted.
    QCOMPARE(probe_audio_codec(path), format == QLatin1String("mp3") ? QStringLiteral("mp3") : QStringLiteral("aac"));
    // A written cover shows as a picture stream next to the audio.
    QCOMPARE(stream_kinds(path).contains(QStringLiteral("video")), embed_art);
}

void TestManualWorkers::failed_download_reports_in_full()
{
    TempTree out;
    TempTree runs;
    // 293 x's push the message well past the 120-character cut applied to the status text, while
    // the result and the log must keep it whole.
    const QString long_error = QStringLiteral("ERROR: ") + QString(293, QLatin1Char('x'));
    // fake-yt-dlp records its argument lists under runs and writes long_error to stderr, which
    // makes the download fail.
    qputenv("FAKE_YTDLP_LOG", runs.path().toUtf8());
    qputenv("FAKE_YTDLP_STDERR", long_error.toUtf8());
    const QString cookies = out.write("cookies.txt", "# Netscape HTTP Cookie File\n");
    const Track track = noise_track(QStringLiteral("Road Trip"));
    RunOptions options;
    options.yt_dlp_path = fake_tool("fake-yt-dlp");
    options.ffmpeg_path = QStringLiteral("ffmpeg");
    // Both a browser and a cookies file are set; the loop below checks that only the file form
    // reaches yt-dlp.
    options.cookies_browser = QStringLiteral("firefox");
    options.cookies_file = cookies;
    SingleDownloadWorker worker(2, track, candidate_for("aacNoise01"), out.path(), options);
    QSignalSpy statuses(&worker, &SingleDownloadWorker::sig_status);
    QSignalSpy finished(&worker, &SingleDownloadWorker::sig_finished);
    worker.start();
    QVERIFY(worker.wait(120000));
    // The variables are cleared right after the run so later tests do not inherit them.
    qunsetenv("FAKE_YTDLP_LOG");
    qunsetenv("FAKE_YTDLP_STDERR");

    QCOMPARE(finished.size(), 1);
    const ManualResult result = finished.at(0).at(1).value<ManualResult>();
    QVERIFY(!result.downloaded);
    QVERIFY(!result.file_path);
    QVERIFY(!result.carries_cover_bytes);
    QCOMPARE(result.track, track);
    QCOMPARE(result.playlist_name, QStringLiteral("Road Trip"));
    const QString error = result.error.value_or(QString());
    // A length above 120 proves the error in the result was not cut to the status length.
    QVERIFY2(error.size() > 120 && error.contains(QStringLiteral("xxxxxxxxxx")), qPrintable(error));
    // The failure status holds only the first 120 characters of the error, after "Fail: ".
    QCOMPARE(status_texts(statuses),
             QStringList({QStringLiteral("Downloading (m4a)…"), QStringLiteral("Fail: ") + error.left(120)}));
    // The log line names the playlist, "artists — title" with an em dash, the format and the full
    // error, and ends with a newline.
    QVERIFY(read_app_log().contains(
        QStringLiteral("manual download failure: playlist='Road Trip' track='Noise Band — Static' fmt=m4a error=")
        + error + QLatin1Char('\n')));

    // Only the cookies file reaches yt-dlp, and no pacing options.
    const QList<QStringList> calls = recorded_runs(runs.path());
    QVERIFY(!calls.isEmpty());
    // Every recorded yt-dlp call must pass this check, not just the first.
    for (const QStringList &args : calls) {
        const qsizetype at = args.indexOf(QStringLiteral("--cookies"));
        QVERIFY(at >= 0 && args.value(at + 1) == PRIVATE_COOKIES);
        QVERIFY(!args.contains(QStringLiteral("--cookies-from-browser")));
        QVERIFY(!args.contains(QStringLiteral("--sleep-requests")));
    }
}

void TestManualWorkers::alternatives_search_data()
{
    QTest::addColumn<QStringList>("exclude");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("error");
    // Excluding shownId0001 leaves the other two in answer order; excluding all three gives an
    // empty list with no error; a failing client gives no candidates and its message as the error.
    QTest::newRow("shown ones left out") << QStringList{"shownId0001"} << QString()
                                         << QStringList{"newId000001", "newId000002"} << QString();
    QTest::newRow("everything already shown")
        << QStringList{"shownId0001", "newId000001", "newId000002"} << QString() << QStringList{} << QString();
    QTest::newRow("search fails") << QStringList{} << QStringLiteral("network unreachable") << QStringList{}
                                  << QStringLiteral("network unreachable");
}

void TestManualWorkers::alternatives_search()
{
    QFETCH(QStringList, exclude);
    QFETCH(QString, failure);
    QFETCH(QStringList, expected);
    QFETCH(QString, error);
    const QList<SearchAnswer> answers{answer("shownId0001", "Static"), answer("newId000001", "Static"),
                                      answer("newId000002", "Static (Live)")};
    QSet<QString> excluded(exclude.begin(), exclude.end());
    AlternativesFetchWorker worker(7, noise_track("Mix"), excluded);
    excluded.clear(); // the worker searches with its own copy
    // The lambda captures answers and failure by value, so each client the factory makes gets its
    // own copies.
    worker.set_search_client_factory([answers, failure]() -> std::unique_ptr<SearchClient> {
        return std::make_unique<ListClient>(answers, failure);
    });
    QSignalSpy done(&worker, &AlternativesFetchWorker::sig_done);
    worker.start();
    QVERIFY(worker.wait(30000));

    QCOMPARE(done.size(), 1);
    // sig_done carries the row id, then the candidate list, then the error text, which is empty on
    // success.
    QCOMPARE(done.at(0).at(0).toInt(), 7);
    QStringList ids;
    for (const Candidate &candidate : done.at(0).at(1).value<QList<Candidate>>())
        ids << candidate.videoId;
    QCOMPARE(ids, expected);
    QCOMPARE(done.at(0).at(2).toString(), error);
    // A failure line is checked in the log only for the failing row.
    if (!error.isEmpty())
        QVERIFY(read_app_log().contains(QStringLiteral("alternatives fetch failure: track='Noise Band — Static' error=")
                                        + error + QLatin1Char('\n')));
}

QTEST_MAIN(TestManualWorkers)
#include "test_manual_workers.moc"
