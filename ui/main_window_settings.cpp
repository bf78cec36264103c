// Saving the window's choices to settings.json and restoring them at start.

#include "core/platform/settings.h"
#include "ui/main_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>

namespace tunwick {

namespace {

using json = nlohmann::ordered_json;

// Hand-edited files may hold values of any kind; each reader takes what it
// can use and treats the rest as absent, so no value stops the program.

QString stored_text(const json &settings, const char *key)
{
    // A missing key or a value that is not a string gives an empty QString, which every caller
    // reads as "nothing stored". For example, a number stored under "format" comes back empty.
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

// Only a JSON boolean counts. The text "true" or the number 1 gives nullopt, so the caller's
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
    const auto it = settings.find(key);
    if (it == settings.end())
        return 0;
    double value = 0.0;
    // Whole and fractional JSON numbers are both read as double.
    if (it->is_number()) {
        value = it->get<double>();
    } else if (it->is_string()) {
        bool ok = false;
        // Surrounding spaces are ignored: " 7.9 " parses to 7.9 and ends as 7, while "abc" fails
        // the parse and gives 0.
        value = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
        if (!ok)
            return 0;
    } else {
        return 0;
    }
    // Non-finite values cannot be clamped meaningfully into an int, so they count as 0.
    if (!std::isfinite(value))
        return 0;
    // Clamping before the cast keeps the value inside int range. For example, 3e9 becomes 1000000,
    // and -2.7 truncates to -2.
    return static_cast<int>(std::trunc(std::clamp(value, -1.0e6, 1.0e6)));
}

// A blank or whitespace-only field is stored as JSON null rather than an empty string; any other
// text is stored trimmed.
json normalized(const QLineEdit *field)
{
    const QString text = field->text().trimmed();
    return text.isEmpty() ? json(nullptr) : json(text.toStdString());
}

} // namespace

// Collects every choice into one JSON object and hands it to save_settings. While _restoring is
// set, nothing is counted or written. Without include_paths, the CSV path and the output folder
// are left out of the request entirely; they are not written as null.
void MainWindow::_persist_settings(bool include_paths)
{
    if (_restoring)
        return;
    // Only calls that get past the _restoring check are counted.
    ++_saves_requested;
    json request = json::object();
    request["yt_dlp_path"] = normalized(ed_ytdlp);
    request["ffmpeg_path"] = normalized(ed_ffmpeg);
    const std::optional<QString> cookies_browser = _cookies_browser();
    // When no browser is chosen, the key is stored as null.
    request["cookies_browser"] = cookies_browser ? json(cookies_browser->toStdString()) : json(nullptr);
    request["cookies_file"] = normalized(ed_cookies_file);
    request["eq_enabled"] = cb_eq_enabled->isChecked();
    request["eq_normalize"] = cb_eq_normalize->isChecked();
    request["eq_volume_gain"] = slider_volume->value();
    request["eq_bass_gain"] = slider_bass->value();
    request["eq_treble_gain"] = slider_treble->value();
    // Any state other than m4a being checked saves "mp3".
    request["format"] = rb_m4a->isChecked() ? "m4a" : "mp3";
    request["skip_downloaded"] = cb_skip_downloaded->isChecked();
    if (include_paths) {
        request["csv_path"] = normalized(ed_csv);
        request["output_dir"] = normalized(ed_out);
    }
    save_settings(request);
}

// Reads settings.json once and puts each value back into its widget. Every widget's signals are
// blocked while its value is set, so restoring fires no change handlers. Any labels or enabled
// states that those handlers would have updated are set here by hand.
void MainWindow::_load_last_session()
{
    const json settings = load_settings();

    // A stored path is used only if it still exists on disk; otherwise the field is cleared.
    // Restoring either path sets _allow_path_persist.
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
    restore_path("csv_path", ed_csv);
    restore_path("output_dir", ed_out);

    {
        const QSignalBlocker block_ytdlp(ed_ytdlp);
        const QSignalBlocker block_ffmpeg(ed_ffmpeg);
        // Tool paths go back exactly as stored, without checking the disk. A missing or non-string
        // value leaves the field empty.
        ed_ytdlp->setText(stored_text(settings, "yt_dlp_path"));
        ed_ffmpeg->setText(stored_text(settings, "ffmpeg_path"));
    }

    // The cookies file goes in before the browser: the one test that the
    // browser's profile refresh starts must see the file, which wins over it.
    {
        const QSignalBlocker block(ed_cookies_file);
        ed_cookies_file->setText(stored_text(settings, "cookies_file"));
    }
    // An empty stored value resets the selector to its first entry and hides the profile panel.
    _restore_cookies_browser(stored_text(settings, "cookies_browser"));

    const std::optional<bool> normalize = stored_bool(settings, "eq_normalize");
    // Each gain is limited to the slider range: a stored 40 becomes 15, and -99 becomes -15.
    const int volume = std::clamp(stored_int(settings, "eq_volume_gain"), -15, 15);
    const int bass = std::clamp(stored_int(settings, "eq_bass_gain"), -15, 15);
    const int treble = std::clamp(stored_int(settings, "eq_treble_gain"), -15, 15);
    // The raw stored gains decide neutrality, before they are limited to the range.
    const bool not_neutral = normalize.value_or(false) || stored_int(settings, "eq_volume_gain") != 0
        || stored_int(settings, "eq_bass_gain") != 0 || stored_int(settings, "eq_treble_gain") != 0;
    // An explicit eq_enabled value always wins. Without one, the equalizer is on if normalization
    // is on or any raw gain is nonzero; for example, only bass stored as 3 turns it on.
    const bool eq_on = stored_bool(settings, "eq_enabled").value_or(not_neutral);
    {
        const QSignalBlocker block(cb_eq_enabled);
        cb_eq_enabled->setChecked(eq_on);
    }
    // Called directly because the checkbox's own signal is blocked above.
    _set_equalizer_controls_enabled(eq_on);
    {
        const QSignalBlocker block(cb_eq_normalize);
        cb_eq_normalize->setChecked(normalize.value_or(false));
    }
    // The value label is written here because the blocked slider cannot update it.
    const auto restore_gain = [](QSlider *slider, QLabel *label, int value) {
        const QSignalBlocker block(slider);
        slider->setValue(value);
        label->setText(eq_gain_text(value));
    };
    restore_gain(slider_volume, lbl_volume_value, volume);
    restore_gain(slider_bass, lbl_bass_value, bass);
    restore_gain(slider_treble, lbl_treble_value, treble);

    // Matching ignores case, so "M4A" selects m4a. Any other value leaves the radio buttons as
    // they were.
    const QString format = stored_text(settings, "format").toLower();
    if (format == QLatin1String("m4a") || format == QLatin1String("mp3")) {
        const QSignalBlocker block_m4a(rb_m4a);
        const QSignalBlocker block_mp3(rb_mp3);
        const QSignalBlocker block_group(grp_fmt);
        (format == QLatin1String("m4a") ? rb_m4a : rb_mp3)->setChecked(true);
    }

    {
        const QSignalBlocker block(cb_skip_downloaded);
        // When the key is absent, skipping already-downloaded tracks defaults to on.
        cb_skip_downloaded->setChecked(stored_bool(settings, "skip_downloaded").value_or(true));
    }

    // Clear is offered only when at least one restored path field holds text.
    btn_clear->setEnabled(!ed_csv->text().trimmed().isEmpty() || !ed_out->text().trimmed().isEmpty());
}

// The stored form is "browser" or "browser:profile". The browser is matched against the string
// data of the selector's items, with signals blocked throughout.
void MainWindow::_restore_cookies_browser(const QString &stored)
{
    const QSignalBlocker block(combo_cookies);
    if (stored.isEmpty()) {
        combo_cookies->setCurrentIndex(0);
        profile_panel->hide();
        return;
    }
    // Split at the first ":" only: a Firefox profile path may hold a drive letter.
    const qsizetype colon = stored.indexOf(QLatin1Char(':'));
    // "b:C:\p" splits into browser "b" and profile "C:\p"; "b" alone has no colon and is the whole
    // browser name.
    const QString browser = (colon < 0 ? stored : stored.left(colon)).trimmed();
    std::optional<QString> profile;
    // A trailing colon with nothing after it, as in "b:", leaves the profile unset.
    if (colon >= 0 && !stored.mid(colon + 1).trimmed().isEmpty())
        profile = stored.mid(colon + 1).trimmed();
    for (int index = 0; index < combo_cookies->count(); ++index) {
        const QVariant data = combo_cookies->itemData(index);
        // Items whose data is not a string are never matched.
        if (data.typeId() == QMetaType::QString && data.toString() == browser) {
            combo_cookies->setCurrentIndex(index);
            // The profile list is refreshed for the restored browser, with the stored profile
            // preselected when there is one.
            _refresh_profiles(profile, /*hold_notifications=*/true);
            return;
        }
    }
    // A browser no longer installed: the selector keeps its entry.
}

} // namespace tunwick
