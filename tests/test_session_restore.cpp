/*
 * Checks how the main window restores its kept choices from the JSON settings file under the home
 * folder, and when it writes that file back. Each test gets a fresh temporary home, writes or
 * leaves out the settings file, opens one or more MainWindow objects and reads widget states and
 * raw file bytes. Windows are often built inside inner blocks so that one window is destroyed
 * before the next one reads the file. The save counter from window_settings() separates restoring
 * from saving: opening a window must request no save, while a change made by hand must.
 */
#include "core/platform/settings.h"
#include "support/scripted_dialogs.h"
#include "support/temp_tree.h"
#include "support/widget_driver.h"
#include "ui/main_window.h"
#include "ui/thread_shutdown.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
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

namespace {

// The settings path inside the given temporary home; MainWindow finds it only through the HOME
// variable that init sets.
QString settings_file(const TempTree &home)
{
    return home.path(QStringLiteral(".local/share/tunwick/settings.json"));
}

// Returns the file's bytes, or an empty array when it cannot be opened, so a missing settings file
// compares equal to empty content and contains no key.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    // A missing file and an unreadable file give the same empty result, so tests cannot tell the
    // two apart.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSessionRestore : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempTree> _home;

private Q_SLOTS:
    // Runs before every test function and every data row, so each one starts with an empty home
    // and no settings file from an earlier case.
    void init()
    {
        _home = std::make_unique<TempTree>();
        // Pointing HOME at the temporary tree is what makes settings_file() and the window's own
        // settings path the same file.
        qputenv("HOME", _home->path().toUtf8());
    }

    // What the program does once its event loop has ended: the Tools row's
    // reading, handed over by a closed window, is waited for.
    void cleanupTestCase() { wait_for_detached_threads(10000); }

    void untouched_start_leaves_file_identical()
    {
        // The file holds an upper-case format, an equalizer gain and paths that do not exist.
        // Restoring them must not rewrite anything, byte for byte.
        const QByteArray content = "{\n  \"format\": \"MP3\",\n  \"eq_bass_gain\": 4,\n  \"csv_path\": \"/gone.csv\","
                                   "\n  \"yt_dlp_path\": \"/opt/yt\"\n}";
        _home->write(QStringLiteral(".local/share/tunwick/settings.json"), content);
        {
            MainWindow window;
            QVERIFY(window.source_section()->rb_mp3()->isChecked());
            QCOMPARE(window.window_settings()->saves_requested(), 0);
        }
        QCOMPARE(read_all(settings_file(*_home)), content);
    }

    // Each row is raw file content and the equalizer state it should restore. The rows cover an
    // absent eq_enabled key with a nonzero gain (on), a volume of 40 limited to +15, strings where
    // numbers are expected, and a JSON array in place of an object, which falls back to defaults.
    void equalizer_restore_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("volume");
        QTest::addColumn<QString>("volume_text");
        QTest::addColumn<int>("bass");
        QTest::newRow("no eq_enabled, bass 4: on") << QByteArray("{\"eq_bass_gain\": 4}") << true << 0 << "0 dB" << 4;
        QTest::newRow("eq_enabled false keeps gains")
            << QByteArray("{\"eq_enabled\": false, \"eq_bass_gain\": -7}") << false << 0 << "0 dB" << -7;
        QTest::newRow("volume 40 limited to +15")
            << QByteArray("{\"eq_enabled\": true, \"eq_volume_gain\": 40}") << true << 15 << "+15 dB" << 0;
        QTest::newRow("normalize alone switches on")
            << QByteArray("{\"eq_normalize\": true}") << true << 0 << "0 dB" << 0;
        QTest::newRow("neutral values stay off")
            << QByteArray("{\"eq_bass_gain\": 0, \"eq_volume_gain\": \"\"}") << false << 0 << "0 dB" << 0;
        // The string "abc" gives a bass of 0 and "-3.7" gives a volume of -3. The wrong-typed
        // format and yt_dlp_path are ignored: the format stays m4a, as checked below.
        QTest::newRow("hand-edited kinds")
            << QByteArray("{\"eq_bass_gain\": \"abc\", \"eq_volume_gain\": \"-3.7\", "
                          "\"yt_dlp_path\": 5, \"format\": [\"mp3\"], \"eq_enabled\": \"yes\"}")
            << true << -3 << "-3 dB" << 0;
        QTest::newRow("array at the top") << QByteArray("[1, 2, 3]") << false << 0 << "0 dB" << 0;
    }

    void equalizer_restore()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, on);
        QFETCH(int, volume);
        QFETCH(QString, volume_text);
        QFETCH(int, bass);
        _home->write(QStringLiteral(".local/share/tunwick/settings.json"), content);
        MainWindow window;
        window.show();
        // The equalizer controls are read only after its button opens the section, as a user would
        // see them.
        QVERIFY(press(window.btn_equalizer()));
        const EqualizerSection *equalizer = window.equalizer_section();
        QCOMPARE(equalizer->cb_eq_enabled()->isChecked(), on);
        QCOMPARE(equalizer->cb_eq_enabled()->text(),
                 on ? QStringLiteral("Equalizer ON") : QStringLiteral("Equalizer OFF"));
        QCOMPARE(equalizer->slider_bass()->isEnabled(), on);
        QCOMPARE(equalizer->slider_volume()->value(), volume);
        QCOMPARE(equalizer->lbl_volume_value()->text(), volume_text);
        QCOMPARE(equalizer->slider_bass()->value(), bass);
        // M4A is checked for every row, including rows whose format key is missing or is an array.
        QVERIFY(window.source_section()->rb_m4a()->isChecked());
        QCOMPARE(window.window_settings()->saves_requested(), 0);
    }

    // A missing key or a non-boolean value leaves skip_downloaded on, so only an explicit false
    // turns it off.
    void skip_downloaded_restore_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("checked");
        QTest::newRow("never saved: on") << QByteArray("{}") << true;
        QTest::newRow("saved off") << QByteArray("{\"skip_downloaded\": false}") << false;
        QTest::newRow("saved on") << QByteArray("{\"skip_downloaded\": true}") << true;
        QTest::newRow("hand-edited text: on") << QByteArray("{\"skip_downloaded\": \"maybe\"}") << true;
    }

    void skip_downloaded_restore()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, checked);
        _home->write(QStringLiteral(".local/share/tunwick/settings.json"), content);
        MainWindow window;
        QCOMPARE(window.source_section()->cb_skip_downloaded()->isChecked(), checked);
        QCOMPARE(window.window_settings()->saves_requested(), 0);
    }

    // The library options: a click on the box saves it, a new window shows it
    // again, and unticking it forgets it.
    void library_option_saved_and_restored_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("ReplayGain tags") << "cb_replaygain" << QByteArray("\"replaygain\": true");
        QTest::newRow("Lyrics (.lrc)") << "cb_lyrics" << QByteArray("\"lyrics\": true");
    }

    // Uses three windows in turn. The first checks that the option starts off and that one click
    // writes it. The second checks that it is restored without a save, and that unticking it
    // removes its key. The third checks that the option is off again.
    void library_option_saved_and_restored()
    {
        QFETCH(QString, box);
        QFETCH(QByteArray, key);
        {
            MainWindow window;
            window.show();
            auto *check = named<QCheckBox>(&window, box);
            QVERIFY(check && !check->isChecked());
            QVERIFY(press(check));
            QVERIFY(check->isChecked());
            // The file is written as soon as the box is clicked, while the window is still open.
            QVERIFY(read_all(settings_file(*_home)).contains(key));
        }
        {
            MainWindow window;
            window.show();
            auto *check = named<QCheckBox>(&window, box);
            QVERIFY(check->isChecked());
            QCOMPARE(window.window_settings()->saves_requested(), 0);
            QVERIFY(press(check));
            // Only the quoted key name before the colon is searched for, e.g. "replaygain" with
            // its quotes, so the key must be gone entirely, not just set to false.
            QVERIFY(!read_all(settings_file(*_home)).contains(key.left(key.indexOf(':'))));
        }
        MainWindow window;
        QVERIFY(!named<QCheckBox>(&window, box)->isChecked());
    }

    // "Files in:" chosen in its list is saved and shown again; the default is not stored.
    void folder_layout_saved_and_restored()
    {
        {
            // The first window checks the default, then picks the other layout and expects
            // "artist-album" in the file right away.
            MainWindow window;
            window.show();
            auto *combo = named<QComboBox>(&window, QStringLiteral("combo_layout"));
            QVERIFY(combo);
            QCOMPARE(combo->currentText(), QStringLiteral("playlist folder"));
            QVERIFY(choose(combo, QStringLiteral("Artist / Album folders")));
            QVERIFY(read_all(settings_file(*_home)).contains("\"folder_layout\": \"artist-album\""));
        }
        {
            MainWindow window;
            auto *combo = named<QComboBox>(&window, QStringLiteral("combo_layout"));
            QCOMPARE(combo->currentText(), QStringLiteral("Artist / Album folders"));
            // The restored choice reaches both the combo's text and the layout value that
            // library_options() reports.
            QCOMPARE(window.source_section()->library_options().layout, FolderLayout::ArtistAlbum);
            window.show();
            QVERIFY(choose(combo, QStringLiteral("playlist folder")));
            // Going back to the default removes the folder_layout key instead of storing the
            // default value.
            QVERIFY(!read_all(settings_file(*_home)).contains("folder_layout"));
        }
    }

    // The CSV file is created so its saved path points at a real file. The output folder does not
    // exist, so only the CSV path comes back and the output field stays empty.
    void paths_restore_only_when_present()
    {
        const QString csv = _home->write(QStringLiteral("music/list.csv"), "Track name\n");
        _home->write(QStringLiteral(".local/share/tunwick/settings.json"),
                     QStringLiteral("{\"csv_path\": \"%1\", \"output_dir\": \"/no/such/folder\"}").arg(csv).toUtf8());
        MainWindow window;
        QCOMPARE(window.source_section()->ed_csv()->text(), csv);
        QVERIFY(window.source_section()->ed_out()->text().isEmpty());
        // After a restored path, saving paths stays allowed, and the clear button is enabled.
        QVERIFY(window.window_settings()->allow_path_persist());
        QVERIFY(window.run_section()->btn_clear()->isEnabled());
    }

    // Setting the radio button in code, with no window shown, still requests exactly one save, and
    // the format is stored in lower case.
    void format_switch_saves_once()
    {
        MainWindow window;
        window.source_section()->rb_mp3()->setChecked(true);
        QCOMPARE(window.window_settings()->saves_requested(), 1);
        const QByteArray saved = read_all(settings_file(*_home));
        QVERIFY(saved.contains("\"format\": \"mp3\""));
        // Paths are not part of an ordinary save, and a typed CSV path is never stored by it.
        window.source_section()->ed_csv()->setText(QStringLiteral("/typed/by/hand.csv"));
        // Moving the bass slider causes a second save after the CSV field has been typed into. The
        // file must still have no csv_path, because that save does not store paths.
        window.show();
        QVERIFY(press(window.btn_equalizer()));
        window.equalizer_section()->slider_bass()->setValue(2);
        QVERIFY(!read_all(settings_file(*_home)).contains("csv_path"));
    }

    // Every kept choice made by hand comes back in the next window as it was
    // left, and opening that window saves nothing.
    void every_kept_choice_comes_back()
    {
        // The cookie file is created first so that the typed path names a real file when the next
        // window restores it.
        const QString cookies = _home->write(QStringLiteral("c/cookies.txt"), "# Netscape HTTP Cookie File\n");
        {
            MainWindow window;
            window.show();
            SourceSection *source = window.source_section();
            QVERIFY(press(source->rb_mp3()));
            QVERIFY(press(source->cb_skip_downloaded()));
            QVERIFY(press(source->cb_replaygain()));
            QVERIFY(press(source->cb_lyrics()));
            QVERIFY(choose(source->combo_layout(), QStringLiteral("Artist / Album folders")));
            QVERIFY(press(window.btn_equalizer()));
            EqualizerSection *equalizer = window.equalizer_section();
            QVERIFY(press(equalizer->cb_eq_enabled()));
            QVERIFY(press(equalizer->cb_eq_normalize()));
            // The volume is set to -4 and the bass to 7. Treble goes to its top value of 15, which
            // is checked below through its "+15 dB" label.
            QVERIFY(slide(equalizer->slider_volume(), -4));
            QVERIFY(slide(equalizer->slider_bass(), 7));
            QVERIFY(slide(equalizer->slider_treble(), 15));
            QVERIFY(press(window.btn_advanced()));
            ToolPathsSection *tools = window.tool_paths_section();
            QVERIFY(type_into(tools->ed_ytdlp(), QStringLiteral("/opt/yt/yt-dlp")));
            QVERIFY(type_into(tools->ed_ffmpeg(), QStringLiteral("/opt/ff/ffmpeg")));
            QVERIFY(press(tools->cb_update_check()));
            QVERIFY(type_into(window.cookie_section()->ed_cookies_file(), cookies));
        }
        // This snapshot is taken after the first window is destroyed. Opening the second window
        // and pressing its section buttons must leave the file bytes unchanged.
        const QByteArray saved = read_all(settings_file(*_home));
        MainWindow window;
        window.show();
        const SourceSection *source = window.source_section();
        QVERIFY(source->rb_mp3()->isChecked());
        QVERIFY(!source->cb_skip_downloaded()->isChecked());
        QVERIFY(source->cb_replaygain()->isChecked());
        QVERIFY(source->cb_lyrics()->isChecked());
        QCOMPARE(source->combo_layout()->currentText(), QStringLiteral("Artist / Album folders"));
        QVERIFY(press(window.btn_equalizer()));
        const EqualizerSection *equalizer = window.equalizer_section();
        QVERIFY(equalizer->cb_eq_enabled()->isChecked());
        QCOMPARE(equalizer->cb_eq_enabled()->text(), QStringLiteral("Equalizer ON"));
        QVERIFY(equalizer->slider_bass()->isEnabled());
        QVERIFY(equalizer->cb_eq_normalize()->isChecked());
        QCOMPARE(equalizer->slider_volume()->value(), -4);
        QCOMPARE(equalizer->lbl_volume_value()->text(), QStringLiteral("-4 dB"));
        QCOMPARE(equalizer->slider_bass()->value(), 7);
        QCOMPARE(equalizer->lbl_treble_value()->text(), QStringLiteral("+15 dB"));
        QVERIFY(press(window.btn_advanced()));
        const ToolPathsSection *tools = window.tool_paths_section();
        QCOMPARE(tools->ed_ytdlp()->text(), QStringLiteral("/opt/yt/yt-dlp"));
        QCOMPARE(tools->ed_ffmpeg()->text(), QStringLiteral("/opt/ff/ffmpeg"));
        QVERIFY(!tools->cb_update_check()->isChecked());
        QCOMPARE(window.cookie_section()->ed_cookies_file()->text(), cookies);
        QCOMPARE(window.window_settings()->saves_requested(), 0);
        QCOMPARE(read_all(settings_file(*_home)), saved);
    }

    void save_keys_in_order()
    {
        // The scripted dialogs are created before the window, so the browse button gets next_path
        // instead of opening a real folder dialog.
        ScriptedDialogs dialogs;
        MainWindow window;
        const QString out = _home->mkdir(QStringLiteral("out"));
        dialogs.next_path = out;
        window.show();
        QVERIFY(press(named<QPushButton>(&window, QStringLiteral("btn_browse_out"))));
        // The exact file after choosing an output folder: every equalizer key at its default, then
        // format and skip_downloaded, then output_dir, in this fixed order with two-space indent.
        // Choosing the folder with Browse stores the path, unlike an ordinary save.
        QCOMPARE(read_all(settings_file(*_home)),
                 QStringLiteral("{\n  \"eq_enabled\": false,\n  \"eq_normalize\": false,\n  \"eq_volume_gain\": 0,\n"
                                "  \"eq_bass_gain\": 0,\n  \"eq_treble_gain\": 0,\n  \"format\": \"m4a\",\n"
                                "  \"skip_downloaded\": true,\n"
                                "  \"output_dir\": \"%1\"\n}")
                     .arg(out)
                     .toUtf8());
    }
};

// The window tests build real widgets, which need a full application object and not a GUI-less
// main.
QTEST_MAIN(TestSessionRestore)
#include "test_session_restore.moc"
