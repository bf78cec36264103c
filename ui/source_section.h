#pragma once

// The rows that say what to read and where to write: the CSV export, the
// output folder, the audio format and what else a run writes.

#include "core/model/library_options.h"
#include "ui/window_look.h"

#include <QString>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QVBoxLayout;

namespace tunwick {

class SourceSection : public QWidget
{
    Q_OBJECT

public:
    explicit SourceSection(const WindowLook &look, QWidget *parent = nullptr);

    // What the rows show: the two paths as typed, the format and what else a run writes.
    struct Options
    {
        QString csv_text;
        QString output_text;
        QString format = QStringLiteral("m4a"); // "m4a" or "mp3"
        bool write_m3u8 = false;
        bool write_m3u = true;
        bool embed_album_art = true;
        bool skip_downloaded = true;
        LibraryOptions library;
    };
    Options options() const;
    // Shows options without reporting them as changed (a format other than
    // "m4a" and "mp3" leaves the choice as it is).
    void set_options(const Options &options);
    // The CSV field emptied, as by hand; the keyboard's focus in it.
    void clear_csv();
    void focus_csv();

    // The fields' paths, absolute: "~", quotes, a dragged-in file:// address
    // and a relative path are understood (normalize_input_path); "" when empty.
    QString csv_path() const;
    QString output_folder() const;
    // "m4a" or "mp3".
    QString format() const;
    bool write_m3u8() const;
    bool write_m3u() const;
    bool embed_album_art() const;
    // Keep the tracks whose files an earlier run left in the playlist folder.
    bool skip_downloaded() const;
    // "ReplayGain tags", "Lyrics (.lrc)" and "Files in:".
    LibraryOptions library_options() const;

    void on_browse_csv();
    void on_browse_out();
    void on_open_output();

    QLineEdit *ed_csv() const { return _ed_csv; }
    QLineEdit *ed_out() const { return _ed_out; }
    QRadioButton *rb_m4a() const { return _rb_m4a; }
    QRadioButton *rb_mp3() const { return _rb_mp3; }
    QCheckBox *cb_m3u8() const { return _cb_m3u8; }
    QCheckBox *cb_m3u_plain() const { return _cb_m3u_plain; }
    QCheckBox *cb_album_art() const { return _cb_album_art; }
    QCheckBox *cb_skip_downloaded() const { return _cb_skip_downloaded; }
    QCheckBox *cb_replaygain() const { return _cb_replaygain; }
    QCheckBox *cb_lyrics() const { return _cb_lyrics; }
    // "Files in:": its items carry folder_layout_text ("playlist", "artist-album").
    QComboBox *combo_layout() const { return _combo_layout; }
    QButtonGroup *grp_fmt() const { return _grp_fmt; }

Q_SIGNALS:
    // A file or folder was picked in its dialog (not typed).
    void sig_path_chosen();
    // The other format was chosen; once per switch.
    void sig_format_changed();
    // "Skip tracks already downloaded" was ticked or unticked.
    void sig_skip_downloaded_changed();
    // "ReplayGain tags", "Lyrics (.lrc)" or "Files in:" changed.
    void sig_library_options_changed();

private:
    void _build_csv_row(const WindowLook &look, QVBoxLayout *layout);
    void _build_output_row(const WindowLook &look, QVBoxLayout *layout);
    void _build_format_row(const WindowLook &look, QVBoxLayout *layout);

    QLineEdit *_ed_csv = nullptr;
    QLineEdit *_ed_out = nullptr;
    QRadioButton *_rb_m4a = nullptr;
    QRadioButton *_rb_mp3 = nullptr;
    QCheckBox *_cb_m3u8 = nullptr;
    QCheckBox *_cb_m3u_plain = nullptr;
    QCheckBox *_cb_album_art = nullptr;
    QCheckBox *_cb_skip_downloaded = nullptr;
    QCheckBox *_cb_replaygain = nullptr;
    QCheckBox *_cb_lyrics = nullptr;
    QComboBox *_combo_layout = nullptr;
    QButtonGroup *_grp_fmt = nullptr;
};

} // namespace tunwick
