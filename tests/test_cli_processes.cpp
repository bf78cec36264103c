// tunwick-cli as one process among others: stopped by Ctrl-C, SIGTERM or
// SIGHUP at any moment (during the checks, at a question, during a download),
// and started a second time on a folder another run is writing to. The real
// program against the loopback service with the real yt-dlp and FFmpeg.

#include "core/library/download_record.h"
#include "core/platform/folder_lock.h"
#include "core/platform/safe_file.h"
#include "core/platform/ytdlp_engine.h"
#include "support/fake_tools.h"
#include "support/pipeline_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

using Video = PipelineFixture::Video;

QString tools_dir()
{
    return QStringLiteral(TUNWICK_TEST_TOOLS_DIR);
}

// Reads a running program's standard output and error until text shows in
// either, or the program ends; returns whether it showed.
bool wait_for_text(QProcess &process, QByteArray &seen, const QByteArray &text, int timeout_ms = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout_ms) {
        seen += process.readAllStandardOutput();
        seen += process.readAllStandardError();
        if (seen.contains(text))
            return true;
        if (process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(200);
    }
    return false;
}

// The entries of folder whose names begin with prefix.
QStringList entries_named(const QString &folder, const QString &prefix)
{
    return QDir(folder).entryList({prefix + QLatin1Char('*')},
                                  QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class TestCliProcesses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void stop_signals_data();
    void stop_signals();
    void a_second_run_on_the_folder_is_refused();
    void stop_signals_end_a_download_at_once_data();
    void stop_signals_end_a_download_at_once();

private:
    bool _tools = false;
};

void TestCliProcesses::initTestCase()
{
    _tools = tool_on_path(QStringLiteral("yt-dlp")) && tool_on_path(QStringLiteral("ffmpeg"))
        && tool_on_path(QStringLiteral("ffprobe")) && tool_on_path(QStringLiteral("script"));
}

void TestCliProcesses::stop_signals_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<int>("status");
    for (const auto &[name, number] :
         {std::pair{"SIGINT", SIGINT}, std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGHUP", SIGHUP}}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 during the checks").arg(QLatin1String(name))))
            << "checks" << number << 128 + number;
        QTest::newRow(qPrintable(QStringLiteral("%1 during a download").arg(QLatin1String(name))))
            << "download" << number << 128 + number;
    }
    QTest::newRow("Ctrl-C at the question") << "question" << SIGINT << 130;
}

void TestCliProcesses::stop_signals()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg, ffprobe and script are needed");
    QFETCH(QString, moment);
    QFETCH(int, signal_number);
    QFETCH(int, status);
    PipelineFixture fixture(QStringLiteral("Night Drive"));
    QVERIFY(fixture.is_ready());
    for (int i = 1; i <= 3; ++i)
        fixture.add_track({QStringLiteral("Mile %1").arg(i), QStringLiteral("Road Band"), QString(),
                           QStringLiteral("mile%1").arg(i, 7, 10, QLatin1Char('0')), Video::Audio});
    TempTree out;
    TempTree temp;
    TempTree home;
    const QString cookies = home.write(QStringLiteral("cookies.txt"),
                                       "# Netscape HTTP Cookie File\n.youtube.com\tTRUE\t/\tTRUE\t0\tPREF\tx\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), fixture.ytdlp_config_home());
    environment.insert(QStringLiteral("TMPDIR"), temp.path());
    QString yt_dlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    if (moment == QLatin1String("checks"))
        yt_dlp = QDir(tools_dir()).filePath(QStringLiteral("preflight_slow_tool")); // the checks take seconds
    QStringList args{QStringLiteral("--json"),
                     QStringLiteral("--yt-dlp"),
                     yt_dlp,
                     QStringLiteral("--cookies"),
                     cookies,
                     fixture.write_csv(),
                     out.path()};
    if (moment != QLatin1String("question"))
        args.prepend(QStringLiteral("--yes"));

    QProcess cli;
    cli.setProcessEnvironment(environment);
    QByteArray seen;
    if (moment == QLatin1String("question")) {
        // A terminal, so that the warning about the old yt-dlp is asked
        // about; Ctrl-C is typed into it.
        QStringList quoted;
        for (const QString &arg : QStringList{QStringLiteral(TUNWICK_CLI_PATH)} + args)
            quoted << QLatin1Char('\'') + QString(arg).replace(QLatin1Char('\''), QStringLiteral("'\\''"))
                    + QLatin1Char('\'');
        cli.start(QStringLiteral("script"),
                  {QStringLiteral("-qfec"), quoted.join(QLatin1Char(' ')), QStringLiteral("/dev/null")});
        QVERIFY(cli.waitForStarted());
        if (!wait_for_text(cli, seen, "? ["))
            QSKIP("the checks asked nothing: the machine's yt-dlp earns no warning");
        cli.write("\x03");
    } else {
        cli.setStandardInputFile(QProcess::nullDevice());
        cli.start(QStringLiteral(TUNWICK_CLI_PATH), args);
        QVERIFY(cli.waitForStarted());
        if (moment == QLatin1String("checks")) {
            QTest::qWait(700);
        } else {
            // The second track downloads: the first is finished.
            QVERIFY2(wait_for_text(cli, seen, R"({"event":"status","row":1,"status":"Downloading (m4a)…"})"),
                     seen.constData());
        }
        ::kill(static_cast<pid_t>(cli.processId()), signal_number);
        if (signal_number == SIGINT && moment == QLatin1String("download")) {
            QTest::qWait(300);
            ::kill(static_cast<pid_t>(cli.processId()), SIGINT); // twice: the running download ends too
        }
    }
    QVERIFY(cli.waitForFinished(60000));
    seen += cli.readAllStandardOutput() + cli.readAllStandardError();
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    // (script passes the program's own status on.)
    QCOMPARE(cli.exitCode(), status);

    const QString folder = out.path(QStringLiteral("Night Drive"));
    if (moment == QLatin1String("download")) {
        // The finished track is in the playlist; the stopped one is not failed.
        QVERIFY2(seen.contains(R"({"event":"status","row":1,"status":"Stopped"})"), seen.constData());
        QVERIFY2(!seen.contains(R"("row":2)"), seen.constData());
        const QByteArray playlist = read_file_bytes(QDir(folder).filePath(QStringLiteral("Night Drive.m3u")));
        QVERIFY2(playlist.contains("\nRoad Band - Mile 1.m4a\n"), playlist.constData());
        QVERIFY(!playlist.contains("Mile 2"));
        QCOMPARE(file_names(folder),
                 (QStringList{QString::fromLatin1(DOWNLOAD_RECORD_NAME), QStringLiteral("Night Drive.m3u"),
                              QStringLiteral("Road Band - Mile 1.m4a")}));
    } else {
        // Stopped before the run: nothing was written.
        QVERIFY2(!seen.contains("Queued") && !seen.contains(R"("event":"total")"), seen.constData());
        QVERIFY(!QFileInfo::exists(folder));
    }
    // No scratch file and no copy of the cookies (with its sign-in value) stays.
    if (QFileInfo::exists(folder))
        for (const QString &name : file_names(folder))
            QVERIFY2(scratch_owner_pid(name) == 0, qPrintable(name));
    QCOMPARE(entries_named(temp.path(), QStringLiteral("tunwick")), QStringList());
}

void TestCliProcesses::a_second_run_on_the_folder_is_refused()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg, ffprobe and script are needed");
    PipelineFixture fixture(QStringLiteral("Shared"));
    QVERIFY(fixture.is_ready());
    for (int i = 1; i <= 2; ++i)
        fixture.add_track({QStringLiteral("Mile %1").arg(i), QStringLiteral("Road Band"), QString(),
                           QStringLiteral("mile%1").arg(i, 7, 10, QLatin1Char('0')), Video::Audio});
    // A slower network, so that the first run is still going when the second starts.
    fixture.service().set_network_latency(300, 0);
    TempTree out;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), fixture.ytdlp_config_home());
    const QString yt_dlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    const QString csv = fixture.write_csv();
    const QStringList args{
        QStringLiteral("--json"), QStringLiteral("--yes"), QStringLiteral("--yt-dlp"), yt_dlp, csv, out.path()};
    QProcess first;
    first.setProcessEnvironment(environment);
    first.setStandardInputFile(QProcess::nullDevice());
    first.start(QStringLiteral(TUNWICK_CLI_PATH), args);
    QByteArray first_seen;
    QVERIFY2(wait_for_text(first, first_seen, R"({"event":"status","row":0,"status":"Downloading (m4a)…"})"),
             first_seen.constData());

    QProcess second;
    second.setProcessEnvironment(environment);
    second.setStandardInputFile(QProcess::nullDevice());
    second.start(QStringLiteral(TUNWICK_CLI_PATH), args);
    QVERIFY(second.waitForFinished(120000));
    const QByteArray second_seen = second.readAllStandardOutput() + second.readAllStandardError();
    QCOMPARE(second.exitCode(), 1);
    QVERIFY2(second_seen.contains("Another Tunwick run"), second_seen.constData());

    QVERIFY(first.waitForFinished(120000));
    first_seen += first.readAllStandardOutput();
    QCOMPARE(first.exitCode(), 0);
    // The first run lost nothing to the second: both tracks and both entries.
    const QString folder = out.path(QStringLiteral("Shared"));
    const DownloadRecord record(folder);
    QCOMPARE(record.entries().size(), 2);
    QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QString::fromLatin1(FOLDER_LOCK_NAME))));
}

void TestCliProcesses::stop_signals_end_a_download_at_once_data()
{
    QTest::addColumn<bool>("in_process");
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<bool>("during_cover");
    for (const bool in_process : {true, false}) {
        const QString engine = in_process ? QStringLiteral("in-process engine") : QStringLiteral("yt-dlp program");
        for (const auto &[name, number] : {std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGHUP", SIGHUP}})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(name), engine)))
                << in_process << number << false;
        // The file is whole but its cover never comes: it is not kept without one.
        QTest::newRow(qPrintable(QStringLiteral("SIGTERM during the cover fetch, %1").arg(engine)))
            << in_process << int(SIGTERM) << true;
    }
}

// The second track's audio trickles in for minutes (or its cover never
// comes): the signal comes while yt-dlp is inside its download (or the cover
// is awaited), and the program ends within moments all the same, with the
// first track in its playlist, nothing of the second, the folder unlocked and
// no copy of the cookies left.
void TestCliProcesses::stop_signals_end_a_download_at_once()
{
    if (!_tools)
        QSKIP("yt-dlp, ffmpeg, ffprobe and script are needed");
    QFETCH(bool, in_process);
    QFETCH(int, signal_number);
    QFETCH(bool, during_cover);
    if (in_process && !ytdlp_engine_built())
        QSKIP("this build carries no in-process yt-dlp engine");
    PipelineFixture fixture(QStringLiteral("Slow Lane"));
    QVERIFY(fixture.is_ready());
    for (int i = 1; i <= 2; ++i)
        fixture.add_track({QStringLiteral("Mile %1").arg(i), QStringLiteral("Road Band"), QString(),
                           QStringLiteral("mile%1").arg(i, 7, 10, QLatin1Char('0')), Video::Audio});
    if (during_cover) {
        const FakeHandler never = [](const FakeRequest &) {
            return FakeResponse{200, "image/jpeg", QByteArray(), {}, 0, true};
        };
        fixture.service().route("GET", QStringLiteral("/vi/mile0000002/maxresdefault.jpg"), never);
        fixture.service().route_prefix("GET", QStringLiteral("/vi/mile0000002/"), never);
    } else {
        const QByteArray clip = read_file_bytes(fixture.clip_path());
        fixture.service().route("GET", QStringLiteral("/media/mile0000002.m4a"), [clip](const FakeRequest &) {
            FakeResponse response{200, "audio/mp4", clip, {}, 0, false};
            response.trickle_ms = 20;
            return response;
        });
    }
    TempTree out;
    TempTree temp;
    TempTree home; // no yt-dlp of Tunwick's own: the engine and the system's yt-dlp tie, and the engine wins
    const QString cookies = home.write(QStringLiteral("cookies.txt"),
                                       "# Netscape HTTP Cookie File\n.youtube.com\tTRUE\t/\tTRUE\t0\tPREF\tx\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), fixture.ytdlp_config_home());
    environment.insert(QStringLiteral("TMPDIR"), temp.path());
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path(QStringLiteral(".local/share")));
    environment.remove(QStringLiteral("YTDLP_BIN"));
    environment.remove(QStringLiteral("YT_DLP_BIN"));
    QStringList args{QStringLiteral("--json"),    QStringLiteral("--yes"),
                     QStringLiteral("--cookies"), cookies,
                     fixture.write_csv(),         out.path()};
    if (!in_process)
        args = QStringList{QStringLiteral("--yt-dlp"), QStandardPaths::findExecutable(QStringLiteral("yt-dlp"))} + args;

    QProcess cli;
    cli.setProcessEnvironment(environment);
    cli.setStandardInputFile(QProcess::nullDevice());
    cli.start(QStringLiteral(TUNWICK_CLI_PATH), args);
    QVERIFY(cli.waitForStarted());
    QByteArray seen;
    const QByteArray step = during_cover ? R"({"event":"status","row":1,"status":"Tagging…"})"
                                         : R"({"event":"status","row":1,"status":"Downloading (m4a)…"})";
    QVERIFY2(wait_for_text(cli, seen, step), seen.constData());
    if (in_process)
        QVERIFY2(seen.contains("bundled module"), seen.constData());
    QTest::qWait(1500); // well inside the download, or the wait for the cover
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(cli.processId()), signal_number);
    QVERIFY(cli.waitForFinished(60000));
    const qint64 took_ms = clock.elapsed();
    seen += cli.readAllStandardOutput() + cli.readAllStandardError();
    QVERIFY2(took_ms < 5000, qPrintable(QString::number(took_ms) + QStringLiteral(" ms\n") + QString::fromUtf8(seen)));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 128 + signal_number);

    const QString folder = out.path(QStringLiteral("Slow Lane"));
    QVERIFY2(seen.contains(R"({"event":"status","row":1,"status":"Stopped"})"), seen.constData());
    const QByteArray playlist = read_file_bytes(QDir(folder).filePath(QStringLiteral("Slow Lane.m3u")));
    QVERIFY2(playlist.contains("\nRoad Band - Mile 1.m4a\n"), playlist.constData());
    QVERIFY(!playlist.contains("Mile 2"));
    // No lock, no scratch file, nothing of the stopped track.
    QCOMPARE(file_names(folder),
             (QStringList{QString::fromLatin1(DOWNLOAD_RECORD_NAME), QStringLiteral("Road Band - Mile 1.m4a"),
                          QStringLiteral("Slow Lane.m3u")}));
    QCOMPARE(entries_named(folder, QStringLiteral("tunwick")), QStringList());
    QCOMPARE(DownloadRecord(folder).entries().size(), 1);
    QCOMPARE(entries_named(temp.path(), QStringLiteral("tunwick")), QStringList());
}

QTEST_GUILESS_MAIN(TestCliProcesses)
#include "test_cli_processes.moc"
