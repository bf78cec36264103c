/*
 * Tests the platform path rules: where resources, splash and icon images, ffmpeg and yt-dlp are
 * found, how platform names map to keys, and how paths resolve through links. Each test builds a
 * LocationContext inside a fresh TempTree, so the functions under test see only files the test
 * writes. The real environment does not reach them, and PATH points at an empty folder unless a
 * test sets one. Data-driven tests pair a _data slot that fills QTest rows with the slot of the
 * same name that fetches them. Tests that depend on the process's working folder switch into the
 * context's current folder and switch back afterwards.
 */
#include "core/platform/error.h"
#include "core/platform/paths.h"
#include "core/platform/ytdlp_versions.h"
#include "support/temp_tree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace tunwick;
using tunwick::testing::TempTree;

namespace {

// A development-mode context laid out inside a temporary tree: the project
// under project/, the executable in build/, the current folder cwd/, and an
// empty PATH unless a test sets one.
LocationContext dev_context(const TempTree &tree, const QString &platform = QStringLiteral("linux"))
{
    LocationContext context;
    context.platform = platform;
    // Starts from an empty environment so nothing from the real process, such as the user's PATH,
    // FFMPEG_BIN or YTDLP_BIN, can influence a lookup.
    context.environment = QProcessEnvironment();
    // PATH names emptybin, which this helper never creates, so a PATH lookup finds nothing until a
    // test inserts another PATH.
    context.environment.insert(QStringLiteral("PATH"), tree.path(QStringLiteral("emptybin")));
    context.project_root = tree.path(QStringLiteral("project"));
    context.executable_path = tree.path(QStringLiteral("build/tunwick"));
    context.current_dir = tree.path(QStringLiteral("cwd"));
    context.home_dir = tree.path(QStringLiteral("home"));
    // No in-process engine by default; ytdlp_resolution replaces this and engine_version to
    // simulate one.
    context.engine_loadable = [] { return false; };
    // Only the current and build folders are made here; project/ and home/ exist only once a test
    // writes into them, so the dev row of resource_base_rules expects a project/resources that was
    // never created.
    QDir().mkpath(context.current_dir);
    QDir().mkpath(tree.path(QStringLiteral("build")));
    return context;
}

// Turns the development layout into an installed one: no project root, data under
// prefix/share/tunwick and the executable in prefix/bin.
LocationContext packaged_context(const TempTree &tree)
{
    LocationContext context = dev_context(tree);
    // The project root is dropped, so in resource_base_rules the packaged answers come only from
    // the data folder or the executable's folder.
    context.project_root.reset();
    // The data folder is created because the last packaged row expects it as the resource base
    // when neither resources folder exists.
    context.packaged_data_dir = tree.mkdir(QStringLiteral("prefix/share/tunwick"));
    context.executable_path = tree.path(QStringLiteral("prefix/bin/tunwick"));
    // Only the folder is made; no file is written at prefix/bin/tunwick itself.
    QDir().mkpath(tree.path(QStringLiteral("prefix/bin")));
    return context;
}

} // namespace

// Every private slot is a test case run by QTest; a slot ending in _data supplies the rows for the
// slot of the same name.
class TestPaths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls init before each test function and each data row, so every test starts with an
    // empty ffmpeg cache and cannot be served a path cached by an earlier test's tree.
    void init() { reset_ffmpeg_cache_for_tests(); }

    // Packaged mode prefers data/resources over the executable's resources folder and falls back
    // to the data folder itself; dev mode returns project/resources even when it is absent.
    void resource_base_rules_data()
    {
        QTest::addColumn<bool>("packaged");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("expected");
        QTest::newRow("dev without resources folder") << false << QStringList{} << "project/resources";
        QTest::newRow("packaged data/resources")
            << true << QStringList{"prefix/share/tunwick/resources", "prefix/bin/resources"}
            << "prefix/share/tunwick/resources";
        QTest::newRow("packaged exe/resources")
            << true << QStringList{"prefix/bin/resources"} << "prefix/bin/resources";
        QTest::newRow("packaged data folder itself") << true << QStringList{} << "prefix/share/tunwick";
    }

    void resource_base_rules()
    {
        QFETCH(bool, packaged);
        QFETCH(QStringList, folders);
        QFETCH(QString, expected);
        TempTree tree;
        // The context is built before the folders so that packaged_context's own data folder
        // exists in every packaged row.
        const LocationContext context = packaged ? packaged_context(tree) : dev_context(tree);
        for (const QString &folder : folders)
            tree.mkdir(folder);
        // tree.path turns the relative expectation into an absolute one, so resource_base must
        // return the path spelled exactly as TempTree spells it.
        QCOMPARE(resource_base(context), tree.path(expected));
    }

    // Rows list files to write and the expected splash and icon, relative to the tree, with ""
    // meaning none is found.
    void splash_and_icon_choice_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("splash");
        QTest::addColumn<QString>("icon");
        QTest::newRow("nothing") << "linux" << QStringList{} << ""
                                 << "";
        QTest::newRow("splash.png only") << "linux" << QStringList{"project/resources/splash.png"}
                                         << "project/resources/splash.png"
                                         << "";
        // With both files present splash_small.png is chosen over splash.png.
        QTest::newRow("small first") << "linux"
                                     << QStringList{"project/resources/splash.png",
                                                    "project/resources/splash_small.png"}
                                     << "project/resources/splash_small.png"
                                     << "";
        // Among icon.png, app.png and icon.ico, the expected pick is icon.ico even though it is
        // written last.
        QTest::newRow("icon order") << "linux"
                                    << QStringList{"project/resources/icon.png", "project/resources/app.png",
                                                   "project/resources/icon.ico"}
                                    << ""
                                    << "project/resources/icon.ico";
        // The executable is build/tunwick, so build/tunwick.ico is the executable's name with .ico
        // beside it; it counts as the icon only on win32.
        QTest::newRow("exe-named ico on windows") << "win32" << QStringList{"build/tunwick.ico"} << ""
                                                  << "build/tunwick.ico";
        QTest::newRow("exe-named ico ignored on linux") << "linux" << QStringList{"build/tunwick.ico"} << ""
                                                        << "";
    }

    void splash_and_icon_choice()
    {
        QFETCH(QString, platform);
        QFETCH(QStringList, files);
        QFETCH(QString, splash);
        QFETCH(QString, icon);
        TempTree tree;
        const LocationContext context = dev_context(tree, platform);
        for (const QString &file : files)
            tree.write(file);
        const auto found_splash = splash_image_path(context);
        const auto found_icon = app_icon_path(context);
        // A missing file gives an empty optional, which value_or turns into the empty QString the
        // "" expectation maps to.
        QCOMPARE(found_splash.value_or(QString()), splash.isEmpty() ? QString() : tree.path(splash));
        QCOMPARE(found_icon.value_or(QString()), icon.isEmpty() ? QString() : tree.path(icon));
    }

    // Several names map to one key, linux2 to linux and win32 to windows; an empty key marks a
    // name that must be rejected.
    void platform_keys_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("key");
        QTest::newRow("linux") << "linux"
                               << "linux";
        QTest::newRow("linux2") << "linux2"
                                << "linux";
        QTest::newRow("darwin") << "darwin"
                                << "darwin";
        QTest::newRow("win32") << "win32"
                               << "windows";
        // cygwin does not map to windows even though it runs on Windows.
        QTest::newRow("cygwin is not windows") << "cygwin"
                                               << "";
        QTest::newRow("freebsd") << "freebsd14"
                                 << "";
    }

    void platform_keys()
    {
        QFETCH(QString, platform);
        QFETCH(QString, key);
        // An empty expected key means platform_key must throw an Error whose message ends with the
        // platform name as given.
        if (key.isEmpty()) {
            try {
                platform_key(platform);
                // Reached only when platform_key returns instead of throwing.
                QFAIL("expected an error");
            } catch (const Error &error) {
                QCOMPARE(error.message(), QStringLiteral("Unsupported platform: ") + platform);
            }
        } else {
            QCOMPARE(platform_key(platform), key);
        }
    }

    void ffmpeg_found_in_resources_and_cached()
    {
        TempTree tree;
        const LocationContext context = dev_context(tree);
        // Written without the execute bit; on linux the packaged binary lives under
        // resources/ffmpeg/linux.
        const QString ffmpeg = tree.write(QStringLiteral("project/resources/ffmpeg/linux/ffmpeg"), "#!/bin/sh\n");
        QCOMPARE(ffmpeg_packaged_path(context), ffmpeg);
        // ffmpeg_path adds the execute bits to the packaged file.
        QCOMPARE(ffmpeg_path(context), ffmpeg);
        // Shows ffmpeg_path changed the file's permissions on disk, not just returned its path.
        QVERIFY(QFileInfo(ffmpeg).isExecutable());
        // The cache serves while the file exists and is dropped when it disappears.
        QFile::remove(ffmpeg);
        // A second copy at project/ffmpeg/linux, outside resources, is what the lookup returns
        // once the cached file is removed.
        const QString moved = tree.write(QStringLiteral("project/ffmpeg/linux/ffmpeg"));
        QCOMPARE(ffmpeg_packaged_path(context), moved);
    }

    void ffmpeg_parent_fallback()
    {
        TempTree tree;
        const LocationContext context = dev_context(tree);
        // With no platform subfolder, the binary directly in resources/ffmpeg is accepted.
        const QString direct = tree.write(QStringLiteral("project/resources/ffmpeg/ffmpeg"));
        QCOMPARE(ffmpeg_packaged_path(context), direct);
    }

    void ffmpeg_symlink_resolved()
    {
        TempTree tree;
        const LocationContext context = dev_context(tree);
        // The real file lies outside the project and is executable; the link placed at the
        // packaged location points to it.
        const QString target = tree.write(QStringLiteral("elsewhere/real-ffmpeg"), "x", true);
        tree.mkdir(QStringLiteral("project/resources/ffmpeg/linux"));
        QVERIFY(QFile::link(target, tree.path(QStringLiteral("project/resources/ffmpeg/linux/ffmpeg"))));
        // The answer is the link's target rather than the link's own path.
        QCOMPARE(ffmpeg_packaged_path(context), target);
    }

    void ffmpeg_nothing_found()
    {
        TempTree tree;
        const LocationContext context = dev_context(tree);
        // Even with nothing on disk, ffmpeg_packaged_path returns its first candidate path, while
        // ffmpeg_path below throws instead.
        const QString expected = tree.path(QStringLiteral("project/resources/ffmpeg/linux/ffmpeg"));
        QCOMPARE(ffmpeg_packaged_path(context), expected);
        QVERIFY(!QFileInfo::exists(expected));
        try {
            ffmpeg_path(context);
            QFAIL("expected an error");
        } catch (const Error &error) {
            // The same message covers a missing packaged copy and a missing system copy.
            QCOMPARE(error.message(), QStringLiteral("ffmpeg binary not found (packaged or system)."));
        }
        // Found on PATH once it is there: the not-found answer is never served from the cache.
        LocationContext with_path = context;
        const QString on_path = tree.write(QStringLiteral("bin/ffmpeg"), "x", true);
        // Only PATH differs from the failing context, so a cached miss would make this comparison
        // fail.
        with_path.environment.insert(QStringLiteral("PATH"), tree.path(QStringLiteral("bin")));
        QCOMPARE(ffmpeg_path(with_path), on_path);
    }

    // FFMPEG_BIN is used only if it names an executable file; a file without the execute bit falls
    // through to PATH; a bare name is returned as written rather than expanded to the PATH copy.
    void ffmpeg_environment_override_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("expected");
        QTest::newRow("executable file") << "tools/ff" << true << "tools/ff";
        QTest::newRow("file without execute bit ignored") << "tools/ff" << false << "PATH";
        // bin/ffmpeg is on PATH here too, so returning "ffmpeg" rather than the full bin path
        // shows the bare name is kept.
        QTest::newRow("bare name on PATH kept bare") << "ffmpeg" << true << "ffmpeg";
    }

    void ffmpeg_environment_override()
    {
        QFETCH(QString, value);
        QFETCH(bool, executable);
        QFETCH(QString, expected);
        TempTree tree;
        LocationContext context = dev_context(tree);
        // Every row has an executable ffmpeg on PATH, the fallback when the override is refused.
        const QString on_path = tree.write(QStringLiteral("bin/ffmpeg"), "x", true);
        context.environment.insert(QStringLiteral("PATH"), tree.path(QStringLiteral("bin")));
        const QString file = tree.write(QStringLiteral("tools/ff"), "x", executable);
        // Only the tools/ff rows pass an absolute path; the bare-name row passes its value
        // unchanged.
        const QString env_value = value == QLatin1String("tools/ff") ? file : value;
        context.environment.insert(QStringLiteral("FFMPEG_BIN"), env_value);
        const QString result = ffmpeg_path(context);
        // "PATH" marks rows where the override is refused and the PATH copy must win.
        if (expected == QLatin1String("PATH"))
            QCOMPARE(result, on_path);
        else
            QCOMPARE(result, env_value);
    }

    void windows_program_files_dedup()
    {
        TempTree tree;
        LocationContext context = dev_context(tree, QStringLiteral("win32"));
        // Both Program Files variables point at folders inside the tree, so their candidates can
        // be counted by prefix.
        context.environment.insert(QStringLiteral("ProgramFiles"), tree.path(QStringLiteral("pf")));
        context.environment.insert(QStringLiteral("ProgramFilesX86"), tree.path(QStringLiteral("pf86")));
        // Candidates for the windows key with the exe name; the list is only inspected, no file in
        // it needs to exist.
        const QStringList candidates =
            ffmpeg_candidates(QStringLiteral("ffmpeg.exe"), QStringLiteral("windows"), context);
        // By the whole folder: the tree's own random name may end in "pf" too.
        QCOMPARE(candidates.filter(tree.path(QStringLiteral("pf")) + QLatin1Char('/'), Qt::CaseInsensitive).size(), 1);
        QCOMPARE(candidates.filter(tree.path(QStringLiteral("pf86")) + QLatin1Char('/'), Qt::CaseInsensitive).size(),
                 1);
        // Fixed locations are listed as literal C: paths, whatever the tree.
        QVERIFY(candidates.contains(QStringLiteral("C:/ProgramData/chocolatey/bin/ffmpeg.exe")));
        // C:/ffmpeg/bin is tried before the C:/ffmpeg folder itself.
        QVERIFY(candidates.indexOf(QStringLiteral("C:/ffmpeg/bin/ffmpeg.exe"))
                < candidates.indexOf(QStringLiteral("C:/ffmpeg/ffmpeg.exe")));
        // filter matches a substring, so this counts the scoop location once whatever folder it is
        // under.
        QCOMPARE(candidates.filter(QStringLiteral("scoop/apps/ffmpeg/current/ffmpeg.exe")).size(), 1);
    }

    void windows_pathext_lookup()
    {
        TempTree tree;
        LocationContext context = dev_context(tree, QStringLiteral("win32"));
        // Written without an extension in the request below; only the .exe file exists.
        const QString exe = tree.write(QStringLiteral("tools/yt-dlp.exe"));
        context.environment.insert(QStringLiteral("PATH"), tree.path(QStringLiteral("tools")));
        // PATHEXT gives the extensions tried for a bare name, so "yt-dlp" resolves to
        // tools/yt-dlp.exe.
        context.environment.insert(QStringLiteral("PATHEXT"), QStringLiteral(".COM;.EXE"));
        QCOMPARE(path_lookup(QStringLiteral("yt-dlp"), context).value_or(QString()), exe);
        // Unlike Windows' own search, never the current folder first.
        tree.write(QStringLiteral("cwd/yt-dlp.exe"));
        // The copy in cwd does not change the answer.
        QCOMPARE(path_lookup(QStringLiteral("yt-dlp"), context).value_or(QString()), exe);
    }

    // Layout entries are "dir:" for a folder or "exe:" for an executable file; a folder named like
    // the tool is passed over, and .bat and .cmd files are refused on Windows.
    void tools_are_files_and_never_batch_files_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("layout"); // what lies where, relative to the tree
        QTest::addColumn<QString>("tool"); // "ffmpeg" or "yt-dlp"
        QTest::addColumn<QString>("expected"); // relative to the tree; "" = none
        QTest::newRow("folder named ffmpeg in the working folder") << "linux"
                                                                   << "dir:cwd/ffmpeg,exe:bin/ffmpeg"
                                                                   << "ffmpeg"
                                                                   << "bin/ffmpeg";
        QTest::newRow("folder named yt-dlp in a venv") << "linux"
                                                       << "dir:home/.local/yt-dlp/bin/yt-dlp,exe:bin/yt-dlp"
                                                       << "yt-dlp"
                                                       << "bin/yt-dlp";
        QTest::newRow("Windows: yt-dlp.cmd on PATH refused") << "win32"
                                                             << "exe:bin/yt-dlp.cmd"
                                                             << "yt-dlp"
                                                             << "";
        QTest::newRow("Windows: yt-dlp.exe beside a yt-dlp.bat") << "win32"
                                                                 << "exe:bin/yt-dlp.bat,exe:bin/yt-dlp.exe"
                                                                 << "yt-dlp"
                                                                 << "bin/yt-dlp.exe";
    }

    void tools_are_files_and_never_batch_files()
    {
        QFETCH(QString, platform);
        QFETCH(QString, layout);
        QFETCH(QString, tool);
        QFETCH(QString, expected);
        TempTree tree;
        LocationContext context = dev_context(tree, platform);
        context.environment.insert(QStringLiteral("PATH"), tree.path(QStringLiteral("bin")));
        // .BAT and .CMD are in PATHEXT, so their refusal comes from the resolver and not from a
        // missing extension.
        context.environment.insert(QStringLiteral("PATHEXT"), QStringLiteral(".COM;.EXE;.BAT;.CMD"));
        for (const QString &entry : layout.split(QLatin1Char(','))) {
            // section(':', 1) keeps everything after the first colon, the relative path.
            const QString where = entry.section(QLatin1Char(':'), 1);
            if (entry.startsWith(QLatin1String("dir:")))
                tree.mkdir(where);
            else
                tree.write(where, "x", true);
        }
        // The working folder of the process too: a relative "ffmpeg" names what lies there.
        const QString previous = QDir::currentPath();
        // An Error from the lookup is caught before the restore, so the working folder is put back
        // in not-found rows too.
        QDir::setCurrent(context.current_dir);
        QString found;
        try {
            // Not found leaves found empty, which matches the "" expectation after cleanPath.
            found = tool == QLatin1String("ffmpeg") ? ffmpeg_path(context) : ytdlp_path(context);
        } catch (const Error &) { }
        QDir::setCurrent(previous);
        // Separators and dot segments are normalised before comparing with TempTree's spelling.
        QCOMPARE(QDir::cleanPath(QDir::fromNativeSeparators(found)),
                 expected.isEmpty() ? QString() : tree.path(expected));
    }

    // Rows give packaged mode, the simulated engine version, setup steps and the expected path,
    // "INTERNAL" for the engine or "" for an error.
    void ytdlp_resolution_data()
    {
        QTest::addColumn<bool>("packaged");
        QTest::addColumn<QString>("engine"); // the engine's version; "-": no engine
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("expected");
        // setup entries: "env:NAME=relative file", "file:path", "exe:path@version" (an executable
        // reporting that version, none after "@" for one that tells none), "dir:path", "path" (bin/ on PATH)
        const QString old = QStringLiteral("2023.03.04");
        // "old" and "current" are compared as yt-dlp version strings; current is the newer.
        const QString current = QStringLiteral("2025.10.22");
        // YTDLP_BIN needs no execute bit, unlike FFMPEG_BIN in ffmpeg_environment_override.
        QTest::newRow("YTDLP_BIN without execute bit accepted")
            << false << "-" << QStringList{"file:tools/yt", "env:YTDLP_BIN=tools/yt"} << "tools/yt";
        // The variable wins outright: an older binary it names beats a newer one on PATH and a
        // newer engine.
        QTest::newRow("YTDLP_BIN wins over newer ones")
            << false << current
            << QStringList{"exe:tools/yt@" + old, "env:YTDLP_BIN=tools/yt", "exe:bin/yt-dlp@" + current, "path"}
            << "tools/yt";
        // An empty YTDLP_BIN counts as unset and YT_DLP_BIN is tried next.
        QTest::newRow("empty YTDLP_BIN falls to YT_DLP_BIN")
            << false << "-" << QStringList{"file:tools/other", "env:YTDLP_BIN=", "env:YT_DLP_BIN=tools/other"}
            << "tools/other";
        // Without a variable, the newest version wins among the home venv, PATH and engine.
        QTest::newRow("venv newer than PATH")
            << false << "-"
            << QStringList{"exe:home/.local/yt-dlp/bin/yt-dlp@" + current, "exe:bin/yt-dlp@" + old, "path"}
            << "home/.local/yt-dlp/bin/yt-dlp";
        QTest::newRow("PATH newer than a venv")
            << false << "-"
            << QStringList{"exe:home/.local/yt-dlp/bin/yt-dlp@" + old, "exe:bin/yt-dlp@" + current, "path"}
            << "bin/yt-dlp";
        // On equal versions the venv comes before PATH.
        QTest::newRow("same version: venv before PATH")
            << false << "-"
            << QStringList{"exe:home/.local/yt-dlp/bin/yt-dlp@" + current, "exe:bin/yt-dlp@" + current, "path"}
            << "home/.local/yt-dlp/bin/yt-dlp";
        // project/venv holds the newest binary but is skipped while dev_venv is false, so the
        // older PATH copy wins.
        QTest::newRow("the checkout's venv only when the build allows it")
            << false << "-" << QStringList{"exe:project/venv/bin/yt-dlp@" + current, "exe:bin/yt-dlp@" + old, "path"}
            << "bin/yt-dlp";
        QTest::newRow("the checkout's venv with TUNWICK_DEV_VENV")
            << false << "-"
            << QStringList{"devvenv", "exe:project/venv/bin/yt-dlp@" + current, "exe:bin/yt-dlp@" + old, "path"}
            << "project/venv/bin/yt-dlp";
        // A nightly version adding a time component to the same date ranks above the plain
        // release.
        QTest::newRow("nightly build newer than its release")
            << false << "-"
            << QStringList{"exe:home/.local/yt-dlp/bin/yt-dlp@" + current, "exe:bin/yt-dlp@2025.10.22.232816", "path"}
            << "bin/yt-dlp";
        // A folder named yt-dlp beside the executable is skipped rather than chosen.
        QTest::newRow("candidate that is a folder skipped")
            << false << "-" << QStringList{"dir:build/yt-dlp", "exe:bin/yt-dlp@" + old, "path"} << "bin/yt-dlp";
        QTest::newRow("PATH newer than a stale engine")
            << false << old << QStringList{"exe:bin/yt-dlp@" + current, "path"} << "bin/yt-dlp";
        // In packaged mode the home venv is still searched and beats an older engine.
        QTest::newRow("README venv newer than a stale engine")
            << true << old
            << QStringList{"exe:home/.local/yt-dlp/bin/yt-dlp@2025.11.12", "exe:bin/yt-dlp@" + old, "path"}
            << "home/.local/yt-dlp/bin/yt-dlp";
        QTest::newRow("engine newer than PATH")
            << false << current << QStringList{"exe:bin/yt-dlp@" + old, "path"} << "INTERNAL";
        // On a tie between the engine and a binary, the engine wins.
        QTest::newRow("tie goes to the engine")
            << false << current << QStringList{"exe:bin/yt-dlp@" + current, "path"} << "INTERNAL";
        QTest::newRow("packaged: tie goes to the engine")
            << true << current << QStringList{"exe:prefix/bin/yt-dlp@" + current, "exe:bin/yt-dlp@" + current, "path"}
            << "INTERNAL";
        // Engine loadable but reporting an empty version: any binary with a version beats it.
        QTest::newRow("a version that says nothing loses")
            << false << "" << QStringList{"exe:bin/yt-dlp@" + old, "path"} << "bin/yt-dlp";
        // When neither the engine nor the binary reports a version, the engine is chosen.
        QTest::newRow("nobody tells: the engine")
            << false << "" << QStringList{"exe:bin/yt-dlp@", "path"} << "INTERNAL";
        QTest::newRow("engine as last resort") << false << current << QStringList{} << "INTERNAL";
        // No engine and no binary: ytdlp_path must throw.
        QTest::newRow("nothing") << false << "-" << QStringList{} << "";
    }

    void ytdlp_resolution()
    {
        QFETCH(bool, packaged);
        QFETCH(QString, engine);
        QFETCH(QStringList, setup);
        QFETCH(QString, expected);
        TempTree tree;
        LocationContext context = packaged ? packaged_context(tree) : dev_context(tree);
        // "-" means no engine; any other text, including empty, means loadable with that version.
        context.engine_loadable = [engine] { return engine != QLatin1String("-"); };
        context.engine_version = [engine] { return engine; };
        QHash<QString, QString> versions; // by resolved path
        // Versions come from this map instead of running the programs; an unmapped path reports an
        // empty version.
        context.ytdlp_version = [&versions](const QString &path) { return versions.value(path); };
        for (const QString &step : setup) {
            if (step.startsWith(QLatin1String("env:"))) {
                const QString assignment = step.mid(4);
                const int eq = assignment.indexOf(QLatin1Char('='));
                const QString value = assignment.mid(eq + 1);
                // An empty value is inserted as a null QString rather than a tree path, giving an
                // empty variable.
                context.environment.insert(assignment.left(eq), value.isEmpty() ? QString() : tree.path(value));
            } else if (step.startsWith(QLatin1String("file:"))) {
                tree.write(step.mid(5));
            } else if (step.startsWith(QLatin1String("exe:"))) {
                const QStringList parts = step.mid(4).split(QLatin1Char('@'));
                // tree.write returns the absolute path ytdlp_version is later asked with; value(1)
                // is empty when nothing follows "@".
                versions.insert(tree.write(parts[0], "x", true), parts.value(1));
            } else if (step.startsWith(QLatin1String("dir:"))) {
                tree.mkdir(step.mid(4));
            } else if (step == QLatin1String("path")) {
                context.environment.insert(QStringLiteral("PATH"), tree.path(QStringLiteral("bin")));
            } else if (step == QLatin1String("devvenv")) {
                context.dev_venv = true;
            }
        }
        // An empty expectation needs the not-found Error and nothing more.
        if (expected.isEmpty()) {
            try {
                ytdlp_path(context);
                QFAIL("expected an error");
            } catch (const Error &error) {
                QCOMPARE(error.message(), QStringLiteral("yt-dlp binary not found (venv or system PATH)."));
            }
            return;
        }
        const QString result = ytdlp_path(context);
        if (expected == QLatin1String("INTERNAL"))
            QCOMPARE(result, INTERNAL_YTDLP);
        else
            QCOMPARE(QDir::cleanPath(result), tree.path(expected));
    }

    // The engine's module comes from an environment made with its own Python:
    // the newest yt_dlp among them.
    void engine_venv_data()
    {
        // Each entry is the venv folder, its Python version and its yt_dlp version, or "-" for no
        // version file.
        QTest::addColumn<QStringList>("venvs"); // "folder python-version yt-dlp-version"
        QTest::addColumn<QString>("expected"); // the site-packages folder, relative; "" for none
        // The site-packages path uses only major.minor, so 3.11.2 gives lib/python3.11.
        QTest::newRow("README venv") << QStringList{"home/.local/yt-dlp 3.11.2 2025.10.22"}
                                     << "home/.local/yt-dlp/lib/python3.11/site-packages";
        QTest::newRow("newest of two") << QStringList{"project/.venv 3.11.4 2024.08.06",
                                                      "home/.local/yt-dlp 3.11.2 2025.10.22"}
                                       << "home/.local/yt-dlp/lib/python3.11/site-packages";
        // The lookup asks for Python 3.11, so the newer yt_dlp under 3.12 is ignored and the older
        // 3.11 one wins.
        QTest::newRow("another Python's environment does not count")
            << QStringList{"project/.venv 3.11.4 2024.08.06", "home/.local/yt-dlp 3.12.1 2025.10.22"}
            << "project/.venv/lib/python3.11/site-packages";
        // The far-future versions would win if working-folder environments counted, so the empty
        // result shows they are skipped.
        QTest::newRow("the working folder's environment never counts")
            << QStringList{"cwd/.venv 3.11.2 2099.01.01", "cwd/venv 3.11.2 2099.01.01"} << "";
        QTest::newRow("environment without yt-dlp") << QStringList{"project/venv 3.11.2 -"} << "";
        QTest::newRow("none") << QStringList{} << "";
    }

    void engine_venv()
    {
        QFETCH(QStringList, venvs);
        QFETCH(QString, expected);
        TempTree tree;
        LocationContext context = dev_context(tree);
        context.dev_venv = true; // the checkout's environments count here; the working folder's never
        for (const QString &venv : venvs) {
            const QStringList parts = venv.split(QLatin1Char(' '));
            // Keeps the first two dot-separated parts, e.g. 3.11.4 becomes 3.11.
            const QString python = parts[1].section(QLatin1Char('.'), 0, 1);
            // pyvenv.cfg records the full Python version in its version key.
            tree.write(parts[0] + "/pyvenv.cfg",
                       "home = /usr/bin\ninclude-system-site-packages = false\nversion = " + parts[1].toUtf8() + "\n");
            const QString package = parts[0] + "/lib/python" + python + "/site-packages/yt_dlp/";
            tree.write(package + "__init__.py", "def main(argv=None):\n    return 0\n");
            // Without version.py the package reports no version and its environment is not chosen.
            if (parts[2] != QLatin1String("-"))
                tree.write(package + "version.py",
                           "# Autogenerated by devscripts/update-version.py\n\n__version__ = '" + parts[2].toUtf8()
                               + "'\n\nRELEASE_GIT_HEAD = ''\n");
        }
        // Among the venv folders ytdlp_venv_dirs lists, asks for the site-packages that matches
        // Python 3.11 and holds the newest yt_dlp.
        const QString site =
            ytdlp_venv_site_packages(ytdlp_venv_dirs(context), QStringLiteral("3.11"), context.platform);
        QCOMPARE(site, expected.isEmpty() ? QString() : tree.path(expected));
    }

    // Whatever the folder Tunwick is started in holds, nothing of it is taken:
    // yt-dlp, FFmpeg and Python environments are found elsewhere or not at all.
    void hostile_working_folder_data()
    {
        // Each row puts a tool in the working folder and expects the lookup to ignore it, finding
        // the bin copy or nothing.
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("file"); // in the working folder
        QTest::addColumn<QString>("tool"); // "yt-dlp" or "ffmpeg"
        QTest::addColumn<QString>("path"); // PATH: "bin" (holds the tool), "." or "bin,."
        QTest::addColumn<QString>("expected"); // relative to the tree; "" = none found
        QTest::newRow(".venv/bin/yt-dlp") << "linux"
                                          << ".venv/bin/yt-dlp"
                                          << "yt-dlp"
                                          << "bin"
                                          << "bin/yt-dlp";
        QTest::newRow("venv/bin/yt-dlp") << "linux"
                                         << "venv/bin/yt-dlp"
                                         << "yt-dlp"
                                         << "bin"
                                         << "bin/yt-dlp";
        QTest::newRow(".venv only") << "linux"
                                    << ".venv/bin/yt-dlp"
                                    << "yt-dlp"
                                    << ""
                                    << "";
        QTest::newRow("ffmpeg/linux/ffmpeg") << "linux"
                                             << "ffmpeg/linux/ffmpeg"
                                             << "ffmpeg"
                                             << "bin"
                                             << "bin/ffmpeg";
        QTest::newRow("resources/ffmpeg/linux/ffmpeg") << "linux"
                                                       << "resources/ffmpeg/linux/ffmpeg"
                                                       << "ffmpeg"
                                                       << "bin"
                                                       << "bin/ffmpeg";
        QTest::newRow("ffmpeg beside") << "linux"
                                       << "ffmpeg"
                                       << "ffmpeg"
                                       << "bin"
                                       << "bin/ffmpeg";
        QTest::newRow("ffmpeg alone") << "linux"
                                      << "ffmpeg"
                                      << "ffmpeg"
                                      << ""
                                      << "";
        // "." on PATH names the working folder relatively; it must still not be used, so nothing
        // is found.
        QTest::newRow("\".\" on PATH") << "linux"
                                       << "yt-dlp"
                                       << "yt-dlp"
                                       << "."
                                       << "";
        QTest::newRow("Windows: yt-dlp.exe") << "win32"
                                             << "yt-dlp.exe"
                                             << "yt-dlp"
                                             << "bin"
                                             << "bin/yt-dlp.exe";
        QTest::newRow("Windows: ffmpeg.exe") << "win32"
                                             << "ffmpeg.exe"
                                             << "ffmpeg"
                                             << "bin"
                                             << "bin/ffmpeg.exe";
        // With an empty PATH, only a Windows-style venv in the working folder exists, and it is
        // not taken.
        QTest::newRow("Windows: .venv/Scripts") << "win32"
                                                << ".venv/Scripts/yt-dlp.exe"
                                                << "yt-dlp"
                                                << ""
                                                << "";
    }

    void hostile_working_folder()
    {
        QFETCH(QString, platform);
        QFETCH(QString, file);
        QFETCH(QString, tool);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        TempTree tree;
        LocationContext context = dev_context(tree, platform);
        const bool windows = platform.startsWith(QLatin1String("win"));
        const QString suffix = windows ? QStringLiteral(".exe") : QString();
        // The working folder's copies would report 2099.01.01, far newer, so choosing any of them
        // by version would show.
        tree.write(QStringLiteral("cwd/") + file, "#!/bin/sh\necho 2099.01.01\n", true);
        tree.write(QStringLiteral("bin/") + tool + suffix, "#!/bin/sh\necho 2025.10.22\n", true);
        QStringList folders;
        // "bin" becomes absolute while "." stays relative so it names the process's current
        // folder.
        for (const QString &entry : path.split(QLatin1Char(','), Qt::SkipEmptyParts))
            folders << (entry == QLatin1String("bin") ? tree.path(QStringLiteral("bin")) : entry);
        // Folders join with ";" on Windows and ":" elsewhere; with none, PATH names the empty
        // folder.
        context.environment.insert(QStringLiteral("PATH"),
                                   folders.isEmpty() ? tree.path(QStringLiteral("emptybin"))
                                                     : folders.join(windows ? QLatin1Char(';') : QLatin1Char(':')));
        // Asking a tool of the working folder its version would already run it.
        bool asked_working_folder = false;
        context.ytdlp_version = [&](const QString &program) {
            // Records any version query for a program under cwd, which the check after the call
            // must find false.
            asked_working_folder = asked_working_folder || program.startsWith(context.current_dir);
            return program.startsWith(context.current_dir) ? QStringLiteral("2099.01.01")
                                                           : QStringLiteral("2025.10.22");
        };
        // The process too: a relative name would name what lies there.
        const QString previous = QDir::currentPath();
        QDir::setCurrent(context.current_dir);
        QString found;
        try {
            found = tool == QLatin1String("ffmpeg") ? ffmpeg_path(context) : ytdlp_path(context);
        } catch (const Error &) { }
        QDir::setCurrent(previous);
        QCOMPARE(QDir::cleanPath(QDir::fromNativeSeparators(found)),
                 expected.isEmpty() ? QString() : tree.path(expected));
        QVERIFY(!asked_working_folder);
        // The venv folders listed and the resource base must not lie in the working folder either.
        for (const QString &venv : ytdlp_venv_dirs(context))
            QVERIFY2(!venv.startsWith(context.current_dir), qPrintable(venv));
        QVERIFY(!resource_base(context).startsWith(context.current_dir));
    }

    // The build and source folders compiled into a program count only for a
    // program whose real path lies in that build tree.
    void build_tree_by_the_real_path_data()
    {
        // Rows name how the program path is made and whether it must count as inside the build
        // tree.
        QTest::addColumn<QString>("program"); // "self", "copy", "link to self", "missing" or ""
        QTest::addColumn<bool>("inside");
        QTest::newRow("this test program") << "self" << true;
        QTest::newRow("a copy of it elsewhere") << "copy" << false;
        // A link counts as inside because its real path is this test binary.
        QTest::newRow("a link elsewhere to it") << "link to self" << true;
        QTest::newRow("a missing file") << "missing" << false;
        QTest::newRow("no path") << "" << false;
    }

    void build_tree_by_the_real_path()
    {
        QFETCH(QString, program);
        QFETCH(bool, inside);
        TempTree tree;
        // The self row expects true, so this test must run from the build tree it was compiled in.
        const QString self = QCoreApplication::applicationFilePath();
        QString path;
        if (program == QLatin1String("self")) {
            path = self;
        } else if (program == QLatin1String("copy")) {
            path = tree.path(QStringLiteral("bin/tunwick"));
            // Copy of the binary outside the build tree; the same content does not make it count.
            QVERIFY(QDir().mkpath(tree.path(QStringLiteral("bin"))) && QFile::copy(self, path));
        } else if (program == QLatin1String("link to self")) {
            path = tree.path(QStringLiteral("tunwick"));
            QVERIFY(QFile::link(self, path));
        } else if (program == QLatin1String("missing")) {
            // No file is created here, so the path cannot be resolved to a real one.
            path = tree.path(QStringLiteral("gone/tunwick"));
        }
        QCOMPARE(is_in_build_tree(path), inside);
    }

    void resolve_path_keeps_missing_tail()
    {
        TempTree tree;
        tree.mkdir(QStringLiteral("real"));
        QVERIFY(QFile::link(tree.path(QStringLiteral("real")), tree.path(QStringLiteral("link"))));
        // Resolves against the given base, follows the link and collapses dot segments; x need not
        // exist.
        QCOMPARE(resolve_path(QStringLiteral("link/../real/x/../y"), tree.path()), tree.path(QStringLiteral("real/y")));
        // The existing prefix is resolved through the link and the missing tail is appended
        // unchanged.
        QCOMPARE(resolve_path(QStringLiteral("link/missing/file"), tree.path()),
                 tree.path(QStringLiteral("real/missing/file")));
    }
};

// Runs the tests with a QCoreApplication, needing no GUI.
QTEST_GUILESS_MAIN(TestPaths)
#include "test_paths.moc"
