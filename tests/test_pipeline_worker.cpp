// The batch run on its thread: searches through the loopback YouTube Music
// fake, downloads with the real yt-dlp and FFmpeg (or the stand-in yt-dlp
// where a failure or many runs are wanted), tags, playlists, the pacing and
// escalation, Stop, and the runs that end before their first track.

#include "core/download/mitigation.h"
#include "core/library/download_record.h"
#include "core/library/playlist_file.h"
#include "core/model/naming.h"
#include "core/platform/error.h"
#include "core/platform/process.h"
#include "core/run/pipeline_worker.h"
#include "core/run/run_summary.h"
#include "core/run/single_download_worker.h"
#include "core/run/skip_choice.h"
#include "core/search/ytmusic_client.h"
#include "core/search/ytmusic_match.h"
#include "support/fake_tools.h"
#include "support/pipeline_fixture.h"
#include "support/worker_run.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

using Video = PipelineFixture::Video;

// The stand-in yt-dlp: the runs numbered in succeed_at copy the clip, all others fail with stderr_text.
void use_fake_ytdlp(EnvironmentGuard &env, const QString &log_dir, const QString &succeed_at,
                    const QString &stderr_text, const QString &media)
{
    env.set("FAKE_YTDLP_LOG", log_dir);
    env.set("FAKE_YTDLP_SUCCEED_AT", succeed_at);
    env.set("FAKE_YTDLP_STDERR", stderr_text);
    env.set("FAKE_YTDLP_EXT", QStringLiteral("m4a"));
    env.set("FAKE_YTDLP_MEDIA", media);
}

// Joins the whole numbers from `from` to `to` inclusive with single spaces, the form the
// succeed_at lists take: numbers(1, 3) gives "1 2 3", and numbers(3, 1) gives an empty string
// because the loop never runs.
QString numbers(int from, int to)
{
    QStringList list;
    for (int n = from; n <= to; ++n)
        list << QString::number(n);
    return list.join(QLatin1Char(' '));
}

// The format tags that ffprobe reads from a file.
QJsonObject probe_tags(const QString &path)
{
    // Asks ffprobe for only the title, artist and album format tags, as JSON, so the result stays
    // small and does not depend on the stream layout.
    const ProcessResult result = run_process(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("format_tags=title,artist,album"), QStringLiteral("-of"), QStringLiteral("json"), path});
    // Walks format.tags in the JSON. Invalid output or a missing key turns into an empty object at
    // each step rather than an exception, so a file with no tags makes the callers' comparisons
    // fail with empty strings instead of crashing.
    return QJsonDocument::fromJson(result.out.toUtf8())
        .object()
        .value(QStringLiteral("format"))
        .toObject()
        .value(QStringLiteral("tags"))
        .toObject();
}

// How many picture streams (an embedded cover) ffprobe finds in a file.
int picture_streams(const QString &path)
{
    // Picks only video streams (a cover picture shows up as one) and prints each index on its own
    // line with no field name, so each stream is exactly one output line.
    const ProcessResult result =
        run_process(QStringLiteral("ffprobe"),
                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                     QStringLiteral("v"), QStringLiteral("-show_entries"), QStringLiteral("stream=index"),
                     QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    // Counting the non-empty lines gives the stream count. Empty ffprobe output, such as a file
    // with no cover, counts as 0.
    return static_cast<int>(result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
}

// Builds the exact bytes expected of a playlist file from m3u_lines, with '\n' after every line.
// The tests pass bom = true for the .m3u file and false for the .m3u8 file.
QByteArray playlist_bytes(const QString &name, const QList<Track> &tracks, const QString &ext, bool bom)
{
    QByteArray bytes = bom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    for (const QString &line : m3u_lines(name, tracks, ext))
        bytes += line.toUtf8() + '\n';
    return bytes;
}

// Does list hold part as a contiguous run?
bool contains_run(const QStringList &list, const QStringList &part)
{
    // The bound i + part.size() <= list.size() keeps mid() from ever returning a shorter slice. A
    // part longer than the list is never found. An empty part matches at i = 0.
    for (qsizetype i = 0; i + part.size() <= list.size(); ++i) {
        if (list.mid(i, part.size()) == part)
            return true;
    }
    return false;
}

// An in-memory search client: a confident song answer for every track whose
// title the query names; searches naming the broken title fail.
class TableClient : public SearchClient
{
public:
    // The matching tracks and the broken title are copied in, so each client built by the factory
    // holds its own table.
    TableClient(QList<Track> tracks, QString broken) : _tracks(std::move(tracks)), _broken(std::move(broken)) { }

    // The limit argument is ignored, so every track whose title the query names is answered,
    // whatever the limit.
    QList<SearchAnswer> search(const QString &query, const QString &filter, int) override
    {
        // An empty broken title disables the failure entirely. Otherwise any query that merely
        // contains it throws, whatever the filter.
        if (!_broken.isEmpty() && query.contains(_broken))
            throw Error(QStringLiteral("search service answered 500"));
        QList<SearchAnswer> answers;
        // Only the "songs" filter is ever answered. Any other filter returns an empty list, so
        // those searches never offer a candidate.
        if (filter != QLatin1String("songs"))
            return answers;
        for (const Track &track : _tracks) {
            // The query must begin with the title followed by a space, matching queries built as
            // "title artist". For example, "Broken Search Some Artist" starts with "Broken Search
            // ".
            if (query.startsWith(track.title + QLatin1Char(' '))) {
                SearchAnswer answer;
                // The id is "vid" followed by the title's qHash in hex, padded with zeros to at
                // least eight digits. Equal titles therefore get equal ids within a run.
                answer.videoId = QStringLiteral("vid%1").arg(qHash(track.title), 8, 16, QLatin1Char('0'));
                answer.title = track.title;
                // The track's whole artists string becomes a single Artist with no id, so a
                // multi-artist string is not split here.
                answer.artists = QList<Artist>{Artist{track.artists, std::nullopt}};
                // The milliseconds become seconds, so a plain_track of 200000 ms answers with
                // 200.0 s. That agrees with the CSV's duration, and the length check sees no
                // difference.
                answer.duration_seconds = track.duration_ms / 1000.0;
                answers.append(answer);
            }
        }
        return answers;
    }

private:
    QList<Track> _tracks;
    QString _broken;
};

// The lambda captures copies of both arguments, so the factory outlives the caller's list. Each
// call to it builds a fresh TableClient.
SearchClientFactory table_factory(const QList<Track> &matching, const QString &broken = {})
{
    return [matching, broken]() -> std::unique_ptr<SearchClient> {
        return std::make_unique<TableClient>(matching, broken);
    };
}

// Every plain track lasts 200000 ms, that is 3:20. The table answers with the same length.
Track plain_track(const QString &title, const QString &artists)
{
    Track track;
    track.title = title;
    track.artists = artists;
    track.duration_ms = 200000;
    return track;
}

// Writes the four-column header the runs read, including a Duration column. The fields are joined
// as they are, with no quoting, so the titles and artists used with it carry no commas.
QByteArray csv_of(const QList<Track> &tracks, const QString &playlist)
{
    QByteArray csv = "Track name,Artist name,Playlist name,Duration (ms)\n";
    for (const Track &track : tracks)
        csv += (track.title + QLatin1Char(',') + track.artists + QLatin1Char(',') + playlist + QLatin1Char(',')
                + QString::number(track.duration_ms))
                   .toUtf8()
            + '\n';
    return csv;
}

// The first of the two rows shared by the rerun and search-ahead tests. Its video id noiseDawn01
// is what the download record is later expected to name.
PipelineFixture::Row static_dawn()
{
    return {QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"), QStringLiteral("Hiss"),
            QStringLiteral("noiseDawn01"), Video::Audio};
}

// The second shared row. Its video id brownHum001 is checked as the match kept by a rerun.
PipelineFixture::Row brown_hum()
{
    return {QStringLiteral("Brown Hum"), QStringLiteral("Hum Trio"), QStringLiteral("Low End"),
            QStringLiteral("brownHum001"), Video::Audio};
}

// The real client, noting when each search begins and ends.
class NotingClient final : public SearchClient
{
public:
    // The mutex and both lists belong to the test and are shared with its status handler. Notes
    // from the search thread and the status signals therefore land in one ordered list.
    NotingClient(QMutex &mutex, QStringList &notes, QList<double> &times)
        : _client(make_ytmusic_client()), _mutex(mutex), _notes(notes), _times(times)
    { }
    // Passes the query, filter and limit straight to the real YouTube Music client. Only the two
    // notes around the call are added.
    QList<SearchAnswer> search(const QString &query, const QString &filter, int limit) override
    {
        note(QStringLiteral("search begins ") + query);
        // The begin and end notes bracket the real call. If two searches ever overlapped, a second
        // "search begins" would appear before the matching "search ends".
        const QList<SearchAnswer> answers = _client->search(query, filter, limit);
        note(QStringLiteral("search ends ") + query);
        return answers;
    }
    // Each text and its time are appended under the same lock, so notes[i] and times[i] always
    // describe the same moment. The times are seconds with millisecond precision.
    void note(const QString &text)
    {
        QMutexLocker lock(&_mutex);
        _notes << text;
        _times << QDateTime::currentMSecsSinceEpoch() / 1000.0;
    }

private:
    std::unique_ptr<SearchClient> _client;
    QMutex &_mutex;
    QStringList &_notes;
    QList<double> &_times;
};

} // namespace

// Each slot runs as its own Qt test case. The ones with a `_data` partner run once per row of that
// table.
class TestPipelineWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void five_tracks_end_to_end();
    void rate_limit_escalates_once();
    void text_search_result_is_length_checked_data();
    void text_search_result_is_length_checked();
    void skipped_by_person_is_left_out_data();
    void skipped_by_person_is_left_out();
    void longer_file_is_flagged_data();
    void longer_file_is_flagged();
    void manual_choice_kept_on_rerun();
    void large_batch_starts_aggressive();
    void stop_during_third_of_ten();
    void search_failure_fails_and_no_match_skips();
    void run_ends_before_first_track_data();
    void run_ends_before_first_track();
    void an_error_mid_run_keeps_the_playlist_of_done_tracks();
    void a_program_that_leaves_a_run_writes_its_playlist();
    void rerun_keeps_what_is_there();
    void rerun_fetches_again_data();
    void rerun_fetches_again();
    void next_search_runs_during_the_download_data();
    void next_search_runs_during_the_download();

private:
    // Set once in initTestCase. It is true only when yt-dlp, ffmpeg and ffprobe are all found on
    // the path, and the tests that need the real tools skip when it is false.
    bool _tools = false;
};

void TestPipelineWorker::initTestCase()
{
    // Registers the run's own types before any worker or QSignalSpy is made, so signals carrying
    // them can be spied on and queued across threads.
    register_meta_types();
    _tools = tool_on_path(QStringLiteral("yt-dlp")) && tool_on_path(QStringLiteral("ffmpeg"))
        && tool_on_path(QStringLiteral("ffprobe"));
}

void TestPipelineWorker::five_tracks_end_to_end()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_five_tracks();
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    // Copies the fixture's yt-dlp settings into the guard, so this run's yt-dlp program is pointed
    // at the loopback service for as long as the guard lives.
    for (const auto &[name, value] : fixture.ytdlp_environment(runs.path()))
        env.set(name.toLatin1().constData(), value);
    const auto worker =
        make_worker(fixture.write_csv(), out.path(), QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
    RunRecord run(*worker);
    QVERIFY(run.run());

    // The rows are in the order add_five_tracks adds them. Row 0 downloads, row 1 finds no match,
    // row 2 fails, and rows 3 and 4 download.
    const QList<PipelineFixture::Row> &rows = fixture.rows();
    const QString folder = out.path(QStringLiteral("Road Trip"));
    // Builds the expected path of a row's finished file from the fixture's stem, such as "Noise
    // Band - Static Dawn" plus ".m4a", inside the playlist folder.
    const auto file_of = [&](int row) { return QDir(folder).filePath(PipelineFixture::stem(rows[row]) + ".m4a"); };

    QCOMPARE(run.message, QStringLiteral("All tasks finished."));
    QCOMPARE(run.done_spy.count(), 1);
    QCOMPARE(run.warning_spy.count(), 0);
    // Done tracks are listed in row order, and the skipped and failed rows between them are left
    // out: rows 0, 3 and 4.
    QCOMPARE(run.done.size(), 3);
    QCOMPARE(run.done[0].title, rows[0].title);
    QCOMPARE(run.done[1].title, rows[3].title);
    QCOMPARE(run.done[2].title, rows[4].title);
    QCOMPARE(run.skipped.size(), 1);
    QCOMPARE(run.skipped[0].track.title, rows[1].title);
    QCOMPARE(run.skipped[0].reason, QStringLiteral("No confident match"));
    QVERIFY(run.skipped[0].options.isEmpty());
    QCOMPARE(run.failed.size(), 1);
    QCOMPARE(run.failed[0].track.title, rows[2].title);
    const QString error = run.failed[0].error;
    // An error longer than 120 characters makes the status line below show only its first 120,
    // while the results and the log keep it whole.
    QVERIFY2(error.size() > 120, qPrintable(error));
    QVERIFY2(error.startsWith(QLatin1String("yt-dlp failed for m4a: ERROR: [generic] None: Unable to download "
                                            "webpage: HTTP Error 404")),
             qPrintable(error));
    // The failing track's 5 runs (4 direct, 1 search) went to the stand-in, the others to yt-dlp.
    QCOMPARE(recorded_runs(runs.path()).size(), 5);

    const QString m3u8 = QDir(folder).filePath(QStringLiteral("Road Trip.m3u8"));
    const QString m3u = QDir(folder).filePath(QStringLiteral("Road Trip.m3u"));
    // The complete event order of the run. Any change in which signals are sent, or in their
    // order, breaks this comparison. The failing row's status carries error.left(120), and both
    // playlists are logged after the last result and before done.
    const QStringList expected_events{
        QStringLiteral("total 5"),
        QStringLiteral("log [match] searching on YouTube Music…"),
        QStringLiteral("stats 0 0"),
        QStringLiteral("stats 1 0"),
        QStringLiteral("status 0 Downloading (m4a)…"),
        QStringLiteral("status 0 Tagging…"),
        QStringLiteral("status 0 Done → Noise Band - Static Dawn.m4a"),
        QStringLiteral("progress 1 5"),
        QStringLiteral("result 0"),
        QStringLiteral("status 1 Skipped (no good match)"),
        QStringLiteral("progress 2 5"),
        QStringLiteral("result 1"),
        QStringLiteral("stats 1 1"),
        QStringLiteral("stats 2 1"),
        QStringLiteral("status 2 Downloading (m4a)…"),
        QStringLiteral("status 2 Fail: ") + error.left(120),
        QStringLiteral("progress 3 5"),
        QStringLiteral("result 2"),
        QStringLiteral("stats 3 1"),
        QStringLiteral("status 3 Downloading (m4a)…"),
        QStringLiteral("status 3 Tagging…"),
        QStringLiteral("status 3 Done → Noise Band - Pink Static.m4a"),
        QStringLiteral("progress 4 5"),
        QStringLiteral("result 3"),
        QStringLiteral("stats 4 1"),
        QStringLiteral("status 4 Downloading (m4a)…"),
        QStringLiteral("status 4 Tagging…"),
        QStringLiteral("status 4 Done → Hum Trio - Brown Hum.m4a"),
        QStringLiteral("progress 5 5"),
        QStringLiteral("result 4"),
        QStringLiteral("log [m3u] wrote: ") + m3u8,
        QStringLiteral("log [m3u] wrote: ") + m3u,
        QStringLiteral("done All tasks finished."),
    };
    QCOMPARE(run.events, expected_events);

    // Downloaded, failed and skipped rows carry what the window needs.
    for (int row : {0, 3, 4}) {
        const TrackResult &result = run.results[row];
        QVERIFY(result.downloaded);
        QVERIFY(!result.skipped);
        QCOMPARE(result.file_path, std::optional<QString>(file_of(row)));
        QCOMPARE(result.cover_bytes, std::optional<QByteArray>(fixture.cover()));
        QCOMPARE(result.match->videoId, rows[row].video_id);
        QVERIFY(result.confidence >= CONFIDENCE_MIN);
        // The first offered option is the same video as the match the row downloaded.
        QCOMPARE(result.options.first().videoId, rows[row].video_id);
        QCOMPARE(result.error, std::nullopt);
        QCOMPARE(result.playlist_name, QStringLiteral("Road Trip"));
        QCOMPARE(probe_audio_codec(file_of(row)), QStringLiteral("aac"));
        const QJsonObject tags = probe_tags(file_of(row));
        QCOMPARE(tags.value(QStringLiteral("title")).toString(), rows[row].title);
        QCOMPARE(tags.value(QStringLiteral("artist")).toString(), rows[row].artists);
        QCOMPARE(tags.value(QStringLiteral("album")).toString(), rows[row].album);
        QCOMPARE(picture_streams(file_of(row)), 1);
    }
    // A row with no confident match keeps no match, no error, no file and no cover, and its
    // confidence is exactly 0.0.
    const TrackResult &skipped = run.results[1];
    QVERIFY(skipped.skipped);
    QVERIFY(!skipped.downloaded);
    QCOMPARE(skipped.match, std::nullopt);
    QCOMPARE(skipped.error, std::nullopt);
    QCOMPARE(skipped.confidence, 0.0);
    QCOMPARE(skipped.file_path, std::nullopt);
    QCOMPARE(skipped.cover_bytes, std::nullopt);
    // A failed row still records the video it tried, goneTape404, next to the full error, but
    // keeps no file or cover.
    const TrackResult &failed = run.results[2];
    QVERIFY(!failed.downloaded);
    QVERIFY(!failed.skipped);
    QCOMPARE(failed.error, std::optional<QString>(error));
    QCOMPARE(failed.match->videoId, QStringLiteral("goneTape404"));
    QCOMPARE(failed.file_path, std::nullopt);
    QCOMPARE(failed.cover_bytes, std::nullopt);

    // Only the finished files, the two playlists and the record of the downloads remain.
    QStringList expected_files{QString::fromLatin1(DOWNLOAD_RECORD_NAME), PipelineFixture::stem(rows[0]) + ".m4a",
                               PipelineFixture::stem(rows[3]) + ".m4a",   PipelineFixture::stem(rows[4]) + ".m4a",
                               QStringLiteral("Road Trip.m3u"),           QStringLiteral("Road Trip.m3u8")};
    // Sorted, so the order in which the names are written above does not matter to the comparison.
    expected_files.sort();
    QCOMPARE(file_names(folder), expected_files);
    // Both playlists list run.done in the same order. Only the .m3u file starts with the UTF-8
    // byte order mark.
    QCOMPARE(read_file_bytes(m3u8), playlist_bytes(QStringLiteral("Road Trip"), run.done, "m4a", false));
    QCOMPARE(read_file_bytes(m3u), playlist_bytes(QStringLiteral("Road Trip"), run.done, "m4a", true));

    // Pauses: after a download or failure the pacing pause and 0.02 s; after
    // a skip only the search pause; after the last track only 0.02 s.
    QCOMPARE(run.pauses(), (QList<double>{0.35, 0.02, 0.35, 0.35, 0.02, 0.35, 0.02, 0.02}));

    // The app log must hold one line for the skip, with the query formed as "title artist" and
    // confidence 0.00, and one line for the failure, carrying the whole error rather than the
    // 120-character cut.
    const QString log_text = read_app_log();
    QVERIFY(log_text.contains(
        QStringLiteral("match skip: query='Unfound Song Nobody Known' no candidate >= threshold (confidence=0.00)\n")));
    QVERIFY(log_text.contains(
        QStringLiteral("download failure: playlist='Road Trip' track='Gone Group — Lost Tape' fmt=m4a error=") + error
        + QLatin1Char('\n')));
}

void TestPipelineWorker::rate_limit_escalates_once()
{
    if (!_tools)
        QSKIP("ffmpeg and ffprobe are needed");
    PipelineFixture fixture(QStringLiteral("Slow Lane"));
    QVERIFY(fixture.is_ready());
    // Each video id is the title without spaces, padded with '0' to 11 characters. "First Wave"
    // becomes "FirstWave00", "Second Wave" becomes "SecondWave0", and "Third Wave" becomes
    // "ThirdWave00".
    for (const char *title : {"First Wave", "Second Wave", "Third Wave"})
        fixture.add_track({QString::fromLatin1(title), QStringLiteral("Tide Band"), QStringLiteral("Surf"),
                           QString::fromLatin1(title).remove(QLatin1Char(' ')).leftJustified(11, QLatin1Char('0')),
                           Video::Audio});
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    // The first track's first download meets HTTP 429 (one yt-dlp run: a
    // limited connection is asked nothing more), its retry (run 2) and the
    // second track (run 3) succeed, the third track meets HTTP 429 again, now
    // at the slowest pace: it is left for a later run, not failed.
    use_fake_ytdlp(env, runs.path(), QStringLiteral("2 3"),
                   QStringLiteral("ERROR: [youtube] wave: HTTP Error 429: Too Many Requests"), fixture.clip_path());
    RunOptions options = worker_options(QStringLiteral("m4a"), fake_tool(QStringLiteral("fake-yt-dlp")));
    // The wait limit is zero minutes. The checks below expect the third track's second 429 to end
    // the run as Stopped, with that track marked Not started.
    options.max_wait_minutes = 0;
    const auto worker = make_worker(fixture.write_csv(), out.path(), options);
    RunRecord run(*worker);
    QVERIFY(run.run());

    // The expected warning is the aggressive preset's own warning text followed by a blank line
    // and the detected cause.
    const QString warning =
        *YOUTUBE_MITIGATION_AGGRESSIVE.warning + QStringLiteral("\n\nDetected: YouTube returned HTTP 429");
    // Exactly one warning signal for the whole run, even though HTTP 429 is met twice.
    QVERIFY2(run.warning_spy.count() == 1, qPrintable(run.events.join('\n')));
    QCOMPARE(run.warning_spy.first().first().toString(), warning);
    // Only through its own signal: never as a log line.
    QCOMPARE(run.events.filter(QRegularExpression(QStringLiteral("^(warning|pacing) "))).size(), 1);
    QVERIFY(run.events.filter(QStringLiteral("[warn]")).isEmpty());
    // The five events from the warning onward show the order: warn, retry the same row in safe
    // mode, tag, finish, and only then report progress.
    const qsizetype warned = run.events.indexOf(QStringLiteral("warning ") + warning);
    QCOMPARE(
        run.events.mid(warned, 5),
        (QStringList{QStringLiteral("warning ") + warning, QStringLiteral("status 0 Retrying with YouTube safe mode…"),
                     QStringLiteral("status 0 Tagging…"), QStringLiteral("status 0 Done → Tide Band - First Wave.m4a"),
                     QStringLiteral("progress 1 3")}));
    // The third row (row 2) never gets further than Downloading before it is reported as Not
    // started.
    QCOMPARE(run.events.filter(QStringLiteral("status 2 ")),
             (QStringList{QStringLiteral("status 2 Downloading (m4a)…"), QStringLiteral("status 2 Not started")}));
    // Two tracks are done and none failed. A limit met at the slowest pace is not counted as a
    // failure.
    QCOMPARE(run.done.size(), 2);
    QCOMPARE(run.failed.size(), 0);
    QCOMPARE(run.end, RunEnd::Stopped);

    // The retry and everything after it carry the aggressive pacing; the first attempt does not.
    const QStringList aggressive = build_ytdlp_mitigation_args(YOUTUBE_MITIGATION_AGGRESSIVE);
    const QList<QStringList> recorded = recorded_runs(runs.path());
    // Four yt-dlp runs: the first track's attempt and its retry, the second track, and the third
    // track's one attempt.
    QCOMPARE(recorded.size(), 4);
    // Only run 1 (index 0) lacks the aggressive arguments. From the retry on, every run carries
    // them in one contiguous block.
    for (int n = 0; n < recorded.size(); ++n)
        QVERIFY2(contains_run(recorded[n], aggressive) == (n >= 1), qPrintable(recorded[n].join(' ')));
    // Once escalated, the pause after each track is 6.0 instead of 0.35. Traced: track 1 gives 6.0
    // and 0.02, track 2 gives 6.0 and 0.02, and the stopped third track adds none.
    QCOMPARE(run.pauses(), (QList<double>{6.0, 0.02, 6.0, 0.02}));
}

void TestPipelineWorker::text_search_result_is_length_checked_data()
{
    QTest::addColumn<double>("clip_seconds");
    QTest::addColumn<bool>("kept");
    // The track is 3:20, that is 200 s. A 195 s clip is close enough to keep, while a 1 s clip is
    // rejected.
    QTest::newRow("as long as the track") << 195.0 << true;
    QTest::newRow("a second for a track of 3:20") << 1.0 << false;
}

void TestPipelineWorker::text_search_result_is_length_checked()
{
    if (!_tools)
        QSKIP("ffmpeg and ffprobe are needed");
    QFETCH(double, clip_seconds);
    QFETCH(bool, kept);
    // The fixture's clip length sets how long the file saved by the text search is, and so whether
    // the length check keeps it.
    PipelineFixture fixture(QStringLiteral("Search Lane"), clip_seconds);
    QVERIFY(fixture.is_ready());
    fixture.add_track({QStringLiteral("Lost Tape"), QStringLiteral("Gone Group"), QStringLiteral("Vanished"),
                       QStringLiteral("goneTape404"), Video::Audio});
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    // The matched video fails at both addresses (four runs); yt-dlp's text search (run 5) saves the clip.
    const QString unavailable =
        QStringLiteral("ERROR: [youtube] goneTape404: Video unavailable. This video has been removed by the uploader");
    // With succeed_at "5", runs 1 to 4 print the unavailable message and fail, and only run 5
    // copies the clip.
    use_fake_ytdlp(env, runs.path(), QStringLiteral("5"), unavailable, fixture.clip_path());
    const auto worker =
        make_worker(fixture.write_csv(), out.path(), QStringLiteral("m4a"), fake_tool(QStringLiteral("fake-yt-dlp")));
    RunRecord run(*worker);
    QVERIFY(run.run());

    QCOMPARE(recorded_runs(runs.path()).size(), 5);
    // The fifth run's last argument is a "ytsearch1:" query, so it is yt-dlp's own text search and
    // not the matched video.
    QVERIFY(recorded_runs(runs.path()).last().last().startsWith(QLatin1String("ytsearch1:")));
    const QString folder = out.path(QStringLiteral("Search Lane"));
    const QString file = QStringLiteral("Gone Group - Lost Tape.m4a");
    if (kept) {
        QCOMPARE(run.done.size(), 1);
        QVERIFY(run.events.contains(QStringLiteral("status 0 Done (from a text search) → ") + file));
        // A file kept from the text search gets its own state and flag, and the status line says
        // where the file came from.
        QCOMPARE(run.results.value(0).state, TrackState::DoneFromTextSearch);
        QVERIFY(run.results.value(0).from_text_search);
        QVERIFY(QFileInfo(QDir(folder).filePath(file)).isFile());
    } else {
        // The track fails with the matched video's own cause; the found file is not kept.
        QCOMPARE(run.failed.size(), 1);
        // The error starts with the matched video's unavailable message and ends with why the text
        // search's 0:01 file was dropped.
        const QString error = run.failed.first().error;
        QVERIFY2(error.startsWith(unavailable), qPrintable(error));
        QVERIFY2(error.endsWith(QStringLiteral(
                     "Later attempts: the text search found a video of 0:01 for a track of 3:20; it was not kept")),
                 qPrintable(error));
        // The failure is classified by its first cause, "Video unavailable", not by the later note
        // about the text search.
        QCOMPARE(classify_failure(error).short_text, QStringLiteral("Video unavailable"));
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(file)));
    }
}

void TestPipelineWorker::skipped_by_person_is_left_out_data()
{
    QTest::addColumn<bool>("include_skipped");
    // One row checks that the track is left out, the other that include_skipped brings it back.
    QTest::newRow("left out") << false;
    QTest::newRow("--include-skipped") << true;
}

// Skip Song on an earlier run: the next run neither searches, downloads nor
// lists the track, unless it includes skipped tracks; a download brings it back.
void TestPipelineWorker::skipped_by_person_is_left_out()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    QFETCH(bool, include_skipped);
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_track({QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"), QStringLiteral("Hiss"),
                       QStringLiteral("noiseDawn01"), Video::Audio});
    fixture.add_track({QStringLiteral("Pink Static"), QStringLiteral("Noise Band"), QStringLiteral("Hiss"),
                       QStringLiteral("pinkStatic1"), Video::Audio});
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    const QString folder = out.path(QStringLiteral("Road Trip"));
    // The playlist folder is made first, because the skip choice is stored in that folder's
    // download record, which DownloadRecord(folder) reads below.
    QVERIFY(QDir().mkpath(folder));
    Track skipped_track;
    skipped_track.title = QStringLiteral("pink  static"); // the record's key ignores case and spaces
    skipped_track.artists = QStringLiteral("Noise Band");
    skipped_track.album = QStringLiteral("Hiss");
    // An empty returned string means the choice was stored. The final true marks the track as
    // skipped by the person.
    QCOMPARE(note_skip_choice(out.path(), QStringLiteral("Road Trip"), skipped_track, true), QString());

    RunOptions options = worker_options(QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
    options.include_skipped = include_skipped;
    const auto worker = make_worker(fixture.write_csv(), out.path(), options);
    RunRecord run(*worker);
    QVERIFY(run.run());

    // The skipped track's file path, checked for absence in one case and presence in the other.
    const QString file = QDir(folder).filePath(QStringLiteral("Noise Band - Pink Static.m4a"));
    const QByteArray playlist = read_file_bytes(QDir(folder).filePath(QStringLiteral("Road Trip.m3u8")));
    // The other track is downloaded in both cases.
    QVERIFY(QFileInfo(QDir(folder).filePath(QStringLiteral("Noise Band - Static Dawn.m4a"))).isFile());
    if (!include_skipped) {
        QCOMPARE(run.results.value(1).state, TrackState::SkippedByPerson);
        QVERIFY(run.results.value(1).skipped_by_person);
        QVERIFY(!run.results.value(1).downloaded);
        QVERIFY(run.events.contains(QStringLiteral("status 1 Skipped by you")));
        QCOMPARE(run.done.size(), 1);
        QCOMPARE(run.skipped.size(), 1);
        QVERIFY(run.skipped.first().by_person);
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY2(!playlist.contains("Pink Static"), playlist.constData());
        // Nothing about it reached the network: no search, no video.
        for (const FakeRequest &request : fixture.service().requests()) {
            QVERIFY2(!request.body.contains("Pink Static"), request.body.constData());
            QVERIFY(request.query.queryItemValue(QStringLiteral("v")) != QLatin1String("pinkStatic1"));
        }
        // The summary counts a person's skip separately from a no-match skip. Here it shows 1 and
        // 0, out of 2 tracks.
        const QString summary = run_summary_text(2, run.done, run.skipped, run.failed);
        QVERIFY2(summary.contains(QStringLiteral("Skipped by you: 1")), qPrintable(summary));
        QVERIFY2(summary.contains(QStringLiteral("Skipped (no confident match): 0")), qPrintable(summary));
        // Leaving the track out does not clear the choice, so the record still marks it skipped by
        // the person for the next run.
        QVERIFY(DownloadRecord(folder).skipped_by_person(skipped_track));
    } else {
        QCOMPARE(run.results.value(1).state, TrackState::Done);
        QCOMPARE(run.done.size(), 2);
        QVERIFY(QFileInfo(file).isFile());
        QVERIFY2(playlist.contains("Pink Static"), playlist.constData());
        // Downloaded again: later runs keep it.
        QVERIFY(!DownloadRecord(folder).skipped_by_person(skipped_track));
    }
}

void TestPipelineWorker::longer_file_is_flagged_data()
{
    QTest::addColumn<double>("clip_seconds");
    QTest::addColumn<QString>("status");
    // The tracks of the service are 3:20; the search's tolerance is a tenth of that.
    QTest::newRow("twice the track") << 400.0 << QStringLiteral("Done — length differs (6:40 vs 3:20)");
    // A 215 s clip is only 15 s over, so the status is the plain Done line.
    QTest::newRow("within the tolerance") << 215.0 << QStringLiteral("Done → Noise Band - Static Dawn.m4a");
}

void TestPipelineWorker::longer_file_is_flagged()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    QFETCH(double, clip_seconds);
    QFETCH(QString, status);
    PipelineFixture fixture(QStringLiteral("Long Lane"), clip_seconds);
    QVERIFY(fixture.is_ready());
    fixture.add_track({QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"), QStringLiteral("Hiss"),
                       QStringLiteral("noiseDawn01"), Video::Audio});
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    const auto worker =
        make_worker(fixture.write_csv(), out.path(), QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
    RunRecord run(*worker);
    QVERIFY(run.run());

    QVERIFY2(run.events.contains(QStringLiteral("status 0 ") + status), qPrintable(run.events.join('\n')));
    const TrackResult result = run.results.value(0);
    // The file stands either way: done, in the playlist, with its line in the summary when it differs.
    QVERIFY(result.downloaded);
    QCOMPARE(run.done.size(), 1);
    // The 300 s cut is only where this test splits its two rows, between 215 and 400. It is not
    // the worker's tolerance.
    const bool flagged = clip_seconds > 300;
    QCOMPARE(result.state, flagged ? TrackState::DoneLengthDiffers : TrackState::Done);
    // A length that differs still counts as a Done outcome, so the file stays in run.done and in
    // the playlist.
    QCOMPARE(track_outcome(result.state), TrackOutcome::Done);
    QCOMPARE(result.length_differs.has_value(), flagged);
    // The fifth argument lists the results whose length differs. The summary gets a line for the
    // track only when it is passed.
    const QString summary = run_summary_text(1, run.done, run.skipped, run.failed,
                                             flagged ? QList<TrackResult>{result} : QList<TrackResult>{});
    if (flagged) {
        // The mismatch is kept in whole seconds: the file's 400 against the track's 200.
        QCOMPARE(*result.length_differs, (LengthMismatch{400, 200}));
        QVERIFY2(summary.contains(QStringLiteral(" - Noise Band — Static Dawn (6:40 vs 3:20)")), qPrintable(summary));
    }
}

// A video chosen by hand stands for the track on later runs: the run takes
// the file it made and never downloads the search's own match.
void TestPipelineWorker::manual_choice_kept_on_rerun()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_track({QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"), QStringLiteral("Hiss"),
                       QStringLiteral("noiseDawn01"), Video::Audio});
    // The fake service gets a second video, handPicked1, that serves the same clip bytes, so the
    // hand-picked download has real audio to fetch.
    fixture.service().add_watch_audio(QStringLiteral("handPicked1"), read_file_bytes(fixture.clip_path()));
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    const RunOptions options = worker_options(QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
    const QString csv = fixture.write_csv();

    Track track;
    track.title = QStringLiteral("Static Dawn");
    track.artists = QStringLiteral("Noise Band");
    track.album = QStringLiteral("Hiss");
    track.playlist = fixture.playlist();
    Candidate chosen;
    chosen.videoId = QStringLiteral("handPicked1");
    // A single download for row 0 with the chosen video, written under the same output folder and
    // options the runs use later.
    SingleDownloadWorker manual(0, track, chosen, out.path(), options);
    QSignalSpy finished(&manual, &SingleDownloadWorker::sig_finished);
    manual.start();
    // Waits up to 120 s for the thread to finish the download.
    QVERIFY(manual.wait(120000));
    // sig_finished may already have been delivered while waiting, or may still arrive through the
    // event loop. Either a new arrival within 5 s or a count of one is accepted.
    QVERIFY(finished.wait(5000) || finished.count() == 1);
    // Argument 1 of sig_finished is the ManualResult, and it must report a download.
    QVERIFY(finished.first().at(1).value<ManualResult>().downloaded);

    // Two reruns, so the hand-picked video stands not just once but on every later run.
    for (int again = 0; again < 2; ++again) {
        fixture.service().clear_requests();
        const auto worker = make_worker(csv, out.path(), options);
        RunRecord run(*worker);
        QVERIFY(run.run());
        QCOMPARE(run.results.value(0).state, TrackState::AlreadyDownloaded);
        QCOMPARE(run.results.value(0).match->videoId, QStringLiteral("handPicked1"));
        // The reruns make no request at all: not a search, not a watch page, not a download.
        QCOMPARE(network_requests(fixture.service()), QStringList());
    }
}

void TestPipelineWorker::large_batch_starts_aggressive()
{
    TempTree out;
    TempTree runs;
    TempTree clip;
    EnvironmentGuard env;
    // A refusal that is not a limit: the track fails and the run goes on.
    use_fake_ytdlp(env, runs.path(), QString(), QStringLiteral("ERROR: HTTP Error 403: Forbidden"),
                   clip.write(QStringLiteral("unused.m4a")));
    QList<Track> tracks;
    // Exactly the threshold number of tracks, which is enough for the run to begin at the
    // aggressive pace.
    for (int i = 0; i < _YOUTUBE_EXTREME_BATCH_THRESHOLD; ++i)
        tracks << plain_track(QStringLiteral("Song %1").arg(i), QStringLiteral("Crowd"));
    const QString csv = out.write(QStringLiteral("big.csv"), csv_of(tracks, QStringLiteral("Big")));
    const auto worker = make_worker(csv, out.path(), QStringLiteral("m4a"), fake_tool(QStringLiteral("fake-yt-dlp")));
    // Only the first track gets an answer from the table, so every other track is a no-match skip
    // and only the first reaches yt-dlp.
    worker->set_search_client_factory(table_factory({tracks.first()}));
    RunRecord run(*worker);
    QVERIFY(run.run());

    // The aggressive pacing is announced as the second event, straight after the total. It goes
    // out as a pacing event and not through the warning signal checked next.
    QCOMPARE(run.events.first(), QStringLiteral("total %1").arg(_YOUTUBE_EXTREME_BATCH_THRESHOLD));
    QCOMPARE(run.events.at(1), QStringLiteral("pacing ") + *YOUTUBE_MITIGATION_AGGRESSIVE.warning);
    QCOMPARE(run.warning_spy.count(), 0);
    // With the aggressive pace already in force, a 403 never triggers a safe-mode retry.
    QVERIFY(run.events.filter(QStringLiteral("Retrying")).isEmpty());
    QCOMPARE(run.failed.size(), 1);
    QCOMPARE(run.skipped.size(), _YOUTUBE_EXTREME_BATCH_THRESHOLD - 1);
    const QList<QStringList> recorded = recorded_runs(runs.path());
    // The single failing track uses five yt-dlp runs, as the failing track does in
    // five_tracks_end_to_end.
    QCOMPARE(recorded.size(), 5);
    // Even the very first yt-dlp run carries the aggressive arguments.
    QVERIFY(contains_run(recorded.first(), build_ytdlp_mitigation_args(YOUTUBE_MITIGATION_AGGRESSIVE)));
    const QList<double> pauses = run.pauses();
    // The first track fails at the aggressive pace (6.0, then 0.02), and the skip that follows
    // pauses only for the search (0.35).
    QCOMPARE(pauses.mid(0, 3), (QList<double>{6.0, 0.02, 0.35}));
    // With N tracks the list holds two pauses for the failed first track and one search pause for
    // each skipped track except the last, that is 2 + (N - 2).
    QCOMPARE(pauses.size(), 2 + _YOUTUBE_EXTREME_BATCH_THRESHOLD - 2);
}

void TestPipelineWorker::stop_during_third_of_ten()
{
    if (!_tools)
        QSKIP("ffmpeg and ffprobe are needed");
    PipelineFixture fixture(QStringLiteral("Ten Pack"));
    QVERIFY(fixture.is_ready());
    // The video ids are "piece" followed by the number padded with zeros to six digits, such as
    // piece000001 and piece000010.
    for (int i = 1; i <= 10; ++i)
        fixture.add_track({QStringLiteral("Piece %1").arg(i), QStringLiteral("Decade"), QStringLiteral("Ten"),
                           QStringLiteral("piece%1").arg(i, 6, 10, QLatin1Char('0')), Video::Audio});
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    // Every run from 1 to 10 succeeds with no stderr, so only Stop can end this run early.
    use_fake_ytdlp(env, runs.path(), numbers(1, 10), QString(), fixture.clip_path());
    // A cookie file that holds only the Netscape header line.
    const QString cookies = out.write(QStringLiteral("cookies.txt"), "# Netscape HTTP Cookie File\n");
    // MP3, no embedded cover, and both cookie sources: the file wins.
    const auto worker =
        make_worker(fixture.write_csv(), out.path(), QStringLiteral("mp3"), fake_tool(QStringLiteral("fake-yt-dlp")),
                    false, QStringLiteral("firefox"), cookies);
    // The lambda captures the raw pointer, which stays valid while `worker` owns the object
    // through the end of the test.
    PipelineWorker *raw = worker.get();
    QObject::connect(raw, &PipelineWorker::sig_row_status, [raw](int row, TrackState state) {
        // Stop is asked for only when row 2 reports Downloading. Every other status passes through
        // untouched.
        if (row == 2 && state == TrackState::Downloading)
            raw->stop(); // on the worker's thread, while the third download is under way
    });
    RunRecord run(*worker);
    QVERIFY(run.run());

    QCOMPARE(run.message, QStringLiteral("Stopped (partial results saved)."));
    // Rows 0, 1 and 2 all have results and all three are done, so the download under way when Stop
    // came still finishes. Row 3 never starts.
    QCOMPARE(run.results.keys(), (QList<int>{0, 1, 2}));
    QCOMPARE(run.done.size(), 3);
    QVERIFY(run.events.filter(QStringLiteral("status 3 ")).isEmpty());
    QCOMPARE(run.events.filter(QStringLiteral("progress")).last(), QStringLiteral("progress 3 10"));
    QCOMPARE(run.events.filter(QStringLiteral("status 2 ")).first(), QStringLiteral("status 2 Downloading (mp3)…"));
    // The inter-track pause is skipped once stopped; the short pause is not.
    QCOMPARE(run.pauses(), (QList<double>{0.35, 0.02, 0.35, 0.02, 0.02}));

    const QString folder = out.path(QStringLiteral("Ten Pack"));
    // The playlist written after a stop lists the three done tracks with the mp3 extension.
    QCOMPARE(read_file_bytes(QDir(folder).filePath(QStringLiteral("Ten Pack.m3u"))),
             playlist_bytes(QStringLiteral("Ten Pack"), run.done, "mp3", true));
    const QString first = QDir(folder).filePath(PipelineFixture::stem(fixture.rows()[0]) + ".mp3");
    QCOMPARE(run.results[0].file_path, std::optional<QString>(first));
    QCOMPARE(probe_audio_codec(first), QStringLiteral("mp3"));
    QCOMPARE(probe_tags(first).value(QStringLiteral("title")).toString(), QStringLiteral("Piece 1"));
    // With covers off, the file has no picture stream.
    QCOMPARE(picture_streams(first), 0);
    // With covers off no cover is asked for, so the row has none either.
    QCOMPARE(run.results[0].cover_bytes, std::nullopt);
    const QList<FakeRequest> requests = fixture.service().requests();
    // No request path starts with "/vi/", the thumbnail path, so covers being off also means
    // nothing is fetched for them.
    QVERIFY(std::none_of(requests.cbegin(), requests.cend(),
                         [](const FakeRequest &request) { return request.path.startsWith(QLatin1String("/vi/")); }));

    const QList<QStringList> recorded = recorded_runs(runs.path());
    // One yt-dlp run per track that started: three.
    QCOMPARE(recorded.size(), 3);
    for (const QStringList &args : recorded) {
        // Every run has --cookies followed by PRIVATE_COOKIES and never --cookies-from-browser,
        // although a browser was also given.
        QVERIFY(contains_run(args, {QStringLiteral("--cookies"), PRIVATE_COOKIES}));
        QVERIFY(!args.contains(QStringLiteral("--cookies-from-browser")));
    }
}

// A search that could not be made is the track's failure; one that found
// nothing good is a skip.
void TestPipelineWorker::search_failure_fails_and_no_match_skips()
{
    TempTree out;
    const QList<Track> tracks{plain_track(QStringLiteral("Broken Search"), QStringLiteral("Some Artist")),
                              plain_track(QStringLiteral("Nothing Here"), QStringLiteral("Nobody"))};
    const QString csv = out.write(QStringLiteral("list.csv"), csv_of(tracks, QStringLiteral("Empty Days")));
    // The plain "yt-dlp" program is never run, because neither track reaches a download, so this
    // test needs no tools.
    const auto worker = make_worker(csv, out.path(), QStringLiteral("m4a"), QStringLiteral("yt-dlp"));
    // An empty match table means nothing is ever found. Queries naming "Broken Search" throw
    // instead of answering.
    worker->set_search_client_factory(table_factory({}, QStringLiteral("Broken Search")));
    RunRecord run(*worker);
    QVERIFY(run.run());

    const QString error = QStringLiteral("search service answered 500");
    QCOMPARE(run.message, QStringLiteral("All tasks finished."));
    QVERIFY(run.done.isEmpty());
    QCOMPARE(run.failed.size(), 1);
    QCOMPARE(run.failed[0].track.title, QStringLiteral("Broken Search"));
    QCOMPARE(run.failed[0].error, error);
    QCOMPARE(run.skipped.size(), 1);
    QCOMPARE(run.skipped[0].reason, QStringLiteral("No confident match"));
    // A failed search is not a skip. The row is Failed, carries the exception's text and has
    // confidence 0.0.
    QVERIFY(!run.results[0].skipped);
    QCOMPARE(run.results[0].state, TrackState::Failed);
    QCOMPARE(run.results[0].error, std::optional<QString>(error));
    QCOMPARE(run.results[0].confidence, 0.0);
    // The track with no confident match is NoMatch and has no error.
    QCOMPARE(run.results[1].state, TrackState::NoMatch);
    QCOMPARE(run.results[1].error, std::nullopt);
    QCOMPARE(run.events.filter(QStringLiteral("Skipped (no good match)")).size(), 1);
    QCOMPARE(run.events.filter(QStringLiteral("status 0 Fail: ") + error).size(), 1);
    // Nothing is done, so no playlist is written or logged.
    QVERIFY(run.events.filter(QStringLiteral("[m3u]")).isEmpty());
    // The only pause is the one search pause between the two searches. Neither track downloads, so
    // no 0.02 follows.
    QCOMPARE(run.pauses(), QList<double>{0.35});
    // The folder is made before the first search and stays, empty.
    QVERIFY(QFileInfo(out.path(QStringLiteral("Empty Days"))).isDir());
    QCOMPARE(file_names(out.path(QStringLiteral("Empty Days"))), QStringList());
    // The search failure is logged with the query formed as "title artist" and the exception's
    // text.
    QVERIFY(read_app_log().contains(QStringLiteral("search failure: query='Broken Search Some Artist' error=") + error
                                    + QLatin1Char('\n')));
}

void TestPipelineWorker::run_ends_before_first_track_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<bool>("client_fails");
    QTest::addColumn<bool>("playlist_blocked"); // a folder stands where the playlist goes
    QTest::addColumn<QString>("message"); // the start of sig_done's message
    QTest::addColumn<bool>("total_sent");
    // A single track with no Duration column, used by the two rows that end the run with an error.
    const QByteArray one_track = "Track name,Artist name,Playlist name\nOnly Song,Solo,Mix\n";
    // A header with no rows gives "No tracks selected.", and sig_total is not sent.
    QTest::newRow("no_tracks") << QByteArray("Track name,Artist name,Playlist name\n") << false << false
                               << QStringLiteral("No tracks selected.") << false;
    // The factory's exception text is wrapped in the fatal message shown here, after sig_total has
    // been sent.
    QTest::newRow("search_client_fails")
        << one_track << true << false
        << QStringLiteral("Fatal error:\nError: Could not initialise the YouTube Music search client: no network stack")
        << true;
    // Only the start of this message is fixed. The rest carries the file error, followed by the
    // line checked at the end.
    QTest::newRow("playlist_not_writable")
        << one_track << false << true << QStringLiteral("Fatal error:\nError: ") << true;
}

void TestPipelineWorker::run_ends_before_first_track()
{
    QFETCH(QByteArray, csv);
    QFETCH(bool, client_fails);
    QFETCH(bool, playlist_blocked);
    QFETCH(QString, message);
    QFETCH(bool, total_sent);
    // Only the blocked-playlist row makes a clip, so only it needs ffmpeg.
    if (playlist_blocked && !tool_on_path(QStringLiteral("ffmpeg")))
        QSKIP("ffmpeg is needed");
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    const QString csv_path = out.write(QStringLiteral("list.csv"), csv);
    if (playlist_blocked) {
        // A one-second AAC clip, which the first (and only) yt-dlp run copies as the download.
        QVERIFY(make_noise_clip(runs.path(QStringLiteral("clip.m4a")), 1, {"-c:a", "aac"}));
        use_fake_ytdlp(env, runs.path(), QStringLiteral("1"), QString(), runs.path(QStringLiteral("clip.m4a")));
        // A directory stands at the path of Mix.m3u, so writing that playlist fails after the
        // track is done.
        out.mkdir(QStringLiteral("Mix/Mix.m3u"));
    }
    const auto worker =
        make_worker(csv_path, out.path(), QStringLiteral("m4a"), fake_tool(QStringLiteral("fake-yt-dlp")));
    // A factory that throws instead of building a client, so the run ends before it searches
    // anything.
    worker->set_search_client_factory(client_fails ? SearchClientFactory([]() -> std::unique_ptr<SearchClient> {
        throw Error(QStringLiteral("no network stack"));
    })
                                                   : table_factory({plain_track("Only Song", "Solo")}));
    RunRecord run(*worker);
    // The spy is made before run() starts the worker, so a total sent at the very start is
    // counted.
    QSignalSpy total_spy(worker.get(), &PipelineWorker::sig_total);
    QVERIFY(run.run());

    QCOMPARE(run.done_spy.count(), 1);
    QVERIFY2(run.message.startsWith(message), qPrintable(run.message));
    // Only the header-only CSV ends as NoTracks. Both error rows end as Fatal.
    QCOMPARE(run.end,
             std::optional<RunEnd>(csv == "Track name,Artist name,Playlist name\n" ? RunEnd::NoTracks : RunEnd::Fatal));
    // Done is the last event, and its text is the same message that sig_done carried.
    QCOMPARE(run.events.last(), QStringLiteral("done ") + run.message);
    // sig_total is sent once when there is a track to count, and never for an empty list.
    QCOMPARE(total_spy.count(), total_sent ? 1 : 0);
    // An error before the first track has gathered nothing; one while writing
    // the playlists still tells what was downloaded (the summary stays true).
    QCOMPARE(run.done.size(), playlist_blocked ? 1 : 0);
    QVERIFY(run.skipped.isEmpty());
    QVERIFY(run.failed.isEmpty());
    if (playlist_blocked) {
        // The fatal message ends with the step that failed, the playlist writing.
        QVERIFY(run.message.endsWith(QLatin1String("\nwhile writing the playlist files")));
        QCOMPARE(run.results.size(), 1);
        QVERIFY(run.results[0].downloaded);
    }
}

// An error that ends the run after its first track (here the pause between
// two tracks breaks) still leaves the playlist of that track.
void TestPipelineWorker::an_error_mid_run_keeps_the_playlist_of_done_tracks()
{
    if (!tool_on_path(QStringLiteral("ffmpeg")))
        QSKIP("ffmpeg is needed");
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    const QString csv_path = out.write(
        QStringLiteral("list.csv"), "Track name,Artist name,Playlist name\nOnly Song,Solo,Mix\nNext Song,Solo,Mix\n");
    QVERIFY(make_noise_clip(runs.path(QStringLiteral("clip.m4a")), 1, {"-c:a", "aac"}));
    use_fake_ytdlp(env, runs.path(), QStringLiteral("1"), QString(), runs.path(QStringLiteral("clip.m4a")));
    const auto worker =
        make_worker(csv_path, out.path(), QStringLiteral("m4a"), fake_tool(QStringLiteral("fake-yt-dlp")));
    worker->set_search_client_factory(
        table_factory({plain_track("Only Song", "Solo"), plain_track("Next Song", "Solo")}));
    RunRecord run(*worker);
    // The sleep function is replaced before the run starts, so the first pause, after "Only Song"
    // is done, throws and the run ends as Fatal.
    worker->set_sleep_function([](double) { throw std::runtime_error("the clock broke"); });
    QVERIFY(run.run());

    QCOMPARE(run.end, std::optional<RunEnd>(RunEnd::Fatal));
    QVERIFY2(run.message.startsWith(QLatin1String("Fatal error:")), qPrintable(run.message));
    // The playlist is still written, with the first track only.
    const QString playlist = out.path(QStringLiteral("Mix/Mix.m3u"));
    QVERIFY(QFileInfo(playlist).isFile());
    const QString lines = QString::fromUtf8(read_file_bytes(playlist));
    QVERIFY2(lines.contains(QLatin1String("Solo - Only Song.m4a")), qPrintable(lines));
    QVERIFY(!lines.contains(QLatin1String("Next Song")));
}

// A program that gives up on a run which does not end (tunwick-cli after a
// stop, when a tool does not answer) writes the playlist of what is done from
// its own thread while the run is still busy.
void TestPipelineWorker::a_program_that_leaves_a_run_writes_its_playlist()
{
    if (!tool_on_path(QStringLiteral("ffmpeg")))
        QSKIP("ffmpeg is needed");
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    const QString csv_path = out.write(
        QStringLiteral("list.csv"), "Track name,Artist name,Playlist name\nOnly Song,Solo,Mix\nNext Song,Solo,Mix\n");
    QVERIFY(make_noise_clip(runs.path(QStringLiteral("clip.m4a")), 1, {"-c:a", "aac"}));
    use_fake_ytdlp(env, runs.path(), QStringLiteral("1"), QString(), runs.path(QStringLiteral("clip.m4a")));
    const auto worker =
        make_worker(csv_path, out.path(), QStringLiteral("m4a"), fake_tool(QStringLiteral("fake-yt-dlp")));
    worker->set_search_client_factory(
        table_factory({plain_track("Only Song", "Solo"), plain_track("Next Song", "Solo")}));
    RunRecord run(*worker);
    // The run hangs in the pause after its first track until the test lets it go.
    QSemaphore busy;
    QSemaphore go_on;
    std::atomic_bool held{false};
    // exchange(true) returns false only on the first call, so only the first pause blocks. Every
    // later pause returns at once.
    worker->set_sleep_function([&](double) {
        if (held.exchange(true))
            return;
        busy.release();
        go_on.acquire();
    });
    // Started directly, so the test's thread stays free while the worker blocks in its pause.
    worker->start();
    // Waits up to 60 s for the worker to reach the blocked pause.
    QVERIFY(busy.tryAcquire(1, 60000));
    const QString playlist = out.path(QStringLiteral("Mix/Mix.m3u"));
    // While the run is blocked, no playlist exists yet.
    QVERIFY(!QFileInfo::exists(playlist));
    // Called from the test's thread while the worker's thread is still inside the run.
    worker->write_playlists_for_exit();
    // Releases the blocked pause, so the run goes on to the next track.
    go_on.release();
    QVERIFY(QFileInfo(playlist).isFile());
    const QString lines = QString::fromUtf8(read_file_bytes(playlist));
    QVERIFY2(lines.contains(QLatin1String("Solo - Only Song.m4a")), qPrintable(lines));
    QVERIFY(!lines.contains(QLatin1String("Next Song")));
    // Once released, the run must still end and be collected, even after the playlist was written
    // from outside.
    QVERIFY(run.run());
}

void TestPipelineWorker::rerun_keeps_what_is_there()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture(QStringLiteral("Again"));
    QVERIFY(fixture.is_ready());
    fixture.add_track(static_dawn());
    fixture.add_track(brown_hum());
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    const QString csv = fixture.write_csv();
    const QString folder = out.path(QStringLiteral("Again"));
    const auto file_of = [&](int row) {
        return QDir(folder).filePath(PipelineFixture::stem(fixture.rows()[row]) + ".m4a");
    };
    {
        const auto worker = make_worker(csv, out.path(), QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
        RunRecord run(*worker);
        QVERIFY(run.run());
        QCOMPARE(run.done.size(), 2);
    }
    // The folder's names after the first run, compared after the rerun to show that nothing was
    // added or removed.
    const QStringList first_files = file_names(folder);
    QVERIFY(first_files.contains(QLatin1String(DOWNLOAD_RECORD_NAME)));
    // The first file's bytes, compared later to show that the rerun left the audio untouched.
    const QByteArray first_audio = read_file_bytes(file_of(0));

    // The same playlist again: nothing is searched or fetched, every track counts.
    fixture.service().clear_requests();
    // The .m3u playlist is deleted so the rerun has to write it again from the tracks it counts as
    // done.
    QFile::remove(QDir(folder).filePath(QStringLiteral("Again.m3u")));
    {
        const auto worker = make_worker(csv, out.path(), QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
        RunRecord run(*worker);
        QVERIFY(run.run());
        // No request of any kind, because both files are already in the record and on disk.
        QCOMPARE(network_requests(fixture.service()), QStringList());
        QCOMPARE(run.message, QStringLiteral("All tasks finished."));
        QCOMPARE(run.done.size(), 2);
        QCOMPARE(run.events.filter(QStringLiteral("status ")),
                 (QStringList{QStringLiteral("status 0 Done (already downloaded) → Noise Band - Static Dawn.m4a"),
                              QStringLiteral("status 1 Done (already downloaded) → Hum Trio - Brown Hum.m4a")}));
        // The stats event for this run reads "stats 2 0".
        QVERIFY(run.events.contains(QStringLiteral("stats 2 0")));
        QCOMPARE(run.events.filter(QStringLiteral("progress")).last(), QStringLiteral("progress 2 2"));
        const TrackResult &result = run.results[1];
        QVERIFY(result.downloaded && !result.skipped);
        QCOMPARE(result.file_path, std::optional<QString>(file_of(1)));
        QCOMPARE(result.match->videoId, QStringLiteral("brownHum001"));
        // No pause: the network was not asked for anything.
        QCOMPARE(run.pauses(), QList<double>());
        QCOMPARE(read_file_bytes(QDir(folder).filePath(QStringLiteral("Again.m3u"))),
                 playlist_bytes(QStringLiteral("Again"), run.done, "m4a", true));
    }
    // The same names as after the first run: the playlist was written again and nothing else
    // changed.
    QCOMPARE(file_names(folder), first_files);
    QCOMPARE(read_file_bytes(file_of(0)), first_audio);

    // A file the person deleted is fetched again, and only that one.
    QVERIFY(QFile::remove(file_of(1)));
    fixture.service().clear_requests();
    {
        const auto worker = make_worker(csv, out.path(), QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
        RunRecord run(*worker);
        QVERIFY(run.run());
        // Row 0 gets only its "already downloaded" status, with no search or download.
        QCOMPARE(run.events.filter(QStringLiteral("status 0 ")),
                 QStringList{QStringLiteral("status 0 Done (already downloaded) → Noise Band - Static Dawn.m4a")});
        QCOMPARE(run.events.filter(QStringLiteral("status 1 ")).last(),
                 QStringLiteral("status 1 Done → Hum Trio - Brown Hum.m4a"));
        // The fetch goes through a new search, shown by the search request on the fake service.
        QVERIFY(network_requests(fixture.service()).contains(QStringLiteral("/youtubei/v1/search")));
        QVERIFY(QFileInfo(file_of(1)).size() > 0);
    }

    // Turned off, every track is searched and downloaded again.
    fixture.service().clear_requests();
    {
        RunOptions options = worker_options(QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
        // With skip_downloaded off, the record and the files on disk are ignored.
        options.skip_downloaded = false;
        const auto worker = make_worker(csv, out.path(), options);
        RunRecord run(*worker);
        QVERIFY(run.run());
        QCOMPARE(run.events.filter(QStringLiteral("already downloaded")), QStringList());
        QCOMPARE(run.done.size(), 2);
        // At least one search per track.
        QVERIFY(network_requests(fixture.service()).count(QStringLiteral("/youtubei/v1/search")) >= 2);
    }
}

void TestPipelineWorker::rerun_fetches_again_data()
{
    QTest::addColumn<QString>("change"); // what happens between the runs
    QTest::addColumn<QString>("second_format");
    // Zero bytes on disk does not count as downloaded.
    QTest::newRow("file_emptied") << QStringLiteral("empty") << QStringLiteral("m4a");
    // No change on disk, but the second run asks for mp3, so the m4a file does not count.
    QTest::newRow("other_format") << QString() << QStringLiteral("mp3");
    // A record that is not valid JSON is not trusted, and the track is fetched again.
    QTest::newRow("record_unreadable") << QStringLiteral("garbage") << QStringLiteral("m4a");
    // The record's file name is replaced by a path that goes up and back into the same folder.
    QTest::newRow("record_names_a_path") << QStringLiteral("path") << QStringLiteral("m4a");
}

void TestPipelineWorker::rerun_fetches_again()
{
    QFETCH(QString, change);
    QFETCH(QString, second_format);
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture(QStringLiteral("Once"));
    QVERIFY(fixture.is_ready());
    fixture.add_track(static_dawn());
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    const QString csv = fixture.write_csv();
    const QString folder = out.path(QStringLiteral("Once"));
    const QString record = QDir(folder).filePath(QLatin1String(DOWNLOAD_RECORD_NAME));
    {
        const auto worker = make_worker(csv, out.path(), QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
        RunRecord run(*worker);
        QVERIFY(run.run());
        QCOMPARE(run.done.size(), 1);
    }
    const QString m4a = QDir(folder).filePath(QStringLiteral("Noise Band - Static Dawn.m4a"));
    // Opening with Truncate empties the file while keeping it, and its record entry, in place.
    if (change == QLatin1String("empty")) {
        QFile file(m4a);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    } else if (change == QLatin1String("garbage")) {
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // An unfinished JSON array, so the record cannot be parsed.
        file.write("{\"tracks\": [unfinished");
    } else if (change == QLatin1String("path")) {
        // A record edited to point outside the folder is not believed.
        QByteArray text = read_file_bytes(record);
        // The rewritten path still reaches the same file through "../Once/", yet the run fetches
        // the track again.
        text.replace("\"Noise Band - Static Dawn.m4a\"", "\"../Once/Noise Band - Static Dawn.m4a\"");
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // The second run uses the row's format: m4a, or mp3 for other_format.
    const auto worker = make_worker(csv, out.path(), second_format, PipelineFixture::ytdlp_program());
    RunRecord run(*worker);
    QVERIFY(run.run());
    const QString file_name = QStringLiteral("Noise Band - Static Dawn.") + second_format;
    QCOMPARE(run.events.filter(QStringLiteral("status 0 ")).last(), QStringLiteral("status 0 Done → ") + file_name);
    QVERIFY(QFileInfo(QDir(folder).filePath(file_name)).size() > 0);
    // The record is whole again and names the new file.
    const DownloadRecord reread(folder);
    // After the fetch, the record holds exactly one entry, pairing noiseDawn01 with the file just
    // made. In the mp3 case, that entry names the .mp3 file.
    QCOMPARE(reread.entries().size(), 1);
    QCOMPARE(reread.entries().first(), (RecordedDownload{QStringLiteral("noiseDawn01"), file_name}));
}

void TestPipelineWorker::next_search_runs_during_the_download_data()
{
    QTest::addColumn<bool>("ahead");
    // One row runs the next search during the current download, the other runs searches and
    // downloads one after another.
    QTest::newRow("ahead") << true;
    QTest::newRow("one_after_another") << false;
}

void TestPipelineWorker::next_search_runs_during_the_download()
{
    QFETCH(bool, ahead);
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture(QStringLiteral("Ahead"));
    QVERIFY(fixture.is_ready());
    fixture.add_track(static_dawn());
    // The middle row has no video and no match, so the search made for it during the first
    // download finds nothing and the row is skipped.
    fixture.add_track({QStringLiteral("Unfound Song"), QStringLiteral("Nobody Known"), QStringLiteral("Nowhere"),
                       QString(), Video::NoMatch});
    fixture.add_track(brown_hum());
    TempTree out;
    TempTree runs;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    const auto worker =
        make_worker(fixture.write_csv(), out.path(), QStringLiteral("m4a"), PipelineFixture::ytdlp_program());
    worker->set_search_ahead(ahead);
    QMutex mutex;
    QStringList notes;
    QList<double> times;
    int clients = 0;
    // Counts how many clients the run builds. Every one notes into the same mutex, list and times.
    worker->set_search_client_factory([&]() -> std::unique_ptr<SearchClient> {
        ++clients;
        return std::make_unique<NotingClient>(mutex, notes, times);
    });
    // A direct connection runs the lambda on the worker's thread as each status is sent, so status
    // notes line up with the search notes under the same mutex.
    QObject::connect(
        worker.get(), &PipelineWorker::sig_row_status, worker.get(),
        [&](int row, TrackState state, const QString &detail) {
            QMutexLocker lock(&mutex);
            notes << QStringLiteral("status %1 ").arg(row) + track_state_text(state, detail);
            times << QDateTime::currentMSecsSinceEpoch() / 1000.0;
        },
        Qt::DirectConnection);
    RunRecord run(*worker);
    QVERIFY(run.run());

    // The same signals in the same order either way.
    QCOMPARE(run.done.size(), 2);
    QCOMPARE(run.skipped.size(), 1);
    // Both rows give the same pauses: row 0 (0.35, 0.02), the skipped row 1 (0.35) is left out of
    // the count, and row 2 (0.35, 0.02). Searching ahead adds no pause.
    QCOMPARE(run.pauses(), (QList<double>{0.35, 0.02, 0.35, 0.02}));
    // One client serves the whole run, even when searches run during downloads.
    QCOMPARE(clients, 1);
    // The index of row 0's Done status. The index must be greater than zero because the search
    // notes come first.
    const qsizetype first_done = notes.indexOf(QStringLiteral("status 0 Done → Noise Band - Static Dawn.m4a"));
    QVERIFY(first_done > 0);
    qsizetype second_search = 0;
    // Finds where the second track's search begins. The test fails if that search never began.
    while (second_search < notes.size() && !notes[second_search].startsWith(QLatin1String("search begins Unfound")))
        ++second_search;
    QVERIFY2(second_search < notes.size(), qPrintable(notes.join('\n')));
    // Ahead, the second track's search runs while the first downloads; else after it.
    QCOMPARE(second_search < first_done, ahead);
    // Never two searches at once, and the search pause before one begun ahead.
    int running = 0;
    // Counts the searches running at each note. A second "search begins" before the first one ends
    // makes the count 2 and fails the test.
    for (qsizetype i = 0; i < notes.size(); ++i) {
        if (notes[i].startsWith(QLatin1String("search begins")))
            QVERIFY2(++running == 1, qPrintable(notes.join('\n')));
        else if (notes[i].startsWith(QLatin1String("search ends")))
            --running;
    }
    if (ahead) {
        // Walks back from the second search to the end of the search just before it, the first
        // track's.
        qsizetype last_end = second_search - 1;
        while (!notes[last_end].startsWith(QLatin1String("search ends")))
            --last_end;
        // At least 0.3 s between the two, a little less than the 0.35 search pause, so a search
        // begun ahead still keeps its pause.
        QVERIFY2(times[second_search] - times[last_end] >= 0.3, qPrintable(notes.join('\n')));
    }
}

// Runs the tests under a QCoreApplication with no GUI, so they need no display.
QTEST_GUILESS_MAIN(TestPipelineWorker)
#include "test_pipeline_worker.moc"
