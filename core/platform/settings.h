#pragma once

// settings.json: the user's choices between runs. Reads are lenient (anything
// unusable reads as no settings); saves merge into the stored object and
// replace the file atomically, so a crash or a full disk during a save leaves
// the previous file in place.

#include <nlohmann/json.hpp>

#include <QString>

namespace tunwick {

using SettingsMap = nlohmann::ordered_json; // always an object

// Where the settings folder lies; inputs of the rule so every platform is testable.
struct SettingsLocation
{
    QString platform; // platform identifier
    QString appdata; // the APPDATA variable ("" when unset)
    QString home; // the home folder
};

SettingsLocation current_settings_location();

// The settings folder (not created); moves the former "Marrowgate"/"marrowgate"
// folder to the current name once, when only the former one exists.
QString settings_dir(const SettingsLocation &location);

// Path of settings.json; creates the folder. Throws Error when it cannot be created.
QString settings_path(const SettingsLocation &location);
QString settings_path();

// The stored object, or an empty object when there is nothing usable.
SettingsMap load_settings(const SettingsLocation &location);
SettingsMap load_settings();

// Merges data into the stored settings: non-empty values are set (existing keys
// keep their place, new keys follow in request order), empty ones (null, or a
// text of only white space) are removed. Failures are swallowed.
void save_settings(const SettingsMap &data, const SettingsLocation &location);
void save_settings(const SettingsMap &data);

// Whether a value counts as empty: null, or a text that is empty or all white space.
bool should_clear(const nlohmann::ordered_json &value);

// The file's exact text for an object: two-space indent, ": " after keys,
// characters outside ASCII as they are, no line feed after the closing brace.
QByteArray settings_text(const SettingsMap &data);

// Writes bytes to path through a temporary file in the same folder that then
// replaces it. With commit false the temporary file is discarded instead (a
// save interrupted before the rename); returns whether the file was replaced.
bool write_file_atomically(const QString &path, const QByteArray &bytes, bool commit = true);

} // namespace tunwick
