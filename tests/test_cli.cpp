// tunwick-cli: its argument parsing, output forms and exit statuses as pure
// functions, then the program itself against the loopback service with the
// real yt-dlp and FFmpeg.

#include "app/cli_events.h"
#include "app/cli_options.h"
#include "app/cli_run.h"
#include "app/version.h"
#include "core/import/csv_import.h"
#include "core/library/download_record.h"
#include "core/platform/process.h"
#include "core/platform/ytdlp_engine.h"
#include "core/run/run_summary.h"
#include "support/fake_tools.h"
#include "support/pipeline_fixture.h"
#include "support/renamed_state_texts.h"
#include "support/worker_run.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

using namespace tunwick;
using namespace tunwick::testing;

// Checks the command-line front end at two levels. The first tests call the argument parser, the
// JSON event writers, the exit-status mapping, the progress bar and the summary text directly,
// mostly from QTest data tables. The later tests start the built program as a child process
// against a PipelineFixture's loopback service and read its exit status, its standard error and
// its standard output, which the helpers below split into JSON objects and reduce to short
// outlines. Tests that need real downloads check _tools, set once in initTestCase, and skip
// without it. The declaration here lets CliAction serve as a data column and be read with QFETCH.
Q_DECLARE_METATYPE(tunwick::CliAction)

namespace {

// What one child run produced. Tests compare status with the program's own codes (0, 1, 2, 4,
// 130), so anything abnormal has to land on a value outside that set.
struct CliOutcome
{
    // Stays -1 unless the child started, stayed within its time limit and exited without crashing.
    // A hung or crashed child therefore fails every status comparison instead of passing with a
    // leftover code.
    int status = -1;
    QString out;
    QString err;
};

// Runs tunwick-cli with the test's environment plus extra variables; standard input is empty.
CliOutcome run_cli_program(const QStringList &args, const QList<QPair<QString, QString>> &extra = {})
{
    // Starts from the whole system environment, so PATH, HOME and the rest reach the child. Each
    // extra pair then replaces a variable of the same name, which is how tests swap in their own
    // PATH or HOME, or set a variable to an empty value.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : extra)
        environment.insert(name, value);
    ProcessOptions options;
    options.environment = environment;
    // Five minutes, because end-to-end runs download and convert with the real yt-dlp and FFmpeg.
    // The limit only guards against a child that never ends.
    options.timeout_ms = 300000;
    const ProcessResult result = run_process(QStringLiteral(TUNWICK_CLI_PATH), args, options);
    // Folds a failed start, a timeout or a crash into -1 while keeping whatever output was
    // captured. Assertion messages can still show what the child printed.
    return {result.started && !result.timed_out && !result.crashed ? result.exit_status : -1, result.out, result.err};
}

// Splits standard output into lines, skips empty ones, and parses each line on its own. A line
// that is not a JSON object turns into an empty QJsonObject rather than being dropped. It then
// appears in event_outline as an empty name, so stray text on standard output breaks the outline
// comparisons.
QList<QJsonObject> json_lines(const QString &out)
{
    QList<QJsonObject> events;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        events << QJsonDocument::fromJson(line.toUtf8()).object();
    return events;
}

// The events after the preflight's warnings about the yt-dlp in use, which
// the machine's yt-dlp may well earn (an old one) and which come first.
QList<QJsonObject> run_events(const QList<QJsonObject> &events)
{
    QList<QJsonObject> kept;
    for (const QJsonObject &event : events) {
        // Only a leading run of such warnings is dropped: once any event is kept, later warnings
        // stay. For example, warning "yt-dlp a", warning "yt-dlp b", total, warning "yt-dlp c"
        // becomes total, warning "yt-dlp c". A warning about something other than yt-dlp at the
        // very start is kept and ends the skipping.
        if (kept.isEmpty() && event.value(QStringLiteral("event")).toString() == QLatin1String("warning")
            && event.value(QStringLiteral("message")).toString().startsWith(QLatin1String("yt-dlp ")))
            continue;
        kept << event;
    }
    return kept;
}

// "status R text" and "result R" for the per-track events, the event name for the others.
QStringList event_outline(const QList<QJsonObject> &events)
{
    QStringList outline;
    for (const QJsonObject &event : events) {
        const QString name = event.value(QStringLiteral("event")).toString();
        // For example, {"event":"status","row":2,"status":"Tagging…"} becomes "status 2 Tagging…",
        // any result event for row 0 becomes "result 0", and a total event becomes "total". The
        // status text is appended verbatim after the row number, so tests can match it whole or
        // filter on parts of it.
        if (name == QLatin1String("status"))
            outline << QStringLiteral("status %1 ").arg(event.value(QStringLiteral("row")).toInt())
                    + event.value(QStringLiteral("status")).toString();
        else if (name == QLatin1String("result"))
            outline << QStringLiteral("result %1").arg(event.value(QStringLiteral("row")).toInt());
        else
            outline << name;
    }
    return outline;
}

// Builds a search candidate in which only the id, the title and the score vary; author and source
// are fixed. Passing std::nullopt as the title makes the JSON writer emit "title":null, which
// json_events checks.
Candidate candidate(const QString &id, std::optional<QString> title, double score)
{
    Candidate c;
    c.videoId = id;
    c.title = std::move(title);
    c.author = QStringLiteral("Noise Band");
    c.source = QStringLiteral("music");
    c.score = score;
    return c;
}

// Sets only the title and the artists and leaves every other field at its default. In json_events
// this is why the skipped track's album, date, numbers, genre, isrc and label all come out as JSON
// null.
Track named_track(const QString &title, const QString &artists)
{
    Track track;
    track.title = title;
    track.artists = artists;
    return track;
}

} // namespace

// QtTest runs each private slot as a test, in the order declared. A slot with a matching _data
// slot runs once per row that the data slot adds, and QFETCH reads that row's columns.
class TestCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before any test.
    void initTestCase();

    void parse_arguments_data();
    void parse_arguments();
    void every_option_reaches_the_options();
    void equalizer_options_data();
    void equalizer_options();
    void json_events();
    void exit_status_data();
    void exit_status();
    void progress_bar_fits_the_width();
    void summary_text_data();
    void summary_text();

    void help_and_version();
    void refusals_before_the_run_data();
    void refusals_before_the_run();
    void unreachable_service_stops_before_the_run();
    void json_run_end_to_end();
    void renamed_texts_keep_exit_status_and_summary();
    void dry_run_downloads_nothing();
    void twenty_tracks_share_one_search_connection();
    void engine_takes_yt_dlp_from_the_readme_venv();
    void interrupt_finishes_the_current_track();
    void rerun_fetches_only_what_is_new();
    void skipped_tracks_left_out_unless_included();
    void rerun_of_a_large_playlist_asks_nothing();
    void planted_ytdlp_configuration_is_never_read();

private:
    // True only when yt-dlp, ffmpeg and ffprobe are all found on PATH. Tests that start real
    // downloads skip when it is false. unreachable_service_stops_before_the_run and
    // rerun_of_a_large_playlist_asks_nothing never read it.
    bool _tools = false;
};

void TestCli::initTestCase()
{
    register_meta_types();
    // Looked up once here rather than in each test, so every test sees the same answer for the
    // whole run.
    _tools = tool_on_path(QStringLiteral("yt-dlp")) && tool_on_path(QStringLiteral("ffmpeg"))
        && tool_on_path(QStringLiteral("ffprobe"));
}

void TestCli::parse_arguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<CliAction>("action");
    // Holds only a fragment of the message, checked with contains, so the surrounding wording can
    // change. Rows that are not usage errors leave it empty, and parse_arguments then requires an
    // empty error.
    QTest::addColumn<QString>("error"); // a part of the usage error
    QTest::newRow("positionals_only") << QStringList{"list.csv", "out"} << CliAction::Run << QString();
    QTest::newRow("options_after_positionals")
        << QStringList{"list.csv", "out", "--json"} << CliAction::Run << QString();
    // After "--" an argument that starts with a dash, such as "-odd.csv", counts as a positional
    // and not as an option.
    QTest::newRow("double_dash_ends_options") << QStringList{"--", "-odd.csv", "out"} << CliAction::Run << QString();
    // "--bogus" alone would be a usage error. Because "--help" after it still gives Help, the
    // parser cannot stop at the first bad option.
    QTest::newRow("help_wins_over_mistakes") << QStringList{"--bogus", "--help"} << CliAction::Help << QString();
    QTest::newRow("short_help") << QStringList{"-h"} << CliAction::Help << QString();
    QTest::newRow("version") << QStringList{"--version"} << CliAction::Version << QString();
    QTest::newRow("nothing") << QStringList{} << CliAction::UsageError << QString("are missing");
    QTest::newRow("output_missing") << QStringList{"list.csv"} << CliAction::UsageError
                                    << QString("output folder is missing");
    QTest::newRow("third_positional") << QStringList{"a.csv", "out", "extra"} << CliAction::UsageError
                                      << QString("unexpected argument 'extra'");
    QTest::newRow("unknown_option") << QStringList{"a.csv", "out", "--fast"} << CliAction::UsageError
                                    << QString("unknown option '--fast'");
    // Single-dash arguments other than -h are unknown options; they are not treated as short forms
    // of long ones.
    QTest::newRow("single_dash_option") << QStringList{"a.csv", "out", "-y"} << CliAction::UsageError
                                        << QString("unknown option '-y'");
    QTest::newRow("format_flac") << QStringList{"a.csv", "out", "--format", "flac"} << CliAction::UsageError
                                 << QString("--format must be m4a or mp3");
    QTest::newRow("value_missing") << QStringList{"a.csv", "out", "--playlist"} << CliAction::UsageError
                                   << QString("--playlist needs a value");
    // The "=value" form is accepted for options that take a value (--gain=2.5 gets as far as the
    // number check, and --playlist=Road Trip works in every_option_reaches_the_options), but a
    // flag given a value is an error.
    QTest::newRow("flag_with_value") << QStringList{"a.csv", "out", "--json=yes"} << CliAction::UsageError
                                     << QString("--json takes no value");
    // 16 is one past the top of the allowed range -15 to 15.
    QTest::newRow("gain_too_high") << QStringList{"a.csv", "out", "--treble", "16"} << CliAction::UsageError
                                   << QString("--treble needs a whole number of decibels from -15 to 15");
    // 2.5 fails the whole-number check, with its own message, before any range check.
    QTest::newRow("gain_not_whole") << QStringList{"a.csv", "out", "--gain=2.5"} << CliAction::UsageError
                                    << QString("--gain needs a whole number");
    QTest::newRow("unknown_browser") << QStringList{"a.csv", "out", "--cookies-from-browser", "netscape"}
                                     << CliAction::UsageError << QString("unknown browser 'netscape'");
    // An empty output folder is refused. An empty option value is different: it means "not given",
    // as the end of every_option_reaches_the_options shows.
    QTest::newRow("empty_output") << QStringList{"a.csv", ""} << CliAction::UsageError << QString("must not be empty");
}

void TestCli::parse_arguments()
{
    QFETCH(QStringList, args);
    QFETCH(CliAction, action);
    QFETCH(QString, error);
    const CliParseResult parsed = parse_cli_arguments(args);
    QCOMPARE(parsed.action, action);
    if (action == CliAction::UsageError)
        QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
    else
        QCOMPARE(parsed.error, QString());
}

void TestCli::every_option_reaches_the_options()
{
    // Only the two positionals, so every other field shows its default: m4a, plain .m3u on, .m3u8
    // off, cover art embedded, already-downloaded tracks skipped, no cookies, no audio processing.
    const CliParseResult defaults = parse_cli_arguments({"list.csv", "out"});
    QCOMPARE(defaults.options.csv_path, QStringLiteral("list.csv"));
    QCOMPARE(defaults.options.out_dir, QStringLiteral("out"));
    QCOMPARE(defaults.options.run.format, QStringLiteral("m4a"));
    QVERIFY(!defaults.options.run.write_m3u8);
    QVERIFY(defaults.options.run.write_m3u_plain);
    QVERIFY(defaults.options.run.embed_art);
    QVERIFY(!defaults.options.dry_run && !defaults.options.json && !defaults.options.yes);
    QVERIFY(defaults.options.run.skip_downloaded);
    QCOMPARE(defaults.options.run.library, LibraryOptions{});
    QVERIFY(!defaults.options.run.using_cookies());
    QVERIFY(defaults.options.run.audio_processing.is_empty());

    // Mixes both forms, "--opt value" and "--opt=value". It passes signed numbers ("-3", "+4") as
    // values, which must not be taken for options, and puts the positionals last.
    const CliParseResult all = parse_cli_arguments({"--format",
                                                    "MP3",
                                                    "--m3u8",
                                                    "--no-m3u",
                                                    "--no-cover",
                                                    "--playlist=Road Trip",
                                                    "--yt-dlp",
                                                    "/opt/yt-dlp",
                                                    "--ffmpeg",
                                                    "/opt/ffmpeg",
                                                    "--cookies",
                                                    "c.txt",
                                                    "--cookies-from-browser",
                                                    "Firefox:/home/u/Profile:1",
                                                    "--bass",
                                                    "-3",
                                                    "--treble",
                                                    "+4",
                                                    "--gain",
                                                    "2",
                                                    "--normalize",
                                                    "--redownload",
                                                    "--dry-run",
                                                    "--json",
                                                    "--yes",
                                                    "--replaygain",
                                                    "--lyrics",
                                                    "--layout",
                                                    "Artist-Album",
                                                    "in.csv",
                                                    "music"});
    QCOMPARE(all.action, CliAction::Run);
    const CliOptions &o = all.options;
    // "MP3" is stored as "mp3", so the format is matched in any case.
    QCOMPARE(o.run.format, QStringLiteral("mp3"));
    QVERIFY(o.run.write_m3u8);
    QVERIFY(!o.run.write_m3u_plain);
    QVERIFY(!o.run.embed_art);
    QCOMPARE(o.playlist, std::optional<QString>("Road Trip"));
    QCOMPARE(o.run.yt_dlp_path, std::optional<QString>("/opt/yt-dlp"));
    QCOMPARE(o.run.ffmpeg_path, std::optional<QString>("/opt/ffmpeg"));
    QCOMPARE(o.run.cookies_file, std::optional<QString>("c.txt"));
    // The browser id is matched in any case and split at the first ":" only.
    QCOMPARE(o.run.cookies_browser, std::optional<QString>("firefox:/home/u/Profile:1"));
    // --redownload clears skip_downloaded, while --dry-run, --json and --yes each set their own
    // flag.
    QVERIFY(o.dry_run && o.json && o.yes && !o.run.skip_downloaded);
    QVERIFY(o.run.library.replaygain && o.run.library.lyrics);
    QCOMPARE(o.run.library.layout, FolderLayout::ArtistAlbum);
    QCOMPARE(o.csv_path, QStringLiteral("in.csv"));
    QCOMPARE(o.out_dir, QStringLiteral("music"));
    // The cookie settings given above make using_cookies true, unlike the defaults.
    QVERIFY(o.run.using_cookies());

    // An empty value means "not given".
    const CliParseResult empty = parse_cli_arguments({"--playlist", "", "--yt-dlp=", "a.csv", "out"});
    QCOMPARE(empty.options.playlist, std::nullopt);
    QCOMPARE(empty.options.run.yt_dlp_path, std::nullopt);
}

// The rows show the member order of AudioProcessingOptions: the gain goes third, the bass fourth
// and the treble fifth, with normalize second. In every row that gives any of these options the
// first member is true, including "--bass 0" alongside the others.
void TestCli::equalizer_options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<AudioProcessingOptions>("expected");
    QTest::newRow("none") << QStringList{} << AudioProcessingOptions{};
    QTest::newRow("bass_only") << QStringList{"--bass", "5"} << AudioProcessingOptions{true, false, 0, 5, 0};
    QTest::newRow("normalize_only") << QStringList{"--normalize"} << AudioProcessingOptions{true, true, 0, 0, 0};
    // The extremes of the range, -15 and 15, are accepted. A zero bass given explicitly stays 0.
    QTest::newRow("all") << QStringList{"--gain", "-15", "--treble", "15", "--bass", "0", "--normalize"}
                         << AudioProcessingOptions{true, true, -15, 0, 15};
}

void TestCli::equalizer_options()
{
    QFETCH(QStringList, args);
    QFETCH(AudioProcessingOptions, expected);
    // The positionals go after the options, so parsing must also yield Run and not a usage error.
    const CliParseResult parsed = parse_cli_arguments(args + QStringList{"a.csv", "out"});
    QCOMPARE(parsed.action, CliAction::Run);
    QVERIFY(parsed.options.run.audio_processing == expected);
}

void TestCli::json_events()
{
    // Raw strings stay out of the test macros, whose arguments moc also reads.
    const QByteArray total = R"({"event":"total","total":5})";
    const QByteArray status = R"({"event":"status","row":2,"status":"Done → \"Quoted\" - Name.m4a"})";
    const QByteArray warning = R"({"event":"warning","message":"Slow down.\n\nDetected: x"})";
    const QByteArray done_event = R"({"event":"done","message":"All tasks finished.","done":3,"skipped":1,"failed":1})";
    QCOMPARE(json_total_event(5), total);
    QCOMPARE(json_status_event(2, QStringLiteral("Done → \"Quoted\" - Name.m4a")), status);
    QCOMPARE(json_warning_event(QStringLiteral("Slow down.\n\nDetected: x")), warning);
    QCOMPARE(json_done_event(QStringLiteral("All tasks finished."), 3, 1, 1), done_event);

    // A fully tagged, downloaded track. track_total is never set and appears as null in the
    // expected JSON; length_differs is null and from_text_search is false, their defaults.
    TrackResult done;
    done.track = named_track(QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"));
    done.track.album = QStringLiteral("Loud Hours");
    done.track.album_artist = QStringLiteral("Noise Band");
    done.track.year = QStringLiteral("2013-05-20");
    done.track.track_no = 8;
    done.track.disc_no = 1;
    done.track.genre = QStringLiteral("filter house");
    done.track.isrc = QStringLiteral("USQX91300108");
    done.track.label = QStringLiteral("Columbia");
    done.options = {candidate(QStringLiteral("aaa"), QStringLiteral("Static Dawn"), 0.5),
                    candidate(QStringLiteral("bbb"), std::nullopt, 0.25)};
    // The match is the first option, and the confidence equals its score of 0.5, as a real run
    // reports (see json_run_end_to_end).
    done.match = done.options.first();
    done.confidence = 0.5;
    done.downloaded = true;
    done.file_path = QStringLiteral("/music/Mix/Noise Band - Static Dawn.m4a");
    const QByteArray done_result =
        R"({"event":"result","row":0,"title":"Static Dawn","artists":"Noise Band","album":"Loud Hours",)"
        R"("album_artist":"Noise Band","date":"2013-05-20","track_number":8,"track_total":null,)"
        R"("disc_number":1,"genre":"filter house","isrc":"USQX91300108","label":"Columbia","downloaded":true,)"
        R"("from_text_search":false,"skipped":false,"skipped_by_you":false,"length_differs":null,)"
        R"("file_path":"/music/Mix/Noise Band - Static Dawn.m4a","confidence":0.5,)"
        R"("error":null,"match":{"videoId":"aaa","title":"Static Dawn","author":"Noise Band",)"
        R"("source":"music","score":0.5},"options":[{"videoId":"aaa","title":"Static Dawn",)"
        R"("author":"Noise Band","source":"music","score":0.5},{"videoId":"bbb","title":null,)"
        R"("author":"Noise Band","source":"music","score":0.25}]})";
    QCOMPARE(json_result_event(0, done), done_result);

    // Skipped with an error and nothing else set: the confidence prints as 0.0, match is null, and
    // options is an empty array, not null.
    TrackResult skipped;
    skipped.track = named_track(QStringLiteral("Ünïcode"), QStringLiteral("Band"));
    skipped.skipped = true;
    skipped.error = QStringLiteral("search failed");
    const QByteArray skipped_result =
        R"({"event":"result","row":1,"title":"Ünïcode","artists":"Band","album":null,"album_artist":null,)"
        R"("date":null,"track_number":null,"track_total":null,"disc_number":null,"genre":null,"isrc":null,)"
        R"("label":null,"downloaded":false,"from_text_search":false,)"
        R"("skipped":true,"skipped_by_you":false,"length_differs":null,)"
        R"("file_path":null,"confidence":0.0,"error":"search failed","match":null,)"
        R"("options":[]})";
    QCOMPARE(json_result_event(1, skipped), skipped_result);
}

void TestCli::exit_status_data()
{
    // As the rows give it: an interrupted run is 130 whatever its counts; Fatal and NoTracks are
    // 1; otherwise any skipped or failed track gives 4, and none gives 0.
    QTest::addColumn<RunEnd>("end");
    QTest::addColumn<bool>("interrupted");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("status");
    QTest::newRow("all_downloaded") << RunEnd::Finished << false << 0 << 0 << 0;
    QTest::newRow("some_skipped") << RunEnd::Finished << false << 1 << 0 << 4;
    QTest::newRow("some_failed") << RunEnd::Finished << false << 0 << 2 << 4;
    QTest::newRow("fatal") << RunEnd::Fatal << false << 0 << 0 << 1;
    QTest::newRow("no_tracks") << RunEnd::NoTracks << false << 0 << 0 << 1;
    // A full disk ended the run: the failed track counts.
    QTest::newRow("ended_early_by_a_full_disk") << RunEnd::Stopped << false << 0 << 1 << 4;
    // Interruption wins even with a skip and a failure, as the next row shows.
    QTest::newRow("interrupted") << RunEnd::Stopped << true << 0 << 0 << 130;
    QTest::newRow("interrupted_with_failures") << RunEnd::Stopped << true << 1 << 1 << 130;
}

void TestCli::exit_status()
{
    QFETCH(RunEnd, end);
    QFETCH(bool, interrupted);
    QFETCH(int, skipped);
    QFETCH(int, failed);
    QFETCH(int, status);
    // A pure function of the end, the interruption and two counts; the number of downloaded tracks
    // plays no part.
    QCOMPARE(cli_exit_status(end, interrupted, skipped, failed), status);
}

void TestCli::progress_bar_fits_the_width()
{
    // The bar has 20 cells: 5 of 10 fills half, which is 10 '#' and 10 '-', and is followed by the
    // count, then "artist — title: status".
    QCOMPARE(progress_bar_line(5, 10, QStringLiteral("A — B"), QStringLiteral("Tagging…"), 80),
             QStringLiteral("[##########----------] 5/10 A — B: Tagging…"));
    // With zero tracks the bar is all dashes and the count is 0/0. With no name and no status
    // text, the ": " part is left out altogether.
    QCOMPARE(progress_bar_line(0, 0, QString(), QString(), 80), QStringLiteral("[--------------------] 0/0"));
    // A name of 40 characters outside ASCII cannot fit a width of 40, so the line is cut. It comes
    // out as 39 QChars, one under the width, with an ellipsis as the last character.
    const QString cut = progress_bar_line(1, 3, QString(40, QChar(0x97F3)), QStringLiteral("Downloading (m4a)…"), 40);
    QCOMPARE(cut.size(), 39);
    QVERIFY(cut.endsWith(QChar(0x2026)));
}

void TestCli::summary_text_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all_done") << 2 << 2 << 0 << 0
                              << "Tracks requested: 2\nDownloaded: 2\nSkipped (no confident match): 0\n"
                                 "Failed (errors): 0";
    // A requested count of 0 is replaced by the processed total: 1 done plus 0 skipped plus 1
    // failed prints "Tracks requested: 2". The 200-character error is cut to 80 'e's plus an
    // ellipsis inside the parentheses.
    QTest::newRow("requested_unknown_counts_processed")
        << 0 << 1 << 0 << 1
        << "Tracks requested: 2\nDownloaded: 1\nSkipped (no confident match): 0\nFailed (errors): 1\n\n"
           "Failed downloads:\n - Artist 0 — Song 0 ("
            + QString(80, QLatin1Char('e')) + QChar(0x2026) + ")"; // cut, and says so
    // Pending is what was requested and never processed: 9 - 0 done - 7 skipped - 0 failed = 2.
    // Only the first five skipped tracks are listed, then "… 2 more" for the other two. The advice
    // to review alternative matches follows the skipped list.
    QTest::newRow("stopped_with_skips")
        << 9 << 0 << 7 << 0
        << "Tracks requested: 9\nDownloaded: 0\nSkipped (no confident match): 7\nFailed (errors): 0\n"
           "Pending (not processed): 2\n\nSkipped examples:\n - Artist 0 — Song 0 (No confident match)\n"
           " - Artist 1 — Song 1 (No confident match)\n - Artist 2 — Song 2 (No confident match)\n"
           " - Artist 3 — Song 3 (No confident match)\n - Artist 4 — Song 4 (No confident match)\n - … 2 more\n\n"
           "Review alternative matches below to rescue skipped songs without rerunning the pipeline.";
}

// Every list names its tracks "Song i" by "Artist i", so the expected lines read "Artist 0 — Song
// 0" and so on. Each skipped track is given an empty reason, and the expected text shows that an
// empty reason prints as "No confident match".
void TestCli::summary_text()
{
    QFETCH(int, requested);
    QFETCH(int, done);
    QFETCH(int, skipped);
    QFETCH(int, failed);
    QFETCH(QString, expected);
    QList<Track> done_tracks;
    QList<SkippedTrack> skipped_tracks;
    QList<FailedTrack> failed_tracks;
    for (int i = 0; i < done; ++i)
        done_tracks << named_track(QStringLiteral("Song %1").arg(i), QStringLiteral("Artist %1").arg(i));
    for (int i = 0; i < skipped; ++i)
        skipped_tracks << SkippedTrack{
            named_track(QStringLiteral("Song %1").arg(i), QStringLiteral("Artist %1").arg(i)), QString(), {}};
    for (int i = 0; i < failed; ++i)
        failed_tracks << FailedTrack{named_track(QStringLiteral("Song %1").arg(i), QStringLiteral("Artist %1").arg(i)),
                                     QString(200, QLatin1Char('e'))};
    QCOMPARE(run_summary_text(requested, done_tracks, skipped_tracks, failed_tracks), expected);
}

void TestCli::help_and_version()
{
    const CliOutcome help = run_cli_program({QStringLiteral("--help")});
    QCOMPARE(help.status, 0);
    QVERIFY(help.out.startsWith(cli_usage_line()));
    // "--cookies " carries a trailing space so that "--cookies-from-browser" alone cannot satisfy
    // it.
    for (const char *option : {"--format", "--m3u8", "--no-m3u", "--no-cover", "--playlist", "--yt-dlp", "--ffmpeg",
                               "--cookies ", "--cookies-from-browser", "--bass", "--treble", "--gain", "--normalize",
                               "--redownload", "--dry-run", "--json", "--yes", "--help", "--version"})
        QVERIFY2(help.out.contains(QLatin1String(option)), option);
    // Each code is sought right after a newline and two spaces, so only a line of the exit-status
    // list matches. A digit somewhere else in the help does not.
    for (const char *status : {"0 ", "1 ", "2 ", "4 ", "130 "})
        QVERIFY2(help.out.contains(QLatin1String("\n  ") + QLatin1String(status)), status);

    const CliOutcome version = run_cli_program({QStringLiteral("--version")});
    QCOMPARE(version.status, 0);
    // Exactly the program name, the version compiled in and one newline, with nothing else on
    // standard output.
    QCOMPARE(version.out, QStringLiteral("tunwick-cli %1\n").arg(QLatin1String(APP_VERSION)));

    // A bad --format value with no positionals at all: status 2, the usage line on standard error,
    // and nothing on standard output.
    const CliOutcome usage = run_cli_program({QStringLiteral("--format"), QStringLiteral("ogg")});
    QCOMPARE(usage.status, 2);
    QVERIFY(usage.err.contains(cli_usage_line()));
    QCOMPARE(usage.out, QString());
}

void TestCli::refusals_before_the_run_data()
{
    // "five" is the fixture's five tracks, "large" is 250 tracks, "broken" is a CSV whose columns
    // are not recognised, and "absent" is a path that is never written.
    QTest::addColumn<QString>("csv"); // "five", "broken", "large" or "absent"
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("error"); // a part of standard error
    QTest::newRow("csv_absent") << "absent" << QStringList() << "CSV file not found";
    QTest::newRow("csv_unreadable") << "broken" << QStringList()
                                    << "tunwick-cli: The CSV file has no title or artist column: export the playlist "
                                       "with TuneMyMusic or Exportify, or give it \"Title\" and \"Artist\" columns.";
    // A --yt-dlp path that does not exist fails the checks before the run outright, with no
    // question asked.
    QTest::newRow("preflight_error") << "five" << QStringList{"--yt-dlp", "/nonexistent/yt-dlp"}
                                     << "Preflight failed due to:\n - yt-dlp override invalid: /nonexistent/yt-dlp";
    // A fake yt-dlp that fails its version check only earns a warning and a question. Standard
    // input is empty and --yes is not given, so the answer is no.
    QTest::newRow("preflight_warning_refused")
        << "five" << QStringList{"--yt-dlp", fake_tool("preflight_failing_version")}
        << "yt-dlp returned a non-zero exit code when checking the version.\n\nContinue anyway?\nNot continuing";
    // 250 tracks trip the large-playlist warning. The quoted estimate of about 1 h 20 min matches
    // 250 tracks at about 250 downloads an hour once throttling adds its pauses; only the
    // program's own text is checked here.
    QTest::newRow("risk_warning_refused") << "large" << QStringList()
                                          << "Reason: Large playlist size.\n\nAt the pace YouTube allows (about 250 "
                                             "downloads an hour without cookies), this takes about 1 h 20 min for "
                                             "250 tracks.\n\nContinue with automatic throttling enabled?\nNot "
                                             "continuing";
    QTest::newRow("playlist_filter_selects_nothing")
        << "five" << QStringList{"--playlist", "Other"} << "No tracks of the playlist 'Other' found in the CSV.";
}

void TestCli::refusals_before_the_run()
{
    QFETCH(QString, csv);
    QFETCH(QStringList, extra);
    QFETCH(QString, error);
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    TempTree out;
    // Stays the path of a file never written unless a row below replaces it, which is how "absent"
    // works.
    QString csv_path = out.path(QStringLiteral("absent.csv"));
    if (csv == QLatin1String("five")) {
        fixture.add_five_tracks();
        csv_path = fixture.write_csv();
    } else if (csv == QLatin1String("large")) {
        for (int i = 0; i < 250; ++i)
            fixture.add_track({QStringLiteral("Song %1").arg(i), QStringLiteral("Crowd"), QString(), QString(),
                               PipelineFixture::Video::NoMatch});
        csv_path = fixture.write_csv();
    } else if (csv == QLatin1String("broken")) {
        // Has columns, but none the import accepts as title or artist.
        csv_path = out.write(QStringLiteral("broken.csv"), "Name,Performer\nA,B\n");
    }
    // Unless a row names its own, a yt-dlp of today with deno on PATH: the
    // preflight has nothing to warn about, and each row meets its own refusal.
    TempTree current;
    if (!extra.contains(QStringLiteral("--yt-dlp"))) {
        // The stub yt-dlp prints today's date in yyyy.MM.dd, the form yt-dlp's versions take, so
        // the checks find it current.
        const QByteArray today = QDate::currentDate().toString(QStringLiteral("yyyy.MM.dd")).toLatin1();
        extra = QStringList{QStringLiteral("--yt-dlp"),
                            current.write(QStringLiteral("yt-dlp"), "#!/bin/sh\necho " + today + "\n", true)}
            + extra;
        // A stub deno in the same folder, found through the PATH built below.
        current.write(QStringLiteral("deno"), "#!/bin/sh\n", true);
    }
    // The stub folder goes first on PATH, so its deno is found before any installed one. It is
    // prepended even for rows that bring their own yt-dlp.
    const QString path = current.path() + QDir::listSeparator() + qEnvironmentVariable("PATH");
    const CliOutcome outcome = run_cli_program(extra + QStringList{csv_path, out.path(QStringLiteral("music"))},
                                               {{QStringLiteral("PATH"), path}});
    QVERIFY2(outcome.err.contains(error), qPrintable(outcome.err));
    // Every refusal ends with status 1 and nothing on standard output: the messages go to standard
    // error.
    QCOMPARE(outcome.status, 1);
    QCOMPARE(outcome.out, QString());
    // The refusal comes before anything is written, so the output folder is never created.
    QVERIFY(!QFileInfo::exists(out.path(QStringLiteral("music"))));
}

// Nothing answers at YouTube Music's address: the checks end the program
// before the run, with that error, and offer no tools first.
void TestCli::unreachable_service_stops_before_the_run()
{
    TempTree out;
    const QString csv = out.write(QStringLiteral("list.csv"), "Track name,Artist name\nStatic Dawn,Noise Band\n");
    // TUNWICK_YTMUSIC_URL points the program at a loopback port where nothing listens, so the
    // connection is refused at once rather than timing out.
    const CliOutcome outcome =
        run_cli_program({QStringLiteral("--yes"), csv, out.path(QStringLiteral("music"))},
                        {{QStringLiteral("TUNWICK_YTMUSIC_URL"), QStringLiteral("http://127.0.0.1:9")}});
    QCOMPARE(outcome.status, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("Preflight failed due to:\n")), qPrintable(outcome.err));
    QVERIFY2(outcome.err.contains(
                 QStringLiteral("\n - No connection to YouTube Music: the connection to 127.0.0.1:9 was refused\n")),
             qPrintable(outcome.err));
    // The hint about getting a current yt-dlp must not appear: the connection failure is reported
    // on its own.
    QVERIFY2(!outcome.err.contains(QStringLiteral("Get the current yt-dlp")), qPrintable(outcome.err));
    QCOMPARE(outcome.out, QString());
    // --yes is given, but the failure still comes before the run, and nothing is created.
    QVERIFY(!QFileInfo::exists(out.path(QStringLiteral("music"))));
}

void TestCli::json_run_end_to_end()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_five_tracks();
    TempTree out;
    TempTree runs;
    // --yes: the test's yt-dlp may well be old enough for a warning.
    const CliOutcome outcome =
        run_cli_program({QStringLiteral("--json"), QStringLiteral("--m3u8"), QStringLiteral("--yes"),
                         QStringLiteral("--yt-dlp"), PipelineFixture::ytdlp_program(), fixture.write_csv(), out.path()},
                        fixture.ytdlp_environment(runs.path()));
    // 4 because one track has no good match and another fails to download.
    QCOMPARE(outcome.status, 4);

    const QList<QJsonObject> events = run_events(json_lines(outcome.out));
    // Stays empty if no result event for row 2 arrives. The error is then empty, and the length
    // check below fails and prints the whole output.
    QJsonObject failed; // the third track's result
    for (const QJsonObject &event : events) {
        if (event.value(QStringLiteral("event")).toString() == QLatin1String("result")
            && event.value(QStringLiteral("row")).toInt() == 2)
            failed = event;
    }
    const QString error = failed.value(QStringLiteral("error")).toString();
    // The error has to be longer than 120 characters so that the status line below can show the
    // cut: "Fail: " plus the first 120 characters.
    QVERIFY2(error.size() > 120, qPrintable(outcome.out));
    const QStringList expected{"total",
                               "status 0 Downloading (m4a)…",
                               "status 0 Tagging…",
                               "status 0 Done → Noise Band - Static Dawn.m4a",
                               "result 0",
                               "status 1 Skipped (no good match)",
                               "result 1",
                               "status 2 Downloading (m4a)…",
                               "status 2 Fail: " + error.left(120),
                               "result 2",
                               "status 3 Downloading (m4a)…",
                               "status 3 Tagging…",
                               "status 3 Done → Noise Band - Pink Static.m4a",
                               "result 3",
                               "status 4 Downloading (m4a)…",
                               "status 4 Tagging…",
                               "status 4 Done → Hum Trio - Brown Hum.m4a",
                               "result 4",
                               "done"};
    QCOMPARE(event_outline(events), expected);
    QCOMPARE(events.first().value(QStringLiteral("total")).toInt(), 5);
    // Written through QJsonDocument, which sorts keys, so the expected string is in alphabetical
    // order. This comparison checks the fields and their values, not the program's own key order.
    // The run's done event carries more counts than json_done_event writes, such as new, kept and
    // updated.
    const QByteArray done =
        R"({"done":3,"event":"done","failed":1,"kept":0,"message":"All tasks finished.","new":3,"no_longer_in_playlist":0,"not_started":0,"skipped":1,"skipped_by_you":0,"skipped_no_match":1,"updated":0})";
    QCOMPARE(QJsonDocument(events.last()).toJson(QJsonDocument::Compact), done);

    // The files go to a folder named after the playlist in the fixture's CSV.
    const QString folder = out.path(QStringLiteral("Road Trip"));
    // Index 4 is "result 0" in the outline above (total, three status events, then the result),
    // and index 6 is "result 1".
    const QJsonObject first = events.at(4);
    QCOMPARE(first.value(QStringLiteral("title")).toString(), QStringLiteral("Static Dawn"));
    QCOMPARE(first.value(QStringLiteral("artists")).toString(), QStringLiteral("Noise Band"));
    QVERIFY(first.value(QStringLiteral("downloaded")).toBool());
    QCOMPARE(first.value(QStringLiteral("file_path")).toString(),
             QDir(folder).filePath(QStringLiteral("Noise Band - Static Dawn.m4a")));
    QVERIFY(first.value(QStringLiteral("error")).isNull());
    QCOMPARE(first.value(QStringLiteral("match")).toObject().value(QStringLiteral("videoId")).toString(),
             QStringLiteral("noiseDawn01"));
    // The reported confidence equals the chosen match's score.
    QCOMPARE(first.value(QStringLiteral("confidence")).toDouble(),
             first.value(QStringLiteral("match")).toObject().value(QStringLiteral("score")).toDouble());
    QCOMPARE(first.value(QStringLiteral("options")).toArray().size(), 1);
    const QJsonObject skipped = events.at(6);
    QVERIFY(skipped.value(QStringLiteral("skipped")).toBool());
    QVERIFY(skipped.value(QStringLiteral("match")).isNull());
    QVERIFY(!failed.value(QStringLiteral("downloaded")).toBool());
    QVERIFY(!failed.value(QStringLiteral("skipped")).toBool());
    QVERIFY(failed.value(QStringLiteral("file_path")).isNull());

    // The files, the playlists and the record of what was downloaded.
    QStringList files{DOWNLOAD_RECORD_NAME,
                      "Hum Trio - Brown Hum.m4a",
                      "Noise Band - Pink Static.m4a",
                      "Noise Band - Static Dawn.m4a",
                      "Road Trip.m3u",
                      "Road Trip.m3u8"};
    QCOMPARE(file_names(folder), files);
    // The playlist message goes to standard error, so standard output holds nothing but JSON
    // lines.
    QVERIFY(outcome.err.contains(QStringLiteral("[m3u] wrote: ") + QDir(folder).filePath("Road Trip.m3u8")));
}

void TestCli::renamed_texts_keep_exit_status_and_summary()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    // The run of the program in this process, so that its texts can be
    // reworded: the exit status and the summary go by the states, not the words.
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_five_tracks();
    TempTree out;
    TempTree runs;
    TempTree streams;
    EnvironmentGuard env;
    use_fixture_ytdlp(env, fixture, runs.path());
    const RenamedStateTexts renamed;
    // Only the CSV, the output folder and the fixture's yt-dlp are set; every other option keeps
    // its default.
    CliOptions options;
    options.csv_path = fixture.write_csv();
    options.out_dir = out.path();
    options.run.yt_dlp_path = PipelineFixture::ytdlp_program();
    // The tracks are read from the same CSV the program would import. There must be five before
    // the run, so a failing import shows here rather than in the output checks.
    const QList<Track> tracks = tracks_from_csv(load_csv(options.csv_path));
    QCOMPARE(tracks.size(), 5);

    CliConsole console;
    // The console streams are real files opened "w+b". Everything the reporter writes can be read
    // back unchanged once fclose has flushed them, which happens before read_file_bytes below.
    console.out = std::fopen(qPrintable(streams.path(QStringLiteral("out.txt"))), "w+b");
    console.err = std::fopen(qPrintable(streams.path(QStringLiteral("err.txt"))), "w+b");
    QVERIFY(console.out && console.err);
    CliReporter reporter(console, false);
    reporter.set_tracks(tracks);
    // Runs in this process with the reworded state texts in place, and returns the exit status
    // directly instead of through a child.
    const int status = run_pipeline(options, tracks, reporter);
    std::fclose(console.out);
    std::fclose(console.err);

    // Incomplete because one track is skipped and one fails, just as with the original texts.
    QCOMPARE(status, CLI_EXIT_INCOMPLETE);
    const QString printed = QString::fromUtf8(read_file_bytes(streams.path(QStringLiteral("out.txt"))));
    const QStringList lines = printed.split(QLatin1Char('\n'));
    // Each finished track in the new words.
    QCOMPARE(lines.value(0), QStringLiteral("[1/5] Noise Band — Static Dawn: × DONE → Noise Band - Static Dawn.m4a"));
    QCOMPARE(lines.value(1), QStringLiteral("[2/5] Nobody Known — Unfound Song: × SKIPPED (NO GOOD MATCH)"));
    QVERIFY2(lines.value(2).startsWith(QStringLiteral("[3/5] Gone Group — Lost Tape: × FAIL: ")), qPrintable(printed));
    // The summary counts as before.
    QVERIFY2(printed.contains(QStringLiteral("All tasks finished.\n\nTracks requested: 5\nDownloaded: 3\n"
                                             "Skipped (no confident match): 1\nFailed (errors): 1\n")),
             qPrintable(printed));
}

void TestCli::dry_run_downloads_nothing()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_five_tracks();
    TempTree out;
    const CliOutcome outcome = run_cli_program(
        {QStringLiteral("--dry-run"), QStringLiteral("--yes"), fixture.write_csv(), out.path(QStringLiteral("music"))});
    // 4 even in a dry run: one of the five tracks has no confident match.
    QCOMPARE(outcome.status, 4);
    QVERIFY(!QFileInfo::exists(out.path(QStringLiteral("music"))));
    // No request for a video page under /watch and nothing under /media or /vi/. Matching ran on
    // searches alone, and nothing was fetched.
    for (const FakeRequest &request : fixture.service().requests()) {
        QVERIFY2(request.path != QLatin1String("/watch") && !request.path.startsWith(QLatin1String("/media"))
                     && !request.path.startsWith(QLatin1String("/vi/")),
                 qPrintable(request.path));
    }
    // Standard output is not a terminal: one line per track, then the dry run's summary.
    const QStringList lines = outcome.out.split(QLatin1Char('\n'));
    // Only the prefix is checked: the score after the id starts with "0." and its digits may vary.
    QVERIFY2(lines.value(0).startsWith(QStringLiteral("[1/5] Noise Band — Static Dawn: Would download (m4a): "
                                                      "noiseDawn01 (0.")),
             qPrintable(outcome.out));
    QCOMPARE(lines.value(1), QStringLiteral("[2/5] Nobody Known — Unfound Song: Skipped (no good match)"));
    // The third track, whose download fails in a real run, counts as a confident match here
    // because no download is tried. That makes 4 confident matches of 5.
    QVERIFY(
        lines.value(2).startsWith(QStringLiteral("[3/5] Gone Group — Lost Tape: Would download (m4a): goneTape404")));
    // The dry run's summary replaces Downloaded with Confident matches and has no Failed line.
    QVERIFY(outcome.out.endsWith(DRY_RUN_DONE_MESSAGE
                                 + QStringLiteral("\n\nTracks requested: 5\nConfident matches: 4\n"
                                                  "Skipped (no confident match): 1\n\nSkipped "
                                                  "examples:\n - Nobody Known — Unfound Song (No "
                                                  "confident match)\n")));
}

void TestCli::twenty_tracks_share_one_search_connection()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    // Half the tracks are found at once, the other half run through every
    // query in vain; the service answers after a delay, as over a network.
    PipelineFixture fixture(QStringLiteral("Twenty"));
    QVERIFY(fixture.is_ready());
    // Ids are padded to five digits, so i = 7 gives "twenty00007". Odd i are Audio and even i are
    // NoMatch, which gives the 10 confident matches checked below.
    for (int i = 1; i <= 20; ++i)
        fixture.add_track({QStringLiteral("Piece %1").arg(i), QStringLiteral("Score"), QString(),
                           QStringLiteral("twenty%1").arg(i, 5, 10, QLatin1Char('0')),
                           i % 2 ? PipelineFixture::Video::Audio : PipelineFixture::Video::NoMatch});
    // Each answer from the search service is delayed by 5 ms.
    fixture.innertube().set_latency_ms(5);
    TempTree out;
    const CliOutcome outcome = run_cli_program(
        {QStringLiteral("--dry-run"), QStringLiteral("--yes"), fixture.write_csv(), out.path(QStringLiteral("music"))});
    QCOMPARE(outcome.status, 4);
    QVERIFY2(outcome.out.contains(QStringLiteral("Tracks requested: 20\nConfident matches: 10\n")),
             qPrintable(outcome.out));

    // Connection ids of the search requests only. Requests to other paths do not count.
    QSet<int> connections;
    int searches = 0;
    for (const FakeRequest &request : fixture.service().requests()) {
        if (request.path == QLatin1String("/youtubei/v1/search")) {
            connections.insert(request.connection);
            ++searches;
        }
    }
    QVERIFY2(searches >= 40, qPrintable(QString::number(searches))); // songs and videos for every track
    // All of the 40 or more searches came over at most two distinct connections.
    QVERIFY2(connections.size() <= 2, qPrintable(QString::number(connections.size())));
}

void TestCli::engine_takes_yt_dlp_from_the_readme_venv()
{
    // Empty when the in-process engine is not available, and the test then skips.
    const QString python = ytdlp_engine_python_version();
    if (python.isEmpty() || !_tools)
        QSKIP("the in-process engine, yt-dlp, ffmpeg and ffprobe are needed");
    // The files that the README's recipe (python3 -m venv ~/.local/yt-dlp,
    // then pip install yt-dlp) lays out, with a yt-dlp newer than the system's.
    TempTree home;
    home.write(QStringLiteral(".local/yt-dlp/pyvenv.cfg"),
               "home = /usr/bin\ninclude-system-site-packages = false\nversion = " + python.toUtf8() + ".2\n");
    const QString package = ".local/yt-dlp/lib/python" + python + "/site-packages/yt_dlp/";
    home.write(package + "__init__.py", "def main(argv=None):\n    print('the yt-dlp of the venv')\n");
    // 2099.01.01 is newer than any installed yt-dlp. The program reporting that version on
    // standard error shows it took the module from the fake venv under HOME.
    home.write(package + "version.py", "__version__ = '2099.01.01'\n");
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_five_tracks();
    TempTree out;
    const CliOutcome outcome = run_cli_program(
        {QStringLiteral("--dry-run"), QStringLiteral("--yes"), fixture.write_csv(), out.path(QStringLiteral("music"))},
        {{QStringLiteral("HOME"), home.path()},
         {QStringLiteral("YTDLP_BIN"), QString()},
         {QStringLiteral("YT_DLP_BIN"), QString()}});
    QCOMPARE(outcome.status, 4);
    QVERIFY2(outcome.err.contains(QStringLiteral("bundled module (2099.01.01)")), qPrintable(outcome.err));
}

void TestCli::interrupt_finishes_the_current_track()
{
#ifndef Q_OS_UNIX
    QSKIP("sends SIGINT");
#else
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture(QStringLiteral("Night Drive"));
    QVERIFY(fixture.is_ready());
    for (int i = 1; i <= 3; ++i)
        fixture.add_track({QStringLiteral("Mile %1").arg(i), QStringLiteral("Road Band"), QString(),
                           QStringLiteral("mile%1").arg(i, 7, 10, QLatin1Char('0')), PipelineFixture::Video::Audio});
    TempTree out;
    // A QProcess rather than run_cli_program, because the output must be read while the child
    // runs, and the signal sent in the middle.
    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), fixture.ytdlp_config_home());
    cli.setProcessEnvironment(environment);
    cli.setStandardInputFile(QProcess::nullDevice());
    cli.start(QStringLiteral(TUNWICK_CLI_PATH),
              {QStringLiteral("--json"), QStringLiteral("--yes"), QStringLiteral("--yt-dlp"),
               QStandardPaths::findExecutable(QStringLiteral("yt-dlp")), fixture.write_csv(), out.path()});
    QVERIFY(cli.waitForStarted());
    const QByteArray downloading = R"({"event":"status","row":0,"status":"Downloading (m4a)…"})";
    QByteArray seen;
    bool sent = false;
    // Ctrl-C while the first download runs: it finishes, the second never starts.
    while (!sent && cli.waitForReadyRead(120000)) {
        seen += cli.readAllStandardOutput();
        if (seen.contains(downloading)) {
            ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
            sent = true;
        }
    }
    QVERIFY2(sent, (seen + cli.readAllStandardError()).constData());
    QVERIFY(cli.waitForFinished(120000));
    seen += cli.readAllStandardOutput();
    // A normal exit with status 130 means the program caught the signal and ended by itself; the
    // signal did not kill it.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 130);

    const QList<QJsonObject> events = run_events(json_lines(QString::fromUtf8(seen)));
    // Only row 0 appears, and it finished: rows 1 and 2 never started, and the done event still
    // comes last.
    QCOMPARE(event_outline(events),
             (QStringList{"total", "status 0 Downloading (m4a)…", "status 0 Tagging…",
                          "status 0 Done → Road Band - Mile 1.m4a", "result 0", "done"}));
    QCOMPARE(events.last().value(QStringLiteral("message")).toString(),
             QStringLiteral("Stopped (partial results saved)."));
    QVERIFY(QString::fromUtf8(cli.readAllStandardError()).contains(QStringLiteral("Stopping after the current track")));
    // The playlist is still written, with the finished track.
    const QString folder = out.path(QStringLiteral("Night Drive"));
    // Only the finished track's file is there, next to the record and the plain playlist; no .m3u8
    // is written, since --m3u8 is not given.
    QCOMPARE(file_names(folder), (QStringList{DOWNLOAD_RECORD_NAME, "Night Drive.m3u", "Road Band - Mile 1.m4a"}));
    QVERIFY(QString::fromUtf8(read_file_bytes(QDir(folder).filePath("Night Drive.m3u")))
                .contains(QStringLiteral("\nRoad Band - Mile 1.m4a\n")));
#endif
}

void TestCli::rerun_fetches_only_what_is_new()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture(QStringLiteral("Growing"));
    QVERIFY(fixture.is_ready());
    fixture.add_track({QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"), QStringLiteral("Hiss"),
                       QStringLiteral("noiseDawn01"), PipelineFixture::Video::Audio});
    TempTree out;
    TempTree runs;
    // write_csv is called on every run, so tracks added to the fixture between runs are in the CSV
    // the program reads.
    const auto run = [&](const QStringList &extra) {
        return run_cli_program(QStringList{QStringLiteral("--json"), QStringLiteral("--yes"),
                                           QStringLiteral("--yt-dlp"), PipelineFixture::ytdlp_program()}
                                   + extra + QStringList{fixture.write_csv(), out.path()},
                               fixture.ytdlp_environment(runs.path()));
    };
    // The service's searches and videos, leaving out what the checks before a run ask.
    const auto searched_or_fetched = [&] {
        int count = 0;
        for (const FakeRequest &request : fixture.service().requests())
            count += request.path != QLatin1String("/") && request.path != QLatin1String("/feed/you");
        return count;
    };
    // The first run downloads the only track and sets up the record that later runs read.
    QCOMPARE(run({}).status, 0);

    // The playlist grew by one track: only that one is searched and fetched.
    fixture.add_track({QStringLiteral("Brown Hum"), QStringLiteral("Hum Trio"), QStringLiteral("Low End"),
                       QStringLiteral("brownHum001"), PipelineFixture::Video::Audio});
    // Cleared before each run so the counts and checks cover that run only.
    fixture.service().clear_requests();
    const CliOutcome grown = run({});
    QCOMPARE(grown.status, 0);
    // Row 0 is reported as already downloaded, with no download or tagging steps. Only row 1 goes
    // through downloading and tagging.
    QCOMPARE(event_outline(run_events(json_lines(grown.out))),
             (QStringList{"total", "status 0 Done (already downloaded) → Noise Band - Static Dawn.m4a", "result 0",
                          "status 1 Downloading (m4a)…", "status 1 Tagging…",
                          "status 1 Done → Hum Trio - Brown Hum.m4a", "result 1", "done"}));
    QVERIFY(grown.out.contains(QStringLiteral("\"done\":2")));
    const QString folder = out.path(QStringLiteral("Growing"));
    const QString playlist = QString::fromUtf8(read_file_bytes(QDir(folder).filePath("Growing.m3u")));
    QVERIFY2(playlist.contains(QStringLiteral("\nNoise Band - Static Dawn.m4a\n"))
                 && playlist.contains(QStringLiteral("\nHum Trio - Brown Hum.m4a\n")),
             qPrintable(playlist));

    // Nothing new: no search, no video, only the checks before the run.
    fixture.service().clear_requests();
    // The third run has nothing new: no searches, no fetches, and both rows already downloaded.
    const CliOutcome same = run({});
    QCOMPARE(same.status, 0);
    QCOMPARE(searched_or_fetched(), 0);
    QCOMPARE(event_outline(run_events(json_lines(same.out))).filter(QStringLiteral("already downloaded")).size(), 2);

    // --redownload fetches everything again.
    fixture.service().clear_requests();
    const CliOutcome again = run({QStringLiteral("--redownload")});
    QCOMPARE(again.status, 0);
    QCOMPARE(event_outline(run_events(json_lines(again.out))).filter(QStringLiteral("already downloaded")).size(), 0);
    // "Done → " does not match "Done (already downloaded) → ", so this counts only real downloads,
    // and both rows count.
    QCOMPARE(event_outline(run_events(json_lines(again.out))).filter(QStringLiteral("Done → ")).size(), 2);
    QVERIFY(searched_or_fetched() > 0);
}

void TestCli::rerun_of_a_large_playlist_asks_nothing()
{
    // 250 tracks would be paced as a large batch and asked about; when every
    // one of them is there from an earlier run, nothing is fetched, so
    // nothing is asked (no --yes, and standard input is not a terminal).
    PipelineFixture fixture(QStringLiteral("Big Kept"));
    QVERIFY(fixture.is_ready());
    TempTree out;
    // The folder the program will use for this playlist under the "music" output folder. It is
    // filled before the run so that every track looks downloaded.
    const QString folder = out.mkdir(QStringLiteral("music/Big Kept"));
    DownloadRecord record(folder);
    for (int i = 0; i < 250; ++i) {
        const PipelineFixture::Row row{QStringLiteral("Song %1").arg(i), QStringLiteral("Crowd"), QString(),
                                       QStringLiteral("kept%1").arg(i, 7, 10, QLatin1Char('0')),
                                       PipelineFixture::Video::Audio};
        fixture.add_track(row);
        Track track;
        track.title = row.title;
        track.artists = row.artists;
        // Each of the 250 tracks is noted in the record with its video id and a written file,
        // named with the same stem the program would use.
        record.note(track, row.video_id,
                    out.write(QStringLiteral("music/Big Kept/") + PipelineFixture::stem(row) + ".m4a"));
    }
    TempTree current;
    // As in refusals_before_the_run, the stub yt-dlp reports today's date so the checks find
    // nothing to warn about, and the stub deno is found first on PATH.
    const QByteArray today = QDate::currentDate().toString(QStringLiteral("yyyy.MM.dd")).toLatin1();
    const QString ytdlp = current.write(QStringLiteral("yt-dlp"), "#!/bin/sh\necho " + today + "\n", true);
    current.write(QStringLiteral("deno"), "#!/bin/sh\n", true);
    const QString path = current.path() + QDir::listSeparator() + qEnvironmentVariable("PATH");
    fixture.service().clear_requests();
    // No --yes, and standard input is empty, so any question about the large playlist would be
    // answered no and end the run with status 1.
    const CliOutcome outcome =
        run_cli_program({QStringLiteral("--yt-dlp"), ytdlp, fixture.write_csv(), out.path(QStringLiteral("music"))},
                        {{QStringLiteral("PATH"), path}});
    QVERIFY2(!outcome.err.contains(QStringLiteral("Large playlist")), qPrintable(outcome.err));
    QCOMPARE(outcome.status, 0);
    // No request under /youtubei/: with every track on record, nothing is searched.
    for (const FakeRequest &request : fixture.service().requests())
        QVERIFY2(!request.path.startsWith(QLatin1String("/youtubei/")), qPrintable(request.path));
}

void TestCli::planted_ytdlp_configuration_is_never_read()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    // A "$" in the playlist's name once made yt-dlp run in the playlist folder.
    PipelineFixture fixture(QStringLiteral("Road $Trip"));
    QVERIFY(fixture.is_ready());
    fixture.add_track({QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"), QStringLiteral("Hiss"),
                       QStringLiteral("noiseDawn01"), PipelineFixture::Video::Audio});
    TempTree out;
    TempTree work;
    TempTree home;
    TempTree marks;
    // yt-dlp's configuration files where a folder someone else prepared puts
    // them; each would leave a mark of its own after a download.
    const QList<QPair<QString, QString>> planted{
        {out.path(QStringLiteral("yt-dlp.conf")), QStringLiteral("output")},
        {out.path(QStringLiteral("Road $Trip/yt-dlp.conf")), QStringLiteral("playlist")},
        {work.path(QStringLiteral("yt-dlp.conf")), QStringLiteral("working")},
        {home.path(QStringLiteral(".config/yt-dlp/config")), QStringLiteral("home")},
    };
    // Each planted file holds an --exec line that touches a file named after its place in marks
    // after a download. Every file read leaves its own mark.
    for (const auto &[path, mark] : planted) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("--exec \"touch '" + marks.path(mark).toUtf8() + "'\"\n");
    }
    // HOME points at the temporary home, and XDG_CONFIG_HOME is removed, so the home configuration
    // path resolves inside that home.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    ProcessOptions options;
    options.environment = environment;
    options.timeout_ms = 300000;
    const QString yt_dlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));

    // The plants work: yt-dlp run plainly in the working folder obeys two of them.
    options.working_directory = work.path();
    const ProcessResult plain = run_process(
        yt_dlp,
        {QStringLiteral("-o"), QStringLiteral("control.%(ext)s"), fixture.service().origin() + "/watch?v=noiseDawn01"},
        options);
    QVERIFY2(plain.exit_status == 0, qPrintable(plain.out + plain.err));
    // Exactly the home and working-folder files were obeyed. The two under out are not in the
    // folders yt-dlp reads here.
    QCOMPARE(QDir(marks.path()).entryList(QDir::Files, QDir::Name), QStringList({"home", "working"}));
    // The marks are removed so that the next run starts with an empty marks folder.
    for (const QString &mark : {QStringLiteral("home"), QStringLiteral("working")})
        QVERIFY(QFile::remove(marks.path(mark)));

    // tunwick-cli started from that folder reads none of them.
    const ProcessResult run = run_process(QStringLiteral(TUNWICK_CLI_PATH),
                                          {QStringLiteral("--json"), QStringLiteral("--yes"),
                                           QStringLiteral("--yt-dlp"), yt_dlp, fixture.write_csv(), out.path()},
                                          options);
    QVERIFY2(run.exit_status == 0, qPrintable(run.out + run.err));
    // The track was really downloaded into the folder whose name holds the "$", so the run reached
    // the point where the marks would be left.
    QVERIFY(QFileInfo(out.path(QStringLiteral("Road $Trip/Noise Band - Static Dawn.m4a"))).size() > 0);
    // No mark at all: none of the four planted files was read.
    QCOMPARE(QDir(marks.path()).entryList(QDir::Files, QDir::Name), QStringList());
}

// Generates main, which makes a QCoreApplication with no GUI and runs every private slot of
// TestCli.
QTEST_GUILESS_MAIN(TestCli)
// A track skipped with Skip Song in the window: the program leaves it out
// ("Skipped by you", counted in the summary, not a failure of the run) until
// --include-skipped, which downloads it and brings it back for later runs.
void TestCli::skipped_tracks_left_out_unless_included()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    // Two tracks with a video id each. The kind of video is left at the Row default.
    fixture.add_track({QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"), QStringLiteral("Hiss"),
                       QStringLiteral("noiseDawn01")});
    fixture.add_track({QStringLiteral("Pink Static"), QStringLiteral("Noise Band"), QStringLiteral("Hiss"),
                       QStringLiteral("pinkStatic1")});
    TempTree out;
    TempTree runs;
    const QString folder = out.path(QStringLiteral("Road Trip"));
    QVERIFY(QDir().mkpath(folder));
    Track pink;
    pink.title = QStringLiteral("Pink Static");
    pink.artists = QStringLiteral("Noise Band");
    pink.album = QStringLiteral("Hiss");
    // Pink Static is marked as skipped by the person before any run. Its title, artists and album
    // match its CSV row, and an empty QString comes back.
    QCOMPARE(DownloadRecord(folder).note_skipped(pink, true), QString());
    const QString csv = fixture.write_csv();
    const QString pink_file = QDir(folder).filePath(QStringLiteral("Noise Band - Pink Static.m4a"));
    const auto run = [&](const QStringList &extra) {
        return run_cli_program(QStringList{QStringLiteral("--json"), QStringLiteral("--yes"),
                                           QStringLiteral("--yt-dlp"), PipelineFixture::ytdlp_program()}
                                   + extra + QStringList{csv, out.path()},
                               fixture.ytdlp_environment(runs.path()));
    };
    // Returns an empty object when no result event for the row arrives, so the boolean checks
    // below read false.
    const auto result_of = [](const CliOutcome &outcome, int row) {
        for (const QJsonObject &event : run_events(json_lines(outcome.out)))
            if (event.value(QStringLiteral("event")).toString() == QLatin1String("result")
                && event.value(QStringLiteral("row")).toInt() == row)
                return event;
        return QJsonObject();
    };

    // The first run leaves Pink Static out and still ends with status 0: a track skipped by the
    // person is not a failure of the run.
    const CliOutcome left_out = run({});
    QCOMPARE(left_out.status, 0);
    QVERIFY2(left_out.out.contains(QStringLiteral("Skipped by you")), qPrintable(left_out.out));
    QVERIFY(result_of(left_out, 1).value(QStringLiteral("skipped_by_you")).toBool());
    QVERIFY(!result_of(left_out, 0).value(QStringLiteral("skipped_by_you")).toBool());
    QVERIFY(!QFileInfo::exists(pink_file));
    // The left-out track is not listed in the playlist either.
    QVERIFY(!read_file_bytes(QDir(folder).filePath(QStringLiteral("Road Trip.m3u"))).contains("Pink Static"));

    // --include-skipped downloads the track and adds it to the playlist.
    const CliOutcome included = run({QStringLiteral("--include-skipped")});
    QCOMPARE(included.status, 0);
    QVERIFY(!result_of(included, 1).value(QStringLiteral("skipped_by_you")).toBool());
    QVERIFY(result_of(included, 1).value(QStringLiteral("downloaded")).toBool());
    QVERIFY(QFileInfo(pink_file).isFile());
    QVERIFY(read_file_bytes(QDir(folder).filePath(QStringLiteral("Road Trip.m3u"))).contains("Pink Static"));
    // The mark is gone from the record after the included run, so later runs without the option
    // take the track as usual.
    QVERIFY(!DownloadRecord(folder).skipped_by_person(pink));
}

#include "test_cli.moc"
