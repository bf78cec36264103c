// The window closed in the middle of a download by the in-process yt-dlp
// engine (a SIGTERM or SIGHUP takes the same path, see test_window_signals):
// the download ends within moments as a child process would, the finished
// track stays with its playlist and record entry, the stopped one leaves
// nothing, and neither the folder's lock nor the copy of the cookies stays.
// In a test program of its own: ending a run stops the engine (and every
// child process) for the rest of the process.

#include "core/library/download_record.h"
#include "core/platform/folder_lock.h"
#include "core/platform/paths.h"
#include "core/platform/safe_file.h"
#include "core/platform/ytdlp_engine.h"
#include "core/run/pipeline_worker.h"
#include "support/fake_tools.h"
#include "support/pipeline_fixture.h"
#include "support/run_table.h"
#include "support/scripted_dialogs.h"
#include "support/temp_tree.h"
#include "support/widget_driver.h"
#include "ui/cookie_section.h"
#include "ui/main_window.h"
#include "ui/run_controller.h"
#include "ui/run_section.h"
#include "ui/source_section.h"
#include "ui/thread_shutdown.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

QString status_of(const MainWindow &window, int row)
{
    return cell_text(window.run_section(), row, TrackTableModel::STATUS_COLUMN);
}

} // namespace

class TestWindowEngineStop : public QObject
{
    Q_OBJECT

private slots:
    void closing_ends_an_in_process_download_at_once();
};

void TestWindowEngineStop::closing_ends_an_in_process_download_at_once()
{
    if (!ytdlp_engine_built() || !tool_on_path(QStringLiteral("ffmpeg")))
        QSKIP("the in-process engine and ffmpeg are needed");
    // A home without a yt-dlp of Tunwick's own: the engine is the yt-dlp chosen.
    TempTree home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.path(QStringLiteral(".local/share")).toUtf8());
    qunsetenv("YTDLP_BIN");
    qunsetenv("YT_DLP_BIN");
    if (!ytdlp_engine_available() || ytdlp_path() != INTERNAL_YTDLP)
        QSKIP("the in-process engine is not the yt-dlp chosen on this machine");

    PipelineFixture fixture(QStringLiteral("Slow Lane"));
    QVERIFY(fixture.is_ready());
    for (int i = 1; i <= 2; ++i)
        fixture.add_track({QStringLiteral("Mile %1").arg(i), QStringLiteral("Road Band"), QString(),
                           QStringLiteral("mile%1").arg(i, 7, 10, QLatin1Char('0')), PipelineFixture::Video::Audio});
    // The second track's audio trickles in for minutes.
    const QByteArray clip = read_file_bytes(fixture.clip_path());
    fixture.service().route("GET", QStringLiteral("/media/mile0000002.m4a"), [clip](const FakeRequest &) {
        FakeResponse response{200, "audio/mp4", clip, {}, 0, false};
        response.trickle_ms = 20;
        return response;
    });
    TempTree out;
    TempTree temp;
    qputenv("TMPDIR", temp.path().toUtf8());
    const QString cookies = home.write(QStringLiteral("cookies.txt"),
                                       "# Netscape HTTP Cookie File\n.youtube.com\tTRUE\t/\tTRUE\t0\tPREF\tx\n");

    ScriptedDialogs dialogs;
    dialogs.answers = {QMessageBox::Yes}; // should the checks warn, the person goes on
    auto *window = new MainWindow;
    window->run_controller()->configure_worker = [](PipelineWorker *worker) {
        worker->set_sleep_function([](double) {});
    };
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    QVERIFY(type_into(window->source_section()->ed_csv(), fixture.write_csv()));
    QVERIFY(type_into(window->source_section()->ed_out(), out.path()));
    QVERIFY(press(window->btn_advanced()));
    QVERIFY(type_into(window->cookie_section()->ed_cookies_file(), cookies));
    QVERIFY(press(window->run_section()->btn_start()));
    QVERIFY2(QTest::qWaitFor([&] { return status_of(*window, 1).startsWith(QStringLiteral("Downloading")); }, 180000),
             qPrintable(status_of(*window, 0) + QStringLiteral(" / ") + status_of(*window, 1)));
    QTest::qWait(1500); // well inside the download

    QElapsedTimer clock;
    clock.start();
    QVERIFY(window->close()); // as the close button does
    delete window;
    // What the program does once its event loop has ended.
    wait_for_detached_threads(5000);
    const qint64 took_ms = clock.elapsed();
    QCOMPARE(detached_threads_running(), 0);
    QVERIFY2(took_ms < 5000, qPrintable(QString::number(took_ms)));

    const QString folder = out.path(QStringLiteral("Slow Lane"));
    const QByteArray playlist = read_file_bytes(QDir(folder).filePath(QStringLiteral("Slow Lane.m3u")));
    QVERIFY2(playlist.contains("Road Band - Mile 1.m4a"), playlist.constData());
    QVERIFY(!playlist.contains("Mile 2"));
    QCOMPARE(file_names(folder),
             (QStringList{QString::fromLatin1(DOWNLOAD_RECORD_NAME), QStringLiteral("Road Band - Mile 1.m4a"),
                          QStringLiteral("Slow Lane.m3u")}));
    QCOMPARE(DownloadRecord(folder).entries().size(), 1);
    QCOMPARE(QDir(folder).entryList({QStringLiteral("tunwick*")}, QDir::AllEntries | QDir::Hidden), QStringList());
    QCOMPARE(QDir(temp.path()).entryList({QStringLiteral("tunwick*")}, QDir::AllEntries | QDir::Hidden), QStringList());
}

QTEST_MAIN(TestWindowEngineStop)
#include "test_window_engine_stop.moc"
