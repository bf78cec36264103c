// Tunwick's own yt-dlp and Deno: fetched from a loopback copy of the official
// releases, verified with the real gpgv against throw-away keys, installed and
// refused; what runs them (the JavaScript runtime option, the offer in the
// checks before a run, the daily look for a release); and tunwick-cli as a
// person uses it: --update-tools, --tools and a real download with the
// installed yt-dlp, and runs started in a folder that holds tools of its own.

#include "core/platform/error.h"
#include "core/platform/hosts.h"
#include "core/platform/js_runtime.h"
#include "core/platform/managed_tools.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/ytdlp_engine.h"
#include "core/platform/ytdlp_versions.h"
#include "core/run/preflight.h"
#include "core/tools/release_assets.h"
#include "core/tools/release_verify.h"
#include "core/tools/tool_installer.h"
#include "core/tools/update_check.h"
#include "core/tools/update_spec.h"
#include "core/tools/zip_entry.h"
#include "support/fake_tools.h"
#include "support/pipeline_fixture.h"
#include "support/release_fixture.h"

#include <QDirIterator>
#include <QScopeGuard>
#include <QSysInfo>
#include <QtTest>

#include <memory>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

// One tunwick-cli run: its status and what it wrote to stdout and stderr. The status stays -1
// unless the program started and ended on its own.
struct CliOutcome
{
    int status = -1;
    QString out;
    QString err;
};

// Runs the CLI whose path is fixed at build time in TUNWICK_CLI_PATH, using the system environment
// changed by extra. A pair with a null value removes that variable, and any other value sets it.
// An empty working_directory keeps the default.
CliOutcome run_cli_program(const QStringList &args, const QList<QPair<QString, QString>> &extra,
                           const QString &working_directory = QString())
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : extra) {
        // The check is isNull, not isEmpty: QString() removes a variable such as YTDLP_BIN, while
        // an empty but non-null string would set it to "".
        if (value.isNull())
            environment.remove(name);
        else
            environment.insert(name, value);
    }
    ProcessOptions options;
    options.environment = environment;
    // 300000 ms is five minutes, long enough for the real download in the longer CLI tests.
    options.timeout_ms = 300000;
    options.working_directory = working_directory;
    const ProcessResult result = run_process(QStringLiteral(TUNWICK_CLI_PATH), args, options);
    // A start failure, a timeout or a crash all give -1, so a test comparing the status with 0
    // cannot take any of them for success.
    return {result.started && !result.timed_out && !result.crashed ? result.exit_status : -1, result.out, result.err};
}

// Every file and folder under root with its bytes ("<dir>" for a folder).
QMap<QString, QByteArray> snapshot(const QString &root)
{
    // Keys are paths relative to root. Hidden and system entries are included, so a leftover
    // temporary or lock file makes two snapshots differ.
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // Folders map to "<dir>", so an empty folder that appears or disappears still shows.
        files.insert(QDir(root).relativeFilePath(path), info.isDir() ? QByteArray("<dir>") : read_file_bytes(path));
    }
    return files;
}

// Copies the contents of from into to with cp -a, which keeps modes such as the executable bit, so
// copied tools still run. The trailing "/." also takes hidden entries and puts the contents, not
// the folder itself, into to. Returns true only on exit status 0.
bool copy_tree(const QString &from, const QString &to)
{
    ProcessOptions options;
    options.timeout_ms = 60000;
    return run_process(QStringLiteral("cp"), {QStringLiteral("-a"), from + QStringLiteral("/."), to}, options)
               .exit_status
        == 0;
}

QString text_of(const ToolsUpdateResult &result)
{
    // Joined with newlines, so one contains() can match text that spans two lines, as the "already
    // current" row does.
    return result.lines.join(QLatin1Char('\n'));
}

} // namespace

// Shares what initTestCase builds once: the signing keys, the release payloads and a tools folder
// with the first versions installed. Each test copies that folder into its own TempTree and starts
// its own ReleaseServer, so no test sees another's changes.
class TestManagedTools : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void zip_single_entry_data();
    void zip_single_entry();
    void checksum_lines();

    void update_installs_and_keeps_the_one_before();
    void refusals_leave_the_tools_as_they_were_data();
    void refusals_leave_the_tools_as_they_were();
    void new_copy_that_fails_in_place_is_rolled_back();
    void update_only_goes_forward_data();
    void update_only_goes_forward();
    void release_address_data();
    void release_address();
    void update_spec_lock_data();
    void update_spec_lock();
    void python_identity_as_ytdlp_gives_it();
    void update_spec_chooses_the_ytdlp_data();
    void update_spec_chooses_the_ytdlp();

    void js_runtime_option_data();
    void js_runtime_option();
    void daily_update_check();
    void checks_offer_the_tools_data();
    void checks_offer_the_tools();

    void hostile_working_folder_data();
    void hostile_working_folder();
    void update_tools_then_download_with_them();
    void cli_without_python3_gets_the_standalone_build();
    void copied_program_uses_nothing_of_its_build_tree();

private:
    // Options for updating tools_dir against the exported server, trusting key 0 only.
    ToolsUpdateOptions options_for(const QString &tools_dir) const;
    // Publishes the first versions of both tools on server.
    void publish_first(ReleaseServer &server) const;

    // Two gpg keys. Index 0 is the trusted release key; index 1 signs what must be refused as "not
    // by yt-dlp's release key".
    std::unique_ptr<TestSigningKeys> _keys;
    // Two zipapp builds with different labels. initTestCase requires their bytes to differ, so
    // installing the second one is a real change.
    QByteArray _ytdlp_one;
    QByteArray _ytdlp_two;
    // The first Deno is a deflated zip of a 2.4.0 fake and the second a stored zip of a 2.5.1
    // fake, so updates go through both ways of packing.
    QByteArray _deno_one;
    QByteArray _deno_two;
    std::unique_ptr<TempTree> _template; // tools/ with the first versions installed
    // The tools/ folder inside _template that every copy_tree starts from.
    QString _template_tools;
};

void TestManagedTools::initTestCase()
{
    // The case needs gpg to make keys and gpgv at exactly the path that options_for gives.
    if (!tool_on_path(QStringLiteral("gpg")) || !QFileInfo(QStringLiteral("/usr/bin/gpgv")).isExecutable())
        QSKIP("gpg and gpgv are needed (scripts/install-deps installs gnupg)");
    // Two keys, so that signatures by an untrusted key can be made.
    _keys = std::make_unique<TestSigningKeys>(2);
    QVERIFY2(_keys->is_ready() && !_keys->fingerprint(1).isEmpty(), "gpg could not make the test keys");
    _ytdlp_one = build_zipapp_ytdlp(QStringLiteral("one"));
    _ytdlp_two = build_zipapp_ytdlp(QStringLiteral("two"));
    // An empty build means the machine's yt-dlp could not be packed into a zipapp.
    QVERIFY2(!_ytdlp_one.isEmpty() && _ytdlp_one != _ytdlp_two, "no zipimport yt-dlp (the machine's yt-dlp is needed)");
    _deno_one = make_zip({{QStringLiteral("deno"), fake_deno_script(QStringLiteral("2.4.0"))}});
    _deno_two = make_zip({{QStringLiteral("deno"), fake_deno_script(QStringLiteral("2.5.1"))}}, false);

    // The server lives only in this function, while the environment it exports still names its
    // origin afterwards. Each later test therefore publishes and exports a fresh server before
    // updating.
    ReleaseServer server;
    publish_first(server);
    server.export_environment(*_keys);
    _template = std::make_unique<TempTree>();
    _template_tools = _template->path(QStringLiteral("tools"));
    // One real install through update_tools; later tests copy this result instead of installing
    // again.
    const ToolsUpdateResult first = update_tools(options_for(_template_tools));
    QVERIFY2(first.ok, qPrintable(text_of(first)));
}

ToolsUpdateOptions TestManagedTools::options_for(const QString &tools_dir) const
{
    ToolsUpdateOptions options;
    options.tools_dir = tools_dir;
    options.platform = QStringLiteral("linux");
    // The host's own architecture, so architecture-specific choices match this machine unless a
    // test sets another.
    options.cpu_arch = QSysInfo::currentCpuArchitecture();
    options.gpgv = QStringLiteral("/usr/bin/gpgv");
    // The keyring holds both keys, but only the fingerprint of key 0 is trusted.
    options.key = TrustedKey{_keys->keyring(), _keys->fingerprint(0)};
    // Downloads get an idle limit of 3 s and a total limit of 60 s; the stall row shortens the
    // idle limit.
    options.idle_timeout_ms = 3000;
    options.total_timeout_ms = 60000;
    return options;
}

void TestManagedTools::publish_first(ReleaseServer &server) const
{
    // The same releases the template holds, signed so they are accepted. An update against only
    // these finds both tools current.
    server.publish_ytdlp(_ytdlp_one, *_keys);
    server.publish_deno(_deno_one);
}

void TestManagedTools::zip_single_entry_data()
{
    QTest::addColumn<QByteArray>("archive");
    // An empty error means the row must unpack successfully.
    QTest::addColumn<QString>("error"); // a part of the refusal; "" when "deno" comes out
    const QByteArray deno = fake_deno_script(QStringLiteral("2.4.0"));
    QTest::newRow("deflated") << make_zip({{"deno", deno}}) << "";
    QTest::newRow("stored") << make_zip({{"deno", deno}}, false) << "";
    // Another entry beside "deno" is allowed; only "deno" is taken out.
    QTest::newRow("beside a notice") << make_zip({{"LICENSE", "MIT"}, {"deno", deno}}) << "";
    // Only a top-level entry named exactly "deno" counts. One inside a folder is refused by its
    // path, not skipped.
    QTest::newRow("in a folder") << make_zip({{"bin/deno", deno}}) << "an entry with a path ('bin/deno')";
    // The climbing entry is refused even though a plain "deno" is present too.
    QTest::newRow("climbing out") << make_zip({{"deno", deno}, {"../deno", deno}}) << "('../deno')";
    QTest::newRow("absolute") << make_zip({{"/usr/bin/deno", deno}}) << "('/usr/bin/deno')";
    // A name that only begins with "deno" does not count.
    QTest::newRow("without deno") << make_zip({{"denort", deno}}) << "holds no 'deno'";
    // Stored, not deflated, so the archive still opens and only the entry's checksum can catch the
    // changed byte.
    QByteArray damaged = make_zip({{"deno", deno}}, false);
    damaged[40] = char(damaged[40] ^ 0x55); // a byte of the stored program
    QTest::newRow("checksum") << damaged << "the checksum of 'deno' does not match";
    // An HTML body where a zip was expected.
    QTest::newRow("not a zip") << QByteArray("<html>rate limited</html>") << "the archive is damaged";
    // 4096 bytes against the 1024-byte limit that zip_single_entry passes.
    QTest::newRow("too large") << make_zip({{"deno", QByteArray(4096, 'x')}}) << "larger than";
}

void TestManagedTools::zip_single_entry()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, error);
    // Every row either unpacks or throws Error. An accepted row must give the 2.4.0 script byte
    // for byte, and a refused one a message that holds the row's text.
    try {
        const QByteArray unpacked = unpack_single_entry(archive, QStringLiteral("deno"), 1024);
        // Fails when a refusal was expected but unpacking succeeded.
        QVERIFY2(error.isEmpty(), "unpacked what should be refused");
        QCOMPARE(unpacked, fake_deno_script(QStringLiteral("2.4.0")));
    } catch (const Error &e) {
        // An exception on a row meant to succeed fails here too, because that row's error is
        // empty.
        QVERIFY2(!error.isEmpty() && e.message().contains(error), qPrintable(e.message()));
    }
}

void TestManagedTools::checksum_lines()
{
    // Sums in the usual form: a hash, then two spaces or " *", then the name. The first hash is 4
    // + 60 = 64 characters long and belongs to "yt-dlp.exe", so it must not be returned for
    // "yt-dlp".
    const QByteArray sums = "0a1b" + QByteArray(60, 'c') + "  yt-dlp.exe\n" + QByteArray(64, 'A') + "  yt-dlp\n"
        + QByteArray(64, 'b') + " *yt-dlp_macos\n";
    // Names match whole, and the hash of 64 "A" characters comes back lower-cased.
    QCOMPARE(checksum_for(sums, QStringLiteral("yt-dlp")), std::optional<QString>(QString(64, QLatin1Char('a'))));
    // The " *" marker in front of a name is accepted.
    QCOMPARE(checksum_for(sums, QStringLiteral("yt-dlp_macos")), std::optional<QString>(QString(64, QLatin1Char('b'))));
    // A name with no line gives nullopt, not an error.
    QCOMPARE(checksum_for(sums, QStringLiteral("yt-dlp_linux")), std::nullopt);
    // first_sha256 finds a 64-character hex run inside other text and lower-cases it; the CRLF
    // line end does not get in the way.
    QCOMPARE(first_sha256("SHA256 hash: " + QByteArray(64, 'F') + "\r\n"),
             std::optional<QString>(QString(64, QLatin1Char('f'))));
    // A run of 65 hex characters is not taken as a SHA-256.
    QCOMPARE(first_sha256(QByteArray(65, 'a')), std::nullopt);
}

void TestManagedTools::update_installs_and_keeps_the_one_before()
{
    TempTree tree;
    const QString tools = tree.path(QStringLiteral("tools"));
    QVERIFY(copy_tree(_template_tools, tools));
    ReleaseServer server;
    publish_first(server);
    // The same releases as the template, so the first update has nothing new to install.
    server.export_environment(*_keys);

    // Nothing new: both current, nothing written.
    const QMap<QString, QByteArray> before = snapshot(tools);
    const ToolsUpdateResult same = update_tools(options_for(tools));
    QVERIFY2(same.ok, qPrintable(text_of(same)));
    // One line per tool, yt-dlp first and then Deno.
    QCOMPARE(same.lines, (QStringList{"yt-dlp 2023.03.04 is already current", "Deno 2.4.0 is already current"}));
    // Nothing is written at all, not even the state file.
    QCOMPARE(snapshot(tools), before);
    // Read before the new releases, so the rollback fields can be checked against it.
    const ManagedToolsState first = read_managed_tools_state(tools);

    // New releases of both: installed beside the first ones, which stay for a rollback.
    server.publish_ytdlp(_ytdlp_two, *_keys);
    server.publish_deno(_deno_two);
    const ToolsUpdateResult second = update_tools(options_for(tools));
    QVERIFY2(second.ok, qPrintable(text_of(second)));
    QVERIFY(second.ytdlp.changed && second.deno.changed);
    const ManagedToolsState now = read_managed_tools_state(tools);
    QCOMPARE(now.deno.version, QStringLiteral("2.5.1"));
    // previous names the folder of the replaced release, which stays on disk for a rollback.
    QCOMPARE(now.ytdlp.previous, first.ytdlp.folder);
    QCOMPARE(now.deno.previous, first.deno.folder);
    QVERIFY(now.ytdlp.folder != first.ytdlp.folder);
    // value_or(QString()) turns a missing path into an empty one, which the next comparison then
    // fails on.
    const QString program = managed_tool_path(tools, MANAGED_YTDLP, QStringLiteral("linux")).value_or(QString());
    QCOMPARE(read_file_bytes(program), _ytdlp_two);
    QVERIFY(QFileInfo(program).isExecutable());
    // After one update the yt-dlp folder holds two version folders, the new one and the kept one.
    QCOMPARE(QDir(tools + QStringLiteral("/yt-dlp")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);

    // The first release again: its kept folder is current once more, the second the one before.
    server.publish_ytdlp(_ytdlp_one, *_keys);
    // The earlier bytes are accepted again as an update.
    QVERIFY(update_tools(options_for(tools)).ok);
    const QStringList folders = QDir(tools + QStringLiteral("/yt-dlp")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // No third folder appears; the kept folder of the first release is current once more.
    QCOMPARE(folders.size(), 2);
    // previous now points at the second release's folder.
    QCOMPARE(read_managed_tools_state(tools).ytdlp.previous, now.ytdlp.folder);
}

void TestManagedTools::refusals_leave_the_tools_as_they_were_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason"); // a part of the line that says why
    // Each row names a fault and part of the line that must explain it. The "yt-dlp not updated:"
    // or "Deno not updated:" prefix tells which tool was refused.
    QTest::newRow("bad signature")
        << "bad signature"
        << "yt-dlp not updated: the signature of SHA2-256SUMS does not match yt-dlp's release key";
    QTest::newRow("signature by another key")
        << "other key"
        << "yt-dlp not updated: SHA2-256SUMS is signed, but not by yt-dlp's release key";
    QTest::newRow("checksum mismatch") << "checksum"
                                       << "yt-dlp not updated: the SHA-256 of yt-dlp";
    QTest::newRow("no line for the program") << "no line"
                                             << "yt-dlp not updated: SHA2-256SUMS has no line for yt-dlp";
    QTest::newRow("truncated download") << "truncated"
                                        << "yt-dlp not updated: the download of yt-dlp was cut short";
    QTest::newRow("oversized download") << "oversized"
                                        << "yt-dlp not updated: yt-dlp is larger than";
    QTest::newRow("server that stalls") << "stall"
                                        << "yt-dlp not updated: yt-dlp did not arrive in time";
    // The host named in the message is the loopback server's.
    QTest::newRow("server error") << "http 503"
                                  << "yt-dlp not updated: 127.0.0.1 answered HTTP 503 for yt-dlp";
    // An error page served with status 200 in place of a release file.
    QTest::newRow("web page as the program")
        << "html program"
        << "yt-dlp not updated: GitHub answered with a web page instead of the file (yt-dlp)";
    QTest::newRow("web page as the sums")
        << "html sums"
        << "yt-dlp not updated: GitHub answered with a web page instead of the file (SHA2-256SUMS)";
    // deno_asset() gives the archive's name as the server publishes it, so the row follows it.
    QTest::newRow("web page as Deno") << "html deno"
                                      << "Deno not updated: GitHub answered with a web page instead of the file ("
            + ReleaseServer::deno_asset() + ")";
    QTest::newRow("yt-dlp that does not start") << "ytdlp broken"
                                                << "yt-dlp not updated: the new yt-dlp does not start";
    QTest::newRow("zip with a folder entry")
        << "deno bin/"
        << "Deno not updated: " + ReleaseServer::deno_asset() + ": the archive holds an entry with a path ('bin/deno')";
    // Only the quoted path is checked, as in the unpacking rows.
    QTest::newRow("zip climbing out") << "deno ../"
                                      << "('../deno')";
    QTest::newRow("Deno checksum mismatch") << "deno checksum"
                                            << "Deno not updated: the SHA-256 of";
    QTest::newRow("Deno that does not start") << "deno broken"
                                              << "Deno not updated: the new Deno does not start";
    // 2.2.0 is below 2.3.0, the lowest Deno that the message names.
    QTest::newRow("Deno too old") << "deno old"
                                  << "Deno not updated: Deno 2.2.0 is older than 2.3.0";
}

// Each row starts from a copy of the template and a server with the first releases, then publishes
// one faulty change. The update must fail, say why, and leave every file of the tools folder
// exactly as it was.
void TestManagedTools::refusals_leave_the_tools_as_they_were()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    TempTree tree;
    const QString tools = tree.path(QStringLiteral("tools"));
    QVERIFY(copy_tree(_template_tools, tools));
    const QMap<QString, QByteArray> before = snapshot(tools);
    ReleaseServer server;
    publish_first(server);
    server.export_environment(*_keys);
    // A copy that the oversized and stall rows change.
    ToolsUpdateOptions options = options_for(tools);

    const QByteArray deno = fake_deno_script(QStringLiteral("2.4.0"));
    // The yt-dlp program as the server would send it; rows that need a damaged download change a
    // field of it and set it.
    FakeResponse program{200, "application/octet-stream", _ytdlp_two, {}};
    if (fault == QLatin1String("bad signature")) {
        server.publish_ytdlp(_ytdlp_two, *_keys);
        // The sums are published correctly, then their signature is swapped for one the trusted
        // key made over other content. The key is right, but the signature does not fit these
        // sums.
        server.set_ytdlp_file(QStringLiteral("SHA2-256SUMS.sig"),
                              FakeResponse{200, "application/octet-stream", _keys->sign("other sums", 0), {}});
    } else if (fault == QLatin1String("other key")) {
        // Everything is signed with key 1, which options_for does not trust.
        server.publish_ytdlp(_ytdlp_two, *_keys, 1);
    } else if (fault == QLatin1String("checksum")) {
        // The sums hold a line for "yt-dlp" with the hash of other bytes.
        server.publish_ytdlp(_ytdlp_two, *_keys, 0, sums_line("not the program", QStringLiteral("yt-dlp")));
    } else if (fault == QLatin1String("no line")) {
        // Validly signed sums that name only a different asset.
        server.publish_ytdlp(_ytdlp_two, *_keys, 0, sums_line(_ytdlp_two, QStringLiteral("yt-dlp_linux")));
    } else if (fault == QLatin1String("truncated")) {
        server.publish_ytdlp(_ytdlp_two, *_keys);
        // The response stops after half of the program's bytes.
        program.cut_after = static_cast<int>(_ytdlp_two.size() / 2);
        server.set_ytdlp_file(QStringLiteral("yt-dlp"), program);
    } else if (fault == QLatin1String("oversized")) {
        server.publish_ytdlp(_ytdlp_two, *_keys);
        // The limit is half the program's size, so a whole and valid download is still too large.
        options.max_ytdlp_bytes = _ytdlp_two.size() / 2;
    } else if (fault == QLatin1String("stall")) {
        server.publish_ytdlp(_ytdlp_two, *_keys);
        program.stall = true;
        server.set_ytdlp_file(QStringLiteral("yt-dlp"), program);
        // With a 500 ms idle limit the stalled response fails quickly instead of waiting out the 3
        // s default.
        options.idle_timeout_ms = 500;
    } else if (fault == QLatin1String("http 503")) {
        server.publish_ytdlp(_ytdlp_two, *_keys);
        server.set_ytdlp_file(QStringLiteral("yt-dlp"), FakeResponse{503, "text/plain", "busy", {}});
    } else if (fault.startsWith(QLatin1String("html"))) {
        // A page served with status 200 and an HTML content type, starting with blank space before
        // its doctype.
        const FakeResponse page{200,
                                "text/html; charset=utf-8",
                                "\n  <!DOCTYPE html>\n<html><head><title>Unicorn! · GitHub</title></head></html>\n",
                                {}};
        // The Deno row replaces the archive; the other two replace either the yt-dlp program or
        // its sums.
        if (fault == QLatin1String("html deno")) {
            server.publish_deno(_deno_two);
            server.set_deno_file(ReleaseServer::deno_asset(), page);
        } else {
            server.publish_ytdlp(_ytdlp_two, *_keys);
            server.set_ytdlp_file(fault == QLatin1String("html program") ? QStringLiteral("yt-dlp")
                                                                         : QStringLiteral("SHA2-256SUMS"),
                                  page);
        }
    } else if (fault == QLatin1String("ytdlp broken")) {
        // A correctly signed program that exits with an error when it is started.
        server.publish_ytdlp("#!/bin/sh\necho 'SyntaxError: invalid syntax' >&2\nexit 1\n", *_keys);
    } else if (fault == QLatin1String("deno bin/")) {
        // The same archive faults as the unpacking rows, now taken through a whole update.
        server.publish_deno(make_zip({{QStringLiteral("bin/deno"), deno}}));
    } else if (fault == QLatin1String("deno ../")) {
        server.publish_deno(make_zip({{QStringLiteral("deno"), deno}, {QStringLiteral("../deno"), deno}}));
    } else if (fault == QLatin1String("deno checksum")) {
        server.publish_deno(_deno_two);
        // Replaces the published checksum file with one whose line hashes other bytes.
        server.set_deno_file(
            ReleaseServer::deno_asset() + ".sha256sum",
            FakeResponse{200, "text/plain", sums_line("not the archive", ReleaseServer::deno_asset()), {}});
    } else if (fault == QLatin1String("deno broken")) {
        // Bytes that begin like an ELF executable but cannot run.
        server.publish_deno(make_zip({{QStringLiteral("deno"),
                                       "\x7f"
                                       "ELF not really"}}));
    } else if (fault == QLatin1String("deno old")) {
        server.publish_deno(make_zip({{QStringLiteral("deno"), fake_deno_script(QStringLiteral("2.2.0"))}}));
    }

    const ToolsUpdateResult result = update_tools(options);
    // One refused tool makes the whole update fail, even though the other tool is current.
    QVERIFY(!result.ok);
    QVERIFY2(text_of(result).contains(reason), qPrintable(text_of(result)));
    // The other tool is current, the refused one as it was: nothing changed.
    QCOMPARE(snapshot(tools), before);
}

void TestManagedTools::new_copy_that_fails_in_place_is_rolled_back()
{
    TempTree tree;
    const QString tools = tree.path(QStringLiteral("tools"));
    QVERIFY(copy_tree(_template_tools, tools));
    const ManagedToolsState before = read_managed_tools_state(tools);
    ReleaseServer server;
    publish_first(server);
    // Answers its first version question, in its staging folder, and never again.
    server.publish_ytdlp("#!/bin/sh\nif [ -e \"$0.asked\" ]; then exit 1; fi\n: > \"$0.asked\"\necho 2026.01.29\n",
                         *_keys);
    server.export_environment(*_keys);
    // The program passes its version check in staging, then fails once it runs from its final
    // folder.
    const ToolsUpdateResult result = update_tools(options_for(tools));
    QVERIFY(!result.ok);
    QVERIFY2(
        text_of(result).contains(QStringLiteral("did not answer once in place; the one before it is in use again")),
        qPrintable(text_of(result)));
    // The state names the earlier folder again.
    const ManagedToolsState after = read_managed_tools_state(tools);
    QCOMPARE(after.ytdlp.folder, before.ytdlp.folder);
    // Only that folder remains; the new copy was removed.
    QCOMPARE(QDir(tools + QStringLiteral("/yt-dlp")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{before.ytdlp.folder});
}

void TestManagedTools::update_only_goes_forward_data()
{
    QTest::addColumn<QString>("ytdlp"); // the version the offered yt-dlp answers; "" for the installed release
    QTest::addColumn<QString>("deno"); // the offered Deno's version; "" for the installed release
    QTest::addColumn<QString>("line"); // a part of the result's lines
    QTest::addColumn<bool>("installs");
    // The template's installed yt-dlp version, read from its state, so the rows can name it.
    const QString installed = read_managed_tools_state(_template_tools).ytdlp.version;
    // A validly signed release with an older version is refused, and the line names both versions.
    QTest::newRow("older yt-dlp, validly signed")
        << "2001.02.03"
        << ""
        << "yt-dlp not updated: the release offered (yt-dlp 2001.02.03) is older than the installed yt-dlp " + installed
            + "; an update never goes back"
        << false;
    QTest::newRow("older Deno") << ""
                                << "2.3.5"
                                << "Deno not updated: the release offered (Deno 2.3.5) is older than the installed "
                                   "Deno 2.4.0; an update never goes back"
                                << false;
    // Nothing new is offered for either tool: two "already current" lines, and ok stays true.
    QTest::newRow("the installed release: nothing to do")
        << ""
        << ""
        << "yt-dlp " + installed + " is already current\nDeno 2.4.0 is already current" << false;
    QTest::newRow("newer yt-dlp") << "2099.01.01"
                                  << ""
                                  << "yt-dlp 2099.01.01 installed (" << true;
    // The installed version with a nightly suffix counts as newer than the version without one.
    QTest::newRow("a nightly of the installed release's day") << installed + ".235959"
                                                              << ""
                                                              << "yt-dlp " + installed + ".235959 installed (" << true;
    QTest::newRow("newer Deno") << ""
                                << "2.5.1"
                                << "Deno 2.5.1 installed (" << true;
}

// A release older than the installed one, signed and whole as it may be (an
// outdated one a server offers again), is refused and changes nothing.
void TestManagedTools::update_only_goes_forward()
{
    QFETCH(QString, ytdlp);
    QFETCH(QString, deno);
    QFETCH(QString, line);
    QFETCH(bool, installs);
    TempTree tree;
    const QString tools = tree.path(QStringLiteral("tools"));
    QVERIFY(copy_tree(_template_tools, tools));
    const QMap<QString, QByteArray> before = snapshot(tools);
    const ManagedToolsState first = read_managed_tools_state(tools);
    ReleaseServer server;
    publish_first(server);
    if (!ytdlp.isEmpty())
        server.publish_ytdlp("#!/bin/sh\necho " + ytdlp.toUtf8() + "\n", *_keys);
    if (!deno.isEmpty())
        server.publish_deno(make_zip({{QStringLiteral("deno"), fake_deno_script(deno)}}));
    server.export_environment(*_keys);

    const ToolsUpdateResult result = update_tools(options_for(tools));
    QVERIFY2(text_of(result).contains(line), qPrintable(text_of(result)));
    // A row is refused when it installs nothing although something was offered. For example,
    // "older Deno" offers 2.3.5, so refused is true and ok must be false. The row that offers
    // nothing is not refused, so its ok is true.
    const bool refused = !installs && (!ytdlp.isEmpty() || !deno.isEmpty());
    QCOMPARE(result.ok, !refused);
    const ManagedToolsState now = read_managed_tools_state(tools);
    if (!installs) {
        // Whether refused or current, the folder must not change at all.
        QCOMPARE(snapshot(tools), before);
        return;
    }
    // Rows that install change one tool: yt-dlp when the row offered one, Deno otherwise.
    const ManagedTool &was = ytdlp.isEmpty() ? first.deno : first.ytdlp;
    const ManagedTool &is = ytdlp.isEmpty() ? now.deno : now.ytdlp;
    QCOMPARE(is.version, ytdlp.isEmpty() ? deno : ytdlp);
    // The replaced release's folder is kept as previous.
    QCOMPARE(is.previous, was.folder);
}

void TestManagedTools::release_address_data()
{
    QTest::addColumn<QString>("value"); // TUNWICK_GITHUB_URL
    QTest::addColumn<QString>("origin"); // what the releases are fetched from; "" refused
    // When unset, the public GitHub origin is used.
    QTest::newRow("unset") << ""
                           << "https://github.com";
    QTest::newRow("https elsewhere") << "https://mirror.example.org"
                                     << "https://mirror.example.org";
    // An https port is kept, and the trailing slash is dropped.
    QTest::newRow("https with a port") << "https://example.org:8443/"
                                       << "https://example.org:8443";
    QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:8765"
                                    << "http://127.0.0.1:8765";
    // Any address in 127.x.y.z counts as this machine.
    QTest::newRow("http 127.x.y.z") << "http://127.8.9.10"
                                    << "http://127.8.9.10";
    QTest::newRow("http ::1") << "http://[::1]:8765"
                              << "http://[::1]:8765";
    // The host is lower-cased in the origin.
    QTest::newRow("http localhost") << "http://LocalHost:8765"
                                    << "http://localhost:8765";
    QTest::newRow("http elsewhere") << "http://example.org"
                                    << "";
    QTest::newRow("http private address") << "http://10.0.0.1"
                                          << "";
    QTest::newRow("http 128.0.0.1") << "http://128.0.0.1"
                                    << "";
    // The host must be loopback itself, not merely begin like a loopback name.
    QTest::newRow("http loopback look-alike") << "http://127.0.0.1.example.org"
                                              << "";
    QTest::newRow("http localhost look-alike") << "http://localhost.example.org"
                                               << "";
    QTest::newRow("http IPv4 in IPv6") << "http://[::ffff:10.0.0.1]"
                                       << "";
    QTest::newRow("ftp") << "ftp://127.0.0.1"
                         << "";
    // Only a bare origin is accepted: a path, user info or a missing scheme is refused.
    QTest::newRow("with a path") << "https://example.org/releases"
                                 << "";
    QTest::newRow("with a user") << "https://someone@example.org"
                                 << "";
    QTest::newRow("no address") << "github"
                                << "";
}

// TUNWICK_GITHUB_URL serves programs that are run: https, or http on this
// machine (the tests' servers); anything else is refused before any
// connection, and never swapped for the default.
void TestManagedTools::release_address()
{
    QFETCH(QString, value);
    QFETCH(QString, origin);
    // The value before the row. The scope guard puts it back however the row ends, including the
    // early return and a failed check.
    const QByteArray kept = qgetenv("TUNWICK_GITHUB_URL");
    const auto restore = qScopeGuard([&] { qputenv("TUNWICK_GITHUB_URL", kept); });
    if (value.isEmpty())
        qunsetenv("TUNWICK_GITHUB_URL");
    else
        qputenv("TUNWICK_GITHUB_URL", value.toUtf8());

    // Accepted rows give no refusal text and the normalized origin.
    if (!origin.isEmpty()) {
        QCOMPARE(github_origin_refusal(), QString());
        QCOMPARE(github_origin(), origin);
        return;
    }
    const QString refusal = github_origin_refusal();
    // The refusal quotes the value exactly as it was given.
    QCOMPARE(refusal,
             QStringLiteral("TUNWICK_GITHUB_URL (%1) is refused: the tools are fetched only over https, or over "
                            "http from this machine (127.0.0.1, ::1, localhost)")
                 .arg(value));
    // github_origin throws instead of falling back to the default.
    QVERIFY_THROWS_EXCEPTION(Error, github_origin());

    TempTree tree;
    const QString tools = tree.path(QStringLiteral("tools"));
    QVERIFY(copy_tree(_template_tools, tools));
    const QMap<QString, QByteArray> before = snapshot(tools);
    // The refusal stops the update before any request: a single line, and no change on disk.
    const ToolsUpdateResult result = update_tools(options_for(tools));
    QVERIFY(!result.ok);
    QCOMPARE(result.lines, QStringList{QStringLiteral("Tools not updated: ") + refusal});
    QCOMPARE(snapshot(tools), before);
    QString error;
    // The version lookup refuses the same way, with an empty result and the refusal text in error.
    QCOMPARE(fetch_latest_ytdlp_version(60000, &error), QString());
    QCOMPARE(error, refusal);
}

namespace {

// Lines of yt-dlp's real _update_spec (2026.08.19), for Python 3.9 and older.
const QByteArray REAL_SPEC = "# This file is used for regulating self-update\n"
                             "lock 2022.08.18.36 .+ Python 3\\.6\n"
                             "lock 2023.11.16 zip Python 3\\.7\n"
                             "lock 2024.10.22 zip Python 3\\.8\n"
                             "lock 2025.10.14 zip Python 3\\.9\n"
                             "lockV2 yt-dlp/yt-dlp 2022.08.18.36 .+ Python 3\\.6\n"
                             "lockV2 yt-dlp/yt-dlp 2023.11.16 zip Python 3\\.7\n"
                             "lockV2 yt-dlp/yt-dlp 2023.11.16 win_x86_exe .+ Windows-(?:Vista|2008Server)\n"
                             "lockV2 yt-dlp/yt-dlp 2024.10.22 py2exe .+\n"
                             "lockV2 yt-dlp/yt-dlp 2024.10.22 zip Python 3\\.8\n"
                             "lockV2 yt-dlp/yt-dlp 2024.10.22 win(?:_x86)?_exe Python 3\\.[78].+ "
                             "Windows-(?:7-|2008ServerR2)\n"
                             "lockV2 yt-dlp/yt-dlp 2025.10.14 zip Python 3\\.9\n"
                             "lockV2 yt-dlp/yt-dlp-nightly-builds 2025.10.14.232845 zip Python 3\\.9\n";
// What the spec of a release that needs Python 3.11 adds.
const QByteArray PYTHON_310_LOCK = "lockV2 yt-dlp/yt-dlp-nightly-builds 2026.10.21.232845 zip Python 3\\.10\n"
                                   "lockV2 yt-dlp/yt-dlp 2026.10.21 zip Python 3\\.10\n";

// yt-dlp's identifier for its zipimport program on a Python of version.
QString zip_python(const QString &version)
{
    // The identifier has the form "zip " followed by the Python description.
    // update_spec_chooses_the_ytdlp drops the first four characters to get what its fake python3
    // prints.
    return QStringLiteral("zip Python %1 (CPython x86_64 64bit) - Linux-6.8.0-x86_64-with-glibc2.35 (OpenSSL 3.0.13 "
                          "30 Jan 2024, glibc 2.35)")
        .arg(version);
}

} // namespace

// ytdlp_update_lock returns the tag of the first line that applies. For 3.9.18 on REAL_SPEC,
// lockV2 lines exist, so the lock lines are set aside. Of the yt-dlp/yt-dlp lines, the first whose
// pattern matches from the start is the "zip Python 3\.9" one, and its tag comes back.
void TestManagedTools::update_spec_lock_data()
{
    QTest::addColumn<QByteArray>("spec");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("tag"); // "" when no line applies
    QTest::newRow("Python 3.9 on the real spec") << REAL_SPEC << zip_python("3.9.18") << "2025.10.14";
    QTest::newRow("Python 3.8 on the real spec") << REAL_SPEC << zip_python("3.8.10") << "2024.10.22";
    // No line covers Python 3.11, so nothing applies.
    QTest::newRow("Python 3.11 on the real spec") << REAL_SPEC << zip_python("3.11.2") << "";
    // A commented-out line counts for nothing.
    QTest::newRow("only comments") << QByteArray("# lockV2 yt-dlp/yt-dlp 2025.10.14 zip Python 3\\.9\n")
                                   << zip_python("3.9.18") << "";
    // With no lockV2 line present, lock lines apply.
    QTest::newRow("lock lines alone") << QByteArray("lock 2026.10.21 zip Python 3\\.10\n") << zip_python("3.10.12")
                                      << "2026.10.21";
    // Both lines match Python 3.7; the first one wins.
    QTest::newRow("first matching line") << QByteArray("lock 2023.11.16 zip Python 3\\.7\n"
                                                       "lock 2024.10.22 zip Python 3\\.[78]\n")
                                         << zip_python("3.7.17") << "2023.11.16";
    // Any lockV2 line sets every lock line aside, even one that matches.
    QTest::newRow("lockV2 wins over lock")
        << "lock 2024.01.01 zip Python 3\\.10\n" + PYTHON_310_LOCK << zip_python("3.10.12") << "2026.10.21";
    // REAL_SPEC has lockV2 lines but none for 3.10, and the matching lock line is set aside, so
    // nothing applies.
    QTest::newRow("lock ignored beside lockV2")
        << "lock 2024.01.01 zip Python 3\\.10\n" + REAL_SPEC << zip_python("3.10.12") << "";
    // Only yt-dlp/yt-dlp lines count. Lines for nightly builds or other repositories are ignored.
    QTest::newRow("another repository's lines")
        << QByteArray("lockV2 yt-dlp/yt-dlp-nightly-builds 2026.10.21.232845 zip Python 3\\.10\n"
                      "lockV2 someone/yt-dlp 2020.01.01 zip Python 3\\.10\n")
        << zip_python("3.10.12") << "";
    // re.match: anchored at the start, not at the end.
    QTest::newRow("pattern must match from the start")
        << QByteArray("lockV2 yt-dlp/yt-dlp 2026.10.21 Python 3\\.10\n") << zip_python("3.10.12") << "";
    // "3\.1" matches the opening characters of "3.10.12", and that is enough.
    QTest::newRow("pattern may stop short of the end")
        << QByteArray("lockV2 yt-dlp/yt-dlp 2026.10.21 zip Python 3\\.1\n") << zip_python("3.10.12") << "2026.10.21";
    // The pattern is everything after the tag, spaces included; here the line for Windows 7
    // executables matches.
    QTest::newRow("pattern with spaces")
        << REAL_SPEC << "win_exe Python 3.7.9 (CPython AMD64 64bit) - Windows-7-6.1.7601-SP1 (OpenSSL 1.1.1d)"
        << "2024.10.22";
    // "stable" is not a version tag, so that line is passed over and the next one applies.
    QTest::newRow("a named build's tag is passed over")
        << "lockV2 yt-dlp/yt-dlp stable zip Python 3\\.10\n" + PYTHON_310_LOCK << zip_python("3.10.12") << "2026.10.21";
    // CRLF line ends and a comment line are both handled.
    QTest::newRow("Windows line ends") << QByteArray("# spec\r\nlock 2026.10.21 zip Python 3\\.10\r\n")
                                       << zip_python("3.10.12") << "2026.10.21";
    // A lockV2 line with a tag but no pattern is skipped.
    QTest::newRow("a line without a pattern")
        << QByteArray("lockV2 yt-dlp/yt-dlp 2026.10.21\n" + PYTHON_310_LOCK) << zip_python("3.10.12") << "2026.10.21";
}

// _update_spec read as yt-dlp's own updater reads it.
void TestManagedTools::update_spec_lock()
{
    QFETCH(QByteArray, spec);
    QFETCH(QString, identifier);
    QFETCH(QString, tag);
    QCOMPARE(ytdlp_update_lock(spec, identifier), tag);
}

// The identifier Tunwick builds is the one yt-dlp itself gives on that Python.
void TestManagedTools::python_identity_as_ytdlp_gives_it()
{
    // The test needs the yt_dlp module to be importable by /usr/bin/python3. It asks that module
    // for system_identifier() and the major.minor version.
    const QString python3 = QStringLiteral("/usr/bin/python3");
    ProcessOptions options;
    options.timeout_ms = 60000;
    const ProcessResult own =
        run_process(python3,
                    {QStringLiteral("-c"),
                     QStringLiteral("import sys; from yt_dlp.utils import system_identifier; "
                                    "print(system_identifier()); print('%d.%d' % sys.version_info[:2])")},
                    options);
    QCOMPARE(own.exit_status, 0);
    const QStringList lines = own.out.trimmed().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    // probe_python must report the same two values that yt-dlp itself gives.
    const PythonIdentity identity = probe_python(python3, 60000);
    QVERIFY2(identity.answered, qPrintable(identity.error));
    QCOMPARE(identity.system, lines[0]);
    QCOMPARE(identity.version, lines[1]);
    // The zip identifier is "zip " followed by that system string.
    QCOMPARE(zip_identifier(identity), QStringLiteral("zip ") + lines[0]);

    TempTree tree;
    // A python3 that does not exist: not started, no answer, and an error text.
    const PythonIdentity missing = probe_python(tree.path(QStringLiteral("python3")), 5000);
    QVERIFY(!missing.answered && !missing.started && !missing.error.isEmpty());
    // One that starts but fails: started, no answer, and its stderr kept in error.
    const PythonIdentity broken = probe_python(
        tree.write(QStringLiteral("python3"), "#!/bin/sh\necho 'SyntaxError: invalid syntax' >&2\nexit 1\n", true),
        5000);
    QVERIFY(!broken.answered && broken.started);
    QVERIFY2(broken.error.contains(QStringLiteral("SyntaxError")), qPrintable(broken.error));
}

void TestManagedTools::update_spec_chooses_the_ytdlp_data()
{
    QTest::addColumn<QByteArray>("spec"); // served as _update_spec; null: none (HTTP 404)
    QTest::addColumn<QString>("listed"); // _update_spec in the signed sums: "", "right", "wrong"
    QTest::addColumn<QString>("python"); // the version the fake python3 tells; "": there is none; "broken"
    QTest::addColumn<QString>("arch");
    QTest::addColumn<QString>("capped"); // the older release published beside the latest; "" none
    QTest::addColumn<int>("capped_key"); // the key that signs its sums
    QTest::addColumn<QString>("line"); // a part of the result
    QTest::addColumn<QString>("version"); // installed afterwards; "": refused, nothing changes
    QTest::addColumn<QString>("asset"); // state.json's asset afterwards

    // REAL_SPEC plus the lines that cap Python 3.10 at the release named in the capped column.
    const QByteArray spec_310 = REAL_SPEC + PYTHON_310_LOCK;
    const QString capped_line =
        QStringLiteral("Installed yt-dlp 2026.10.21, the newest release that runs on Python 3.10 (");
    // With no spec (a 404), the latest zipapp is installed and asset stays empty.
    QTest::newRow("no spec") << QByteArray() << ""
                             << "3.9.18"
                             << "x86_64"
                             << "" << 0 << "yt-dlp 2026.11.02 installed ("
                             << "2026.11.02"
                             << "";
    // Python 3.12 matches no lock, so the capped release published beside the latest is ignored.
    QTest::newRow("spec without a matching lock") << spec_310 << ""
                                                  << "3.12.3"
                                                  << "x86_64"
                                                  << "2026.10.21" << 0 << "yt-dlp 2026.11.02 installed ("
                                                  << "2026.11.02"
                                                  << "";
    // The lock v1 line would name another tag, but lockV2 lines exist, so the 3.10 lockV2 line
    // sets the cap.
    QTest::newRow("lockV2 caps an old python") << "lock 2024.01.01 zip Python 3\\.10\n" + spec_310 << ""
                                               << "3.10.12"
                                               << "x86_64"
                                               << "2026.10.21" << 0 << capped_line << "2026.10.21"
                                               << "";
    QTest::newRow("lock v1 only") << QByteArray("lock 2026.10.21 zip Python 3\\.10\n") << ""
                                  << "3.10.12"
                                  << "x86_64"
                                  << "2026.10.21" << 0 << capped_line << "2026.10.21"
                                  << "";
    // Sums that list the spec with its correct hash let it be used.
    QTest::newRow("spec listed in the sums") << spec_310 << "right"
                                             << "3.10.12"
                                             << "x86_64"
                                             << "2026.10.21" << 0 << capped_line << "2026.10.21"
                                             << "";
    // The sums hold the hash of different spec bytes, so the served spec is refused and nothing
    // changes.
    QTest::newRow("spec listed with a wrong hash")
        << spec_310 << "wrong"
        << "3.10.12"
        << "x86_64"
        << "2026.10.21" << 0 << "yt-dlp not updated: the SHA-256 of _update_spec ("
        << ""
        << "";
    // The spec only chooses: the release it names is verified like any other.
    QTest::newRow("capped release signed by another key")
        << spec_310 << ""
        << "3.10.12"
        << "x86_64"
        << "2026.10.21" << 1 << "yt-dlp not updated: SHA2-256SUMS is signed, but not by yt-dlp's release key"
        << ""
        << "";
    // Python 3.6 is too old for every release that can be verified, so the standalone Linux build
    // is installed and recorded as the asset.
    QTest::newRow("standalone for a python too old") << spec_310 << ""
                                                     << "3.6.15"
                                                     << "x86_64"
                                                     << "" << 0
                                                     << "Installed yt-dlp 2026.11.02, its standalone build "
                                                        "(yt-dlp_linux), because python3 (Python 3.6) is too old "
                                                        "for the releases Tunwick can verify ("
                                                     << "2026.11.02"
                                                     << "yt-dlp_linux";
    QTest::newRow("standalone without python3")
        << spec_310 << ""
        << ""
        << "x86_64"
        << "" << 0 << "Installed yt-dlp 2026.11.02, its standalone build (yt-dlp_linux), because there is no python3 ("
        << "2026.11.02"
        << "yt-dlp_linux";
    QTest::newRow("standalone for a python3 that fails")
        << spec_310 << ""
        << "broken"
        << "x86_64"
        << "" << 0
        << "Installed yt-dlp 2026.11.02, its standalone build (yt-dlp_linux), because python3 does not answer ("
        << "2026.11.02"
        << "yt-dlp_linux";
    // arm64 has no standalone build, so the zipapp is installed even without python3.
    QTest::newRow("no standalone build for arm64") << spec_310 << ""
                                                   << ""
                                                   << "arm64"
                                                   << "" << 0 << "yt-dlp 2026.11.02 installed ("
                                                   << "2026.11.02"
                                                   << "";
}

// Which yt-dlp an update installs for the python3 that would run it.
void TestManagedTools::update_spec_chooses_the_ytdlp()
{
    QFETCH(QByteArray, spec);
    QFETCH(QString, listed);
    QFETCH(QString, python);
    QFETCH(QString, arch);
    QFETCH(QString, capped);
    QFETCH(int, capped_key);
    QFETCH(QString, line);
    QFETCH(QString, version);
    QFETCH(QString, asset);
    TempTree tree;
    const QString tools = tree.path(QStringLiteral("tools"));
    QVERIFY(copy_tree(_template_tools, tools));
    const QMap<QString, QByteArray> before = snapshot(tools);

    // Both programs answer the same version but differ in bytes, so the installed file shows which
    // one was chosen.
    const QByteArray latest = "#!/bin/sh\necho 2026.11.02\n";
    const QByteArray standalone = "#!/bin/sh\n# a program of its own\necho 2026.11.02\n";
    ReleaseServer server;
    QByteArray sums = sums_line(latest, QStringLiteral("yt-dlp")) + sums_line(standalone, YTDLP_STANDALONE_LINUX);
    if (listed == QLatin1String("right"))
        sums += sums_line(spec, YTDLP_UPDATE_SPEC);
    else if (listed == QLatin1String("wrong"))
        sums += sums_line(spec + "lockV2 yt-dlp/yt-dlp 2099.01.01 .+\n", YTDLP_UPDATE_SPEC);
    server.publish_ytdlp(latest, *_keys, 0, sums);
    server.set_ytdlp_file(YTDLP_STANDALONE_LINUX, FakeResponse{200, "application/octet-stream", standalone, {}});
    // A null spec is never set, so the request for it gets a 404.
    if (!spec.isNull())
        server.set_ytdlp_file(YTDLP_UPDATE_SPEC, FakeResponse{200, "application/octet-stream", spec, {}});
    if (!capped.isEmpty())
        server.publish_ytdlp_tag(capped, "#!/bin/sh\necho " + capped.toUtf8() + "\n", *_keys, capped_key);
    server.export_environment(*_keys);

    ToolsUpdateOptions options = options_for(tools);
    // Deno is left out, so only yt-dlp's lines appear in the result.
    options.deno = false;
    options.cpu_arch = arch;
    // The fake python3 either fails with a fatal error on stderr or prints the identifier that
    // zip_python builds, minus its leading "zip ".
    const QByteArray answer = python == QLatin1String("broken")
        ? QByteArray("echo 'Fatal Python error: init_fs_encoding' >&2\nexit 1")
        : "echo '" + zip_python(python).mid(4).toUtf8() + "'";
    // With an empty python the path names a file that is never written, so there is no python3.
    options.python3 = python.isEmpty() ? tree.path(QStringLiteral("bin/python3"))
                                       : tree.write(QStringLiteral("bin/python3"), "#!/bin/sh\n" + answer + "\n", true);
    const ToolsUpdateResult result = update_tools(options);
    QVERIFY2(text_of(result).contains(line), qPrintable(text_of(result)));
    if (version.isEmpty()) {
        QVERIFY(!result.ok);
        QCOMPARE(snapshot(tools), before);
        return;
    }
    QVERIFY2(result.ok, qPrintable(text_of(result)));
    const ManagedToolsState state = read_managed_tools_state(tools);
    QCOMPARE(state.ytdlp.version, version);
    QCOMPARE(state.ytdlp.asset, asset);
    const QString program = managed_tool_path(tools, MANAGED_YTDLP, QStringLiteral("linux")).value_or(QString());
    QCOMPARE(program, result.ytdlp.path);
    const QByteArray capped_program = "#!/bin/sh\necho " + capped.toUtf8() + "\n";
    // The installed bytes must be the standalone build when an asset is recorded, the capped
    // program when the capped version was installed, and the latest zipapp otherwise.
    QCOMPARE(read_file_bytes(program), !asset.isEmpty() ? standalone : version == capped ? capped_program : latest);

    // Asked again: already current, and still says which and why.
    const QString installed = QStringLiteral("Installed yt-dlp ") + version;
    // Takes the reason off the install line. For the capped line, "Installed yt-dlp X, the newest
    // release that runs on Python 3.10 (" loses its "Installed yt-dlp X" prefix and, through
    // chopped(2), its trailing " (". That leaves ", the newest release that runs on Python 3.10".
    // Lines not starting with the prefix give no reason.
    const QString why = line.startsWith(installed) ? line.mid(installed.size()).chopped(2) : QString();
    const ToolsUpdateResult again = update_tools(options);
    // A second update finds the release current and still gives the same reason after "already
    // current".
    QCOMPARE(again.lines, QStringList{QStringLiteral("yt-dlp %1 is already current%2").arg(version, why)});
}

void TestManagedTools::js_runtime_option_data()
{
    QTest::addColumn<QString>("version"); // what the yt-dlp answers
    QTest::addColumn<QString>("deno"); // "managed", "PATH" or "none"
    QTest::addColumn<QString>("expected"); // "managed", "PATH" or "none"
    // A version from before the option gets no runtime arguments, even with a managed Deno at
    // hand.
    QTest::newRow("Debian 12's yt-dlp never gets it") << "2023.03.04"
                                                      << "managed"
                                                      << "none";
    QTest::newRow("a release before the option") << "2025.10.22"
                                                 << "PATH"
                                                 << "none";
    // From the first version that knows the option, the managed Deno is passed.
    QTest::newRow("the first release that knows it") << "2025.11.12"
                                                     << "managed"
                                                     << "managed";
    QTest::newRow("a nightly build after it") << "2026.01.29.232816"
                                              << "PATH"
                                              << "PATH";
    QTest::newRow("no Deno at hand") << "2026.01.29"
                                     << "none"
                                     << "none";
    // A yt-dlp that answers no version is treated as one that does not know the option.
    QTest::newRow("a yt-dlp that does not tell") << ""
                                                 << "managed"
                                                 << "none";
}

void TestManagedTools::js_runtime_option()
{
    QFETCH(QString, version);
    QFETCH(QString, deno);
    QFETCH(QString, expected);
    TempTree tree;
    LocationContext context;
    context.platform = QStringLiteral("linux");
    // PATH is only an empty bin folder, so the only Deno on it is one a row places there.
    context.environment.insert(QStringLiteral("PATH"), tree.mkdir(QStringLiteral("bin")));
    context.current_dir = tree.mkdir(QStringLiteral("cwd"));
    // The version of the yt-dlp program comes from running it; the engine's version comes straight
    // from the row.
    context.ytdlp_version = [](const QString &path) { return probe_ytdlp_version(path); };
    context.engine_version = [version] { return version; };
    if (deno == QLatin1String("managed"))
        QVERIFY(copy_tree(_template_tools, tree.mkdir(QStringLiteral("tools"))));
    // Set even when the row made no tools folder.
    context.tools_dir = tree.path(QStringLiteral("tools"));
    if (deno == QLatin1String("PATH"))
        tree.write(QStringLiteral("bin/deno"), fake_deno_script(QStringLiteral("2.4.0")), true);
    const QString ytdlp = tree.write(QStringLiteral("yt-dlp"), "#!/bin/sh\necho " + version.toUtf8() + "\n", true);

    QString path;
    if (expected == QLatin1String("managed"))
        path = managed_tool_path(context.tools_dir, MANAGED_DENO, QStringLiteral("linux")).value_or(QString());
    else if (expected == QLatin1String("PATH"))
        path = tree.path(QStringLiteral("bin/deno"));
    // Either nothing, or "--js-runtimes" followed by "deno:" and the expected Deno's path.
    const QStringList wanted = path.isEmpty() ? QStringList() : QStringList{"--js-runtimes", "deno:" + path};
    QCOMPARE(js_runtime_args(ytdlp, context), wanted);
    // The engine's module is judged by its own version the same way.
    QCOMPARE(js_runtime_args(INTERNAL_YTDLP, context), wanted);
}

void TestManagedTools::daily_update_check()
{
    TempTree tree;
    const QString tools = tree.path(QStringLiteral("tools"));
    ReleaseServer server;
    // The version the server reports as the latest release.
    server.set_latest_ytdlp(QStringLiteral("2026.01.29"));
    qputenv("TUNWICK_GITHUB_URL", server.origin().toUtf8());
    // A fixed UTC moment, so "the same day" and "the next day" do not depend on the clock.
    const QDateTime morning(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC);
    // Counts only requests for the latest-release page; other requests do not count.
    const auto asks = [&] {
        int count = 0;
        for (const FakeRequest &request : server.service().requests())
            count += request.path == QLatin1String("/yt-dlp/yt-dlp/releases/latest");
        return count;
    };

    // The version in use is older than the latest, so the check runs and reports something newer.
    const UpdateCheck first = run_daily_update_check(tools, QStringLiteral("2025.12.08"), morning);
    QVERIFY(first.ran && first.newer);
    QCOMPARE(first.latest, QStringLiteral("2026.01.29"));
    QCOMPARE(asks(), 1);
    // The same day: no request at all.
    QVERIFY(!run_daily_update_check(tools, QStringLiteral("2025.12.08"), morning.addSecs(6 * 3600)).ran);
    QCOMPARE(asks(), 1);
    // The next day, with the release in use: asked, nothing newer.
    const UpdateCheck next = run_daily_update_check(tools, QStringLiteral("2026.01.29"), morning.addDays(1));
    QVERIFY(next.ran && !next.newer);
    QCOMPARE(asks(), 2);
    // A server that cannot tell still counts as the day's look.
    server.service().route("GET", QStringLiteral("/yt-dlp/yt-dlp/releases/latest"), [](const FakeRequest &) {
        return FakeResponse{500, "text/plain", "oops", {}};
    });
    const UpdateCheck failed = run_daily_update_check(tools, QStringLiteral("2026.01.29"), morning.addDays(3));
    // The check ran but learned no version.
    QVERIFY(failed.ran && !failed.newer && failed.latest.isEmpty());
    // A minute later on that day: even after a failure, nothing is asked again.
    QVERIFY(!run_daily_update_check(tools, QStringLiteral("2026.01.29"), morning.addDays(3).addSecs(60)).ran);
    // The latest version learned earlier stays in the state after the failed look.
    QCOMPARE(read_managed_tools_state(tools).latest_ytdlp, QStringLiteral("2026.01.29"));
}

void TestManagedTools::checks_offer_the_tools_data()
{
    QTest::addColumn<QString>("ytdlp"); // the version it answers; "missing" for none at all
    QTest::addColumn<bool>("overridden"); // named on the command line
    QTest::addColumn<bool>("deno"); // a Deno on PATH
    QTest::addColumn<bool>("offered");
    QTest::newRow("no yt-dlp at all") << "missing" << false << false << true;
    // A too-old yt-dlp is offered the tools even though Deno is present.
    QTest::newRow("too old") << "2023.03.04" << false << true << true;
    QTest::newRow("current without a runtime") << "2026.02.10" << false << false << true;
    QTest::newRow("current with Deno") << "2026.02.10" << false << true << false;
    // A program named on the command line is left to its owner, even when too old.
    QTest::newRow("one's own choice, too old: theirs to update") << "2023.03.04" << true << true << false;
    // Even with one's own program, a missing runtime still leads to the offer, for Deno's sake.
    QTest::newRow("one's own choice without a runtime: Deno helps") << "2026.02.10" << true << false << true;
}

void TestManagedTools::checks_offer_the_tools()
{
    QFETCH(QString, ytdlp);
    QFETCH(bool, overridden);
    QFETCH(bool, deno);
    QFETCH(bool, offered);
    TempTree tree;
    PreflightContext context;
    LocationContext &location = context.location;
    location.platform = QStringLiteral("linux");
    location.environment.insert(QStringLiteral("PATH"), tree.mkdir(QStringLiteral("bin")));
    location.current_dir = tree.mkdir(QStringLiteral("cwd"));
    location.home_dir = tree.mkdir(QStringLiteral("home"));
    location.tools_dir = tree.path(QStringLiteral("tools"));
    // The engine never loads here, so only the yt-dlp program found counts.
    location.engine_loadable = [] { return false; };
    location.ytdlp_version = [](const QString &path) { return probe_ytdlp_version(path); };
    // A fixed day for the checks, so the result does not depend on the clock.
    context.today = QDate(2026, 2, 16);
    if (deno)
        tree.write(QStringLiteral("bin/deno"), fake_deno_script(QStringLiteral("2.4.0")), true);
    std::optional<QString> override_path;
    if (ytdlp != QLatin1String("missing")) {
        // An overridden program goes in mine/, off PATH, and is passed only as the override.
        const QString program = tree.write(overridden ? QStringLiteral("mine/yt-dlp") : QStringLiteral("bin/yt-dlp"),
                                           "#!/bin/sh\necho " + ytdlp.toUtf8() + "\n", true);
        if (overridden)
            override_path = program;
    }
    const PreflightCheckResult result = run_preflight_checks(context, override_path, std::nullopt, true);
    QCOMPARE(result.tools_offer_mb.has_value(), offered);
    if (offered)
        QCOMPARE(tools_offer_question(*result.tools_offer_mb),
                 QStringLiteral("Get the current yt-dlp and Deno (about 48 MB) now?"));
}

void TestManagedTools::hostile_working_folder_data()
{
    QTest::addColumn<QString>("file"); // what the working folder holds
    QTest::addColumn<QByteArray>("content");
    // Each planted program creates the marker file when run and answers a far-future version plus
    // an ffmpeg version line. Running it shows as the marker, and taking its output shows in
    // stderr.
    const QByteArray tool = "#!/bin/sh\n: > \"{marker}\"\necho 2099.01.01\necho 'ffmpeg version 99'\n";
    QTest::newRow(".venv/bin/yt-dlp") << ".venv/bin/yt-dlp" << tool;
    QTest::newRow("venv/bin/yt-dlp") << "venv/bin/yt-dlp" << tool;
    QTest::newRow("yt-dlp") << "yt-dlp" << tool;
    QTest::newRow("ffmpeg/linux/ffmpeg") << "ffmpeg/linux/ffmpeg" << tool;
    QTest::newRow("resources/ffmpeg/linux/ffmpeg") << "resources/ffmpeg/linux/ffmpeg" << tool;
    QTest::newRow("ffmpeg") << "ffmpeg" << tool;
    // A yt_dlp package in a .venv for the engine's Python, which also creates the marker when
    // imported.
    QTest::newRow("a yt_dlp module for the engine")
        << ".venv/lib/python{python}/site-packages/yt_dlp/__init__.py"
        << QByteArray("open('{marker}', 'w').close()\ndef main(argv=None):\n    return 0\n");
}

void TestManagedTools::hostile_working_folder()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    if (!tool_on_path(QStringLiteral("yt-dlp")) || !tool_on_path(QStringLiteral("ffmpeg")))
        QSKIP("yt-dlp and ffmpeg are needed");
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_track({QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"), QStringLiteral("Hiss"),
                       QStringLiteral("noiseDawn01"), PipelineFixture::Video::Audio});
    TempTree home;
    TempTree markers;
    TempTree folder;
    const QString marker = markers.path(QStringLiteral("it-ran"));
    // The engine's Python version, or 3.11 when it gives none, so the planted .venv looks like one
    // for that Python.
    QString python = ytdlp_engine_python_version();
    if (python.isEmpty())
        python = QStringLiteral("3.11");
    // The content is a local copy from QFETCH, so the row's data stays unchanged.
    content.replace("{marker}", marker.toUtf8());
    // QString(file) copies the name first, because replace changes the string it is called on.
    folder.write(QString(file).replace(QStringLiteral("{python}"), python), content, true);
    // What makes a Python environment of the engine's Python.
    folder.write(QStringLiteral(".venv/pyvenv.cfg"), "home = /usr/bin\nversion = " + python.toUtf8() + ".2\n");
    // A version file that claims a far-future yt-dlp.
    folder.write(QStringLiteral(".venv/lib/python") + python + QStringLiteral("/site-packages/yt_dlp/version.py"),
                 "__version__ = '2099.01.01'\n");

    // A dry run started in the planted folder. Null values remove the *_BIN variables, and the
    // release address names a loopback port where nothing is expected to answer.
    const CliOutcome outcome =
        run_cli_program({QStringLiteral("--dry-run"), QStringLiteral("--yes"), QStringLiteral("--no-update-check"),
                         fixture.write_csv(), home.path(QStringLiteral("music"))},
                        {{QStringLiteral("HOME"), home.path()},
                         {QStringLiteral("YTDLP_BIN"), QString()},
                         {QStringLiteral("YT_DLP_BIN"), QString()},
                         {QStringLiteral("FFMPEG_BIN"), QString()},
                         {QStringLiteral("TUNWICK_GITHUB_URL"), QStringLiteral("http://127.0.0.1:9")}},
                        folder.path());
    QVERIFY2(outcome.status == 0, qPrintable(outcome.err));
    // The marker is absent, so nothing from the working folder was run or imported.
    QVERIFY2(!QFileInfo::exists(marker), "a program of the working folder ran");
    // Neither the folder's path nor the planted version may show in what the program reports.
    QVERIFY2(!outcome.err.contains(folder.path()), qPrintable(outcome.err));
    QVERIFY2(!outcome.err.contains(QStringLiteral("2099.01.01")), qPrintable(outcome.err));
}

void TestManagedTools::update_tools_then_download_with_them()
{
    if (!tool_on_path(QStringLiteral("ffmpeg")) || !tool_on_path(QStringLiteral("ffprobe")))
        QSKIP("ffmpeg and ffprobe are needed");
    ReleaseServer server;
    publish_first(server);
    TempTree home;
    // Points the CLI at this server and the test keys.
    QList<QPair<QString, QString>> environment = server.environment(*_keys);
    // Null values remove YTDLP_BIN and YT_DLP_BIN, so only the installed tools can be chosen.
    environment << qMakePair(QStringLiteral("HOME"), home.path()) << qMakePair(QStringLiteral("YTDLP_BIN"), QString())
                << qMakePair(QStringLiteral("YT_DLP_BIN"), QString());

    const CliOutcome update = run_cli_program({QStringLiteral("--update-tools")}, environment);
    QCOMPARE(update.status, 0);
    // The install lands under HOME, in .local/share/tunwick/tools.
    const QString tools = home.path(QStringLiteral(".local/share/tunwick/tools"));
    QVERIFY2(update.out.contains(QStringLiteral("yt-dlp 2023.03.04 installed (") + tools), qPrintable(update.out));
    QVERIFY2(update.out.contains(QStringLiteral("Deno 2.4.0 installed (") + tools), qPrintable(update.out));

    const CliOutcome report = run_cli_program({QStringLiteral("--tools")}, environment);
    QCOMPARE(report.status, 0);
    QVERIFY2(report.out.contains(QStringLiteral("Tunwick's own yt-dlp: 2023.03.04, installed ")),
             qPrintable(report.out));
    QVERIFY2(report.out.contains(QStringLiteral("JavaScript runtime: Deno 2.4.0, managed: ") + tools),
             qPrintable(report.out));
    QVERIFY2(report.out.contains(QStringLiteral("FFmpeg: ")), qPrintable(report.out));

    const CliOutcome again = run_cli_program({QStringLiteral("--update-tools")}, environment);
    QCOMPARE(again.status, 0);
    // A second update writes exactly two "already current" lines.
    QCOMPARE(again.out, QStringLiteral("yt-dlp 2023.03.04 is already current\nDeno 2.4.0 is already current\n"));

    // A run: the yt-dlp comes from Tunwick's own copy (as a program, or as the
    // module the engine imports from it) and downloads from the loopback service.
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_track({QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"), QStringLiteral("Hiss"),
                       QStringLiteral("noiseDawn01"), PipelineFixture::Video::Audio});
    TempTree out;
    // The fixture's yt-dlp configuration, and a PATH narrowed to /usr/bin and /bin.
    environment << qMakePair(QStringLiteral("XDG_CONFIG_HOME"), fixture.ytdlp_config_home())
                << qMakePair(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    const CliOutcome run = run_cli_program(
        {QStringLiteral("--yes"), QStringLiteral("--no-update-check"), fixture.write_csv(), out.path()}, environment);
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    QVERIFY(QFileInfo(out.path(QStringLiteral("Road Trip/Noise Band - Static Dawn.m4a"))).size() > 0);
    const QString log = QString::fromUtf8(read_file_bytes(home.path(QStringLiteral(".local/share/tunwick/app.log"))));
    // Either the program path of the installed yt-dlp appears in stderr, or the log shows the
    // engine importing yt_dlp from it.
    QVERIFY2(run.err.contains(tools + QStringLiteral("/yt-dlp/"))
                 || log.contains(QStringLiteral("yt-dlp engine: yt_dlp from ") + tools + QStringLiteral("/yt-dlp/")),
             qPrintable(run.err));
}

// tunwick-cli on a machine whose PATH has no python3: the standalone build is
// fetched, runs as a program, and --tools says which build it is and why.
void TestManagedTools::cli_without_python3_gets_the_standalone_build()
{
    // The standalone build exists for x86_64 only, so other machines skip the test.
    if (QSysInfo::currentCpuArchitecture() != QLatin1String("x86_64"))
        QSKIP("yt-dlp's standalone build is for x86_64");
    ReleaseServer server;
    publish_first(server);
    const QByteArray standalone = "#!/bin/sh\n# a program of its own\necho 2026.11.02\n";
    // The sums list both the zipapp and the standalone build, so either could be verified.
    server.publish_ytdlp(_ytdlp_two, *_keys, 0,
                         sums_line(_ytdlp_two, QStringLiteral("yt-dlp"))
                             + sums_line(standalone, YTDLP_STANDALONE_LINUX));
    server.set_ytdlp_file(YTDLP_STANDALONE_LINUX, FakeResponse{200, "application/octet-stream", standalone, {}});
    TempTree home;
    QList<QPair<QString, QString>> environment = server.environment(*_keys);
    // PATH is only an empty folder, so no python3 can be found and the standalone build is chosen.
    environment << qMakePair(QStringLiteral("HOME"), home.path())
                << qMakePair(QStringLiteral("XDG_DATA_HOME"), home.path(QStringLiteral(".local/share")))
                << qMakePair(QStringLiteral("YTDLP_BIN"), QString())
                << qMakePair(QStringLiteral("YT_DLP_BIN"), QString())
                << qMakePair(QStringLiteral("PATH"), home.mkdir(QStringLiteral("bin")));

    const CliOutcome update = run_cli_program({QStringLiteral("--update-tools")}, environment);
    QVERIFY2(update.status == 0, qPrintable(update.out + update.err));
    const QString tools = home.path(QStringLiteral(".local/share/tunwick/tools"));
    QVERIFY2(update.out.startsWith(QStringLiteral("Installed yt-dlp 2026.11.02, its standalone build (yt-dlp_linux), "
                                                  "because there is no python3 (")
                                   + tools),
             qPrintable(update.out));
    const QString program = managed_tool_path(tools, MANAGED_YTDLP, QStringLiteral("linux")).value_or(QString());
    // The file installed is the standalone build, byte for byte.
    QCOMPARE(read_file_bytes(program), standalone);

    const CliOutcome report = run_cli_program({QStringLiteral("--tools")}, environment);
    QCOMPARE(report.status, 0);
    QVERIFY2(report.out.contains(QStringLiteral("Tunwick's own yt-dlp: 2026.11.02, its standalone build "
                                                "(yt-dlp_linux), because there is no python3, installed ")),
             qPrintable(report.out));
    // The installed program itself runs and answers its version.
    QVERIFY2(report.out.contains(QStringLiteral("yt-dlp: 2026.11.02")), qPrintable(report.out));
}

// A program copied out of its build tree is no development build: it loads no
// engine module, FFmpeg or resources from the build or the checkout it came
// from, which may be gone, or made again by anybody.
void TestManagedTools::copied_program_uses_nothing_of_its_build_tree()
{
    TempTree copy;
    const QString program = copy.path(QStringLiteral("tunwick-cli"));
    QVERIFY(QFile::copy(QStringLiteral(TUNWICK_CLI_PATH), program));
    // Makes sure the copy can be run by its owner.
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
    // The original counts as in its build tree and the copy does not.
    QVERIFY(is_in_build_tree(QStringLiteral(TUNWICK_CLI_PATH)));
    QVERIFY(!is_in_build_tree(program));
    const QString build_tree = QFileInfo(QStringLiteral(TUNWICK_CLI_PATH)).absolutePath();

    TempTree home;
    ProcessOptions options;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path(QStringLiteral(".local/share")));
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    // Removes the variables that could point the program at tools or at a development environment.
    for (const char *name : {"YTDLP_BIN", "YT_DLP_BIN", "FFMPEG_BIN", "TUNWICK_DEV_VENV"})
        environment.remove(QString::fromLatin1(name));
    options.environment = environment;
    options.timeout_ms = 120000;
    // The run starts in the temporary HOME, away from the build and the source.
    options.working_directory = home.path();
    const ProcessResult result = run_process(program, {QStringLiteral("--tools")}, options);
    QVERIFY2(result.started && !result.crashed && !result.timed_out, qPrintable(result.error_text));
    const QString log = QString::fromUtf8(read_file_bytes(home.path(QStringLiteral(".local/share/tunwick/app.log"))));
    // An empty log means the run wrote nothing, and the checks below would prove nothing.
    QVERIFY2(!log.isEmpty(), qPrintable(result.err));
    // Neither the source folder nor the build folder may appear in the output or the log.
    for (const QString &folder : {QStringLiteral(TUNWICK_SOURCE_DIR), build_tree}) {
        QVERIFY2(!result.out.contains(folder), qPrintable(result.out));
        QVERIFY2(!log.contains(folder), qPrintable(log));
    }
    // With the engine built, the log must say that it found one neither installed nor in its build
    // tree.
    if (ytdlp_engine_built())
        QVERIFY2(log.contains(QStringLiteral("neither installed nor in its build tree")), qPrintable(log));
    // FFmpeg is looked for beside the copy, not in the folder above it (anybody's, in /tmp).
    const QString searched =
        log.section(QStringLiteral("ffmpeg search candidates: ['"), 1).section(QLatin1Char('\n'), 0, 0);
    // An empty result means the log has no candidate line, which also fails.
    QVERIFY2(!searched.isEmpty(), qPrintable(log));
    // Every candidate must lie inside the copy's own folder.
    for (const QString &candidate : searched.chopped(2).split(QStringLiteral("', '")))
        QVERIFY2(candidate.startsWith(copy.path() + QLatin1Char('/')), qPrintable(candidate));
}

QTEST_GUILESS_MAIN(TestManagedTools)
#include "test_managed_tools.moc"
