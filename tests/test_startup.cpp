/*
 * Tests startup work: FfmpegTrialRun running FFmpeg in the background, with its time limit and a
 * kill when the object is destroyed. They also check the program's own order of showing the window
 * before that run, after_first_paint holding work until a widget's first paint with a timed
 * fallback, and reading .ico images by size. Shell scripts named ffmpeg write their process id
 * into the tree, and process_gone then asks the system whether that process still exists. ico_file
 * builds icon files in memory with one colour per size, so the size chosen can be read back from a
 * pixel.
 */
#include "core/platform/startup.h"
#include "support/temp_tree.h"
#include "ui/app_icon.h"
#include "ui/first_paint.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QWidget>
#include <QtEndian>
#include <QtTest>

#include <signal.h>

#include <cerrno>
#include <memory>

using namespace tunwick;
using tunwick::testing::TempTree;

namespace {

// Counts its paints; the work after the first paint reads the count.
class PaintCounter : public QWidget
{
public:
    // Raised once per paintEvent, so a count of 0 means the widget was never painted.
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

// A stand-in FFmpeg that writes its process id and hangs; a second after its
// start it marks that it was left running that long.
QString hanging_tool(const TempTree &tree)
{
    // exec keeps the same process id, so the id in the pid file is the process that has to be
    // killed. The "late" file appears only if the script is still running after its first second.
    return tree.write(QStringLiteral("ffmpeg"),
                      QByteArray("#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\nsleep 1\n"
                                 "touch \"$(dirname \"$0\")/late\"\nexec sleep 30\n"),
                      true);
}

qint64 pid_written(const TempTree &tree)
{
    QFile file(tree.path(QStringLiteral("pid")));
    // 0 while the pid file is not yet written, so QTRY_VERIFY(pid_written(tree) > 0) keeps
    // waiting.
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // trimmed drops the newline echo adds; a partial or empty read converts to 0.
    return file.readAll().trimmed().toLongLong();
}

// Gone altogether: neither running nor left unreaped.
bool process_gone(qint64 pid)
{
    // Signal 0 sends nothing and only checks the process; a failure with any errno other than
    // ESRCH counts as still there.
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

// An .ico file holding one square PNG image per colour, the sides given.
QByteArray ico_file(const QList<QPair<int, QColor>> &images)
{
    QList<QByteArray> pngs;
    for (const auto &[side, colour] : images) {
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(colour);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        pngs << png;
    }
    QByteArray out;
    // Appends the value's raw bytes; each call passes a qToLittleEndian value, so the file is
    // little-endian on any host.
    const auto put16 = [&out](quint16 value) { out.append(reinterpret_cast<const char *>(&value), 2); };
    const auto put32 = [&out](quint32 value) { out.append(reinterpret_cast<const char *>(&value), 4); };
    // Header: reserved 0, type 1 for an icon, then the image count.
    put16(qToLittleEndian<quint16>(0));
    put16(qToLittleEndian<quint16>(1));
    put16(qToLittleEndian<quint16>(static_cast<quint16>(images.size())));
    // Image data begins after the 6-byte header and one 16-byte entry per image; three images
    // start at 6 + 48 = 54.
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (qsizetype index = 0; index < images.size(); ++index) {
        const int side = images[index].first;
        // Width and height are one byte each, and 256 does not fit, so it is written as 0 as the
        // ICO format does.
        out.append(static_cast<char>(side >= 256 ? 0 : side));
        out.append(static_cast<char>(side >= 256 ? 0 : side));
        out.append('\0');
        out.append('\0');
        // One colour plane, 32 bits per pixel.
        put16(qToLittleEndian<quint16>(1));
        put16(qToLittleEndian<quint16>(32));
        // Each entry gives its PNG's size and where it starts; offset then moves past it for the
        // next entry.
        put32(qToLittleEndian<quint32>(static_cast<quint32>(pngs[index].size())));
        put32(qToLittleEndian<quint32>(offset));
        offset += static_cast<quint32>(pngs[index].size());
    }
    for (const QByteArray &png : pngs)
        out += png;
    return out;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void trial_run_ends_with_its_handle()
    {
        // The program's exit never waits for the trial run and leaves no
        // process behind: the handle kills a run still going.
        TempTree tree;
        // Held in a unique_ptr so reset() can destroy it while the script is still running.
        auto trial = std::make_unique<FfmpegTrialRun>(hanging_tool(tree));
        QTRY_VERIFY(pid_written(tree) > 0);
        const qint64 pid = pid_written(tree);
        QCOMPARE(trial->process_id(), pid);
        trial.reset();
        // Checked right after reset, so the destructor has to end the process and not leave it
        // behind.
        QVERIFY(process_gone(pid));
        // No "late" file shows the script was killed within its first second.
        QVERIFY(!QFile::exists(tree.path(QStringLiteral("late"))));
    }

    void trial_run_keeps_its_limit()
    {
        // A run that hangs is killed at the limit while the program goes on.
        TempTree tree;
        FfmpegTrialRun trial(hanging_tool(tree));
        QTRY_VERIFY(pid_written(tree) > 0);
        const qint64 pid = pid_written(tree);
        // Waits up to the run's limit plus five seconds; after the kill process_id reports 0.
        QTRY_VERIFY_WITH_TIMEOUT(process_gone(pid), FfmpegTrialRun::TIMEOUT_MS + 5000);
        QCOMPARE(trial.process_id(), 0);
    }

    void program_runs_the_trial_after_its_window_and_quits_without_it()
    {
        // The program itself, with an FFmpeg that never ends: the trial run
        // starts once the window is on screen, and closing the window ends
        // the program at once, the trial run with it.
        TempTree tree;
        // This script never ends and writes no "late" file; only its process id matters.
        const QString ffmpeg = tree.write(QStringLiteral("ffmpeg"),
                                          QByteArray("#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\n"
                                                     "exec sleep 30\n"),
                                          true);
        QVERIFY(QDir().mkpath(tree.path(QStringLiteral("home"))));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), tree.path(QStringLiteral("home")));
        // Without XDG_DATA_HOME the log lands under HOME/.local/share, which is read further down.
        environment.remove(QStringLiteral("XDG_DATA_HOME"));
        environment.remove(QStringLiteral("TUNWICK_AUTOQUIT_MS"));
        // FFMPEG_BIN points the program at the script.
        environment.insert(QStringLiteral("FFMPEG_BIN"), ffmpeg);
        // The offscreen platform lets the window show without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(TUNWICK_APP_PATH), {});
        QVERIFY(program.waitForStarted());
        // The pid file appears only once the program has started its trial run.
        QTRY_VERIFY_WITH_TIMEOUT(pid_written(tree) > 0, 60000);
        const qint64 trial_pid = pid_written(tree);
        QVERIFY(!process_gone(trial_pid));

        program.terminate(); // closes the window, as a stop request does
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // A normal exit with 128 + SIGTERM means the program handled the signal itself and ended
        // with that code, rather than being killed by it.
        QCOMPARE(program.exitCode(), 128 + SIGTERM);
        QVERIFY(process_gone(trial_pid));

        QFile log(tree.path(QStringLiteral("home/.local/share/tunwick/app.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray records = log.readAll();
        const qsizetype shown = records.indexOf("Window shown after ");
        const qsizetype trial = records.indexOf("ffmpeg resolved to: " + ffmpeg.toUtf8());
        // The log must name the script only after the window line; on failure the whole log is
        // printed.
        QVERIFY2(shown >= 0 && trial > shown, records.constData());
    }

    void work_waits_for_the_first_paint()
    {
        PaintCounter window;
        window.resize(200, 100);
        int paints_seen = -1;
        after_first_paint(&window, [&] { paints_seen = window.paints; });
        QCoreApplication::processEvents();
        // Work registered before show and kept back through an event pass without a paint.
        QCOMPARE(paints_seen, -1);
        window.show();
        QTRY_VERIFY(paints_seen != -1);
        // When the work runs, the widget has been painted at least once.
        QVERIFY(paints_seen >= 1);
    }

    void work_for_a_shown_window()
    {
        PaintCounter window;
        window.resize(200, 100);
        window.show();
        int paints_seen = -1;
        after_first_paint(&window, [&] { paints_seen = window.paints; });
        QTRY_VERIFY(paints_seen != -1);
        QVERIFY(paints_seen >= 1);
        // Once only.
        paints_seen = -2;
        window.hide();
        window.show();
        QTest::qWait(50);
        QCOMPARE(paints_seen, -2);
    }

    void work_without_a_paint()
    {
        // A window never shown still gets its work done, later.
        PaintCounter window;
        bool ran = false;
        after_first_paint(&window, [&] { ran = true; });
        // The widget is never shown, so only the FIRST_PAINT_FALLBACK_MS timer can run the work;
        // four extra seconds allow for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(ran, FIRST_PAINT_FALLBACK_MS + 4000);
        QCOMPARE(window.paints, 0);

        // Nothing runs for a window that is gone.
        auto gone = std::make_unique<PaintCounter>();
        bool ran_for_gone = false;
        after_first_paint(gone.get(), [&] { ran_for_gone = true; });
        // The widget is destroyed before the fallback time, and the wait below goes past it.
        gone.reset();
        QTest::qWait(FIRST_PAINT_FALLBACK_MS + 200);
        QVERIFY(!ran_for_gone);
    }

    void icon_image_choice_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QColor>("colour");
        // The file built below lists 256, 16 and 48 out of size order, so picking by position
        // would fail these rows. A request of 40 gets 48, 8 gets 16, and 300 gets the largest,
        // 256.
        QTest::newRow("exact size") << 48 << QSize(48, 48) << QColor(Qt::green);
        QTest::newRow("the smallest that covers") << 40 << QSize(48, 48) << QColor(Qt::green);
        QTest::newRow("smallest") << 8 << QSize(16, 16) << QColor(Qt::red);
        QTest::newRow("larger than all: the largest") << 300 << QSize(256, 256) << QColor(Qt::blue);
    }

    void icon_image_choice()
    {
        QFETCH(int, side);
        QFETCH(QSize, size);
        QFETCH(QColor, colour);
        TempTree tree;
        const QString ico =
            tree.write(QStringLiteral("app.ico"),
                       ico_file({{256, QColor(Qt::blue)}, {16, QColor(Qt::red)}, {48, QColor(Qt::green)}}));
        const QImage image = read_icon_image(ico, side);
        QCOMPARE(image.size(), size);
        QCOMPARE(image.pixelColor(0, 0), colour);
    }

    void lazy_icon()
    {
        TempTree tree;
        const QString ico =
            tree.write(QStringLiteral("app.ico"), ico_file({{256, QColor(Qt::blue)}, {32, QColor(Qt::red)}}));
        const QIcon icon = lazy_file_icon(ico);
        QVERIFY(!icon.isNull());
        // Sizes are listed in the order of the file's entries.
        QCOMPARE(icon.availableSizes(), (QList<QSize>{QSize(256, 256), QSize(32, 32)}));
        const QImage small = icon.pixmap(QSize(32, 32), 1.0).toImage();
        QCOMPARE(small.size(), QSize(32, 32));
        QCOMPARE(small.pixelColor(16, 16), QColor(Qt::red));
        // Drawn smaller from the next larger image, never enlarged.
        QCOMPARE(icon.pixmap(QSize(24, 24), 1.0).size(), QSize(24, 24));
        const QImage large = icon.pixmap(QSize(512, 512), 1.0).toImage();
        // A request of 512 gets the 256 image at its own size, not enlarged.
        QCOMPARE(large.size(), QSize(256, 256));
        QCOMPARE(large.pixelColor(128, 128), QColor(Qt::blue));

        // A single-image file, and a file that is not an image.
        const QString png = tree.path(QStringLiteral("app.png"));
        QImage plain(64, 64, QImage::Format_ARGB32);
        plain.fill(Qt::green);
        QVERIFY(plain.save(png));
        // A plain PNG gives an icon with its single size.
        QCOMPARE(lazy_file_icon(png).availableSizes(), QList<QSize>{QSize(64, 64)});
        // Content that is not an image gives a null icon.
        QVERIFY(lazy_file_icon(tree.write(QStringLiteral("broken.ico"), "not an icon")).isNull());
    }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
