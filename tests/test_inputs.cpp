// What a person hands Start and tunwick-cli: paths in the forms people type,
// paste and drag them, and the CSV, the output folder and the cookies file,
// checked before any tool is asked about, any row is queued or any request
// made. Each case runs in the window (typed into its fields, the dialogs
// recorded) and in the real tunwick-cli.

#include "app/cli_options.h"
#include "core/cookies/cookies_check_worker.h"
#include "core/library/download_record.h"
#include "core/model/records.h"
#include "core/platform/input_path.h"
#include "core/platform/process.h"
#include "support/fake_tools.h"
#include "support/fake_youtube_service.h"
#include "support/pipeline_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/temp_tree.h"
#include "support/widget_driver.h"
#include "ui/main_window.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

#include <atomic>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace tunwick;
using namespace tunwick::testing;

// Lets QList<CliPathArgument> serve as a QTest data column in cli_path_arguments_data.
Q_DECLARE_METATYPE(tunwick::CliPathArgument)

namespace {

// The smallest CSV that gets past every input check: title, artist and playlist columns and one
// row.
const QByteArray GOOD_CSV = "Track name,Artist name,Playlist name\nStatic Dawn,Noise Band,Road Trip\n";
// A Netscape header and one tab-separated cookie line. The cookies rows reuse it as good content
// behind another fault (locked, large).
const QByteArray GOOD_COOKIES = "# Netscape HTTP Cookie File\n.youtube.com\tTRUE\t/\tTRUE\t0\tPREF\tf6=8\n";
// A check passed them all: the run got as far as the tools.
const QString PASSES = QStringLiteral("PASSES");

// What pressing Start, or running tunwick-cli, led to.
struct Outcome
{
    QString text; // the one dialog's text, or standard error
    QString title; // the dialog's title (window)
    int dialogs = 0; // dialogs shown (window)
    int tool_checks = 0; // preflight runs (window), yt-dlp runs (tunwick-cli)
    int rows = 0; // rows in the table (window)
    int status = -1; // exit status (tunwick-cli)
    QString out; // standard output (tunwick-cli)
    int requests = 0; // requests the service saw (tunwick-cli)
};

// A folder nobody may write to: read and search rights only; for root, who
// writes anyway, also immutable where the file system allows it.
class LockedFolder
{
public:
    explicit LockedFolder(const QString &path) : _path(path)
    {
        // Read and search rights for everyone and no write bit for anyone.
        QFile::setPermissions(path,
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                  | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
        // Only when the probe still writes (root) and chattr exists is the immutable flag tried.
        // Otherwise _immutable stays false.
        if (!_writable() || !QFileInfo::exists(QStringLiteral("/usr/bin/chattr")))
            return;
        ProcessOptions options;
        options.timeout_ms = 10000;
        // True only when chattr exited 0, so the destructor undoes only what was done here.
        _immutable =
            run_process(QStringLiteral("/usr/bin/chattr"), {QStringLiteral("+i"), path}, options).exit_status == 0;
    }
    ~LockedFolder()
    {
        // The immutable flag comes off first, because an immutable folder also refuses permission
        // changes.
        if (_immutable) {
            ProcessOptions options;
            options.timeout_ms = 10000;
            run_process(QStringLiteral("/usr/bin/chattr"), {QStringLiteral("-i"), _path}, options);
        }
        // Gives the owner full rights again so the folder and anything in it can be removed with
        // the test's tree.
        QFile::setPermissions(_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Probes again on each call, so it reports the state after chattr as well.
    bool locked() const { return !_writable(); }

private:
    bool _writable() const
    {
        // Creating a file is the test of write rights; the probe is removed at once so it leaves
        // no entry behind.
        QFile probe(QDir(_path).filePath(QStringLiteral("probe")));
        if (!probe.open(QIODevice::WriteOnly))
            return false;
        probe.remove();
        return true;
    }

    QString _path;
    bool _immutable = false;
};

// A file nobody may read; false when the test runs with rights that read it anyway (root).
bool lock_file(const QString &path)
{
    // Empty permissions give mode 0. If opening still succeeds (root), false tells the caller to
    // skip the row.
    QFile::setPermissions(path, QFileDevice::Permissions());
    QFile file(path);
    return !file.open(QIODevice::ReadOnly);
}

// bytes as a printf format that prints them: the arguments of a program
// leave the test as bytes, not as text (ASCII folders, no quotes or "%").
QString printf_escaped(const QByteArray &bytes)
{
    // Each byte at or above 0x80 becomes a backslash and its octal value, such as 0xE9 to "\351",
    // which printf turns back into that byte. Other bytes are copied as they are.
    QByteArray text;
    for (const char c : bytes)
        text += static_cast<unsigned char>(c) >= 0x80 ? "\\" + QByteArray::number(static_cast<unsigned char>(c), 8)
                                                      : QByteArray(1, c);
    // After the escapes the text is pure ASCII, so the Latin-1 decoding maps byte for character.
    return QString::fromLatin1(text);
}

bool make_fifo(const QString &path)
{
#ifdef Q_OS_UNIX
    // A FIFO with owner-only rights. On other platforms false makes the fifo rows skip.
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
#else
    Q_UNUSED(path);
    return false;
#endif
}

} // namespace

class TestInputs : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempTree> _tree;
    // The tree's path, put in for "{T}" in row data.
    QString _root;
    // Saved in init and restored in cleanup, together with HOME.
    QString _previous_folder;
    QByteArray _previous_home;

    // "{T}" in text stands for the test's folder.
    QString _placed(const QString &text) const
    {
        QString placed = text;
        // replace works on the local copy, so the row text itself stays as given.
        return placed.replace(QStringLiteral("{T}"), _root);
    }

    Outcome _press_start(const QString &csv, const QString &out, const QString &cookies);
    Outcome _run_cli(const QString &csv, const QString &out, const QString &cookies);
    Outcome _start(const QString &surface, const QString &csv, const QString &out, const QString &cookies)
    {
        // Any surface other than "window" runs the command-line program.
        return surface == QLatin1String("window") ? _press_start(csv, out, cookies) : _run_cli(csv, out, cookies);
    }
    void _expect(const QString &surface, const Outcome &outcome, const QString &sentence, const QString &title);

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void normalize_paths_data();
    void normalize_paths();
    void normalize_path_bytes_data();
    void normalize_path_bytes();
    void cli_path_arguments_data();
    void cli_path_arguments();

    void path_forms_data();
    void path_forms();
    void csv_faults_data();
    void csv_faults();
    void windows_1252_csv_starts_with_a_warning_data();
    void windows_1252_csv_starts_with_a_warning();
    void output_faults_data();
    void output_faults();
    void cookies_faults_data();
    void cookies_faults();
    void non_utf8_names_on_the_command_line();
    void non_utf8_output_folder_receives_the_run();
};

void TestInputs::initTestCase()
{
    register_meta_types();
}

void TestInputs::init()
{
    // init runs before each data row, so every row starts from a fresh tree.
    _tree = std::make_unique<TempTree>();
    _root = _tree->path();
    _previous_home = qgetenv("HOME");
    // HOME points into the tree, so "~" forms resolve to {T}/home on both surfaces.
    qputenv("HOME", _tree->mkdir(QStringLiteral("home")).toUtf8());
    _previous_folder = QDir::currentPath();
    // The working folder is "work": relative forms such as "../home/..." resolve from it, and
    // path_forms checks that nothing lands in it.
    QDir::setCurrent(_tree->mkdir(QStringLiteral("work")));
    // Each target sits under "My Lists", with a space, and is wrong in its own way: a good CSV, a
    // file where a folder belongs, a folder where the cookies file belongs.
    _tree->write(QStringLiteral("home/My Lists/list.csv"), GOOD_CSV);
    _tree->write(QStringLiteral("home/My Lists/taken"), "a file, not a folder");
    _tree->mkdir(QStringLiteral("home/My Lists/cookie jar"));
    // Defaults at the tree's root for the fields a row does not test.
    _tree->write(QStringLiteral("list.csv"), GOOD_CSV);
    _tree->write(QStringLiteral("taken"), "a file, not a folder");
    _tree->mkdir(QStringLiteral("music"));
}

void TestInputs::cleanup()
{
    // The working folder lies inside the tree, so it is restored before the tree is removed.
    QDir::setCurrent(_previous_folder);
    qputenv("HOME", _previous_home);
    _tree.reset();
}

// ---- the path rules as pure functions ----

void TestInputs::normalize_paths_data()
{
    // The platform is handed to the function as data, so the Windows and macOS rules are checked
    // on any host.
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // POSIX: home /home/u, working folder /work.
    QTest::newRow("absolute") << "linux"
                              << "/data/list.csv"
                              << "/data/list.csv";
    // Leading and trailing white space, the newline included, is trimmed, and the trailing
    // separator is dropped.
    QTest::newRow("white space and a trailing separator") << "linux"
                                                          << "  /data/Music/ \n"
                                                          << "/data/Music";
    QTest::newRow("double quotes") << "linux"
                                   << "\"/data/My Music\""
                                   << "/data/My Music";
    QTest::newRow("single quotes around ~") << "linux"
                                            << "'~/My Music'"
                                            << "/home/u/My Music";
    QTest::newRow("~ alone") << "linux"
                             << "~"
                             << "/home/u";
    QTest::newRow("~ with ..") << "linux"
                               << "~/Music/../Lists/a.csv"
                               << "/home/u/Lists/a.csv";
    // Only "~" alone or followed by a separator expands; "~bob" is a relative name.
    QTest::newRow("~name stays a name") << "linux"
                                        << "~bob/x"
                                        << "/work/~bob/x";
    QTest::newRow("relative") << "linux"
                              << "Lists/a.csv"
                              << "/work/Lists/a.csv";
    QTest::newRow("relative with dots") << "linux"
                                        << "./a/../b"
                                        << "/work/b";
    // File addresses are percent-decoded, "%20" to a space.
    QTest::newRow("file address") << "linux"
                                  << "file:///home/u/My%20Music"
                                  << "/home/u/My Music";
    QTest::newRow("file address, UTF-8 escapes") << "linux"
                                                 << "file:///home/u/caf%C3%A9.csv"
                                                 << "/home/u/café.csv";
    QTest::newRow("file address of localhost") << "linux"
                                               << "file://localhost/home/u/x"
                                               << "/home/u/x";
    QTest::newRow("file address in quotes") << "linux"
                                            << "\"file:///home/u/a%20b\""
                                            << "/home/u/a b";
    // On POSIX a backslash is part of the name, not a separator.
    QTest::newRow("backslash is a name character") << "linux"
                                                   << "a\\b"
                                                   << "/work/a\\b";
    QTest::newRow("empty") << "linux"
                           << ""
                           << "";
    QTest::newRow("empty quotes") << "linux"
                                  << "  \"\"  "
                                  << "";
    QTest::newRow("macOS ~") << "darwin"
                             << "~/Music"
                             << "/home/u/Music";

    // Windows: home C:\Users\u, working folder D:\Work.
    QTest::newRow("win drive path") << "win32"
                                    << "C:\\Users\\u\\Music"
                                    << "C:/Users/u/Music";
    // Explorer's quoted form ending in a backslash loses both the quotes and that backslash.
    QTest::newRow("win copy as path") << "win32"
                                      << "\"C:\\My Music\\\""
                                      << "C:/My Music";
    QTest::newRow("win ~") << "win32"
                           << "~\\Music"
                           << "C:/Users/u/Music";
    QTest::newRow("win file address") << "win32"
                                      << "file:///C:/Users/u/My%20Music"
                                      << "C:/Users/u/My Music";
    // A file address with a host becomes a UNC path written with forward slashes.
    QTest::newRow("win file address of a share") << "win32"
                                                 << "file://server/share/x"
                                                 << "//server/share/x";
    // ".." is collapsed inside a UNC path too, and never above the share.
    QTest::newRow("win UNC path") << "win32"
                                  << "\\\\server\\share\\a\\..\\x"
                                  << "//server/share/x";
    // A path rooted without a drive takes the working folder's drive, D:.
    QTest::newRow("win rooted without drive") << "win32"
                                              << "\\Lists"
                                              << "D:/Lists";
    QTest::newRow("win relative") << "win32"
                                  << "Lists\\a.csv"
                                  << "D:/Work/Lists/a.csv";
    // A drive alone means its root, "C:/", not that drive's current folder.
    QTest::newRow("win drive alone") << "win32"
                                     << "C:"
                                     << "C:/";
}

void TestInputs::normalize_paths()
{
    QFETCH(QString, platform);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const bool windows = platform.startsWith(QLatin1String("win"));
    // The context holds the platform, the home folder and the working folder. A platform starting
    // with "win" gets the Windows folders.
    const InputPathContext context{platform, windows ? QStringLiteral("C:\\Users\\u") : QStringLiteral("/home/u"),
                                   windows ? QStringLiteral("D:\\Work") : QStringLiteral("/work")};
    QCOMPARE(normalize_input_path(text, context), expected);
}

void TestInputs::normalize_path_bytes_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("expected");
    // The byte version keeps non-UTF-8 bytes such as 0xE9 exactly as given.
    QTest::newRow("relative Latin-1 name") << QByteArray("caf\xe9.csv") << QByteArray("/work/caf\xe9.csv");
    QTest::newRow("~ and quotes") << QByteArray("'~/m\xfasica'") << QByteArray("/home/u/m\xfasica");
    // "%E9" decodes to the single byte 0xE9, not to a UTF-8 sequence.
    QTest::newRow("file address with the name's own bytes")
        << QByteArray("file:///a/caf%E9.csv") << QByteArray("/a/caf\xe9.csv");
    QTest::newRow("dots") << QByteArray("/a/./b/../\xe9") << QByteArray("/a/\xe9");
}

void TestInputs::normalize_path_bytes()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, expected);
    QCOMPARE(normalize_input_path_bytes(raw, "/home/u", "/work"), expected);
}

void TestInputs::cli_path_arguments_data()
{
    using Paths = QList<CliPathArgument>;
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Paths>("expected");
    // Each entry is an argument's index and the offset where its path starts inside it. A bare
    // positional starts at 0.
    QTest::newRow("positionals") << QStringList{"a.csv", "out"} << Paths{{0, 0}, {1, 0}};
    // "--yt-dlp=" is 9 characters long, so the path in argument 2 starts at offset 9. The value of
    // "--cookies" is its own argument, index 1.
    QTest::newRow("path option values") << QStringList{"--cookies", "c.txt", "--yt-dlp=/y", "a.csv", "out"}
                                        << Paths{{1, 0}, {2, 9}, {3, 0}, {4, 0}};
    // The values of --playlist and --format are not paths, and --json takes no value, so the paths
    // are at indexes 4 and 5.
    QTest::newRow("other values are not paths")
        << QStringList{"--playlist", "Mix", "--format=mp3", "--json", "a.csv", "out"} << Paths{{4, 0}, {5, 0}};
    // After "--" even a name starting with "-" is a positional path.
    QTest::newRow("after --") << QStringList{"--", "-odd.csv", "out"} << Paths{{1, 0}, {2, 0}};
}

void TestInputs::cli_path_arguments()
{
    QFETCH(QStringList, args);
    QFETCH(QList<CliPathArgument>, expected);
    QCOMPARE(tunwick::cli_path_arguments(args), expected);
}

// ---- Start in the window and tunwick-cli ----

Outcome TestInputs::_press_start(const QString &csv, const QString &out, const QString &cookies)
{
    Outcome outcome;
    ScriptedDialogs dialogs;
    WindowEnvironment environment;
    // The cookies check is pointed at the script in the test tools folder instead of any yt-dlp it
    // would find itself.
    environment.configure_cookie_worker = [](CookiesCheckWorker *check) {
        CookieCheckOptions options;
        options.resolve_ytdlp = [] { return QStringLiteral(TUNWICK_TEST_TOOLS_DIR "/fake_ytdlp_cookie_probe.sh"); };
        check->set_check_options(options);
    };
    MainWindow window(environment);
    // The counter is shared because the lambda is copied into the controller, and the test reads
    // the count after the run.
    auto tool_checks = std::make_shared<std::atomic_int>(0);
    // The preflight is replaced by one that counts its calls and always reports an error. Inputs
    // that pass every check therefore end at a "Preflight errors" dialog, which _expect treats as
    // PASSES.
    window.run_controller()->preflight_runner = [tool_checks](const auto &, const auto &) {
        ++*tool_checks;
        PreflightCheckResult result;
        result.errors << QStringLiteral("the test stops at the tools");
        return result;
    };
    window.show();
    SourceSection *source = window.source_section();
    RunSection *run = window.run_section();
    bool typed = type_into(source->ed_csv(), csv) && type_into(source->ed_out(), out);
    if (!cookies.isEmpty()) {
        auto *advanced = named<QToolButton>(&window, QStringLiteral("btn_advanced"));
        // The cookies field is reached through the advanced button. It is pressed only when not
        // yet checked, so a second press cannot hide the field.
        typed = typed && advanced && (advanced->isChecked() || press(advanced))
            && type_into(window.cookie_section()->ed_cookies_file(), cookies);
    }
    // A failed step returns an Outcome with no dialogs, which fails _expect's dialog count.
    if (!typed || !press(run->btn_start()))
        return outcome;
    // Waits up to 20 s for the first dialog. The result is ignored because a missing dialog shows
    // in the count.
    static_cast<void>(QTest::qWaitFor([&] { return !dialogs.messages.isEmpty(); }, 20000));
    // Whatever else would come (a second dialog, a run) has its chance to.
    QTest::qWait(50);
    outcome.dialogs = static_cast<int>(dialogs.messages.size());
    if (!dialogs.messages.isEmpty()) {
        outcome.title = dialogs.messages.first().title;
        outcome.text = dialogs.messages.first().text;
    }
    outcome.tool_checks = *tool_checks;
    outcome.rows = run->model()->rowCount();
    // A worker, or a Start button that stayed disabled, sets rows to -1, which fails _expect's
    // check for 0 rows.
    if (window.run_controller()->worker() || !run->btn_start()->isEnabled())
        outcome.rows = -1; // a run started or Start stayed off
    return outcome;
}

Outcome TestInputs::_run_cli(const QString &csv, const QString &out, const QString &cookies)
{
    Outcome outcome;
    FakeYouTubeService service;
    // A yt-dlp that notes each run: the checks of the inputs come before it.
    const QString runs = _tree->path(QStringLiteral("yt-dlp-runs"));
    // This yt-dlp appends one line to the log each time it runs and prints one line. The log's
    // line count is the number of runs.
    const QString yt_dlp = _tree->write(QStringLiteral("bin/yt-dlp"),
                                        "#!/bin/sh\necho run >> '" + runs.toUtf8() + "'\necho 2099.01.01\n", true);
    // The log is removed first so the count starts at zero for this call.
    QFile::remove(runs);
    // A path that does not exist for ffmpeg makes inputs that pass all checks stop at preflight
    // with "ffmpeg override invalid".
    QStringList args{QStringLiteral("--yt-dlp"), yt_dlp, QStringLiteral("--ffmpeg"),
                     QStringLiteral("/nonexistent/ffmpeg")};
    if (!cookies.isEmpty())
        args << QStringLiteral("--cookies") << cookies;
    // "--" keeps a CSV or output path that starts with "-" from being read as an option.
    args << QStringLiteral("--") << csv << out;

    ProcessOptions options;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), _tree->path(QStringLiteral("home")));
    // Every service address points at the fake service, so any request the program makes is
    // counted.
    for (const char *name : {"TUNWICK_YTMUSIC_URL", "TUNWICK_YOUTUBE_URL", "TUNWICK_THUMBNAIL_URL"})
        environment.insert(QLatin1String(name), service.origin());
    options.environment = environment;
    options.working_directory = _tree->path(QStringLiteral("work"));
    options.timeout_ms = 60000;
    const ProcessResult result = run_process(QStringLiteral(TUNWICK_CLI_PATH), args, options);
    // A run that did not start, timed out or crashed gives -1, which never matches the expected
    // exit status 1.
    outcome.status = result.started && !result.timed_out && !result.crashed ? result.exit_status : -1;
    outcome.text = result.err;
    outcome.out = result.out;
    QFile log(runs);
    if (log.open(QIODevice::ReadOnly))
        outcome.tool_checks = static_cast<int>(log.readAll().count('\n'));
    outcome.requests = static_cast<int>(service.requests().size());
    return outcome;
}

void TestInputs::_expect(const QString &surface, const Outcome &outcome, const QString &sentence, const QString &title)
{
    if (surface == QLatin1String("window")) {
        // Every case must end in exactly one dialog with an empty table.
        QVERIFY2(outcome.dialogs == 1, qPrintable(QStringLiteral("%1 dialogs").arg(outcome.dialogs)));
        QCOMPARE(outcome.rows, 0);
        if (sentence == PASSES) {
            QCOMPARE(outcome.title, QStringLiteral("Preflight errors"));
            QCOMPARE(outcome.tool_checks, 1);
            return;
        }
        QVERIFY2(outcome.text.startsWith(sentence), qPrintable(outcome.text));
        QCOMPARE(outcome.title, title);
        // A refused input must stop the run before the tools are checked at all.
        QCOMPARE(outcome.tool_checks, 0);
        return;
    }
    // On the command line every case exits with status 1 and prints nothing to standard output.
    QCOMPARE(outcome.status, 1);
    QCOMPARE(outcome.out, QString());
    if (sentence == PASSES) {
        QVERIFY2(outcome.text.contains(QStringLiteral("Preflight failed due to:\n - ffmpeg override invalid")),
                 qPrintable(outcome.text));
        return;
    }
    QVERIFY2(
        outcome.text.startsWith(
            (sentence.startsWith(QLatin1String("No tracks")) ? QString() : QStringLiteral("tunwick-cli: ")) + sentence),
        qPrintable(outcome.text));
    // No yt-dlp run and no request may come before the input checks refuse.
    QCOMPARE(outcome.tool_checks, 0);
    QCOMPARE(outcome.requests, 0);
}

void TestInputs::path_forms_data()
{
    QTest::addColumn<QString>("surface");
    QTest::addColumn<QString>("field"); // which one gets the form: "csv", "out" or "cookies"
    QTest::addColumn<QString>("form"); // "{P}": the path relative to the home folder
    // Each field's form names something that shows it was found: the CSV is
    // read (and the output, a file, refused), the output is that file, the
    // cookies file is a folder.
    const QList<QPair<QString, QString>> forms = {
        {"absolute", "{T}/home/{P}"},          {"tilde", "~/{P}"},           {"double quotes", "\"{T}/home/{P}\""},
        {"single quotes around ~", "'~/{P}'"}, {"file address", "FILE-URL"}, {"relative", "../home/{P}"},
        {"white space around", "  ~/{P}  "},
    };
    // 2 surfaces × 3 fields × 7 forms gives 42 rows.
    for (const QString surface : {"window", "cli"})
        for (const QString field : {"csv", "out", "cookies"})
            for (const auto &[name, form] : forms)
                QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3").arg(surface, field, name)))
                    << surface << field << form;
}

void TestInputs::path_forms()
{
    QFETCH(QString, surface);
    QFETCH(QString, field);
    QFETCH(QString, form);
    // Success shows as a known refusal. A found CSV leads to the "taken" output being refused. The
    // out form is "taken" itself. The cookies form is a folder.
    const QString target = field == QLatin1String("csv") ? QStringLiteral("My Lists/list.csv")
        : field == QLatin1String("out")                  ? QStringLiteral("My Lists/taken")
                                                         : QStringLiteral("My Lists/cookie jar");
    QString given = form == QLatin1String("FILE-URL")
        ? QUrl::fromLocalFile(_tree->path(QStringLiteral("home/") + target)).toString(QUrl::FullyEncoded)
        : _placed(form).replace(QStringLiteral("{P}"), target);
    // Guards that each form really carries the name with the space.
    QVERIFY(given.contains(QLatin1String("My%20Lists")) || given.contains(QLatin1String("My Lists")));

    QString csv = _tree->path(QStringLiteral("list.csv"));
    QString out = _tree->path(QStringLiteral("taken"));
    QString cookies;
    QString sentence = QStringLiteral("Output is a file, not a folder.");
    QString title = QStringLiteral("Output Folder");
    if (field == QLatin1String("csv")) {
        csv = given;
    } else if (field == QLatin1String("out")) {
        out = given;
    } else {
        // In the cookies rows the output is a good folder, so the checks reach the cookies file.
        out = _tree->path(QStringLiteral("music"));
        cookies = given;
        sentence = QStringLiteral("The cookies file is a folder, not a file: ")
            + _tree->path(QStringLiteral("home/My Lists/cookie jar"));
        title = QStringLiteral("Cookies File");
    }
    const Outcome outcome = _start(surface, csv, out, cookies);
    _expect(surface, outcome, sentence, title);
    // Nothing is taken literally: no "~" or "file:" folder appears where the program runs.
    QCOMPARE(QDir(_tree->path(QStringLiteral("work"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());
}

void TestInputs::csv_faults_data()
{
    QTest::addColumn<QString>("surface");
    QTest::addColumn<QString>("setup"); // "missing", "folder", "fifo", "locked", or "bytes"
    QTest::addColumn<QByteArray>("bytes"); // the file's bytes for "bytes" and "locked"
    QTest::addColumn<QString>("path"); // the CSV path given
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QString>("title");
    struct Fault
    {
        const char *name;
        QString setup;
        QByteArray bytes;
        QString path;
        QString sentence;
        QString title;
    };
    const QString error = QStringLiteral("CSV Error");
    const QList<Fault> faults = {
        {"missing", "missing", {}, "{T}/none.csv", "CSV file not found: {T}/none.csv", "Missing CSV"},
        {"folder named x.csv", "folder", {}, "{T}/x.csv", "The CSV path is a folder, not a file: {T}/x.csv", error},
        {"dev null", "none", {}, "/dev/null", "The CSV path is a device, not a file: /dev/null", error},
        {"fifo", "fifo", {}, "{T}/pipe.csv", "The CSV path is a FIFO (named pipe), not a file: {T}/pipe.csv", error},
        {"unreadable", "locked", GOOD_CSV, "{T}/locked.csv", "Tunwick cannot read the CSV file: {T}/locked.csv", error},
        {"empty", "bytes", "", "{T}/empty.csv", "The CSV file is empty: {T}/empty.csv", error},
        {"blank lines and a byte-order mark", "bytes", "\xEF\xBB\xBF\r\n\n  \n", "{T}/empty.csv",
         "The CSV file is empty: {T}/empty.csv", error},
        // Neither UTF-8 nor Windows-1252 (0x81 is no character there): still refused.
        {"no known encoding", "bytes", "Track name,Artist name\nStatic Dawn,Noise Band\nCaf\x81 del Mar,Energy 52\n",
         "{T}/latin.csv", "The CSV file is not UTF-8 at line 3; save it as \"CSV UTF-8\" and try again.", error},
        // A UTF-16 byte-order mark, then half a character.
        {"broken utf-16", "bytes", QByteArray("\xFF\xFET\0r\0\x00\xD8", 8), "{T}/utf16.csv",
         "The CSV file is not UTF-8 at line 1; save it as \"CSV UTF-8\" and try again.", error},
        {"no artist column", "bytes", "Name,Performer\nStatic Dawn,Noise Band\n", "{T}/other.csv",
         "The CSV file has no title or artist column: export the playlist with TuneMyMusic or Exportify, or give it "
         "\"Title\" and \"Artist\" columns.",
         error},
        {"header only", "bytes", "Track name,Artist name\n", "{T}/header.csv", "No tracks found in the CSV.",
         "No Tracks"},
        {"good", "bytes", GOOD_CSV, "{T}/good.csv", PASSES, QString()},
    };
    // 2 surfaces × 12 faults gives 24 rows.
    for (const QString surface : {"window", "cli"})
        for (const Fault &fault : faults)
            QTest::newRow(qPrintable(surface + QStringLiteral(", ") + QLatin1String(fault.name)))
                << surface << fault.setup << fault.bytes << fault.path << fault.sentence << fault.title;
}

void TestInputs::csv_faults()
{
    QFETCH(QString, surface);
    QFETCH(QString, setup);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, path);
    QFETCH(QString, sentence);
    QFETCH(QString, title);
    // "{T}" is put into the path here and into the sentence at the comparison.
    path = _placed(path);
    // "missing" and "none" prepare nothing; /dev/null already exists.
    if (setup == QLatin1String("folder")) {
        QDir().mkpath(path);
    } else if (setup == QLatin1String("fifo")) {
        if (!make_fifo(path))
            QSKIP("no FIFOs here");
    } else if (setup == QLatin1String("bytes") || setup == QLatin1String("locked")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // The file is written first and locked after, so a reader that can read it anyway (root)
        // makes the row skip.
        if (setup == QLatin1String("locked") && !lock_file(path))
            QSKIP("this user reads every file");
    }
    const Outcome outcome = _start(surface, path, _tree->path(QStringLiteral("music")), QString());
    _expect(surface, outcome, _placed(sentence), title);
    // Gives rights back so the file can be removed with the tree. A failed comparison returns
    // before this line.
    if (setup == QLatin1String("locked"))
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TestInputs::windows_1252_csv_starts_with_a_warning_data()
{
    QTest::addColumn<QString>("surface");
    QTest::newRow("window") << "window";
    QTest::newRow("cli") << "cli";
}

void TestInputs::windows_1252_csv_starts_with_a_warning()
{
    QFETCH(QString, surface);
    // A lone byte 0xE9 is not valid UTF-8, but it is a Windows-1252 character, so the file is read
    // with a warning.
    const QString path = _tree->write(QStringLiteral("latin.csv"),
                                      "Track name,Artist name\nStatic Dawn,Noise Band\nCaf\xe9 del Mar,Energy 52\n");
    const Outcome outcome = _start(surface, path, _tree->path(QStringLiteral("music")), QString());
    // The run goes on to the checks of the tools, after saying how the file was read.
    if (surface == QLatin1String("window")) {
        // The window shows two dialogs: the encoding warning and then the preflight error.
        QCOMPARE(outcome.dialogs, 2);
        QCOMPARE(outcome.tool_checks, 1);
        return;
    }
    QVERIFY2(outcome.text.contains(QStringLiteral("Warning: The CSV file is not UTF-8; Tunwick read it as "
                                                  "Windows-1252")),
             qPrintable(outcome.text));
    QVERIFY2(outcome.text.contains(QStringLiteral("Preflight failed due to:")), qPrintable(outcome.text));
}

void TestInputs::output_faults_data()
{
    QTest::addColumn<QString>("surface");
    QTest::addColumn<QString>("setup"); // "none", "locked {folder}", "file {path}"
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("sentence");
    // 8 cases × 2 surfaces gives 16 rows. The two "PASSES" rows show that a new output path and
    // unrelated files pass.
    const QList<QStringList> faults = {
        {"output is a file", "none", "{T}/taken", "Output is a file, not a folder."},
        {"output inside a file", "none", "{T}/taken/music", "Tunwick cannot create the output folder: {T}/taken/music"},
        {"output cannot be written", "locked {T}/locked", "{T}/locked",
         "Tunwick cannot write to this folder: {T}/locked"},
        {"new output in a folder that cannot be written", "locked {T}/locked", "{T}/locked/new/music",
         "Tunwick cannot write to this folder: {T}/locked"},
        {"playlist folder is a file", "file {T}/music/Road Trip", "{T}/music",
         "The playlist folder is a file, not a folder: {T}/music/Road Trip"},
        {"playlist folder cannot be written", "locked {T}/music/Road Trip", "{T}/music",
         "Tunwick cannot write to this folder: {T}/music/Road Trip"},
        {"new output folder", "none", "{T}/new/music", PASSES},
        {"output with other files", "file {T}/music/notes.txt", "{T}/music", PASSES},
    };
    for (const QString surface : {"window", "cli"})
        for (const QStringList &fault : faults)
            QTest::newRow(qPrintable(surface + QStringLiteral(", ") + fault[0]))
                << surface << fault[1] << fault[2] << fault[3];
}

void TestInputs::output_faults()
{
    QFETCH(QString, surface);
    QFETCH(QString, setup);
    QFETCH(QString, out);
    QFETCH(QString, sentence);
    setup = _placed(setup);
    out = _placed(out);
    std::unique_ptr<LockedFolder> lock;
    if (setup.startsWith(QLatin1String("locked "))) {
        // mid(7) drops the "locked " prefix, leaving the folder's path.
        const QString folder = setup.mid(7);
        QDir().mkpath(folder);
        lock = std::make_unique<LockedFolder>(folder);
        // Where even chattr cannot stop writes, the row is skipped rather than passed.
        if (!lock->locked())
            QSKIP("no folder here can be made unwritable");
    } else if (setup.startsWith(QLatin1String("file "))) {
        // The path is made relative to the tree because the tree's write takes tree-relative
        // names.
        QVERIFY(!_tree->write(QDir(_root).relativeFilePath(setup.mid(5)), "x").isEmpty());
    }
    // A snapshot of "music" before Start, compared afterwards to prove the checks left no file.
    const QStringList before =
        QDir(_tree->path(QStringLiteral("music"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);

    const Outcome outcome = _start(surface, _tree->path(QStringLiteral("list.csv")), out, QString());
    _expect(surface, outcome, _placed(sentence), QStringLiteral("Output Folder"));
    // The checks leave nothing behind: no folder made, no scratch file left.
    QVERIFY(!QFileInfo::exists(_tree->path(QStringLiteral("new"))));
    QCOMPARE(QDir(_tree->path(QStringLiteral("music"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
}

void TestInputs::cookies_faults_data()
{
    QTest::addColumn<QString>("surface");
    QTest::addColumn<QString>("setup"); // "missing", "folder", "fifo", "locked", "large" or "bytes"
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("sentence"); // "{C}": the cookies file's path
    QTest::addColumn<QString>("detail"); // a part of the details
    struct Fault
    {
        const char *name;
        QString setup;
        QByteArray bytes;
        QString sentence;
        QString detail;
    };
    const QString not_netscape = QStringLiteral("The cookies file is not in Netscape format: {C}");
    // 11 faults × 2 surfaces gives 22 rows.
    const QList<Fault> faults = {
        {"missing", "missing", {}, "Cookies file not found: {C}", ""},
        {"folder", "folder", {}, "The cookies file is a folder, not a file: {C}", ""},
        {"fifo", "fifo", {}, "The cookies file is a FIFO (named pipe), not a file: {C}", ""},
        {"unreadable", "locked", GOOD_COOKIES, "Tunwick cannot read the cookies file: {C}", "Permission denied"},
        {"larger than 8 MB", "large", GOOD_COOKIES, "The cookies file is larger than 8 MB: {C}", ""},
        {"binary", "bytes", QByteArray("SQLite format 3\0\x10\0\x01\x01", 21),
         "The cookies file is not a text file: {C}", "Netscape format"},
        {"plain text", "bytes", "PREF=f6=8; SID=abc\n", not_netscape, "it is \"PREF=f6=8; SID=abc\""},
        {"json", "bytes", "[{\"domain\": \".youtube.com\", \"name\": \"PREF\"}]\n", not_netscape, "JSON"},
        {"byte-order mark", "bytes", "\xEF\xBB\xBF" + GOOD_COOKIES, not_netscape, "byte-order mark"},
        {"netscape", "bytes", GOOD_COOKIES, PASSES, ""},
        {"older header, CR LF", "bytes", "# HTTP Cookie File\r\n.youtube.com\tTRUE\t/\tTRUE\t0\tPREF\tf6=8\r\n", PASSES,
         ""},
    };
    for (const QString surface : {"window", "cli"})
        for (const Fault &fault : faults)
            QTest::newRow(qPrintable(surface + QStringLiteral(", ") + QLatin1String(fault.name)))
                << surface << fault.setup << fault.bytes << fault.sentence << fault.detail;
}

void TestInputs::cookies_faults()
{
    QFETCH(QString, surface);
    QFETCH(QString, setup);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, sentence);
    QFETCH(QString, detail);
    const QString path = _tree->path(QStringLiteral("cookies.txt"));
    if (setup == QLatin1String("folder")) {
        QDir().mkpath(path);
    } else if (setup == QLatin1String("fifo")) {
        if (!make_fifo(path))
            QSKIP("no FIFOs here");
    } else if (setup != QLatin1String("missing")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        if (setup == QLatin1String("large"))
            QVERIFY(file.resize(9LL * 1024 * 1024)); // sparse: quick to make
        file.close();
        if (setup == QLatin1String("locked") && !lock_file(path))
            QSKIP("this user reads every file");
    }
    const Outcome outcome =
        _start(surface, _tree->path(QStringLiteral("list.csv")), _tree->path(QStringLiteral("music")), path);
    // "{C}" is replaced only after the run, with the absolute cookies path.
    sentence.replace(QStringLiteral("{C}"), path);
    _expect(surface, outcome, sentence, QStringLiteral("Cookies File"));
    // An empty detail is contained in any text, so the rows without one pass this check.
    QVERIFY2(outcome.text.contains(detail), qPrintable(outcome.text));
    if (setup == QLatin1String("locked"))
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Names that are not UTF-8 (from a Latin-1 system, an old archive) pass
// through the command line in their own bytes: the CSV is read and the output
// folder found, where Qt alone would read U+FFFD in place of "é".
void TestInputs::non_utf8_names_on_the_command_line()
{
#ifndef Q_OS_UNIX
    QSKIP("file names are Unicode here");
#else
    // Both names hold raw single bytes (0xE9, 0xFA) that are not valid UTF-8.
    const QByteArray root = QFile::encodeName(_root);
    const QByteArray csv = root + "/caf\xe9.csv";
    const QByteArray out = root + "/m\xfasica";
    // Qt cannot list these names, so it cannot remove them with the test's folder either.
    const auto remove_names = qScopeGuard([&] {
        ::unlink((out + "/caf\xc3\xa9").constData());
        ::rmdir(out.constData());
        ::unlink(csv.constData());
    });
    // O_EXCL makes the call fail if a name left from an earlier run is still there.
    const int fd = ::open(csv.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    const QByteArray rows = "Track name,Artist name\nStatic Dawn,Noise Band\n";
    QCOMPARE(::write(fd, rows.constData(), rows.size()), ssize_t(rows.size()));
    ::close(fd);
    QCOMPARE(::mkdir(out.constData(), 0700), 0);
    // Without a playlist column the playlist is named after the file; its
    // folder in the output is in the way, which only the right folder shows.
    const QByteArray blocker = out + "/caf\xc3\xa9";
    const int blocker_fd = ::open(blocker.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(blocker_fd >= 0);
    ::close(blocker_fd);

    const QString temp = _tree->mkdir(QStringLiteral("tmp"));
    // sh passes the CLI path as $0. printf turns the octal escapes back into the raw bytes, so the
    // arguments reach the program byte for byte.
    const QString script = QStringLiteral("exec \"$0\" --ffmpeg /nonexistent/ffmpeg \"$(printf '%1')\" "
                                          "\"$(printf '%2')\"")
                               .arg(printf_escaped(csv), printf_escaped(out));
    ProcessOptions options;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // TMPDIR points at an empty folder of the test's own, which must be empty again after the
    // program exits.
    environment.insert(QStringLiteral("TMPDIR"), temp);
    options.environment = environment;
    options.timeout_ms = 60000;
    const ProcessResult result = run_process(QStringLiteral("/bin/sh"),
                                             {QStringLiteral("-c"), script, QStringLiteral(TUNWICK_CLI_PATH)}, options);
    QVERIFY2(result.exit_status == 1, qPrintable(result.err));
    // Only the first line of standard error has to carry the refusal.
    const QString first_line = result.err.section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(first_line.startsWith(QStringLiteral("tunwick-cli: The playlist folder is a file, not a folder: "))
                 && first_line.endsWith(QStringLiteral("/música/café")),
             qPrintable(result.err));
    // Nothing was made under a U+FFFD name, and the links are gone with the program.
    for (const QString &name : QDir(_root).entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
        QVERIFY2(!name.contains(QChar(0xFFFD)), qPrintable(name));
    QCOMPARE(QDir(temp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
#endif
}

// yt-dlp, FFmpeg and the playlist writer all reach a folder whose name is
// not UTF-8 through the link: the files land in that very folder.
void TestInputs::non_utf8_output_folder_receives_the_run()
{
#ifndef Q_OS_UNIX
    QSKIP("file names are Unicode here");
#else
    // The run really downloads and converts, so both tools must be present.
    if (!tool_on_path(QStringLiteral("yt-dlp")) || !tool_on_path(QStringLiteral("ffmpeg")))
        QSKIP("yt-dlp and ffmpeg are needed");
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_track({QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"), QStringLiteral("Dawn"),
                       QStringLiteral("noiseDawn01")});
    const QString csv = fixture.write_csv();
    const QByteArray out = QFile::encodeName(_root) + "/m\xfasica";
    // Contents are removed through an alias path that Qt can handle; then the empty folder is
    // removed by its bytes.
    const auto remove_names = qScopeGuard([&] {
        LocalPathAliases view;
        QDir(view.path_for(out)).removeRecursively();
        ::rmdir(out.constData());
    });
    QCOMPARE(::mkdir(out.constData(), 0700), 0);

    // $1 is the fixture's yt-dlp and $2 the CSV. Only the output folder needs printf to carry its
    // raw bytes.
    const QString script =
        QStringLiteral("exec \"$0\" --yes --m3u8 --yt-dlp \"$1\" \"$2\" \"$(printf '%1')\"").arg(printf_escaped(out));
    const TempTree runs;
    ProcessOptions options;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : fixture.ytdlp_environment(runs.path()))
        environment.insert(name, value);
    options.environment = environment;
    options.timeout_ms = 300000;
    const ProcessResult result = run_process(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), script, QStringLiteral(TUNWICK_CLI_PATH), PipelineFixture::ytdlp_program(), csv},
        options);
    QVERIFY2(result.exit_status == 0, qPrintable(result.err));

    // Seen through a link of the test's own, since Qt cannot list the folder itself.
    LocalPathAliases view;
    const QString folder = QDir(view.path_for(out)).filePath(QStringLiteral("Road Trip"));
    // Exactly four names: the download record, the audio file and both playlists.
    QCOMPARE(file_names(folder),
             (QStringList{QString::fromLatin1(DOWNLOAD_RECORD_NAME), QStringLiteral("Noise Band - Static Dawn.m4a"),
                          QStringLiteral("Road Trip.m3u"), QStringLiteral("Road Trip.m3u8")}));
    for (const QString &name : QDir(_root).entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
        QVERIFY2(!name.contains(QChar(0xFFFD)), qPrintable(name));
#endif
}

// QTEST_MAIN makes a QApplication, which the window cases need.
QTEST_MAIN(TestInputs)
#include "test_inputs.moc"
