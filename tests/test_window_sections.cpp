#include "support/scripted_dialogs.h"
#include "support/temp_tree.h"
#include "support/widget_driver.h"
#include "ui/main_window.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QRadioButton>
#include <QtTest>

using namespace tunwick;
using namespace tunwick::testing;
using tunwick::testing::ScriptedDialogs;
using tunwick::testing::TempTree;

class TestWindowSections : public QObject
{
    Q_OBJECT

    TempTree _home;

private slots:
    void initTestCase() { qputenv("HOME", _home.path().toUtf8()); }

    void initial_state()
    {
        MainWindow window;
        QVERIFY(window.help_panel->isHidden());
        QVERIFY(window.equalizer_panel->isHidden());
        QVERIFY(window.advanced_panel->isHidden());
        QCOMPARE(window.cb_eq_enabled->text(), QStringLiteral("Equalizer OFF"));
        QVERIFY(!window.cb_eq_enabled->isChecked());
        for (QWidget *control : window._equalizer_child_controls)
            QVERIFY(!control->isEnabled());
        QCOMPARE(window._equalizer_child_controls.size(), 10);
        QCOMPARE(window.lbl_bass->text(), QStringLiteral("Bass:"));
        QCOMPARE(window.lbl_volume_value->text(), QStringLiteral("0 dB"));
        QVERIFY(window.ed_ytdlp->text().isEmpty());
        QCOMPARE(window.ed_ffmpeg->placeholderText(), QStringLiteral("Uses bundled binary by default"));
    }

    void sections_open_independently()
    {
        MainWindow window;
        window.btn_equalizer->setChecked(true);
        window.btn_advanced->setChecked(true);
        QVERIFY(!window.equalizer_panel->isHidden());
        QVERIFY(!window.advanced_panel->isHidden());
        QCOMPARE(window.btn_equalizer->text(), QStringLiteral("EQUALIZER ▾"));
        window.btn_equalizer->setChecked(false);
        QVERIFY(window.equalizer_panel->isHidden());
        QVERIFY(!window.advanced_panel->isHidden());
        QCOMPARE(window.btn_equalizer->text(), QStringLiteral("EQUALIZER ▸"));
        window.btn_help->setChecked(true);
        QCOMPARE(window.btn_help->text(), QStringLiteral("How to export CSV ▾"));
        QVERIFY(!window.help_panel->isHidden());
    }

    void slider_texts_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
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
        window.slider_treble->setValue(5); // move away first so 0 is a change too
        window.slider_treble->setValue(value);
        QCOMPARE(window.lbl_treble_value->text(), text);
    }

    void audio_processing_options()
    {
        MainWindow window;
        window.slider_bass->setValue(6);
        window.slider_volume->setValue(-3);
        QVERIFY(window._audio_processing_options().is_empty()); // switched off: no processing
        window.cb_eq_enabled->setChecked(true);
        QCOMPARE(window.cb_eq_enabled->text(), QStringLiteral("Equalizer ON"));
        QVERIFY(window.slider_bass->isEnabled());
        window.cb_eq_normalize->setChecked(true);
        const AudioProcessingOptions options = window._audio_processing_options();
        QCOMPARE(options.enabled, std::optional<bool>(true));
        QCOMPARE(options.normalize, std::optional<bool>(true));
        QCOMPARE(options.volume_gain, std::optional<int>(-3));
        QCOMPARE(options.bass_gain, std::optional<int>(6));
        QCOMPARE(options.treble_gain, std::optional<int>(0));
        // Values survive switching off and on again.
        window.cb_eq_enabled->setChecked(false);
        QCOMPARE(window.slider_bass->value(), 6);
        QVERIFY(!window.slider_bass->isEnabled());
    }

    void tool_path_overrides()
    {
        ScriptedDialogs dialogs;
        MainWindow window;
        window.show();
        QVERIFY(press(window.btn_advanced));
        QVERIFY(type_into(window.ed_ytdlp, QStringLiteral("   ")));
        QVERIFY(!window._yt_dlp_override());
        dialogs.next_path = QStringLiteral("/opt/yt-dlp/yt-dlp");
        QVERIFY(press(named<QPushButton>(&window, QStringLiteral("btn_browse_ytdlp"))));
        QCOMPARE(window._yt_dlp_override().value_or(QString()), QStringLiteral("/opt/yt-dlp/yt-dlp"));
        QCOMPARE(dialogs.file_dialogs.last(),
                 QStringLiteral("Select yt-dlp executable||Executables (*.exe *.bat *.cmd);;All files (*)"));
        QVERIFY(press(named<QPushButton>(&window, QStringLiteral("btn_clear_ytdlp"))));
        QVERIFY(!window._yt_dlp_override());
        dialogs.next_path = QStringLiteral(" /usr/bin/ffmpeg ");
        QVERIFY(press(named<QPushButton>(&window, QStringLiteral("btn_browse_ffmpeg"))));
        QCOMPARE(window._ffmpeg_override().value_or(QString()), QStringLiteral("/usr/bin/ffmpeg"));
        dialogs.next_path.clear(); // cancelled: nothing changes
        QVERIFY(press(named<QPushButton>(&window, QStringLiteral("btn_browse_ffmpeg"))));
        QCOMPARE(window._ffmpeg_override().value_or(QString()), QStringLiteral("/usr/bin/ffmpeg"));
    }
};

QTEST_MAIN(TestWindowSections)
#include "test_window_sections.moc"
