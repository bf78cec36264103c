// The M4A and MP3 downloads end to end with the real yt-dlp and FFmpeg: a
// loopback fake of YouTube serves watch pages with short noise clips made by
// FFmpeg at test time; ffprobe checks what lands in the folder.

#include "core/download/download_attempts.h"
#include "core/download/downloader_m4a.h"
#include "core/download/downloader_mp3.h"
#include "core/download/mitigation.h"
#include "core/model/naming.h"
#include "core/platform/error.h"
#include "support/fake_tools.h"
#include "support/fake_youtube_service.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QDirIterator>
#include <QtTest>

#include <memory>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

// Drives download_m4a and download_mp3 with the system's yt-dlp and FFmpeg against the fake
// service, which initTestCase sets up once for the whole case. Each test checks the returned path,
// the probed codec and the exact set of files left behind. Every download uses tool_options, whose
// proxy argument keeps yt-dlp's requests on the loopback service. This helper enables the
// processing chain with normalizing and non-zero gains, so rows can take the filter path instead
// of a plain stream copy.
AudioProcessingOptions bass_and_loudness()
{
    AudioProcessingOptions processing;
    processing.enabled = true;
    processing.normalize = true;
    processing.bass_gain = 5;
    processing.treble_gain = -2;
    processing.volume_gain = 1;
    return processing;
}

// Every file under folder, as paths relative to it.
QStringList all_files(const QString &folder)
{
    // Hidden files and subfolders are included, so leftover temporary files anywhere in the tree
    // are counted; sorting gives a stable order to compare.
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

} // namespace

class TestDownloaderTools : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void download_with_real_tools_data();
    void download_with_real_tools();
    void names_land_as_given_data();
    void names_land_as_given();
    void rate_limited_media_is_recognised();

private:
    DownloadOptions tool_options() const;

    // The source clips stay on disk for the whole test case; the service serves their bytes.
    std::unique_ptr<TempTree> _clips;
    std::unique_ptr<FakeYouTubeService> _service;
};

// Skips the whole case when any of the three tools is missing. Otherwise it makes two-second noise
// clips in AAC and Vorbis and registers a watch page for each. A third id, limited429, reuses the
// AAC clip with the extra 200 and 429 arguments, and rate_limited_media_is_recognised relies on it
// to meet a 429 on the media.
void TestDownloaderTools::initTestCase()
{
    for (const char *tool : {"yt-dlp", "ffmpeg", "ffprobe"}) {
        if (!tool_on_path(QString::fromLatin1(tool)))
            QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    }
    _clips = std::make_unique<TempTree>();
    QVERIFY(make_noise_clip(_clips->path("noise.m4a"), 2, {"-c:a", "aac"}));
    QVERIFY(make_noise_clip(_clips->path("noise.ogg"), 2, {"-c:a", "libvorbis"}));
    _service = std::make_unique<FakeYouTubeService>();
    _service->export_environment();
    _service->add_watch_audio("aacNoise01", read_file_bytes(_clips->path("noise.m4a")), "m4a", "audio/mp4");
    _service->add_watch_audio("oggNoise01", read_file_bytes(_clips->path("noise.ogg")), "ogg", "audio/ogg");
    _service->add_watch_audio("limited429", read_file_bytes(_clips->path("noise.m4a")), "m4a", "audio/mp4", 200, 429);
    // Behind the proxy the tests give yt-dlp, every https tunnel (the search
    // fallback on YouTube itself) is refused the way a rate-limited client is.
    _service->route_prefix("CONNECT", QString(), [](const FakeRequest &) {
        return FakeResponse{429, "text/plain", "Too Many Requests", {}, 0, false};
    });
}

void TestDownloaderTools::cleanupTestCase()
{
    _service.reset();
}

DownloadOptions TestDownloaderTools::tool_options() const
{
    DownloadOptions options;
    options.yt_dlp_bin = QStringLiteral("yt-dlp");
    options.ffmpeg_bin = QStringLiteral("ffmpeg");
    // Keeps every request on the loopback service, the search fallback included.
    options.extra_yt_dlp_args = QStringList{"--proxy", _service->origin()};
    return options;
}

// The m4a rows cover a stream copy, the filter chain, and a Vorbis source that has to be
// re-encoded to AAC; the mp3 rows re-encode from either source, with and without filters.
void TestDownloaderTools::download_with_real_tools_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("video_id");
    QTest::addColumn<bool>("filters");
    QTest::addColumn<QString>("codec");
    QTest::newRow("m4a_stream_copy") << "m4a"
                                     << "aacNoise01" << false << "aac";
    QTest::newRow("m4a_filter_chain") << "m4a"
                                      << "aacNoise01" << true << "aac";
    QTest::newRow("m4a_copy_impossible_reencode") << "m4a"
                                                  << "oggNoise01" << false << "aac";
    QTest::newRow("mp3") << "mp3"
                         << "aacNoise01" << false << "mp3";
    QTest::newRow("mp3_filter_chain") << "mp3"
                                      << "oggNoise01" << true << "mp3";
}

void TestDownloaderTools::download_with_real_tools()
{
    QFETCH(QString, format);
    QFETCH(QString, video_id);
    QFETCH(bool, filters);
    QFETCH(QString, codec);
    TempTree out;
    const QString folder = out.path("Mix");
    const QString base = QStringLiteral("Noise Band - Static: Live");
    // The colon in base comes back as an underscore in the file stem.
    const QString stem = QStringLiteral("Noise Band - Static_ Live");
    out.write("Mix/" + stem + ".X.m4a", "another track"); // a neighbour under the same prefix
    DownloadOptions options = tool_options();
    if (filters)
        options.audio_processing = bass_and_loudness();

    const QString result = format == QLatin1String("mp3") ? download_mp3(video_id, folder, base, false, options)
                                                          : download_m4a(video_id, folder, base, options);
    QCOMPARE(result, QDir(folder).filePath(stem + "." + format));
    QCOMPARE(probe_audio_codec(result), codec);
    // Exactly the neighbour and the result remain: no temporary files are left, and the neighbour
    // sharing the stem prefix is not removed.
    QCOMPARE(file_names(folder), QStringList({stem + ".X.m4a", stem + "." + format}));
}

// The expected paths show the playlist folder and the base reaching disk literally: "$", "${...}",
// "%" and yt-dlp template fields are not expanded. A name of ".." becomes "__" in both places
// rather than naming the parent folder.
void TestDownloaderTools::names_land_as_given_data()
{
    QTest::addColumn<QString>("playlist");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected"); // relative to the output folder; "" for "check the length only"
    QTest::newRow("dollar_and_percent") << "$HOME"
                                        << "$HOME - 100% Pure Love"
                                        << "$HOME/$HOME - 100% Pure Love.m4a";
    QTest::newRow("template_fields") << "Mix %(id)s"
                                     << "${HOME} - %(title)s.%(ext)s"
                                     << "Mix %(id)s/${HOME} - %(title)s.%(ext)s.m4a";
    QTest::newRow("dot_dot_playlist_and_title") << ".."
                                                << ".."
                                                << "__/__.m4a";
    QString long_title = QStringLiteral("Artist - ");
    for (int i = 0; i < 120; ++i)
        long_title += QChar(0x97F3);
    // "Artist - " (9 bytes) plus 120 characters of three UTF-8 bytes each makes 369 bytes. That is
    // over the 255 checked below, so this row checks the length only.
    QTest::newRow("long_utf8_title") << "Long" << long_title << "";
}

void TestDownloaderTools::names_land_as_given()
{
    QFETCH(QString, playlist);
    QFETCH(QString, base);
    QFETCH(QString, expected);
    TempTree out;
    const QString folder = QDir(out.path()).filePath(playlist_folder_name(playlist));
    const QString result = download_m4a("aacNoise01", folder, base, tool_options());
    QCOMPARE(probe_audio_codec(result), QStringLiteral("aac"));
    const QStringList files = all_files(out.path());
    QCOMPARE(files.size(), 1);
    if (expected.isEmpty()) {
        // The name is shortened to fit 255 UTF-8 bytes, and the stem that remains is a prefix of
        // the given base.
        QVERIFY(QFileInfo(result).fileName().toUtf8().size() <= 255);
        QVERIFY(base.startsWith(QFileInfo(result).completeBaseName()));
        QCOMPARE(files.first(), "Long/" + QFileInfo(result).fileName());
    } else {
        QCOMPARE(files.first(), expected);
        QCOMPARE(result, out.path(expected));
    }
}

// The media for this id fails with 429, so download_mp3 throws a DownloadError. Its message names
// the mp3 temp step, and detect_youtube_risk recognises it.
void TestDownloaderTools::rate_limited_media_is_recognised()
{
    TempTree out;
    const QString video_id = QStringLiteral("limited429");
    try {
        download_mp3(video_id, out.path("Mix"), "Noise Band - Static", false, tool_options());
        QFAIL("no error");
    } catch (const DownloadError &e) {
        QVERIFY2(e.message().startsWith(QLatin1String("yt-dlp failed for mp3 temp: ERROR: ")), qPrintable(e.message()));
        QVERIFY2(detect_youtube_risk(e.message()).has_value(), qPrintable(e.message()));
    }
    // No file of any kind is left under the output tree after the failure.
    QCOMPARE(all_files(out.path()), QStringList());
    // The direct attempts met the 429 on the media itself, and their summaries say so.
    QVERIFY(read_app_log().contains(QStringLiteral("watch?v=%1 detail=ERROR: unable to download video data: HTTP "
                                                   "Error 429: Too Many Requests")
                                        .arg(video_id)));
}

QTEST_GUILESS_MAIN(TestDownloaderTools)
#include "test_downloader_tools.moc"
