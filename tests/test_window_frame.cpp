/*
 * Checks the main window's frame: how lengths scale with screen DPI, how the window size is
 * clamped to the screen, the style sheet's rules and their order, how splash images are sized and
 * chosen, and the state of every section once the window is built. The button tests run the real
 * window with ScriptedDialogs in place, which records each file dialog as "title|start
 * folder|filter", along with each message and each URL opened, and answers with next_path or a
 * cancel. Fields are filled with type_into and buttons clicked with press, as a person would.
 */
#include "support/scripted_dialogs.h"
#include "support/temp_tree.h"
#include "support/widget_driver.h"
#include "ui/main_window.h"
#include "ui/splash.h"
#include "ui/style.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

using namespace tunwick;
using namespace tunwick::testing;
using tunwick::testing::ScriptedDialogs;
using tunwick::testing::TempTree;

// Every test builds its own window, or calls the helpers directly, so no state is shared between
// tests.
class TestWindowFrame : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows imply a scale of dpi/96, with 0 read as 96 and the scale kept between 0.85 and 3.0.
    // The value times the scale is rounded half to even and is never below 1. Examples: 240/96
    // gives 2.5, so 28 becomes 70; 48 dpi clamps to 0.85, so 56 × 0.85 = 47.6 rounds to 48; 120/96
    // gives 1.25, so 2 becomes 2.5 and rounds to 2, and 6 becomes 7.5 and rounds to 8; 400 dpi
    // clamps to 3.0, so 10 becomes 30.
    void scaling_data()
    {
        QTest::addColumn<double>("dpi");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("96 dpi keeps 28") << 96.0 << 28 << 28;
        QTest::newRow("0 dpi counts as 96") << 0.0 << 56 << 56;
        QTest::newRow("240 dpi: 28 -> 70") << 240.0 << 28 << 70;
        QTest::newRow("48 dpi clamps to 0.85: 12 -> 10") << 48.0 << 12 << 10;
        QTest::newRow("48 dpi clamps to 0.85: 56 -> 48") << 48.0 << 56 << 48;
        QTest::newRow("120 dpi: 2.5 rounds to even 2") << 120.0 << 2 << 2;
        QTest::newRow("120 dpi: 7.5 rounds to even 8") << 120.0 << 6 << 8;
        QTest::newRow("never below 1") << 48.0 << 0 << 1;
        QTest::newRow("upper limit 3.0") << 400.0 << 10 << 30;
    }

    void scaling()
    {
        QFETCH(double, dpi);
        QFETCH(int, value);
        QFETCH(int, expected);
        QCOMPARE(scaled_px(value, scale_for_dpi(dpi)), expected);
    }

    // Without a screen there is no DPI, and the scale is exactly 1.0.
    void no_screen_scale_is_one() { QCOMPARE(scale_for_dpi(std::nullopt), 1.0); }

    // Each row gives the screen's available size, what a 760×520 request becomes, and what the
    // 980×640 start size becomes.
    void screen_clamp_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("start");
        // A large screen leaves both sizes as asked.
        QTest::newRow("large screen") << QSize(1920, 1080) << QSize(760, 520) << QSize(980, 640);
        // On 800×600 the start size shrinks to 760×570, while 760×520 already fits and stays.
        QTest::newRow("800x600") << QSize(800, 600) << QSize(760, 520) << QSize(760, 570);
        // The result never drops below 640×480, even when that is larger than the screen.
        QTest::newRow("600x400 floors") << QSize(600, 400) << QSize(640, 480) << QSize(640, 480);
    }

    void screen_clamp()
    {
        QFETCH(QSize, available);
        QFETCH(QSize, minimum);
        QFETCH(QSize, start);
        QCOMPARE(clamp_to_available(760, 520, available), minimum);
        QCOMPARE(clamp_to_available(980, 640, available), start);
        // With no screen known, the size is returned unchanged.
        QCOMPARE(clamp_to_available(980, 640, std::nullopt), QSize(980, 640));
    }

    void style_sheet_rules()
    {
        // The scale function given is the identity, so every length appears as written: 2px
        // borders, 18px height.
        const QString css = build_style_sheet(QStringLiteral("Retro"), [](int v) { return v; });
        QVERIFY(css.startsWith(
            QStringLiteral("QWidget { background-color: #c0c0c0; color: #000000; font-family: 'Retro'; }")));
        QVERIFY(
            css.contains(QStringLiteral("QLineEdit, QComboBox, QTableView { background-color: #d4d0c8; color: #000000; "
                                        "border-top: 2px solid #ffffff; border-left: 2px solid #ffffff; "
                                        "border-right: 2px solid #808080; border-bottom: 2px solid #808080;")));
        QVERIFY(css.contains(QStringLiteral("padding: 4px 12px;")));
        QVERIFY(css.contains(QStringLiteral("QPushButton:pressed { border-top: 2px solid #404040;")));
        QVERIFY(css.contains(QStringLiteral("height: 18px;")));
        // Rules stand in their fixed order.
        const QStringList order = {QStringLiteral("QWidget {"),
                                   QStringLiteral("QLineEdit,"),
                                   QStringLiteral("QHeaderView::section"),
                                   QStringLiteral("QScrollBar"),
                                   QStringLiteral("QPushButton {"),
                                   QStringLiteral("QPushButton:disabled"),
                                   QStringLiteral("QPushButton:pressed"),
                                   QStringLiteral("QToolButton"),
                                   QStringLiteral("QCheckBox, QRadioButton"),
                                   QStringLiteral("QProgressBar {"),
                                   QStringLiteral("QProgressBar::chunk")};
        // last starts at -1, so the first selector must be found at position 0 or later. A
        // selector that is missing gives -1 and fails. indexOf finds each selector's first
        // occurrence, which must come after the previous one's.
        int last = -1;
        for (const QString &selector : order) {
            const int at = css.indexOf(selector);
            QVERIFY2(at > last, qPrintable(selector));
            last = at;
        }
        // At a larger scale every length is scaled.
        const QString scaled = build_style_sheet(QStringLiteral("Retro"), [](int v) { return scaled_px(v, 2.5); });
        QVERIFY(scaled.contains(QStringLiteral("border-top: 5px solid #ffffff;")));
        QVERIFY(scaled.contains(QStringLiteral("height: 45px;")));
    }

    // The rows fit the image inside 720×360 and keep its aspect ratio. 900×300 takes the smaller
    // of 720/900 = 0.8 and 360/300 = 1.2, giving 720×240, and 500×500 takes 0.72, giving 360×360.
    // An image that already fits is never enlarged.
    void splash_sizes_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("900x300") << QSize(900, 300) << QSize(720, 240);
        QTest::newRow("500x500") << QSize(500, 500) << QSize(360, 360);
        QTest::newRow("720x360 unchanged") << QSize(720, 360) << QSize(720, 360);
        QTest::newRow("300x200 not enlarged") << QSize(300, 200) << QSize(300, 200);
    }

    void splash_sizes()
    {
        QFETCH(QSize, image);
        QFETCH(QSize, shown);
        QCOMPARE(splash_display_size(image), shown);
    }

    // The first candidate exists but holds text, so load_first_image must skip it, take the next
    // one, and report that path through loaded_from.
    void splash_skips_unreadable_image()
    {
        TempTree tree;
        const QString small = tree.write(QStringLiteral("res/splash_small.png"), "not an image");
        const QString big = tree.path(QStringLiteral("res/splash.png"));
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QVERIFY(image.save(big));
        // The candidates are the resolver's path first, then splash.png in the given folder.
        const QStringList candidates = splash_candidates(small, tree.path(QStringLiteral("res")));
        QCOMPARE(candidates, (QStringList{small, big}));
        QString loaded_from;
        const QPixmap pixmap = load_first_image(candidates, &loaded_from);
        QCOMPARE(loaded_from, big);
        QCOMPARE(pixmap.size(), QSize(40, 20));
        // splash.png chosen by the resolver is not listed twice.
        QCOMPARE(splash_candidates(big, tree.path(QStringLiteral("res"))), QStringList{big});
        // With no path from the resolver and a folder that does not exist, nothing is left to try.
        QVERIFY(splash_candidates(std::nullopt, tree.path(QStringLiteral("nowhere"))).isEmpty());
    }

    // A freshly built window, never shown: m4a is chosen, only the plain m3u list and album art
    // are on, only Start is enabled, the table has four columns and no rows, and the panel for
    // alternative matches is hidden.
    void window_builds_with_initial_state()
    {
        MainWindow window;
        const SourceSection *source = window.source_section();
        const RunSection *run = window.run_section();
        const ResolutionPanel *panel = window.resolution_panel();
        QCOMPARE(window.windowTitle(), QStringLiteral("Tunwick"));
        QVERIFY(source->rb_m4a()->isChecked());
        QVERIFY(!source->rb_mp3()->isChecked());
        QCOMPARE(source->rb_m4a()->text(), QStringLiteral("m4a (AAC, preferred)"));
        QVERIFY(!source->cb_m3u8()->isChecked());
        QVERIFY(source->cb_m3u_plain()->isChecked());
        QVERIFY(source->cb_album_art()->isChecked());
        QVERIFY(run->btn_start()->isEnabled());
        QVERIFY(!run->btn_stop()->isEnabled());
        QVERIFY(!run->btn_clear()->isEnabled());
        QCOMPARE(run->table()->model()->columnCount(), 4);
        QCOMPARE(run->table()->model()->rowCount(), 0);
        QCOMPARE(run->table()->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Title"));
        QVERIFY(!run->table()->verticalHeader()->isVisible());
        QVERIFY(run->lbl_log()->text().isEmpty());
        QCOMPARE(run->progress()->value(), 0);
        QVERIFY(panel->resolve_box()->isHidden());
        QCOMPARE(panel->resolve_header()->text(), QStringLiteral("Alternative matches pending"));
        QCOMPARE(source->ed_csv()->placeholderText(), QStringLiteral("Path to 'My Spotify Library.csv'"));
        // The row icon size is 28 passed through the window's own scaling.
        QCOMPARE(window.look().row_icon_size, window._px(28));
        // The project's own icon makes the default row icon.
        QVERIFY(!window.look().default_track_icon.isNull());
        // Both fonts are set relative to default_pt, so they follow the base size on every screen.
        QCOMPARE(run->btn_start()->font().pointSize(), window.look().default_pt + 3);
        QVERIFY(run->btn_start()->font().bold());
        QCOMPARE(window.look().button_font.pointSize(), window.look().default_pt + 2);
    }

    // An empty next_path plays a cancelled dialog: the field stays empty, Clear stays off, and no
    // path may be saved. Picking a path turns both on.
    void file_pickers()
    {
        ScriptedDialogs dialogs;
        MainWindow window;
        const SourceSection *source = window.source_section();
        window.show();
        auto *browse_csv = named<QPushButton>(&window, QStringLiteral("btn_browse_csv"));

        dialogs.next_path.clear(); // cancelled
        QVERIFY(press(browse_csv));
        QVERIFY(source->ed_csv()->text().isEmpty());
        QVERIFY(!window.run_section()->btn_clear()->isEnabled());
        QVERIFY(!window.window_settings()->allow_path_persist());

        dialogs.next_path = QStringLiteral("/music/My Spotify Library.csv");
        QVERIFY(press(browse_csv));
        QCOMPARE(source->ed_csv()->text(), dialogs.next_path);
        QVERIFY(window.run_section()->btn_clear()->isEnabled());
        QVERIFY(window.window_settings()->allow_path_persist());
        // An empty field leaves the start folder to the dialog.
        QCOMPARE(dialogs.file_dialogs.last(), QStringLiteral("Select CSV||CSV files (*.csv);;All files (*)"));

        dialogs.next_path = QStringLiteral("/music/out");
        QVERIFY(press(named<QPushButton>(&window, QStringLiteral("btn_browse_out"))));
        QCOMPARE(source->ed_out()->text(), QStringLiteral("/music/out"));
        // The output folder dialog has no filter, so its record ends after the start folder.
        QCOMPARE(dialogs.file_dialogs.last(), QStringLiteral("Select Output Folder|"));
    }

    // Paths that exist open at their folder, a file or a missing leaf opens at the nearest
    // existing folder above it, and blank or relative text gives no start folder.
    void file_dialogs_open_at_the_fields_path_data()
    {
        // A field's text ("@" stands for the test's folder) and the folder its
        // dialog opens in ("" leaves it to the dialog).
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("csv_folder");
        QTest::addColumn<QString>("output_folder");
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("only spaces") << "   "
                                     << ""
                                     << "";
        QTest::newRow("existing file") << "@/exports/My Library.csv"
                                       << "@/exports"
                                       << "@/exports";
        QTest::newRow("existing folder") << "@/exports"
                                         << "@/exports"
                                         << "@/exports";
        QTest::newRow("surrounding spaces") << "  @/exports/My Library.csv  "
                                            << "@/exports"
                                            << "@/exports";
        // Not there (yet): the nearest folder above it that is.
        QTest::newRow("missing file in an existing folder") << "@/exports/gone.csv"
                                                            << "@/exports"
                                                            << "@/exports";
        QTest::newRow("folder still to be made") << "@/exports/new/deeper"
                                                 << "@/exports"
                                                 << "@/exports";
        // A relative path gives no start folder, even though its parent could be resolved against
        // the working directory.
        QTest::newRow("relative path") << "nowhere-here/x.csv"
                                       << ""
                                       << "";
    }

    // The same text goes into both fields, so both dialogs, recorded in the order csv then output,
    // must derive the same start folder from it.
    void file_dialogs_open_at_the_fields_path()
    {
        QFETCH(QString, field);
        QFETCH(QString, csv_folder);
        QFETCH(QString, output_folder);
        TempTree tree;
        tree.write(QStringLiteral("exports/My Library.csv"), "x");
        // "@" is replaced only after the tree exists, so the paths point into this test's own
        // temporary folder.
        field.replace(QLatin1Char('@'), tree.path());
        csv_folder.replace(QLatin1Char('@'), tree.path());
        output_folder.replace(QLatin1Char('@'), tree.path());
        ScriptedDialogs dialogs; // every dialog is cancelled
        MainWindow window;
        window.show();
        const SourceSection *source = window.source_section();
        // The field as a person fills it: typed, not picked.
        QVERIFY(type_into(source->ed_csv(), field));
        QVERIFY(type_into(source->ed_out(), field));
        QVERIFY(press(named<QPushButton>(&window, QStringLiteral("btn_browse_csv"))));
        QVERIFY(press(named<QPushButton>(&window, QStringLiteral("btn_browse_out"))));
        QCOMPARE(dialogs.file_dialogs,
                 (QStringList{QStringLiteral("Select CSV|") + csv_folder
                                  + QStringLiteral("|CSV files (*.csv);;All files (*)"),
                              QStringLiteral("Select Output Folder|") + output_folder}));
        // A cancelled dialog changes nothing.
        QCOMPARE(source->ed_csv()->text(), field);
    }

    // A field that is empty, blank, missing or a file shows one message and opens nothing; only an
    // existing folder is opened.
    void open_output_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("opens");
        QTest::newRow("empty") << ""
                               << "No folder"
                               << "Select an output folder first." << false;
        QTest::newRow("only spaces") << "   "
                                     << "No folder"
                                     << "Select an output folder first." << false;
        QTest::newRow("missing") << "/no/such/folder"
                                 << "Missing folder"
                                 << "The selected output folder does not exist." << false;
        QTest::newRow("a file, not a folder") << "FILE"
                                              << "Missing folder"
                                              << "The selected output folder does not exist." << false;
        QTest::newRow("existing folder") << "DIR"
                                         << ""
                                         << "" << true;
    }

    void open_output()
    {
        QFETCH(QString, field);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, opens);
        TempTree tree;
        // FILE and DIR are replaced by a real file and a real folder inside the test's tree; the
        // folder's name holds a space.
        if (field == QLatin1String("FILE"))
            field = tree.write(QStringLiteral("file.txt"));
        else if (field == QLatin1String("DIR"))
            field = tree.mkdir(QStringLiteral("out dir"));
        ScriptedDialogs dialogs;
        MainWindow window;
        window.show();
        QVERIFY(type_into(window.source_section()->ed_out(), field));
        QVERIFY(press(named<QPushButton>(&window, QStringLiteral("btn_open_output"))));
        // The folder opens as a single local-file URL, with no message shown.
        if (opens) {
            QVERIFY(dialogs.messages.isEmpty());
            QCOMPARE(dialogs.opened_urls, QList<QUrl>{QUrl::fromLocalFile(field)});
        } else {
            // A refusal shows exactly one message and never opens a URL.
            QCOMPARE(dialogs.messages.size(), 1);
            QCOMPARE(dialogs.messages[0].title, title);
            QCOMPARE(dialogs.messages[0].text, text);
            QVERIFY(dialogs.opened_urls.isEmpty());
        }
    }
};

// QTEST_MAIN makes a QApplication, which the window's widgets need.
QTEST_MAIN(TestWindowFrame)
#include "test_window_frame.moc"
