#include "core/platform/log.h"
#include "support/temp_tree.h"

#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

using namespace tunwick;
using tunwick::testing::TempTree;

class TestLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void record_format_and_folder()
    {
        TempTree home;
        qputenv("HOME", home.path().toUtf8());
        QCOMPARE(log_path(), home.path(QStringLiteral(".local/share/tunwick/app.log")));
        log(QStringLiteral("first line\nsecond line"));
        log(QStringLiteral("naïve — ok"));
        QFile file(log_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        static const QRegularExpression record(
            QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] first line\nsecond line\n"
                           "\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] naïve — ok\n$"));
        QVERIFY2(record.match(text).hasMatch(), qPrintable(text));
    }

    void concurrent_records_stay_whole()
    {
        TempTree home;
        qputenv("HOME", home.path().toUtf8());
        constexpr int THREADS = 6;
        constexpr int RECORDS = 150;
        QList<QThread *> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads << QThread::create([t] {
                for (int i = 0; i < RECORDS; ++i)
                    log(QStringLiteral("thread=%1 record=%2 %3\nsecond line of %1/%2")
                            .arg(t)
                            .arg(i)
                            .arg(QString(200, QLatin1Char('x'))));
            });
        }
        for (QThread *thread : threads)
            thread->start();
        for (QThread *thread : threads) {
            thread->wait();
            delete thread;
        }
        QFile file(log_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), THREADS * RECORDS * 2);
        static const QRegularExpression first(
            QStringLiteral("^\\[[0-9: -]{19}\\] thread=(\\d+) record=(\\d+) x{200}$"));
        for (int i = 0; i < lines.size(); i += 2) {
            const auto match = first.match(lines[i]);
            QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
            QCOMPARE(lines[i + 1], QStringLiteral("second line of %1/%2").arg(match.captured(1), match.captured(2)));
        }
    }

    void unwritable_folder_goes_to_stderr()
    {
        TempTree tree;
        // A home that is a file: the log folder cannot be created inside it.
        const QString not_a_folder = tree.write(QStringLiteral("home-file"));
        qputenv("HOME", not_a_folder.toUtf8());
        const QString captured = tree.path(QStringLiteral("stderr.txt"));
        std::fflush(stderr);
        const int saved = dup(fileno(stderr));
        FILE *sink = std::fopen(captured.toLocal8Bit().constData(), "w");
        QVERIFY(sink);
        dup2(fileno(sink), fileno(stderr));
        log(QStringLiteral("lands on stderr"));
        std::fflush(stderr);
        dup2(saved, fileno(stderr));
        close(saved);
        std::fclose(sink);
        QFile file(captured);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().endsWith("] lands on stderr\n"));
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "test_log.moc"
