// A playlist whose "Files in" changed between runs: the files of the earlier
// layout move (with their .lrc and record entries) instead of being fetched
// again, a taken name is never written over, and the counts of a re-run say
// what was new and what was kept, in the summary, the --json done event and
// the progress bar.

#include "app/cli_console.h"
#include "app/cli_events.h"
#include "app/cli_reporter.h"
#include "app/cli_run.h"
#include "core/import/csv_import.h"
#include "core/library/download_record.h"
#include "core/model/folder_layout.h"
#include "core/model/naming.h"
#include "core/run/run_steps.h"
#include "core/run/run_summary.h"
#include "support/fake_tools.h"
#include "support/pipeline_fixture.h"
#include "support/worker_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cstdio>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

using Row = PipelineFixture::Row;
using Video = PipelineFixture::Video;

const Row DAWN{"Static Dawn", "Noise Band", "Hiss", "noiseDawn01"};
const Row PINK{"Pink Static", "Noise Band", "Hiss", "pinkStatic1"};
const Row HUM{"Brown Hum", "Hum Trio", "Low End", "brownHum001"};

QList<Track> tracks_of(const QString &csv)
{
    return tracks_from_csv(load_csv(csv));
}

bool write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray bytes_of(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file lines of a playlist file, as written (relative to its folder).
QStringList playlist_lines(const QString &path)
{
    QStringList lines;
    for (const QString &line : QString::fromUtf8(bytes_of(path)).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('#')))
            lines << trimmed;
    }
    return lines;
}

// What an earlier run under `layout` left for the track: its file (and, with
// lyrics, its .lrc) in the layout's folder and the folder's record entry.
// Returns the file's path.
QString plant_download(const QString &out, const QString &playlist, const Track &track, FolderLayout layout,
                       const QString &video_id, bool lyrics)
{
    const QString folder = layout == FolderLayout::Playlist ? QDir(out).filePath(playlist_folder_name(playlist))
                                                            : track_folder(out, track, layout);
    QDir().mkpath(folder);
    const QString stem = output_stem(track.artists + QStringLiteral(" - ") + track.title);
    const QString path = QDir(folder).filePath(stem + QStringLiteral(".m4a"));
    write_bytes(path, "audio of " + track.title.toUtf8());
    QString lrc;
    if (lyrics) {
        lrc = QDir(folder).filePath(stem + QStringLiteral(".lrc"));
        write_bytes(lrc, "[00:01.00]" + track.title.toUtf8());
    }
    DownloadRecord record(folder);
    record.note(track, video_id, path, lrc);
    if (layout == FolderLayout::ArtistAlbum)
        record.change_entries([&](QMap<QString, RecordedDownload> &entries) {
            entries[download_record_key(track)].playlists = QStringList{playlist_folder_name(playlist)};
            return true;
        });
    return path;
}

// The folder of a track's file under a layout, relative to the output folder.
QString relative_folder(const Track &track, FolderLayout layout)
{
    return track_folder_relative(track, layout);
}

} // namespace

class TestLayoutSwitch : public QObject
{
    Q_OBJECT

    bool _tools = false;

private Q_SLOTS:
    void initTestCase()
    {
        register_meta_types();
        _tools = tool_on_path(QStringLiteral("yt-dlp")) && tool_on_path(QStringLiteral("ffmpeg"))
            && tool_on_path(QStringLiteral("ffprobe"));
    }

    // Every recorded file of the other layout moves, with its .lrc, record
    // entry and playlist line; nothing is searched or fetched.
    void layout_switch_moves_files_data()
    {
        QTest::addColumn<FolderLayout>("from");
        QTest::addColumn<FolderLayout>("to");
        QTest::newRow("playlist_to_artist_album") << FolderLayout::Playlist << FolderLayout::ArtistAlbum;
        QTest::newRow("artist_album_to_playlist") << FolderLayout::ArtistAlbum << FolderLayout::Playlist;
    }

    void layout_switch_moves_files()
    {
        QFETCH(FolderLayout, from);
        QFETCH(FolderLayout, to);
        PipelineFixture fixture;
        for (const Row &row : {DAWN, PINK, HUM})
            fixture.add_track(row);
        const QString csv = fixture.write_csv();
        const QList<Track> tracks = tracks_of(csv);
        QCOMPARE(tracks.size(), 3);
        TempTree out;
        QStringList old_paths;
        QList<QByteArray> contents;
        for (int i = 0; i < tracks.size(); ++i) {
            old_paths << plant_download(out.path(), fixture.playlist(), tracks[i], from, fixture.rows()[i].video_id,
                                        i == 0);
            contents << bytes_of(old_paths.last());
        }
        // The pacing before the run counts nothing to fetch.
        QCOMPARE(tracks_to_fetch(tracks, out.path(), std::nullopt, QStringLiteral("m4a"), true, to), 0);

        RunOptions options = worker_options(QStringLiteral("m4a"), QStringLiteral("yt-dlp-not-run"));
        options.library.layout = to;
        const auto worker = make_worker(csv, out.path(), options);
        RunRecord run(*worker);
        QVERIFY(run.run());
        QCOMPARE(run.message, QStringLiteral("All tasks finished."));
        QCOMPARE(network_requests(fixture.service()), QStringList());

        const QString playlist_folder = out.path(QStringLiteral("Road Trip"));
        const QString id = QFileInfo(playlist_folder).fileName();
        for (int i = 0; i < tracks.size(); ++i) {
            const Track &track = tracks[i];
            const QString old_folder = QFileInfo(old_paths[i]).absolutePath();
            const QString new_folder = QDir(out.path()).filePath(relative_folder(track, to));
            const QString name = QFileInfo(old_paths[i]).fileName();
            const QString new_path = QDir(new_folder).filePath(name);
            QVERIFY2(!QFileInfo::exists(old_paths[i]), qPrintable(old_paths[i]));
            QCOMPARE(bytes_of(new_path), contents[i]);
            QCOMPARE(run.results[i].state, TrackState::AlreadyDownloaded);
            QCOMPARE(run.results[i].file_path, std::optional<QString>(new_path));
            QVERIFY(run.events.contains(QStringLiteral("status %1 Done (already downloaded) → %2/%3 (moved)")
                                            .arg(i)
                                            .arg(relative_folder(track, to), name)));
            // The entry moved: same video, size and lyrics, in the new folder's record alone.
            QVERIFY(!DownloadRecord(old_folder).entry(track));
            const std::optional<RecordedDownload> entry = DownloadRecord(new_folder).entry(track);
            QVERIFY(entry);
            QCOMPARE(entry->video_id, fixture.rows()[i].video_id);
            QCOMPARE(entry->file_name, name);
            QCOMPARE(entry->size, qint64(contents[i].size()));
            if (to == FolderLayout::ArtistAlbum)
                QCOMPARE(entry->playlists, QStringList{id});
            if (i == 0) {
                const QString lrc = QFileInfo(name).completeBaseName() + QStringLiteral(".lrc");
                QCOMPARE(entry->lyrics_file_name, lrc);
                QVERIFY(QFileInfo::exists(QDir(new_folder).filePath(lrc)));
                QVERIFY(!QFileInfo::exists(QDir(old_folder).filePath(lrc)));
            }
        }
        // The playlist points to the files where they are now.
        QStringList expected;
        for (int i = 0; i < tracks.size(); ++i)
            expected << playlist_relative_path(id, relative_folder(tracks[i], to), QFileInfo(old_paths[i]).fileName());
        QCOMPARE(playlist_lines(QDir(playlist_folder).filePath(QStringLiteral("Road Trip.m3u8"))), expected);
        // Nothing is left for a departure either: the old records hold no entry.
        QCOMPARE(run.events.filter(QStringLiteral("[layout]")), QStringList());
        const RunCounts counts = run_counts(3, run.results.values());
        QCOMPARE(counts.kept, 3);
        QCOMPARE(counts.new_files, 0);

        // Back again: the files return, still without a request.
        RunOptions back = options;
        back.library.layout = from;
        const auto again = make_worker(csv, out.path(), back);
        RunRecord second(*again);
        QVERIFY(second.run());
        QCOMPARE(network_requests(fixture.service()), QStringList());
        for (int i = 0; i < tracks.size(); ++i)
            QCOMPARE(bytes_of(old_paths[i]), contents[i]);
    }

    // A name taken in the new folder is never written over: the file stays
    // where it was, the log says why, and the track is fetched as before.
    void taken_name_is_left()
    {
        if (!_tools)
            QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
        PipelineFixture fixture;
        QVERIFY(fixture.is_ready());
        fixture.add_track(DAWN);
        const QString csv = fixture.write_csv();
        const Track track = tracks_of(csv).first();
        TempTree out;
        TempTree runs;
        EnvironmentGuard env;
        use_fixture_ytdlp(env, fixture, runs.path());
        const QString old_path =
            plant_download(out.path(), fixture.playlist(), track, FolderLayout::Playlist, DAWN.video_id, true);
        const QByteArray old_bytes = bytes_of(old_path);
        const QString album = track_folder(out.path(), track, FolderLayout::ArtistAlbum);
        QVERIFY(QDir().mkpath(album));
        // A person's own file under the name the lyrics would get.
        const QString theirs = QDir(album).filePath(QFileInfo(old_path).completeBaseName() + QStringLiteral(".lrc"));
        QVERIFY(write_bytes(theirs, "their own words"));

        RunOptions options = worker_options(QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
        options.library.layout = FolderLayout::ArtistAlbum;
        const auto worker = make_worker(csv, out.path(), options);
        RunRecord run(*worker);
        QVERIFY(run.run());
        QCOMPARE(bytes_of(theirs), QByteArray("their own words"));
        QCOMPARE(bytes_of(old_path), old_bytes);
        const QStringList notes = run.events.filter(QStringLiteral("[layout]"));
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes.first().contains(QStringLiteral("not moved")) && notes.first().contains(QStringLiteral("taken")),
                 qPrintable(notes.first()));
        QCOMPARE(run.results[0].state, TrackState::Done);
        QVERIFY(DownloadRecord(QFileInfo(old_path).absolutePath()).entry(track));
    }

    // A re-run that keeps three files, fetches one, finds no match for one and
    // no longer lists one: the summary and the --json done event count each.
    void counts_on_a_mixed_rerun_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("summary") << false;
        QTest::newRow("json") << true;
    }

    void counts_on_a_mixed_rerun()
    {
        QFETCH(bool, json);
        if (!_tools)
            QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
        PipelineFixture fixture;
        QVERIFY(fixture.is_ready());
        const Row gone{"Old Song", "Past Band", "Then", "pastSong001"};
        const Row nothing{"Unfound Song", "Nobody Known", "Nowhere", "", Video::NoMatch};
        const Row fresh{"Fresh Tone", "New Band", "Now", "freshTone01"};
        for (const Row &row : {DAWN, PINK, HUM, fresh, nothing})
            fixture.add_track(row);
        const QString csv = fixture.write_csv();
        const QList<Track> tracks = tracks_of(csv);
        TempTree out;
        TempTree runs;
        TempTree streams;
        EnvironmentGuard env;
        use_fixture_ytdlp(env, fixture, runs.path());
        for (int i = 0; i < 3; ++i)
            plant_download(out.path(), fixture.playlist(), tracks[i], FolderLayout::Playlist,
                           fixture.rows()[i].video_id, false);
        Track departed = tracks[0];
        departed.title = gone.title;
        departed.artists = gone.artists;
        plant_download(out.path(), fixture.playlist(), departed, FolderLayout::Playlist, gone.video_id, false);

        CliOptions options;
        options.csv_path = csv;
        options.out_dir = out.path();
        options.json = json;
        options.run.yt_dlp_path = PipelineFixture::ytdlp_program();
        CliConsole console;
        console.out = std::fopen(qPrintable(streams.path(QStringLiteral("out.txt"))), "w+b");
        console.err = std::fopen(qPrintable(streams.path(QStringLiteral("err.txt"))), "w+b");
        QVERIFY(console.out && console.err);
        CliReporter reporter(console, json);
        reporter.set_tracks(tracks);
        run_pipeline(options, tracks, reporter);
        std::fclose(console.out);
        std::fclose(console.err);
        const QString printed = QString::fromUtf8(bytes_of(streams.path(QStringLiteral("out.txt"))));
        QCOMPARE(watched_videos(fixture), QStringList{fresh.video_id});
        if (!json) {
            QVERIFY2(
                printed.contains(QStringLiteral("Tracks requested: 5\nDownloaded: 1\nKept (already downloaded): 3\n"
                                                "Skipped (no confident match): 1\nFailed (errors): 0\n")),
                qPrintable(printed));
            QVERIFY2(!printed.contains(QStringLiteral("Pending")), qPrintable(printed));
            // One line per track, numbered by its place in the run.
            QVERIFY2(printed.startsWith(QStringLiteral("[1/5] Noise Band — Static Dawn: ")), qPrintable(printed));
            QVERIFY2(printed.contains(QStringLiteral("\n[4/5] New Band — Fresh Tone: Done → ")), qPrintable(printed));
            return;
        }
        QJsonObject done;
        for (const QString &line : printed.split(QLatin1Char('\n'))) {
            const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
            if (event.value(QStringLiteral("event")).toString() == QLatin1String("done"))
                done = event;
        }
        const QList<QPair<QString, int>> expected{{"done", 4},
                                                  {"skipped", 1},
                                                  {"failed", 0},
                                                  {"new", 1},
                                                  {"updated", 0},
                                                  {"kept", 3},
                                                  {"skipped_no_match", 1},
                                                  {"skipped_by_you", 0},
                                                  {"not_started", 0},
                                                  {"no_longer_in_playlist", 1}};
        for (const auto &[key, value] : expected)
            QVERIFY2(done.value(key).toInt(-1) == value, qPrintable(key + QStringLiteral(" in ") + printed));
    }

    // The bar on a terminal counts the track in progress as the one it is.
    void progress_bar_counts_the_track_in_progress()
    {
        TempTree streams;
        const QString path = streams.path(QStringLiteral("out.txt"));
        CliConsole console;
        console.out = std::fopen(qPrintable(path), "w+b");
        console.err = std::fopen(qPrintable(streams.path(QStringLiteral("err.txt"))), "w+b");
        console.out_is_terminal = true;
        console.columns = 200;
        QVERIFY(console.out && console.err);
        QList<Track> tracks;
        for (int i = 1; i <= 10; ++i) {
            Track track;
            track.title = QStringLiteral("Song %1").arg(i);
            track.artists = QStringLiteral("Band");
            tracks << track;
        }
        CliReporter reporter(console, false);
        reporter.set_tracks(tracks);
        const auto last_bar = [&]() {
            std::fflush(console.out);
            const QStringList parts = QString::fromUtf8(bytes_of(path)).split(QLatin1Char('\r'));
            return parts.last().trimmed();
        };
        reporter.total(10);
        reporter.progress(2, 10);
        reporter.status(2, QStringLiteral("Downloading (m4a)…"));
        QVERIFY2(last_bar().contains(QStringLiteral("] 3/10 Band — Song 3: Downloading")), qPrintable(last_bar()));
        reporter.progress(3, 10);
        TrackResult result;
        result.track = tracks[2];
        reporter.result(2, result);
        QVERIFY2(last_bar().contains(QStringLiteral("] 3/10 Band — Song 3")), qPrintable(last_bar()));
        reporter.status(3, QStringLiteral("Downloading (m4a)…"));
        QVERIFY2(last_bar().contains(QStringLiteral("] 4/10 Band — Song 4")), qPrintable(last_bar()));
        // A run stopped during the fourth track ends with the three it finished.
        reporter.done(QStringLiteral("Stopped"), RunCounts{});
        std::fclose(console.out);
        std::fclose(console.err);
        QVERIFY2(QString::fromUtf8(bytes_of(path)).endsWith(QStringLiteral("\n")), "the bar's line is ended");
        QVERIFY(QString::fromUtf8(bytes_of(path)).split(QLatin1Char('\r')).last().contains(QStringLiteral("] 3/10")));
    }

private:
    // The videos whose watch pages the run asked for.
    static QStringList watched_videos(PipelineFixture &fixture)
    {
        QStringList ids;
        for (const FakeRequest &request : fixture.service().requests())
            if (request.path == QLatin1String("/watch"))
                ids << request.query.queryItemValue(QStringLiteral("v"));
        ids.removeDuplicates();
        return ids;
    }
};

QTEST_GUILESS_MAIN(TestLayoutSwitch)
#include "test_layout_switch.moc"
