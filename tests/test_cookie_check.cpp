/*
 * Exercises the cookie check end to end. A CookiesCheckWorker runs on its own thread against a
 * fake yt-dlp script driven by FAKE_COOKIE_* environment variables, and each test compares the
 * single sig_done result with the argument lines the script logged. init clears those variables
 * and points FAKE_COOKIE_LOG at a fresh log before every row, so a row sees only its own runs.
 * Helpers build Netscape cookies files and Firefox moz_cookies databases in temporary trees, and
 * some tests call the free functions directly. The last test runs an installed yt-dlp against a
 * loopback fake YouTube service and skips when none is installed.
 */
#include "core/cookies/cookie_check.h"
#include "core/cookies/cookie_probe.h"
#include "core/cookies/cookies_check_worker.h"
#include "core/platform/error.h"
#include "core/platform/hosts.h"
#include "core/platform/paths.h"
#include "core/platform/ytdlp_engine.h"

#include "support/fake_tools.h"
#include "support/fake_youtube_service.h"
#include "support/temp_tree.h"

#include <QtTest>

#include <sqlite3.h>

using namespace tunwick;
using tunwick::testing::FakeYouTubeService;
using tunwick::testing::TempTree;

namespace {

// Expected sig_done messages; tests compare them verbatim, so each must match the worker's text
// exactly, punctuation included.
const QString SIGNED_IN = QStringLiteral("Signed-in cookies detected");
const QString GUEST = QStringLiteral("Guest session (no account cookies)");
const QString DB_MISSING = QStringLiteral("Firefox cookies DB not found for selected profile.");
const QString COOKIES_MISSING = QStringLiteral("Could not find cookies in database. Check profile selection.");
const QString LOCKED = QStringLiteral("Cookie DB locked. Close browser and retry.");
const QString DPAPI = QStringLiteral("DPAPI decryption error. Use same Windows user.");
const QString FAILED = QStringLiteral("Cookie test failed.");
const QString TIMEOUT = QStringLiteral("Cookie test timeout.");

// Every variable the fake script reads; init unsets each one so a value set by an earlier test or
// data row cannot leak into the next.
const char *const FAKE_VARIABLES[] = {
    "FAKE_COOKIE_LOG",         "FAKE_COOKIE_MAIN_RC",     "FAKE_COOKIE_MAIN_OUT",
    "FAKE_COOKIE_MAIN_ERR",    "FAKE_COOKIE_MAIN_SLEEP",  "FAKE_COOKIE_ACCOUNT_RC",
    "FAKE_COOKIE_ACCOUNT_OUT", "FAKE_COOKIE_ACCOUNT_ERR", "FAKE_COOKIE_ACCOUNT_SLEEP",
};

QString fake_ytdlp()
{
    // TUNWICK_TEST_TOOLS_DIR must be a string literal, because the preprocessor joins it with the
    // script name before QStringLiteral sees it.
    return QStringLiteral(TUNWICK_TEST_TOOLS_DIR "/fake_ytdlp_cookie_probe.sh");
}

QString watch_url()
{
    // Built on youtube_origin() rather than a fixed host, so the expected arguments follow
    // whatever origin the probes are given.
    return youtube_origin() + QStringLiteral("/watch?v=dQw4w9WgXcQ");
}

QString feed_url()
{
    return youtube_origin() + QStringLiteral("/feed/you");
}

// The argument lines that the fake yt-dlp records: the cookie option and its
// value (when given), then the probe's own arguments.
QString main_run(const QStringList &cookie_args)
{
    // For example, main_run({"--cookies-from-browser", "chrome"}) gives
    // "--ignore-config|--cookies-from-browser|chrome|-s|-J|" followed by the watch URL; an empty
    // list gives "--ignore-config|-s|-J|" followed by the watch URL.
    return (QStringList{"--ignore-config"} + cookie_args + QStringList{"-s", "-J", watch_url()}).join(QLatin1Char('|'));
}

QString account_run(const QString &browser)
{
    // The account probe always reads browser cookies, drops -s and fetches the feed page instead
    // of the watch page.
    return QStringList{"--ignore-config", "--cookies-from-browser", browser, "-J", feed_url()}.join(QLatin1Char('|'));
}

std::optional<QString> optional_text(const QString &text)
{
    // Only a null QString becomes nullopt; an empty but non-null string stays a value, so data
    // rows pass QString() to mean no cookie source.
    return text.isNull() ? std::nullopt : std::optional<QString>(text);
}

// Defaults describe a worker that never finished: emitted stays 0, so every test's
// QCOMPARE(emitted, 1) fails instead of reading stale fields.
struct Outcome
{
    int emitted = 0;
    bool ok = false;
    QString message;
};

// Runs a worker to its end and collects what it emitted.
Outcome run_worker(CookiesCheckWorker &worker)
{
    Outcome outcome;
    // The spy is attached before start() so an emission made as soon as the thread runs is not
    // lost.
    QSignalSpy spy(&worker, &CookiesCheckWorker::sig_done);
    worker.start();
    // After 30 seconds the default Outcome is returned, turning a hung worker into a test failure
    // rather than a hang.
    if (!worker.wait(30000))
        return outcome;
    // All emissions are counted so a worker that reports twice fails the tests' check for exactly
    // one.
    outcome.emitted = static_cast<int>(spy.count());
    if (!spy.isEmpty()) {
        // The signal carries ok as its first argument and the message as its second; only the
        // first emission is read.
        outcome.ok = spy.first().at(0).toBool();
        outcome.message = spy.first().at(1).toString();
    }
    return outcome;
}

Outcome run_fake(const QString &browser, const QString &file, const CookieCheckOptions &options = {})
{
    CookiesCheckWorker worker(optional_text(browser), optional_text(file), fake_ytdlp());
    // Most rows use default options; timeouts and in-process tests override fields such as
    // probe_timeout_ms or run_engine.
    worker.set_check_options(options);
    return run_worker(worker);
}

QStringList recorded_runs(const QString &log)
{
    QFile file(log);
    // No log means the fake script never ran, which the tests compare against an empty list of
    // expected runs.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Each run's private copy of a cookies file shows as PRIVATE_COOKIES.
    return tunwick::testing::with_private_cookies_named(QString::fromUtf8(file.readAll()))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool exec_sql(sqlite3 *db, const char *sql)
{
    // No callback and no error message are requested; callers only learn whether the statement
    // returned SQLITE_OK.
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A Firefox cookie database with the given "host|name" cookies.
bool make_cookie_db(const QString &path, const QStringList &cookies)
{
    sqlite3 *db = nullptr;
    // sqlite3_open can hand back a handle even when it fails, so the handle is closed on this path
    // too.
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    // The table mirrors the columns of Firefox's moz_cookies table; the tests vary only the name
    // and host columns.
    bool ok = exec_sql(db,
                       "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT "
                       "NOT NULL DEFAULT '', name TEXT, value TEXT, host TEXT, path TEXT, "
                       "expiry INTEGER, lastAccessed INTEGER, creationTime INTEGER, isSecure "
                       "INTEGER, isHttpOnly INTEGER, inBrowserElement INTEGER DEFAULT 0, "
                       "sameSite INTEGER DEFAULT 0, rawSameSite INTEGER DEFAULT 0, schemeMap "
                       "INTEGER DEFAULT 0)");
    for (const QString &cookie : cookies) {
        // Each entry is "host|name"; parts.at(1) needs the separator, which every entry in this
        // file has.
        const QStringList parts = cookie.split(QLatin1Char('|'));
        // %1 takes the name and %2 the host, so ".youtube.com|SID" inserts name SID on host
        // .youtube.com, with value 'secret', path '/' and the secure flag set.
        const QByteArray sql = QStringLiteral("INSERT INTO moz_cookies (name, value, host, path, "
                                              "expiry, lastAccessed, creationTime, isSecure, "
                                              "isHttpOnly) VALUES ('%1', 'secret', '%2', '/', "
                                              "4102444800, 0, 0, 1, 0)")
                                   .arg(parts.at(1), parts.at(0))
                                   .toUtf8();
        // The && short-circuits, so once one statement fails the remaining inserts are skipped and
        // false is returned.
        ok = ok && exec_sql(db, sql.constData());
    }
    sqlite3_close(db);
    return ok;
}

// Renaming leaves a valid SQLite file without a moz_cookies table, which the "other-table" rows
// need.
bool rename_cookie_table(const QString &path)
{
    sqlite3 *db = nullptr;
    // The rename runs only if the open succeeded.
    const bool ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK
        && exec_sql(db, "ALTER TABLE moz_cookies RENAME TO cookies");
    sqlite3_close(db);
    return ok;
}

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    // An unreadable or missing file yields an empty array, so a profile without a database still
    // compares equal before and after a run.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList folder_listing(const QString &path)
{
    // Hidden entries are listed so a journal or lock file left beside the database would show up;
    // sorting by name keeps the comparison stable.
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// The first line of the Netscape cookies format, shared by every generated cookies file.
const QByteArray NETSCAPE_HEADER = "# Netscape HTTP Cookie File\n";

} // namespace

// Qt Test calls the private slots in declaration order, feeds each slot the rows of its _data
// slot, and calls init before every row.
class TestCookieCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void probe_results_data();
    void probe_results();
    void cookies_file_scan_data();
    void cookies_file_scan();
    void firefox_database_data();
    void firefox_database();
    void firefox_database_locked();
    void timeouts_data();
    void timeouts();
    void in_process_engine();
    void failures_outside_the_probe();
    void unresolvable_ytdlp();
    void stop_kills_the_probe();
    void sqlite_uri_data();
    void sqlite_uri();
    void real_ytdlp_against_loopback_data();
    void real_ytdlp_against_loopback();

private:
    // One temporary tree for the whole test object, holding the per-row logs; tests that need
    // files of their own make a local TempTree.
    TempTree _tree;
    QString _log;
};

void TestCookieCheck::init()
{
    for (const char *name : FAKE_VARIABLES)
        qunsetenv(name);
    // The millisecond timestamp gives each row a new log name; the remove still guards against a
    // collision reading a stale log.
    _log = _tree.path(QStringLiteral("runs-%1.log").arg(QDateTime::currentMSecsSinceEpoch()));
    QFile::remove(_log);
    // The fake script appends one line per run to this path, read back by recorded_runs.
    qputenv("FAKE_COOKIE_LOG", _log.toUtf8());
}

void TestCookieCheck::probe_results_data()
{
    // Columns: the browser value, the main probe's exit code, stdout and stderr, the account
    // probe's exit code and stdout, the expected result, and whether an account probe run should
    // appear in the log.
    QTest::addColumn<QString>("browser");
    QTest::addColumn<int>("main_rc");
    QTest::addColumn<QString>("main_out");
    QTest::addColumn<QString>("main_err");
    QTest::addColumn<int>("account_rc");
    QTest::addColumn<QString>("account_out");
    QTest::addColumn<bool>("expected_ok");
    QTest::addColumn<QString>("expected_message");
    QTest::addColumn<bool>("account_probe_runs");

    const QString chrome = QStringLiteral("chrome:Profile 1");
    const QString json = QStringLiteral("{\"id\": \"dQw4w9WgXcQ\"}");
    // Whitespace before the JSON object in the account probe's output still counts as a signed-in
    // answer.
    QTest::newRow("signed in through the account probe")
        << chrome << 0 << json << "" << 0 << "  \n{\"entries\": []}" << true << SIGNED_IN << true;
    // A failing account probe does not fail the check: the result stays ok and reports a guest
    // session.
    QTest::newRow("guest: account probe fails") << chrome << 0 << json << "" << 1 << "{}" << true << GUEST << true;
    QTest::newRow("guest: account output is not a JSON object")
        << chrome << 0 << json << "" << 0 << "WARNING: [] nothing" << true << GUEST << true;
    // A zero exit code is overruled when stderr reports a missing cookie database; the check fails
    // and the account probe is never run.
    QTest::newRow("success that reports a missing cookie store")
        << chrome << 0 << json << "WARNING: Could not find chrome cookies database" << 0 << "{}" << false
        << COOKIES_MISSING << false;
    QTest::newRow("success whose output reports a missing cookie file")
        << chrome << 0 << "Cookie file: No such file or directory"
        << "" << 0 << "{}" << false << COOKIES_MISSING << false;
    // Stderr that mentions cookies without reporting a missing store is not read as a failure.
    QTest::newRow("cookie extraction notes are not failures")
        << chrome << 0 << json << "Extracting cookies from chrome\nExtracted 12 cookies" << 0 << "{}" << true
        << SIGNED_IN << true;
    QTest::newRow("cookie database could not be copied")
        << chrome << 1 << ""
        << "ERROR: Could not copy Chrome cookie database. See the FAQ" << 0 << "{}" << false << LOCKED << false;
    // The capitalised "LOCKED" shows the locked check ignores case.
    QTest::newRow("cookie database locked") << chrome << 1 << ""
                                            << "ERROR: cookie store is LOCKED" << 0 << "{}" << false << LOCKED << false;
    // "locked" alone, with no mention of cookies, is not mapped to LOCKED; the trimmed stderr is
    // reported instead.
    QTest::newRow("locked without a word of cookies")
        << chrome << 1 << ""
        << "ERROR: database is locked" << 0 << "{}" << false << "ERROR: database is locked" << false;
    QTest::newRow("DPAPI failure") << "edge" << 1 << ""
                                   << "ERROR: Failed to decrypt with DPAPI" << 0 << "{}" << false << DPAPI << false;
    QTest::newRow("CryptProtectData failure")
        << "edge" << 1 << ""
        << "ERROR: CryptProtectData failed" << 0 << "{}" << false << DPAPI << false;
    // A nonzero exit fails even with valid JSON on stdout, and the message is stderr with
    // surrounding whitespace and newlines trimmed.
    QTest::newRow("other failure, trimmed")
        << chrome << 2 << json << "\n  ERROR: [youtube] Sign in to confirm your age  \n"
        << 0 << "{}" << false << "ERROR: [youtube] Sign in to confirm your age" << false;
    // Whitespace-only stderr falls back to the generic message; stdout is never used as the
    // message.
    QTest::newRow("failure without error output") << chrome << 1 << "partial output"
                                                  << " \n\t" << 0 << "{}" << false << FAILED << false;
    QString long_error = QStringLiteral("ERROR: ");
    // Grows "ERROR: " one digit at a time, each digit being the current length modulo 10: at
    // length 7 it appends "7", at length 8 "8", until 300 characters.
    while (long_error.size() < 300)
        long_error += QString::number(long_error.size() % 10);
    QTest::newRow("long failure cut to 160 characters")
        << chrome << 1 << "" << long_error << 0 << "{}" << false << long_error.left(160) << false;
    // A null browser with no file means the main probe runs without any cookie option and the
    // account probe is skipped.
    QTest::newRow("no cookie source: no cookie option, no account probe")
        << QString() << 0 << json << "" << 0 << "{}" << true << GUEST << false;
}

void TestCookieCheck::probe_results()
{
    QFETCH(QString, browser);
    QFETCH(int, main_rc);
    QFETCH(QString, main_out);
    QFETCH(QString, main_err);
    QFETCH(int, account_rc);
    QFETCH(QString, account_out);
    QFETCH(bool, expected_ok);
    QFETCH(QString, expected_message);
    QFETCH(bool, account_probe_runs);

    qputenv("FAKE_COOKIE_MAIN_RC", QByteArray::number(main_rc));
    qputenv("FAKE_COOKIE_MAIN_OUT", main_out.toUtf8());
    qputenv("FAKE_COOKIE_MAIN_ERR", main_err.toUtf8());
    qputenv("FAKE_COOKIE_ACCOUNT_RC", QByteArray::number(account_rc));
    qputenv("FAKE_COOKIE_ACCOUNT_OUT", account_out.toUtf8());

    // A null file string becomes nullopt, so these rows test the browser path alone.
    const Outcome outcome = run_fake(browser, QString());
    QCOMPARE(outcome.emitted, 1);
    QCOMPARE(outcome.message, expected_message);
    QCOMPARE(outcome.ok, expected_ok);

    QStringList expected_runs{
        main_run(browser.isEmpty() ? QStringList() : QStringList{"--cookies-from-browser", browser})};
    if (account_probe_runs)
        expected_runs << account_run(browser);
    QCOMPARE(recorded_runs(_log), expected_runs);
}

void TestCookieCheck::cookies_file_scan_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QString>("browser");
    QTest::addColumn<bool>("signed_in");

    // The header plus a PREF cookie, which is on the YouTube domain but is not an account name, so
    // each row's extra line decides the result.
    const QByteArray head = NETSCAPE_HEADER + ".youtube.com\tTRUE\t/\tFALSE\t0\tPREF\tf6=40000000\n";
    QTest::newRow("seven fields, YouTube domain, SAPISID")
        << head + ".youtube.com\tTRUE\t/\tTRUE\t1999999999\tSAPISID\tabc/def\n"
        << QString() << true;
    // Lines with fewer than seven tab-separated fields are skipped, even with a matching domain
    // and name.
    QTest::newRow("five fields are not counted") << head + ".youtube.com\tTRUE\t/\tSAPISID\tabc\n"
                                                 << QString() << false;
    QTest::newRow("six fields are not counted") << head + ".youtube.com\tTRUE\t/\tTRUE\t0\tSAPISID\n"
                                                << QString() << false;
    // Extra fields beyond the seventh do not stop a line from counting.
    QTest::newRow("eight fields count") << head + ".youtube.com\tTRUE\t/\tTRUE\t0\tSID\tv\textra\n"
                                        << QString() << true;
    QTest::newRow("commented line") << head + "# .youtube.com\tTRUE\t/\tTRUE\t0\tSID\tv\n" << QString() << false;
    // Even the "#HttpOnly_" marker prefix makes the line a comment here, so its HSID cookie is not
    // counted.
    QTest::newRow("commented line behind a marker prefix")
        << head + "#HttpOnly_.youtube.com\tTRUE\t/\tTRUE\t0\tHSID\tv\n"
        << QString() << false;
    // Domains match without regard to case, while the lower-case row below shows names must match
    // exactly.
    QTest::newRow("capitalised domain") << head + ".YouTube.COM\tTRUE\t/\tTRUE\t0\t__Secure-1PSID\tv\n"
                                        << QString() << true;
    QTest::newRow("lower-case name") << head + ".youtube.com\tTRUE\t/\tTRUE\t0\tsid\tv\n" << QString() << false;
    QTest::newRow("Google domain") << head + "accounts.google.com\tFALSE\t/\tTRUE\t0\t__Secure-3PSID\tv\n"
                                   << QString() << true;
    QTest::newRow("other domain") << head + ".example.com\tTRUE\t/\tTRUE\t0\tSID\tv\n" << QString() << false;
    // Only the name column is checked; an account name in the value column does not count.
    QTest::newRow("account name only in the value") << head + ".youtube.com\tTRUE\t/\tTRUE\t0\tPREF\tSID\n"
                                                    << QString() << false;
    // CRLF endings, blank lines, leading spaces and invalid UTF-8 bytes in the value do not stop
    // the SSID line from being found.
    QTest::newRow("CRLF lines, indentation and undecodable bytes")
        << QByteArray("# Netscape HTTP Cookie File\r\n\r\n  .google.com\tTRUE\t/\tTRUE\t0\tSSID\tab\xff\xfe"
                      "cd  \r\n")
        << QString() << true;
    QTest::newRow("unreadable file") << QByteArray() << QString() << false;
    // When a file and a browser are both given, the file is used and the browser is ignored, as
    // the recorded runs below confirm.
    QTest::newRow("the file wins over a browser") << head + ".youtube.com\tTRUE\t/\tTRUE\t0\tAPISID\tv\n"
                                                  << QStringLiteral("chrome") << true;
    QTest::newRow("the file decides even when it holds no account") << head << QStringLiteral("chrome") << false;
}

void TestCookieCheck::cookies_file_scan()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, browser);
    QFETCH(bool, signed_in);
    TempTree tree;
    // A null content leaves the path unwritten, giving a file that cannot be read.
    const QString file = content.isNull() ? tree.path(QStringLiteral("missing.txt"))
                                          : tree.write(QStringLiteral("cookies.txt"), content);
    qputenv("FAKE_COOKIE_MAIN_OUT", "{}");
    qputenv("FAKE_COOKIE_ACCOUNT_OUT", "{}"); // would say signed in if the account probe ran

    const Outcome outcome = run_fake(browser, file);
    QCOMPARE(outcome.emitted, 1);
    QCOMPARE(outcome.message, signed_in ? SIGNED_IN : GUEST);
    // The result is ok in every row, including the unreadable file, which only reads as a guest
    // session.
    QVERIFY(outcome.ok);
    // Only the main probe runs, with --cookies pointing at a private copy, so the file scan alone
    // decides between signed in and guest.
    QCOMPARE(recorded_runs(_log), QStringList{main_run({"--cookies", tunwick::testing::PRIVATE_COOKIES})});
    // The free scanning function must agree with what the worker reported.
    QCOMPARE(cookies_file_has_account_cookies(file), signed_in);
}

void TestCookieCheck::firefox_database_data()
{
    QTest::addColumn<QString>("database"); // "sqlite", "none", "garbage", "other-table"
    QTest::addColumn<QStringList>("cookies"); // "host|name"
    QTest::addColumn<QString>("browser"); // "@" is the profile folder
    QTest::addColumn<QString>("profile_name");
    QTest::addColumn<QByteArray>("cookies_file"); // null: none
    QTest::addColumn<QString>("expected_message");
    // How many probe runs the log should show: 0 for none, 1 for the main probe only, 2 for the
    // main and account probes.
    QTest::addColumn<int>("runs");

    const QString firefox = QStringLiteral("firefox:@");
    const QString profile = QStringLiteral("abcd.default-release");
    const QStringList account{".youtube.com|PREF", ".youtube.com|SAPISID"};
    // Without cookies.sqlite the check fails before any probe starts.
    QTest::newRow("profile without cookies.sqlite")
        << "none" << QStringList() << firefox << profile << QByteArray() << DB_MISSING << 0;
    QTest::newRow("account cookie on the YouTube domain")
        << "sqlite" << account << firefox << profile << QByteArray() << SIGNED_IN << 1;
    QTest::newRow("only non-account Google cookies") << "sqlite" << QStringList{".google.com|NID", ".google.com|AEC"}
                                                     << firefox << profile << QByteArray() << GUEST << 1;
    // The host must be a YouTube or Google domain itself; an account name on example.com or on a
    // host that merely begins with ".youtube.com" does not count.
    QTest::newRow("account name on another host")
        << "sqlite" << QStringList{"example.com|SID", ".youtube.com.example.org|SID"} << firefox << profile
        << QByteArray() << GUEST << 1;
    QTest::newRow("capitalised host") << "sqlite" << QStringList{".YouTube.COM|__Secure-1PSID"} << firefox << profile
                                      << QByteArray() << SIGNED_IN << 1;
    QTest::newRow("lower-case name") << "sqlite" << QStringList{".youtube.com|sid", ".google.com|sapisid"} << firefox
                                     << profile << QByteArray() << GUEST << 1;
    QTest::newRow("Google account host") << "sqlite" << QStringList{"accounts.google.com|SID"} << firefox << profile
                                         << QByteArray() << SIGNED_IN << 1;
    // When the file is not a database or lacks the cookie table, the database cannot decide, so
    // the account probe runs and its JSON object answer gives signed in.
    QTest::newRow("not a database: the account probe decides")
        << "garbage" << QStringList() << firefox << profile << QByteArray() << SIGNED_IN << 2;
    QTest::newRow("no cookie table: the account probe decides")
        << "other-table" << QStringList() << firefox << profile << QByteArray() << SIGNED_IN << 2;
    // Padding and case around "firefox" and the profile still select the database check, while the
    // logged arguments show the value handed to yt-dlp unchanged.
    QTest::newRow("padded, capitalised browser value")
        << "sqlite" << account << QStringLiteral(" FireFox :  @  ") << profile << QByteArray() << SIGNED_IN << 1;
    // Plain "firefox" names no profile, so no database is read and the account probe decides.
    QTest::newRow("firefox without a profile: the account probe decides")
        << "sqlite" << QStringList() << "firefox" << profile << QByteArray() << SIGNED_IN << 2;
    // '#', '?' and '%' in the folder name must survive the read-only URI, as sqlite_uri checks
    // directly.
    QTest::newRow("profile folder with URI characters in its name")
        << "sqlite" << account << firefox << "p#1?x%20y" << QByteArray() << SIGNED_IN << 1;
    // A cookies file holding only the header overrules a database with an account cookie, giving
    // guest with the main probe run on the file.
    QTest::newRow("both sources: the file decides")
        << "sqlite" << account << firefox << profile << NETSCAPE_HEADER << GUEST << 1;
    // A missing database still ends the check with DB_MISSING before any probe, even though the
    // file holds an account cookie.
    QTest::newRow("both sources: a missing database still ends the test")
        << "none" << QStringList() << firefox << profile << NETSCAPE_HEADER + ".youtube.com\tTRUE\t/\tTRUE\t0\tSID\tv\n"
        << DB_MISSING << 0;
}

void TestCookieCheck::firefox_database()
{
    QFETCH(QString, database);
    QFETCH(QStringList, cookies);
    QFETCH(QString, browser);
    QFETCH(QString, profile_name);
    QFETCH(QByteArray, cookies_file);
    QFETCH(QString, expected_message);
    QFETCH(int, runs);

    TempTree tree;
    // The profile sits under Profiles/ so its name can be varied, including URI characters.
    const QString profile = tree.mkdir(QStringLiteral("Profiles/") + profile_name);
    const QString db_path = profile + QStringLiteral("/cookies.sqlite");
    // "none" writes nothing, leaving the profile folder empty.
    if (database == QLatin1String("sqlite"))
        QVERIFY(make_cookie_db(db_path, cookies));
    else if (database == QLatin1String("garbage"))
        tree.write(QStringLiteral("Profiles/") + profile_name + QStringLiteral("/cookies.sqlite"),
                   QByteArray(4096, 'z'));
    else if (database == QLatin1String("other-table"))
        QVERIFY(make_cookie_db(db_path, {}) && rename_cookie_table(db_path));
    // Snapshots taken before the run, compared afterwards to prove the check opened the browser's
    // files read-only.
    const QByteArray db_before = file_bytes(db_path);
    const QStringList listing_before = folder_listing(profile);

    const QString file = cookies_file.isNull() ? QString() : tree.write(QStringLiteral("cookies.txt"), cookies_file);
    // Each '@' becomes the real profile path, so "firefox:@" names the folder just made.
    browser.replace(QLatin1Char('@'), profile);
    qputenv("FAKE_COOKIE_MAIN_OUT", "{}");
    // The account probe's output is a JSON object, so any row that reaches it reports signed in.
    qputenv("FAKE_COOKIE_ACCOUNT_OUT", "{\"entries\": []}");

    const Outcome outcome = run_fake(browser, file);
    QCOMPARE(outcome.emitted, 1);
    QCOMPARE(outcome.message, expected_message);
    // Every outcome except a missing database is ok, guest sessions included.
    QCOMPARE(outcome.ok, expected_message != DB_MISSING);

    QStringList expected_runs;
    if (runs >= 1)
        expected_runs << main_run(file.isEmpty() ? QStringList{"--cookies-from-browser", browser}
                                                 : QStringList{"--cookies", tunwick::testing::PRIVATE_COOKIES});
    if (runs >= 2)
        expected_runs << account_run(browser);
    QCOMPARE(recorded_runs(_log), expected_runs);

    // The browser's files are never changed, and no journal is left beside them.
    QCOMPARE(file_bytes(db_path), db_before);
    QCOMPARE(folder_listing(profile), listing_before);
}

void TestCookieCheck::firefox_database_locked()
{
    TempTree tree;
    const QString profile = tree.mkdir(QStringLiteral("profile"));
    const QString db_path = profile + QStringLiteral("/cookies.sqlite");
    QVERIFY(make_cookie_db(db_path, {".youtube.com|SID"}));
    // Before the lock, the database reader finds the SID cookie.
    QCOMPARE(firefox_account_cookies_present(db_path), std::optional<bool>(true));

    // The running browser holds its database under an exclusive lock.
    sqlite3 *browser_db = nullptr;
    QCOMPARE(sqlite3_open(db_path.toUtf8().constData(), &browser_db), SQLITE_OK);
    // Exclusive locking mode plus an exclusive transaction keeps every other connection from
    // reading the file until the rollback.
    QVERIFY(exec_sql(browser_db, "PRAGMA locking_mode = EXCLUSIVE"));
    QVERIFY(exec_sql(browser_db, "BEGIN EXCLUSIVE"));

    // A locked database yields nullopt, meaning undecided, not false.
    QCOMPARE(firefox_account_cookies_present(db_path), std::optional<bool>());
    // The account probe then fails, so reaching it gives guest, showing the probe and not the
    // database decided.
    qputenv("FAKE_COOKIE_ACCOUNT_RC", "1");
    const QString browser = QStringLiteral("firefox:") + profile;
    const Outcome outcome = run_fake(browser, QString());

    // The lock is released before any assertion, because a failing QCOMPARE returns early and
    // would leave the handle open.
    exec_sql(browser_db, "ROLLBACK");
    sqlite3_close(browser_db);

    QCOMPARE(outcome.emitted, 1);
    QCOMPARE(outcome.message, GUEST); // the account probe, not the database, decided
    QVERIFY(outcome.ok);
    QCOMPARE(recorded_runs(_log), (QStringList{main_run({"--cookies-from-browser", browser}), account_run(browser)}));
}

void TestCookieCheck::timeouts_data()
{
    QTest::addColumn<QByteArray>("sleeping_probe");
    QTest::newRow("main probe") << QByteArray("FAKE_COOKIE_MAIN_SLEEP");
    QTest::newRow("account probe") << QByteArray("FAKE_COOKIE_ACCOUNT_SLEEP");
}

void TestCookieCheck::timeouts()
{
    QFETCH(QByteArray, sleeping_probe);
    // One probe sleeps 30 seconds, well past the 1-second probe timeout and as long as
    // run_worker's wait, so only the timeout can end the run in time.
    qputenv(sleeping_probe.constData(), "30");
    CookieCheckOptions options;
    options.probe_timeout_ms = 1000;
    const Outcome outcome = run_fake(QStringLiteral("chrome"), QString(), options);
    QCOMPARE(outcome.emitted, 1);
    QCOMPARE(outcome.message, TIMEOUT);
    // A timeout of either probe fails the whole check with the same message.
    QVERIFY(!outcome.ok);
}

void TestCookieCheck::in_process_engine()
{
    QList<QStringList> calls;
    CookieCheckOptions options;
    // run_engine stands in for the in-process engine; it records each argument list and answers
    // "{}" with exit status 0 for both probes.
    options.run_engine = [&calls](const QStringList &args) {
        calls << args;
        ProcessResult result;
        result.started = true;
        result.exit_status = 0;
        result.out = QStringLiteral("{}");
        return result;
    };
    // INTERNAL_YTDLP selects the in-process engine instead of starting a program.
    CookiesCheckWorker worker(QStringLiteral("brave"), std::nullopt, INTERNAL_YTDLP);
    worker.set_check_options(options);
    const Outcome outcome = run_worker(worker);
    QCOMPARE(outcome.emitted, 1);
    QCOMPARE(outcome.message, SIGNED_IN);
    // The engine receives the same arguments a program would, without a program path, for the main
    // probe and then the account probe.
    const QList<QStringList> expected{{"--ignore-config", "--cookies-from-browser", "brave", "-s", "-J", watch_url()},
                                      {"--ignore-config", "--cookies-from-browser", "brave", "-J", feed_url()}};
    QCOMPARE(calls, expected);

    // An engine that cannot load (its module is missing) fails the probe with the reason.
    _set_ytdlp_engine_entry({QStringLiteral("tunwick_missing_engine"), QStringLiteral("main"), QString()});
    CookiesCheckWorker without_engine(QStringLiteral("brave"), std::nullopt, INTERNAL_YTDLP);
    const Outcome failed = run_worker(without_engine);
    // The default entry is restored at once so later tests see the usual engine.
    _set_ytdlp_engine_entry({});
    QCOMPARE(failed.emitted, 1);
    QVERIFY(!failed.ok);
    QVERIFY2(failed.message.contains(QLatin1String("could not be loaded")), qPrintable(failed.message));
}

void TestCookieCheck::failures_outside_the_probe()
{
    // A program path that does not exist cannot be started; the message must name the path and
    // stay within 160 characters.
    CookiesCheckWorker missing(QStringLiteral("chrome"), std::nullopt, QStringLiteral("/nonexistent/folder/yt-dlp"));
    const Outcome not_started = run_worker(missing);
    QCOMPARE(not_started.emitted, 1);
    QVERIFY(!not_started.ok);
    QVERIFY2(not_started.message.contains(QLatin1String("/nonexistent/folder/yt-dlp")),
             qPrintable(not_started.message));
    QVERIFY(not_started.message.size() <= 160);

    const QString long_message = QString(400, QLatin1Char('m'));
    CookieCheckOptions options;
    // A resolver that throws Error shows run_cookie_check turns the exception into a failed result
    // with the message cut to 160 characters.
    options.resolve_ytdlp = [&long_message]() -> QString { throw Error(long_message); };
    // run_cookie_check is called directly and returns its result without a worker thread or
    // signal.
    const CookieCheckResult result = run_cookie_check({QStringLiteral("chrome"), std::nullopt, std::nullopt}, options);
    QVERIFY(!result.ok);
    QCOMPARE(result.message, long_message.left(160));
}

void TestCookieCheck::unresolvable_ytdlp()
{
    // The current values are saved so the environment can be restored after the run.
    const QByteArray path = qgetenv("PATH");
    const QByteArray ytdlp_bin = qgetenv("YTDLP_BIN");
    const QByteArray yt_dlp_bin = qgetenv("YT_DLP_BIN");
    TempTree empty;
    // PATH is pointed at an empty temporary folder so no yt-dlp is found there.
    qputenv("PATH", empty.path().toUtf8());
    qunsetenv("YTDLP_BIN");
    qunsetenv("YT_DLP_BIN");
    // Nor an in-process engine to fall back on.
    _set_ytdlp_engine_entry({QStringLiteral("tunwick_missing_engine"), QStringLiteral("main"), QString()});
    bool resolvable = true;
    // ytdlp_path is asked first, because a yt-dlp installed outside PATH would make the expected
    // failure impossible.
    try {
        ytdlp_path();
    } catch (const Error &) {
        resolvable = false;
    }
    // A whitespace-only path counts as no path given, so the usual resolution runs and fails.
    CookiesCheckWorker worker(QStringLiteral("chrome"), std::nullopt, QStringLiteral("  "));
    const Outcome outcome = run_worker(worker);
    // Everything is restored before the skip and the assertions, so an early return leaves no
    // altered environment behind.
    _set_ytdlp_engine_entry({});
    qputenv("PATH", path);
    // isNull tells an unset variable from an empty one; only variables that were set are put back.
    if (!ytdlp_bin.isNull())
        qputenv("YTDLP_BIN", ytdlp_bin);
    if (!yt_dlp_bin.isNull())
        qputenv("YT_DLP_BIN", yt_dlp_bin);
    if (resolvable)
        QSKIP("a yt-dlp is found outside PATH on this machine");
    QCOMPARE(outcome.emitted, 1);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.message, QStringLiteral("yt-dlp binary not found (venv or system PATH)."));
}

void TestCookieCheck::stop_kills_the_probe()
{
    // The main probe sleeps 30 seconds, so only a kill can end it within the 10-second wait below.
    qputenv("FAKE_COOKIE_MAIN_SLEEP", "30");
    CookiesCheckWorker worker(QStringLiteral("chrome"), std::nullopt, fake_ytdlp());
    QSignalSpy spy(&worker, &CookiesCheckWorker::sig_done);
    worker.start();
    // Waiting for the first logged run ensures the stop arrives while the probe process is
    // running.
    QTRY_VERIFY_WITH_TIMEOUT(!recorded_runs(_log).isEmpty(), 10000);
    worker.request_stop();
    // Finishing within 10 seconds of a 30-second sleep shows request_stop killed the probe rather
    // than waiting for it.
    QVERIFY(worker.wait(10000));
    QCOMPARE(spy.count(), 1);
    // A stopped check still emits exactly once, with ok false and a non-empty message.
    QVERIFY(!spy.first().at(0).toBool());
    QVERIFY(!spy.first().at(1).toString().isEmpty());
}

void TestCookieCheck::sqlite_uri_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("uri");
    // The URI is "file:" followed by the path and "?mode=ro".
    QTest::newRow("posix") << "/home/u/p/cookies.sqlite"
                           << "file:/home/u/p/cookies.sqlite?mode=ro";
    // Backslashes become forward slashes, and the drive letter follows "file:" directly.
    QTest::newRow("windows") << "C:\\Users\\u\\p\\cookies.sqlite"
                             << "file:C:/Users/u/p/cookies.sqlite?mode=ro";
    // '#', '?' and '%' are percent-encoded as %23, %3f and %25 so SQLite does not read them as URI
    // syntax.
    QTest::newRow("URI characters stay in the path") << "/p/a#b?c%d/cookies.sqlite"
                                                     << "file:/p/a%23b%3fc%25d/cookies.sqlite?mode=ro";
}

void TestCookieCheck::sqlite_uri()
{
    QFETCH(QString, path);
    QFETCH(QString, uri);
    QCOMPARE(sqlite_read_only_uri(path), uri);
}

void TestCookieCheck::real_ytdlp_against_loopback_data()
{
    QTest::addColumn<QString>("source"); // "file" or "firefox"
    QTest::addColumn<QStringList>("cookies");
    QTest::addColumn<QString>("expected_message");
    QTest::newRow("cookies.txt with an account cookie") << "file" << QStringList{".youtube.com|SAPISID"} << SIGNED_IN;
    QTest::newRow("firefox profile without one") << "firefox" << QStringList{".google.com|NID"} << GUEST;
}

void TestCookieCheck::real_ytdlp_against_loopback()
{
    QFETCH(QString, source);
    QFETCH(QStringList, cookies);
    QFETCH(QString, expected_message);
    // Skipped unless a yt-dlp is found on PATH.
    if (QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty())
        QSKIP("yt-dlp is not installed");

    FakeYouTubeService service;
    // The service answers the watch page for this id with 2048 zero bytes of audio.
    service.add_watch_audio(QStringLiteral("dQw4w9WgXcQ"), QByteArray(2048, '\0'));
    // Saved before export_environment changes it, and put back after the run.
    const QByteArray saved_origin = qgetenv("TUNWICK_YOUTUBE_URL");
    service.export_environment();

    TempTree tree;
    std::optional<QString> browser;
    std::optional<QString> file;
    if (source == QLatin1String("file")) {
        // Each "host|name" pair becomes one Netscape line with the secure flag, a fixed expiry and
        // the value "secret".
        QByteArray text = NETSCAPE_HEADER;
        for (const QString &cookie : cookies) {
            const QStringList parts = cookie.split(QLatin1Char('|'));
            text += parts.at(0).toUtf8() + "\tTRUE\t/\tTRUE\t4102444800\t" + parts.at(1).toUtf8() + "\tsecret\n";
        }
        file = tree.write(QStringLiteral("cookies.txt"), text);
    } else {
        const QString profile = tree.mkdir(QStringLiteral("profile"));
        QVERIFY(make_cookie_db(profile + QStringLiteral("/cookies.sqlite"), cookies));
        browser = QStringLiteral("firefox:") + profile;
    }

    // No yt-dlp path typed: the usual resolution finds Debian's yt-dlp.
    CookiesCheckWorker worker(browser, file, std::nullopt);
    const Outcome outcome = run_worker(worker);
    qputenv("TUNWICK_YOUTUBE_URL", saved_origin);

    QCOMPARE(outcome.emitted, 1);
    QCOMPARE(outcome.message, expected_message);
    QVERIFY(outcome.ok);
    // A /watch request for this id reaching the service proves the installed yt-dlp was sent to
    // the loopback origin.
    bool watched = false;
    for (const auto &request : service.requests())
        watched = watched
            || (request.path == QLatin1String("/watch")
                && request.query.queryItemValue(QStringLiteral("v")) == QLatin1String("dQw4w9WgXcQ"));
    QVERIFY(watched);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestCookieCheck)
#include "test_cookie_check.moc"
