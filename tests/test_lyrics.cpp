// Lyrics from a loopback LRCLIB: synced lyrics go to a ".lrc" beside the
// audio and, as text, into the file; plain lyrics only into the file; no
// lyrics leave both alone. Also the request LRCLIB gets and the texts.

#include "core/library/lyrics.h"
#include "core/library/tagging.h"
#include "core/library/taglib_compat.h"
#include "core/platform/http.h"
#include "core/platform/process.h"
#include "support/fake_youtube_service.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <id3v2tag.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpegfile.h>
#include <unsynchronizedlyricsframe.h>

using namespace tunwick;
using tunwick::taglib_compat::from_taglib;
using tunwick::taglib_compat::NativeFileName;
using tunwick::testing::FakeRequest;
using tunwick::testing::FakeResponse;
using tunwick::testing::FakeYouTubeService;
using tunwick::testing::TempTree;

namespace {

// Each line starts with a [mm:ss.xx] time stamp and a space. With both taken away, the two lines
// equal PLAIN, which is why the synced-only rows expect PLAIN as the embedded text.
const QString SYNCED = QStringLiteral("[00:17.12] I feel your breath upon my neck\n"
                                      "[00:20.43] A soft caress as cold as death");
const QString PLAIN = QStringLiteral("I feel your breath upon my neck\nA soft caress as cold as death");

// The track every request names. 213573 ms is 213.573 s, which the request sends rounded to the
// nearest whole second, 214, as the request rows check.
Track song()
{
    Track track;
    track.title = QStringLiteral("Halo");
    track.artists = QStringLiteral("Nightfall");
    track.album = QStringLiteral("Echoes");
    track.duration_ms = 213573;
    return track;
}

// Builds LRCLIB's /api/get answer as compact JSON. The caller chooses the two lyric fields, each
// of which may be JSON null, an empty string or text, and the instrumental flag. The other fields
// stay fixed and describe the same song as song().
QByteArray answer(const QJsonValue &synced, const QJsonValue &plain, bool instrumental = false)
{
    // The answer's duration of 214 s matches the request's rounded value, so nothing here depends
    // on the server checking it.
    QJsonObject object{{"id", 3396226},         {"trackName", "Halo"},   {"artistName", "Nightfall"},
                       {"albumName", "Echoes"}, {"duration", 214},       {"instrumental", instrumental},
                       {"plainLyrics", plain},  {"syncedLyrics", synced}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Reads back what the tagger embedded: the first USLT frame of the ID3v2 tag for ".mp3", and the
// first string of the "\251lyr" item of the MP4 tag for anything else. A missing tag, frame or
// item gives an empty string, which the rows use for "nothing embedded".
QString embedded_lyrics(const QString &path)
{
    const NativeFileName name(path);
    // The choice rests on the suffix alone; every name that does not end in ".mp3" is opened as
    // MP4.
    if (path.endsWith(QLatin1String(".mp3"))) {
        TagLib::MPEG::File file(name.get(), false);
        // With false, ID3v2Tag returns null instead of creating a tag when the file has none.
        TagLib::ID3v2::Tag *tag = file.ID3v2Tag(false);
        if (!tag || tag->frameList("USLT").isEmpty())
            return QString();
        // If the first USLT frame is not of the unsynchronized-lyrics class, the cast gives null
        // and the result is empty rather than a crash.
        const auto *frame = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame *>(tag->frameList("USLT").front());
        return frame ? from_taglib(frame->text()) : QString();
    }
    TagLib::MP4::File file(name.get(), false);
    if (!file.isValid() || !file.tag()->contains("\251lyr"))
        return QString();
    return from_taglib(file.tag()->item("\251lyr").toStringList().front());
}

// Gives an empty array when the file cannot be opened, so a missing file compares like an empty
// one.
QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test that fetches points TUNWICK_LRCLIB_URL at its own loopback server first, so the most
// recent server is the one asked.
class TestLyrics : public QObject
{
    Q_OBJECT

    TempTree _sources;
    // Source files made once by initTestCase. Each row copies one, so tagging never touches these
    // originals.
    QString _m4a, _mp3;

    // Makes a one-second sine tone with ffmpeg's lavfi input and the given codec arguments, saved
    // as name in _sources. It returns the path, or an empty string when ffmpeg exits nonzero,
    // which initTestCase turns into a failure.
    QString encode(const QString &name, const QStringList &codec)
    {
        const QString path = _sources.path(name);
        QStringList args{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=1"};
        const ProcessResult result =
            run_process(QStandardPaths::findExecutable("ffmpeg"), args + codec + QStringList{path},
                        ProcessOptions{120000, nullptr, std::nullopt, QString()});
        return result.exit_status == 0 ? path : QString();
    }

    // A loopback LRCLIB that answers /api/get with status and body, and the service's requests.
    std::unique_ptr<FakeYouTubeService> lrclib(int status, const QByteArray &body)
    {
        auto service = std::make_unique<FakeYouTubeService>();
        // The lambda copies status and body, so the route keeps answering after the caller's
        // arguments are gone.
        service->route("GET", QStringLiteral("/api/get"), [=](const FakeRequest &) {
            FakeResponse response;
            response.status = status;
            response.content_type = "application/json";
            response.body = body;
            return response;
        });
        // The variable stays set after this server is destroyed. Each test therefore sets it again
        // before fetching.
        qputenv("TUNWICK_LRCLIB_URL", service->origin().toUtf8());
        return service;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Without ffmpeg the whole case is skipped, not failed.
        if (QStandardPaths::findExecutable("ffmpeg").isEmpty())
            QSKIP("ffmpeg is needed to make the audio files");
        _m4a = encode("source.m4a", {"-c:a", "aac"});
        _mp3 = encode("source.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"});
        QVERIFY(!_m4a.isEmpty());
        QVERIFY(!_mp3.isEmpty());
    }

    // What the download step does with LRCLIB's answer, per answer and kind of file.
    void lyrics_reach_the_files_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("lrc"); // empty: no .lrc
        QTest::addColumn<QString>("embedded"); // empty: none

        // Each outcome runs against both containers, because MP4 and ID3v2 keep lyrics in
        // different places.
        for (const QString &format : {QStringLiteral("m4a"), QStringLiteral("mp3")}) {
            // The .lrc holds the synced text plus a trailing newline, which write_lrc_file adds,
            // and the plain text is embedded.
            QTest::addRow("synced and plain, %s", qPrintable(format))
                << format << 200 << answer(SYNCED, PLAIN) << SYNCED + "\n"
                << PLAIN;
            // With plain null, lyrics_text falls back to the synced text without its stamps, which
            // equals PLAIN.
            QTest::addRow("synced only: its text embedded, %s", qPrintable(format))
                << format << 200 << answer(SYNCED, QJsonValue::Null) << SYNCED + "\n"
                << PLAIN;
            QTest::addRow("plain only, %s", qPrintable(format))
                << format << 200 << answer(QJsonValue::Null, PLAIN) << "" << PLAIN;
            // A 404 gives no Lyrics at all, so no .lrc is written and nothing is embedded.
            QTest::addRow("not found, %s", qPrintable(format))
                << format << 404
                << QByteArray(R"({"code":404,"name":"TrackNotFound","message":"Failed to find specified track"})") << ""
                << "";
        }
        // Each of the rows after the loop runs on m4a only and must give neither an .lrc nor
        // embedded text. They cover an instrumental flag with null texts, empty strings, synced
        // text without stamps, a body that is not JSON, and an HTTP 500 whose body would otherwise
        // be usable.
        QTest::newRow("instrumental") << "m4a" << 200 << answer(QJsonValue::Null, QJsonValue::Null, true) << ""
                                      << "";
        QTest::newRow("empty texts") << "m4a" << 200 << answer("", "") << ""
                                     << "";
        QTest::newRow("synced text without time stamps counts as none")
            << "m4a" << 200 << answer("just words", QJsonValue::Null) << ""
            << "";
        QTest::newRow("no json") << "m4a" << 200 << QByteArray("<html>busy</html>") << ""
                                 << "";
        QTest::newRow("server error") << "m4a" << 500 << answer(SYNCED, PLAIN) << ""
                                      << "";
    }

    void lyrics_reach_the_files()
    {
        QFETCH(QString, format);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, lrc);
        QFETCH(QString, embedded);
        // The returned pointer owns the server, so it keeps answering until the row ends.
        const auto service = lrclib(status, body);
        TempTree tree;
        // The .lrc is expected beside this file, under the same base name.
        const QString audio = tree.path("Nightfall - Halo." + format);
        QVERIFY(QFile::copy(format == "mp3" ? _mp3 : _m4a, audio));
        // Makes the copy readable and writable by its owner, so tag_file can write to it whatever
        // permissions the copy was given.
        QFile::setPermissions(audio, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        HttpSession session;
        const std::optional<Lyrics> lyrics = fetch_lyrics(session, song(), lrclib_user_agent("1.3.9"));
        TagExtras extras;
        // Mirrors the download step: an .lrc only when synced text came back, and the text for the
        // tags from lyrics_text. With no Lyrics, extras stays empty and nothing is embedded.
        if (lyrics) {
            if (!lyrics->synced.isEmpty())
                QCOMPARE(write_lrc_file(audio, lyrics->synced), tree.path("Nightfall - Halo.lrc"));
            extras.lyrics = lyrics_text(*lyrics);
        }
        tag_file(audio, song(), std::nullopt, extras);

        // The .lrc must exist exactly when the row expects one.
        QCOMPARE(QFile::exists(tree.path("Nightfall - Halo.lrc")), !lrc.isEmpty());
        if (!lrc.isEmpty())
            QCOMPARE(QString::fromUtf8(file_bytes(tree.path("Nightfall - Halo.lrc"))), lrc);
        QCOMPARE(embedded_lyrics(audio), embedded);
    }

    void request_names_the_song_data()
    {
        QTest::addColumn<Track>("track");
        QTest::addColumn<QStringList>("query"); // name=value, decoded
        Track plain = song();
        // 213573 ms rounds to 214 s.
        QTest::newRow("every field; duration in whole seconds")
            << plain << QStringList{"track_name=Halo", "artist_name=Nightfall", "album_name=Echoes", "duration=214"};
        Track odd = song();
        // "&", "+", "%", "?" and "#" would be read as query syntax if sent as they are; the row
        // checks that they come back decoded to exactly this text.
        odd.title = QStringLiteral("Rock & Roll + 100% ¿Qué? #1");
        odd.album = QString();
        odd.duration_ms = 0;
        // An empty album and a zero duration leave their parameters out entirely, so only two
        // remain.
        QTest::newRow("reserved characters arrive whole; unknown album and duration left out")
            << odd << QStringList{"track_name=Rock & Roll + 100% ¿Qué? #1", "artist_name=Nightfall"};
        Track half = song();
        // 199500 ms is 199.5 s, and the half rounds up to 200.
        half.duration_ms = 199500;
        QTest::newRow("half a second rounds up")
            << half << QStringList{"track_name=Halo", "artist_name=Nightfall", "album_name=Echoes", "duration=200"};
    }

    void request_names_the_song()
    {
        QFETCH(Track, track);
        QFETCH(QStringList, query);
        // Any answer with lyrics will do; only the request is checked.
        const auto service = lrclib(200, answer(SYNCED, PLAIN));
        HttpSession session;
        QVERIFY(fetch_lyrics(session, track, lrclib_user_agent("1.3.9")).has_value());

        // A 200 answer ends the lookup, so exactly one request is made.
        QCOMPARE(service->requests().size(), 1);
        const FakeRequest request = service->requests().first();
        QCOMPARE(request.path, QStringLiteral("/api/get"));
        QStringList got;
        // FullyDecoded undoes the percent-encoding, and the QStringList comparison also checks the
        // order of the parameters.
        for (const auto &[name, value] : request.query.queryItems(QUrl::FullyDecoded))
            got.append(name + "=" + value);
        QCOMPARE(got, query);
        // The version given to lrclib_user_agent must appear in the user-agent header.
        QCOMPARE(request.headers.value("user-agent"), QByteArray("Tunwick/1.3.9 (https://github.com/tunwick/tunwick)"));
    }

    // LRCLIB files songs under their main artist; the export joins them all.
    void not_found_asks_again_with_the_first_artist_data()
    {
        QTest::addColumn<QString>("artists");
        QTest::addColumn<int>("first_status");
        QTest::addColumn<QStringList>("asked");
        // Artists joined by a comma with no space are split. After a 404, the second ask names
        // only the part before the comma.
        QTest::newRow("several artists, not found")
            << "Daft Punk,Pharrell Williams" << 404 << QStringList{"Daft Punk,Pharrell Williams", "Daft Punk"};
        // Here the comma is followed by a space, and the name is asked once, as it stands.
        QTest::newRow("one artist: asked once") << "Tyler, The Creator" << 404 << QStringList{"Tyler, The Creator"};
        // Only a 404 leads to a second ask; a 503 ends the lookup.
        QTest::newRow("a failure is not asked again")
            << "Daft Punk,Pharrell Williams" << 503 << QStringList{"Daft Punk,Pharrell Williams"};
    }

    void not_found_asks_again_with_the_first_artist()
    {
        QFETCH(QString, artists);
        QFETCH(int, first_status);
        QFETCH(QStringList, asked);
        FakeYouTubeService service;
        int calls = 0;
        // Counts requests, so the first gets the row's status and every later one gets 200 with
        // plain lyrics.
        service.route("GET", QStringLiteral("/api/get"), [&](const FakeRequest &) {
            FakeResponse response;
            response.status = ++calls == 1 ? first_status : 200;
            // Non-200 answers carry "{}", which holds no lyrics.
            response.body = response.status == 200 ? answer(QJsonValue::Null, PLAIN) : QByteArray("{}");
            return response;
        });
        // This server is local to the test, so the variable is set here and the server outlives
        // fetch_lyrics.
        qputenv("TUNWICK_LRCLIB_URL", service.origin().toUtf8());
        Track track = song();
        track.artists = artists;
        HttpSession session;
        const std::optional<Lyrics> lyrics = fetch_lyrics(session, track, lrclib_user_agent("1"));

        QStringList got;
        for (const FakeRequest &request : service.requests())
            got.append(request.query.queryItemValue("artist_name", QUrl::FullyDecoded));
        QCOMPARE(got, asked);
        // Lyrics can only come from the second ask, so they are present exactly when two asks were
        // made.
        QCOMPARE(lyrics.has_value(), asked.size() == 2);
    }

    void unreachable_service_gives_nothing()
    {
        // Nothing is expected to answer on this loopback port. The failed connection must give
        // nullopt, not an exception.
        qputenv("TUNWICK_LRCLIB_URL", "http://127.0.0.1:9");
        HttpSession session;
        QVERIFY(!fetch_lyrics(session, song(), lrclib_user_agent("1")).has_value());
    }

    void text_for_the_tags_data()
    {
        QTest::addColumn<QString>("synced");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("text");
        // Nonempty plain text is used as it is, even when synced text is also present.
        QTest::newRow("plain wins") << SYNCED << "Words"
                                    << "Words";
        // Worked example: the [ar:] and [ti:] header lines are dropped. "[00:02.50][01:02.50] Two"
        // loses both stamps and its leading space. "[00:03]" with nothing after it becomes an
        // empty line, and "[00:04:10]Three" gives "Three". The result is "One\nTwo\n\nThree".
        QTest::newRow("time stamps and headers go")
            << "[ar:Nightfall]\n[ti:Halo]\n[00:01.00]One\n[00:02.50][01:02.50] Two\n[00:03]\n[00:04:10]Three"
            << ""
            << "One\nTwo\n\nThree";
        // Word timings in angle brackets are removed too, while the space between the words stays.
        QTest::newRow("word timings go") << "[00:01.00]<00:01.00>One <00:01.40>two"
                                         << ""
                                         << "One two";
    }

    void text_for_the_tags()
    {
        QFETCH(QString, synced);
        QFETCH(QString, plain);
        QFETCH(QString, text);
        // Lyrics is built with the synced text first and the plain text second.
        QCOMPARE(lyrics_text(Lyrics{synced, plain}), text);
    }

    void lrc_file_replaces_the_earlier_one()
    {
        TempTree tree;
        // The base name holds dots; lrc_path swaps only the last suffix, giving "A. B - T.lrc".
        const QString audio = tree.write("A. B - T.m4a", "audio");
        // An earlier .lrc that the new one must replace.
        tree.write("A. B - T.lrc", "[00:00.00]old\n");
        QCOMPARE(lrc_path(audio), tree.path("A. B - T.lrc"));

        // The CRLF line ends come out as LF in the written file.
        QCOMPARE(write_lrc_file(audio, "[00:01.00]new\r\n[00:02.00]line\r\n"), tree.path("A. B - T.lrc"));
        QCOMPARE(file_bytes(tree.path("A. B - T.lrc")), QByteArray("[00:01.00]new\n[00:02.00]line\n"));
        // Nothing beside it: the new file came in under its name in one step.
        QCOMPARE(QDir(tree.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        // Text that is only whitespace writes nothing and returns an empty path, and the earlier
        // file stays as it was.
        QCOMPARE(write_lrc_file(audio, "  \n"), QString());
        QCOMPARE(file_bytes(tree.path("A. B - T.lrc")), QByteArray("[00:01.00]new\n[00:02.00]line\n"));
    }
};

QTEST_GUILESS_MAIN(TestLyrics)
#include "test_lyrics.moc"
