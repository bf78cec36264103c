/*
 * Finds which supported browsers are present and lists each one's profiles, reading only the file
 * system and a PATH lookup through a BrowserContext, so that any platform's rules can be run on
 * any system. Per-browser tables of folders and executable names feed the base-folder helpers.
 * Those helpers pick a Windows environment folder, the macOS Application Support folder or a
 * home-relative folder from the context's platform string. A browser counts as available when its
 * user-data folder exists or, failing that, when a known executable or macOS app bundle is found.
 * Profiles come from Chromium's Local State file with a folder scan as fallback, from
 * cookie-holding sub-folders for Opera, and from profiles.ini for Firefox.
 */
#include "core/cookies/browsers.h"

#include "core/platform/platform.h"
#include "core/platform/text_file.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace tunwick {

namespace {

bool is_linux(const BrowserContext &context)
{
    // Any platform string that begins with "linux" counts, so an identifier with a suffix is still
    // handled as Linux.
    return context.location.platform.startsWith(QLatin1String("linux"));
}

bool is_mac(const BrowserContext &context)
{
    return context.location.platform == QLatin1String("darwin");
}

bool is_windows(const BrowserContext &context)
{
    return is_windows_platform(context.location.platform);
}

// Joins a relative part to a folder with "/", without doubling a separator
// that the folder already ends with.
QString join(const QString &folder, const QString &relative)
{
    // Either separator counts because a Windows folder taken from the environment may end with a
    // backslash: "C:\Users\a\" + "x" gives "C:\Users\a\x", while "/home/a" + "x" gives
    // "/home/a/x".
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder + relative;
    return folder + QLatin1Char('/') + relative;
}

// A Windows folder named by an environment variable; unset or empty means none.
QString _windows_folder(const BrowserContext &context, const QString &variable)
{
    // An unset variable yields an empty text here, and every caller tests it with isEmpty() before
    // joining, so an empty result means no folder.
    return context.location.environment.value(variable);
}

QString _local_app_data(const BrowserContext &context)
{
    return _windows_folder(context, QStringLiteral("LOCALAPPDATA"));
}

QString _app_data(const BrowserContext &context)
{
    return _windows_folder(context, QStringLiteral("APPDATA"));
}

QString _home(const BrowserContext &context)
{
    return context.location.home_dir;
}

// One row of fixed relative folders per Chromium-family browser. windows_variable picks which
// environment folder windows_dir is joined to, and the fields point at string literals, so the
// struct owns nothing.
struct BrowserFolders
{
    const char *windows_variable; // "LOCALAPPDATA" or "APPDATA"
    const char *windows_dir;
    const char *mac_dir; // under ~/Library/Application Support
    const char *linux_dir; // under the home folder
};

// The user-data folders of the browser ids other than Firefox.
std::optional<BrowserFolders> chromium_folders(const QString &browser)
{
    // Firefox and unknown ids have no row, so _chromium_base returns an empty text for them. Opera
    // is the only row that uses APPDATA instead of LOCALAPPDATA.
    if (browser == QLatin1String("edge"))
        return BrowserFolders{"LOCALAPPDATA", "Microsoft/Edge/User Data", "Microsoft Edge", ".config/microsoft-edge"};
    if (browser == QLatin1String("chrome"))
        return BrowserFolders{"LOCALAPPDATA", "Google/Chrome/User Data", "Google/Chrome", ".config/google-chrome"};
    if (browser == QLatin1String("brave"))
        return BrowserFolders{"LOCALAPPDATA", "BraveSoftware/Brave-Browser/User Data", "BraveSoftware/Brave-Browser",
                              ".config/BraveSoftware/Brave-Browser"};
    if (browser == QLatin1String("opera"))
        return BrowserFolders{"APPDATA", "Opera Software", "com.operasoftware.Opera", ".config/opera"};
    if (browser == QLatin1String("vivaldi"))
        return BrowserFolders{"LOCALAPPDATA", "Vivaldi/User Data", "Vivaldi", ".config/vivaldi"};
    return std::nullopt;
}

QString mac_support_folder(const BrowserContext &context, const QString &name)
{
    // Without a home folder there is no Application Support folder, so an empty text is returned
    // instead of a relative path that starts at "Library".
    const QString home = _home(context);
    if (home.isEmpty())
        return QString();
    return join(home, QStringLiteral("Library/Application Support/") + name);
}

QString _chromium_base(const BrowserContext &context, const QString &browser)
{
    const auto folders = chromium_folders(browser);
    if (!folders)
        return QString();
    // Platforms are tried as Windows, macOS, then Linux. A platform that matches none of them, or
    // an unknown id, gives an empty text, which callers read as not installed.
    if (is_windows(context)) {
        // Only the literal "APPDATA" selects the roaming folder. For example, chrome on Windows
        // with LOCALAPPDATA=C:\L gives "C:\L/Google/Chrome/User Data".
        const QString root = QLatin1String(folders->windows_variable) == QLatin1String("APPDATA")
            ? _app_data(context)
            : _local_app_data(context);
        return root.isEmpty() ? QString() : join(root, QLatin1String(folders->windows_dir));
    }
    if (is_mac(context))
        return mac_support_folder(context, QLatin1String(folders->mac_dir));
    if (is_linux(context)) {
        const QString home = _home(context);
        return home.isEmpty() ? QString() : join(home, QLatin1String(folders->linux_dir));
    }
    return QString();
}

// Unlike _chromium_base, a platform that is neither Windows nor Linux falls through to the macOS
// layout instead of giving an empty text.
QString firefox_base(const BrowserContext &context)
{
    if (is_windows(context)) {
        const QString root = _app_data(context);
        return root.isEmpty() ? QString() : join(root, QStringLiteral("Mozilla/Firefox"));
    }
    if (is_linux(context)) {
        const QString home = _home(context);
        return home.isEmpty() ? QString() : join(home, QStringLiteral(".mozilla/firefox"));
    }
    // macOS, and any other platform, use the macOS folder.
    return mac_support_folder(context, QStringLiteral("Firefox"));
}

bool _has_executable(const BrowserContext &context, const QStringList &names)
{
    // Returns true as soon as any one name resolves through the context's PATH lookup. An empty
    // list gives false.
    return std::any_of(names.cbegin(), names.cend(),
                       [&](const QString &name) { return path_lookup(name, context.location).has_value(); });
}

bool _mac_app_exists(const BrowserContext &context, const QStringList &names)
{
    // The system folder is searched first, then ~/Applications when a home folder is known. An
    // empty system folder is skipped in the loop below.
    QStringList folders{context.system_applications_dir};
    if (!_home(context).isEmpty())
        folders << join(_home(context), QStringLiteral("Applications"));
    for (const QString &name : names) {
        for (const QString &folder : folders) {
            // A name is looked for as "<name>.app", so "Google Chrome" under /Applications becomes
            // "/Applications/Google Chrome.app". Only existence is checked, not that the entry is
            // a directory.
            if (!folder.isEmpty() && QFileInfo::exists(join(folder, name + QStringLiteral(".app"))))
                return true;
        }
    }
    return false;
}

struct FallbackNames
{
    QStringList windows_names;
    QStringList mac_names;
    QStringList linux_names;
};

// An unknown id returns three empty lists, so found_by_fallback gives false for it. The list
// helper turns the C string literals into a QStringList.
FallbackNames fallback_names(const QString &browser)
{
    auto list = [](std::initializer_list<const char *> names) {
        QStringList result;
        for (const char *name : names)
            result << QLatin1String(name);
        return result;
    };
    if (browser == QLatin1String("edge"))
        return {list({"msedge.exe"}), list({"Microsoft Edge"}), list({"microsoft-edge", "microsoft-edge-stable"})};
    if (browser == QLatin1String("chrome"))
        return {list({"chrome.exe"}), list({"Google Chrome"}),
                list({"google-chrome", "google-chrome-stable", "chromium"})};
    if (browser == QLatin1String("firefox"))
        return {list({"firefox.exe"}), list({"Firefox"}), list({"firefox"})};
    if (browser == QLatin1String("brave"))
        return {list({"brave.exe"}), list({"Brave Browser"}), list({"brave-browser"})};
    if (browser == QLatin1String("opera"))
        return {list({"opera.exe"}), list({"Opera"}), list({"opera"})};
    if (browser == QLatin1String("vivaldi"))
        return {list({"vivaldi.exe"}), list({"Vivaldi"}), list({"vivaldi-stable", "vivaldi"})};
    return {};
}

bool has_user_data(const BrowserContext &context, const QString &browser)
{
    // Firefox counts only when profiles.ini exists in its folder, while a Chromium-family browser
    // counts when its user-data folder itself is a directory.
    if (browser == QLatin1String("firefox")) {
        const QString base = firefox_base(context);
        return !base.isEmpty() && QFileInfo::exists(join(base, QStringLiteral("profiles.ini")));
    }
    const QString base = _chromium_base(context, browser);
    return !base.isEmpty() && QFileInfo(base).isDir();
}

// Like the folder rules, this has no answer for a platform that is not one of the three, and it
// returns false there.
bool found_by_fallback(const BrowserContext &context, const QString &browser)
{
    const FallbackNames names = fallback_names(browser);
    if (is_windows(context))
        return _has_executable(context, names.windows_names);
    if (is_mac(context))
        return _mac_app_exists(context, names.mac_names);
    if (is_linux(context))
        return _has_executable(context, names.linux_names);
    return false;
}

bool has_cookie_store(const QString &folder)
{
    // A cookie database either under Network/ or directly in the folder makes the folder count as
    // a profile.
    return QFileInfo::exists(join(folder, QStringLiteral("Network/Cookies")))
        || QFileInfo::exists(join(folder, QStringLiteral("Cookies")));
}

// The sub-folders of a folder in directory-listing order.
QFileInfoList sub_folders(const QString &base)
{
    const QFileInfo info(base);
    if (!info.isDir())
        return {};
    // Hidden folders are included. QDir::Unsorted keeps the file system's own order, so the order
    // of profiles other than Default can differ between systems.
    return QDir(base).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
}

void move_default_to_front(QStringList &profiles)
{
    // If Default is found it is moved to the front. An index of 0 means it is already first, and
    // -1 means it is absent; the index > 0 test leaves the list unchanged in both cases.
    const qsizetype index = profiles.indexOf(QStringLiteral("Default"));
    if (index > 0)
        profiles.move(index, 0);
}

QStringList _chromium_profiles_from_local_state(const QString &base)
{
    // A missing or unreadable Local State gives an empty list, and list_profiles then falls back
    // to scanning the folder.
    const auto text = read_utf8_file_dropping_invalid(join(base, QStringLiteral("Local State")));
    if (!text)
        return {};
    // With exceptions turned off, bad JSON yields a discarded value instead of a throw, so a
    // broken file is treated like a missing one.
    const nlohmann::json document = nlohmann::json::parse(text->toStdString(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object())
        return {};
    // Each step of profile.info_cache must both exist and be an object. Any other shape gives an
    // empty list.
    const auto profile = document.find("profile");
    if (profile == document.end())
        return {};
    if (!profile->is_object())
        return {};
    const auto info_cache = profile->find("info_cache");
    if (info_cache == profile->end())
        return {};
    if (!info_cache->is_object())
        return {};
    // The object's keys come out ordered by their UTF-8 bytes, which is code-point order.
    QStringList profiles;
    for (const auto &item : info_cache->items())
        profiles << QString::fromStdString(item.key());
    move_default_to_front(profiles);
    return profiles;
}

QStringList _chromium_profiles_by_scanning(const QString &base)
{
    // Folder names are lowercased before this lookup, so "System Profile" is skipped whatever its
    // letter case.
    static const QStringList skipped = {QStringLiteral("system profile"), QStringLiteral("guest profile"),
                                        QStringLiteral("pnacl"), QStringLiteral("widevinecdmadapter")};
    QStringList profiles;
    for (const QFileInfo &entry : sub_folders(base)) {
        const QString name = entry.fileName();
        if (skipped.contains(name.toLower()))
            continue;
        // A folder is kept when it has a profile-style name or holds a cookie database. "Profile
        // 3" is kept even without cookies, while any other folder is kept only if it has a cookie
        // database.
        if (name == QLatin1String("Default") || name.startsWith(QLatin1String("Profile "))
            || has_cookie_store(entry.filePath()))
            profiles << name;
    }
    move_default_to_front(profiles);
    return profiles;
}

QStringList _opera_profiles(const QString &base)
{
    // Opera has no naming rule here: only sub-folders that hold a cookie database count, and the
    // directory order is kept without moving Default to the front.
    QStringList profiles;
    for (const QFileInfo &entry : sub_folders(base)) {
        if (has_cookie_store(entry.filePath()))
            profiles << entry.fileName();
    }
    return profiles;
}

// On Windows a drive path such as "C:\x" or "c:/x" is absolute, and so is any path that starts
// with a slash or backslash. A bare "C:" is too short to count. Elsewhere only a leading "/"
// counts.
bool is_absolute_for(const BrowserContext &context, const QString &path)
{
    if (is_windows(context)) {
        const bool drive = path.size() >= 3 && path.at(0).isLetter() && path.at(1) == QLatin1Char(':')
            && (path.at(2) == QLatin1Char('/') || path.at(2) == QLatin1Char('\\'));
        return drive || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'));
    }
    return path.startsWith(QLatin1Char('/'));
}

QString in_platform_form(const BrowserContext &context, QString path)
{
    // Only Windows paths are rewritten, with every "/" turned into "\". For example,
    // "C:\R/Mozilla/Firefox/Profiles/ab.default" becomes
    // "C:\R\Mozilla\Firefox\Profiles\ab.default".
    if (is_windows(context))
        path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path;
}

// profiles.ini: every section with both a name and a path gives one profile
// path. Section titles and the relative-path flag are not looked at: whether
// a path is relative follows the platform's own rules.
QStringList _firefox_profiles(const BrowserContext &context)
{
    const QString base = firefox_base(context);
    if (base.isEmpty())
        return {};
    const auto text = read_utf8_file_dropping_invalid(join(base, QStringLiteral("profiles.ini")));
    if (!text)
        return {};

    QStringList paths;
    std::optional<QString> name;
    std::optional<QString> path;
    // Closes the current section. It keeps the path only when both keys were seen, then clears
    // both, so a key never carries over into the next section.
    const auto record = [&] {
        if (name && path)
            paths << *path;
        name.reset();
        path.reset();
    };
    // All three line-ending styles are split on, so a file saved on any system parses the same
    // way.
    const QStringList lines = text->split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        // Blank lines and "#" comment lines are skipped. Lines without "=" are dropped further
        // down.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // A section header closes the previous section. Keys that come before the first header
        // form a section of their own, which is recorded at that first header.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            record();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        // Keys match case-insensitively, and both key and value are trimmed, so "Path =
        // Profiles/x" gives "Profiles/x". A key repeated within one section keeps its last value.
        const QString key = line.left(equals).trimmed().toLower();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("name"))
            name = value;
        else if (key == QLatin1String("path"))
            path = value;
    }
    // Records the final section, since no following header closes it.
    record();

    QStringList profiles;
    for (const QString &entry : paths) {
        // Absolute paths are kept exactly as written. Relative ones are joined to the Firefox
        // folder and then put into the platform's path form.
        if (is_absolute_for(context, entry))
            profiles << entry;
        else
            profiles << in_platform_form(context, join(base, entry));
    }
    return profiles;
}

} // namespace

BrowserContext current_browser_context()
{
    // Only location is filled in; system_applications_dir keeps its default of /Applications.
    BrowserContext context;
    context.location = current_location_context();
    return context;
}

QString browser_user_data_dir(const QString &browser, const BrowserContext &context)
{
    // The id is compared exactly here, so unlike list_profiles it is not trimmed or lowercased
    // first.
    if (browser == QLatin1String("firefox"))
        return firefox_base(context);
    return _chromium_base(context, browser);
}

QStringList list_available_browsers(const BrowserContext &context)
{
    QStringList present;
    // Iterating BROWSER_IDS keeps its order in the result. Because of the short-circuit, the
    // fallback search runs only when has_user_data is false.
    for (const QString &browser : BROWSER_IDS) {
        if (has_user_data(context, browser) || found_by_fallback(context, browser))
            present << browser;
    }
    return present;
}

QStringList list_available_browsers()
{
    return list_available_browsers(current_browser_context());
}

QStringList list_profiles(const QString &browser, const BrowserContext &context)
{
    // The id is normalised first, so " Chrome " finds chrome. An id that is empty after trimming
    // gives no profiles.
    const QString id = browser.trimmed().toLower();
    if (id.isEmpty())
        return {};
    if (id == QLatin1String("firefox"))
        return _firefox_profiles(context);
    const QString base = _chromium_base(context, id);
    if (base.isEmpty())
        return {};
    // Opera is handled before the Local State read, so its profiles come only from the
    // cookie-database scan.
    if (id == QLatin1String("opera"))
        return _opera_profiles(base);
    // Local State is preferred. The folder scan runs only when Local State yields no names, which
    // includes a missing or malformed file.
    QStringList profiles = _chromium_profiles_from_local_state(base);
    if (profiles.isEmpty())
        profiles = _chromium_profiles_by_scanning(base);
    return profiles;
}

QStringList list_profiles(const QString &browser)
{
    return list_profiles(browser, current_browser_context());
}

} // namespace tunwick
