/*
 * Keeps the window's choices in a JSON settings object and puts them back into the sections.
 * _load_last_session reads the object through readers that tolerate any stored kind and fills each
 * section's options. It clears _restoring only at its end, and until then _persist_settings
 * returns at once. Saving writes null for empty paths and omits defaults, and it adds the CSV and
 * output paths only when asked.
 */
#include "ui/window_settings.h"

#include "core/platform/settings.h"
#include "ui/cookie_section.h"
#include "ui/equalizer_section.h"
#include "ui/run_section.h"
#include "ui/source_section.h"
#include "ui/tool_paths_section.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace tunwick {

namespace {

using json = nlohmann::ordered_json;

// Hand-edited files may hold values of any kind; each reader takes what it
// can use and treats the rest as absent, so no value stops the program.

QString stored_text(const json &settings, const char *key)
{
    // An absent key or any non-string value, such as a number, reads as empty text.
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

// Only a JSON boolean counts: the text "true" or the number 1 gives nullopt, so the caller's
// default applies.
std::optional<bool> stored_bool(const json &settings, const char *key)
{
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

// A whole number: numbers cut toward zero, numeric texts likewise; anything else 0.
int stored_int(const json &settings, const char *key)
{
    // Example: 7.9 gives 7, " -3.5 " gives -3, "abc" gives 0, and 2e9 is clamped to 1e6 before the
    // cast, so the result always fits an int.
    const auto it = settings.find(key);
    if (it == settings.end())
        return 0;
    double value = 0.0;
    if (it->is_number()) {
        value = it->get<double>();
    } else if (it->is_string()) {
        bool ok = false;
        value = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
        if (!ok)
            return 0;
    } else {
        return 0;
    }
    // Non-finite values are turned away before the cast, since casting them to int is undefined.
    if (!std::isfinite(value))
        return 0;
    return static_cast<int>(std::trunc(std::clamp(value, -1.0e6, 1.0e6)));
}

// Empty or blank text becomes null, and anything else is stored trimmed: "  C:/music  " becomes
// "C:/music".
json normalized(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? json(nullptr) : json(trimmed.toStdString());
}

} // namespace

WindowSettings::WindowSettings(const WindowParts &parts, QObject *parent) : QObject(parent), _parts(parts)
{ }

void WindowSettings::_persist_settings(bool include_paths)
{
    // Until the restore ends, nothing is counted or written, so the window's opening values cannot
    // overwrite the saved ones.
    if (_restoring)
        return;
    ++_saves_requested;
    // Slots give their held values when unbuilt, so saving builds no section.
    const SourceSection::Options source = _parts.source->options();
    const ToolPathsSection::Options tools = _parts.tool_paths->options();
    const CookieSection::Options cookies = _parts.cookies->options();
    const EqualizerSection::Options equalizer = _parts.equalizer->options();
    json request = json::object();
    request["yt_dlp_path"] = normalized(tools.yt_dlp_path);
    request["ffmpeg_path"] = normalized(tools.ffmpeg_path);
    // Kept only when turned off: on is the default, and an absent key reads as on.
    request["tools_update_check"] = tools.update_check ? json(nullptr) : json(false);
    request["cookies_browser"] = cookies.browser ? json(cookies.browser->toStdString()) : json(nullptr);
    request["cookies_file"] = normalized(cookies.file_text);
    request["eq_enabled"] = equalizer.enabled;
    request["eq_normalize"] = equalizer.normalize;
    request["eq_volume_gain"] = equalizer.volume_gain;
    request["eq_bass_gain"] = equalizer.bass_gain;
    request["eq_treble_gain"] = equalizer.treble_gain;
    request["format"] = source.format.toStdString();
    request["skip_downloaded"] = source.skip_downloaded;
    // The library options are kept only when they differ from the default.
    request["replaygain"] = source.library.replaygain ? json(true) : json(nullptr);
    request["lyrics"] = source.library.lyrics ? json(true) : json(nullptr);
    request["folder_layout"] = source.library.layout == FolderLayout::Playlist
        ? json(nullptr)
        : json(folder_layout_text(source.library.layout).toStdString());
    // Without include_paths, the request carries no csv_path or output_dir key at all.
    if (include_paths) {
        request["csv_path"] = normalized(source.csv_text);
        request["output_dir"] = normalized(source.output_text);
    }
    save_settings(request);
}

void WindowSettings::_load_last_session()
{
    const json settings = load_settings();

    // Starting from the section's current options keeps fields not restored here, such as the
    // playlist and cover choices.
    SourceSection::Options source = _parts.source->options();
    // A path comes back only when it is stored as text and still exists on disk, and restoring
    // either path allows paths to be saved. A deleted output folder, for example, leaves the field
    // empty.
    const auto restored_path = [this, &settings](const char *key) {
        const QString path = stored_text(settings, key);
        if (path.isEmpty() || !QFileInfo::exists(path))
            return QString();
        _allow_path_persist = true;
        return path;
    };
    source.csv_text = restored_path("csv_path");
    source.output_text = restored_path("output_dir");
    // Case is ignored, so "MP3" restores as "mp3". Any other value leaves the section's current
    // format.
    const QString format = stored_text(settings, "format").toLower();
    if (format == QLatin1String("m4a") || format == QLatin1String("mp3"))
        source.format = format;
    source.skip_downloaded = stored_bool(settings, "skip_downloaded").value_or(true);
    source.library.replaygain = stored_bool(settings, "replaygain").value_or(false);
    source.library.lyrics = stored_bool(settings, "lyrics").value_or(false);
    source.library.layout =
        folder_layout_from_text(stored_text(settings, "folder_layout")).value_or(FolderLayout::Playlist);
    _parts.source->set_options(source);

    ToolPathsSection::Options tools;
    tools.yt_dlp_path = stored_text(settings, "yt_dlp_path");
    tools.ffmpeg_path = stored_text(settings, "ffmpeg_path");
    tools.update_check = stored_bool(settings, "tools_update_check").value_or(true);
    _parts.tool_paths->set_options(tools);

    CookieSection::Options cookies;
    const QString browser = stored_text(settings, "cookies_browser");
    // Empty browser text leaves the browser unset, so no browser is chosen.
    if (!browser.isEmpty())
        cookies.browser = browser;
    cookies.file_text = stored_text(settings, "cookies_file");
    _parts.cookies->set_options(cookies);

    EqualizerSection::Options equalizer;
    const std::optional<bool> normalize = stored_bool(settings, "eq_normalize");
    // The raw stored gains decide neutrality, before they are limited to the range.
    const bool not_neutral = normalize.value_or(false) || stored_int(settings, "eq_volume_gain") != 0
        || stored_int(settings, "eq_bass_gain") != 0 || stored_int(settings, "eq_treble_gain") != 0;
    equalizer.enabled = stored_bool(settings, "eq_enabled").value_or(not_neutral);
    equalizer.normalize = normalize.value_or(false);
    // Gains are kept within -15..15, so -20 becomes -15.
    equalizer.volume_gain = std::clamp(stored_int(settings, "eq_volume_gain"), -15, 15);
    equalizer.bass_gain = std::clamp(stored_int(settings, "eq_bass_gain"), -15, 15);
    equalizer.treble_gain = std::clamp(stored_int(settings, "eq_treble_gain"), -15, 15);
    _parts.equalizer->set_options(equalizer);

    // The run section may offer clearing only when the source section reports a CSV path or an
    // output folder after the restore.
    _parts.run->set_clearable(!_parts.source->csv_path().isEmpty() || !_parts.source->output_folder().isEmpty());
    // Cleared last, so any save asked for while the sections were being filled above is dropped.
    _restoring = false;
}

} // namespace tunwick
