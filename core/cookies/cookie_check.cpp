/*
 * Tests whether the chosen cookies work for YouTube by running yt-dlp, either as a child process
 * or as the built-in engine, against a probe video, then tells a signed-in session from a guest
 * one. run_cookie_check wraps check and turns a time-out, an Error or any other exception into a
 * failed result with a short message. check picks which yt-dlp to run, inspects a Firefox
 * profile's database first, runs the main probe and classifies any failure text. It then decides
 * sign-in from the cookies file, the Firefox database or a second probe of the account feed. Every
 * probe goes through run_probe, which passes the cookie arguments through a PrivateCookieFile.
 */
#include "core/cookies/cookie_check.h"

#include "core/platform/private_cookies.h"

#include "core/cookies/cookie_probe.h"
#include "core/platform/error.h"
#include "core/platform/hosts.h"
#include "core/platform/js_runtime.h"
#include "core/platform/paths.h"
#include "core/platform/ytdlp_args.h"
#include "core/platform/ytdlp_engine.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace tunwick {

namespace {

const QString SIGNED_IN = QStringLiteral("Signed-in cookies detected");
const QString GUEST = QStringLiteral("Guest session (no account cookies)");
const QString FIREFOX_DB_MISSING = QStringLiteral("Firefox cookies DB not found for selected profile.");
const QString COOKIES_MISSING = QStringLiteral("Could not find cookies in database. Check profile selection.");
const QString COOKIE_DB_LOCKED = QStringLiteral("Cookie DB locked. Close browser and retry.");
const QString DPAPI_FAILED = QStringLiteral("DPAPI decryption error. Use same Windows user.");
const QString TEST_FAILED = QStringLiteral("Cookie test failed.");
const QString TEST_TIMEOUT = QStringLiteral("Cookie test timeout.");

// A probe that ran past its time-out; the child has been killed.
struct ProbeTimedOut
{
};

// A missing value and one made only of whitespace are both treated as not given. A kept value is
// returned untrimmed, so callers trim where they need to.
std::optional<QString> given(const std::optional<QString> &value)
{
    if (!value || value->trimmed().isEmpty())
        return std::nullopt;
    return value;
}

// Returns true on the first needle found. The match is case-sensitive, so callers pass lowercased
// text.
bool contains_any(const QString &text, std::initializer_list<const char *> needles)
{
    for (const char *needle : needles) {
        if (text.contains(QLatin1String(needle)))
            return true;
    }
    return false;
}

// Runs one probe: in-process for the engine marker (without a time-out), else
// as a child process with the probe time-out. A probe that cannot be started
// or is stopped is a failure with the process layer's own sentence.
ProcessResult run_probe(const QString &ytdlp, const QStringList &given, const CookieCheckOptions &options)
{
    // yt-dlp saves its cookie jar into the file it was given: never the user's.
    const PrivateCookieFile cookies(given);
    // cookies is a local of this function, so it stays alive for the whole run that uses its
    // arguments.
    const QStringList args = ytdlp_args(cookies.args());
    // The built-in engine runs with no time-out and no cancel. options.run_engine, when set,
    // replaces the engine.
    if (ytdlp == INTERNAL_YTDLP)
        return options.run_engine ? options.run_engine(args) : run_builtin_ytdlp_engine(args);
    ProcessOptions process_options;
    process_options.timeout_ms = options.probe_timeout_ms;
    process_options.cancel = options.cancel;
    ProcessResult result = run_process(ytdlp, args, process_options);
    // A time-out is thrown as its own type so run_cookie_check can report the time-out sentence
    // instead of the process error text.
    if (result.timed_out)
        throw ProbeTimedOut{};
    // A non-zero exit is not thrown; the caller reads exit_status and stderr itself.
    if (!result.started || result.cancelled)
        throw Error(result.error_text);
    return result;
}

// The Firefox database look: no value unless the browser value names a
// Firefox profile folder whose database can be read. A profile folder without
// a cookie database sets database_missing.
std::optional<bool> firefox_answer(const QString &browser_value, bool &database_missing)
{
    // The value is split at its first colon: "Firefox: /home/a/p" gives browser "firefox" and
    // profile "/home/a/p". A value with no colon has no profile, so there is no answer.
    const qsizetype colon = browser_value.indexOf(QLatin1Char(':'));
    const QString browser = browser_value.left(colon < 0 ? browser_value.size() : colon).trimmed().toLower();
    const QString profile = colon < 0 ? QString() : browser_value.mid(colon + 1).trimmed();
    if (browser != QLatin1String("firefox") || profile.isEmpty())
        return std::nullopt;
    const QString database = QDir(profile).filePath(QStringLiteral("cookies.sqlite"));
    // Setting the flag instead of failing here lets check stop with the Firefox-specific message
    // before any probe runs.
    if (!QFileInfo::exists(database)) {
        database_missing = true;
        return std::nullopt;
    }
    // A locked or unreadable database is not reported: yt-dlp's own answer decides.
    return firefox_account_cookies_present(database);
}

CookieCheckResult classify_failure(const ProcessResult &probe)
{
    // Matching is done on lowercased stderr. The copy or lock test runs before the DPAPI test, so
    // text that mentions both gives the locked message.
    const QString err = probe.err.toLower();
    if (err.contains(QLatin1String("cookie"))
        && (err.contains(QLatin1String("could not copy")) || err.contains(QLatin1String("locked"))))
        return {false, COOKIE_DB_LOCKED};
    if (err.contains(QLatin1String("dpapi")) || err.contains(QLatin1String("cryptprotectdata")))
        return {false, DPAPI_FAILED};
    // Otherwise yt-dlp's own stderr, trimmed and cut to COOKIE_MESSAGE_MAX_CHARS, becomes the
    // message. An empty stderr gets the generic sentence.
    const QString text = probe.err.trimmed();
    if (text.isEmpty())
        return {false, TEST_FAILED};
    return {false, first_characters(text, COOKIE_MESSAGE_MAX_CHARS)};
}

CookieCheckResult failure_message(const QString &message)
{
    if (message.isEmpty())
        return {false, TEST_FAILED};
    return {false, first_characters(message, COOKIE_MESSAGE_MAX_CHARS)};
}

CookieCheckResult check(const CookieCheckRequest &request, const CookieCheckOptions &options)
{
    const std::optional<QString> override_path = given(request.yt_dlp_path);
    // An explicit path wins, then options.resolve_ytdlp, then ytdlp_path(). Only the explicit path
    // is trimmed.
    const QString ytdlp = override_path ? override_path->trimmed()
        : options.resolve_ytdlp         ? options.resolve_ytdlp()
                                        : ytdlp_path();

    const std::optional<QString> browser = given(request.cookies_browser);
    const std::optional<QString> file = given(request.cookies_file);

    std::optional<bool> firefox;
    // The Firefox check comes before any probe, so a profile without cookies.sqlite fails at once
    // without running yt-dlp.
    if (browser) {
        bool database_missing = false;
        firefox = firefox_answer(*browser, database_missing);
        if (database_missing)
            return {false, FIREFOX_DB_MISSING};
    }

    // The cookies file wins when both sources are set.
    QStringList args;
    if (file)
        args << QStringLiteral("--cookies") << *file;
    else if (browser)
        args << QStringLiteral("--cookies-from-browser") << *browser;
    // A current yt-dlp lists a video's formats only with its JavaScript runtime.
    args << js_runtime_args(ytdlp);
    // -s together with -J asks yt-dlp for the video's JSON description without downloading
    // anything.
    args << QStringLiteral("-s") << QStringLiteral("-J") << cookie_probe_watch_url();
    const ProcessResult main_probe = run_probe(ytdlp, args, options);

    // A failed main probe ends the check; only a successful one goes on to the sign-in question.
    if (main_probe.exit_status != 0)
        return classify_failure(main_probe);

    // yt-dlp can exit successfully yet still report that cookies were not found, so stderr and
    // stdout are searched together, lowercased.
    const QString combined = (main_probe.err + QStringLiteral(" \n") + main_probe.out).toLower();
    if (combined.contains(QLatin1String("cookie")) && contains_any(combined, {"could not", "not find", "no such file"}))
        return {false, COOKIES_MISSING};

    // Sign-in is judged from the source in use: the contents of the cookies file, the Firefox
    // database answer, or, for other browsers, a second probe of the account feed.
    bool signed_in = false;
    if (file) {
        signed_in = cookies_file_has_account_cookies(*file);
    } else if (firefox) {
        signed_in = *firefox;
    } else if (browser) {
        const QStringList account_args{QStringLiteral("--cookies-from-browser"), *browser, QStringLiteral("-J"),
                                       cookie_probe_feed_url()};
        // This probe carries no JavaScript runtime flags. It counts as signed in only when it
        // exits 0 and its output starts with "{". A non-zero exit means guest rather than failure,
        // but a time-out or start failure still throws.
        const ProcessResult account = run_probe(ytdlp, account_args, options);
        signed_in = account.exit_status == 0 && account.out.trimmed().startsWith(QLatin1Char('{'));
    }
    return {true, signed_in ? SIGNED_IN : GUEST};
}

} // namespace

QString cookie_probe_watch_url()
{
    return youtube_origin() + QStringLiteral("/watch?v=") + COOKIE_PROBE_VIDEO_ID;
}

QString cookie_probe_feed_url()
{
    return youtube_origin() + QStringLiteral("/feed/you");
}

ProcessResult run_builtin_ytdlp_engine(const QStringList &args)
{
    const EngineRun run = _run_ytdlp_module(args);
    ProcessResult result;
    // started is always set, since the engine runs in-process. Fields not set here keep
    // ProcessResult's defaults.
    result.started = true;
    result.exit_status = run.status;
    result.out = run.out;
    result.err = run.err;
    return result;
}

CookieCheckResult run_cookie_check(const CookieCheckRequest &request, const CookieCheckOptions &options)
{
    // Every exception from check and run_probe is caught here, so a failed result always comes
    // back instead of an exception.
    try {
        return check(request, options);
    } catch (const ProbeTimedOut &) {
        return {false, TEST_TIMEOUT};
    } catch (const Error &error) {
        return failure_message(error.message());
    } catch (const std::exception &error) {
        return failure_message(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        return {false, TEST_FAILED};
    }
}

} // namespace tunwick
