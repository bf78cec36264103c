/*
 * Builds the equalizer panel, hidden at first: an on/off switch, a normalize box and three gain
 * sliders. It also converts between these controls and Options. Each change made through a control
 * emits sig_changed, while set_options fills the controls under QSignalBlocker so a restore
 * reports no change. The switch relabels itself and enables or disables every other control
 * through _equalizer_child_controls. Options::audio_processing copies the settings only when the
 * equalizer is on.
 */
#include "ui/equalizer_section.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace tunwick {

QString eq_gain_text(int value)
{
    // "+3 dB", "-12 dB" (ASCII hyphen-minus) or "0 dB".
    if (value == 0)
        return QStringLiteral("0 dB");
    // A negative value already carries its minus sign from QString::number, so only positive
    // values get a "+".
    return (value > 0 ? QStringLiteral("+") : QString()) + QString::number(value) + QStringLiteral(" dB");
}

EqualizerSection::EqualizerSection(const WindowLook &look, QWidget *parent) : QFrame(parent), _look(look)
{
    setFrameShape(QFrame::StyledPanel);
    setStyleSheet(SECTION_STYLE);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(_look.px(12), _look.px(10), _look.px(12), _look.px(10));
    layout->setSpacing(_look.px(8));

    auto *note =
        new QLabel(QStringLiteral("Optional FFmpeg audio processing. EQ is applied before loudness normalization."));
    note->setWordWrap(true);
    layout->addWidget(note);

    _cb_eq_enabled = new QCheckBox(QStringLiteral("Equalizer ON"));
    _cb_eq_enabled->setObjectName(QStringLiteral("cb_eq_enabled"));
    _cb_eq_enabled->setFont(_look.font(3, true));
    layout->addWidget(_cb_eq_enabled);
    _cb_eq_normalize = new QCheckBox(QStringLiteral("Normalize sound level"));
    _cb_eq_normalize->setObjectName(QStringLiteral("cb_eq_normalize"));
    _cb_eq_normalize->setFont(_look.font(1, true));
    layout->addWidget(_cb_eq_normalize);

    // std::tie unpacks the tuple in _make_eq_slider's order: slider, value label, caption label.
    std::tie(_slider_volume, _lbl_volume_value, _lbl_volume) =
        _make_eq_slider(layout, QStringLiteral("Output Gain"), _look.retro_family, _look.default_pt);
    std::tie(_slider_bass, _lbl_bass_value, _lbl_bass) =
        _make_eq_slider(layout, QStringLiteral("Bass"), _look.retro_family, _look.default_pt);
    std::tie(_slider_treble, _lbl_treble_value, _lbl_treble) =
        _make_eq_slider(layout, QStringLiteral("Treble"), _look.retro_family, _look.default_pt);
    _slider_volume->setObjectName(QStringLiteral("slider_volume"));
    _slider_bass->setObjectName(QStringLiteral("slider_bass"));
    _slider_treble->setObjectName(QStringLiteral("slider_treble"));

    connect(_cb_eq_enabled, &QCheckBox::toggled, this, [this](bool checked) {
        _set_equalizer_controls_enabled(checked);
        Q_EMIT sig_changed();
    });
    connect(_cb_eq_normalize, &QCheckBox::toggled, this, [this](bool) { Q_EMIT sig_changed(); });

    _set_equalizer_controls_enabled(false); // only the text changes: the list does not exist yet
    _equalizer_child_controls = {_cb_eq_normalize, _lbl_volume,      _slider_volume,  _lbl_volume_value,
                                 _lbl_bass,        _slider_bass,     _lbl_bass_value, _lbl_treble,
                                 _slider_treble,   _lbl_treble_value};
    // Now that the list is filled, the child controls also start disabled, matching the unchecked
    // switch.
    _set_equalizer_controls_enabled(false);

    hide();
}

std::tuple<QSlider *, QLabel *, QLabel *> EqualizerSection::_make_eq_slider(QVBoxLayout *parent_layout,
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
    // QSlider clamps any value set outside -15 to 15, which set_options relies on when it shows a
    // stored gain.
    slider->setRange(-15, 15);
    slider->setValue(0);
    slider->setTickInterval(1);
    slider->setTickPosition(QSlider::TicksBelow);
    auto *value_label = new QLabel(QStringLiteral("0 dB"));
    value_label->setMinimumWidth(_look.px(52));
    value_label->setFont(QFont(font_family, base_pt + 1));
    row->addWidget(caption_label);
    row->addWidget(slider, 1);
    row->addWidget(value_label);
    parent_layout->addLayout(row);
    // Keeps the value label in step with the slider; set_options blocks this handler and sets the
    // label itself.
    connect(slider, &QSlider::valueChanged, this, [this, value_label](int value) {
        value_label->setText(eq_gain_text(value));
        Q_EMIT sig_changed();
    });
    return {slider, value_label, caption_label};
}

void EqualizerSection::_set_equalizer_controls_enabled(bool enabled)
{
    _cb_eq_enabled->setText(enabled ? QStringLiteral("Equalizer ON") : QStringLiteral("Equalizer OFF"));
    for (QWidget *control : std::as_const(_equalizer_child_controls))
        control->setEnabled(enabled);
}

AudioProcessingOptions EqualizerSection::Options::audio_processing() const
{
    AudioProcessingOptions options;
    // When off, the result keeps AudioProcessingOptions' own defaults, so stored gains and
    // normalize are not passed on.
    if (!enabled)
        return options;
    options.enabled = true;
    options.normalize = normalize;
    options.volume_gain = volume_gain;
    options.bass_gain = bass_gain;
    options.treble_gain = treble_gain;
    return options;
}

EqualizerSection::Options EqualizerSection::options() const
{
    Options options;
    options.enabled = _cb_eq_enabled->isChecked();
    options.normalize = _cb_eq_normalize->isChecked();
    options.volume_gain = _slider_volume->value();
    options.bass_gain = _slider_bass->value();
    options.treble_gain = _slider_treble->value();
    return options;
}

void EqualizerSection::set_options(const Options &options)
{
    {
        // Blocking toggled keeps sig_changed quiet and also skips the switch's enabling handler,
        // which is why _set_equalizer_controls_enabled is called directly afterwards.
        const QSignalBlocker quiet_switch(_cb_eq_enabled);
        const QSignalBlocker quiet_normalize(_cb_eq_normalize);
        _cb_eq_enabled->setChecked(options.enabled);
        _cb_eq_normalize->setChecked(options.normalize);
    }
    _set_equalizer_controls_enabled(options.enabled);
    const auto show_gain = [](QSlider *slider, QLabel *label, int value) {
        const QSignalBlocker quiet(slider);
        slider->setValue(value);
        // The label reads the slider back rather than using value, so a stored gain of 20 shows as
        // "+15 dB", the clamped value.
        label->setText(eq_gain_text(slider->value()));
    };
    show_gain(_slider_volume, _lbl_volume_value, options.volume_gain);
    show_gain(_slider_bass, _lbl_bass_value, options.bass_gain);
    show_gain(_slider_treble, _lbl_treble_value, options.treble_gain);
}

} // namespace tunwick
