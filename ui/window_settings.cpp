#include "ui/window_settings.h"

#include "core/platform/settings.h"
#include "ui/cookie_section.h"
#include "ui/equalizer_section.h"
#include "ui/run_section.h"
#include "ui/source_section.h"
#include "ui/tool_paths_section.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace tunwick {

namespace {

using json = nlohmann::ordered_json;

// Hand-edited files may hold values of any kind; each reader takes what it
// can use and treats the rest as absent, so no value stops the program.

QString stored_text(const json &settings, const char *key)
{
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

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
    if (!std::isfinite(value))
        return 0;
    return static_cast<int>(std::trunc(std::clamp(value, -1.0e6, 1.0e6)));
}

json normalized(const QLineEdit *field)
{
    const QString text = field->text().trimmed();
    return text.isEmpty() ? json(nullptr) : json(text.toStdString());
}

} // namespace

WindowSettings::WindowSettings(const WindowParts &parts, QObject *parent) : QObject(parent), _parts(parts)
{ }

void WindowSettings::_persist_settings(bool include_paths)
{
    if (_restoring)
        return;
    ++_saves_requested;
    const SourceSection *source = _parts.source;
    const EqualizerSection *equalizer = _parts.equalizer;
    json request = json::object();
    request["yt_dlp_path"] = normalized(_parts.tool_paths->ed_ytdlp());
    request["ffmpeg_path"] = normalized(_parts.tool_paths->ed_ffmpeg());
    // Kept only when turned off: on is the default, and an absent key reads as on.
    request["tools_update_check"] = _parts.tool_paths->cb_update_check()->isChecked() ? json(nullptr) : json(false);
    const std::optional<QString> cookies_browser = _parts.cookies->_cookies_browser();
    request["cookies_browser"] = cookies_browser ? json(cookies_browser->toStdString()) : json(nullptr);
    request["cookies_file"] = normalized(_parts.cookies->ed_cookies_file());
    request["eq_enabled"] = equalizer->cb_eq_enabled()->isChecked();
    request["eq_normalize"] = equalizer->cb_eq_normalize()->isChecked();
    request["eq_volume_gain"] = equalizer->slider_volume()->value();
    request["eq_bass_gain"] = equalizer->slider_bass()->value();
    request["eq_treble_gain"] = equalizer->slider_treble()->value();
    request["format"] = source->rb_m4a()->isChecked() ? "m4a" : "mp3";
    request["skip_downloaded"] = source->cb_skip_downloaded()->isChecked();
    // The library options are kept only when they differ from the default.
    const LibraryOptions library = source->library_options();
    request["replaygain"] = library.replaygain ? json(true) : json(nullptr);
    request["lyrics"] = library.lyrics ? json(true) : json(nullptr);
    request["folder_layout"] = library.layout == FolderLayout::Playlist
        ? json(nullptr)
        : json(folder_layout_text(library.layout).toStdString());
    if (include_paths) {
        request["csv_path"] = normalized(source->ed_csv());
        request["output_dir"] = normalized(source->ed_out());
    }
    save_settings(request);
}

void WindowSettings::_load_last_session()
{
    const json settings = load_settings();
    SourceSection *source = _parts.source;
    EqualizerSection *equalizer = _parts.equalizer;
    ToolPathsSection *tool_paths = _parts.tool_paths;

    const auto restore_path = [this, &settings](const char *key, QLineEdit *field) {
        const QString path = stored_text(settings, key);
        const QSignalBlocker block(field);
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            _allow_path_persist = true;
            field->setText(path);
        } else {
            field->clear();
        }
    };
    restore_path("csv_path", source->ed_csv());
    restore_path("output_dir", source->ed_out());

    {
        const QSignalBlocker block_ytdlp(tool_paths->ed_ytdlp());
        const QSignalBlocker block_ffmpeg(tool_paths->ed_ffmpeg());
        tool_paths->ed_ytdlp()->setText(stored_text(settings, "yt_dlp_path"));
        tool_paths->ed_ffmpeg()->setText(stored_text(settings, "ffmpeg_path"));
    }
    {
        const QSignalBlocker block(tool_paths->cb_update_check());
        tool_paths->cb_update_check()->setChecked(stored_bool(settings, "tools_update_check").value_or(true));
    }

    // The cookies file goes in before the browser: the one test that the
    // browser's profile refresh starts must see the file, which wins over it.
    {
        const QSignalBlocker block(_parts.cookies->ed_cookies_file());
        _parts.cookies->ed_cookies_file()->setText(stored_text(settings, "cookies_file"));
    }
    _restore_cookies_browser(stored_text(settings, "cookies_browser"));

    const std::optional<bool> normalize = stored_bool(settings, "eq_normalize");
    const int volume = std::clamp(stored_int(settings, "eq_volume_gain"), -15, 15);
    const int bass = std::clamp(stored_int(settings, "eq_bass_gain"), -15, 15);
    const int treble = std::clamp(stored_int(settings, "eq_treble_gain"), -15, 15);
    // The raw stored gains decide neutrality, before they are limited to the range.
    const bool not_neutral = normalize.value_or(false) || stored_int(settings, "eq_volume_gain") != 0
        || stored_int(settings, "eq_bass_gain") != 0 || stored_int(settings, "eq_treble_gain") != 0;
    const bool eq_on = stored_bool(settings, "eq_enabled").value_or(not_neutral);
    {
        const QSignalBlocker block(equalizer->cb_eq_enabled());
        equalizer->cb_eq_enabled()->setChecked(eq_on);
    }
    equalizer->_set_equalizer_controls_enabled(eq_on);
    {
        const QSignalBlocker block(equalizer->cb_eq_normalize());
        equalizer->cb_eq_normalize()->setChecked(normalize.value_or(false));
    }
    const auto restore_gain = [](QSlider *slider, QLabel *label, int value) {
        const QSignalBlocker block(slider);
        slider->setValue(value);
        label->setText(eq_gain_text(value));
    };
    restore_gain(equalizer->slider_volume(), equalizer->lbl_volume_value(), volume);
    restore_gain(equalizer->slider_bass(), equalizer->lbl_bass_value(), bass);
    restore_gain(equalizer->slider_treble(), equalizer->lbl_treble_value(), treble);

    const QString format = stored_text(settings, "format").toLower();
    if (format == QLatin1String("m4a") || format == QLatin1String("mp3")) {
        const QSignalBlocker block_m4a(source->rb_m4a());
        const QSignalBlocker block_mp3(source->rb_mp3());
        const QSignalBlocker block_group(source->grp_fmt());
        (format == QLatin1String("m4a") ? source->rb_m4a() : source->rb_mp3())->setChecked(true);
    }

    {
        const QSignalBlocker block(source->cb_skip_downloaded());
        source->cb_skip_downloaded()->setChecked(stored_bool(settings, "skip_downloaded").value_or(true));
    }
    {
        const QSignalBlocker block_replaygain(source->cb_replaygain());
        const QSignalBlocker block_lyrics(source->cb_lyrics());
        const QSignalBlocker block_layout(source->combo_layout());
        source->cb_replaygain()->setChecked(stored_bool(settings, "replaygain").value_or(false));
        source->cb_lyrics()->setChecked(stored_bool(settings, "lyrics").value_or(false));
        const FolderLayout layout =
            folder_layout_from_text(stored_text(settings, "folder_layout")).value_or(FolderLayout::Playlist);
        source->combo_layout()->setCurrentIndex(
            std::max(0, source->combo_layout()->findData(folder_layout_text(layout))));
    }

    _parts.run->btn_clear()->setEnabled(!source->csv_path().isEmpty() || !source->output_folder().isEmpty());
    _restoring = false;
}

void WindowSettings::_restore_cookies_browser(const QString &stored)
{
    CookieSection *cookies = _parts.cookies;
    QComboBox *combo = cookies->combo_cookies();
    const QSignalBlocker block(combo);
    if (stored.isEmpty()) {
        combo->setCurrentIndex(0);
        cookies->profile_panel()->hide();
        return;
    }
    // Split at the first ":" only: a Firefox profile path may hold a drive letter.
    const qsizetype colon = stored.indexOf(QLatin1Char(':'));
    const QString browser = (colon < 0 ? stored : stored.left(colon)).trimmed();
    std::optional<QString> profile;
    if (colon >= 0 && !stored.mid(colon + 1).trimmed().isEmpty())
        profile = stored.mid(colon + 1).trimmed();
    for (int index = 0; index < combo->count(); ++index) {
        const QVariant data = combo->itemData(index);
        if (data.typeId() == QMetaType::QString && data.toString() == browser) {
            combo->setCurrentIndex(index);
            cookies->_refresh_profiles(profile, /*hold_notifications=*/true, /*defer_check=*/true);
            return;
        }
    }
    // A browser no longer installed: the selector keeps its entry.
}

} // namespace tunwick
