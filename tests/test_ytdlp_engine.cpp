// The in-process yt-dlp engine: how every ending of the entry point becomes a
// status and two texts, per-run output under concurrent callers, the current
// folder for a relative output name, a real download through the embedded
// yt_dlp compared with the child process, and the preflight and cookie test
// when the resolver hands out the engine's marker. A small stand-in module,
// written at test time, plays yt-dlp where the real one cannot show an ending.

#include "core/cookies/cookie_check.h"
#include "core/cookies/cookies_check_worker.h"
#include "core/download/download_attempts.h"
#include "core/download/downloader_m4a.h"
#include "core/model/naming.h"
#include "core/platform/error.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/ytdlp_engine.h"
#include "core/platform/ytdlp_versions.h"
#include "core/run/preflight.h"
#include "support/fake_tools.h"
#include "support/fake_youtube_service.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

using namespace tunwick;
using namespace tunwick::testing;

namespace {

const QString STANDIN_MODULE = QStringLiteral("tunwick_standin_ytdlp");
const QString STANDIN_VERSION = QStringLiteral("2099.01.02");

// Plays yt-dlp: the first argument chooses what it does. Anything else with
// "-J" answers like a metadata probe and records its arguments in calls.txt.
const QByteArray STANDIN_SOURCE = R"PY(
import os
import sys
import time

__version__ = '2099.01.02'
HERE = os.path.dirname(os.path.abspath(__file__))


def main(argv):
    mode = argv[0] if argv else ''
    rest = argv[1:]
    if mode == 'exit-code':
        print('to stdout')
        sys.stderr.write('to stderr\n')
        sys.exit(int(rest[0]))
    if mode == 'exit-none':
        print('to stdout')
        sys.exit()
    if mode == 'exit-message':
        print('to stdout')
        sys.exit('ERROR: stopped with a message')
    if mode == 'raise':
        print('to stdout')
        sys.stderr.write('to stderr\n')
        raise ValueError('broken inside')
    if mode == 'interrupt':
        raise KeyboardInterrupt()
    if mode == 'return':
        print('to stdout')
        return int(rest[0]) if rest else None
    if mode == 'echo':
        for arg in rest:
            print(arg)
        return 0
    if mode == 'mixed-writers':
        print('text one')
        sys.stdout.flush()
        sys.stdout.buffer.write('bytes two \u00e4\n'.encode())
        sys.stdout.write('text three\n')
        sys.stdout.close()
        return 0
    if mode == 'tagged':
        for i in range(int(rest[1])):
            print(f'{rest[0]} {i}')
            sys.stderr.write(f'{rest[0]} err {i}\n')
            time.sleep(0.001)
        return 0
    if mode == 'wait':
        open(os.path.join(rest[0], 'started'), 'w').close()
        for _ in range(1000):
            if os.path.exists(os.path.join(rest[0], 'release')):
                return 0
            time.sleep(0.01)
        return 3
    if mode == 'until-stopped':
        # Marks that it runs, then waits on what rest[1] names; only a stop ends it.
        open(os.path.join(rest[0], 'started'), 'w').close()
        what = rest[1]
        if what == 'loop':
            while True:
                pass
        if what == 'catch-all':
            # yt-dlp's own handlers of errors and of Ctrl-C do not hold a stop.
            while True:
                try:
                    time.sleep(0.01)
                except (Exception, KeyboardInterrupt):
                    pass
        if what == 'socket':
            import socket
            peer = socket.create_connection(('127.0.0.1', int(rest[2])))
            while True:
                peer.recv(1)  # an empty answer is the stop's shutdown: wait on
        if what == 'child':
            import subprocess
            subprocess.run(['sleep', '60'])
        return 0
    if mode == 'write-relative':
        with open(rest[0], 'w') as out:
            out.write('written')
        print(os.getcwd())
        return 0
    if '-J' in argv:
        with open(os.path.join(HERE, 'calls.txt'), 'a') as calls:
            calls.write('|'.join(argv) + '\n')
        print('{"id": "probe"}')
        return 0
    sys.stderr.write('ERROR: unknown mode\n')
    return 2
)PY";

YtdlpEngineEntry standin_entry(const QString &folder)
{
    // The field order is module, function, folder, the same order `load_failures` uses when it
    // builds an entry from braces.
    return {STANDIN_MODULE, QStringLiteral("main"), folder};
}

#ifdef Q_OS_UNIX
// A snapshot of the SIGINT and SIGPIPE dispositions, kept as plain handler pointers so that two
// snapshots can be compared by address.
struct Handlers
{
    void (*interrupt)(int) = nullptr;
    void (*broken_pipe)(int) = nullptr;
};

// Passes null as the new action to `sigaction`, so each call only reads the installed disposition
// into the out-parameter and changes nothing.
Handlers current_handlers()
{
    struct sigaction interrupt = {};
    struct sigaction broken_pipe = {};
    sigaction(SIGINT, nullptr, &interrupt);
    sigaction(SIGPIPE, nullptr, &broken_pipe);
    return {interrupt.sa_handler, broken_pipe.sa_handler};
}
#endif

} // namespace

// Qt Test runs the private slots in the order they are declared, and the signal-handler test
// depends on being declared first among the test functions.
class TestYtdlpEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before every test; a skip here skips the whole test case.
    void initTestCase();
    void cleanupTestCase();
    // Runs after each test and puts the engine back to its defaults, so no test inherits another's
    // entry or stop.
    void cleanup();

    // Declared first so that no other test starts the interpreter or installs a handler before the
    // snapshot is compared.
    void interpreter_leaves_signal_handlers_alone();
    void module_lies_with_the_program_data();
    void module_lies_with_the_program();
    void endings_data();
    void endings();
    void load_failures_data();
    void load_failures();
    void real_module_endings_data();
    void real_module_endings();
    void concurrent_runs_keep_their_own_output();
    void version_answers_during_a_run();
    void relative_output_lands_in_the_working_directory();
    void download_matches_the_child_process_data();
    void download_matches_the_child_process();
    void preflight_shows_the_bundled_module_data();
    void preflight_shows_the_bundled_module();
    void cookie_worker_probes_in_process_data();
    void cookie_worker_probes_in_process();
    void a_stop_ends_the_run_in_progress_data();
    void a_stop_ends_the_run_in_progress();

private:
    // Skips the calling test unless the real tools and module are present, and builds the shared
    // clip and loopback service on its first successful call.
    void require_real_tools();

    TempTree _standin;
    // Created lazily by `require_real_tools` and kept for the rest of the run, so the clip is made
    // only once.
    std::unique_ptr<TempTree> _clips;
    // Also created once; its being set is the sign that the shared setup is done. It is released
    // in `cleanupTestCase`.
    std::unique_ptr<FakeYouTubeService> _service;
#ifdef Q_OS_UNIX
    // Taken before any test runs, so it shows the handlers as they stood before the interpreter
    // started.
    Handlers _handlers_before;
#endif
};

void TestYtdlpEngine::initTestCase()
{
    // With no engine in the build, every test is skipped from here.
    if (!ytdlp_engine_built())
        QSKIP("this build carries no in-process yt-dlp engine");
#ifdef Q_OS_UNIX
    _handlers_before = current_handlers();
#endif
    _standin.write(STANDIN_MODULE + ".py", STANDIN_SOURCE);
}

void TestYtdlpEngine::cleanupTestCase()
{
    _service.reset();
}

void TestYtdlpEngine::cleanup()
{
    // An empty entry sends later runs back to the real yt_dlp module, which is what
    // `real_module_endings` and the interpreter test rely on.
    _set_ytdlp_engine_entry({});
    // Clears the stop that `a_stop_ends_the_run_in_progress` leaves behind. Without this, every
    // later run would end at once with status 1.
    _set_ytdlp_engine_stopped(false);
}

void TestYtdlpEngine::interpreter_leaves_signal_handlers_alone()
{
#ifdef Q_OS_UNIX
    // Runs first, before anything else of the process (Qt's sockets, for one)
    // sets a handler: the interpreter starts here and runs both modules.
    _set_ytdlp_engine_entry(standin_entry(_standin.path()));
    QCOMPARE(_run_ytdlp_module({"return"}).status, 0);
    // Switches to the real module so both modules have run through the interpreter before the
    // handlers are compared. The real one runs only if it can be imported.
    _set_ytdlp_engine_entry({});
    if (ytdlp_engine_available())
        QCOMPARE(_run_ytdlp_module({"--version"}).status, 0);
    // Both dispositions must equal the snapshot from `initTestCase`.
    const Handlers after = current_handlers();
    QVERIFY(after.interrupt == _handlers_before.interrupt);
    QVERIFY(after.broken_pipe == _handlers_before.broken_pipe);
#else
    QSKIP("POSIX signal handlers only");
#endif
}

// Each row gives a platform, a program path and a packaged data folder, with the prefix and suffix
// the installed module's folder must have.
void TestYtdlpEngine::module_lies_with_the_program_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("data_dir");
    QTest::addColumn<QString>("folder_start");
    QTest::addColumn<QString>("folder_end");
    // On Linux the module sits under the install prefix and in a folder ending in /tunwick, not
    // under the current folder.
    QTest::newRow("linux_installed") << "linux"
                                     << "/opt/tw/bin/tunwick"
                                     << "/opt/tw/share/tunwick"
                                     << "/opt/tw/"
                                     << "/tunwick";
    // Start and end are the same folder here, so the module must lie in the program's own folder.
    QTest::newRow("windows_installed") << "win32"
                                       << "C:/Program Files/Tunwick/tunwick.exe"
                                       << "C:/Program Files/Tunwick"
                                       << "C:/Program Files/Tunwick"
                                       << "C:/Program Files/Tunwick";
    // In a macOS bundle the module is expected in PlugIns, even though the data folder given is
    // Resources.
    QTest::newRow("macos_bundle") << "darwin"
                                  << "/Applications/Tunwick.app/Contents/MacOS/tunwick"
                                  << "/Applications/Tunwick.app/Contents/Resources"
                                  << "/Applications/Tunwick.app/Contents/PlugIns"
                                  << "/Applications/Tunwick.app/Contents/PlugIns";
}

// An installed program loads the module installed with it; wherever it was
// started from, nothing in the current folder or on PATH is taken.
void TestYtdlpEngine::module_lies_with_the_program()
{
    QFETCH(QString, platform);
    QFETCH(QString, program);
    QFETCH(QString, data_dir);
    QFETCH(QString, folder_start);
    QFETCH(QString, folder_end);
    // This context has no packaged data folder, so the lookup must find the module in the build.
    LocationContext development;
    development.platform = platform;
    development.executable_path = program;
    development.current_dir = _standin.path();
    const QString built = ytdlp_engine_module_path(development);
    // The built file is the reference: the installed lookup must give a file of the same name.
    QVERIFY2(QFileInfo(built).isFile(), qPrintable(built));

    // The same context as the build, differing only in the packaged data folder.
    LocationContext installed = development;
    installed.packaged_data_dir = data_dir;
    const QFileInfo module(ytdlp_engine_module_path(installed));
    QCOMPARE(module.fileName(), QFileInfo(built).fileName());
    QVERIFY2(module.path().startsWith(folder_start), qPrintable(module.filePath()));
    QVERIFY2(module.path().endsWith(folder_end), qPrintable(module.filePath()));
    // A path with ".." would mean a relative hop from the program rather than a resolved folder.
    QVERIFY(!module.filePath().contains(QLatin1String("..")));
}

void TestYtdlpEngine::endings_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // `sys.exit(n)` gives status n, and what was written to both streams before the exit is kept.
    QTest::newRow("exit_with_code") << QStringList{"exit-code", "2"} << 2 << "to stdout\n"
                                    << "to stderr\n";
    QTest::newRow("exit_with_zero") << QStringList{"exit-code", "0"} << 0 << "to stdout\n"
                                    << "to stderr\n";
    // `sys.exit()` with no argument counts as status 0. Nothing was written to stderr, so it stays
    // empty.
    QTest::newRow("exit_without_code") << QStringList{"exit-none"} << 0 << "to stdout\n"
                                       << "";
    // `sys.exit` with a string gives status 1, and the string lands on stderr followed by a
    // newline.
    QTest::newRow("exit_with_message") << QStringList{"exit-message"} << 1 << "to stdout\n"
                                       << "ERROR: stopped with a message\n";
    // Any other exception gives status 1. stderr holds what was already written, a blank line,
    // then only the exception's message: "to stderr\n" + "\n" + "broken inside".
    QTest::newRow("other_exception") << QStringList{"raise"} << 1 << "to stdout\n"
                                     << "to stderr\n\nbroken inside";
    // A KeyboardInterrupt becomes status 1 with stderr exactly "KeyboardInterrupt", and the test
    // process carries on past it.
    QTest::newRow("interrupt_never_ends_the_application") << QStringList{"interrupt"} << 1 << ""
                                                          << "KeyboardInterrupt";
    // A returned integer becomes the status. The next row shows a returned None becoming 0.
    QTest::newRow("return_value") << QStringList{"return", "5"} << 5 << "to stdout\n"
                                  << "";
    QTest::newRow("return_nothing") << QStringList{"return"} << 0 << "to stdout\n"
                                    << "";
    // Spaces, non-ASCII text, a shell-style $HOME, a yt-dlp template and an empty string all reach
    // the module as given. The empty string echoes as an empty line.
    QTest::newRow("arguments_arrive_unchanged")
        << QStringList{"echo", "two words", QStringLiteral("\u00fcn\u00efc\u00f6d\u00e9"), "$HOME %(id)s", ""} << 0
        << QStringLiteral("two words\n\u00fcn\u00efc\u00f6d\u00e9\n$HOME %(id)s\n\n") << "";
    // Writes through text and the underlying byte buffer come out in the order made, the UTF-8
    // bytes decode back to "ä", and closing stdout inside the module loses nothing.
    QTest::newRow("text_and_bytes_writers_in_order")
        << QStringList{"mixed-writers"} << 0 << QStringLiteral("text one\nbytes two \u00e4\ntext three\n") << "";
}

void TestYtdlpEngine::endings()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    _set_ytdlp_engine_entry(standin_entry(_standin.path()));
    const EngineRun run = _run_ytdlp_module(args);
    QCOMPARE(run.out, out);
    QCOMPARE(run.err, err);
    QCOMPARE(run.status, status);
}

// The expected reason is the Python exception type and message that the engine appends after its
// fixed prefix.
void TestYtdlpEngine::load_failures_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing_module") << "tunwick_no_such_module"
                                    << "main"
                                    << "ModuleNotFoundError: No module named 'tunwick_no_such_module'";
    // The module imports, but the named function does not exist in it.
    QTest::newRow("missing_entry_point") << STANDIN_MODULE << "no_such_entry"
                                         << "AttributeError: module 'tunwick_standin_ytdlp' has no attribute "
                                            "'no_such_entry'";
}

void TestYtdlpEngine::load_failures()
{
    QFETCH(QString, module);
    QFETCH(QString, function);
    QFETCH(QString, reason);
    _set_ytdlp_engine_entry({module, function, _standin.path()});
    // Availability is already false before any run is attempted.
    QVERIFY(!ytdlp_engine_available());
    const EngineRun run = _run_ytdlp_module({"--version"});
    // A load failure still returns a run result: status 1, nothing on stdout, and the reason on
    // stderr.
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, "yt-dlp engine could not be loaded: " + reason);
    // The version query does not return a text for an engine that cannot load; it throws.
    QVERIFY_THROWS_EXCEPTION(Error, ytdlp_engine_version());
}

// These rows use the real yt_dlp module, because no entry is set after `cleanup`.
void TestYtdlpEngine::real_module_endings_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err_part");
    QTest::newRow("version") << QStringList{"--version"} << 0 << "";
    // An unknown option makes the real module stop with status 2 and its own error text.
    QTest::newRow("option_error_exits_with_2")
        << QStringList{"--no-such-option"} << 2 << "yt-dlp: error: no such option: --no-such-option";
}

void TestYtdlpEngine::real_module_endings()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, err_part);
    if (!ytdlp_engine_available())
        QSKIP("the yt_dlp module cannot be imported");
    const EngineRun run = _run_ytdlp_module(args);
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(err_part), qPrintable(run.err));
    // For `--version`, stdout must equal the version query plus a newline, so both paths report
    // the same version.
    if (status == 0)
        QCOMPARE(run.out, ytdlp_engine_version() + "\n");
}

void TestYtdlpEngine::concurrent_runs_keep_their_own_output()
{
    _set_ytdlp_engine_entry(standin_entry(_standin.path()));
    // Must match the "40" passed to each run below.
    const int lines = 40;
    EngineRun first;
    EngineRun second;
    std::thread a([&first] { first = _run_ytdlp_module({"tagged", "alpha", "40"}); });
    std::thread b([&second] { second = _run_ytdlp_module({"tagged", "beta", "40"}); });
    a.join();
    b.join();
    // The expected texts are rebuilt per tag, e.g. "alpha 0\n" through "alpha 39\n"; any line from
    // the other run fails the comparison.
    for (const auto &[run, tag] :
         {std::pair{first, QStringLiteral("alpha")}, std::pair{second, QStringLiteral("beta")}}) {
        QString out;
        QString err;
        for (int i = 0; i < lines; ++i) {
            out += QStringLiteral("%1 %2\n").arg(tag).arg(i);
            err += QStringLiteral("%1 err %2\n").arg(tag).arg(i);
        }
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, out);
        QCOMPARE(run.err, err);
    }
}

void TestYtdlpEngine::version_answers_during_a_run()
{
    // A run that waits must not keep the rest of the application from the
    // interpreter: the version query answers while it is still in progress.
    _set_ytdlp_engine_entry(standin_entry(_standin.path()));
    TempTree flags;
    std::atomic_bool finished{false};
    EngineRun run;
    std::thread runner([&] {
        run = _run_ytdlp_module({"wait", flags.path()});
        finished = true;
    });
    // Waits until the run is inside the module before asking for the version.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(flags.path("started")), 10000);
    const QString version = ytdlp_engine_version();
    // Read right after the answer. If the run had already finished, the version query could have
    // been waiting for it.
    const bool finished_before_version = finished;
    // Creating the flag lets the waiting module return 0.
    flags.write("release");
    runner.join();
    QCOMPARE(version, STANDIN_VERSION);
    QVERIFY(!finished_before_version);
    // Status 0 rather than 3 shows the run ended because of the release, not its own time limit.
    QCOMPARE(run.status, 0);
}

void TestYtdlpEngine::relative_output_lands_in_the_working_directory()
{
    _set_ytdlp_engine_entry(standin_entry(_standin.path()));
    TempTree out;
    // A folder named "$HOME" shows the working folder is used as a literal path, with no shell
    // expansion.
    const QString folder = out.mkdir("$HOME");
    const QString before = QDir::currentPath();
    // The second argument is the working folder for this run only.
    const EngineRun run = _run_ytdlp_module({"write-relative", "name.txt"}, folder);
    QCOMPARE(run.status, 0);
    QCOMPARE(QDir(run.out.trimmed()).canonicalPath(), QDir(folder).canonicalPath());
    QVERIFY(QFile::exists(QDir(folder).filePath("name.txt")));
    // The process's own current folder is back to what it was before the run.
    QCOMPARE(QDir::currentPath(), before);

    // A folder that cannot be entered is a failure of the run, not of the application.
    const EngineRun missing = _run_ytdlp_module({"write-relative", "name.txt"}, out.path("missing"));
    // Entering the missing folder fails inside the run, giving status 1 with the system's error
    // text on stderr.
    QCOMPARE(missing.status, 1);
    QVERIFY2(missing.err.contains(QLatin1String("No such file or directory")), qPrintable(missing.err));
    QCOMPARE(QDir::currentPath(), before);
}

void TestYtdlpEngine::require_real_tools()
{
    // All three must be on PATH, because the comparison below runs the yt-dlp executable as a
    // child and both runs need ffmpeg.
    for (const char *tool : {"yt-dlp", "ffmpeg", "ffprobe"}) {
        if (!tool_on_path(QString::fromLatin1(tool)))
            QSKIP("yt-dlp, ffmpeg and ffprobe are needed");
    }
    if (!ytdlp_engine_available())
        QSKIP("the yt_dlp module cannot be imported");
    // A later call returns here, with the service and clip from the first call still in place.
    if (_service)
        return;
    _clips = std::make_unique<TempTree>();
    // A two-second AAC clip, served below as the audio of two videos.
    QVERIFY(make_noise_clip(_clips->path("noise.m4a"), 2, {"-c:a", "aac"}));
    _service = std::make_unique<FakeYouTubeService>();
    _service->export_environment();
    const QByteArray clip = read_file_bytes(_clips->path("noise.m4a"));
    // The download test's video id and the cookie probe's video id share the same bytes.
    _service->add_watch_audio("aacNoise01", clip, "m4a", "audio/mp4");
    _service->add_watch_audio(COOKIE_PROBE_VIDEO_ID, clip, "m4a", "audio/mp4");
}

void TestYtdlpEngine::download_matches_the_child_process_data()
{
    QTest::addColumn<QString>("playlist");
    // Each row is a playlist name that `playlist_folder_name` turns into the output folder.
    QTest::newRow("absolute_template") << "Mix";
    // A "$HOME" folder must still be used as written when the engine runs inside it.
    QTest::newRow("folder_with_dollar_runs_in_the_folder") << "$HOME";
}

void TestYtdlpEngine::download_matches_the_child_process()
{
    QFETCH(QString, playlist);
    require_real_tools();
    const QString base = QStringLiteral("Noise Band - Static");
    DownloadOptions options;
    options.ffmpeg_bin = QStringLiteral("ffmpeg");
    // Keeps every request on the loopback service.
    options.extra_yt_dlp_args = QStringList{"--proxy", _service->origin()};

    TempTree child_out;
    options.yt_dlp_bin = QStringLiteral("yt-dlp");
    // The reference run: the yt-dlp executable on PATH, started as a child process.
    const QString by_child = download_m4a("aacNoise01", child_out.path(playlist_folder_name(playlist)), base, options);

    TempTree engine_out;
    const QString before = QDir::currentPath();
    // The only change from the child run: the marker sends `download_m4a` to the in-process
    // engine.
    options.yt_dlp_bin = INTERNAL_YTDLP;
    const QString by_engine =
        download_m4a("aacNoise01", engine_out.path(playlist_folder_name(playlist)), base, options);
    // Running the engine in the output folder must not leave the process's current folder changed.
    QCOMPARE(QDir::currentPath(), before);

    // Beyond equal file names, the folders must list the same files, the codec must be AAC, and
    // the bytes must be identical.
    QCOMPARE(QFileInfo(by_engine).fileName(), QFileInfo(by_child).fileName());
    QCOMPARE(file_names(QFileInfo(by_engine).path()), file_names(QFileInfo(by_child).path()));
    QCOMPARE(probe_audio_codec(by_engine), QStringLiteral("aac"));
    QVERIFY(read_file_bytes(by_engine) == read_file_bytes(by_child));
}

void TestYtdlpEngine::preflight_shows_the_bundled_module_data()
{
    QTest::addColumn<bool>("standin");
    QTest::newRow("standin_module") << true;
    QTest::newRow("yt_dlp") << false;
}

void TestYtdlpEngine::preflight_shows_the_bundled_module()
{
    QFETCH(bool, standin);
    QString expected = STANDIN_VERSION;
    if (standin) {
        _set_ytdlp_engine_entry(standin_entry(_standin.path()));
    } else {
        if (!tool_on_path(QStringLiteral("yt-dlp")) || !ytdlp_engine_available())
            QSKIP("yt-dlp and its module are needed");
        // The executable and the module come from the same package.
        expected = run_process(QStringLiteral("yt-dlp"), {QStringLiteral("--version")}).out.trimmed();
    }
    // No yt-dlp anywhere on disk: the resolver falls back to the engine.
    TempTree nowhere;
    // Points every location at an empty temporary tree, so no yt-dlp executable can be found in a
    // data, project, current or program folder.
    PreflightContext context = current_preflight_context();
    context.location.packaged_data_dir = std::nullopt;
    context.location.project_root = nowhere.path();
    context.location.current_dir = nowhere.path();
    context.location.executable_path = nowhere.path("bin/tunwick");
    // On PATH only a JavaScript runtime, which a yt-dlp from 2025.11 on wants.
    nowhere.write(QStringLiteral("runtime-only/deno"), "#!/bin/sh\n", true);
    // PATH holds only the folder with the runtime script, so no yt-dlp can be found there either.
    context.location.environment.insert(QStringLiteral("PATH"), nowhere.path("runtime-only"));
    // Both variable names are removed, so no override can point the resolver at an executable.
    context.location.environment.remove(QStringLiteral("YTDLP_BIN"));
    context.location.environment.remove(QStringLiteral("YT_DLP_BIN"));
    // A month after its release: the module is not old yet (its age is the freshness checks' matter).
    context.today = ytdlp_version_date(expected).addDays(30);

    QStringList errors;
    QStringList warnings;
    OrderedTextMap details;
    _check_yt_dlp(errors, warnings, details, std::nullopt, context);
    // The fallback to the engine raises neither an error nor a warning, and the details line names
    // the bundled module and its version.
    QCOMPARE(errors, QStringList());
    QCOMPARE(warnings, QStringList());
    QCOMPARE(details.value(QStringLiteral("yt-dlp")), "bundled module (" + expected + ")");
}

void TestYtdlpEngine::cookie_worker_probes_in_process_data()
{
    QTest::addColumn<bool>("standin");
    QTest::newRow("standin_browser_cookies_and_account_probe") << true;
    QTest::newRow("yt_dlp_with_cookies_file") << false;
}

void TestYtdlpEngine::cookie_worker_probes_in_process()
{
    QFETCH(bool, standin);
    TempTree files;
    std::optional<QString> browser;
    std::optional<QString> cookies_file;
    if (standin) {
        _set_ytdlp_engine_entry(standin_entry(_standin.path()));
        // Removed first so that calls.txt holds only this run's probes.
        QFile::remove(_standin.path("calls.txt"));
        browser = QStringLiteral("brave");
    } else {
        require_real_tools();
        // A one-line Netscape file holding a SAPISID cookie for .youtube.com.
        cookies_file = files.write("cookies.txt",
                                   "# Netscape HTTP Cookie File\n"
                                   ".youtube.com\tTRUE\t/\tTRUE\t2147483647\tSAPISID\tvalue\n");
    }
    CookieCheckOptions options;
    // The resolver hands out the engine's marker, so the worker probes in process instead of
    // starting an executable.
    options.resolve_ytdlp = [] { return INTERNAL_YTDLP; };
    CookiesCheckWorker worker(browser, cookies_file, std::nullopt);
    worker.set_check_options(options);
    // The spy is attached before `start` so that the signal cannot be emitted before anything is
    // listening.
    QSignalSpy spy(&worker, &CookiesCheckWorker::sig_done);
    worker.start();
    // Waits up to 60 seconds for the worker thread to finish.
    QVERIFY(worker.wait(60000));
    QCOMPARE(spy.count(), 1);
    // Argument 1 of `sig_done` is the message and argument 0 is the boolean result.
    QCOMPARE(spy.first().at(1).toString(), QStringLiteral("Signed-in cookies detected"));
    QVERIFY(spy.first().at(0).toBool());
    if (standin) {
        QFile calls(_standin.path("calls.txt"));
        QVERIFY(calls.open(QIODevice::ReadOnly));
        // Exactly two probes, in this order: the watch URL with "-s", then the feed URL. Both
        // carry --ignore-config and the browser.
        const QStringList expected{
            QStringList{"--ignore-config", "--cookies-from-browser", "brave", "-s", "-J", cookie_probe_watch_url()}
                .join('|'),
            QStringList{"--ignore-config", "--cookies-from-browser", "brave", "-J", cookie_probe_feed_url()}.join('|')};
        QCOMPARE(QString::fromUtf8(calls.readAll()).split('\n', Qt::SkipEmptyParts), expected);
    }
}

void TestYtdlpEngine::a_stop_ends_the_run_in_progress_data()
{
    QTest::addColumn<QString>("waits_on");
    QTest::newRow("Python code") << "loop";
    QTest::newRow("handlers that catch errors and Ctrl-C") << "catch-all";
    QTest::newRow("a socket without an answer") << "socket";
    QTest::newRow("a child process") << "child";
}

void TestYtdlpEngine::a_stop_ends_the_run_in_progress()
{
    QFETCH(QString, waits_on);
    // Only the "socket" row connects, but every row receives the port.
    QTcpServer silent; // takes the connection and never answers
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    TempTree folder;
    const QString before = QDir::currentPath();
    _set_ytdlp_engine_entry(standin_entry(_standin.path()));
    std::atomic_bool ended{false};
    EngineRun run;
    // Runs in the temporary folder, so the test can check afterwards that the process's current
    // folder was given back.
    std::thread runner([&] {
        run = _run_ytdlp_module({"until-stopped", folder.path(), waits_on, QString::number(silent.serverPort())},
                                folder.path());
        ended.store(true);
    });
    // A `std::thread` that is still joinable when it is destroyed calls `std::terminate`. A run
    // that never ends is therefore detached instead of joined.
    const auto release = qScopeGuard([&] {
        if (!ended.load())
            runner.detach(); // never ends: the failure below says so
        else
            runner.join();
    });
    // Waits up to 30 seconds for the module to signal that it is running.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(folder.path("started")); }, 30000));
    // A short extra wait so the module is inside its blocking wait when the stop arrives.
    QTest::qWait(200);
    QElapsedTimer clock;
    clock.start();
    stop_ytdlp_engine();
    // The run must end within 5 seconds of the stop, and the check below tightens that to under 2
    // seconds.
    QVERIFY2(QTest::qWaitFor([&] { return ended.load(); }, 5000), "the run did not end after the stop");
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    // A stopped run ends with status 1 and an error that mentions the stop.
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("stopped")), qPrintable(run.err));
    // The process's current folder is its own again.
    QCOMPARE(QDir::currentPath(), before);

    // Every later run ends at once, without running.
    const EngineRun later = _run_ytdlp_module({"echo", "not run"});
    QCOMPARE(later.status, 1);
    QCOMPARE(later.out, QString());
    QVERIFY(ytdlp_engine_stopped());
    // Runs again once the stop is lifted (tests only), with its own streams.
    _set_ytdlp_engine_stopped(false);
    const EngineRun again = _run_ytdlp_module({"echo", "runs"});
    QCOMPARE(again.status, 0);
    QCOMPARE(again.out, QStringLiteral("runs\n"));
}

// Starts the tests under a Qt application without a GUI. The .moc include is needed because the
// test class with Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestYtdlpEngine)
#include "test_ytdlp_engine.moc"
