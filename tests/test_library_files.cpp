// What a finished run leaves for a music library: a run of an Exportify-shaped
// export through the loopback YouTube fake, with the real yt-dlp and FFmpeg,
// read back with TagLib: every tag of the row in both formats, and the
// album's cover from the export's image address with its fallbacks; and
// tunwick-cli's own runs for the opt-in ReplayGain tags; the lyrics from a
// loopback LRCLIB; and the Artist / Album folder layout across playlists and
// re-runs.

#include "core/import/csv_import.h"
#include "core/library/covers.h"
#include "core/library/download_record.h"
#include "core/platform/log.h"
#include "core/platform/process.h"
#include "core/run/pipeline_worker.h"
#include "support/connection_counter.h"
#include "support/fake_tools.h"
#include "support/pipeline_fixture.h"
#include "support/tag_reading.h"
#include "support/worker_run.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

using Video = PipelineFixture::Video;

QString csv_line(const QStringList &cells)
{
    QStringList quoted;
    for (QString cell : cells)
        quoted << QLatin1Char('"') + cell.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return quoted.join(QLatin1Char(',')) + QLatin1Char('\n');
}

// The columns of the older Exportify export, in its order.
const QStringList OLDER_EXPORTIFY_HEADER{"Track URI",
                                         "Track Name",
                                         "Artist URI(s)",
                                         "Artist Name(s)",
                                         "Album URI",
                                         "Album Name",
                                         "Album Artist URI(s)",
                                         "Album Artist Name(s)",
                                         "Album Release Date",
                                         "Album Image URL",
                                         "Disc Number",
                                         "Track Number",
                                         "Track Duration (ms)",
                                         "Track Preview URL",
                                         "Explicit",
                                         "Popularity",
                                         "ISRC",
                                         "Added By",
                                         "Added At",
                                         "Genres",
                                         "Record Label"};

// The columns of the newer Exportify export (without its audio features).
const QStringList NEWER_EXPORTIFY_HEADER{"Track URI",    "Track Name",    "Album Name", "Artist Name(s)",
                                         "Release Date", "Duration (ms)", "Popularity", "Explicit",
                                         "Added By",     "Added At",      "Genres",     "Record Label"};

// The one track of the exports: what the row says.
struct ExportRow
{
    QString title = QStringLiteral("Static Dawn");
    QString artists = QStringLiteral("Noise Band");
    QString album = QStringLiteral("Hiss");
    QString album_artist = QStringLiteral("Noise Band & Friends");
    QString date = QStringLiteral("2013-05-20");
    QString image_url;
    QString disc = QStringLiteral("1");
    QString track = QStringLiteral("8");
    QString isrc = QStringLiteral("USQX91300108");
    QString genres = QStringLiteral("Filter House,electro");
    QString label = QStringLiteral("Columbia");
};

QString older_export(const ExportRow &row)
{
    return csv_line(OLDER_EXPORTIFY_HEADER)
        + csv_line({"spotify:track:2Foc5Q5nqNiosCNqttzHof",
                    row.title,
                    "spotify:artist:4tZwfgrHOc3mvqYlEYSvVi",
                    row.artists,
                    "spotify:album:4m2880jivSbbyEGAKfITCa",
                    row.album,
                    "spotify:artist:4tZwfgrHOc3mvqYlEYSvVi",
                    row.album_artist,
                    row.date,
                    row.image_url,
                    row.disc,
                    row.track,
                    "200000",
                    "",
                    "false",
                    "83",
                    row.isrc,
                    "spotify:user:roadtripper",
                    "2024-06-01T09:12:44Z",
                    row.genres,
                    row.label});
}

QString newer_export(const ExportRow &row)
{
    return csv_line(NEWER_EXPORTIFY_HEADER)
        + csv_line({"spotify:track:2Foc5Q5nqNiosCNqttzHof", row.title, row.album, row.artists, row.date, "200000", "83",
                    "false", "", "2024-06-01T09:12:44Z", row.genres, row.label});
}

QByteArray image_bytes(const char *format, QColor colour)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Runs tunwick-cli with the test's environment plus extra variables; its exit status, or -1.
int run_cli(const QStringList &args, const QList<QPair<QString, QString>> &extra, QString *output = nullptr)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : extra)
        environment.insert(name, value);
    ProcessOptions options;
    options.environment = environment;
    options.timeout_ms = 300000;
    const ProcessResult result = run_process(QStringLiteral(TUNWICK_CLI_PATH), args, options);
    if (output)
        *output = result.out + result.err;
    return result.started && !result.timed_out && !result.crashed ? result.exit_status : -1;
}

// A stereo 997 Hz tone of peak amplitude 0.05 (-26.02 dBFS) in both
// channels: by EBU R128 it measures -26.02 LUFS, so its ReplayGain is
// -18 - (-26.02) = +8.02 dB.
constexpr double TONE_AMPLITUDE = 0.05;
constexpr double TONE_GAIN_DB = 8.02;

bool make_tone(const QString &path)
{
    const QString tone = QStringLiteral("%1*sin(2*PI*997*t)").arg(TONE_AMPLITUDE);
    const ProcessResult result =
        run_process(QStringLiteral("ffmpeg"),
                    {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     QStringLiteral("aevalsrc=%1|%1:s=48000:d=4").arg(tone), "-c:a", "aac", "-b:a", "192k", path},
                    ProcessOptions{60000, nullptr, std::nullopt, QString()});
    return result.exit_status == 0;
}

// A plain export of one playlist with the given rows (title, artists, album).
QByteArray playlist_csv(const QString &playlist, const QList<PipelineFixture::Row> &rows)
{
    QString text = csv_line({"Track name", "Artist name", "Album", "Playlist name", "Duration (ms)"});
    for (const PipelineFixture::Row &row : rows)
        text += csv_line({row.title, row.artists, row.album, playlist, "200000"});
    return text.toUtf8();
}

// The file lines of a playlist, each resolved from the playlist's folder; a
// line that names no existing file is given as "missing: {line}".
QStringList playlist_targets(const QString &playlist_path)
{
    QStringList targets;
    const QString text = QString::fromUtf8(read_file_bytes(playlist_path));
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QChar(0xFEFF)))
            line = line.mid(1);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString path = QDir::cleanPath(QFileInfo(playlist_path).dir().filePath(line));
        targets << (QFileInfo(path).isFile() ? path : QStringLiteral("missing: ") + line);
    }
    return targets;
}

// The watch pages the service was asked for, by video id.
QStringList watched_videos(const FakeYouTubeService &service)
{
    QStringList ids;
    for (const FakeRequest &request : service.requests())
        if (request.path == QLatin1String("/watch"))
            ids << request.query.queryItemValue(QStringLiteral("v"));
    ids.removeDuplicates();
    return ids;
}

// The tracks the fixture's last export holds.
QList<Track> tracks_of(const PipelineFixture &fixture)
{
    return tracks_from_csv(load_csv(fixture.files().path(QStringLiteral("Road Trip.csv"))));
}

// The number a ReplayGain text begins with ("+8.02 dB", "0.056234").
double leading_number(const QString &text)
{
    return text.section(QLatin1Char(' '), 0, 0).toDouble();
}

} // namespace

class TestLibraryFiles : public QObject
{
    Q_OBJECT

    bool _tools = false;

    // One run of the export text through the fixture's service; the row's
    // status texts go to statuses. Returns the finished file's path, or empty.
    QString run_export(PipelineFixture &fixture, const QString &csv_text, const QString &out, const QString &format,
                       QStringList *statuses = nullptr, TrackResult *result = nullptr,
                       const LibraryOptions &library = {}, const QString &failing_video = {}, bool embed_art = true)
    {
        TempTree runs;
        EnvironmentGuard env;
        for (const auto &[name, value] : fixture.ytdlp_environment(runs.path()))
            env.set(name.toLatin1().constData(), value);
        // The stand-in yt-dlp fails this video at once, as the real one fails a 404.
        if (!failing_video.isEmpty())
            env.set("FAKE_YTDLP_FOR", failing_video);
        env.set("TUNWICK_LRCLIB_URL", fixture.service().origin());
        const QString csv = fixture.files().write(QStringLiteral("Road Trip.csv"), csv_text.toUtf8());
        RunOptions options = worker_options(format, PipelineFixture::ytdlp_program(), embed_art);
        options.library = library;
        options.skip_downloaded = failing_video.isEmpty();
        const auto worker = make_worker(csv, out, options);
        RunRecord run(*worker);
        if (!run.run())
            return {};
        if (statuses) {
            for (const QString &event : std::as_const(run.events))
                if (event.startsWith(QLatin1String("status 0 ")))
                    statuses->append(event.mid(9));
        }
        if (result)
            *result = run.results.value(0);
        if (run.done.size() != 1 && failing_video.isEmpty())
            qWarning() << run.message << run.events;
        return run.results.value(0).file_path.value_or(QString());
    }

private Q_SLOTS:
    void initTestCase()
    {
        register_meta_types();
        // The album images come from the loopback service.
        qputenv(ALBUM_COVER_ALLOW_ENV, "127.0.0.1");
        _tools = tool_on_path(QStringLiteral("yt-dlp")) && tool_on_path(QStringLiteral("ffmpeg"));
    }

    // Every tag the export knows, as a tag reader reads it from the run's file.
    void export_tags_data()
    {
        QTest::addColumn<QString>("generation");
        QTest::addColumn<QString>("format");
        QTest::addColumn<TagMap>("expected");

        const TagMap older{
            {"title", "Static Dawn"},
            {"artist", "Noise Band"},
            {"album", "Hiss"},
            {"album artist", "Noise Band & Friends"},
            {"date", "2013-05-20"},
            {"track", "8"},
            {"disc", "1"},
            {"genre", "Filter House"},
            {"isrc", "USQX91300108"},
            {"label", "Columbia"},
        };
        // No album artist, positions or ISRC in the newer export.
        const TagMap newer{
            {"title", "Static Dawn"}, {"artist", "Noise Band"},  {"album", "Hiss"},
            {"date", "2013-05-20"},   {"genre", "Filter House"}, {"label", "Columbia"},
        };
        for (const char *format : {"m4a", "mp3"}) {
            QTest::addRow("older Exportify, %s", format) << "older" << QString::fromLatin1(format) << older;
            QTest::addRow("newer Exportify, %s", format) << "newer" << QString::fromLatin1(format) << newer;
        }
    }

    void export_tags()
    {
        if (!_tools)
            QSKIP("yt-dlp and ffmpeg are needed");
        QFETCH(QString, generation);
        QFETCH(QString, format);
        QFETCH(TagMap, expected);
        PipelineFixture fixture;
        QVERIFY(fixture.is_ready());
        const bool older = generation == QLatin1String("older");
        const ExportRow row;
        fixture.add_track({row.title, row.artists, row.album, QStringLiteral("noiseDawn01"), Video::Audio,
                           older ? row.isrc : QString()});
        TempTree out;
        const QString path = run_export(fixture, older ? older_export(row) : newer_export(row), out.path(), format);
        QVERIFY(!path.isEmpty());
        QVERIFY(path.endsWith(QLatin1Char('.') + format));

        // The source is the watch address the download used: YouTube Music's, tried first.
        expected.insert(QStringLiteral("source"), fixture.service().origin() + QStringLiteral("/watch?v=noiseDawn01"));
        const TagMap tags = read_file_tags(path);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QVERIFY2(tags.value(it.key()) == it.value(),
                     qPrintable(it.key() + ": '" + tags.value(it.key()) + "', expected '" + it.value() + "'"));
        // Nothing else: none of the source container's leftovers.
        for (auto it = tags.cbegin(); it != tags.cend(); ++it)
            QVERIFY2(expected.contains(it.key()), qPrintable("unexpected " + it.key() + ": " + it.value()));
        // Without an image address the cover is the video's thumbnail.
        QCOMPARE(read_cover(path), fixture.cover());
    }

    // The cover: the export's album image when it is one, else the thumbnail.
    void album_cover_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("content_type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("thumbnail_served");
        QTest::addColumn<QString>("expected"); // "album", "thumbnail" or "none"

        const QByteArray jpeg = image_bytes("JPG", Qt::darkRed);
        const QByteArray png = image_bytes("PNG", Qt::darkBlue);
        QByteArray oversized = jpeg;
        oversized.append(QByteArray(5 * 1024 * 1024, 'x'));
        QTest::newRow("album JPEG") << 200 << QByteArray("image/jpeg") << jpeg << true << "album";
        QTest::newRow("album PNG") << 200 << QByteArray("image/png") << png << true << "album";
        QTest::newRow("404") << 404 << QByteArray("text/html") << QByteArray("<html>gone</html>") << true
                             << "thumbnail";
        QTest::newRow("not an image") << 200 << QByteArray("image/jpeg") << QByteArray("<html>login</html>") << true
                                      << "thumbnail";
        QTest::newRow("over 5 MB") << 200 << QByteArray("image/jpeg") << oversized << true << "thumbnail";
        QTest::newRow("both fail") << 404 << QByteArray("text/plain") << QByteArray("no") << false << "none";
    }

    void album_cover()
    {
        if (!_tools)
            QSKIP("yt-dlp and ffmpeg are needed");
        QFETCH(int, status);
        QFETCH(QByteArray, content_type);
        QFETCH(QByteArray, body);
        QFETCH(bool, thumbnail_served);
        QFETCH(QString, expected);
        PipelineFixture fixture;
        QVERIFY(fixture.is_ready());
        ExportRow row;
        row.image_url = fixture.service().origin() + QStringLiteral("/image/ab67616d0000b273");
        fixture.add_track({row.title, row.artists, row.album, QStringLiteral("noiseDawn01"), Video::Audio, row.isrc});
        fixture.service().route("GET", QStringLiteral("/image/ab67616d0000b273"), [&](const FakeRequest &) {
            FakeResponse response;
            response.status = status;
            response.content_type = content_type;
            response.body = body;
            return response;
        });
        if (!thumbnail_served) {
            for (const char *size : {"maxresdefault", "sddefault", "hqdefault", "mqdefault", "default"})
                fixture.service().add_thumbnail(QStringLiteral("noiseDawn01"), QString::fromLatin1(size), "Not Found",
                                                404);
        }
        QStringList statuses;
        TrackResult result;
        TempTree out;
        const QString path =
            run_export(fixture, older_export(row), out.path(), QStringLiteral("m4a"), &statuses, &result);
        QVERIFY(!path.isEmpty());

        const QByteArray wanted = expected == QLatin1String("album") ? body
            : expected == QLatin1String("thumbnail")                 ? fixture.cover()
                                                                     : QByteArray();
        QCOMPARE(read_cover(path), wanted);
        QCOMPARE(result.cover_bytes.value_or(QByteArray()), wanted);
        // The row tells only of the download: a fallback is no news.
        QCOMPARE(statuses,
                 (QStringList{QStringLiteral("Downloading (m4a)…"), QStringLiteral("Tagging…"),
                              QStringLiteral("Done → Noise Band - Static Dawn.m4a")}));
    }

    // An image address that is refused is never asked: the row's details say
    // why on a line of their own and the thumbnail is the cover. With covers
    // off neither the album's image nor the thumbnail is asked for.
    void refused_album_image_data()
    {
        // {origin}: the fixture's service (allowed), {port} its port; {local}:
        // a listener on 127.0.0.2, which is not allowed.
        QTest::addColumn<QString>("image_url");
        QTest::addColumn<bool>("covers");
        QTest::addColumn<QString>("note"); // the second line of the row's details, or empty
        QTest::addColumn<int>("album_requests"); // what reached the service's /image/ routes
        for (const bool covers : {true, false}) {
            const char *on = covers ? "covers on" : "covers off";
            QTest::addRow("loopback, %s", on)
                << "https://127.0.0.2:{local}/image/a" << covers << "album image not fetched: a local address" << 0;
            QTest::addRow("user and password, %s", on) << "https://user:secret@127.0.0.1:{port}/image/a" << covers
                                                       << "album image not fetched: an address with a user name" << 0;
            QTest::addRow("redirect to loopback, %s", on)
                << "{origin}/image/hop" << covers << "album image not fetched: a local address" << int(covers);
            QTest::addRow("allowed image, %s", on) << "{origin}/image/a" << covers << "" << int(covers);
        }
    }

    void refused_album_image()
    {
        if (!_tools)
            QSKIP("yt-dlp and ffmpeg are needed");
        QFETCH(QString, image_url);
        QFETCH(bool, covers);
        QFETCH(QString, note);
        QFETCH(int, album_requests);
        PipelineFixture fixture;
        QVERIFY(fixture.is_ready());
        ConnectionCounter local(QHostAddress(QStringLiteral("127.0.0.2")));
        QVERIFY(local.is_listening());
        FakeYouTubeService &service = fixture.service();
        const QByteArray album = image_bytes("PNG", Qt::darkGreen);
        service.route("GET", QStringLiteral("/image/a"), [&](const FakeRequest &) {
            FakeResponse response;
            response.content_type = "image/png";
            response.body = album;
            return response;
        });
        const QString local_image = QStringLiteral("https://127.0.0.2:%1/image/a").arg(local.port());
        service.route("GET", QStringLiteral("/image/hop"), [&](const FakeRequest &) {
            FakeResponse response;
            response.status = 302;
            response.headers.append({"Location", local_image.toUtf8()});
            return response;
        });
        ExportRow row;
        row.image_url = image_url.replace(QStringLiteral("{origin}"), service.origin())
                            .replace(QStringLiteral("{port}"), QString::number(QUrl(service.origin()).port()))
                            .replace(QStringLiteral("{local}"), QString::number(local.port()));
        fixture.add_track({row.title, row.artists, row.album, QStringLiteral("noiseDawn01"), Video::Audio, row.isrc});
        QStringList statuses;
        TrackResult result;
        TempTree out;
        const QString path = run_export(fixture, older_export(row), out.path(), QStringLiteral("m4a"), &statuses,
                                        &result, {}, {}, covers);
        QVERIFY(!path.isEmpty());

        QString done = QStringLiteral("Done → Noise Band - Static Dawn.m4a");
        if (covers && !note.isEmpty())
            done += QLatin1Char('\n') + note;
        QCOMPARE(statuses, (QStringList{QStringLiteral("Downloading (m4a)…"), QStringLiteral("Tagging…"), done}));
        int album_asked = 0;
        int thumbnails_asked = 0;
        for (const FakeRequest &request : service.requests()) {
            album_asked += request.path.startsWith(QLatin1String("/image/")) ? 1 : 0;
            thumbnails_asked += request.path.startsWith(QLatin1String("/vi/")) ? 1 : 0;
        }
        QCOMPARE(album_asked, album_requests);
        QCOMPARE(thumbnails_asked > 0, covers && !note.isEmpty());
        QCOMPARE(local.connections(), 0);
        const QByteArray wanted = !covers ? QByteArray() : note.isEmpty() ? album : fixture.cover();
        QCOMPARE(read_cover(path), wanted);
        QCOMPARE(result.cover_bytes.value_or(QByteArray()), wanted);
        if (covers && !note.isEmpty()) {
            // The log says it too, and keeps a password in the address to itself.
            const QString log = QString::fromUtf8(read_file_bytes(log_path()));
            QVERIFY(log.contains(QStringLiteral("cover: ") + note));
            QVERIFY(!log.contains(QStringLiteral("user:secret")));
        }
    }

    // Lyrics from a loopback LRCLIB, asked for beside the download: synced
    // ones in a ".lrc" beside the file and in its tags, plain ones in the
    // tags alone, none at all no failure. A re-run whose download fails keeps
    // the ".lrc".
    void lyrics_from_lrclib_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("lrc"); // the ".lrc" file's text, or empty for none
        QTest::addColumn<QString>("embedded"); // the lyrics in the tags, or empty for none
        QTest::addColumn<QString>("done");

        const QByteArray synced =
            QJsonDocument(QJsonObject{{"id", 1},
                                      {"trackName", "Static Dawn"},
                                      {"instrumental", false},
                                      {"plainLyrics", "First light\nHiss of dawn"},
                                      {"syncedLyrics", "[00:00.50] First light\n[00:01.20] Hiss of dawn"}})
                .toJson();
        const QByteArray plain = QJsonDocument(QJsonObject{{"id", 2},
                                                           {"instrumental", false},
                                                           {"plainLyrics", "First light\nHiss of dawn"},
                                                           {"syncedLyrics", QJsonValue::Null}})
                                     .toJson();
        const QString done = QStringLiteral("Done → Noise Band - Static Dawn.m4a");
        QTest::newRow("synced") << 200 << synced << "[00:00.50] First light\n[00:01.20] Hiss of dawn\n"
                                << "First light\nHiss of dawn" << done;
        QTest::newRow("plain only") << 200 << plain << QString() << "First light\nHiss of dawn" << done;
        QTest::newRow("not found") << 404 << QByteArray(R"({"code":404,"name":"TrackNotFound"})") << QString()
                                   << QString() << done + " (no lyrics)";
    }

    void lyrics_from_lrclib()
    {
        if (!_tools)
            QSKIP("yt-dlp and ffmpeg are needed");
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, lrc);
        QFETCH(QString, embedded);
        QFETCH(QString, done);
        PipelineFixture fixture;
        QVERIFY(fixture.is_ready());
        const ExportRow row;
        fixture.add_track({row.title, row.artists, row.album, QStringLiteral("noiseDawn01"), Video::Audio, row.isrc});
        fixture.service().route("GET", QStringLiteral("/api/get"), [&](const FakeRequest &) {
            FakeResponse response;
            response.status = status;
            response.content_type = "application/json";
            response.body = answer;
            return response;
        });
        LibraryOptions library;
        library.lyrics = true;
        TempTree out;
        QStringList statuses;
        const QString path =
            run_export(fixture, older_export(row), out.path(), QStringLiteral("m4a"), &statuses, nullptr, library);
        QVERIFY(!path.isEmpty());
        QCOMPARE(statuses.last(), done);

        // The request names the track and Tunwick.
        QList<FakeRequest> asked;
        for (const FakeRequest &request : fixture.service().requests())
            if (request.path == QLatin1String("/api/get"))
                asked << request;
        QVERIFY(!asked.isEmpty());
        QCOMPARE(asked.first().query.queryItemValue(QStringLiteral("track_name")), row.title);
        QCOMPARE(asked.first().query.queryItemValue(QStringLiteral("artist_name")), row.artists);
        QCOMPARE(asked.first().query.queryItemValue(QStringLiteral("duration")), QStringLiteral("200"));
        QVERIFY(asked.first().headers.value("user-agent").startsWith("Tunwick/"));

        const QString folder = out.path(QStringLiteral("Road Trip"));
        const QString lrc_file = QDir(folder).filePath(QStringLiteral("Noise Band - Static Dawn.lrc"));
        QCOMPARE(QString::fromUtf8(read_file_bytes(lrc_file)), lrc);
        QCOMPARE(read_file_tags(path).value(QStringLiteral("lyrics")), embedded);
        const std::optional<RecordedDownload> recorded = DownloadRecord(folder).entry(tracks_of(fixture).first());
        QVERIFY(recorded);
        QCOMPARE(recorded->lyrics_file_name,
                 lrc.isEmpty() ? QString() : QStringLiteral("Noise Band - Static Dawn.lrc"));
        if (lrc.isEmpty())
            return;

        // A re-run whose download fails leaves the file, its ".lrc" and the record as they were.
        const QByteArray audio = read_file_bytes(path);
        const QString again = run_export(fixture, older_export(row), out.path(), QStringLiteral("m4a"), &statuses,
                                         nullptr, library, QStringLiteral("noiseDawn01|Noise Band - Static Dawn"));
        QVERIFY(again.isEmpty());
        QCOMPARE(read_file_bytes(path), audio);
        QCOMPARE(QString::fromUtf8(read_file_bytes(lrc_file)), lrc);
        QCOMPARE(DownloadRecord(folder).entry(tracks_of(fixture).first()), recorded);
    }

    // --layout artist-album: every file in "{album artist or first
    // artist}/{album}", the playlists in their own folders point to them, a
    // track of two playlists is downloaded once, and a re-run keeps everything.
    void artist_album_layout()
    {
        if (!_tools)
            QSKIP("yt-dlp and ffmpeg are needed");
        PipelineFixture fixture;
        QVERIFY(fixture.is_ready());
        const PipelineFixture::Row dawn{"Static Dawn", "Noise Band", "Hiss", "noiseDawn01"};
        const PipelineFixture::Row pink{"Pink Static", "Noise Band", "Hiss", "pinkStatic1"};
        const PipelineFixture::Row hum{"Brown Hum", "Hum Trio,Noise Band", "Low End", "brownHum001"};
        for (const PipelineFixture::Row &row : {dawn, pink, hum})
            fixture.add_track(row);
        const QString road_trip = fixture.files().write("Road Trip.csv", playlist_csv("Road Trip", {dawn, pink}));
        const QString night_drive = fixture.files().write("Night Drive.csv", playlist_csv("Night Drive", {pink, hum}));
        TempTree out;
        TempTree runs;
        const QStringList options{"--yes",        "--m3u8",   "--layout",
                                  "artist-album", "--yt-dlp", PipelineFixture::ytdlp_program()};
        const auto run = [&](const QString &csv) {
            QString output;
            const int status =
                run_cli(options + QStringList{csv, out.path()}, fixture.ytdlp_environment(runs.path()), &output);
            if (status != 0)
                qWarning().noquote() << output;
            return status;
        };

        QCOMPARE(run(road_trip), 0);
        fixture.service().clear_requests();
        QCOMPARE(run(night_drive), 0);
        // The track both playlists hold was downloaded by the first run only.
        QCOMPARE(watched_videos(fixture.service()), QStringList{"brownHum001"});

        const QString hiss = out.path("Noise Band/Hiss");
        const QString low_end = out.path("Hum Trio/Low End"); // the first of the artists
        QCOMPARE(file_names(hiss),
                 (QStringList{DOWNLOAD_RECORD_NAME, "Noise Band - Pink Static.m4a", "Noise Band - Static Dawn.m4a"}));
        QCOMPARE(file_names(low_end), (QStringList{DOWNLOAD_RECORD_NAME, "Hum Trio,Noise Band - Brown Hum.m4a"}));
        // The playlist folders hold the playlists alone.
        QCOMPARE(file_names(out.path("Road Trip")), (QStringList{"Road Trip.m3u", "Road Trip.m3u8"}));
        QCOMPARE(file_names(out.path("Night Drive")), (QStringList{"Night Drive.m3u", "Night Drive.m3u8"}));

        const QStringList road_trip_files{QDir(hiss).filePath("Noise Band - Static Dawn.m4a"),
                                          QDir(hiss).filePath("Noise Band - Pink Static.m4a")};
        const QStringList night_drive_files{QDir(hiss).filePath("Noise Band - Pink Static.m4a"),
                                            QDir(low_end).filePath("Hum Trio,Noise Band - Brown Hum.m4a")};
        for (const char *suffix : {".m3u", ".m3u8"}) {
            QCOMPARE(playlist_targets(out.path(QStringLiteral("Road Trip/Road Trip") + suffix)), road_trip_files);
            QCOMPARE(playlist_targets(out.path(QStringLiteral("Night Drive/Night Drive") + suffix)), night_drive_files);
        }
        QVERIFY(QString::fromUtf8(read_file_bytes(out.path("Road Trip/Road Trip.m3u8")))
                    .contains("\n../Noise Band/Hiss/Noise Band - Static Dawn.m4a"));

        // A re-run asks nothing of YouTube and keeps every file and line.
        QMap<QString, QDateTime> written;
        for (const QString &path : road_trip_files + night_drive_files)
            written.insert(path, QFileInfo(path).lastModified());
        fixture.service().clear_requests();
        QCOMPARE(run(road_trip), 0);
        QCOMPARE(run(night_drive), 0);
        QCOMPARE(watched_videos(fixture.service()), QStringList());
        for (auto it = written.cbegin(); it != written.cend(); ++it)
            QCOMPARE(QFileInfo(it.key()).lastModified(), it.value());
        QCOMPARE(playlist_targets(out.path("Road Trip/Road Trip.m3u8")), road_trip_files);
        QCOMPARE(playlist_targets(out.path("Night Drive/Night Drive.m3u8")), night_drive_files);
    }

    // --replaygain: the tags of a tone of known loudness, measured while
    // FFmpeg converts it; without the option no ReplayGain tag.
    void replaygain_of_a_tone_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("replaygain");
        QTest::addColumn<int>("gain_db"); // --gain: the conversion re-encodes through its filter
        QTest::newRow("m4a") << "m4a" << true << 0;
        QTest::newRow("m4a re-encoded, the meter hears the filter") << "m4a" << true << -6;
        QTest::newRow("mp3") << "mp3" << true << 0;
        QTest::newRow("mp3 through the filter") << "mp3" << true << -6;
        QTest::newRow("mp3, not asked for") << "mp3" << false << 0;
    }

    void replaygain_of_a_tone()
    {
        if (!_tools)
            QSKIP("yt-dlp and ffmpeg are needed");
        QFETCH(QString, format);
        QFETCH(bool, replaygain);
        QFETCH(int, gain_db);
        PipelineFixture fixture;
        QVERIFY(fixture.is_ready());
        QVERIFY(make_tone(fixture.clip_path()));
        fixture.add_track({QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"), QStringLiteral("Hiss"),
                           QStringLiteral("noiseDawn01"), Video::Audio});
        TempTree out;
        TempTree runs;
        QStringList args{"--yes", "--format", format, "--yt-dlp", PipelineFixture::ytdlp_program()};
        if (replaygain)
            args << QStringLiteral("--replaygain");
        if (gain_db != 0)
            args << QStringLiteral("--gain") << QString::number(gain_db);
        QString output;
        QCOMPARE(run_cli(args + QStringList{fixture.write_csv(), out.path()}, fixture.ytdlp_environment(runs.path()),
                         &output),
                 0);
        const QString path = out.path(QStringLiteral("Road Trip/Noise Band - Static Dawn.") + format);
        const TagMap tags = read_file_tags(path);
        QVERIFY2(!tags.isEmpty(), qPrintable(output));
        if (!replaygain) {
            QVERIFY(!tags.contains(QStringLiteral("TXXX:REPLAYGAIN_TRACK_GAIN")));
            QVERIFY(!tags.contains(QStringLiteral("TXXX:REPLAYGAIN_TRACK_PEAK")));
            return;
        }
        const QString gain = tags.value(QStringLiteral("TXXX:REPLAYGAIN_TRACK_GAIN"));
        QVERIFY2(gain.endsWith(QLatin1String(" dB")), qPrintable(gain));
        QVERIFY2(qAbs(leading_number(gain) - (TONE_GAIN_DB - gain_db)) <= 0.5, qPrintable(gain));
        // The true peak: the tone's amplitude after the filter, give or take the encoder's ripple.
        const double amplitude = TONE_AMPLITUDE * std::pow(10.0, gain_db / 20.0);
        const double peak = leading_number(tags.value(QStringLiteral("TXXX:REPLAYGAIN_TRACK_PEAK")));
        QVERIFY2(peak > amplitude * 0.9 && peak < amplitude * 1.5, qPrintable(QString::number(peak)));
    }
};

QTEST_GUILESS_MAIN(TestLibraryFiles)
#include "test_library_files.moc"
