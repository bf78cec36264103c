/*
 * Tests the checks run before a download: locating and probing yt-dlp and ffmpeg, reaching YouTube
 * Music, and building a run plan from a CSV. Most cases are data-driven: a *_data slot lists rows,
 * and the slot of the same name builds a PreflightContext inside a temporary tree with
 * test_context, runs one check, and compares errors, warnings and details with patterns in which
 * placeholders such as {tools} and {tmp} are expanded. Small scripts in the test tools folder act
 * as programs that print nothing, exit with an error or hang. init resets the ffmpeg cache and the
 * service URL before each case.
 */
#include "core/platform/error.h"
#include "core/platform/paths.h"
#include "core/platform/platform.h"
#include "core/platform/ytdlp_versions.h"
#include "core/run/preflight.h"
#include "core/run/run_plan.h"
#include "support/fake_youtube_service.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QtTest>

using namespace tunwick;
using tunwick::testing::FakeRequest;
using tunwick::testing::FakeResponse;
using tunwick::testing::FakeYouTubeService;
using tunwick::testing::TempTree;

namespace {

// Row value meaning no override: override_value turns it into nullopt, so the check searches for
// the tool by itself.
const QString NO_OVERRIDE = QStringLiteral("<none>");
// Probes of the fake tools that hang are cut short; real tools get ample time.
constexpr int SHORT_TIMEOUT_MS = 250;
constexpr int AMPLE_TIMEOUT_MS = 30000;

// Folder of the helper scripts, fixed at build time through TUNWICK_TEST_TOOLS_DIR; cleanPath
// drops doubled separators and .. parts so expected paths compare exactly.
QString tools_dir()
{
    return QDir::cleanPath(QStringLiteral(TUNWICK_TEST_TOOLS_DIR));
}

// Replaces {tools}, {tmp}, {ffmpeg}, {ffmpeg_dir}, {ytdlp} and {ytdlp_dir}.
QString expand(QString text, const TempTree &tree)
{
    // A tool that is not installed expands to an empty path; rows that rely on one are skipped
    // beforehand through needs_missing_tool.
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString ytdlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    text.replace(QStringLiteral("{tools}"), tools_dir());
    text.replace(QStringLiteral("{tmp}"), tree.path());
    text.replace(QStringLiteral("{ffmpeg_dir}"), QFileInfo(ffmpeg).absolutePath());
    text.replace(QStringLiteral("{ffmpeg}"), ffmpeg);
    text.replace(QStringLiteral("{ytdlp_dir}"), QFileInfo(ytdlp).absolutePath());
    text.replace(QStringLiteral("{ytdlp}"), ytdlp);
    return text;
}

// List form, used for expected errors and warnings and for the PATH folders of a row.
QStringList expand(const QStringList &texts, const TempTree &tree)
{
    QStringList list;
    for (const QString &text : texts)
        list << expand(text, tree);
    return list;
}

// True when a text uses an {ffmpeg…} or {ytdlp…} placeholder whose tool is not on this machine's
// PATH. The prefix without a closing brace covers both the file and the _dir form.
bool needs_missing_tool(const QString &text)
{
    return (text.contains(QLatin1String("{ffmpeg"))
            && QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        || (text.contains(QLatin1String("{ytdlp"))
            && QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty());
}

// A pattern matches a whole text; "*" stands for any run of characters.
bool matches(const QString &pattern, const QString &text)
{
    // Each piece between stars is escaped, so dots and brackets in paths match literally, then the
    // pieces are joined with .* and anchored to the whole text. Dot matches newlines, so a star
    // can span several lines of tool output. Example: "Failed to query yt-dlp version: *" matches
    // any message with that start and nothing else before it.
    QStringList pieces;
    for (const QString &piece : pattern.split(QLatin1Char('*')))
        pieces << QRegularExpression::escape(piece);
    const QRegularExpression re(QRegularExpression::anchoredPattern(pieces.join(QStringLiteral(".*"))),
                                QRegularExpression::DotMatchesEverythingOption);
    return re.match(text).hasMatch();
}

// Fails when the sizes differ or any item misses the pattern at the same index, so order counts;
// the message shows both lists joined by " | ".
void compare_patterns(const QStringList &actual, const QStringList &patterns)
{
    bool same = actual.size() == patterns.size();
    for (qsizetype i = 0; same && i < actual.size(); ++i)
        same = matches(patterns[i], actual[i]);
    if (!same)
        QFAIL(qPrintable(QStringLiteral("got [%1], expected [%2]")
                             .arg(actual.join(QStringLiteral(" | ")), patterns.join(QStringLiteral(" | ")))));
}

// A development-mode context inside tree: nothing packaged, no venv, no
// engine, and PATH made of the given folders only.
PreflightContext test_context(const TempTree &tree, const QStringList &path_folders)
{
    PreflightContext context;
    LocationContext &location = context.location;
    location.platform = platform_identifier();
    // An empty QProcessEnvironment, so only the PATH set below reaches the checks and the real one
    // never does.
    location.environment = QProcessEnvironment();
    // With no folders given, PATH holds a single empty folder, so any search on PATH finds
    // nothing.
    const QString empty_bin = tree.mkdir(QStringLiteral("emptybin"));
    location.environment.insert(QStringLiteral("PATH"),
                                path_folders.isEmpty() ? empty_bin : path_folders.join(QDir::listSeparator()));
    // project is only a path here; lay_out may create a packaged ffmpeg under it for a row.
    location.project_root = tree.path(QStringLiteral("project"));
    location.executable_path = tree.path(QStringLiteral("build/tunwick"));
    location.current_dir = tree.mkdir(QStringLiteral("cwd"));
    location.home_dir = tree.mkdir(QStringLiteral("home"));
    // No engine: loading reports false and asking its version throws, which
    // engine_version_failure_is_a_warning relies on when it turns loading on alone.
    location.engine_loadable = [] { return false; };
    context.engine_version = []() -> QString { throw Error(QStringLiteral("engine missing")); };
    const QString project = tree.path(QStringLiteral("project"));
    // A path containing slow or lying under the project folder gets the short limit, so the
    // hanging script, also when copied in as the packaged ffmpeg, is cut off in a quarter second;
    // an installed ffmpeg gets 30 seconds.
    context.ffmpeg_timeout_ms = [project](const QString &path) {
        const bool hangs = path.contains(QLatin1String("slow")) || path.startsWith(project);
        return hangs ? SHORT_TIMEOUT_MS : AMPLE_TIMEOUT_MS;
    };
    // The yt-dlp limit stays long; ytdlp_check shortens it only for its slow row.
    context.ytdlp_timeout_ms = AMPLE_TIMEOUT_MS;
    // A day before any yt-dlp release: the checks of a version's age and of
    // the JavaScript runtime it needs have their own table (freshness).
    context.today = QDate(2000, 1, 1);
    return context;
}

// Copies each "destination<=source" pair into tree, keeping the source's permissions.
void lay_out(const TempTree &tree, const QStringList &layout)
{
    // Each entry is split at <=; parent folders are made first because QFile::copy does not create
    // them, and a failed copy reports the entry.
    for (const QString &entry : layout) {
        const QStringList parts = entry.split(QStringLiteral("<="));
        const QString target = tree.path(parts[0]);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QVERIFY2(QFile::copy(expand(parts[1], tree), target), qPrintable(entry));
    }
}

// Maps a row's override text to the optional path the checks take: NO_OVERRIDE becomes nullopt,
// any other text is expanded.
std::optional<QString> override_value(const QString &text, const TempTree &tree)
{
    if (text == NO_OVERRIDE)
        return std::nullopt;
    return expand(text, tree);
}

} // namespace

class TestPreflight : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each row: the ffmpeg cache is cleared so one row's probe result does not answer
    // the next, and the service URL is set to a local port that the network rows expect to refuse.
    void init()
    {
        reset_ffmpeg_cache_for_tests();
        qputenv("TUNWICK_YTMUSIC_URL", "http://127.0.0.1:9");
    }

    // Rows: the override, PATH folders, whether the engine loads, and the expected errors,
    // warnings and yt-dlp detail. A detail names the path and then, in brackets, the version,
    // unknown when the tool prints nothing, or the printed line itself as the warning-first row
    // shows.
    void ytdlp_check_data()
    {
        QTest::addColumn<QString>("override_path");
        QTest::addColumn<QStringList>("path_folders");
        QTest::addColumn<bool>("engine");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QString>("detail"); // empty: "yt-dlp" stays unset

        const QStringList none;
        const QString invalid = QStringLiteral("yt-dlp override invalid: ");
        QTest::newRow("override names a folder")
            << "{tmp}/folder" << none << false << QStringList{invalid + "{tmp}/folder"} << none << "";
        QTest::newRow("override names a missing file")
            << "{tmp}/missing/yt-dlp" << none << false << QStringList{invalid + "{tmp}/missing/yt-dlp"} << none << "";
#ifndef Q_OS_WIN
        // Windows has no execute bit, so this row exists only on other systems.
        QTest::newRow("override without execute permission")
            << "{tmp}/plain_file" << none << false << QStringList{invalid + "{tmp}/plain_file"} << none << "";
#endif
        // The override is cleaned before use: the .. part and the double slash are gone from the
        // detail.
        QTest::newRow("override in normal form") << "{tools}/../tools//preflight_silent_tool" << none << false << none
                                                 << none << "{tools}/preflight_silent_tool (unknown)";
        QTest::newRow("prints nothing") << "{tools}/preflight_silent_tool" << none << false << none << none
                                        << "{tools}/preflight_silent_tool (unknown)";
        QTest::newRow("warning line first")
            << "{tools}/preflight_warning_first" << none << false << none << none
            << "{tools}/preflight_warning_first (WARNING: ignoring unreadable configuration)";
        // Printing a version and then exiting with 1 gives a warning, not an error, and the detail
        // still shows that version.
        QTest::newRow("version then exit 1")
            << "{tools}/preflight_failing_version" << none << false << none
            << QStringList{"yt-dlp returned a non-zero exit code when checking the version."}
            << "{tools}/preflight_failing_version (2099.01.01)";
        // Cut short by the short yt-dlp limit that ytdlp_check sets when the override contains
        // slow; no detail is set.
        QTest::newRow("probe times out")
            << "{tools}/preflight_slow_tool" << none << false << none
            << QStringList{"Failed to query yt-dlp version: {tools}/preflight_slow_tool timed out*"} << "";
        QTest::newRow("probe cannot start")
            << "{tmp}/garbage_tool" << none << false << none << QStringList{"Failed to query yt-dlp version: *"} << "";
        // No override, no engine and an empty PATH: nothing is found, and that is an error.
        QTest::newRow("not found") << NO_OVERRIDE << none << false
                                   << QStringList{"yt-dlp binary not found (venv or system PATH)."} << none << "";
        // 20* accepts whatever version the installed yt-dlp reports, as long as it starts with 20.
        QTest::newRow("found on PATH") << NO_OVERRIDE << QStringList{"{ytdlp_dir}"} << false << none << none
                                       << "{ytdlp} (20*)";
        // With the engine loadable and no override, the detail names the bundled module and the
        // engine's version.
        QTest::newRow("engine answers") << NO_OVERRIDE << none << true << none << none << "bundled module (2025.10.22)";
    }

    void ytdlp_check()
    {
        QFETCH(QString, override_path);
        QFETCH(QStringList, path_folders);
        QFETCH(bool, engine);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, warnings);
        QFETCH(QString, detail);
        // Skip when the row's PATH or detail needs a yt-dlp this machine lacks.
        if (needs_missing_tool(path_folders.join(QString()) + detail))
            QSKIP("yt-dlp is not installed");

        TempTree tree;
        // Files the override rows name: a folder, a script written without execute permission, and
        // an executable file whose bytes are not a program.
        tree.mkdir(QStringLiteral("folder"));
        tree.write(QStringLiteral("plain_file"), "#!/bin/sh\necho 1\n", false);
        tree.write(QStringLiteral("garbage_tool"), QByteArray("\x01\x02 not a program\n"), true);
        PreflightContext context = test_context(tree, expand(path_folders, tree));
        if (override_path.contains(QLatin1String("slow")))
            context.ytdlp_timeout_ms = SHORT_TIMEOUT_MS;
        if (engine) {
            context.location.engine_loadable = [] { return true; };
            context.engine_version = [] { return QStringLiteral("2025.10.22"); };
        }

        QStringList found_errors;
        QStringList found_warnings;
        OrderedTextMap details;
        // The check appends to both lists and sets at most the yt-dlp detail; all three are
        // compared below.
        _check_yt_dlp(found_errors, found_warnings, details, override_value(override_path, tree), context);

        compare_patterns(found_errors, expand(errors, tree));
        compare_patterns(found_warnings, expand(warnings, tree));
        if (detail.isEmpty()) {
            QVERIFY(details.is_empty());
        } else {
            QCOMPARE(details.keys(), QStringList{"yt-dlp"});
            compare_patterns({details.value(QStringLiteral("yt-dlp"))}, {expand(detail, tree)});
        }
    }

    void engine_version_failure_is_a_warning()
    {
        TempTree tree;
        PreflightContext context = test_context(tree, {});
        // The engine loads but its version call throws the Error from test_context: the message
        // becomes a warning, not an error, and no detail is set.
        context.location.engine_loadable = [] { return true; };
        QStringList errors;
        QStringList warnings;
        OrderedTextMap details;
        _check_yt_dlp(errors, warnings, details, std::nullopt, context);
        QCOMPARE(errors, QStringList());
        QCOMPARE(warnings, QStringList{"Failed to query bundled yt-dlp version: engine missing"});
        QVERIFY(details.is_empty());
    }

    // The yt-dlp in use is named with its version; an old one, or a current
    // one without the JavaScript runtime it needs, draws a warning.
    void freshness_data()
    {
        QTest::addColumn<QString>("version"); // what the yt-dlp reports; "engine:…" for the engine's module
        QTest::addColumn<bool>("in_venv"); // the yt-dlp lies in a Python environment, beside its pip
        QTest::addColumn<QStringList>("runtimes"); // put on PATH
        QTest::addColumn<QStringList>("warnings"); // {tool}: the yt-dlp's path, {tmp}: the tree

        const QStringList none;
        // stale takes the version, the age in days with a thousands separator, and the update
        // command. The command follows where yt-dlp lies: its own -U for a loose file, the pip
        // beside it in a Python environment, or the CLI's update for the engine's module.
        const QString stale = QStringLiteral("yt-dlp %1 is %2 days old; YouTube often breaks older versions. "
                                             "Update it: %3");
        const QString needs_runtime = QStringLiteral("yt-dlp %1 needs a JavaScript runtime for YouTube and finds "
                                                     "no Deno. Install one: tunwick-cli --update-tools");
        QTest::newRow("Debian 12's release")
            << "2023.03.04" << false << none << QStringList{stale.arg("2023.03.04", "1,018", "{tool} -U")};
        QTest::newRow("in a Python environment: its pip updates it")
            << "2023.03.04" << true << none
            << QStringList{stale.arg("2023.03.04", "1,018", "{tmp}/venv/bin/pip install -U \"yt-dlp[default]\"")};
        QTest::newRow("the system's module in the engine: Tunwick's own copy")
            << "engine:2023.03.04" << false << QStringList{"node"}
            << QStringList{stale.arg("2023.03.04", "1,018", "tunwick-cli --update-tools")};
        // Measured from the fixed today that freshness sets, this row is 90 days old and draws
        // nothing while the next is 91 and is warned, so the limit lies between them.
        QTest::newRow("90 days is not old yet") << "2025.09.17" << false << none << none;
        QTest::newRow("91 days is") << "2025.09.16" << false << none
                                    << QStringList{stale.arg("2025.09.16", "91", "{tool} -U")};
        QTest::newRow("older than 2025.11 needs no runtime") << "2025.10.22" << false << none << none;
        QTest::newRow("2025.11 without a runtime")
            << "2025.11.12" << false << none << QStringList{needs_runtime.arg("2025.11.12")};
        QTest::newRow("engine without a runtime")
            << "engine:2025.12.08" << false << none << QStringList{needs_runtime.arg("2025.12.08")};
        // A script named deno on PATH satisfies the runtime check; the next row shows that one
        // named node does not.
        QTest::newRow("deno on PATH") << "2025.11.12" << false << QStringList{"deno"} << none;
        // yt-dlp takes Node.js only when its configuration says so, and Debian's is too old for it.
        QTest::newRow("node on PATH is no runtime of its own")
            << "2025.12.08" << false << QStringList{"node"} << QStringList{needs_runtime.arg("2025.12.08")};
    }

    void freshness()
    {
        QFETCH(QString, version);
        QFETCH(bool, in_venv);
        QFETCH(QStringList, runtimes);
        QFETCH(QStringList, warnings);

        TempTree tree;
        // Each runtime is a tiny executable script in the runtimes folder, and that folder is the
        // only PATH entry.
        for (const QString &runtime : runtimes)
            tree.write(QStringLiteral("runtimes/") + runtime, "#!/bin/sh\necho v1\n", true);
        PreflightContext context = test_context(tree, {tree.mkdir(QStringLiteral("runtimes"))});
        context.location.platform = QStringLiteral("linux");
        // A fixed today makes the ages in the rows exact, whatever day the test runs.
        context.today = QDate(2025, 12, 16);
        std::optional<QString> override_path;
        QString tool = INTERNAL_YTDLP;
        // Engine rows leave override_path empty and let the engine answer; mid(7) drops the seven
        // characters of "engine:".
        if (version.startsWith(QLatin1String("engine:"))) {
            const QString engine = version.mid(7);
            context.location.engine_loadable = [] { return true; };
            context.engine_version = [engine] { return engine; };
            version = engine;
        } else {
            // Other rows write a script that prints the version and pass it as the override; a
            // Python-environment row also puts a pip script beside it.
            tool = tree.write(in_venv ? QStringLiteral("venv/bin/yt-dlp") : QStringLiteral("tools/yt-dlp"),
                              "#!/bin/sh\necho " + version.toUtf8() + "\n", true);
            if (in_venv)
                tree.write(QStringLiteral("venv/bin/pip"), "#!/bin/sh\n", true);
            override_path = tool;
        }

        QStringList errors;
        QStringList found;
        OrderedTextMap details;
        _check_yt_dlp(errors, found, details, override_path, context);
        QCOMPARE(errors, QStringList());
        // The detail is the path with the version, or the bundled module's form when the engine
        // answered.
        QCOMPARE(details.value(QStringLiteral("yt-dlp")),
                 tool == INTERNAL_YTDLP ? "bundled module (" + version + ")" : tool + " (" + version + ")");
        QStringList expected;
        // {tmp} and the other placeholders are expanded first, then {tool}, which expand does not
        // know.
        for (const QString &warning : warnings)
            expected << expand(warning, tree).replace(QStringLiteral("{tool}"), tool);
        compare_patterns(found, expected);
    }

    // What a yt-dlp executable says its version is, asked once per file.
    void version_probe_data()
    {
        // Rows for probe_ytdlp_version: a version on stdout is taken even after a warning on
        // stderr, while a non-version line, a failing exit or no output gives an empty text.
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("version");
        QTest::newRow("release") << QByteArray("echo 2025.10.22") << "2025.10.22";
        QTest::newRow("nightly build") << QByteArray("echo 2025.10.22.232816") << "2025.10.22.232816";
        QTest::newRow("a warning first") << QByteArray("echo 'WARNING: odd config' >&2; echo 2025.10.22")
                                         << "2025.10.22";
        QTest::newRow("no version") << QByteArray("echo 'yt-dlp: error: no such option'") << "";
        QTest::newRow("version, then failure") << QByteArray("echo 2025.10.22; exit 1") << "";
        QTest::newRow("nothing") << QByteArray("true") << "";
    }

    void version_probe()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, version);
        TempTree tree;
        // The row's script behind a shell line, written executable.
        const QString tool = tree.write(QStringLiteral("yt-dlp"), "#!/bin/sh\n" + script + "\n", true);
        QCOMPARE(probe_ytdlp_version(tool), version);

        // The same file is not asked again; an updated one is.
        const QString counter = tree.path(QStringLiteral("asked"));
        // The rewritten script appends one newline to counter on each run and prints another
        // version. The first call returns that version, so a changed file is asked again; the
        // second call returns it too while counter holds one byte, so the tool ran once.
        tree.write(QStringLiteral("yt-dlp"), "#!/bin/sh\necho >> '" + counter.toUtf8() + "'\necho 2026.01.29\n", true);
        QCOMPARE(probe_ytdlp_version(tool), QStringLiteral("2026.01.29"));
        QCOMPARE(probe_ytdlp_version(tool), QStringLiteral("2026.01.29"));
        QCOMPARE(QFile(counter).size(), 1);
    }

    void ffmpeg_check_data()
    {
        QTest::addColumn<QString>("override_path");
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QStringList>("path_folders");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QString>("detail"); // empty: "ffmpeg" stays unset

        const QStringList none;
        const QString slow = QStringLiteral("{tools}/preflight_slow_tool");
        const QString fallback_warning =
            QStringLiteral("Bundled ffmpeg timed out during preflight; using system ffmpeg at %1.");
        QTest::newRow("override invalid") << "{tmp}/missing/ffmpeg" << none << none
                                          << QStringList{"ffmpeg override invalid: {tmp}/missing/ffmpeg"} << none << "";
        // An override that answers puts only its path in the detail, unlike yt-dlp, which adds the
        // version.
        QTest::newRow("override answers") << "{ffmpeg}" << none << none << none << none << "{ffmpeg}";
        QTest::newRow("override exits 1")
            << "{tools}/preflight_failing_version" << none << none
            << QStringList{"ffmpeg responded with a non-zero exit code. Verify the bundled binary works."} << none
            << "{tools}/preflight_failing_version";
        // A file that cannot start is still named in the detail, while the error says ffmpeg is
        // unavailable.
        QTest::newRow("probe cannot start") << "{tmp}/garbage_tool" << none << none
                                            << QStringList{"ffmpeg unavailable: *"} << none << "{tmp}/garbage_tool";
        QTest::newRow("found on PATH") << NO_OVERRIDE << none << QStringList{"{ffmpeg_dir}"} << none << none
                                       << "{ffmpeg}";
        QTest::newRow("not found") << NO_OVERRIDE << none << none
                                   << QStringList{"ffmpeg unavailable: ffmpeg binary not found (packaged or system)."}
                                   << none << "";
        // The slow override times out and PATH is empty, so no fallback exists: an error, and the
        // detail keeps the slow path.
        QTest::newRow("time-out, no ffmpeg on PATH")
            << slow << none << none << QStringList{"ffmpeg unavailable: " + slow + " timed out*"} << none << slow;
        // The override is the same file that PATH offers, and its path contains slow: the error
        // names that file alone, with no fallback wording and no warning.
        QTest::newRow("time-out of the ffmpeg found on PATH")
            << "{tmp}/slowbin/ffmpeg" << QStringList{"slowbin/ffmpeg<=" + slow} << QStringList{"{tmp}/slowbin"}
            << QStringList{"ffmpeg unavailable: {tmp}/slowbin/ffmpeg timed out*"} << none << "{tmp}/slowbin/ffmpeg";
        // Slow override with a working ffmpeg on PATH: a warning naming the system ffmpeg, no
        // error, and the detail moves to the system path.
        QTest::newRow("time-out, system ffmpeg answers") << slow << none << QStringList{"{ffmpeg_dir}"} << none
                                                         << QStringList{fallback_warning.arg("{ffmpeg}")} << "{ffmpeg}";
        // No override: the slow script laid out under project/resources/ffmpeg and the platform
        // key is chosen first, times out because it lies under the project folder, and the ffmpeg
        // on PATH takes over.
        QTest::newRow("packaged ffmpeg times out, system ffmpeg answers")
            << NO_OVERRIDE << QStringList{"project/resources/ffmpeg/" + platform_key() + "/ffmpeg<=" + slow}
            << QStringList{"{ffmpeg_dir}"} << none << QStringList{fallback_warning.arg("{ffmpeg}")} << "{ffmpeg}";
        // The fallback runs the failing script: the warning that it was chosen and an error for
        // its exit status both appear, and the detail names the fallback.
        QTest::newRow("time-out, system ffmpeg exits 1")
            << slow << QStringList{"failbin/ffmpeg<={tools}/preflight_failing_version"} << QStringList{"{tmp}/failbin"}
            << QStringList{"System ffmpeg responded with a non-zero exit code during fallback."}
            << QStringList{fallback_warning.arg("{tmp}/failbin/ffmpeg")} << "{tmp}/failbin/ffmpeg";
        // Both probes hang: one error carrying the fallback's time-out, no warning, and the detail
        // stays on the first, slow path.
        QTest::newRow("time-out, system ffmpeg times out too")
            << slow << QStringList{"slowsys/ffmpeg<=" + slow} << QStringList{"{tmp}/slowsys"}
            << QStringList{"ffmpeg unavailable: bundled probe timed out and system fallback failed: "
                           "{tmp}/slowsys/ffmpeg timed out*"}
            << none << slow;
    }

    void ffmpeg_check()
    {
        QFETCH(QString, override_path);
        QFETCH(QStringList, layout);
        QFETCH(QStringList, path_folders);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, warnings);
        QFETCH(QString, detail);
        // Skip when the override or PATH needs an ffmpeg this machine lacks.
        if (needs_missing_tool(override_path + path_folders.join(QString())))
            QSKIP("ffmpeg is not installed");

        TempTree tree;
        tree.write(QStringLiteral("garbage_tool"), QByteArray("\x01\x02 not a program\n"), true);
        lay_out(tree, layout);
        const PreflightContext context = test_context(tree, expand(path_folders, tree));

        QStringList found_errors;
        QStringList found_warnings;
        OrderedTextMap details;
        _check_ffmpeg(found_errors, found_warnings, details, override_value(override_path, tree), context);

        compare_patterns(found_errors, expand(errors, tree));
        compare_patterns(found_warnings, expand(warnings, tree));
        if (detail.isEmpty()) {
            QVERIFY(details.is_empty());
        } else {
            QCOMPARE(details.keys(), QStringList{"ffmpeg"});
            // Compared exactly here, not as a pattern, since ffmpeg details carry no version.
            QCOMPARE(details.value(QStringLiteral("ffmpeg")), expand(detail, tree));
        }
    }

    // Only a macOS path in a _MEI folder gets 20000 ms; the same folder on Linux or Windows, and
    // other macOS paths, get 5000 ms.
    void ffmpeg_probe_timeout_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("expected_ms");
        const QString unpacked = QStringLiteral("/private/var/folders/x/_MEI12345/ffmpeg");
        QTest::newRow("macOS unpack folder") << "darwin" << unpacked << 20000;
        QTest::newRow("macOS elsewhere") << "darwin"
                                         << "/Applications/Tunwick.app/ffmpeg" << 5000;
        QTest::newRow("Linux unpack folder") << "linux"
                                             << "/tmp/_MEI12345/ffmpeg" << 5000;
        QTest::newRow("Windows unpack folder") << "win32"
                                               << "C:/Temp/_MEI12345/ffmpeg.exe" << 5000;
    }

    void ffmpeg_probe_timeout()
    {
        QFETCH(QString, platform);
        QFETCH(QString, path);
        QFETCH(int, expected_ms);
        QCOMPARE(_ffmpeg_probe_timeout(path, platform), expected_ms);
    }

    // answer is a status number, 302-N for a redirect to a page answering N, dead for a refused
    // port, dns for a name that cannot be looked up, or stall for a request never answered. Any
    // HTTP answer other than 200 only warns; getting no answer at all is an error.
    void network_check_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("warning"); // empty: none, and details "network" is set unless there is an error
        QTest::addColumn<QString>("error"); // empty: none; nothing answered at all stops the run

        QTest::newRow("200") << "200"
                             << ""
                             << "";
        QTest::newRow("302 to a page answering 200") << "302-200"
                                                     << ""
                                                     << "";
        QTest::newRow("404") << "404"
                             << "Network check returned HTTP 404 when reaching {url}."
                             << "";
        QTest::newRow("429") << "429"
                             << "Network check returned HTTP 429 when reaching {url}."
                             << "";
        QTest::newRow("503") << "503"
                             << "Network check returned HTTP 503 when reaching {url}."
                             << "";
        QTest::newRow("302 to a page answering 503") << "302-503"
                                                     << "Network check returned HTTP 503 when reaching {url}."
                                                     << "";
        QTest::newRow("dead port") << "dead"
                                   << ""
                                   << "No connection to YouTube Music: the connection to 127.0.0.1:9 was refused";
        QTest::newRow("name not found")
            << "dns"
            << ""
            << "No connection to YouTube Music: the name tunwick-test.invalid could not be looked up";
        // 0.25 s is SHORT_TIMEOUT_MS, which network_check sets as network_timeout_ms.
        QTest::newRow("no answer") << "stall"
                                   << ""
                                   << "No connection to YouTube Music: {host} did not answer within 0.25 s";
    }

    void network_check()
    {
        QFETCH(QString, answer);
        QFETCH(QString, warning);
        QFETCH(QString, error);
        FakeYouTubeService service;
        // Makes a handler that answers each request with the given status and a short body.
        const auto reply = [](int status) {
            return [status](const FakeRequest &) {
                FakeResponse response;
                response.status = status;
                response.body = "page";
                return response;
            };
        };
        // Redirect rows: / sends a 302 to /landing, which answers with the number after the dash,
        // e.g. 302-503 gives mid(4), which is 503.
        if (answer.startsWith(QLatin1String("302"))) {
            service.route("GET", QStringLiteral("/"), [](const FakeRequest &) {
                FakeResponse response;
                response.status = 302;
                response.headers.append(qMakePair(QByteArray("Location"), QByteArray("/landing")));
                return response;
            });
            service.route("GET", QStringLiteral("/landing"), reply(answer.mid(4).toInt()));
        } else if (answer == QLatin1String("stall")) {
            service.route("GET", QStringLiteral("/"), [](const FakeRequest &) {
                FakeResponse response;
                response.stall = true;
                return response;
            });
        } else if (answer != QLatin1String("dead") && answer != QLatin1String("dns")) {
            service.route("GET", QStringLiteral("/"), reply(answer.toInt()));
        }
        QString url = service.origin();
        if (answer == QLatin1String("dead"))
            url = QStringLiteral("http://127.0.0.1:9");
        else if (answer == QLatin1String("dns"))
            url = QStringLiteral("http://tunwick-test.invalid");
        // The check reads its target from this variable, replacing the value init set.
        qputenv("TUNWICK_YTMUSIC_URL", url.toUtf8());

        TempTree tree;
        PreflightContext context = test_context(tree, {});
        // The short limit lets the stall row fail after a quarter second rather than waiting out
        // the default.
        context.network_timeout_ms = SHORT_TIMEOUT_MS;
        QStringList errors;
        QStringList warnings;
        OrderedTextMap details;
        _check_network(errors, warnings, details, context);

        // {host} becomes the URL's authority, host and port, as the stall error prints it.
        QCOMPARE(errors,
                 error.isEmpty()
                     ? QStringList()
                     : QStringList{QString(error).replace(QStringLiteral("{host}"), QUrl(url).authority())});
        // An error leaves warnings and details empty; a clean answer sets the network detail to
        // the URL followed by OK; a warning sets no detail.
        if (!error.isEmpty()) {
            QCOMPARE(warnings, QStringList());
            QVERIFY(details.is_empty());
        } else if (warning.isEmpty()) {
            QCOMPARE(warnings, QStringList());
            QCOMPARE(details.keys(), QStringList{"network"});
            QCOMPARE(details.value(QStringLiteral("network")), url + QStringLiteral(" OK"));
        } else {
            compare_patterns(warnings, {QString(warning).replace(QStringLiteral("{url}"), url)});
            QVERIFY(details.is_empty());
        }
        if (answer.startsWith(QLatin1String("302"))) {
            // The redirect is followed. (Over a kept-alive connection Qt now and
            // then sends the first request twice; the service keeps connections
            // alive as real ones do, so only the order is certain.)
            const QList<FakeRequest> requests = service.requests();
            QVERIFY(requests.size() >= 2);
            QCOMPARE(requests.first().path, QStringLiteral("/"));
            QCOMPARE(requests.last().path, QStringLiteral("/landing"));
            // Exactly one request reached /landing, however many times / was sent.
            QCOMPARE(std::count_if(requests.begin(), requests.end(),
                                   [](const FakeRequest &r) { return r.path == QLatin1String("/landing"); }),
                     1);
        }
    }

    // YouTube Music out of reach stops the run before anything is offered:
    // a missing yt-dlp that Tunwick's own copy would replace is not offered
    // (nothing could be fetched), and no newer release is looked for.
    void unreachable_service_offers_no_tools_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("reachable: the tools are offered") << true;
        QTest::newRow("nothing answers: an error, no offer") << false;
    }

    void unreachable_service_offers_no_tools()
    {
        QFETCH(bool, reachable);
        FakeYouTubeService service;
        // Only the reachable row exports the service's URL; the other keeps the refused port init
        // set.
        if (reachable)
            service.export_environment();
        TempTree tree;
        PreflightContext context = test_context(tree, {});
        context.location.platform = QStringLiteral("linux");
        // A tools folder inside the tree, so a missing yt-dlp can be offered when the service is
        // reachable.
        context.location.tools_dir = tree.path(QStringLiteral("tools"));
        context.network_timeout_ms = SHORT_TIMEOUT_MS;
        // The update check is on and fetch_latest_ytdlp counts its calls, so the unreachable row
        // can prove no release was looked for.
        context.update_check = true;
        int release_looks = 0;
        context.fetch_latest_ytdlp = [&release_looks](QString *error) {
            ++release_looks;
            *error = QStringLiteral("not asked in this test");
            return QString();
        };

        const PreflightCheckResult result = run_preflight_checks(context, std::nullopt, std::nullopt);

        const QString no_connection =
            QStringLiteral("No connection to YouTube Music: the connection to 127.0.0.1:9 was refused");
        QCOMPARE(result.errors.contains(no_connection), !reachable);
        // tools_offer_mb holds a value exactly when the service is reachable.
        QCOMPARE(result.tools_offer_mb.has_value(), reachable);
        if (!reachable)
            QCOMPARE(release_looks, 0);
    }

    void later_checks_run_after_a_failed_one()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("ffmpeg is not installed");
        FakeYouTubeService service;
        service.export_environment();
        TempTree tree;
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        const QString missing = tree.path(QStringLiteral("missing/yt-dlp"));

        const PreflightCheckResult result = run_preflight_checks(test_context(tree, {}), missing, ffmpeg);

        // The missing yt-dlp override is the only error; ffmpeg and network still run afterwards
        // and fill their details in that order, with no warnings.
        QCOMPARE(result.errors, QStringList{"yt-dlp override invalid: " + missing});
        QCOMPARE(result.warnings, QStringList());
        QCOMPARE(result.details.keys(), (QStringList{"ffmpeg", "network"}));
        QCOMPARE(result.details.value(QStringLiteral("network")), service.origin() + " OK");
    }

    void clean_run_keeps_the_order_of_the_checks()
    {
        FakeYouTubeService service;
        service.export_environment();
        TempTree tree;
        const QString silent = tools_dir() + QStringLiteral("/preflight_silent_tool");

        // Both overrides are the silent script; the details keep the order of the checks: yt-dlp,
        // ffmpeg, network.
        const PreflightCheckResult result = run_preflight_checks(test_context(tree, {}), silent, silent);

        QCOMPARE(result.errors, QStringList());
        QCOMPARE(result.warnings, QStringList());
        const QList<OrderedTextMap::Item> expected = {
            {"yt-dlp", silent + " (unknown)"}, {"ffmpeg", silent}, {"network", service.origin() + " OK"}};
        QCOMPARE(result.details.items(), expected);
    }

    void skip_network_sends_nothing()
    {
        FakeYouTubeService service;
        service.export_environment();
        const QString silent = tools_dir() + QStringLiteral("/preflight_silent_tool");

        // The process's own context: the overrides decide the tools.
        const PreflightCheckResult result = run_preflight_checks(silent, silent, true);

        QCOMPARE(result.errors, QStringList());
        QCOMPARE(result.warnings, QStringList());
        // The third argument skips the network check: no network detail is set and no request
        // reaches the service.
        QCOMPARE(result.details.keys(), (QStringList{"yt-dlp", "ffmpeg"}));
        QCOMPARE(service.requests().size(), 0);
    }

    // A Start names the first of the person's inputs that is wrong, in the
    // order the person sets them up: the CSV, its tracks, the output folder,
    // the cookies file.
    void plan_refuses_the_first_wrong_input_data()
    {
        QTest::addColumn<QByteArray>("csv"); // empty: no file
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<bool>("output_is_file");
        QTest::addColumn<bool>("cookies_missing");
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("sentence"); // its start
        // two has one track in the playlist Mix and one in Other.
        const QByteArray two = "Track name,Artist name,Playlist name\nOne,Band,Mix\nTwo,Band,Other\n";
        // Each row also leaves every later input wrong, so the refusal shows which check runs
        // first: a missing CSV wins over a file as output and over missing cookies.
        QTest::newRow("csv missing, output a file")
            << QByteArray() << QString() << true << true << int(RunRefusal::CsvMissing) << "CSV file not found: ";
        // A CSV without the expected columns is refused as unusable; the empty start accepts any
        // sentence.
        QTest::newRow("no columns, output a file")
            << QByteArray("a,b\n1,2\n") << QString() << true << true << int(RunRefusal::CsvUnusable) << "";
        QTest::newRow("header only, output a file")
            << QByteArray("Track name,Artist name\n") << QString() << true << true << int(RunRefusal::NoTracks)
            << "No tracks found in the CSV.";
        QTest::newRow("playlist not in the CSV") << two << "Elsewhere" << true << true << int(RunRefusal::NoTracks)
                                                 << "No tracks of the playlist 'Elsewhere' found in the CSV.";
        QTest::newRow("output a file, cookies missing")
            << two << QString() << true << true << int(RunRefusal::OutputFolder) << "Output is a file, not a folder.";
        QTest::newRow("cookies missing") << two << QString() << false << true << int(RunRefusal::CookiesFile)
                                         << "Cookies file not found: ";
        // The one row that can start: the filter keeps only the Other track and a real cookies
        // file exists.
        QTest::newRow("all fine, one playlist") << two << "Other" << false << false << int(RunRefusal::None) << "";
    }

    void plan_refuses_the_first_wrong_input()
    {
        QFETCH(QByteArray, csv);
        QFETCH(QString, playlist);
        QFETCH(bool, output_is_file);
        QFETCH(bool, cookies_missing);
        QFETCH(int, refusal);
        QFETCH(QString, sentence);
        TempTree tree;
        // An empty csv column means the path is passed but no file is written there.
        const QString csv_path =
            csv.isEmpty() ? tree.path(QStringLiteral("absent.csv")) : tree.write(QStringLiteral("list.csv"), csv);
        // out is either an existing file or a path not yet created; the passing row shows a
        // missing folder is accepted.
        const QString out = output_is_file ? tree.write(QStringLiteral("out")) : tree.path(QStringLiteral("out"));
        RunOptions options;
        options.cookies_file = cookies_missing
            ? tree.path(QStringLiteral("cookies.txt"))
            : tree.write(QStringLiteral("cookies.txt"), "# Netscape HTTP Cookie File\n");
        const std::optional<QString> filter = playlist.isEmpty() ? std::nullopt : std::optional<QString>(playlist);

        const RunPlan plan = plan_run(csv_path, out, filter, options);
        QCOMPARE(int(plan.refusal), refusal);
        // can_start agrees with the absence of a problem in every row.
        QCOMPARE(plan.can_start(), !plan.problem.has_value());
        if (!plan.can_start()) {
            QVERIFY2(plan.problem->sentence.startsWith(sentence), qPrintable(plan.problem->sentence));
            // A refused plan carries no tracks.
            QVERIFY(plan.tracks.isEmpty());
            return;
        }
        // The filter's tracks only, and the run named after its playlist.
        QCOMPARE(plan.tracks.size(), 1);
        QCOMPARE(plan.tracks.first().title, QStringLiteral("Two"));
        QCOMPARE(plan.playlist_name, QStringLiteral("Other"));
        // RunOptions left at its defaults gives the plan the pacing label of
        // YOUTUBE_MITIGATION_NONE.
        QCOMPARE(plan.pacing.label, YOUTUBE_MITIGATION_NONE.label);
    }
};

// GUI-less main: these checks build no widgets, unlike the playlist tests.
QTEST_GUILESS_MAIN(TestPreflight)
#include "test_preflight.moc"
