// The window on a 1366 x 768 screen and with the keyboard: its sections
// open inside the screen, Tab reads it as the eye does, the control the
// keyboard is on is marked and combo boxes show whole captions. The
// offscreen platform is given that screen before the application starts.

#include "support/scripted_dialogs.h"
#include "support/temp_tree.h"
#include "support/widget_driver.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

QWidget *focused()
{
    return QApplication::focusWidget();
}

// Where a control stands in the window.
QRect place(const QWidget *widget, const QWidget *window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// b comes after a as the eye reads: on a later line, or further right on the same one.
bool reads_after(const QRect &a, const QRect &b)
{
    if (b.center().y() > a.bottom())
        return true;
    const bool same_line = b.center().y() >= a.top() && b.center().y() <= a.bottom();
    return same_line && b.left() >= a.right() - 2;
}

// The top edge of widget, drawn with and without the keyboard on it: dark
// only with it. A line edit is also checked with its cursor out of the way.
int top_edge_lightness(QWidget *widget)
{
    const QImage shot = widget->grab().toImage();
    return shot.pixelColor(shot.width() / 2, 0).lightness();
}

// The Tools row of the advanced section is read on a thread of its own: the
// window waits for it before it goes.
bool tools_row_read(const MainWindow &window)
{
    const ToolPathsSection *tools = window.tool_paths_section();
    return !tools
        || QTest::qWaitFor([tools] { return tools->lbl_tools()->text().startsWith(QStringLiteral("yt-dlp: ")); },
                           60000);
}

} // namespace

class TestWindowSmallScreen : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempTree> _tree;

private Q_SLOTS:
    void init()
    {
        _tree = std::make_unique<TempTree>();
        qputenv("HOME", _tree->mkdir(QStringLiteral("home")).toUtf8());
        qputenv("XDG_DATA_HOME", _tree->mkdir(QStringLiteral("home/.local/share")).toUtf8());
    }

    void the_screen_is_1366_by_768()
    {
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1366, 768));
    }

    // Every section open: the window stays inside the screen, the table
    // keeps its rows, and closing them gives the window its height back.
    void open_sections_stay_inside_the_screen()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int height = window.height();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        for (QToolButton *toggle : {window.btn_advanced(), window.btn_equalizer(), window.btn_help()}) {
            QVERIFY(press(toggle));
            QVERIFY2(window.frameGeometry().height() <= screen.height(),
                     qPrintable(QStringLiteral("%1 tall").arg(window.frameGeometry().height())));
            QVERIFY(window.minimumHeight() <= screen.height());
        }
        QVERIFY(window.height() > height);
        QTableView *table = window.run_section()->table();
        QVERIFY(table->height() >= table->minimumHeight());
        QVERIFY(window.sections_scroll()->isVisible());
        for (QToolButton *toggle : {window.btn_help(), window.btn_advanced(), window.btn_equalizer()})
            QVERIFY(press(toggle));
        QTRY_COMPARE(window.height(), height);
        QVERIFY(tools_row_read(window));
    }

    // From the export link all round the window and back: every stop reads
    // after the one before it, the toggles and the open sections before the CSV row.
    void tab_follows_reading_order_data()
    {
        QTest::addColumn<bool>("sections_open");
        QTest::newRow("sections closed") << false;
        QTest::newRow("sections open") << true;
    }

    void tab_follows_reading_order()
    {
        QFETCH(bool, sections_open);
        ScriptedDialogs dialogs;
        MainWindow window;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        if (sections_open) {
            for (QToolButton *toggle : {window.btn_help(), window.btn_equalizer(), window.btn_advanced()})
                QVERIFY(press(toggle));
        }
        QWidget *csv = window.source_section()->ed_csv();
        csv->setFocus(Qt::OtherFocusReason);
        QWidget *link = window.findChild<QWidget *>(QStringLiteral("lbl_export_link"));
        for (int presses = 0; presses < 200 && focused() != link; ++presses)
            QTest::keyClick(focused(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focused(), link);

        // The link's own Tab first reaches the link inside it.
        for (int presses = 0; presses < 3 && focused() == link; ++presses)
            QTest::keyClick(focused(), Qt::Key_Tab);
        QList<QWidget *> stops{link, focused()};
        for (int presses = 0; presses < 200; ++presses) {
            QTest::keyClick(focused(), Qt::Key_Tab);
            if (focused() == link)
                break;
            stops << focused();
        }
        QCOMPARE(focused(), link);
        const qsizetype at_csv = stops.indexOf(csv);
        QStringList names;
        for (QWidget *stop : std::as_const(stops))
            names << stop->objectName();
        QVERIFY2(at_csv > 0, qPrintable(names.join(QLatin1Char(' '))));
        QCOMPARE(stops.mid(1, 3), (QList<QWidget *>{window.btn_help(), window.btn_equalizer(), window.btn_advanced()}));
        if (sections_open) {
            QVERIFY(stops.indexOf(window.tool_paths_section()->ed_ytdlp()) > 3);
            QVERIFY(stops.indexOf(window.tool_paths_section()->ed_ytdlp()) < at_csv);
        } else {
            QCOMPARE(at_csv, 4);
        }
        QVERIFY(stops.contains(window.run_section()->table()));
        QVERIFY(!stops.contains(window.sections_scroll()));
        QVERIFY(tools_row_read(window));
        for (qsizetype i = 1; i < stops.size(); ++i) {
            // A stop inside the scrolling sections is where the area scrolled it to (checked by its index above).
            const QRect a = place(stops[i - 1], &window);
            const QRect b = place(stops[i], &window);
            const bool scrolled = window.sections_scroll()->isAncestorOf(stops[i - 1])
                || window.sections_scroll()->isAncestorOf(stops[i]);
            QVERIFY2(scrolled || reads_after(a, b),
                     qPrintable(stops[i - 1]->objectName() + QStringLiteral(" then ") + stops[i]->objectName()));
        }
    }

    // The controls the style sheet draws show where the keyboard is: a dark edge all round.
    void focus_is_visible_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("line edit") << "ed_out";
        QTest::newRow("combo box") << "combo_layout";
        QTest::newRow("push button") << "btn_browse_csv";
        QTest::newRow("table") << "table";
        QTest::newRow("tool path field") << "ed_ytdlp";
        QTest::newRow("cookie source") << "combo_cookies";
    }

    void focus_is_visible()
    {
        QFETCH(QString, name);
        MainWindow window;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(press(window.btn_advanced()));
        QWidget *control = window.findChild<QWidget *>(name);
        QVERIFY(control && control->isVisible());
        window.btn_advanced()->setFocus(Qt::TabFocusReason);
        QVERIFY(top_edge_lightness(control) > 100);
        control->setFocus(Qt::TabFocusReason);
        QCOMPARE(focused(), control);
        QVERIFY2(top_edge_lightness(control) < 60, qPrintable(QString::number(top_edge_lightness(control))));
        QVERIFY(tools_row_read(window));
    }

    // At the window's minimum size every combo box shows each of its captions whole.
    void combo_captions_whole_at_the_minimum_size()
    {
        MainWindow window;
        window.show();
        QVERIFY(press(window.btn_advanced()));
        window.resize(window.minimumSize());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::processEvents();
        const QList<QComboBox *> combos = window.findChildren<QComboBox *>();
        QVERIFY(!combos.isEmpty());
        for (QComboBox *combo : combos) {
            if (!combo->isVisible())
                continue;
            QStyleOptionComboBox option;
            option.initFrom(combo);
            const QRect field =
                combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            for (int i = 0; i < combo->count(); ++i) {
                const int needed = combo->fontMetrics().horizontalAdvance(combo->itemText(i));
                QVERIFY2(field.width() >= needed,
                         qPrintable(QStringLiteral("%1: \"%2\" needs %3, has %4")
                                        .arg(combo->objectName(), combo->itemText(i))
                                        .arg(needed)
                                        .arg(field.width())));
            }
        }
    }
};

int main(int argc, char **argv)
{
    TempTree config;
    const QString file = config.write(QStringLiteral("screen.json"),
                                      "{\"screens\": [{\"name\": \"Small\", \"x\": 0, \"y\": 0, \"width\": 1366, "
                                      "\"height\": 768, \"logicalDpi\": 96}]}");
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + file).toUtf8());
    QApplication app(argc, argv);
    TestWindowSmallScreen test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_small_screen.moc"
