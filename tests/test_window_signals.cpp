// The window's program told to end by SIGTERM or SIGHUP (a logout, a shutdown,
// `kill`) in the middle of a download: the window closes as if its close button
// were pressed, the run stops, the finished track stays with its playlist and
// record entry, and no scratch file or cookie copy is left behind.

#include "core/library/download_record.h"
#include "core/platform/safe_file.h"
#include "core/run/pipeline_worker.h"
#include "support/fake_tools.h"
#include "support/pipeline_fixture.h"
#include "support/run_table.h"
#include "support/scripted_dialogs.h"
#include "support/temp_tree.h"
#include "support/widget_driver.h"
#include "ui/main_window.h"
#include "ui/run_controller.h"
#include "ui/run_section.h"
#include "ui/source_section.h"
#include "ui/stop_signals.h"
#include "ui/thread_shutdown.h"
#include "ui/tool_paths_section.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <csignal>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

QString status_of(const MainWindow &window, int row)
{
    return cell_text(window.run_section(), row, TrackTableModel::STATUS_COLUMN);
}

} // namespace

class TestWindowSignals : public QObject
{
    Q_OBJECT

private slots:
    void a_stop_signal_closes_the_window_and_keeps_the_finished_track();
};

void TestWindowSignals::a_stop_signal_closes_the_window_and_keeps_the_finished_track()
{
    if (!tool_on_path(QStringLiteral("yt-dlp")) || !tool_on_path(QStringLiteral("ffmpeg")))
        QSKIP("yt-dlp and ffmpeg are needed");
    PipelineFixture fixture(QStringLiteral("Night Drive"));
    QVERIFY(fixture.is_ready());
    for (int i = 1; i <= 3; ++i)
        fixture.add_track({QStringLiteral("Mile %1").arg(i), QStringLiteral("Road Band"), QString(),
                           QStringLiteral("mile%1").arg(i, 7, 10, QLatin1Char('0')), PipelineFixture::Video::Audio});
    // A slower network, so that the second download is still going when the signal comes.
    fixture.service().set_network_latency(300, 0);
    TempTree runs;
    for (const auto &[name, value] : fixture.ytdlp_environment(runs.path()))
        qputenv(name.toLatin1().constData(), value.toUtf8());
    TempTree out;
    TempTree temp;
    qputenv("TMPDIR", temp.path().toUtf8());

    ScriptedDialogs dialogs;
    dialogs.answers = {QMessageBox::Yes}; // should the checks warn, the person goes on
    auto *window = new MainWindow;
    window->run_controller()->configure_worker = [](PipelineWorker *worker) {
        worker->set_sleep_function([](double) {});
    };
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    close_on_stop_signals(window); // as the program does, once the window is shown

    QVERIFY(type_into(window->source_section()->ed_csv(), fixture.write_csv()));
    QVERIFY(type_into(window->source_section()->ed_out(), out.path()));
    QVERIFY(press(window->btn_advanced()));
    QVERIFY(type_into(window->tool_paths_section()->ed_ytdlp(), PipelineFixture::ytdlp_program()));
    QVERIFY(press(window->run_section()->btn_start()));
    QVERIFY2(QTest::qWaitFor([&] { return status_of(*window, 1).startsWith(QStringLiteral("Downloading")); }, 180000),
             qPrintable(status_of(*window, 0) + QStringLiteral(" / ") + status_of(*window, 1)));

    ::raise(SIGTERM); // SIGHUP takes the same path
    QVERIFY(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
    QCOMPARE(stop_signal_received(), int(SIGTERM));
    delete window;
    // What the program does once its event loop has ended.
    wait_for_detached_threads(5000);
    QCOMPARE(detached_threads_running(), 0);

    const QString folder = out.path(QStringLiteral("Night Drive"));
    const QByteArray playlist = read_file_bytes(QDir(folder).filePath(QStringLiteral("Night Drive.m3u")));
    QVERIFY2(playlist.contains("Road Band - Mile 1.m4a"), playlist.constData());
    QVERIFY(!playlist.contains("Mile 3"));
    const QStringList names = file_names(folder);
    QVERIFY2(names.contains(QStringLiteral("Road Band - Mile 1.m4a")), qPrintable(names.join(QLatin1Char(','))));
    QVERIFY(names.contains(QString::fromLatin1(DOWNLOAD_RECORD_NAME)));
    for (const QString &name : names) {
        QVERIFY2(scratch_owner_pid(name) == 0, qPrintable(name));
        QVERIFY2(!name.contains(QStringLiteral("Mile 3")), qPrintable(name));
    }
    QCOMPARE(QDir(temp.path()).entryList({QStringLiteral("tunwick*")}, QDir::AllEntries | QDir::Hidden), QStringList());
}

QTEST_MAIN(TestWindowSignals)
#include "test_window_signals.moc"
