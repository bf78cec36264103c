/*
 * Checks the app's log: where records go, what one looks like, and that one record is always
 * exactly one line. Each test sets HOME to a fresh temporary tree before logging, and the file at
 * log_path, under HOME/.local/share/tunwick, is then read back. Each record is "[YYYY-MM-DD
 * HH:MM:SS] " plus the text, with line breaks and other control and separator characters escaped
 * so they cannot start a line. Six threads writing at once must not interleave records. When the
 * log folder cannot be made, the record goes to stderr.
 */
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
        // log_path follows HOME as it is at the call, which is why setting it here is enough.
        qputenv("HOME", home.path().toUtf8());
        QCOMPARE(log_path(), home.path(QStringLiteral(".local/share/tunwick/app.log")));
        // The line break inside the text comes out as the two characters backslash and n, which
        // keeps the record on one line.
        log(QStringLiteral("first line\nsecond line"));
        log(QStringLiteral("naïve — ok"));
        QFile file(log_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        static const QRegularExpression record(
            QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] first line\\\\nsecond line\n"
                           "\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] naïve — ok\n$"));
        QVERIFY2(record.match(text).hasMatch(), qPrintable(text));
    }

    // Six threads × 150 records give 900 lines. The regex matches each line as one whole record,
    // and the numbers at its start must equal those after its escaped break, so no line can hold
    // parts of two records.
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
            // Each thread is joined before it is deleted.
            thread->wait();
            delete thread;
        }
        QFile file(log_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // One line per record: its line break is written as "\n".
        QCOMPARE(lines.size(), THREADS * RECORDS);
        static const QRegularExpression record(
            QStringLiteral("^\\[[0-9: -]{19}\\] thread=(\\d+) record=(\\d+) x{200}\\\\nsecond line of (\\d+)/(\\d+)$"));
        for (const QString &line : lines) {
            const auto match = record.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            // The "t/i" written after the escaped break must equal the one at the start of the
            // line.
            QCOMPARE(match.captured(3) + QLatin1Char('/') + match.captured(4),
                     match.captured(1) + QLatin1Char('/') + match.captured(2));
        }
    }

    // Whatever a value holds (a title from a CSV, a tool's output), a record
    // is one line: nothing in it can start a record of its own.
    void line_breaks_in_values_stay_in_one_record_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("written");
        const QString forged = QStringLiteral("[2024-01-01 00:00:00] skip deleted file");
        QTest::newRow("LF forging a record") << QStringLiteral("a\n") + forged << QStringLiteral("a\\n") + forged;
        QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QStringLiteral("a\\r\\nb");
        QTest::newRow("lone CR") << QStringLiteral("a\rb") << QStringLiteral("a\\rb");
        QTest::newRow("next line U+0085") << QStringLiteral("a\u0085b") << QStringLiteral("a\\u0085b");
        QTest::newRow("line separator U+2028") << QStringLiteral("a\u2028b") << QStringLiteral("a\\u2028b");
        QTest::newRow("paragraph separator U+2029") << QStringLiteral("a\u2029b") << QStringLiteral("a\\u2029b");
        QTest::newRow("vertical tab, form feed, escape")
            << QStringLiteral("a\vb\fc\x1b[31m") << QStringLiteral("a\\u000bb\\u000cc\\u001b[31m");
        QTest::newRow("tab and other text stay")
            << QStringLiteral("a\tnaïve — ok \\n") << QStringLiteral("a\tnaïve — ok \\n");
    }

    void line_breaks_in_values_stay_in_one_record()
    {
        QFETCH(QString, value);
        QFETCH(QString, written);
        TempTree home;
        qputenv("HOME", home.path().toUtf8());
        log(QStringLiteral("match skip: query='%1' done").arg(value));
        QFile file(log_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Exactly one newline, the one that ends this record.
        QCOMPARE(bytes.count('\n'), 1);
        QVERIFY(!bytes.contains('\r'));
        const QString text = QString::fromUtf8(bytes);
        // The record may not contain NEL, U+2028 or U+2029 as characters; they appear only in
        // escaped form.
        QVERIFY(!text.contains(QChar(0x85)) && !text.contains(QChar(0x2028)) && !text.contains(QChar(0x2029)));
        QVERIFY2(text.endsWith(QStringLiteral("] match skip: query='%1' done\n").arg(written)), qPrintable(text));
    }

    // HOME is a regular file, so the log folder cannot be created under it and log has to use
    // stderr.
    void unwritable_folder_goes_to_stderr()
    {
        TempTree tree;
        // A home that is a file: the log folder cannot be created inside it.
        const QString not_a_folder = tree.write(QStringLiteral("home-file"));
        qputenv("HOME", not_a_folder.toUtf8());
        const QString captured = tree.path(QStringLiteral("stderr.txt"));
        // Flushed first, so anything already buffered goes to the real stderr and not into the
        // capture file.
        std::fflush(stderr);
        const int saved = dup(fileno(stderr));
        FILE *sink = std::fopen(captured.toLocal8Bit().constData(), "w");
        QVERIFY(sink);
        // File descriptor 2 now points at the capture file; the saved duplicate is used to put it
        // back afterwards.
        dup2(fileno(sink), fileno(stderr));
        log(QStringLiteral("lands on stderr"));
        // Flushed before stderr is restored, so the record reaches the capture file.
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
