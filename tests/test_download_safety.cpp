// A re-download never costs the user a good file: an earlier "{stem}.m4a" or
// "{stem}.mp3" keeps its bytes through every failure (yt-dlp refusing, the
// conversion failing, FFmpeg killed half way), is replaced only by a finished
// new file, and no file of ours is left behind. Stand-in tools make the
// failures; the successful runs convert real audio with the real FFmpeg.

#include "core/download/downloader_m4a.h"
#include "core/download/downloader_mp3.h"
#include "core/platform/error.h"
#include "core/platform/private_cookies.h"
#include "support/fake_tools.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

const QByteArray EARLIER_BYTES = "an earlier, good download";

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestDownloadSafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!tool_on_path(QStringLiteral("ffmpeg")))
            QSKIP("ffmpeg is needed");
        QVERIFY(make_noise_clip(_clips.path(QStringLiteral("noise.m4a")), 1, {"-c:a", "aac"}));
    }

    void cleanup()
    {
        for (const char *name : {"FAKE_YTDLP_LOG", "FAKE_YTDLP_SUCCEED_AT", "FAKE_YTDLP_MEDIA", "FAKE_YTDLP_EXT",
                                 "FAKE_YTDLP_ADD_EXT", "FAKE_YTDLP_STDERR", "FAKE_FFMPEG_FAIL", "FAKE_FFMPEG_KILL"})
            qunsetenv(name);
    }

    void earlier_file_survives_a_failed_download_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<QString>("failure"); // "" = the download succeeds
        for (const QString &format : {QStringLiteral("m4a"), QStringLiteral("mp3")}) {
            for (const bool earlier : {true, false}) {
                for (const QString &failure : {QStringLiteral("yt-dlp"), QStringLiteral("conversion"),
                                               QStringLiteral("ffmpeg killed"), QString()}) {
                    const QString name = format
                        + (earlier ? QStringLiteral(", earlier file, ") : QStringLiteral(", no earlier file, "))
                        + (failure.isEmpty() ? QStringLiteral("succeeds") : failure + QStringLiteral(" fails"));
                    QTest::newRow(qPrintable(name)) << format << earlier << failure;
                }
            }
        }
    }

    void earlier_file_survives_a_failed_download()
    {
        QFETCH(QString, format);
        QFETCH(bool, earlier);
        QFETCH(QString, failure);
        TempTree out;
        TempTree runs;
        const QString stem = QStringLiteral("Band - Song");
        const QString other_format = format == QLatin1String("m4a") ? QStringLiteral("mp3") : QStringLiteral("m4a");
        const QString final_file = out.path(stem + QLatin1Char('.') + format);
        const QString other_file = out.path(stem + QLatin1Char('.') + other_format);
        if (earlier)
            out.write(stem + QLatin1Char('.') + format, EARLIER_BYTES);
        // The track's file in the other format, from a run before that.
        out.write(stem + QLatin1Char('.') + other_format, EARLIER_BYTES);
        // A file of the user's that only looks like an output of the stem.
        out.write(stem + QStringLiteral(".flac"), "the user's own");

        qputenv("FAKE_YTDLP_LOG", runs.path().toUtf8());
        qputenv("FAKE_YTDLP_MEDIA", _clips.path(QStringLiteral("noise.m4a")).toUtf8());
        qputenv("FAKE_YTDLP_EXT", "m4a");
        qputenv("FAKE_YTDLP_ADD_EXT", "m4a");
        qputenv("FAKE_YTDLP_STDERR", "ERROR: [youtube] abc: Sign in to confirm you're not a bot");
        if (failure != QLatin1String("yt-dlp"))
            qputenv("FAKE_YTDLP_SUCCEED_AT", "1");
        if (failure == QLatin1String("conversion"))
            qputenv("FAKE_FFMPEG_FAIL", "all");
        if (failure == QLatin1String("ffmpeg killed"))
            qputenv("FAKE_FFMPEG_KILL", "1");

        DownloadOptions options;
        options.yt_dlp_bin = fake_tool(QStringLiteral("fake-yt-dlp"));
        options.ffmpeg_bin = fake_tool(QStringLiteral("fake-ffmpeg"));
        bool failed = false;
        QString result;
        try {
            result = format == QLatin1String("m4a")
                ? download_m4a(QStringLiteral("abc"), out.path(), stem, options)
                : download_mp3(QStringLiteral("abc"), out.path(), stem, true, options);
        } catch (const Error &) { // DownloadError included
            failed = true;
        }

        QStringList expected_files;
        if (failure.isEmpty()) {
            QVERIFY(!failed);
            QCOMPARE(result, final_file);
            QVERIFY(read_all(final_file) != EARLIER_BYTES);
            QCOMPARE(probe_audio_codec(final_file),
                     format == QLatin1String("m4a") ? QStringLiteral("aac") : QStringLiteral("mp3"));
            // The other format's file is not the download's to judge: the
            // step that knows the folder's record removes it when it is ours.
            QCOMPARE(read_all(other_file), EARLIER_BYTES);
            expected_files << QFileInfo(final_file).fileName() << QFileInfo(other_file).fileName();
        } else {
            QVERIFY(failed);
            QCOMPARE(read_all(other_file), EARLIER_BYTES);
            expected_files << QFileInfo(other_file).fileName();
            if (earlier) {
                QCOMPARE(read_all(final_file), EARLIER_BYTES);
                expected_files << QFileInfo(final_file).fileName();
            }
        }
        expected_files << stem + QStringLiteral(".flac");
        expected_files.sort();
        // Nothing of ours stays behind: no partial, no temporary, no source.
        QCOMPARE(file_names(out.path()), expected_files);
        QCOMPARE(read_all(out.path(stem + QStringLiteral(".flac"))), QByteArray("the user's own"));
    }

    void files_named_after_the_track_are_not_taken_for_leftovers()
    {
        // Nothing writes "{stem}.tmp" and the like any more: such files may be
        // the user's and stay (a killed run's scratch files carry its process
        // id and are removed by the next run in the folder).
        TempTree out;
        const QString stem = QStringLiteral("Band - Song");
        QStringList expected{stem + QStringLiteral(".m4a")};
        for (const char *suffix : {".tmp", ".tmp.webm", ".normalized.m4a", ".webm.part", ".m4a.ytdl"}) {
            out.write(stem + QLatin1String(suffix), "left over");
            expected << stem + QLatin1String(suffix);
        }
        out.write(stem + QStringLiteral(".m4a"), EARLIER_BYTES);
        TempTree runs;
        qputenv("FAKE_YTDLP_LOG", runs.path().toUtf8());
        DownloadOptions options;
        options.yt_dlp_bin = fake_tool(QStringLiteral("fake-yt-dlp"));
        options.ffmpeg_bin = fake_tool(QStringLiteral("fake-ffmpeg"));
        QVERIFY_THROWS_EXCEPTION(DownloadError, download_m4a(QStringLiteral("abc"), out.path(), stem, options));
        expected.sort();
        QCOMPARE(file_names(out.path()), expected);
        QCOMPARE(read_all(out.path(stem + QStringLiteral(".m4a"))), EARLIER_BYTES);
    }

    void planted_links_at_scratch_names_are_never_written_through_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("m4a") << "m4a";
        QTest::newRow("mp3") << "mp3";
    }

    void planted_links_at_scratch_names_are_never_written_through()
    {
        // Someone who can write to the folder watches a download start and
        // plants a link to a file of the victim's at every name a scratch file
        // of it could take there; the tools write only inside the download's
        // own folder, which nobody else can enter.
        QFETCH(QString, format);
        TempTree out;
        TempTree runs;
        TempTree tools;
        const QByteArray victim_bytes = "the victim's own file";
        const QString victim = runs.write(QStringLiteral("victim"), victim_bytes);
        const QString watcher =
            tools.write(QStringLiteral("yt-dlp"),
                        "#!/bin/sh\n"
                        "out=''; previous=''\n"
                        "for arg in \"$@\"; do\n"
                        "    if [ \"$previous\" = -o ]; then out=\"$arg\"; fi; previous=\"$arg\"\n"
                        "done\n"
                        "own=$(dirname \"$out\"); target=$(dirname \"$own\")\n"
                        "name=$(basename \"$out\"); name=${name%%.*}\n"
                        "stat -c %a \"$own\" > \"$PLANT_LOG/rights\"\n"
                        "for suffix in encoded.mp3 normalized.m4a tmp tmp.part tmp.m4a m4a m4a.part \\\n"
                        "        webm webm.part; do\n"
                        "    ln -s \"$VICTIM\" \"$target/$name.$suffix\" 2>/dev/null\n"
                        "done\n"
                        "exec \"$FAKE\" \"$@\"\n",
                        true);
        qputenv("PLANT_LOG", runs.path().toUtf8());
        qputenv("VICTIM", victim.toUtf8());
        qputenv("FAKE", fake_tool(QStringLiteral("fake-yt-dlp")).toUtf8());
        qputenv("FAKE_YTDLP_LOG", runs.path().toUtf8());
        qputenv("FAKE_YTDLP_MEDIA", _clips.path(QStringLiteral("noise.m4a")).toUtf8());
        qputenv("FAKE_YTDLP_EXT", "m4a");
        qputenv("FAKE_YTDLP_ADD_EXT", "m4a");
        qputenv("FAKE_YTDLP_SUCCEED_AT", "1");
        DownloadOptions options;
        options.yt_dlp_bin = watcher;
        options.ffmpeg_bin = fake_tool(QStringLiteral("fake-ffmpeg"));
        const QString stem = QStringLiteral("Band - Song");
        const QString result = format == QLatin1String("m4a")
            ? download_m4a(QStringLiteral("abc"), out.path(), stem, options)
            : download_mp3(QStringLiteral("abc"), out.path(), stem, true, options);
        for (const char *name : {"PLANT_LOG", "VICTIM", "FAKE"})
            qunsetenv(name);

        QCOMPARE(read_all(victim), victim_bytes);
        QCOMPARE(result, out.path(stem + QLatin1Char('.') + format));
        QCOMPARE(probe_audio_codec(result),
                 format == QLatin1String("m4a") ? QStringLiteral("aac") : QStringLiteral("mp3"));
        // The download's own folder was its owner's alone, and it is gone.
        QCOMPARE(read_all(runs.path(QStringLiteral("rights"))).trimmed(), QByteArray("700"));
        const QStringList left =
            QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : left) {
            QVERIFY2(!name.startsWith(QLatin1String("tunwick-dl-")), qPrintable(name));
            if (name != QFileInfo(result).fileName())
                QVERIFY2(QFileInfo(out.path(name)).isSymLink(), qPrintable(name));
        }
    }

    void yt_dlp_gets_a_private_copy_of_the_cookies_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("two arguments") << "split";
        QTest::newRow("one argument with =") << "joined";
    }

    void yt_dlp_gets_a_private_copy_of_the_cookies()
    {
        QFETCH(QString, form);
        TempTree home;
        const QByteArray content = "# Netscape HTTP Cookie File\n.youtube.com\tTRUE\t/\tTRUE\t0\tPREF\tx\n";
        const QString cookies = home.write(QStringLiteral("cookies.txt"), content);
        const QStringList given = form == QLatin1String("split")
            ? QStringList{QStringLiteral("yt-dlp"), QStringLiteral("--cookies"), cookies, QStringLiteral("URL")}
            : QStringList{QStringLiteral("yt-dlp"), QStringLiteral("--cookies=") + cookies, QStringLiteral("URL")};
        QString copy;
        {
            const PrivateCookieFile private_copy(given);
            const QStringList args = private_copy.args();
            QCOMPARE(args.size(), given.size());
            copy = form == QLatin1String("split") ? args.at(2) : args.at(1).mid(QStringLiteral("--cookies=").size());
            QVERIFY(copy != cookies);
            QCOMPARE(read_all(copy), content);
            QCOMPARE(QFileInfo(copy).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                     QFileDevice::Permissions());
            // What yt-dlp does at the end of every run: truncate and write its jar.
            QFile jar(copy);
            QVERIFY(jar.open(QIODevice::WriteOnly | QIODevice::Truncate));
            jar.write("# rewritten by yt-dlp\n");
        }
        QVERIFY(!QFile::exists(copy));
        QCOMPARE(read_all(cookies), content);

        // A path that names no file: yt-dlp gets one of ours, and no file appears at the user's path.
        const QString missing = home.path(QStringLiteral("not-there.txt"));
        {
            const PrivateCookieFile private_copy({QStringLiteral("--cookies"), missing});
            QVERIFY(private_copy.args().at(1) != missing);
            QFile jar(private_copy.args().at(1));
            QVERIFY(jar.open(QIODevice::WriteOnly));
        }
        QVERIFY(!QFile::exists(missing));
    }

private:
    TempTree _clips;
};

QTEST_MAIN(TestDownloadSafety)
#include "test_download_safety.moc"
