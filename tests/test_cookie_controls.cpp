// The cookie rows of the advanced section, offscreen: the browser and profile
// selectors over a made-up computer, the stored choice, the background test.

#include "core/cookies/cookies_check_worker.h"
#include "core/platform/settings.h"
#include "support/scripted_dialogs.h"
#include "support/temp_tree.h"
#include "support/widget_driver.h"
#include "ui/first_paint.h"
#include "ui/main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace tunwick;
using namespace tunwick::testing;
using tunwick::testing::ScriptedDialogs;
using tunwick::testing::TempTree;

namespace {

// The exact status text expected when a Chromium-family browser is chosen on win32 without a
// cookies file. Tests compare the whole string, so any change to the wording must be copied here.
const QString WINDOWS_NOTE = QStringLiteral("On Windows, Chromium cookies require cookies.txt export.");
// The status text while a test is prepared or running. It ends in the single ellipsis character
// U+2026, not three dots, so a literal "..." would never match.
const QString CHECKING = QStringLiteral("Checking cookies\u2026");
// The status text the line settles on once the fake probe has reported. It is expected both with
// the probe's default output and with FAKE_COOKIE_MAIN_OUT set to "{}".
const QString GUEST = QStringLiteral("Guest session (no account cookies)");

// These environment variables steer the fake probe script, for example FAKE_COOKIE_MAIN_SLEEP to
// make a probe run longer. init() unsets every one before each test, so a value set by one test
// cannot leak into the next.
const char *const FAKE_VARIABLES[] = {"FAKE_COOKIE_MAIN_RC",      "FAKE_COOKIE_MAIN_OUT",   "FAKE_COOKIE_MAIN_ERR",
                                      "FAKE_COOKIE_MAIN_SLEEP",   "FAKE_COOKIE_ACCOUNT_RC", "FAKE_COOKIE_ACCOUNT_OUT",
                                      "FAKE_COOKIE_ACCOUNT_SLEEP"};

// Reads a file whole for a byte-for-byte comparison. A file that cannot be opened reads as an
// empty array instead of failing, so a missing settings file compares equal to empty content.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The cookie source a test worker was created with, as "browser|file" ("-" for none).
QString source_of(const CookiesCheckWorker *check)
{
    // Examples: browser "chrome:Default" with no file gives "chrome:Default|-", and a file alone
    // gives "-|/data/c.txt". Every expected value in the data tables uses this shape.
    return check->cookies_browser().value_or(QStringLiteral("-")) + QLatin1Char('|')
        + check->cookies_file().value_or(QStringLiteral("-"));
}

// Browser folders of a made-up computer, relative to its home (or, for the
// Windows platform, to the folder that APPDATA and LOCALAPPDATA name).
// "chrome" is a Chrome folder without profiles; "chrome+" has Default and Profile 1.
QStringList layout_files(const QString &layout)
{
    // Tokens are split at commas with empty parts skipped, so an empty layout yields no files at
    // all, and a token not listed below is silently ignored.
    QStringList files;
    for (const QString &part : layout.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // An entry holds only a path when the file just has to exist. An entry of the form
        // "path=content" also carries the file's text, which lay_out() splits off.
        if (part == QLatin1String("chrome"))
            files << QStringLiteral(".config/google-chrome/First Run");
        else if (part == QLatin1String("chrome+"))
            files << QStringLiteral(".config/google-chrome/Default/Preferences")
                  << QStringLiteral(".config/google-chrome/Profile 1/Preferences");
        else if (part == QLatin1String("firefox"))
            files << QStringLiteral(".mozilla/firefox/profiles.ini");
        else if (part == QLatin1String("firefox+"))
            files << QStringLiteral(".mozilla/firefox/profiles.ini=[Profile0]\nName=main\nPath=Profiles/a.main\n"
                                    "[Profile1]\nName=work\nPath=Profiles/b.work\n");
        else if (part == QLatin1String("win-edge"))
            files << QStringLiteral("Local/Microsoft/Edge/User Data/Local State");
        else if (part == QLatin1String("win-firefox"))
            files << QStringLiteral("Roaming/Mozilla/Firefox/profiles.ini=[Profile0]\nName=x\n"
                                    "Path=C:\\Users\\me\\ff\\a.default\n");
    }
    // Paths come out in token order, and a token may add several, as "chrome+" adds two profile
    // folders.
    return files;
}

} // namespace

// Each test builds a fresh MainWindow over two throwaway trees. A hook records every cookie worker
// the window creates, so tests can count and inspect the background tests without waiting on real
// browsers.
class TestCookieControls : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempTree> _home; // HOME: the settings folder lives here
    // Serves both as the made-up home for discovery and as the root that the APPDATA and
    // LOCALAPPDATA variables name.
    std::unique_ptr<TempTree> _machine; // the browsers' folders
    // These are QPointers, so an entry turns null once its worker is deleted;
    // replaced_running_test_is_kept_until_it_ends waits on exactly that.
    QList<QPointer<CookiesCheckWorker>> _checks;
    // Kept in step with _checks but made of plain strings, so it still counts and describes tests
    // whose worker has already been deleted.
    QStringList _sources;

    // HOME is pointed at _home in init(), so this is the settings file of the current test only.
    QString settings_file() const { return _home->path(QStringLiteral(".local/share/tunwick/settings.json")); }

    // Uses the same relative path as settings_file(). It is called before open_window() to seed a
    // stored choice that the window then restores.
    void write_settings(const QByteArray &content) const
    {
        _home->write(QStringLiteral(".local/share/tunwick/settings.json"), content);
    }

    // Reads the settings back through load_settings(), so assertions check what was saved rather
    // than what the widgets show.
    SettingsMap stored() const { return load_settings(); }

    // Entries without '=' become empty files, since only their presence matters. Entries with '='
    // are written with the text that follows it.
    void lay_out(const QString &layout) const
    {
        for (const QString &entry : layout_files(layout)) {
            // Only the first '=' splits the entry, so the '=' characters inside the content, as in
            // "Name=main", stay in the file text.
            const qsizetype equals = entry.indexOf(QLatin1Char('='));
            if (equals < 0)
                _machine->write(entry, QByteArray());
            else
                _machine->write(entry.left(equals), entry.mid(equals + 1).toUtf8());
        }
    }

    // The layout must be written before the MainWindow is constructed, because browser discovery
    // and the restored test are prepared while the window is built. The platform defaults to
    // "linux".
    std::unique_ptr<MainWindow> open_window(const QString &layout, const QString &platform = QStringLiteral("linux"))
    {
        lay_out(layout);
        WindowEnvironment environment;
        // The location is reset to its defaults before the fields below are filled, so nothing
        // from the real machine reaches discovery.
        environment.browsers.location = LocationContext{};
        environment.browsers.location.platform = platform;
        environment.browsers.location.home_dir = _machine->path();
        QProcessEnvironment variables; // no PATH: only the folders above count
        // APPDATA maps to Roaming and LOCALAPPDATA to Local, matching the "win-firefox" and
        // "win-edge" prefixes in layout_files().
        variables.insert(QStringLiteral("APPDATA"), _machine->path(QStringLiteral("Roaming")));
        variables.insert(QStringLiteral("LOCALAPPDATA"), _machine->path(QStringLiteral("Local")));
        environment.browsers.location.environment = variables;
        // No layout creates an Applications folder, so no browser can be found through this
        // directory.
        environment.browsers.system_applications_dir = _machine->path(QStringLiteral("Applications"));
        // Runs once for each worker the window creates. It records the worker and its source, then
        // points its yt-dlp lookup at the fake probe script, so no real yt-dlp is ever run.
        environment.configure_cookie_worker = [this](CookiesCheckWorker *check) {
            _checks << check;
            _sources << source_of(check);
            CookieCheckOptions options;
            options.resolve_ytdlp = [] { return QStringLiteral(TUNWICK_TEST_TOOLS_DIR "/fake_ytdlp_cookie_probe.sh"); };
            check->set_check_options(options);
        };
        // The environment is handed to the constructor, so everything set above is in place before
        // the cookie rows are built.
        return std::make_unique<MainWindow>(environment);
    }

    // The cookie rows as a person reaches them: the window on screen,
    // Advanced Settings opened.
    static CookieSection *open_cookie_rows(MainWindow &window)
    {
        // Shown first, because the test of a restored choice starts only after the first paint.
        window.show();
        // The button is pressed only when it is not yet checked. A nullptr result means the press
        // failed, and every caller wraps the result in QVERIFY.
        if (!window.btn_advanced()->isChecked() && !press(window.btn_advanced()))
            return nullptr;
        // The section is returned only after the advanced area has been opened.
        return window.cookie_section();
    }

    static int browser_index(const MainWindow &window, const QString &id)
    {
        // findData returns -1 for an id that was not discovered, and setCurrentIndex(-1) then
        // leaves the combo with no selection.
        return window.cookie_section()->combo_cookies()->findData(id);
    }

    // Returns the shown texts of the profile combo, not the item data.
    static QStringList profile_entries(const MainWindow &window)
    {
        QStringList entries;
        // The count is read from the combo each time through the loop.
        for (int index = 0; index < window.cookie_section()->combo_profile()->count(); ++index)
            entries << window.cookie_section()->combo_profile()->itemText(index);
        return entries;
    }

private Q_SLOTS:
    // QtTest runs init() before every test function and every data row. Each row therefore gets
    // new trees, a HOME of its own, no fake-probe variables and empty records.
    void init()
    {
        _home = std::make_unique<TempTree>();
        _machine = std::make_unique<TempTree>();
        // HOME is set before any window exists, so settings are read and written inside _home
        // only.
        qputenv("HOME", _home->path().toUtf8());
        for (const char *name : FAKE_VARIABLES)
            qunsetenv(name);
        _checks.clear();
        _sources.clear();
    }

    // The layout names firefox before chrome, yet the combo lists Chrome first, so the order comes
    // from the window and not from the layout. Entry 0 is "Disabled" with empty data.
    void browser_list_follows_discovery()
    {
        auto window = open_window(QStringLiteral("firefox,chrome"));
        CookieSection *cookies = open_cookie_rows(*window);
        QVERIFY(cookies);
        // The count is three: Disabled plus the two discovered browsers.
        QCOMPARE(cookies->combo_cookies()->count(), 3);
        QCOMPARE(cookies->combo_cookies()->itemText(0), QStringLiteral("Disabled"));
        QCOMPARE(cookies->combo_cookies()->itemData(0).toString(), QString());
        QCOMPARE(cookies->combo_cookies()->itemText(1), QStringLiteral("Chrome"));
        QCOMPARE(cookies->combo_cookies()->itemData(1).toString(), QStringLiteral("chrome"));
        QCOMPARE(cookies->combo_cookies()->itemText(2), QStringLiteral("Firefox"));
        // Nothing is chosen at start, so no profile row, no status line and no test.
        QVERIFY(cookies->profile_panel()->isHidden());
        QVERIFY(cookies->lbl_cookie_status()->isHidden());
        QVERIFY(!cookies->_cookies_browser());
        // No worker is created while the browser stays Disabled.
        QVERIFY(_checks.isEmpty());
    }

    // In each row, "tested" tells whether choosing the browser should start a background test.
    void choosing_a_browser_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("browser");
        // The "{home}" placeholder is replaced in the test body, because the tree's path is known
        // only at run time.
        QTest::addColumn<QStringList>("profiles"); // "{home}" stands for the made-up home folder
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("tested");
        // With profile folders present, the stored value names the first profile,
        // "chrome:Default".
        QTest::newRow("chrome with profiles")
            << "chrome+"
            << "chrome" << QStringList{"Default", "Profile 1"} << "chrome:Default" << true;
        // A bare Chrome folder still offers Default as its one profile.
        QTest::newRow("chrome without profiles gives Default")
            << "chrome"
            << "chrome" << QStringList{"Default"} << "chrome:Default" << true;
        // Firefox profile entries are the Path values from profiles.ini, joined under
        // .mozilla/firefox, and the first one is chosen.
        QTest::newRow("firefox with profiles lists their paths")
            << "firefox+"
            << "firefox"
            << QStringList{"{home}/.mozilla/firefox/Profiles/a.main", "{home}/.mozilla/firefox/Profiles/b.work"}
            << "firefox:{home}/.mozilla/firefox/Profiles/a.main" << true;
        // An empty profiles.ini gives no profiles, so the value is plain "firefox" and no test is
        // started.
        QTest::newRow("firefox without profiles hides the row") << "firefox"
                                                                << "firefox" << QStringList{} << "firefox" << false;
    }

    // Checks the profile list, the chosen value, the stored value and the started test after one
    // browser change.
    void choosing_a_browser()
    {
        QFETCH(QString, layout);
        QFETCH(QString, browser);
        QFETCH(QStringList, profiles);
        QFETCH(QString, value);
        QFETCH(bool, tested);
        // replaceInStrings handles the list and replace() handles the single value; both put in
        // the real tree path.
        profiles.replaceInStrings(QStringLiteral("{home}"), _machine->path());
        value.replace(QStringLiteral("{home}"), _machine->path());

        auto window = open_window(layout);
        CookieSection *cookies = open_cookie_rows(*window);
        QVERIFY(cookies);
        // The browser is chosen through its data id, so the test does not depend on its position
        // in the combo.
        cookies->combo_cookies()->setCurrentIndex(browser_index(*window, browser));

        // The profile list is compared in order, so its order matters.
        QCOMPARE(profile_entries(*window), profiles);
        QCOMPARE(cookies->profile_panel()->isHidden(), profiles.isEmpty());
        // _cookies_browser() yields "browser:profile", or the browser alone when there are no
        // profiles.
        QCOMPARE(cookies->_cookies_browser(), std::optional<QString>(value));
        // The choice is already in the settings right after the change, with no explicit save step
        // in the test.
        QCOMPARE(QString::fromStdString(stored().value("cookies_browser", std::string())), value);
        if (tested) {
            // Several tests may start on the way; the last one tests the final choice.
            QVERIFY(!_sources.isEmpty());
            // The "|-" ending means the test ran with the browser and no cookies file.
            QCOMPARE(_sources.last(), value + QStringLiteral("|-"));
            // The section's current worker is the most recently created one.
            QCOMPARE(cookies->cookie_check_worker(), _checks.last().data());
        } else {
            QVERIFY(_sources.isEmpty());
            QVERIFY(cookies->lbl_cookie_status()->isHidden());
        }
    }

    void disabled_hides_the_profile_row_data()
    {
        // This column is a placeholder path; the test body swaps in a real file when it is set.
        QTest::addColumn<QString>("cookies_file");
        QTest::addColumn<QString>("last_test"); // empty: the status line is hidden
        QTest::newRow("no cookies file") << ""
                                         << "";
        // The expected source here is a placeholder too, rebuilt from the real path in the test
        // body.
        QTest::newRow("with a cookies file, the file is tested") << "/data/cookies.txt"
                                                                 << "-|/data/cookies.txt";
    }

    // Switching back to Disabled must clear the profile state. Any test started afterwards may
    // only check a cookies file.
    void disabled_hides_the_profile_row()
    {
        QFETCH(QString, cookies_file);
        QFETCH(QString, last_test);
        if (!cookies_file.isEmpty()) {
            // Only a file that is there is tested.
            cookies_file = _machine->write(cookies_file.mid(1), "# Netscape HTTP Cookie File\n");
            last_test = QStringLiteral("-|") + cookies_file;
        }
        // Opens with "chrome+" so that choosing Chrome fills the profile row before it is cleared.
        auto window = open_window(QStringLiteral("chrome+"));
        CookieSection *cookies = open_cookie_rows(*window);
        QVERIFY(cookies);
        cookies->ed_cookies_file()->setText(cookies_file);
        cookies->combo_cookies()->setCurrentIndex(browser_index(*window, QStringLiteral("chrome")));
        QVERIFY(!cookies->profile_panel()->isHidden());
        // Earlier tests are forgotten here, so only what switching to Disabled starts is counted.
        _sources.clear();

        // Index 0 is the Disabled entry.
        cookies->combo_cookies()->setCurrentIndex(0);
        QVERIFY(cookies->profile_panel()->isHidden());
        // The profile combo is emptied, not merely hidden.
        QCOMPARE(cookies->combo_profile()->count(), 0);
        QVERIFY(!cookies->_cookies_browser());
        // The key is removed from the settings rather than stored as an empty string.
        QVERIFY(!stored().contains("cookies_browser"));
        // An empty last_test means switching to Disabled must start nothing.
        if (last_test.isEmpty()) {
            QVERIFY(_sources.isEmpty());
            QVERIFY(cookies->lbl_cookie_status()->isHidden());
        } else {
            // With a file set, switching to Disabled starts a test of the file alone.
            QCOMPARE(_sources.last(), last_test);
            QVERIFY(!cookies->lbl_cookie_status()->isHidden());
        }
    }

    // Chromium browsers on win32 get a note instead of a test, unless a cookies file is given.
    void windows_chromium_note_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("cookies_file");
        // An empty value means no test is expected and the note is shown instead.
        QTest::addColumn<QString>("tested"); // empty: no test, the note instead
        QTest::newRow("edge on windows") << "win32"
                                         << "win-edge"
                                         << "edge"
                                         << ""
                                         << "";
        // With a file, Edge is tested together with that file. "C:/c.txt" is a placeholder that
        // the body replaces with a real file.
        QTest::newRow("edge on windows with a cookies file") << "win32"
                                                             << "win-edge"
                                                             << "edge"
                                                             << "C:/c.txt"
                                                             << "edge:Default|C:/c.txt";
        // Firefox is not covered by the note. Its absolute profile path from profiles.ini, drive
        // letter and all, ends up in the tested value.
        QTest::newRow("firefox on windows keeps the drive letter") << "win32"
                                                                   << "win-firefox"
                                                                   << "firefox"
                                                                   << ""
                                                                   << "firefox:C:\\Users\\me\\ff\\a.default|-";
        QTest::newRow("chrome elsewhere") << "linux"
                                          << "chrome"
                                          << "chrome"
                                          << ""
                                          << "chrome:Default|-";
        // The darwin row uses no layout; the test body creates Chrome's folder under
        // Library/Application Support instead.
        QTest::newRow("chrome on macOS") << "darwin"
                                         << ""
                                         << "chrome"
                                         << ""
                                         << "chrome:Default|-";
    }

    // Runs one row of the table above and checks either the note or the test that was started.
    void windows_chromium_note()
    {
        QFETCH(QString, platform);
        QFETCH(QString, layout);
        QFETCH(QString, browser);
        QFETCH(QString, cookies_file);
        QFETCH(QString, tested);
        if (platform == QLatin1String("darwin"))
            _machine->mkdir(QStringLiteral("Library/Application Support/Google/Chrome"));
        if (!cookies_file.isEmpty()) {
            // Only a file that is there is tested.
            const QString real = _machine->write(QStringLiteral("c.txt"), "# Netscape HTTP Cookie File\n");
            // Example: "edge:Default|C:/c.txt" becomes "edge:Default|<tree>/c.txt".
            tested.replace(cookies_file, real);
            // The field is filled with the real path rather than the placeholder.
            cookies_file = real;
        }

        auto window = open_window(layout, platform);
        CookieSection *cookies = open_cookie_rows(*window);
        QVERIFY(cookies);
        {
            // The blocker stops the text change from starting a test of its own, so the records
            // reflect only the browser choice that follows.
            const QSignalBlocker quiet(cookies->ed_cookies_file()); // set without a test of its own
            cookies->ed_cookies_file()->setText(cookies_file);
        }
        cookies->combo_cookies()->setCurrentIndex(browser_index(*window, browser));
        // An index above 0 proves a real browser was discovered, rather than Disabled or a missing
        // id (-1).
        QVERIFY(cookies->combo_cookies()->currentIndex() > 0);
        // The status line is visible in both cases: it shows either the note or the test.
        QVERIFY(!cookies->lbl_cookie_status()->isHidden());
        // The note branch: no worker may have been created, and none is current.
        if (tested.isEmpty()) {
            QVERIFY(_checks.isEmpty());
            QVERIFY(!cookies->cookie_check_worker());
            QCOMPARE(cookies->lbl_cookie_status()->text(), WINDOWS_NOTE);
            // The note is styled like other failures, such as a missing cookies file.
            QCOMPARE(cookies->lbl_cookie_status()->styleSheet(), QStringLiteral("color: #8B0000"));
            // The downloads still receive the browser.
            QCOMPARE(cookies->_cookies_browser(), std::optional<QString>(QStringLiteral("edge:Default")));
        } else {
            // With a file, or with Firefox, a test ran with exactly the expected source.
            QCOMPARE(_sources.last(), tested);
            // The note must not be shown when a test ran.
            QVERIFY(cookies->lbl_cookie_status()->text() != WINDOWS_NOTE);
        }
    }

    // The Firefox tip label should be visible only on win32.
    void windows_tip_only_on_windows_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("shown");
        QTest::newRow("windows") << "win32" << true;
        QTest::newRow("linux") << "linux" << false;
        QTest::newRow("macOS") << "darwin" << false;
    }

    // Uses an empty layout, because the tip depends on the platform alone.
    void windows_tip_only_on_windows()
    {
        QFETCH(QString, platform);
        QFETCH(bool, shown);
        ScriptedDialogs dialogs;
        // Passing QString() as the layout discovers no browsers.
        auto window = open_window(QString(), platform);
        window->show();
        // isVisible() below is meaningful only after the window is shown and the advanced area is
        // open.
        QVERIFY(press(window->btn_advanced()));
        // The label is looked up by its object name.
        auto *tip = named<QLabel>(window.get(), QStringLiteral("lbl_firefox_link"));
        QVERIFY(tip);
        QVERIFY(tip->text().contains(QStringLiteral("Tip: For reliable cookies on Windows")));
        QCOMPARE(tip->isVisible(), shown);
    }

    // Every kind of edit must both save the settings and start the expected test, except the edits
    // that leave nothing to test.
    void every_change_persists_and_tests_data()
    {
        QTest::addColumn<QString>("action");
        // An empty value also passes when the key is stored as an empty string, because the lookup
        // defaults to "".
        QTest::addColumn<QString>("stored_browser"); // empty: key absent
        QTest::addColumn<QString>("stored_file");
        QTest::addColumn<QString>("tested"); // empty: no new test
        QTest::newRow("browser") << "browser"
                                 << "chrome:Default"
                                 << ""
                                 << "chrome:Default|-";
        QTest::newRow("profile") << "profile"
                                 << "chrome:Profile 1"
                                 << ""
                                 << "chrome:Profile 1|-";
        // The path is a placeholder; the body writes a real file and uses its path.
        QTest::newRow("typed file") << "type"
                                    << ""
                                    << "/data/c.txt"
                                    << "-|/data/c.txt";
        QTest::newRow("browsed file") << "browse"
                                      << ""
                                      << "/picked/cookies.txt"
                                      << "-|/picked/cookies.txt";
        // The browse button is pressed without next_path being set, and nothing may be saved or
        // tested.
        QTest::newRow("cancelled browse") << "cancel"
                                          << ""
                                          << ""
                                          << "";
        // Clearing the file leaves nothing to test.
        QTest::newRow("cleared file") << "clear"
                                      << ""
                                      << ""
                                      << "";
    }

    // Applies one action, then compares the stored settings, the number of saves and the tests
    // started against the row.
    void every_change_persists_and_tests()
    {
        QFETCH(QString, action);
        QFETCH(QString, stored_browser);
        QFETCH(QString, stored_file);
        QFETCH(QString, tested);
        // Records each file dialog asked for and answers with next_path, so no real dialog opens.
        ScriptedDialogs dialogs;
        auto window = open_window(QStringLiteral("chrome+"));
        window->show();
        QVERIFY(press(window->btn_advanced()));
        CookieSection *cookies = window->cookie_section();
        // The profile action needs Chrome chosen first, so that the profile combo has a second
        // entry.
        if (action == QLatin1String("profile"))
            cookies->combo_cookies()->setCurrentIndex(browser_index(*window, QStringLiteral("chrome")));
        // The clear action needs a file present to clear.
        if (action == QLatin1String("clear"))
            cookies->ed_cookies_file()->setText(QStringLiteral("/data/c.txt"));
        // The baselines are taken after this setup, so only the action itself is measured.
        const int saves = window->window_settings()->saves_requested();
        const qsizetype tests = _sources.size();

        if (action == QLatin1String("browser")) {
            cookies->combo_cookies()->setCurrentIndex(browser_index(*window, QStringLiteral("chrome")));
        } else if (action == QLatin1String("profile")) {
            cookies->combo_profile()->setCurrentIndex(1);
        } else if (action == QLatin1String("type")) {
            // Creates a real file, because only an existing file is tested.
            const QString typed = _machine->write(QStringLiteral("data/c.txt"), "# Netscape HTTP Cookie File\n");
            stored_file = typed;
            tested = QStringLiteral("-|") + typed;
            // The path is typed key by key, as a person would type it.
            QVERIFY(type_into(cookies->ed_cookies_file(), typed));
            // One test once the typing pauses, not one per keystroke.
            QCOMPARE(_sources.size(), tests);
            // QTRY_COMPARE polls until one test has appeared and then requires exactly one.
            QTRY_COMPARE(_sources.size() - tests, qsizetype(1));
        } else if (action == QLatin1String("browse")) {
            dialogs.next_path = _machine->write(QStringLiteral("picked/cookies.txt"), "# Netscape HTTP Cookie File\n");
            stored_file = dialogs.next_path;
            tested = QStringLiteral("-|") + dialogs.next_path;
            QVERIFY(press(named<QPushButton>(window.get(), QStringLiteral("btn_browse_cookies_file"))));
            // Exactly one file dialog was asked for, with this title and filter.
            QCOMPARE(dialogs.file_dialogs,
                     QStringList{QStringLiteral("Select cookies.txt||Text files (*.txt);;All files (*)")});
            // The picked path lands in the line edit.
            QCOMPARE(cookies->ed_cookies_file()->text(), dialogs.next_path);
        } else if (action == QLatin1String("cancel")) {
            QVERIFY(press(named<QPushButton>(window.get(), QStringLiteral("btn_browse_cookies_file"))));
        } else if (action == QLatin1String("clear")) {
            QVERIFY(press(named<QPushButton>(window.get(), QStringLiteral("btn_clear_cookies_file"))));
            // The field empties and the status line hides.
            QVERIFY(cookies->ed_cookies_file()->text().isEmpty());
            QVERIFY(cookies->lbl_cookie_status()->isHidden());
        }

        const SettingsMap settings = stored();
        QCOMPARE(QString::fromStdString(settings.value("cookies_browser", std::string())), stored_browser);
        QCOMPARE(QString::fromStdString(settings.value("cookies_file", std::string())), stored_file);
        // Cancelling requests no save, so the settings file is never even created.
        if (action == QLatin1String("cancel")) {
            QCOMPARE(window->window_settings()->saves_requested(), saves);
            QVERIFY(!QFile::exists(settings_file()));
        } else {
            // Every other action requests at least one save.
            QVERIFY(window->window_settings()->saves_requested() > saves);
        }
        // An empty "tested" value means the count of tests must be unchanged.
        if (tested.isEmpty()) {
            QCOMPARE(_sources.size(), tests);
        } else {
            QVERIFY(_sources.size() > tests);
            QCOMPARE(_sources.last(), tested);
        }
    }

    // The saved keys must come out in a fixed order, independent of the order in which the fields
    // were edited.
    void saved_keys_keep_the_table_order()
    {
        auto window = open_window(QStringLiteral("chrome+"));
        CookieSection *cookies = open_cookie_rows(*window);
        QVERIFY(cookies);
        // The fields are edited in an order different from the expected key order.
        window->tool_paths_section()->ed_ytdlp()->setText(QStringLiteral("/opt/yt-dlp"));
        cookies->ed_cookies_file()->setText(QStringLiteral("/data/c.txt"));
        cookies->combo_cookies()->setCurrentIndex(browser_index(*window, QStringLiteral("chrome")));
        // A fresh file gets the keys in the order of one request.
        QVERIFY(QFile::remove(settings_file()));
        // The save is called directly, outside any edit.
        window->window_settings()->_persist_settings();
        QStringList keys;
        const SettingsMap settings = stored();
        // items() walks the keys in the order they are stored.
        for (const auto &item : settings.items())
            keys << QString::fromStdString(item.key());
        // The list also holds keys this test never touched, such as the eq_ and format keys, so
        // one save writes the full set.
        QCOMPARE(keys,
                 (QStringList{"yt_dlp_path", "cookies_browser", "cookies_file", "eq_enabled", "eq_normalize",
                              "eq_volume_gain", "eq_bass_gain", "eq_treble_gain", "format", "skip_downloaded"}));
    }

    // The result of the background test must reach the status line, and each kind of status gets
    // its own style.
    void the_result_reaches_the_status_line()
    {
        auto window = open_window(QStringLiteral("chrome+"));
        CookieSection *cookies = open_cookie_rows(*window);
        QVERIFY(cookies);
        cookies->combo_cookies()->setCurrentIndex(browser_index(*window, QStringLiteral("chrome")));
        QVERIFY(!cookies->lbl_cookie_status()->isHidden());
        // QTRY is needed because the probe runs in the background.
        QTRY_COMPARE(cookies->lbl_cookie_status()->text(), GUEST);
        QCOMPARE(cookies->lbl_cookie_status()->styleSheet(), QStringLiteral("color: #006400"));

        // The second argument picks the style. nullopt gives the neutral style and false the
        // failure style; the successful result above gave a third style.
        cookies->_set_cookie_status(CHECKING, std::nullopt);
        QCOMPARE(cookies->lbl_cookie_status()->styleSheet(), QStringLiteral("color: #000000"));
        // A failure gets the same style as the Windows note.
        cookies->_set_cookie_status(QStringLiteral("Cookie test failed."), false);
        QCOMPARE(cookies->lbl_cookie_status()->styleSheet(), QStringLiteral("color: #8B0000"));
    }

    // A test replaced while still running must not be deleted under its own thread, and its late
    // answer must not reach the screen.
    void replaced_running_test_is_kept_until_it_ends()
    {
        // Each probe runs for three seconds, past the 200 ms a new test waits
        // for it and past the pause that typing the next path takes.
        qputenv("FAKE_COOKIE_MAIN_SLEEP", "3");
        // With "{}" as the probe's output, the status line ends on the GUEST text.
        qputenv("FAKE_COOKIE_MAIN_OUT", "{}");
        // Three real files, because only existing files are tested.
        const QString a = _machine->write(QStringLiteral("data/a.txt"), "# Netscape HTTP Cookie File\n");
        const QString b = _machine->write(QStringLiteral("data/b.txt"), "# Netscape HTTP Cookie File\n");
        const QString c = _machine->write(QStringLiteral("data/c.txt"), "# Netscape HTTP Cookie File\n");
        // An empty layout means only the cookies file drives the tests.
        auto window = open_window(QString());
        window->show();
        QVERIFY(press(window->btn_advanced()));
        CookieSection *cookies = window->cookie_section();
        QVERIFY(type_into(cookies->ed_cookies_file(), a));
        // The first typed path starts the first worker.
        QTRY_COMPARE(_checks.size(), 1);
        QVERIFY(type_into(cookies->ed_cookies_file(), b));
        // The second path starts a second worker while the first is still asleep.
        QTRY_COMPARE(_checks.size(), 2);
        // The first worker recorded is the one that was replaced.
        const QPointer<CookiesCheckWorker> replaced = _checks.first();
        QVERIFY(replaced);
        // It is still running, so replacing it did not wait for it to end.
        QVERIFY(replaced->isRunning());
        // It stays parented to the section, so it is owned there until it is released.
        QCOMPARE(replaced->parent(), cookies);
        // The section now points at the second worker.
        QCOMPARE(cookies->cookie_check_worker(), _checks.last().data());

        // Released once it has ended; the current one stays, and what the
        // replaced test found never reaches the status line.
        QTRY_VERIFY_WITH_TIMEOUT(replaced.isNull(), 15000);
        // The current worker has not been released.
        QVERIFY(_checks.last());
        // While the current worker runs, the line must still read CHECKING, which proves the
        // replaced worker's result was discarded.
        if (_checks.last()->isRunning())
            QCOMPARE(cookies->lbl_cookie_status()->text(), CHECKING);
        // The 15 s timeout covers the three-second probe with a wide margin.
        QTRY_COMPARE_WITH_TIMEOUT(cookies->lbl_cookie_status()->text(), GUEST, 15000);
        // Closing the window while the current test runs neither waits long nor
        // destroys a running thread.
        QVERIFY(type_into(cookies->ed_cookies_file(), c));
        // A third worker is started so that one is running when the window closes.
        QTRY_COMPARE(_checks.size(), 3);
        // The third worker is still running at this point.
        QVERIFY(_checks.last()->isRunning());
        // The window is destroyed while the third probe is still asleep. The test passes if this
        // returns promptly without a crash.
        window.reset();
    }

    // A path that names no file must start no test, and a test already running must not overwrite
    // the result for the new path.
    void typing_a_cookies_path_tests_only_an_existing_file()
    {
        // Each probe lasts one second, long enough to overlap the path change below.
        qputenv("FAKE_COOKIE_MAIN_SLEEP", "1");
        auto window = open_window(QString());
        window->show();
        QVERIFY(press(window->btn_advanced()));
        CookieSection *cookies = window->cookie_section();
        // A path that names no file: no test, no yt-dlp run, no file made, a red note.
        const QString missing = _machine->path(QStringLiteral("nowhere/cookies.txt"));
        QVERIFY(type_into(cookies->ed_cookies_file(), missing));
        // Waits 800 ms, so a test started by the pause in typing would already be recorded.
        QTest::qWait(800);
        QVERIFY(_sources.isEmpty());
        QCOMPARE(cookies->lbl_cookie_status()->text(), QStringLiteral("Cookies file not found."));
        QCOMPARE(cookies->lbl_cookie_status()->styleSheet(), QStringLiteral("color: #8B0000"));
        // Checking the path must not create the file.
        QVERIFY(!QFile::exists(missing));

        // A test under way when the path is changed to a missing file: its
        // answer is not shown for the new path.
        const QString real = _machine->write(QStringLiteral("real.txt"), "# Netscape HTTP Cookie File\n");
        QVERIFY(type_into(cookies->ed_cookies_file(), real));
        // The real file starts exactly one test.
        QTRY_COMPARE(_sources.size(), qsizetype(1));
        // The path is switched to the missing file while that one-second probe is still running.
        QVERIFY(type_into(cookies->ed_cookies_file(), missing));
        // The missing-file note shows right away, without waiting for the earlier probe.
        QTRY_COMPARE(cookies->lbl_cookie_status()->text(), QStringLiteral("Cookies file not found."));
        QTest::qWait(1500); // the earlier probe has ended
        // The earlier probe has ended, yet the note stands, so its answer was dropped.
        QCOMPARE(cookies->lbl_cookie_status()->text(), QStringLiteral("Cookies file not found."));
        // The missing path started no second test.
        QCOMPARE(_sources.size(), qsizetype(1));
    }

    // Each row stores a choice, opens a window, and checks what is selected and which tests start
    // on restore.
    void restore_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QByteArray>("content");
        // Holds the data of the selected browser entry; empty means Disabled.
        QTest::addColumn<QString>("browser"); // data of the selected entry
        QTest::addColumn<QString>("profile"); // empty: the profile row is hidden
        // The expected sources of the tests started on restore.
        QTest::addColumn<QStringList>("tests");
        QTest::newRow("stored profile selected")
            << "linux"
            << "chrome+" << QByteArray("{\n  \"cookies_browser\": \"chrome:Profile 1\"\n}") << "chrome"
            << "Profile 1" << QStringList{"chrome:Profile 1|-"};
        // " Profile 9 " names no discovered profile, so the first entry, Default, is selected and
        // tested.
        QTest::newRow("unknown profile keeps the first entry")
            << "linux"
            << "chrome+" << QByteArray("{\n  \"cookies_browser\": \"chrome: Profile 9 \"\n}") << "chrome"
            << "Default" << QStringList{"chrome:Default|-"};
        // A browser that is not discovered leaves the combo on Disabled and starts no test.
        QTest::newRow("browser no longer installed")
            << "linux"
            << "chrome+" << QByteArray("{\n  \"cookies_browser\": \"brave:Default\"\n}") << ""
            << "" << QStringList{};
        // A stored browser without a profile selects Default.
        QTest::newRow("browser without a profile")
            << "linux"
            << "chrome+" << QByteArray("{\n  \"cookies_browser\": \"chrome\"\n}") << "chrome"
            << "Default" << QStringList{"chrome:Default|-"};
        // The stored cookies file goes into the test together with the restored browser.
        QTest::newRow("the test sees the stored file")
            << "linux"
            << "chrome+"
            << QByteArray("{\n  \"cookies_file\": \"/data/c.txt\",\n  \"cookies_browser\": \"chrome:Profile 1\"\n}")
            << "chrome"
            << "Profile 1" << QStringList{"chrome:Profile 1|/data/c.txt"};
        // A stored file with no browser starts no test when the window opens.
        QTest::newRow("file alone starts no test")
            << "linux"
            << "chrome+" << QByteArray("{\n  \"cookies_file\": \"/data/c.txt\"\n}") << ""
            << "" << QStringList{};
        // Only the first colon splits browser from profile, so "C:" stays in the profile. The JSON
        // doubles each backslash.
        QTest::newRow("firefox path split at the first colon")
            << "win32"
            << "win-firefox"
            << QByteArray("{\n  \"cookies_browser\": \"firefox:C:\\\\Users\\\\me\\\\ff\\\\a.default\"\n}") << "firefox"
            << "C:\\Users\\me\\ff\\a.default" << QStringList{"firefox:C:\\Users\\me\\ff\\a.default|-"};
        // A number where a string is expected counts as no choice.
        QTest::newRow("hand-edited kind") << "linux"
                                          << "chrome+" << QByteArray("{\"cookies_browser\": 7}") << ""
                                          << "" << QStringList{};
    }

    // Checks the combo selection, the profile row, the tests started, and that restoring leaves
    // the settings file untouched.
    void restore()
    {
        QFETCH(QString, platform);
        QFETCH(QString, layout);
        QFETCH(QByteArray, content);
        QFETCH(QString, browser);
        QFETCH(QString, profile);
        QFETCH(QStringList, tests);
        // A stored cookies file is tested only when it is there: "/data/…" lives in the made-up computer.
        if (content.contains("\"/data/")) {
            const QString real = _machine->write(QStringLiteral("data/c.txt"), "# Netscape HTTP Cookie File\n");
            content.replace("\"/data/c.txt\"", "\"" + real.toUtf8() + "\"");
            tests.replaceInStrings(QStringLiteral("/data/c.txt"), real);
        }
        // The choice is written before the window is built, so the window restores it.
        write_settings(content);
        {
            auto window = open_window(layout, platform);
            CookieSection *cookies = open_cookie_rows(*window);
            QVERIFY(cookies);
            // currentData() is the browser id, or empty for Disabled.
            QCOMPARE(cookies->combo_cookies()->currentData().toString(), browser);
            QCOMPARE(cookies->profile_panel()->isHidden(), profile.isEmpty());
            if (!profile.isEmpty())
                QCOMPARE(cookies->combo_profile()->currentData().toString(), profile);
            // Compares the full list, so an extra restore test would fail the row.
            QCOMPARE(_sources, tests);
            // Restoring alone requests no save.
            QCOMPARE(window->window_settings()->saves_requested(), 0);
            // A run started now uses what was restored.
            if (!profile.isEmpty())
                QCOMPARE(cookies->_cookies_browser(), std::optional<QString>(browser + QLatin1Char(':') + profile));
        }
        // The file stays byte-for-byte as written, even for the unknown profile and the
        // hand-edited number.
        QCOMPARE(read_all(settings_file()), content);
    }

    // The restored test must be prepared during construction but start only after the first paint.
    void restored_test_waits_for_the_window()
    {
        // The test of the restored choice is prepared as the window is built
        // and starts once the window has been painted.
        write_settings("{\n  \"cookies_browser\": \"chrome:Profile 1\"\n}");
        auto window = open_window(QStringLiteral("chrome+"));
        // The worker was created during construction, before show().
        QCOMPARE(_sources, QStringList{QStringLiteral("chrome:Profile 1|-")});
        QVERIFY(_checks.last());
        // It is neither running nor finished, so it is waiting for the paint.
        QVERIFY(!_checks.last()->isRunning());
        QVERIFY(!_checks.last()->isFinished());
        // The status line already reads CHECKING before the window is shown.
        QCOMPARE(window->cookie_section()->lbl_cookie_status()->text(), QStringLiteral("Checking cookies\u2026"));
        window->show();
        // Either outcome counts: the worker has finished, or it has already been deleted.
        QTRY_VERIFY(!_checks.last() || _checks.last()->isFinished());
        // The line must move on from CHECKING once the result arrives.
        QTRY_VERIFY(window->cookie_section()->lbl_cookie_status()->text() != QStringLiteral("Checking cookies\u2026"));
        // Showing the window started no second test.
        QCOMPARE(_sources.size(), qsizetype(1));
    }

    void restored_test_replaced_before_it_starts()
    {
        // A choice made before the window was painted replaces the restored
        // test, which then never runs.
        write_settings("{\n  \"cookies_browser\": \"chrome:Profile 1\"\n}");
        auto window = open_window(QStringLiteral("chrome+"));
        const QPointer<CookiesCheckWorker> restored = _checks.last();
        QVERIFY(restored);
        // Switching to Disabled happens before the first paint.
        window->cookie_section()->combo_cookies()->setCurrentIndex(0); // Disabled
        // The restored worker may already be deleted, so a null pointer also passes.
        QVERIFY(!restored || !restored->isRunning());
        window->show();
        // Waits past FIRST_PAINT_FALLBACK_MS plus 200 ms, so a restored test still scheduled would
        // have started by now.
        QTest::qWait(FIRST_PAINT_FALLBACK_MS + 200);
        // It never ran to completion.
        QVERIFY(!restored || !restored->isFinished());
        // Switching to Disabled with no cookies file started no new test.
        QCOMPARE(_sources.size(), qsizetype(1));
        // Disabled leaves the status line hidden.
        QVERIFY(window->cookie_section()->lbl_cookie_status()->isHidden());
    }
};

// QTEST_MAIN builds the application and runs each private slot in turn, with init() before each
// one.
QTEST_MAIN(TestCookieControls)
#include "test_cookie_controls.moc"
