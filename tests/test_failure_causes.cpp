// A failure's cause is set where Tunwick raises it, and a run decides by that
// cause: the cookies copy, the tagger, our own writes, a conversion and a
// search each give theirs whatever their message says, and a sentence of
// ours without its cause decides nothing.

#include "core/download/conversion_check.h"
#include "core/download/failure_cause.h"
#include "core/library/tagging.h"
#include "core/platform/error.h"
#include "core/platform/private_cookies.h"
#include "core/platform/safe_file.h"
#include "core/run/run_steps.h"
#include "core/search/search_client.h"
#include "support/temp_tree.h"

#include <QtTest>

#include <cerrno>
#include <functional>

using namespace tunwick;
using namespace tunwick::testing;

// Checks the cause carried by an Error and the FailureSummary that failure_of derives from it.
// Throw-site rows run a Raise callback inside a fresh TempTree and catch what it throws. The
// search and errno rows call the mapping functions directly. The message rows build an Error from
// text plus an optional cause, then compare ends_run, youtube_limit and the short text. Declaring
// these metatypes lets the callbacks and causes travel through QTest data columns.
Q_DECLARE_METATYPE(std::function<void(const TempTree &)>)
Q_DECLARE_METATYPE(FailureCause)

namespace {

using Raise = std::function<void(const TempTree &)>;

// The Error a throw site raised, or none when it returned.
std::optional<Error> caught(const Raise &raise, const TempTree &tree)
{
    // Only Error is caught; any other exception type leaves the test function.
    try {
        raise(tree);
    } catch (const Error &error) {
        return error;
    }
    return std::nullopt;
}

Track band_song()
{
    Track track;
    track.title = QStringLiteral("Song");
    track.artists = QStringLiteral("Band");
    return track;
}

// A finished FFmpeg run with exit status 1 and the given stderr, so _check_conversion can be fed
// without starting FFmpeg.
ToolRun ffmpeg_failed(const QString &err)
{
    ToolRun run;
    run.status = 1;
    run.err = err;
    return run;
}

} // namespace

class TestFailureCauses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cause_from_the_throw_site_data();
    void cause_from_the_throw_site();
    void search_cause_data();
    void search_cause();
    void errno_cause_data();
    void errno_cause();
    void run_decides_by_the_carried_cause_data();
    void run_decides_by_the_carried_cause();
};

void TestFailureCauses::cause_from_the_throw_site_data()
{
    QTest::addColumn<Raise>("raise");
    QTest::addColumn<FailureCause>("cause");

    // A folder named as the cookies file: no private copy can be made of it.
    QTest::newRow("cookies file that is a folder") << Raise([](const TempTree &tree) {
        const QString folder = tree.mkdir(QStringLiteral("cookies.txt"));
        PrivateCookieFile copy({QStringLiteral("--cookies"), folder});
    }) << FailureCause::CookiesUnusable;
    QTest::newRow("tags of an MP3 that cannot be opened")
        << Raise([](const TempTree &tree) { tag_file(tree.mkdir(QStringLiteral("Band - Song.mp3")), band_song()); })
        << FailureCause::TaggingFailed;
    QTest::newRow("tags of a file that is no M4A") << Raise([](const TempTree &tree) {
        tag_file(tree.write(QStringLiteral("Band - Song.m4a"), "not an mp4 container"), band_song());
    }) << FailureCause::TaggingFailed;
    // Our own write where the folder is a file: not a cause that ends a run.
    QTest::newRow("write under a file") << Raise([](const TempTree &tree) {
        // The plain file's path gets "/x.m3u" appended, so the parent of the write is a regular
        // file.
        replace_file_contents(tree.write(QStringLiteral("plain")) + QStringLiteral("/x.m3u"), "#EXTM3U\n");
    }) << FailureCause::Unknown;
    QTest::newRow("FFmpeg failed") << Raise([](const TempTree &tree) {
        _check_conversion(ffmpeg_failed(QStringLiteral("Conversion failed!")), tree.path(QStringLiteral("o.m4a")),
                          QStringLiteral("failed to produce .m4a: "));
    }) << FailureCause::ConversionFailed;
    QTest::newRow("FFmpeg wrote nothing") << Raise([](const TempTree &tree) {
        // A default ToolRun with no file at the output path still gives ConversionFailed. The
        // reworded prefix shows the cause does not depend on the message.
        _check_conversion(ToolRun{}, tree.path(QStringLiteral("o.m4a")), QStringLiteral("reworded: "));
    }) << FailureCause::ConversionFailed;
    // FFmpeg's own words name the full disk; the sentence around them is ours.
    QTest::newRow("FFmpeg on a full disk") << Raise([](const TempTree &tree) {
        _check_conversion(ffmpeg_failed(QStringLiteral("Error writing trailer: No space left on device")),
                          tree.path(QStringLiteral("o.mp3")), QStringLiteral("reworded: "));
    }) << FailureCause::DiskFull;
    // A network word in FFmpeg's output does not make a conversion a network fault.
    QTest::newRow("FFmpeg mentions a refused connection") << Raise([](const TempTree &tree) {
        _check_conversion(ffmpeg_failed(QStringLiteral("tcp: Connection refused")), tree.path(QStringLiteral("o.mp3")),
                          QStringLiteral("reworded: "));
    }) << FailureCause::ConversionFailed;
}

// Every row must throw. The carried cause, taken as Unknown when none is set, must match.
// failure_of on the rethrown exception must then give the same cause, and the same ends_run as
// summary_of for that cause.
void TestFailureCauses::cause_from_the_throw_site()
{
    QFETCH(Raise, raise);
    QFETCH(FailureCause, cause);
    TempTree tree;
    const std::optional<Error> error = caught(raise, tree);
    QVERIFY(error);
    QCOMPARE(error->cause().value_or(FailureCause::Unknown), cause);
    // The run's decision follows the cause, not the words.
    const FailureSummary decided = failure_of(std::make_exception_ptr(*error));
    QCOMPARE(decided.cause, cause);
    QCOMPARE(decided.ends_run, summary_of(cause).ends_run);
}

void TestFailureCauses::search_cause_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    // An empty optional means the search failure maps to no cause at all.
    QTest::addColumn<std::optional<FailureCause>>("cause");
    QTest::addColumn<bool>("youtube_limit");
    QTest::newRow("nothing answered") << int(SearchFailureKind::Offline) << 0
                                      << std::optional<FailureCause>(FailureCause::Offline) << false;
    QTest::newRow("HTTP 429") << int(SearchFailureKind::RateLimited) << 429
                              << std::optional<FailureCause>(FailureCause::RateLimited) << true;
    QTest::newRow("HTTP 503") << int(SearchFailureKind::ServerError) << 503
                              << std::optional<FailureCause>(FailureCause::Network) << false;
    QTest::newRow("HTTP 400") << int(SearchFailureKind::Other) << 400
                              << std::optional<FailureCause>(FailureCause::Network) << false;
    // A 200 reply whose body cannot be read maps to no cause, not to Network.
    QTest::newRow("an answer that cannot be read")
        << int(SearchFailureKind::Other) << 200 << std::optional<FailureCause>() << false;
}

void TestFailureCauses::search_cause()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(std::optional<FailureCause>, cause);
    QFETCH(bool, youtube_limit);
    // Words that say nothing: the kind alone decides.
    const SearchError error(QStringLiteral("something happened"), SearchFailureKind(kind),
                            QStringLiteral("no reason given"), status);
    QCOMPARE(search_failure_cause(error), cause);
    // In these rows youtube_limit is true only for RateLimited.
    QCOMPARE(failure_of(QStringLiteral("something happened"), search_failure_cause(error)).youtube_limit,
             youtube_limit);
}

void TestFailureCauses::errno_cause_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<std::optional<FailureCause>>("cause");
    QTest::newRow("ENOSPC") << ENOSPC << std::optional<FailureCause>(FailureCause::DiskFull);
    QTest::newRow("EDQUOT") << EDQUOT << std::optional<FailureCause>(FailureCause::DiskFull);
    QTest::newRow("EACCES") << EACCES << std::optional<FailureCause>(FailureCause::PermissionDenied);
    QTest::newRow("EPERM") << EPERM << std::optional<FailureCause>(FailureCause::PermissionDenied);
    QTest::newRow("EROFS") << EROFS << std::optional<FailureCause>(FailureCause::ReadOnlyFileSystem);
    // ENOTDIR has no cause of its own, so the optional stays empty.
    QTest::newRow("ENOTDIR") << ENOTDIR << std::optional<FailureCause>();
}

void TestFailureCauses::errno_cause()
{
    QFETCH(int, error);
    QFETCH(std::optional<FailureCause>, cause);
    QCOMPARE(errno_failure_cause(error), cause);
}

void TestFailureCauses::run_decides_by_the_carried_cause_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<std::optional<FailureCause>>("carried");
    QTest::addColumn<bool>("ends_run");
    QTest::addColumn<bool>("youtube_limit");
    QTest::addColumn<QString>("shown"); // failure_short_text of the stored message: what a person reads

    // Our sentences decide nothing without their cause…
    QTest::newRow("cookies sentence alone")
        << "The cookies file /c.txt cannot be used: /c.txt is not a regular file" << std::optional<FailureCause>()
        << false << false << "Cookies file unusable";
    QTest::newRow("private copy sentence alone")
        << "Tunwick could not make a private copy of the cookies file /c.txt: no room" << std::optional<FailureCause>()
        << false << false << "Cookies file unusable";
    // …and with it, any wording does.
    QTest::newRow("cookies, reworded") << "Those cookies are no good" << std::optional(FailureCause::CookiesUnusable)
                                       << true << false << "Those cookies are no good";
    QTest::newRow("disk full, reworded") << "The disk has no room" << std::optional(FailureCause::DiskFull) << true
                                         << false << "The disk has no room";
    QTest::newRow("search limit, reworded")
        << "Slow down" << std::optional(FailureCause::RateLimited) << false << true << "Slow down";
    // A cause of ours does not end the run because a word says so.
    QTest::newRow("tagging that mentions a full disk")
        << "Cannot save the tags of 'No space left on device.mp3'" << std::optional(FailureCause::TaggingFailed)
        << false << false << "Disk full";
    // The tools' words still decide where no cause was carried.
    QTest::newRow("yt-dlp on a full disk") << "ERROR: unable to write data: [Errno 28] No space left on device"
                                           << std::optional<FailureCause>() << true << false << "Disk full";
    QTest::newRow("yt-dlp bot check") << "ERROR: [youtube] x: Sign in to confirm you\u2019re not a bot"
                                      << std::optional<FailureCause>() << false << true
                                      << "Blocked by YouTube \u2014 try cookies";
}

// The same decision is checked in two ways: through failure_of on a thrown Error, and through
// failure_of given the message and cause directly. The short text is computed from the message
// alone.
void TestFailureCauses::run_decides_by_the_carried_cause()
{
    QFETCH(QString, message);
    QFETCH(std::optional<FailureCause>, carried);
    QFETCH(bool, ends_run);
    QFETCH(bool, youtube_limit);
    QFETCH(QString, shown);
    const FailureSummary decided = failure_of(std::make_exception_ptr(Error(message, carried)));
    QCOMPARE(decided.ends_run, ends_run);
    QCOMPARE(decided.youtube_limit, youtube_limit);
    // The decided cause is compared only when one was carried; rows without one check just the
    // flags and the text.
    if (carried)
        QCOMPARE(decided.cause, *carried);
    QCOMPARE(failure_of(message, carried).ends_run, ends_run);
    QCOMPARE(failure_short_text(message), shown);
}

QTEST_GUILESS_MAIN(TestFailureCauses)
#include "test_failure_causes.moc"
