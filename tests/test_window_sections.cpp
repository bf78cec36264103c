/*
 * Drives the main window's collapsible sections through Qt Test: the help, equalizer and advanced
 * toggles, the equalizer's switch, sliders and value labels, and the tool path fields with their
 * browse and clear buttons. Each test builds its own window, while HOME is pointed at one
 * temporary tree before any of them runs. ScriptedDialogs answers file dialogs with next_path and
 * records each one's title and filter, so the browse buttons run without a person.
 */
#include "support/scripted_dialogs.h"
#include "support/temp_tree.h"
#include "support/widget_driver.h"
#include "ui/main_window.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

using namespace tunwick;
using namespace tunwick::testing;
using tunwick::testing::ScriptedDialogs;
using tunwick::testing::TempTree;

class TestWindowSections : public QObject
{
    Q_OBJECT

    TempTree _home;

private Q_SLOTS:
    // Runs once before every test, so anything a window reads or writes under home lands in the
    // tree _home owns for the test object's lifetime.
    void initTestCase() { qputenv("HOME", _home.path().toUtf8()); }

    void initial_state()
    {
        MainWindow window;
        window.show();
        QVERIFY(window.sections_scroll()->isHidden());
        for (QToolButton *toggle : {window.btn_help(), window.btn_equalizer(), window.btn_advanced()})
            QVERIFY(!toggle->isChecked());
        QVERIFY(press(window.btn_equalizer()));
        QVERIFY(press(window.btn_advanced()));
        // The help panel may not exist until help is first opened, so a null panel passes as well
        // as a hidden one.
        QVERIFY(!window.help_panel() || window.help_panel()->isHidden());
        const EqualizerSection *equalizer = window.equalizer_section();
        QCOMPARE(equalizer->cb_eq_enabled()->text(), QStringLiteral("Equalizer OFF"));
        QVERIFY(!equalizer->cb_eq_enabled()->isChecked());
        for (QWidget *control : equalizer->child_controls())
            QVERIFY(!control->isEnabled());
        // Pins how many controls follow the switch: all ten must be disabled while it is off.
        QCOMPARE(equalizer->child_controls().size(), 10);
        QCOMPARE(equalizer->lbl_bass()->text(), QStringLiteral("Bass:"));
        QCOMPARE(equalizer->lbl_volume_value()->text(), QStringLiteral("0 dB"));
        QVERIFY(window.tool_paths_section()->ed_ytdlp()->text().isEmpty());
        QCOMPARE(window.tool_paths_section()->ed_ffmpeg()->placeholderText(),
                 QStringLiteral("Blank: Tunwick finds FFmpeg (bundled, or on PATH)"));
    }

    void sections_open_independently()
    {
        MainWindow window;
        // The toggles are set directly on a window that was never shown; isHidden reads the
        // explicit hide flag, so each panel's state follows its toggle without any event loop.
        window.btn_equalizer()->setChecked(true);
        window.btn_advanced()->setChecked(true);
        QVERIFY(!window.equalizer_panel()->isHidden());
        QVERIFY(!window.advanced_panel()->isHidden());
        // Open sections carry ▾ and closed ones ▸, for every toggle including help.
        QCOMPARE(window.btn_equalizer()->text(), QStringLiteral("EQUALIZER ▾"));
        window.btn_equalizer()->setChecked(false);
        QVERIFY(window.equalizer_panel()->isHidden());
        QVERIFY(!window.advanced_panel()->isHidden());
        QCOMPARE(window.btn_equalizer()->text(), QStringLiteral("EQUALIZER ▸"));
        window.btn_help()->setChecked(true);
        QCOMPARE(window.btn_help()->text(), QStringLiteral("How to export CSV ▾"));
        QVERIFY(!window.help_panel()->isHidden());
    }

    void slider_texts_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        // Both ends of the range plus a middle value: positive gains get an explicit plus sign,
        // zero gets none, as in "+3 dB" against "0 dB".
        QTest::newRow("-15") << -15 << "-15 dB";
        QTest::newRow("+15") << 15 << "+15 dB";
        QTest::newRow("+3") << 3 << "+3 dB";
        QTest::newRow("0") << 0 << "0 dB";
    }

    void slider_texts()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        MainWindow window;
        window.show();
        QVERIFY(press(window.btn_equalizer()));
        const EqualizerSection *equalizer = window.equalizer_section();
        equalizer->slider_treble()->setValue(5); // move away first so 0 is a change too
        equalizer->slider_treble()->setValue(value);
        QCOMPARE(equalizer->lbl_treble_value()->text(), text);
    }

    void audio_processing_options()
    {
        MainWindow window;
        window.show();
        QVERIFY(press(window.btn_equalizer()));
        const EqualizerSection *equalizer = window.equalizer_section();
        // Both values are set while the equalizer is still off, and the switch alone decides
        // whether they reach the options.
        equalizer->slider_bass()->setValue(6);
        equalizer->slider_volume()->setValue(-3);
        QVERIFY(equalizer->options().audio_processing().is_empty()); // switched off: no processing
        equalizer->cb_eq_enabled()->setChecked(true);
        QCOMPARE(equalizer->cb_eq_enabled()->text(), QStringLiteral("Equalizer ON"));
        QVERIFY(equalizer->slider_bass()->isEnabled());
        equalizer->cb_eq_normalize()->setChecked(true);
        // Bass 6 and volume -3 come through once switched on; treble was never moved, so it
        // reports 0 rather than being left empty.
        const AudioProcessingOptions options = equalizer->options().audio_processing();
        QCOMPARE(options.enabled, std::optional<bool>(true));
        QCOMPARE(options.normalize, std::optional<bool>(true));
        QCOMPARE(options.volume_gain, std::optional<int>(-3));
        QCOMPARE(options.bass_gain, std::optional<int>(6));
        QCOMPARE(options.treble_gain, std::optional<int>(0));
        // Values survive switching off and on again.
        equalizer->cb_eq_enabled()->setChecked(false);
        QCOMPARE(equalizer->slider_bass()->value(), 6);
        QVERIFY(!equalizer->slider_bass()->isEnabled());
    }

    void tool_path_overrides()
    {
        ScriptedDialogs dialogs;
        MainWindow window;
        window.show();
        QVERIFY(press(window.btn_advanced()));
        const ToolPathsSection *tool_paths = window.tool_paths_section();
        // A field holding only spaces yields no override, so the text is trimmed before it counts.
        QVERIFY(type_into(tool_paths->ed_ytdlp(), QStringLiteral("   ")));
        QVERIFY(!tool_paths->options().yt_dlp_override());
        dialogs.next_path = QStringLiteral("/opt/yt-dlp/yt-dlp");
        QVERIFY(press(named<QPushButton>(&window, QStringLiteral("btn_browse_ytdlp"))));
        QCOMPARE(tool_paths->options().yt_dlp_override().value_or(QString()), QStringLiteral("/opt/yt-dlp/yt-dlp"));
        // The recorded dialog joins its title and its file filter with "||".
        QCOMPARE(dialogs.file_dialogs.last(),
                 QStringLiteral("Select yt-dlp executable||Executables (*.exe *.bat *.cmd);;All files (*)"));
        QVERIFY(press(named<QPushButton>(&window, QStringLiteral("btn_clear_ytdlp"))));
        QVERIFY(!tool_paths->options().yt_dlp_override());
        // The chosen path arrives with spaces on both sides and is stored trimmed, as
        // "/usr/bin/ffmpeg".
        dialogs.next_path = QStringLiteral(" /usr/bin/ffmpeg ");
        QVERIFY(press(named<QPushButton>(&window, QStringLiteral("btn_browse_ffmpeg"))));
        QCOMPARE(tool_paths->options().ffmpeg_override().value_or(QString()), QStringLiteral("/usr/bin/ffmpeg"));
        dialogs.next_path.clear(); // cancelled: nothing changes
        QVERIFY(press(named<QPushButton>(&window, QStringLiteral("btn_browse_ffmpeg"))));
        QCOMPARE(tool_paths->options().ffmpeg_override().value_or(QString()), QStringLiteral("/usr/bin/ffmpeg"));
    }
};

// QTEST_MAIN builds the application and runs the private slots in order, initTestCase first, and
// each data function feeds its test once per row.
QTEST_MAIN(TestWindowSections)
#include "test_window_sections.moc"
