#pragma once

// The EQUALIZER section: the switch, loudness normalisation and the three
// gains that the conversion receives as FFmpeg audio processing.

#include "core/model/records.h"
#include "ui/window_look.h"

#include <QFrame>
#include <QList>

#include <tuple>

class QCheckBox;
class QLabel;
class QSlider;
class QVBoxLayout;

namespace tunwick {

// An equalizer gain as its value label shows it: "+3 dB", "-12 dB" or "0 dB".
QString eq_gain_text(int value);

class EqualizerSection : public QFrame
{
    Q_OBJECT

public:
    explicit EqualizerSection(const WindowLook &look, QWidget *parent = nullptr);

    // The switch, normalisation and the three gains (-15 to 15 dB), kept
    // while the switch is off.
    struct Options
    {
        bool enabled = false;
        bool normalize = false;
        int volume_gain = 0;
        int bass_gain = 0;
        int treble_gain = 0;

        // What the conversion receives: nothing while the equalizer is off.
        AudioProcessingOptions audio_processing() const;
    };
    Options options() const;
    // Shows options without reporting them as changed.
    void set_options(const Options &options);

    // The switch's text, and every control below it usable or not.
    void _set_equalizer_controls_enabled(bool enabled);

    QCheckBox *cb_eq_enabled() const { return _cb_eq_enabled; }
    QCheckBox *cb_eq_normalize() const { return _cb_eq_normalize; }
    QSlider *slider_volume() const { return _slider_volume; }
    QSlider *slider_bass() const { return _slider_bass; }
    QSlider *slider_treble() const { return _slider_treble; }
    QLabel *lbl_volume() const { return _lbl_volume; }
    QLabel *lbl_bass() const { return _lbl_bass; }
    QLabel *lbl_treble() const { return _lbl_treble; }
    QLabel *lbl_volume_value() const { return _lbl_volume_value; }
    QLabel *lbl_bass_value() const { return _lbl_bass_value; }
    QLabel *lbl_treble_value() const { return _lbl_treble_value; }
    // The controls the switch turns on and off.
    const QList<QWidget *> &child_controls() const { return _equalizer_child_controls; }

Q_SIGNALS:
    // A choice changed that the settings keep.
    void sig_changed();

private:
    std::tuple<QSlider *, QLabel *, QLabel *> _make_eq_slider(QVBoxLayout *parent_layout, const QString &caption,
                                                              const QString &font_family, int base_pt);

    WindowLook _look;
    QCheckBox *_cb_eq_enabled = nullptr;
    QCheckBox *_cb_eq_normalize = nullptr;
    QLabel *_lbl_volume = nullptr;
    QSlider *_slider_volume = nullptr;
    QLabel *_lbl_volume_value = nullptr;
    QLabel *_lbl_bass = nullptr;
    QSlider *_slider_bass = nullptr;
    QLabel *_lbl_bass_value = nullptr;
    QLabel *_lbl_treble = nullptr;
    QSlider *_slider_treble = nullptr;
    QLabel *_lbl_treble_value = nullptr;
    QList<QWidget *> _equalizer_child_controls;
};

} // namespace tunwick
