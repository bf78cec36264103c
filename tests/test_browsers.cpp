#include "core/cookies/browsers.h"

#include "support/temp_tree.h"

#include <QtTest>

using namespace tunwick;
using tunwick::testing::TempTree;

namespace {

// A context over a temporary tree: the home folder is <tree>/home, the
// current folder <tree>/cwd, the macOS system applications <tree>/Applications
// and PATH holds <tree>/bin; extra variables are "NAME=value" texts in which
// "@" stands for the tree's path.
BrowserContext make_context(const TempTree &tree, const QString &platform, const QStringList &variables = {})
{
    BrowserContext context;
    context.location.platform = platform;
    context.location.home_dir = tree.path(QStringLiteral("home"));
    context.location.current_dir = tree.path(QStringLiteral("cwd"));
    context.system_applications_dir = tree.path(QStringLiteral("Applications"));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), tree.path(QStringLiteral("bin")));
    for (const QString &variable : variables) {
        const qsizetype equals = variable.indexOf(QLatin1Char('='));
        QString value = variable.mid(equals + 1);
        value.replace(QLatin1Char('@'), tree.path());
        environment.insert(variable.left(equals), value);
    }
    context.location.environment = environment;
    return context;
}

// Lays out a tree from "path" entries: a trailing "/" makes a folder, an
// entry "path=content" a file with that content, anything else an empty
// executable file.
void lay_out(TempTree &tree, const QStringList &entries)
{
    for (const QString &entry : entries) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        if (equals >= 0)
            tree.write(entry.left(equals), entry.mid(equals + 1).toUtf8());
        else if (entry.endsWith(QLatin1Char('/')))
            tree.mkdir(entry);
        else
            tree.write(entry, QByteArray(), /*executable=*/true);
    }
}

const QString WINDOWS_ENV_LOCAL = QStringLiteral("LOCALAPPDATA=@/Local");
const QString WINDOWS_ENV_ROAMING = QStringLiteral("APPDATA=@/Roaming");

} // namespace

class TestBrowsers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void user_data_folders_data();
    void user_data_folders();
    void available_browsers_data();
    void available_browsers();
    void chromium_profiles_data();
    void chromium_profiles();
    void chromium_profiles_by_scanning();
    void opera_profiles_data();
    void opera_profiles();
    void firefox_profiles_data();
    void firefox_profiles();
    void profile_ids_data();
    void profile_ids();
};

void TestBrowsers::user_data_folders_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("browser");
    QTest::addColumn<QString>("expected"); // "@" is the tree; empty: none

    const QStringList windows{WINDOWS_ENV_LOCAL, WINDOWS_ENV_ROAMING};
    const QString win = QStringLiteral("win32");
    QTest::newRow("windows edge") << win << windows << "edge"
                                  << "@/Local/Microsoft/Edge/User Data";
    QTest::newRow("windows chrome") << win << windows << "chrome"
                                    << "@/Local/Google/Chrome/User Data";
    QTest::newRow("windows firefox") << win << windows << "firefox"
                                     << "@/Roaming/Mozilla/Firefox";
    QTest::newRow("windows brave") << win << windows << "brave"
                                   << "@/Local/BraveSoftware/Brave-Browser/User Data";
    QTest::newRow("windows opera") << win << windows << "opera"
                                   << "@/Roaming/Opera Software";
    QTest::newRow("windows vivaldi") << win << windows << "vivaldi"
                                     << "@/Local/Vivaldi/User Data";
    QTest::newRow("windows without LOCALAPPDATA") << win << QStringList{WINDOWS_ENV_ROAMING} << "chrome"
                                                  << "";
    QTest::newRow("windows with empty APPDATA")
        << win << QStringList{WINDOWS_ENV_LOCAL, QStringLiteral("APPDATA=")} << "firefox"
        << "";
    QTest::newRow("windows without APPDATA, opera") << win << QStringList{WINDOWS_ENV_LOCAL} << "opera"
                                                    << "";

    const QString mac = QStringLiteral("darwin");
    const QString support = QStringLiteral("@/home/Library/Application Support/");
    QTest::newRow("macos edge") << mac << QStringList() << "edge" << support + "Microsoft Edge";
    QTest::newRow("macos chrome") << mac << QStringList() << "chrome" << support + "Google/Chrome";
    QTest::newRow("macos firefox") << mac << QStringList() << "firefox" << support + "Firefox";
    QTest::newRow("macos brave") << mac << QStringList() << "brave" << support + "BraveSoftware/Brave-Browser";
    QTest::newRow("macos opera") << mac << QStringList() << "opera" << support + "com.operasoftware.Opera";
    QTest::newRow("macos vivaldi") << mac << QStringList() << "vivaldi" << support + "Vivaldi";

    const QString linux_id = QStringLiteral("linux");
    QTest::newRow("linux edge") << linux_id << QStringList() << "edge"
                                << "@/home/.config/microsoft-edge";
    QTest::newRow("linux chrome") << linux_id << QStringList() << "chrome"
                                  << "@/home/.config/google-chrome";
    QTest::newRow("linux firefox") << linux_id << QStringList() << "firefox"
                                   << "@/home/.mozilla/firefox";
    QTest::newRow("linux brave") << linux_id << QStringList() << "brave"
                                 << "@/home/.config/BraveSoftware/Brave-Browser";
    QTest::newRow("linux opera") << linux_id << QStringList() << "opera"
                                 << "@/home/.config/opera";
    QTest::newRow("linux vivaldi") << linux_id << QStringList() << "vivaldi"
                                   << "@/home/.config/vivaldi";
    QTest::newRow("linux2 counts as linux") << "linux2" << QStringList() << "chrome"
                                            << "@/home/.config/google-chrome";

    QTest::newRow("other platform, chrome") << "freebsd" << QStringList() << "chrome"
                                            << "";
    QTest::newRow("other platform, firefox uses the macOS folder")
        << "freebsd" << QStringList() << "firefox" << support + "Firefox";
    QTest::newRow("darwin only exactly") << "darwin20" << QStringList() << "chrome"
                                         << "";
    QTest::newRow("unknown id") << linux_id << QStringList() << "safari"
                                << "";
}

void TestBrowsers::user_data_folders()
{
    QFETCH(QString, platform);
    QFETCH(QStringList, variables);
    QFETCH(QString, browser);
    QFETCH(QString, expected);
    TempTree tree;
    expected.replace(QLatin1Char('@'), tree.path());
    QCOMPARE(browser_user_data_dir(browser, make_context(tree, platform, variables)), expected);
}

void TestBrowsers::available_browsers_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("nothing installed") << "linux" << QStringList() << QStringList() << QStringList();
    QTest::newRow("linux folders and commands")
        << "linux" << QStringList()
        << QStringList{"home/.config/vivaldi/", "home/.mozilla/firefox/profiles.ini=[General]", "bin/brave-browser",
                       "bin/google-chrome-stable"}
        << QStringList{"chrome", "firefox", "brave", "vivaldi"};
    QTest::newRow("linux second command names")
        << "linux" << QStringList() << QStringList{"bin/microsoft-edge-stable", "bin/chromium", "bin/vivaldi"}
        << QStringList{"edge", "chrome", "vivaldi"};
    QTest::newRow("linux firefox folder without profiles.ini is absent")
        << "linux" << QStringList() << QStringList{"home/.mozilla/firefox/Profiles/"} << QStringList();
    QTest::newRow("linux firefox through its command")
        << "linux" << QStringList() << QStringList{"bin/firefox"} << QStringList{"firefox"};
    QTest::newRow("windows chrome.exe on PATH without user data")
        << "win32" << QStringList{WINDOWS_ENV_LOCAL, WINDOWS_ENV_ROAMING}
        << QStringList{"bin/chrome.exe", "Roaming/Opera Software/"} << QStringList{"chrome", "opera"};
    QTest::newRow("windows firefox with profiles.ini and no executable")
        << "win32" << QStringList{WINDOWS_ENV_LOCAL, WINDOWS_ENV_ROAMING}
        << QStringList{"Roaming/Mozilla/Firefox/profiles.ini=", "Local/Microsoft/Edge/User Data/"}
        << QStringList{"edge", "firefox"};
    QTest::newRow("windows without APPDATA: firefox only through firefox.exe")
        << "win32" << QStringList{WINDOWS_ENV_LOCAL}
        << QStringList{"Roaming/Mozilla/Firefox/profiles.ini=", "Roaming/Opera Software/", "bin/firefox.exe"}
        << QStringList{"firefox"};
    // The command search never looks in the current folder, on Windows neither.
    QTest::newRow("windows commands in the current folder do not count")
        << "win32" << QStringList() << QStringList{"cwd/msedge.exe"} << QStringList();
    QTest::newRow("windows ignores linux command names")
        << "win32" << QStringList() << QStringList{"bin/firefox", "bin/google-chrome"} << QStringList();
    QTest::newRow("macos bundles in both application folders")
        << "darwin" << QStringList()
        << QStringList{"Applications/Google Chrome.app/", "home/Applications/Firefox.app/",
                       "home/Library/Application Support/Vivaldi/"}
        << QStringList{"chrome", "firefox", "vivaldi"};
    QTest::newRow("macos ignores PATH") << "darwin" << QStringList() << QStringList{"bin/firefox", "bin/opera"}
                                        << QStringList();
    QTest::newRow("other platform: only firefox's profiles.ini counts")
        << "freebsd" << QStringList()
        << QStringList{"home/.config/google-chrome/", "bin/chromium", "bin/firefox",
                       "home/Library/Application Support/Firefox/profiles.ini="}
        << QStringList{"firefox"};
}

void TestBrowsers::available_browsers()
{
    QFETCH(QString, platform);
    QFETCH(QStringList, variables);
    QFETCH(QStringList, layout);
    QFETCH(QStringList, expected);
    TempTree tree;
    lay_out(tree, layout);
    QCOMPARE(list_available_browsers(make_context(tree, platform, variables)), expected);
}

void TestBrowsers::chromium_profiles_data()
{
    QTest::addColumn<QString>("local_state"); // empty: no file
    QTest::addColumn<QStringList>("layout"); // under the user-data folder
    QTest::addColumn<QStringList>("expected");

    const QByteArray three = R"({"profile": {"info_cache": {"Profile 2": {}, "Default": {"name": "Me"},
                                 "Profile 1": {}}}})";
    QTest::newRow("local state order") << QString::fromUtf8(three) << QStringList()
                                       << QStringList{"Default", "Profile 1", "Profile 2"};
    QTest::newRow("local state in code-point order")
        << QStringLiteral(R"({"profile": {"info_cache": {"\u00c4lpha": {}, "alpha": {}, "Zeta": {},
                             "Profile 10": {}, "Profile 9": {}}}})")
        << QStringList() << QStringList{"Profile 10", "Profile 9", "Zeta", "alpha", "Älpha"};
    QTest::newRow("local state wins over the folders")
        << QStringLiteral(R"({"profile": {"info_cache": {"Profile 7": {}}}})") << QStringList{"Default/", "Profile 1/"}
        << QStringList{"Profile 7"};
    QTest::newRow("empty info_cache falls back to scanning")
        << QStringLiteral(R"({"profile": {"info_cache": {}}})") << QStringList{"Default/"} << QStringList{"Default"};
    QTest::newRow("missing profile key falls back")
        << QStringLiteral(R"({"browser": {}})") << QStringList{"Profile 1/"} << QStringList{"Profile 1"};
    QTest::newRow("info_cache of the wrong kind falls back")
        << QStringLiteral(R"({"profile": {"info_cache": ["Profile 5"]}})") << QStringList{"Profile 1/"}
        << QStringList{"Profile 1"};
    QTest::newRow("profile of the wrong kind falls back")
        << QStringLiteral(R"({"profile": "x"})") << QStringList{"Default/"} << QStringList{"Default"};
    QTest::newRow("top level of the wrong kind falls back")
        << QStringLiteral(R"([1, 2])") << QStringList{"Default/"} << QStringList{"Default"};
    QTest::newRow("invalid JSON falls back") << QStringLiteral(R"({"profile": {"info_cache": {"Profile 1": )")
                                             << QStringList{"Default/"} << QStringList{"Default"};
    QTest::newRow("no local state, no folders") << QString() << QStringList() << QStringList();
}

void TestBrowsers::chromium_profiles()
{
    QFETCH(QString, local_state);
    QFETCH(QStringList, layout);
    QFETCH(QStringList, expected);
    TempTree tree;
    const QString base = QStringLiteral("home/.config/google-chrome/");
    tree.mkdir(base);
    if (!local_state.isEmpty())
        tree.write(base + QStringLiteral("Local State"), local_state.toUtf8());
    for (const QString &entry : layout)
        tree.mkdir(base + entry);
    QCOMPARE(list_profiles(QStringLiteral("chrome"), make_context(tree, QStringLiteral("linux"))), expected);
}

void TestBrowsers::chromium_profiles_by_scanning()
{
    // Listing order depends on the file system: "Default" comes first, the
    // rest keep the listing order, so only their set is compared here.
    TempTree tree;
    const QString base = QStringLiteral("Local/Google/Chrome/User Data/");
    for (const char *folder : {"Default/", "Profile 3/", "System Profile/", "Crashpad/", "profile 4/", "Profile 8/"})
        tree.mkdir(base + QLatin1String(folder));
    tree.write(base + QStringLiteral("Work/Network/Cookies"));
    tree.write(base + QStringLiteral("Old/Cookies"));
    tree.write(base + QStringLiteral("Guest Profile/Network/Cookies"));
    tree.write(base + QStringLiteral("pnacl/Cookies"));
    tree.write(base + QStringLiteral("WidevineCdmAdapter/Cookies"));
    tree.write(base + QStringLiteral("Profile 9")); // a file, not a folder
    const BrowserContext context = make_context(tree, QStringLiteral("win32"), {WINDOWS_ENV_LOCAL});
    QStringList profiles = list_profiles(QStringLiteral("chrome"), context);
    QVERIFY(!profiles.isEmpty());
    QCOMPARE(profiles.takeFirst(), QStringLiteral("Default"));
    profiles.sort();
    QCOMPARE(profiles, (QStringList{"Old", "Profile 3", "Profile 8", "Work"}));
}

void TestBrowsers::opera_profiles_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("windows sub-folders with a cookie store")
        << "win32" << QStringList{WINDOWS_ENV_ROAMING}
        << QStringList{"Roaming/Opera Software/Opera Stable/Network/Cookies=",
                       "Roaming/Opera Software/Opera GX Stable/Local State="}
        << QStringList{"Opera Stable"};
    QTest::newRow("linux cookies at the top of a sub-folder, Local State ignored")
        << "linux" << QStringList()
        << QStringList{"home/.config/opera/Local State={\"profile\":{\"info_cache\":{\"Default\":{}}}}",
                       "home/.config/opera/Default/", "home/.config/opera/Guest Profile/Cookies="}
        << QStringList{"Guest Profile"};
    QTest::newRow("windows without APPDATA")
        << "win32" << QStringList{WINDOWS_ENV_LOCAL}
        << QStringList{"Roaming/Opera Software/Opera Stable/Network/Cookies="} << QStringList();
}

void TestBrowsers::opera_profiles()
{
    QFETCH(QString, platform);
    QFETCH(QStringList, variables);
    QFETCH(QStringList, layout);
    QFETCH(QStringList, expected);
    TempTree tree;
    lay_out(tree, layout);
    QCOMPARE(list_profiles(QStringLiteral("opera"), make_context(tree, platform, variables)), expected);
}

void TestBrowsers::firefox_profiles_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QByteArray>("ini"); // empty: no file
    QTest::addColumn<QStringList>("expected"); // "@" is Firefox's user-data folder

    const QByteArray usual = "[General]\nStartWithLastProfile=1\nVersion=2\n\n"
                             "[Profile0]\nName=default-release\nIsRelative=1\n"
                             "Path=Profiles/abcd.default-release\nDefault=1\n\n"
                             "[Install4F96D1932A9F858E]\nDefault=Profiles/abcd.default-release\n"
                             "Locked=1\n";
    QTest::newRow("general, one profile, install section")
        << "linux" << usual << QStringList{"@/Profiles/abcd.default-release"};
    QTest::newRow("no profiles.ini") << "linux" << QByteArray() << QStringList();
    QTest::newRow("a name without a path gives nothing")
        << "linux" << QByteArray("[Profile0]\nName=a\n[Profile1]\nPath=Profiles/b\n") << QStringList();
    QTest::newRow("absolute path kept, relative flag ignored")
        << "linux"
        << QByteArray("[Profile1]\nName=x\nIsRelative=1\nPath=/data/ff/x\n"
                      "[Profile0]\nName=y\nIsRelative=0\nPath=Profiles/y\n")
        << QStringList{"/data/ff/x", "@/Profiles/y"};
    QTest::newRow("keys in any case, spaces around =")
        << "linux" << QByteArray("  [Profile0]  \n NAME = Work \n\tpath  =  Profiles/w w \n")
        << QStringList{"@/Profiles/w w"};
    QTest::newRow("later lines win, other lines skipped")
        << "linux"
        << QByteArray("[P]\n# Path=Profiles/comment\nName=a\nPath=Profiles/first\n"
                      "no equals sign\nPath=Profiles/a=b\n")
        << QStringList{"@/Profiles/a=b"};
    QTest::newRow("sections keep file order, CRLF and bad bytes")
        << "linux"
        << QByteArray("[Profile1]\r\nName=one\r\nPath=Profiles/one\xff\r\n[Profile0]\r\n"
                      "Name=zero\r\nPath=Profiles/zero\r\n")
        << QStringList{"@/Profiles/one", "@/Profiles/zero"};
    QTest::newRow("windows: relative paths joined in Windows form")
        << "win32" << usual << QStringList{"@/Profiles/abcd.default-release"};
    QTest::newRow("windows: drive paths are absolute")
        << "win32"
        << QByteArray("[A]\nName=a\nPath=C:\\Users\\u\\ff\\a\n[B]\nName=b\nPath=D:/ff/b\n"
                      "[C]\nName=c\nPath=E:rel\n")
        << QStringList{"C:\\Users\\u\\ff\\a", "D:/ff/b", "@/E:rel"};
    QTest::newRow("macos") << "darwin" << usual << QStringList{"@/Profiles/abcd.default-release"};
}

void TestBrowsers::firefox_profiles()
{
    QFETCH(QString, platform);
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, expected);
    TempTree tree;
    const BrowserContext context = make_context(tree, platform, {WINDOWS_ENV_LOCAL, WINDOWS_ENV_ROAMING});
    const QString base = browser_user_data_dir(QStringLiteral("firefox"), context);
    QVERIFY(!base.isEmpty());
    QDir().mkpath(base);
    if (!ini.isEmpty()) {
        QFile file(base + QStringLiteral("/profiles.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }
    for (QString &path : expected) {
        path.replace(QLatin1Char('@'), base);
        if (platform.startsWith(QLatin1String("win")) && path.startsWith(base))
            path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    QCOMPARE(list_profiles(QStringLiteral("firefox"), context), expected);
}

void TestBrowsers::profile_ids_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("browser");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("padded, capitalised id") << "linux" << QStringList() << "  Chrome " << QStringList{"Default"};
    QTest::newRow("unsupported id") << "linux" << QStringList() << "safari" << QStringList();
    QTest::newRow("empty id") << "linux" << QStringList() << "   " << QStringList();
    QTest::newRow("chromium without a user-data folder") << "linux" << QStringList() << "edge" << QStringList();
    QTest::newRow("windows without APPDATA: firefox")
        << "win32" << QStringList{WINDOWS_ENV_LOCAL} << "firefox" << QStringList();
    QTest::newRow("windows without APPDATA: opera")
        << "win32" << QStringList{WINDOWS_ENV_LOCAL} << "opera" << QStringList();
}

void TestBrowsers::profile_ids()
{
    QFETCH(QString, platform);
    QFETCH(QStringList, variables);
    QFETCH(QString, browser);
    QFETCH(QStringList, expected);
    TempTree tree;
    // Profiles that only a wrong lookup would find.
    lay_out(tree,
            {"home/.config/google-chrome/Default/",
             "Roaming/Mozilla/Firefox/profiles.ini=[P]\nName=a\nPath=Profiles/a\n",
             "Roaming/Opera Software/Opera Stable/Cookies="});
    QCOMPARE(list_profiles(browser, make_context(tree, platform, variables)), expected);
}

QTEST_GUILESS_MAIN(TestBrowsers)
#include "test_browsers.moc"
