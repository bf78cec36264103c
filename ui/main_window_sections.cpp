// The three collapsible sections of the window: export help, the equalizer
// and the advanced tool-path overrides (the cookie rows join the advanced one).

#include "core/platform/paths.h"
#include "core/platform/platform.h"
#include "core/platform/ytdlp_versions.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace tunwick {

namespace {

// This style is shared by the equalizer and advanced panels; the help panel keeps the default
// background.
const QString SECTION_STYLE = QStringLiteral("background-color: #bcb7ae;");

// "+3 dB", "-12 dB" (ASCII hyphen-minus) or "0 dB".
QString gain_text(int value)
{
    // Zero has no sign.
    if (value == 0)
        return QStringLiteral("0 dB");
    // Example: 3 gives "+3 dB" and -12 gives "-12 dB", where QString::number supplies the minus.
    return (value > 0 ? QStringLiteral("+") : QString()) + QString::number(value) + QStringLiteral(" dB");
}

} // namespace

// This wrapper outside the anonymous namespace lets other code format gains the same way as the
// slider labels.
QString eq_gain_text(int value)
{
    return gain_text(value);
}

// This makes three checkable tool buttons, unchecked, appended to link_row in order: help,
// equalizer, advanced.
void MainWindow::_build_section_toggles(QHBoxLayout *link_row)
{
    const auto make_toggle = [&](const QString &collapsed) {
        auto *button = new QToolButton;
        button->setText(collapsed);
        button->setCheckable(true);
        button->setChecked(false);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setFont(_button_font);
        link_row->addWidget(button);
        return button;
    };
    btn_help = make_toggle(QStringLiteral("How to export CSV ▸"));
    btn_equalizer = make_toggle(QStringLiteral("EQUALIZER ▸"));
    btn_advanced = make_toggle(QStringLiteral("Advanced Settings ▸"));

    // Each toggle shows or hides its own section; the three are independent.
    const auto bind = [this](QToolButton *button, QFrame *const *panel, const QString &name) {
        connect(button, &QToolButton::toggled, this, [this, button, panel, name](bool checked) {
            if (*panel)
                (*panel)->setVisible(checked);
            // The label becomes the name plus ▾ when open or ▸ when closed, matching the collapsed
            // text given at creation.
            button->setText(name + (checked ? QStringLiteral(" ▾") : QStringLiteral(" ▸")));
            _update_sections_visibility();
        });
    };
    bind(btn_help, &help_panel, QStringLiteral("How to export CSV"));
    bind(btn_equalizer, &equalizer_panel, QStringLiteral("EQUALIZER"));
    bind(btn_advanced, &advanced_panel, QStringLiteral("Advanced Settings"));
}

void MainWindow::_build_help_section()
{
    help_panel = new QFrame;
    help_panel->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(help_panel);
    layout->setContentsMargins(_px(12), _px(10), _px(12), _px(10));
    layout->setSpacing(_px(6));
    const QStringList lines = {
        QStringLiteral("Instructions:"),
        QStringLiteral("1) Click the link above → select your music platform"),
        QStringLiteral("2) Paste your playlist URL"),
        QStringLiteral("3) Choose destination"),
        QStringLiteral("4) Export to file → CSV"),
        QString(),
        QStringLiteral("Save the exported CSV (e.g., 'My Spotify Library.csv'), then select it below."),
        QString(),
        QStringLiteral("Accepted exports: TuneMyMusic (Track name, Artist name, Album, Playlist name), "
                       "Exportify (Track Name, Artist Name(s), Album Name, Track Duration (ms), ISRC), "
                       "and files with Title, Artist and Album columns. A file without a playlist column "
                       "is one playlist named after the file: 'Road_Trip.csv' becomes 'Road Trip'."),
        QString(),
        QStringLiteral("Running a playlist again fetches only the new tracks: files Tunwick saved in the "
                       "playlist folder before stay as they are (untick 'Skip tracks already downloaded' to "
                       "fetch everything anew). A file you deleted is downloaded again."),
        QString(),
        QStringLiteral("yt-dlp: Tunwick runs the newest yt-dlp it finds (its built-in engine, ~/.local/yt-dlp, "
                       "a .venv, PATH) unless you name one under Advanced Settings. YouTube often breaks older "
                       "versions; update with: ")
            + ytdlp_update_hint(INTERNAL_YTDLP, platform_identifier())
            + QStringLiteral(". Versions from 2025.11 on also need deno or node for YouTube."),
    };
    // The list is joined with newlines, so each empty string makes a blank line between
    // paragraphs.
    auto *text = new QLabel(lines.join(QLatin1Char('\n')));
    text->setWordWrap(true);
    text->setFont(_font(3, false));
    text->setMinimumHeight(_px(160));
    layout->addWidget(text);
    // The panel stays hidden until btn_help is checked; the toggle handler then shows it.
    help_panel->hide();
    _sections_layout->addWidget(help_panel);
}

// This builds one labelled slider row. It returns slider, value label and caption label, the order
// _build_equalizer_section unpacks them in.
std::tuple<QSlider *, QLabel *, QLabel *> MainWindow::_make_eq_slider(QVBoxLayout *parent_layout,
                                                                      const QString &caption,
                                                                      const QString &font_family, int base_pt)
{
    auto *row = new QHBoxLayout;
    auto *caption_label = new QLabel(caption + QLatin1Char(':'));
    QFont caption_font(font_family, base_pt + 1);
    caption_font.setBold(true);
    caption_label->setFont(caption_font);
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setAccessibleName(caption);
    caption_label->setBuddy(slider);
    // The range is -15 to +15 dB in steps of 1, starting flat at 0. _audio_processing_options
    // reads the value as is.
    slider->setRange(-15, 15);
    slider->setValue(0);
    slider->setTickInterval(1);
    slider->setTickPosition(QSlider::TicksBelow);
    auto *value_label = new QLabel(QStringLiteral("0 dB"));
    value_label->setMinimumWidth(_px(52));
    value_label->setFont(QFont(font_family, base_pt + 1));
    row->addWidget(caption_label);
    row->addWidget(slider, 1);
    row->addWidget(value_label);
    parent_layout->addLayout(row);
    // Every value change, each step of a drag included, relabels the row and saves the settings.
    connect(slider, &QSlider::valueChanged, this, [this, value_label](int value) {
        value_label->setText(gain_text(value));
        _persist_settings();
    });
    return {slider, value_label, caption_label};
}

void MainWindow::_build_equalizer_section()
{
    equalizer_panel = new QFrame;
    equalizer_panel->setFrameShape(QFrame::StyledPanel);
    equalizer_panel->setStyleSheet(SECTION_STYLE);
    auto *layout = new QVBoxLayout(equalizer_panel);
    layout->setContentsMargins(_px(12), _px(10), _px(12), _px(10));
    layout->setSpacing(_px(8));

    auto *note = new QLabel(
        QStringLiteral("Optional FFmpeg audio processing. EQ is applied before loudness normalization."));
    note->setWordWrap(true);
    layout->addWidget(note);

    cb_eq_enabled = new QCheckBox(QStringLiteral("Equalizer ON"));
    cb_eq_enabled->setFont(_font(3, true));
    layout->addWidget(cb_eq_enabled);
    cb_eq_normalize = new QCheckBox(QStringLiteral("Normalize sound level"));
    cb_eq_normalize->setFont(_font(1, true));
    layout->addWidget(cb_eq_normalize);

    // Each call appends a row to the panel's layout, so the sliders appear as Output Gain, Bass,
    // Treble.
    std::tie(slider_volume, lbl_volume_value, lbl_volume) =
        _make_eq_slider(layout, QStringLiteral("Output Gain"), retro_family, default_pt);
    std::tie(slider_bass, lbl_bass_value, lbl_bass) =
        _make_eq_slider(layout, QStringLiteral("Bass"), retro_family, default_pt);
    std::tie(slider_treble, lbl_treble_value, lbl_treble) =
        _make_eq_slider(layout, QStringLiteral("Treble"), retro_family, default_pt);

    connect(cb_eq_enabled, &QCheckBox::toggled, this, [this](bool checked) {
        _set_equalizer_controls_enabled(checked);
        _persist_settings();
    });
    connect(cb_eq_normalize, &QCheckBox::toggled, this, [this](bool) { _persist_settings(); });

    _set_equalizer_controls_enabled(false); // only the text changes: the list does not exist yet
    // cb_eq_enabled is left out of this list, so it stays clickable while everything it controls
    // is disabled.
    _equalizer_child_controls = {cb_eq_normalize, lbl_volume, slider_volume, lbl_volume_value, lbl_bass,
                                 slider_bass,     lbl_bass_value, lbl_treble, slider_treble, lbl_treble_value};
    // Now that the list exists, this call disables the listed controls as well.
    _set_equalizer_controls_enabled(false);

    equalizer_panel->hide();
    _sections_layout->addWidget(equalizer_panel);
}

// This sets the checkbox text and the enabled state of every listed control. With an empty list,
// only the text changes.
void MainWindow::_set_equalizer_controls_enabled(bool enabled)
{
    cb_eq_enabled->setText(enabled ? QStringLiteral("Equalizer ON") : QStringLiteral("Equalizer OFF"));
    for (QWidget *control : std::as_const(_equalizer_child_controls))
        control->setEnabled(enabled);
}

// With the equalizer off, default options come back and the normalize box and sliders are ignored.
// Otherwise the flags and all three gains are copied.
AudioProcessingOptions MainWindow::_audio_processing_options() const
{
    AudioProcessingOptions options;
    if (!cb_eq_enabled->isChecked())
        return options;
    options.enabled = true;
    options.normalize = cb_eq_normalize->isChecked();
    options.volume_gain = slider_volume->value();
    options.bass_gain = slider_bass->value();
    options.treble_gain = slider_treble->value();
    return options;
}

void MainWindow::_build_advanced_section()
{
    advanced_panel = new QFrame;
    advanced_panel->setFrameShape(QFrame::StyledPanel);
    advanced_panel->setStyleSheet(SECTION_STYLE);
    advanced_layout = new QVBoxLayout(advanced_panel);
    advanced_layout->setContentsMargins(_px(12), _px(10), _px(12), _px(10));
    advanced_layout->setSpacing(_px(8));

    auto *note = new QLabel(QStringLiteral("These overrides are optional. Leave blank to use bundled tools."));
    note->setWordWrap(true);
    advanced_layout->addWidget(note);

    // This builds one row of label, field, Browse and Clear. field receives the new line edit, and
    // browse and clear become the buttons' slots.
    const auto path_row = [this](const QString &caption, const QString &id, const QString &placeholder,
                                 QLineEdit **field, void (MainWindow::*browse)(), void (MainWindow::*clear)()) {
        auto *row = new QHBoxLayout;
        auto *label = new QLabel(caption);
        label->setFont(_font(1, true));
        *field = new QLineEdit;
        // "yt-dlp path:" → "yt-dlp path", as screen readers announce the field.
        (*field)->setAccessibleName(caption.chopped(1));
        label->setBuddy(*field);
        (*field)->setPlaceholderText(placeholder);
        (*field)->setFont(_font(1, false));
        auto *browse_button = new QPushButton(QStringLiteral("Browse…"));
        browse_button->setFont(_button_font);
        auto *clear_button = new QPushButton(QStringLiteral("Clear"));
        clear_button->setFont(_button_font);
        // The object names come from id, for example "btn_browse_ytdlp" and "btn_clear_ffmpeg".
        browse_button->setObjectName(QStringLiteral("btn_browse_") + id);
        clear_button->setObjectName(QStringLiteral("btn_clear_") + id);
        row->addWidget(label);
        row->addWidget(*field, 1);
        row->addWidget(browse_button);
        row->addWidget(clear_button);
        advanced_layout->addLayout(row);
        // Every keystroke in the field saves the settings.
        connect(*field, &QLineEdit::textChanged, this, [this] { _persist_settings(); });
        connect(browse_button, &QPushButton::clicked, this, browse);
        connect(clear_button, &QPushButton::clicked, this, clear);
    };
    path_row(QStringLiteral("yt-dlp path:"), QStringLiteral("ytdlp"), QStringLiteral("Auto-detect from PATH"), &ed_ytdlp,
             &MainWindow::on_browse_ytdlp, &MainWindow::on_clear_ytdlp);
    path_row(QStringLiteral("FFmpeg path:"), QStringLiteral("ffmpeg"), QStringLiteral("Uses bundled binary by default"), &ed_ffmpeg,
             &MainWindow::on_browse_ffmpeg, &MainWindow::on_clear_ffmpeg);
    // The cookie rows are built after the two path rows, and advanced_layout is already set for
    // them.
    _build_cookie_rows();

    advanced_panel->hide();
    _sections_layout->addWidget(advanced_panel);
}

void MainWindow::on_browse_ytdlp()
{
    const QString path = dialogs().open_file_name(this, QStringLiteral("Select yt-dlp executable"), QString(),
                                                  QStringLiteral("Executables (*.exe *.bat *.cmd);;All files (*)"));
    // A cancelled dialog returns an empty path, which leaves the field unchanged.
    if (path.isEmpty())
        return;
    ed_ytdlp->setText(path);
    _persist_settings();
}

void MainWindow::on_clear_ytdlp()
{
    // An empty field means no override: _yt_dlp_override then returns nullopt.
    ed_ytdlp->clear();
    _persist_settings();
}

void MainWindow::on_browse_ffmpeg()
{
    const QString path = dialogs().open_file_name(this, QStringLiteral("Select FFmpeg executable"), QString(),
                                                  QStringLiteral("Executables (*.exe);;All files (*)"));
    if (path.isEmpty())
        return;
    ed_ffmpeg->setText(path);
    _persist_settings();
}

void MainWindow::on_clear_ffmpeg()
{
    ed_ffmpeg->clear();
    _persist_settings();
}

// Text that is only whitespace counts as no override; otherwise the trimmed text is returned.
// on_start snapshots this value for the whole run.
std::optional<QString> MainWindow::_yt_dlp_override() const
{
    const QString text = ed_ytdlp->text().trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

std::optional<QString> MainWindow::_ffmpeg_override() const
{
    // Example: "  /opt/ffmpeg  " comes back as "/opt/ffmpeg", and "   " comes back as nullopt.
    const QString text = ed_ffmpeg->text().trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace tunwick
