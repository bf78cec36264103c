// The M4A and MP3 downloads against small stand-in tools: the exact sequence
// of yt-dlp attempts, the FFmpeg commands, and which files stay afterwards.
// The stand-in FFmpeg hands the runs it does not refuse to the real one.

#include "core/download/audio_filters.h"
#include "core/download/download_attempts.h"
#include "core/download/downloader_m4a.h"
#include "core/download/downloader_mp3.h"
#include "core/download/downloader_runner.h"
#include "core/platform/error.h"
#include "core/platform/paths.h"
#include "core/platform/ytdlp_engine.h"
#include "support/fake_tools.h"
#include "support/temp_tree.h"
#include "support/worker_run.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

// Every test starts by unsetting all of these in init, so a setting from one test (a success
// index, a refused FFmpeg run, an added extension) cannot leak into the next. init then sets the
// two log folders and the media clip again.
const char *const FAKE_VARIABLES[] = {"FAKE_YTDLP_LOG",      "FAKE_YTDLP_SUCCEED_AT", "FAKE_YTDLP_STDERR",
                                      "FAKE_YTDLP_STDOUT",   "FAKE_YTDLP_STATUS",     "FAKE_YTDLP_EXT",
                                      "FAKE_YTDLP_ADD_EXT",  "FAKE_YTDLP_MEDIA",      "FAKE_YTDLP_NO_FILE",
                                      "FAKE_YTDLP_NUMBERED", "FAKE_FFMPEG_LOG",       "FAKE_FFMPEG_FAIL"};

// initTestCase exports these as TUNWICK_YTMUSIC_URL and TUNWICK_YOUTUBE_URL, and full_sequence
// expects watch URLs on exactly these two origins, YTM before YT, so both places must change
// together.
const QString YTM = QStringLiteral("http://127.0.0.1:9");
const QString YT = QStringLiteral("http://localhost:9");
// The first attempt of a target names no client (yt-dlp's own choice). Every
// fallback client needs a JavaScript runtime, and the tests have none: so
// none follows here (client_the_yt_dlp_refuses_is_not_named_again gives one).
const QStringList CLIENTS{""};

// What yt-dlp is told to write: our own name, never a track's text.
const QRegularExpression NEUTRAL_M4A(QStringLiteral("^tunwick-[A-Za-z0-9_-]+\\.%\\(ext\\)s$"));
// The mp3 path gives yt-dlp a fixed .tmp name rather than an %(ext)s template;
// mp3_temp_with_added_extension covers yt-dlp adding an extension to it anyway.
const QRegularExpression NEUTRAL_TMP(QStringLiteral("^tunwick-[A-Za-z0-9_-]+\\.tmp$"));

// The download's private scratch folder directly in the target folder.
const QRegularExpression SCRATCH_FOLDER(QStringLiteral("^tunwick-dl-[0-9]+-[0-9]+\\.[A-Za-z0-9]{8}/"));

// The file name part of a "-o" value, after checking that its folder part is
// the download's private folder inside folder.
QString name_in(const QString &output, const QString &folder)
{
    // The slash is part of the prefix, so a folder "Rock" does not also accept an output under a
    // sibling such as "Rockabilly".
    const QString prefix = folder + QLatin1Char('/');
    // The marker texts contain spaces and parentheses, so they can never match NEUTRAL_M4A or
    // NEUTRAL_TMP, and the caller's QVERIFY2 fails while printing the real output.
    if (!output.startsWith(prefix))
        return QStringLiteral("(outside %1)").arg(folder);
    const QString rest = output.mid(prefix.size());
    const QRegularExpressionMatch scratch = SCRATCH_FOLDER.match(rest);
    // Example: with folder F, the output "F/tunwick-dl-12-3.abcdEFGH/tunwick-x.%(ext)s" leaves the
    // rest "tunwick-dl-12-3.abcdEFGH/tunwick-x.%(ext)s". The match covers everything up to and
    // including the slash, so "tunwick-x.%(ext)s" is returned.
    return scratch.hasMatch() ? rest.mid(scratch.capturedLength()) : QStringLiteral("(not in a scratch folder)");
}

// The first m4a option list. Its -f value is a yt-dlp format selector whose slash-separated
// alternatives are tried left to right, so m4a audio is preferred. Recorded runs are compared
// element by element, so the order of options must match the downloader exactly.
QStringList primary()
{
    return {"-f",
            "ba[ext=m4a]/bestaudio[ext=m4a]/bestaudio",
            "--no-playlist",
            "--force-overwrites",
            "--retries",
            "5",
            "--fragment-retries",
            "5",
            "--socket-timeout",
            "30"};
}

// Differs from primary only in the plain "bestaudio" selector and the added "--no-continue". It is
// the second run made against each origin in the m4a sequence.
QStringList fallback()
{
    return {"-f",
            "bestaudio",
            "--no-continue",
            "--no-playlist",
            "--force-overwrites",
            "--retries",
            "5",
            "--fragment-retries",
            "5",
            "--socket-timeout",
            "30"};
}

// The single mp3 option list. With one list and one client the mp3 sequence is one run per origin
// plus one search, which gives the three runs in mp3_attempt_sequence_data.
QStringList mp3_options()
{
    return {"-f",
            "bestaudio",
            "--no-playlist",
            "--force-overwrites",
            "--retries",
            "5",
            "--fragment-retries",
            "5",
            "--socket-timeout",
            "30"};
}

// An empty client name adds no --extractor-args at all, which is the form that CLIENTS' only entry
// "" gives to every run here.
QStringList client_args(const QString &client)
{
    if (client.isEmpty())
        return {};
    return {"--extractor-args", "youtube:player_client=" + client};
}

// Every yt-dlp run of a download that never succeeds, in order.
QList<QStringList> full_sequence(const QList<QStringList> &lists, const QString &video_id, const QString &base,
                                 const QStringList &extra, const QString &output)
{
    // For m4a, with two lists and one client, the result is YTM primary, YTM fallback, YT primary,
    // YT fallback, search primary: five runs, matching the success indexes 1 to 5 in
    // m4a_attempt_sequence_data.
    QList<QStringList> runs;
    // Origins form the outer loop, then clients, then option lists, so every option list is tried
    // against one origin before the next origin is tried.
    for (const QString &origin : {YTM, YT}) {
        for (const QString &client : CLIENTS) {
            for (const QStringList &list : lists)
                runs.append(QStringList{"--ignore-config"} + list + client_args(client) + extra
                            + QStringList{"-o", output, origin + "/watch?v=" + video_id});
        }
    }
    // The text search uses only the first option list, once per client, and searches for the
    // track's base name rather than the video id.
    for (const QString &client : CLIENTS)
        runs.append(QStringList{"--ignore-config"} + lists.first() + client_args(client) + extra
                    + QStringList{"-o", output, "ytsearch1:" + base});
    return runs;
}

// The value after "-o" in a recorded argument list.
QString output_of(const QStringList &args)
{
    // Returns an empty string when "-o" is missing or is the last argument. name_in then reports
    // the value as outside the folder, so the check fails instead of reading past the list.
    const qsizetype at = args.indexOf(QStringLiteral("-o"));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

// The tests that turn processing on and the expected -af value are both built from this one
// function, so the expected filter chain follows whatever _audio_filter_chain makes of these
// settings.
AudioProcessingOptions bass_and_loudness()
{
    AudioProcessingOptions processing;
    processing.enabled = true;
    processing.normalize = true;
    processing.bass_gain = 4;
    processing.treble_gain = 0;
    processing.volume_gain = 0;
    return processing;
}

} // namespace

// Drives download_m4a, download_mp3 and the attempt loop against fake yt-dlp and FFmpeg
// executables, reading back each argument list they record to compare it with the expected
// sequence.
class TestDownloaderAttempts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests: it needs a real FFmpeg, sets the two origin URLs and makes the
    // shared media clip.
    void initTestCase();
    // Runs before every test function and before each data row, giving each one fresh logs and a
    // clean environment.
    void init();

    void m4a_attempt_sequence_data();
    void m4a_attempt_sequence();
    void mp3_attempt_sequence_data();
    void mp3_attempt_sequence();
    void cookie_copy_error_retries_without_browser_cookies();
    void track_text_never_reaches_output_template_data();
    void track_text_never_reaches_output_template();
    void engine_marker_fails_every_attempt();
    void client_the_yt_dlp_refuses_is_not_named_again();
    void fallback_clients_by_version_data();
    void fallback_clients_by_version();
    void a_limit_ends_the_attempts_data();
    void a_limit_ends_the_attempts();

    void m4a_conversion_commands_data();
    void m4a_conversion_commands();
    void m4a_conversion_failure_leaves_nothing_behind();
    void mp3_encoder_commands_data();
    void mp3_encoder_commands();
    void mp3_temp_with_added_extension();
    void mp3_ffmpeg_failure_leaves_no_temp();
    void success_without_file_data();
    void success_without_file();
    void files_named_like_the_stem_stay();

private:
    // Every download uses the video id "vid_01-A". Its underscore and hyphen fall inside the
    // [A-Za-z0-9_-] class of the neutral-name patterns. cbr_320 is only read for mp3.
    QString download(const QString &format, const QString &folder, const QString &base,
                     const DownloadOptions &options = {}, bool cbr_320 = false);
    // Options that point both tools at the fake executables. The extra arguments are passed on to
    // every yt-dlp run.
    DownloadOptions fake_options(const QStringList &extra = {}) const;

    // Lives for the whole test run because _aac_clip, the media every fake download hands back, is
    // stored inside it.
    std::unique_ptr<TempTree> _clips;
    // An aac noise clip, so a downloaded m4a can be stream-copied and probe_audio_codec can check
    // for "aac" afterwards.
    QString _aac_clip;
    QString _ytdlp_log;
    QString _ffmpeg_log;
    // Replaced in init before every test, so recorded_runs sees only the runs of the current test
    // or data row.
    std::unique_ptr<TempTree> _logs;
};

void TestDownloaderAttempts::initTestCase()
{
    // QSKIP in initTestCase skips the whole class. Without these tools the real conversions and
    // probe_audio_codec could not run.
    if (!tool_on_path("ffmpeg") || !tool_on_path("ffprobe"))
        QSKIP("ffmpeg and ffprobe are needed");
    // Set before any download, so the downloader builds its watch URLs on the two local origins
    // that full_sequence expects.
    qputenv("TUNWICK_YTMUSIC_URL", YTM.toUtf8());
    qputenv("TUNWICK_YOUTUBE_URL", YT.toUtf8());
    _clips = std::make_unique<TempTree>();
    _aac_clip = _clips->path("clip.m4a");
    QVERIFY(make_noise_clip(_aac_clip, 1, {"-c:a", "aac"}));
}

void TestDownloaderAttempts::init()
{
    // Clears the clients a yt-dlp has refused. client_the_yt_dlp_refuses_is_not_named_again shows
    // that a refusal persists into later downloads, so without this call it would also shape other
    // tests' sequences.
    _forget_unsupported_clients();
    for (const char *variable : FAKE_VARIABLES)
        qunsetenv(variable);
    // Assigning a new TempTree destroys the previous one, so the logs of the last test are gone
    // before the new folders are made.
    _logs = std::make_unique<TempTree>();
    _ytdlp_log = _logs->mkdir("yt-dlp");
    _ffmpeg_log = _logs->mkdir("ffmpeg");
    qputenv("FAKE_YTDLP_LOG", _ytdlp_log.toUtf8());
    qputenv("FAKE_FFMPEG_LOG", _ffmpeg_log.toUtf8());
    qputenv("FAKE_YTDLP_MEDIA", _aac_clip.toUtf8());
}

DownloadOptions TestDownloaderAttempts::fake_options(const QStringList &extra) const
{
    DownloadOptions options;
    options.yt_dlp_bin = fake_tool("fake-yt-dlp");
    options.ffmpeg_bin = fake_tool("fake-ffmpeg");
    // In full_sequence these extra arguments come after the client arguments and before "-o".
    options.extra_yt_dlp_args = extra;
    return options;
}

QString TestDownloaderAttempts::download(const QString &format, const QString &folder, const QString &base,
                                         const DownloadOptions &options, bool cbr_320)
{
    // Any format other than "mp3" takes the m4a path.
    if (format == QLatin1String("mp3"))
        return download_mp3(QStringLiteral("vid_01-A"), folder, base, cbr_320, options);
    return download_m4a(QStringLiteral("vid_01-A"), folder, base, options);
}

void TestDownloaderAttempts::m4a_attempt_sequence_data()
{
    // succeed_at is the run the fake yt-dlp lets succeed, counted from 1; runs is how many runs
    // must be recorded. An empty value means no run succeeds and all five are made.
    QTest::addColumn<QString>("succeed_at");
    QTest::addColumn<int>("runs");
    QTest::newRow("first_attempt") << "1" << 1;
    QTest::newRow("fallback_options") << "2" << 2;
    QTest::newRow("youtube_url") << "3" << 3;
    QTest::newRow("last_direct") << "4" << 4;
    QTest::newRow("search") << "5" << 5;
    QTest::newRow("all_fail") << "" << 5;
}

void TestDownloaderAttempts::m4a_attempt_sequence()
{
    QFETCH(QString, succeed_at);
    QFETCH(int, runs);
    qputenv("FAKE_YTDLP_SUCCEED_AT", succeed_at.toUtf8());
    // The expected failure text below names runs by number, such as "fake run 1".
    qputenv("FAKE_YTDLP_NUMBERED", "1");
    TempTree out;
    // The slash in "AC/DC" cannot stay in a file name: the expected result is "AC_DC - Back In
    // Black.m4a".
    const QString base = QStringLiteral("AC/DC - Back In Black");
    // The extra arguments must reach every run unchanged. Because they carry --cookies, each
    // expected list goes through with_private_cookies before it is compared.
    const QStringList extra{"--cookies", "/home/u/cookies.txt", "--sleep-requests", "0.75"};

    QString result;
    QString error;
    try {
        result = download("m4a", out.path("Rock"), base, fake_options(extra));
    } catch (const DownloadError &e) {
        error = e.message();
    }

    const QList<QStringList> recorded = recorded_runs(_ytdlp_log);
    QCOMPARE(recorded.size(), runs);
    // All runs are compared against the first run's "-o" value, so every attempt of one download
    // must write to the same neutral path.
    const QString output = output_of(recorded.first());
    QVERIFY2(NEUTRAL_M4A.match(name_in(output, out.path("Rock"))).hasMatch(), qPrintable(output));
    const QList<QStringList> expected = full_sequence({primary(), fallback()}, "vid_01-A", base, extra, output);
    // Only the first runs entries are compared; after a success no later attempt may be made,
    // which the size check above enforces.
    for (int i = 0; i < runs; ++i)
        QCOMPARE(recorded.at(i), with_private_cookies(expected.at(i)));

    if (succeed_at.isEmpty()) {
        // The matched video's own cause first, the last attempt's after it.
        QCOMPARE(error, QStringLiteral("yt-dlp failed for m4a: ERROR: fake run 1\nLater attempts: ERROR: fake run 5"));
        // A download that fails on every attempt leaves nothing in the target folder, not even the
        // scratch folder.
        QCOMPARE(file_names(out.path("Rock")), QStringList());
        QVERIFY(read_app_log().contains(QStringLiteral(
            "download_m4a: all extractor clients failed video_id=vid_01-A base='AC/DC - Back In Black'")));
    } else {
        QCOMPARE(error, QString());
        QCOMPARE(result, out.path("Rock/AC_DC - Back In Black.m4a"));
        QCOMPARE(file_names(out.path("Rock")), QStringList({"AC_DC - Back In Black.m4a"}));
        // No FFmpeg re-encode is needed to get aac here: the clip is already aac and the default
        // webm container is stream-copied.
        QCOMPARE(probe_audio_codec(result), QStringLiteral("aac"));
    }
}

void TestDownloaderAttempts::mp3_attempt_sequence_data()
{
    // The mp3 sequence has three runs: the YTM watch URL, the YT watch URL, then the search.
    QTest::addColumn<QString>("succeed_at");
    QTest::addColumn<int>("runs");
    QTest::newRow("first_attempt") << "1" << 1;
    QTest::newRow("youtube_url") << "2" << 2;
    QTest::newRow("search") << "3" << 3;
    QTest::newRow("all_fail") << "" << 3;
}

void TestDownloaderAttempts::mp3_attempt_sequence()
{
    QFETCH(QString, succeed_at);
    QFETCH(int, runs);
    qputenv("FAKE_YTDLP_SUCCEED_AT", succeed_at.toUtf8());
    qputenv("FAKE_YTDLP_NUMBERED", "1");
    TempTree out;
    // Trace of the name: "What?!: Live" keeps "!" but turns "?" and ":" into "_", giving "What_!_
    // Live.mp3".
    const QString base = QStringLiteral("What?!: Live");

    QString error;
    QString result;
    try {
        // out.path() with no argument is the TempTree root itself, so the file lands directly in
        // it.
        result = download("mp3", out.path(), base, fake_options());
    } catch (const DownloadError &e) {
        error = e.message();
    }
    const QList<QStringList> recorded = recorded_runs(_ytdlp_log);
    QCOMPARE(recorded.size(), runs);
    const QString output = output_of(recorded.first());
    QVERIFY2(NEUTRAL_TMP.match(name_in(output, out.path())).hasMatch(), qPrintable(output));
    // No extra arguments here, so the expected runs carry only the options, the output and the
    // URL.
    const QList<QStringList> expected = full_sequence({mp3_options()}, "vid_01-A", base, {}, output);
    for (int i = 0; i < runs; ++i)
        QCOMPARE(recorded.at(i), with_private_cookies(expected.at(i)));
    if (succeed_at.isEmpty()) {
        QCOMPARE(error,
                 QStringLiteral("yt-dlp failed for mp3 temp: ERROR: fake run 1\nLater attempts: ERROR: fake run 3"));
        QCOMPARE(file_names(out.path()), QStringList());
        QVERIFY(read_app_log().contains(
            QStringLiteral("download_mp3: yt-dlp initial fetch failed video_id=vid_01-A base='What?!: Live'")));
    } else {
        QCOMPARE(result, out.path("What_!_ Live.mp3"));
        QCOMPARE(file_names(out.path()), QStringList({"What_!_ Live.mp3"}));
    }
}

void TestDownloaderAttempts::cookie_copy_error_retries_without_browser_cookies()
{
    // The first run fails with the cookie database error and the second succeeds, so exactly two
    // runs are made.
    qputenv("FAKE_YTDLP_SUCCEED_AT", "2");
    qputenv("FAKE_YTDLP_STDERR", "ERROR: Could not copy Chrome cookie database");
    TempTree out;
    const QStringList extra{"--cookies-from-browser", "chrome", "--sleep-requests", "1.25"};
    const QString result = download("m4a", out.path(), "A - B", fake_options(extra));
    QCOMPARE(result, out.path("A - B.m4a"));
    const QList<QStringList> recorded = recorded_runs(_ytdlp_log);
    QCOMPARE(recorded.size(), 2);
    QVERIFY(recorded.at(0).contains("--cookies-from-browser"));
    // The second run equals the first with only the browser cookie arguments removed, so it still
    // uses the primary options: the cookie retry comes before the fallback options are tried.
    QCOMPARE(recorded.at(1), _strip_cookie_args(recorded.at(0)));
    QVERIFY(!recorded.at(1).contains("chrome"));
    QVERIFY(recorded.at(1).contains("--sleep-requests"));
}

void TestDownloaderAttempts::track_text_never_reaches_output_template_data()
{
    // template_folder is the target folder as it must appear inside "-o": percent signs are
    // doubled so yt-dlp keeps them literally, and a folder with "$" is left out of "-o" entirely.
    QTest::addColumn<QString>("playlist");
    QTest::addColumn<QString>("template_folder"); // "" when yt-dlp gets the bare name
    QTest::newRow("plain_folder") << "Rock"
                                  << "Rock";
    QTest::newRow("percent_folder_doubled") << "100% Pure %(id)s"
                                            << "100%% Pure %%(id)s";
    QTest::newRow("dollar_folder_left_out") << "$HOME 100%"
                                            << "";
}

void TestDownloaderAttempts::track_text_never_reaches_output_template()
{
    // yt-dlp would expand "%(title)s", "$HOME" and "${X}" in its "-o" value.
    QFETCH(QString, playlist);
    QFETCH(QString, template_folder);
    // Success on run 5, the search, so all five runs are recorded and each one's "-o" value is
    // checked.
    qputenv("FAKE_YTDLP_SUCCEED_AT", "5");
    TempTree out;
    // The track name is full of template and variable markers, yet the finished file keeps it
    // verbatim: the result is exactly base + ".m4a".
    const QString base = QStringLiteral("$HOME & ${PATH} - 100% Pure %(title)s");
    const QString folder = out.path(playlist);
    const QString result = download("m4a", folder, base, fake_options());
    QCOMPARE(result, QDir(folder).filePath(base + ".m4a"));
    QCOMPARE(file_names(folder), QStringList({base + ".m4a"}));
    for (const QStringList &run : recorded_runs(_ytdlp_log)) {
        const QString output = output_of(run);
        // With an empty template_folder the whole "-o" value must itself be the neutral name.
        // Otherwise the folder part must match the escaped form, such as "100%% Pure %%(id)s".
        const QString name = template_folder.isEmpty() ? output : name_in(output, out.path(template_folder));
        QVERIFY2(NEUTRAL_M4A.match(name).hasMatch(), qPrintable(output));
    }
    // The search still looks for the track's own name.
    QCOMPARE(recorded_runs(_ytdlp_log).last().last(), "ytsearch1:" + base);
}

void TestDownloaderAttempts::engine_marker_fails_every_attempt()
{
    TempTree out;
    DownloadOptions options = fake_options();
    // INTERNAL_YTDLP makes the download use the built-in engine instead of running a program, so
    // the failure comes from loading the engine entry set below.
    options.yt_dlp_bin = INTERNAL_YTDLP;
    // An engine whose module is missing cannot load, whether or not the build carries one.
    _set_ytdlp_engine_entry({QStringLiteral("tunwick_missing_engine"), QStringLiteral("main"), QString()});
    QString message;
    try {
        download("m4a", out.path(), "A - B", options);
    } catch (const DownloadError &e) {
        message = e.message();
    }
    // Reset before the checks: a failing QVERIFY returns from the test at once, and the broken
    // entry would otherwise stay set for every later test.
    _set_ytdlp_engine_entry({});
    // The load failure is reported through the same message form as a yt-dlp run that fails every
    // attempt.
    QVERIFY2(message.startsWith(QLatin1String("yt-dlp failed for m4a: ")), qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("could not be loaded")), qPrintable(message));
}

void TestDownloaderAttempts::client_the_yt_dlp_refuses_is_not_named_again()
{
    // A yt-dlp of 2026.10.20 with a Deno at hand gets tv_samsung and
    // tv_downgraded as fallbacks; asked for tv_samsung, it answers what a
    // yt-dlp says of a name it does not know.
    TempTree out;
    // A fake deno on PATH, so the download finds a JavaScript runtime and offers fallback clients.
    TempTree bin;
    bin.write("deno", "#!/bin/sh\necho 'deno 2.4.0 (stable, release, x86_64-unknown-linux-gnu)'\n", true);
    EnvironmentGuard env;
    env.set("PATH", bin.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    DownloadOptions options = fake_options();
    // This wrapper answers --version itself. When it is asked for tv_samsung it sets the
    // unsupported-client warning as the fake's stderr, and it always execs the fake yt-dlp with
    // all arguments, so every run is still logged.
    options.yt_dlp_bin = out.write("yt-dlp",
                                   "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --version) echo 2026.10.20; exit 0;; "
                                   "*player_client=tv_samsung) "
                                   "FAKE_YTDLP_STDERR='WARNING: [youtube] Skipping unsupported client \"tv_samsung\"'; "
                                   "export FAKE_YTDLP_STDERR;; esac; done\nexec '"
                                       + fake_tool("fake-yt-dlp").toUtf8() + "' \"$@\"\n",
                                   true);
    QString error;
    try {
        download("m4a", out.path("Rock"), "A - B", options);
    } catch (const DownloadError &e) {
        error = e.message();
    }
    // FAKE_YTDLP_SUCCEED_AT is unset by init, so no run succeeds and the download must end in an
    // error.
    QVERIFY(!error.isEmpty());
    const QList<QStringList> recorded = recorded_runs(_ytdlp_log);
    QStringList clients;
    for (const QStringList &run : recorded) {
        const qsizetype at = run.indexOf(QStringLiteral("--extractor-args"));
        // "-" marks a run without a client; for "youtube:player_client=tv_downgraded" the text
        // after "=" gives "tv_downgraded".
        clients << (at >= 0 ? run.at(at + 1).section(QLatin1Char('='), 1) : QStringLiteral("-"));
    }
    // Once refused, tv_samsung is never named again: not with the fallback
    // options, not for the second URL, not for the search, not in the next download.
    QCOMPARE(clients,
             (QStringList{"-", "-", "tv_samsung", "tv_downgraded", "tv_downgraded", "-", "-", "tv_downgraded",
                          "tv_downgraded", "-", "tv_downgraded"}));
    // A second download with another name: only runs recorded after the first download's are
    // checked, and none may ask for tv_samsung.
    try {
        download("m4a", out.path("Rock"), "C - D", options);
    } catch (const DownloadError &) { }
    for (const QStringList &run : recorded_runs(_ytdlp_log).mid(recorded.size()))
        QVERIFY(!run.contains(QStringLiteral("youtube:player_client=tv_samsung")));
}

void TestDownloaderAttempts::fallback_clients_by_version_data()
{
    // version is what yt-dlp reports for --version, js_runtime says whether a JavaScript runtime
    // was found, cookies says whether the user passes cookies, and clients is the exact ordered
    // list of fallback clients expected.
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("js_runtime");
    QTest::addColumn<bool>("cookies");
    QTest::addColumn<QStringList>("clients");
    // An empty or non-numeric version gives no fallbacks, even with a runtime.
    QTest::newRow("unknown version") << "" << true << false << QStringList();
    QTest::newRow("not a version") << "nightly" << true << false << QStringList();
    QTest::newRow("2025.10.22: none it knows") << "2025.10.22" << true << true << QStringList();
    // tv_downgraded needs a sign-in before 2026.08.19.
    QTest::newRow("2026.03.17, guest") << "2026.03.17" << true << false << QStringList();
    QTest::newRow("2026.03.17, cookies") << "2026.03.17" << true << true << QStringList{"tv_downgraded"};
    QTest::newRow("2026.08.19, guest") << "2026.08.19" << true << false << QStringList{"tv_downgraded"};
    QTest::newRow("2026.10.20, guest") << "2026.10.20" << true << false << QStringList{"tv_samsung", "tv_downgraded"};
    // With cookies only a client known to use them.
    QTest::newRow("2026.10.20, cookies") << "2026.10.20" << true << true << QStringList{"tv_downgraded"};
    // Every fallback needs the JavaScript runtime.
    QTest::newRow("2026.10.20, no runtime") << "2026.10.20" << false << false << QStringList();
    // A trailing build number is ignored: the same list as for the plain version.
    QTest::newRow("a version with a build")
        << "2026.10.20.123456" << true << false << QStringList{"tv_samsung", "tv_downgraded"};
}

void TestDownloaderAttempts::fallback_clients_by_version()
{
    QFETCH(QString, version);
    QFETCH(bool, js_runtime);
    QFETCH(bool, cookies);
    QFETCH(QStringList, clients);
    // The order matters too, since QCOMPARE on two lists compares them element by element.
    QCOMPARE(fallback_clients(version, js_runtime, cookies), clients);
    // The clients that stopped working are never named.
    for (const QString &gone : {QStringLiteral("tv"), QStringLiteral("android_vr"), QStringLiteral("visionos")})
        QVERIFY(!fallback_clients(version, js_runtime, cookies).contains(gone));
}

void TestDownloaderAttempts::a_limit_ends_the_attempts_data()
{
    // error_text is the fake's stderr on every run; limited is the outcome's flag; runs is how
    // many runs the loop makes before stopping.
    QTest::addColumn<QString>("error_text");
    QTest::addColumn<bool>("limited");
    QTest::addColumn<int>("runs");
    QTest::newRow("rate limit")
        << "ERROR: [youtube] vid_01-A: Video unavailable. This content isn't available, try "
           "again later. The current session has been rate-limited by YouTube for up to an hour."
        << true << 1;
    QTest::newRow("HTTP 429") << "ERROR: [generic] Unable to download webpage: HTTP Error 429: Too Many Requests"
                              << true << 1;
    QTest::newRow("bot check") << "ERROR: [youtube] vid_01-A: Sign in to confirm you\u2019re not a bot. Use --cookies"
                               << true << 1;
    // Not a limit, yet the loop still stops after one run, with no second address and no search.
    QTest::newRow("no network") << "ERROR: [generic] Unable to download webpage: <urlopen error [Errno -2] Name or "
                                   "service not known>"
                                << false << 1;
    // The video's own trouble: the other address and the text search are tried.
    QTest::newRow("video unavailable") << "ERROR: [youtube] vid_01-A: Video unavailable" << false << 5;
}

void TestDownloaderAttempts::a_limit_ends_the_attempts()
{
    QFETCH(QString, error_text);
    QFETCH(bool, limited);
    QFETCH(int, runs);
    qputenv("FAKE_YTDLP_STDERR", error_text.toUtf8());
    // The plan is built by hand to test _run_download_attempts alone, without download_m4a's
    // naming and conversion.
    AttemptPlan plan;
    plan.function = QStringLiteral("test");
    plan.program = fake_tool("fake-yt-dlp");
    TempTree out;
    plan.output = _ytdlp_output(out.path(), QStringLiteral("n.%(ext)s"));
    plan.video_id = QStringLiteral("vid_01-A");
    plan.base_name = QStringLiteral("A - B");
    // The two m4a option lists, so a loop that never stops early makes the same five runs as an
    // m4a download.
    plan.lists = {{M4A_PRIMARY_OPTIONS, QStringLiteral("ok"), QStringLiteral("failed")},
                  {M4A_FALLBACK_OPTIONS, QStringLiteral("ok"), QStringLiteral("failed")}};
    const AttemptOutcome outcome = _run_download_attempts(plan);
    QVERIFY(!outcome.succeeded);
    // limited separates rate limits and bot checks from a missing network, although both end the
    // attempts after one run.
    QCOMPARE(outcome.limited, limited);
    QCOMPARE(recorded_runs(_ytdlp_log).size(), runs);
    // No text search after a limit or without a network.
    if (runs == 1)
        QVERIFY(!recorded_runs(_ytdlp_log).first().last().startsWith(QLatin1String("ytsearch")));
}

void TestDownloaderAttempts::m4a_conversion_commands_data()
{
    // refuse lists the FFmpeg run kinds the fake refuses, ext is the extension of yt-dlp's file,
    // and kinds is the expected sequence of FFmpeg runs.
    QTest::addColumn<QString>("refuse");
    QTest::addColumn<bool>("filters");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QStringList>("kinds"); // the FFmpeg runs: "copy" or "encode"
    QTest::newRow("stream_copy") << "" << false << "webm" << QStringList({"copy"});
    QTest::newRow("saved_as_m4a_still_copied") << "" << false << "m4a" << QStringList({"copy"});
    QTest::newRow("copy_fails_reencode") << "copy" << false << "webm" << QStringList({"copy", "encode"});
    // With filters on, no copy is tried at all: refusing copy changes nothing and there is only
    // the encode run.
    QTest::newRow("filters_never_copy") << "copy" << true << "webm" << QStringList({"encode"});
}

void TestDownloaderAttempts::m4a_conversion_commands()
{
    QFETCH(QString, refuse);
    QFETCH(bool, filters);
    QFETCH(QString, ext);
    QFETCH(QStringList, kinds);
    qputenv("FAKE_YTDLP_SUCCEED_AT", "1");
    qputenv("FAKE_YTDLP_EXT", ext.toUtf8());
    qputenv("FAKE_FFMPEG_FAIL", refuse.toUtf8());
    TempTree out;
    DownloadOptions options = fake_options();
    if (filters)
        options.audio_processing = bass_and_loudness();

    const QString result = download("m4a", out.path(), "Artist - Song", options);
    QCOMPARE(result, out.path("Artist - Song.m4a"));
    QCOMPARE(file_names(out.path()), QStringList({"Artist - Song.m4a"}));
    QCOMPARE(probe_audio_codec(result), QStringLiteral("aac"));

    // FFmpeg reads yt-dlp's file under the download's own name and writes
    // under another of ours; only the finished file takes the track's name.
    const QList<QStringList> runs = recorded_runs(_ffmpeg_log);
    QCOMPARE(runs.size(), kinds.size());
    // Runs start with "-y", "-i", so index 2 is the input file.
    const QString source = runs.first().value(2);
    const QString temporary = runs.first().last();
    // The input lies under the download's own "tunwick-" prefix directly below the target folder,
    // never under the track's name.
    QVERIFY2(source.startsWith(out.path("tunwick-")), qPrintable(source));
    QVERIFY(source.endsWith(QLatin1Char('.') + ext));
    QVERIFY(QFileInfo(temporary).fileName().startsWith(QLatin1String("tunwick-")));
    QVERIFY(temporary.endsWith(QLatin1String(".normalized.m4a")));
    for (int i = 0; i < runs.size(); ++i) {
        // Every run shares this head; "-vn" and "-sn" drop video and subtitle streams, so only
        // audio reaches the m4a.
        QStringList expected{"-y", "-i", source, "-vn", "-sn"};
        if (kinds.at(i) == QLatin1String("copy")) {
            expected << "-c:a"
                     << "copy";
        } else {
            if (filters)
                expected << "-af" << *_audio_filter_chain(bass_and_loudness());
            expected << "-c:a"
                     << "aac"
                     << "-b:a"
                     << "192k";
        }
        // Every run writes the same temporary file, so a re-encode after a refused copy overwrites
        // that one path.
        expected << temporary;
        QCOMPARE(runs.at(i), expected);
    }
}

void TestDownloaderAttempts::m4a_conversion_failure_leaves_nothing_behind()
{
    // A yt-dlp run must succeed in each of the two downloads in this test, so both reach FFmpeg.
    qputenv("FAKE_YTDLP_SUCCEED_AT", "1 2");
    // Both kinds are refused, so the conversion has no way to succeed and the download must fail.
    qputenv("FAKE_FFMPEG_FAIL", "copy encode");
    TempTree out;
    try {
        download("m4a", out.path(), "A - B", fake_options());
        QFAIL("no error");
    } catch (const DownloadError &e) {
        QCOMPARE(e.message(),
                 QStringLiteral("failed to produce .m4a: fake ffmpeg: refusing the encode run | Conversion failed!"));
    }
    // The download's own files go with the failure: no source is kept.
    QCOMPARE(file_names(out.path()), QStringList());
    // The logged source name starts with the download's own prefix and video id, and ends in
    // ".webm", the extension used when FAKE_YTDLP_EXT is unset.
    QVERIFY(read_app_log().contains(
        QStringLiteral("download_m4a: ffmpeg normalization failed video_id=vid_01-A src='tunwick-vid_01-A-")));
    QVERIFY(read_app_log().contains(QStringLiteral(".webm' dst='A - B.m4a' rc=1")));

    // A second download into the same folder, with an opus source, succeeds and leaves only the
    // finished file.
    qputenv("FAKE_FFMPEG_FAIL", "");
    qputenv("FAKE_YTDLP_EXT", "opus");
    download("m4a", out.path(), "A - B", fake_options());
    QCOMPARE(file_names(out.path()), QStringList({"A - B.m4a"}));
}

void TestDownloaderAttempts::mp3_encoder_commands_data()
{
    // filters turns the bass and loudness processing on; cbr_320 picks constant 320k over variable
    // quality.
    QTest::addColumn<bool>("filters");
    QTest::addColumn<bool>("cbr_320");
    QTest::newRow("vbr") << false << false;
    QTest::newRow("vbr_filters") << true << false;
    QTest::newRow("cbr_320") << false << true;
}

void TestDownloaderAttempts::mp3_encoder_commands()
{
    QFETCH(bool, filters);
    QFETCH(bool, cbr_320);
    qputenv("FAKE_YTDLP_SUCCEED_AT", "1");
    TempTree out;
    DownloadOptions options = fake_options();
    if (filters)
        options.audio_processing = bass_and_loudness();
    const QString result = download("mp3", out.path(), "A - B", options, cbr_320);
    QCOMPARE(result, out.path("A - B.mp3"));
    QCOMPARE(file_names(out.path()), QStringList({"A - B.mp3"}));
    QCOMPARE(probe_audio_codec(result), QStringLiteral("mp3"));

    const QStringList first = recorded_runs(_ytdlp_log).first();
    // "-o" and its value come directly before the URL, the last argument.
    QCOMPARE(first.mid(first.size() - 3, 2), QStringList({"-o", output_of(first)}));
    QCOMPARE(first.last(), YTM + "/watch?v=vid_01-A");

    // FFmpeg reads the exact "-o" path: yt-dlp is expected to write the .tmp name as given.
    QStringList expected{"-y", "-i", output_of(first)};
    if (filters)
        expected << "-af" << *_audio_filter_chain(bass_and_loudness());
    expected << "-codec:a"
             << "libmp3lame";
    // libmp3lame either at a fixed 320k bitrate or at variable quality 0.
    expected << (cbr_320 ? QStringList{"-b:a", "320k"} : QStringList{"-q:a", "0"});
    // FFmpeg writes under the download's own name; the finished file is renamed onto the track's.
    const QStringList run = recorded_runs(_ffmpeg_log).value(0);
    // Trace: ".../tunwick-x.tmp" loses its last three characters to become ".../tunwick-x.", then
    // gains "encoded.mp3", giving ".../tunwick-x.encoded.mp3".
    expected << output_of(first).chopped(QStringLiteral("tmp").size()) + QStringLiteral("encoded.mp3");
    QCOMPARE(recorded_runs(_ffmpeg_log), QList<QStringList>({expected}));
    // FFmpeg never writes to the track's name directly; the finished file is moved there
    // afterwards.
    QVERIFY(run.last() != result);
}

void TestDownloaderAttempts::mp3_temp_with_added_extension()
{
    qputenv("FAKE_YTDLP_SUCCEED_AT", "1");
    // yt-dlp adds ".webm" to the temp name, so the file on disk differs from the "-o" value.
    qputenv("FAKE_YTDLP_ADD_EXT", "webm");
    TempTree out;
    const QString result = download("mp3", out.path(), "A - B", fake_options());
    QCOMPARE(file_names(out.path()), QStringList({"A - B.mp3"}));
    const QString temporary = output_of(recorded_runs(_ytdlp_log).first());
    // FFmpeg must read the file with the added extension, found next to the "-o" path.
    QCOMPARE(recorded_runs(_ffmpeg_log).first().at(2), temporary + ".webm");
    QCOMPARE(probe_audio_codec(result), QStringLiteral("mp3"));
}

void TestDownloaderAttempts::mp3_ffmpeg_failure_leaves_no_temp()
{
    qputenv("FAKE_YTDLP_SUCCEED_AT", "1");
    // The mp3 path makes only an encode run, so refusing it fails the transcode.
    qputenv("FAKE_FFMPEG_FAIL", "encode");
    TempTree out;
    try {
        download("mp3", out.path(), "A - B", fake_options());
        QFAIL("no error");
    } catch (const DownloadError &e) {
        QCOMPARE(
            e.message(),
            QStringLiteral("ffmpeg mp3 transcode failed: fake ffmpeg: refusing the encode run | Conversion failed!"));
    }
    // The failed transcode leaves neither the temp file nor a partial mp3.
    QCOMPARE(file_names(out.path()), QStringList());
    QVERIFY(read_app_log().contains(
        QStringLiteral("download_mp3: ffmpeg transcode failed video_id=vid_01-A dst='A - B.mp3' rc=1")));
}

void TestDownloaderAttempts::success_without_file_data()
{
    // The error text differs by format because m4a looks for yt-dlp's file by extension and mp3
    // for its fixed temp name.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("message");
    QTest::newRow("m4a") << "m4a"
                         << "downloaded file not found";
    QTest::newRow("mp3") << "mp3"
                         << "temp file not found";
}

void TestDownloaderAttempts::success_without_file()
{
    QFETCH(QString, format);
    QFETCH(QString, message);
    qputenv("FAKE_YTDLP_SUCCEED_AT", "1");
    // yt-dlp reports success but writes no file.
    qputenv("FAKE_YTDLP_NO_FILE", "1");
    TempTree out;
    try {
        download(format, out.path(), "A - B", fake_options());
        QFAIL("no error");
    } catch (const DownloadError &e) {
        QCOMPARE(e.message(), message);
    }
    // The missing file is caught before any conversion, so FFmpeg is never run.
    QCOMPARE(recorded_runs(_ffmpeg_log).size(), 0);
}

void TestDownloaderAttempts::files_named_like_the_stem_stay()
{
    qputenv("FAKE_YTDLP_SUCCEED_AT", "1");
    TempTree out;
    // Names close to the stem "A [B]", whose brackets are also glob characters, plus one without
    // brackets.
    for (const char *name :
         {"A [B].mp3", "A [B].webm.part", "A [B].normalized.m4a", "A [B].tmp", "A [B].Live.m4a", "A B.m4a"})
        out.write(QString::fromUtf8(name));
    // The new file takes the name "A [B].m4a", which is not among those made above.
    download("m4a", out.path(), "A [B]", fake_options());
    // The download writes its own file and removes nothing else: the other
    // format's file goes in the step that knows the folder's record.
    QCOMPARE(file_names(out.path()),
             QStringList({"A B.m4a", "A [B].Live.m4a", "A [B].m4a", "A [B].mp3", "A [B].normalized.m4a", "A [B].tmp",
                          "A [B].webm.part"}));
}

// QTEST_GUILESS_MAIN runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDownloaderAttempts)
#include "test_downloader_attempts.moc"
