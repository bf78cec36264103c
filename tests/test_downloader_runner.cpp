// The yt-dlp and FFmpeg runner: captured runs, diagnostic summaries, the one
// retry without browser cookies, and the in-process engine marker.

#include "core/download/downloader_runner.h"
#include "core/platform/error.h"
#include "core/platform/paths.h"
#include "core/platform/ytdlp_engine.h"
#include "support/fake_tools.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QUuid>
#include <QtTest>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

// Runs data-driven Qt tests in two kinds. Pure helpers (_summarize_tool_output,
// _strip_cookie_args) are checked against tables. The runners (_run_ytdlp_detail, _run_ytdlp,
// _run, _run_capture) are driven against a fake yt-dlp script, which is steered by environment
// variables and records its arguments into a log folder. Each test then compares the returned
// status and detail, the recorded argument lists and lines in the application log. These variables
// are the fake tool's controls, and init unsets all of them before each test function runs, so
// settings from one test cannot leak into the next.
const char *const FAKE_VARIABLES[] = {"FAKE_YTDLP_LOG",    "FAKE_YTDLP_SUCCEED_AT", "FAKE_YTDLP_STDERR",
                                      "FAKE_YTDLP_STDOUT", "FAKE_YTDLP_STATUS",     "FAKE_YTDLP_NO_FILE"};

// The cookie-copy failure that, on stderr, triggers the single retry without browser cookies. It
// is also the expected detail when no retry is taken or the retry fails, since the fake prints it
// on every run.
const QString COOKIE_COPY_ERROR = QStringLiteral("ERROR: Could not copy Chrome cookie database. Close the browser "
                                                 "and try again");

// Gives each call a fresh watch URL. The tests search the shared application log for the target
// text, and a reused target could match a line left by an earlier run.
QString unique_target()
{
    return QStringLiteral("https://example.invalid/watch?v=") + QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

class TestDownloaderRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void summary_data();
    void summary();
    void strip_cookie_args_data();
    void strip_cookie_args();

    void cookie_retry_data();
    void cookie_retry();
    void failure_is_logged_with_summary();
    void engine_marker_reports_load_failure();

    void capture_data();
    void capture();
    void capture_missing_program_throws();
    void capture_relative_program_with_working_directory();

    void status_only_forms();
};

void TestDownloaderRunner::init()
{
    for (const char *variable : FAKE_VARIABLES)
        qunsetenv(variable);
}

// The rows pin these summary rules: at most three lines, stderr before stdout, progress frames and
// blank lines dropped, whitespace trimmed and collapsed, and a cut at 280 characters. For example,
// five stderr lines e1 to e5 give "e3 | e4 | e5", joined by " | ".
void TestDownloaderRunner::summary_data()
{
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("expected");
    QTest::newRow("five_error_lines") << "e1\ne2\ne3\ne4\ne5\n"
                                      << ""
                                      << "e3 | e4 | e5";
    // The "[download] 10%" progress line is dropped, so the three kept lines are the error and the
    // two extractor lines.
    QTest::newRow("error_then_output") << "ERROR: x"
                                       << "[youtube] a\n[info] b\n[download] 10%\n"
                                       << "ERROR: x | [youtube] a | [info] b";
    QTest::newRow("output_lines_come_last") << "e1\ne2\ne3"
                                            << "o1\no2"
                                            << "e3 | o1 | o2";
    // Only carriage-return progress frames and whitespace: nothing survives, so the placeholder
    // text comes back.
    QTest::newRow("progress_and_blank_only") << "\n   \n"
                                             << "[download] 1%\r[download] 50%\r\n\n"
                                             << "no diagnostic output";
    QTest::newRow("nothing") << ""
                             << ""
                             << "no diagnostic output";
    // Carriage returns split frames like line breaks, so only the final "ERROR: y" frame remains.
    QTest::newRow("carriage_return_progress") << ""
                                              << "[download]  5%\r[download] 100%\rERROR: y\r\n"
                                              << "ERROR: y";
    QTest::newRow("crlf_and_trim") << "  a  \r\n\tb\t"
                                   << ""
                                   << "a | b";
    QTest::newRow("whitespace_collapsed") << "ERROR:   a\t\t b"
                                          << ""
                                          << "ERROR: a b";
    // The WARNING and the "[download] Destination" line are both dropped. The ERROR line leads
    // even though five stdout lines follow it, and only the last two other lines come after it.
    QTest::newRow("error_line_kept_before_output_chatter")
        << "WARNING: [generic] Falling back\nERROR: unable to download video data: HTTP Error 429: Too Many Requests\n"
        << "[generic] Extracting URL\n[generic] a: Downloading webpage\n[generic] a: Extracting information\n"
           "[info] a: Downloading 1 format(s): 0\n[download] Destination: n.m4a\n"
        << "ERROR: unable to download video data: HTTP Error 429: Too Many Requests | [generic] a: Extracting "
           "information | [info] a: Downloading 1 format(s): 0";
    // With two ERROR lines, the later one is kept, and o2 and o3 are the last two of the remaining
    // lines.
    QTest::newRow("latest_error_line_wins") << "ERROR: first\nERROR: second\nWARNING: w"
                                            << "o1\no2\no3"
                                            << "ERROR: second | o2 | o3";
    // 400 characters with no line break are cut to exactly 280.
    QTest::newRow("cut_to_280") << QString(400, QLatin1Char('x')) << "" << QString(280, QLatin1Char('x'));
    // 279 ASCII characters plus two symbols outside the BMP (two UTF-16 units each, 283 units in
    // all) keep one symbol. The limit counts characters, not UTF-16 units, and the pair is not
    // split.
    QTest::newRow("cut_counts_characters") << QString(279, QLatin1Char('x')) + QStringLiteral("\U0001F3B5\U0001F3B5")
                                           << "" << QString(279, QLatin1Char('x')) + QStringLiteral("\U0001F3B5");
}

void TestDownloaderRunner::summary()
{
    QFETCH(QString, err);
    QFETCH(QString, out);
    QFETCH(QString, expected);
    QCOMPARE(_summarize_tool_output(err, out), expected);
}

// Both the separate option with its value and the joined "=value" form are removed, and a trailing
// option with no value is dropped alone. The --cookies file option and a longer option that only
// shares the prefix are left as they are.
void TestDownloaderRunner::strip_cookie_args_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("option_and_value") << QStringList({"yt-dlp", "-f", "x", "--cookies-from-browser", "chrome", "u"})
                                      << QStringList({"yt-dlp", "-f", "x", "u"});
    QTest::newRow("at_end_with_profile") << QStringList(
        {"yt-dlp", "u", "--cookies-from-browser", "firefox:/home/u/profile"})
                                         << QStringList({"yt-dlp", "u"});
    QTest::newRow("joined_form_alone") << QStringList({"yt-dlp", "--cookies-from-browser=chrome", "u"})
                                       << QStringList({"yt-dlp", "u"});
    QTest::newRow("dangling_option") << QStringList({"yt-dlp", "u", "--cookies-from-browser"})
                                     << QStringList({"yt-dlp", "u"});
    QTest::newRow("cookie_file_kept") << QStringList({"yt-dlp", "--cookies", "c.txt", "u"})
                                      << QStringList({"yt-dlp", "--cookies", "c.txt", "u"});
    // Matching is on the whole option name, so "--cookies-from-browsers" is kept.
    QTest::newRow("similar_option_kept") << QStringList({"yt-dlp", "--cookies-from-browsers", "u"})
                                         << QStringList({"yt-dlp", "--cookies-from-browsers", "u"});
}

void TestDownloaderRunner::strip_cookie_args()
{
    QFETCH(QStringList, command);
    QFETCH(QStringList, expected);
    QCOMPARE(_strip_cookie_args(command), expected);
}

// succeed_at is the run number, counted over the runs recorded in the log folder, at which the
// fake exits 0. Empty means it never does, and otherwise it exits with FAKE_YTDLP_STATUS. runs is
// how many invocations the fake recorded, and detail is the expected summary, empty on success.
void TestDownloaderRunner::cookie_retry_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("succeed_at");
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    const QString summary = COOKIE_COPY_ERROR;
    QTest::newRow("first_run_succeeds") << QStringList({"--cookies-from-browser", "chrome"}) << ""
                                        << ""
                                        << "1" << 1 << 0 << "";
    QTest::newRow("browser_cookies_locked_retry_succeeds")
        << QStringList({"--cookies-from-browser", "chrome"}) << COOKIE_COPY_ERROR << ""
        << "2" << 2 << 0 << "";
    QTest::newRow("joined_option_retry_succeeds")
        << QStringList({"--cookies-from-browser=chrome:Default"}) << COOKIE_COPY_ERROR << ""
        << "2" << 2 << 0 << "";
    // With no success point the retry fails as well. The detail is the retry's own summary, which
    // matches the first run's because the fake prints the same text again.
    QTest::newRow("retry_fails_with_its_own_summary")
        << QStringList({"--cookies-from-browser", "chrome"}) << COOKIE_COPY_ERROR << ""
        << "" << 2 << 3 << summary;
    // A --cookies file is not a browser source, so the copy error brings no retry and the fake
    // runs once.
    QTest::newRow("cookie_file_never_retried")
        << QStringList({"--cookies", "/tmp/cookies.txt"}) << COOKIE_COPY_ERROR << ""
        << "2" << 1 << 3 << summary;
    // The retry trigger is read from stderr only; the same text on stdout leaves a single run.
    QTest::newRow("error_on_stdout_only_no_retry")
        << QStringList({"--cookies-from-browser", "chrome"}) << "" << COOKIE_COPY_ERROR << "2" << 1 << 3 << summary;
    QTest::newRow("other_error_no_retry")
        << QStringList({"--cookies-from-browser", "chrome"}) << "ERROR: HTTP Error 429: Too Many Requests"
        << ""
        << "2" << 1 << 3 << "ERROR: HTTP Error 429: Too Many Requests";
}

void TestDownloaderRunner::cookie_retry()
{
    QFETCH(QStringList, options);
    QFETCH(QString, err);
    QFETCH(QString, out);
    QFETCH(QString, succeed_at);
    QFETCH(int, runs);
    QFETCH(int, status);
    QFETCH(QString, detail);

    TempTree tree;
    qputenv("FAKE_YTDLP_LOG", tree.path().toUtf8());
    qputenv("FAKE_YTDLP_SUCCEED_AT", succeed_at.toUtf8());
    qputenv("FAKE_YTDLP_STDERR", err.toUtf8());
    qputenv("FAKE_YTDLP_STDOUT", out.toUtf8());
    // Every failing run exits 3, so the non-zero status expected by a row is the fake's exit code
    // passed through.
    qputenv("FAKE_YTDLP_STATUS", "3");

    const QString target = unique_target();
    // The cookie options sit between the format and the timeout, so the retry check below can see
    // that only they are removed and every other argument keeps its place.
    const QStringList command = QStringList{fake_tool("fake-yt-dlp"), "-f", "bestaudio"} + options
        + QStringList{"--socket-timeout", "30", target};
    const YtdlpDetail result = _run_ytdlp_detail(command);
    QCOMPARE(result.status, status);
    QCOMPARE(result.detail, detail);

    const QList<QStringList> recorded = recorded_runs(tree.path());
    QCOMPARE(recorded.size(), runs);
    // The fake records the arguments after its own path, hence mid(1). The first run is compared
    // with with_private_cookies applied to them.
    QCOMPARE(recorded.first(), with_private_cookies(command.mid(1)));
    if (runs == 2) {
        const QStringList expected = QStringList{"-f", "bestaudio", "--socket-timeout", "30", target};
        QCOMPARE(recorded.at(1), expected);
        const QString log = read_app_log();
        QVERIFY(log.contains(QStringLiteral("yt-dlp retrying without browser cookies due to cookie DB copy error")));
        // Only a failed retry writes the retry detail line. Its cmd is the stripped command joined
        // by spaces, and its detail is the same summary returned to the caller.
        if (status != 0) {
            QVERIFY(log.contains(QStringLiteral("yt-dlp retry detail rc=3 cmd=%1 detail=%2")
                                     .arg(_strip_cookie_args(command).join(QLatin1Char(' ')), detail)));
        }
    }
}

// With FAKE_YTDLP_STATUS unset, a failing run of the fake exits 1. The failure writes one log line
// with rc, the space-joined command and the summary, and a later successful run must leave no line
// naming its target.
void TestDownloaderRunner::failure_is_logged_with_summary()
{
    TempTree tree;
    qputenv("FAKE_YTDLP_LOG", tree.path().toUtf8());
    qputenv("FAKE_YTDLP_STDERR", "WARNING: slow\nERROR: [generic] nothing here");
    const QString target = unique_target();
    const QStringList command{fake_tool("fake-yt-dlp"), "-o", "n.%(ext)s", target};
    const YtdlpDetail result = _run_ytdlp_detail(command);
    QCOMPARE(result.status, 1);
    QCOMPARE(result.detail, QStringLiteral("WARNING: slow | ERROR: [generic] nothing here"));
    QVERIFY(read_app_log().contains(QStringLiteral("yt-dlp detail rc=1 cmd=%1 -o n.%(ext)s %2 detail=%3\n")
                                        .arg(fake_tool("fake-yt-dlp"), target, result.detail)));

    // Success logs nothing.
    qputenv("FAKE_YTDLP_SUCCEED_AT", "2");
    // Success point 2 is the second run recorded in this log folder, so this call exits 0.
    const QString quiet = unique_target();
    QCOMPARE(_run_ytdlp_detail({fake_tool("fake-yt-dlp"), quiet}).status, 0);
    QVERIFY(!read_app_log().contains(quiet));
}

void TestDownloaderRunner::engine_marker_reports_load_failure()
{
    const QString target = unique_target();
    // An engine whose module is missing cannot load, whether or not the build carries one.
    _set_ytdlp_engine_entry({QStringLiteral("tunwick_missing_engine"), QStringLiteral("main"), QString()});
    const YtdlpDetail result = _run_ytdlp_detail({INTERNAL_YTDLP, "-f", "bestaudio", target});
    // The default entry is restored before any assertion, so a failing QCOMPARE, which returns
    // early, cannot leave the missing module in place for later tests.
    _set_ytdlp_engine_entry({});
    QCOMPARE(result.status, 1);
    QVERIFY2(result.detail.contains(QLatin1String("could not be loaded")), qPrintable(result.detail));
    // The logged cmd starts with the marker itself in place of a program path.
    QVERIFY(read_app_log().contains(QStringLiteral("cmd=%1 -f bestaudio %2 detail=").arg(INTERNAL_YTDLP, target)));
}

// An err_size of -1 skips the stderr size check, and an empty summary skips the summary
// comparison. A status of -1 is what a run ended by a signal reports.
void TestDownloaderRunner::capture_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("out_size");
    QTest::addColumn<int>("err_size");
    QTest::addColumn<QString>("summary");
    // Megabytes on both pipes at once: a runner that reads one stream after
    // the other would wait forever here.
    QTest::newRow("large_output_on_both_streams")
        << "head -c 3000000 /dev/zero | tr '\\000' a >&2 & head -c 3000000 /dev/zero | tr '\\000' b; wait" << 0
        << 3000000 << 3000000 << "";
    // A non-zero exit is returned as status, not thrown. "ERROR: no" plus its newline is 10
    // characters.
    QTest::newRow("status_is_a_result") << "echo 'ERROR: no' >&2; exit 7" << 7 << 0 << 10 << "ERROR: no";
    // The octal escape writes a single byte that is not valid UTF-8 on its own, between readable
    // text.
    QTest::newRow("bytes_outside_utf8") << "printf 'caf\\351 ok\\n' >&2; exit 4" << 4 << 0 << -1 << "";
    // The shell signals itself, so there is no exit code; the runner reports -1 and the summary
    // mentions the crash.
    QTest::newRow("crash_is_a_failure") << "kill -SEGV $$" << -1 << 0 << -1 << "";
}

void TestDownloaderRunner::capture()
{
    QFETCH(QString, script);
    QFETCH(int, status);
    QFETCH(int, out_size);
    QFETCH(int, err_size);
    QFETCH(QString, summary);
    const ToolRun run = _run_capture({"/bin/sh", "-c", script});
    QCOMPARE(run.status, status);
    QCOMPARE(run.out.size(), out_size);
    if (err_size >= 0)
        QCOMPARE(run.err.size(), err_size);
    const QString text = _summarize_tool_output(run.err, run.out);
    if (!summary.isEmpty())
        QCOMPARE(text, summary);
    if (QTest::currentDataTag() == QLatin1String("bytes_outside_utf8")) {
        // The readable text around an undecodable byte survives.
        QVERIFY2(text.startsWith(QLatin1String("caf")) && text.endsWith(QLatin1String(" ok")), qPrintable(text));
        // "caf", one character in place of the undecodable byte, and " ok" make 7; the trailing
        // newline is trimmed.
        QCOMPARE(text.size(), 7);
    }
    if (QTest::currentDataTag() == QLatin1String("crash_is_a_failure"))
        QVERIFY2(text.contains(QLatin1String("crashed")), qPrintable(text));
}

// A program that does not exist raises Error rather than returning a status, both from
// _run_capture and from _run_ytdlp_detail.
void TestDownloaderRunner::capture_missing_program_throws()
{
    TempTree tree;
    QVERIFY_THROWS_EXCEPTION(Error, _run_capture({tree.path("no-such-tool"), "--version"}));
    QVERIFY_THROWS_EXCEPTION(Error, _run_ytdlp_detail({tree.path("no-such-yt-dlp"), "--version"}));
}

// A program given relative to the test's current directory still starts when a different working
// folder is passed. The fake's output file is written inside that folder.
void TestDownloaderRunner::capture_relative_program_with_working_directory()
{
    TempTree tree;
    qputenv("FAKE_YTDLP_LOG", tree.path().toUtf8());
    qputenv("FAKE_YTDLP_SUCCEED_AT", "1");
    const QString relative = QDir::current().relativeFilePath(fake_tool("fake-yt-dlp"));
    // The path must contain a slash, so it is a relative path and not a bare name looked up on
    // PATH.
    QVERIFY(relative.contains(QLatin1Char('/')));
    const QString folder = tree.mkdir("out");
    const ToolRun run = _run_capture({relative, "-o", "n.%(ext)s", "u"}, folder);
    QCOMPARE(run.status, 0);
    // The output lands relative to the working directory.
    QCOMPARE(file_names(folder), QStringList({"n.webm"}));
}

// _run and _run_ytdlp return only the exit status, and their log lines carry stderr and stdout
// separately. In _run's line the streams are trimmed, so stdout "  [info] out  " logs as "[info]
// out", while the failed retry line below keeps them untrimmed.
void TestDownloaderRunner::status_only_forms()
{
    TempTree tree;
    qputenv("FAKE_YTDLP_LOG", tree.path().toUtf8());
    qputenv("FAKE_YTDLP_STDERR", COOKIE_COPY_ERROR.toUtf8());
    qputenv("FAKE_YTDLP_STDOUT", "  [info] out  ");
    qputenv("FAKE_YTDLP_STATUS", "2");

    const QString first = unique_target();
    QCOMPARE(_run({fake_tool("fake-yt-dlp"), first}), 2);
    QVERIFY(read_app_log().contains(QStringLiteral("yt-dlp command failed rc=2 cmd=%1 %2 stderr=%3 stdout=[info] out\n")
                                        .arg(fake_tool("fake-yt-dlp"), first, COOKIE_COPY_ERROR)));

    // The cookie retry: the first run fails (run 2 overall), the retry (run 3) succeeds.
    qputenv("FAKE_YTDLP_SUCCEED_AT", "3");
    const QString second = unique_target();
    QCOMPARE(_run_ytdlp({fake_tool("fake-yt-dlp"), "--cookies-from-browser", "edge", second}), 0);
    QCOMPARE(recorded_runs(tree.path()).size(), 3);
    // Run 3 is the retry: once the browser option and its value are stripped, only the target is
    // left.
    QCOMPARE(recorded_runs(tree.path()).at(2), QStringList({second}));

    // Retry failing too: both failures are logged, untrimmed (the line breaks of
    // the output written as "\n": a record stays one line).
    qputenv("FAKE_YTDLP_SUCCEED_AT", "");
    const QString third = unique_target();
    // Runs 4 and 5 both exit 2, since the success point is now empty.
    QCOMPARE(_run_ytdlp({fake_tool("fake-yt-dlp"), "--cookies-from-browser", "edge", third}), 2);
    QVERIFY(read_app_log().contains(
        QStringLiteral("yt-dlp retry (no-cookies) failed rc=2 cmd=%1 %2 stderr=%3\\n stdout=  [info] out  \\n\n")
            .arg(fake_tool("fake-yt-dlp"), third, COOKIE_COPY_ERROR)));
}

QTEST_GUILESS_MAIN(TestDownloaderRunner)
#include "test_downloader_runner.moc"
