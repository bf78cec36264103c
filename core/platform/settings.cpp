/*
 * Finds, reads and writes the JSON settings file. settings_dir picks a folder under APPDATA on
 * Windows platforms and under the home folder otherwise, and settings_path creates that folder and
 * names settings.json inside it. load_settings returns an empty object for a file that is missing,
 * unreadable, too large or not a JSON object. save_settings loads the stored object, merges the
 * given keys into it, and writes the result through replace_file_contents.
 */
#include "core/platform/settings.h"

#include "core/platform/error.h"
#include "core/platform/log.h"
#include "core/platform/platform.h"
#include "core/platform/safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tunwick {

namespace {

// A settings file larger than this is not ours; it reads as no settings.
constexpr qint64 MAX_SETTINGS_BYTES = 16 * 1024 * 1024;

} // namespace

SettingsLocation current_settings_location()
{
    return {platform_identifier(), qEnvironmentVariable("APPDATA"), QDir::homePath()};
}

QString settings_dir(const SettingsLocation &location)
{
    QString current;
    QString former;
    // An empty APPDATA falls back to the home layout even on Windows.
    if (is_windows_platform(location.platform) && !location.appdata.isEmpty()) {
        current = QDir(location.appdata).filePath(QStringLiteral("Tunwick"));
        former = QDir(location.appdata).filePath(QStringLiteral("Marrowgate"));
    } else {
        current = QDir(location.home).filePath(QStringLiteral(".local/share/tunwick"));
        former = QDir(location.home).filePath(QStringLiteral(".local/share/marrowgate"));
    }
    // When the other folder exists and the current one does not, it is renamed to the current
    // name. If that rename fails, the other folder is used as it is.
    if (QFileInfo(former).isDir() && !QFileInfo::exists(current)) {
        if (!QDir().rename(former, current))
            return former;
    }
    return current;
}

QString settings_path(const SettingsLocation &location)
{
    const QString folder = settings_dir(location);
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("Cannot create the settings folder %1").arg(folder));
    return QDir(folder).filePath(QStringLiteral("settings.json"));
}

QString settings_path()
{
    return settings_path(current_settings_location());
}

SettingsMap load_settings(const SettingsLocation &location)
{
    try {
        const QString path = settings_path(location);
        QFile file(path);
        // A missing, unopenable or oversized file all read as an empty object.
        if (!file.exists() || !file.open(QIODevice::ReadOnly) || file.size() > MAX_SETTINGS_BYTES)
            return SettingsMap::object();
        const QByteArray bytes = file.readAll();
        // Parsing with exceptions off turns invalid JSON into a discarded value rather than a
        // throw.
        SettingsMap parsed = SettingsMap::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object())
            return SettingsMap::object();
        return parsed;
    } catch (...) {
        return SettingsMap::object();
    }
}

SettingsMap load_settings()
{
    return load_settings(current_settings_location());
}

bool should_clear(const nlohmann::ordered_json &value)
{
    // null, or a string that is empty after trimming, means remove the key. 0 and false are kept.
    if (value.is_null())
        return true;
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>()).trimmed().isEmpty();
    return false;
}

QByteArray settings_text(const SettingsMap &data)
{
    const std::string text = data.dump(2); // throws on text that is not UTF-8
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

bool write_file_atomically(const QString &path, const QByteArray &bytes, bool commit)
{
    // Through safe_file: a link at the name is replaced, never followed to
    // whatever it points at (QSaveFile would write there).
    try {
        // With commit false, only a scratch file is created and then deleted, and the existing
        // settings file is never touched.
        if (!commit) {
            // A save interrupted before its rename: only a scratch file of
            // ours was made, and it goes; the earlier file stays.
            QFile::remove(create_scratch_file(QFileInfo(path).absolutePath(), QStringLiteral("settings"),
                                              QStringLiteral("json")));
            return false;
        }
        replace_file_contents(path, bytes);
        return true;
    } catch (const Error &error) {
        log(QStringLiteral("settings: %1").arg(QString::fromUtf8(error.what())));
        return false;
    }
}

void save_settings(const SettingsMap &data, const SettingsLocation &location)
{
    try {
        SettingsMap merged = SettingsMap::object();
        const SettingsMap stored = load_settings(location);
        // Blank stored values are dropped as well. For example, stored {"a":"x","b":" "} merged
        // with data {"a":null,"c":1} gives {"c":1}.
        for (const auto &[key, value] : stored.items())
            if (!should_clear(value))
                merged[key] = value;
        if (data.is_object()) {
            for (const auto &[key, value] : data.items()) {
                if (should_clear(value))
                    merged.erase(key);
                else
                    merged[key] = value;
            }
        }
        // The boolean result is ignored. Write errors are logged inside write_file_atomically, and
        // an encoding throw from settings_text is swallowed below.
        write_file_atomically(settings_path(location), settings_text(merged));
    } catch (...) {
        // A failed save is silent: the previous file stays.
    }
}

void save_settings(const SettingsMap &data)
{
    save_settings(data, current_settings_location());
}

} // namespace tunwick
