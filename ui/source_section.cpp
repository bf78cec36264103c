/*
 * Builds the form above the run: the CSV path, the output folder, and the format and library
 * options, laid out in three blocks. options() reads every control into one Options value.
 * set_options() writes one back with all signals blocked, so restoring saved settings fires none
 * of this section's change signals. Changes made by the user report through separate signals:
 * sig_format_changed, sig_skip_downloaded_changed, sig_library_options_changed, and
 * sig_path_chosen after a browse dialog. Paths are normalized only when read through csv_path()
 * and output_folder().
 */
#include "ui/source_section.h"

#include "core/platform/input_path.h"
#include "ui/dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace tunwick {

// The three blocks are stacked top to bottom in this order, with no outer margin, so the window
// that holds the section decides the spacing around it.
SourceSection::SourceSection(const WindowLook &look, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(look.px(8));
    _build_csv_row(look, layout);
    _build_output_row(look, layout);
    _build_format_row(look, layout);
}

void SourceSection::_build_csv_row(const WindowLook &look, QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("CSV:"));
    label->setFont(look.font(2, true));
    _ed_csv = new QLineEdit;
    _ed_csv->setObjectName(QStringLiteral("ed_csv"));
    _ed_csv->setAccessibleName(QStringLiteral("CSV"));
    label->setBuddy(_ed_csv);
    _ed_csv->setPlaceholderText(QStringLiteral("Path to 'My Spotify Library.csv'"));
    _ed_csv->setFont(look.font(1, false));
    auto *browse = new QPushButton(QStringLiteral("Browse…"));
    browse->setObjectName(QStringLiteral("btn_browse_csv"));
    browse->setFont(look.button_font);
    // Browsing fills the field and emits sig_path_chosen only when a file is actually picked.
    connect(browse, &QPushButton::clicked, this, &SourceSection::on_browse_csv);
    row->addWidget(label);
    row->addWidget(_ed_csv, 1);
    row->addWidget(browse);
    layout->addLayout(row);
}

void SourceSection::_build_output_row(const WindowLook &look, QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("Output:"));
    label->setFont(look.font(2, true));
    _ed_out = new QLineEdit;
    _ed_out->setObjectName(QStringLiteral("ed_out"));
    _ed_out->setAccessibleName(QStringLiteral("Output"));
    label->setBuddy(_ed_out);
    _ed_out->setPlaceholderText(QStringLiteral("Output folder"));
    _ed_out->setFont(look.font(1, false));
    auto *choose = new QPushButton(QStringLiteral("Choose…"));
    choose->setObjectName(QStringLiteral("btn_browse_out"));
    choose->setFont(look.button_font);
    connect(choose, &QPushButton::clicked, this, &SourceSection::on_browse_out);
    auto *open = new QPushButton(QStringLiteral("Open"));
    open->setObjectName(QStringLiteral("btn_open_output"));
    open->setFont(look.button_font);
    // Open checks the folder before it asks the desktop to show it; see on_open_output.
    connect(open, &QPushButton::clicked, this, &SourceSection::on_open_output);
    row->addWidget(label);
    row->addWidget(_ed_out, 1);
    row->addWidget(choose);
    row->addWidget(open);
    layout->addLayout(row);
}

void SourceSection::_build_format_row(const WindowLook &look, QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("Format & Options:"));
    label->setFont(look.font(2, true));
    _rb_m4a = new QRadioButton(QStringLiteral("m4a (AAC, preferred)"));
    _rb_mp3 = new QRadioButton(QStringLiteral("mp3"));
    _cb_m3u8 = new QCheckBox(QStringLiteral("Write .m3u8"));
    _cb_m3u_plain = new QCheckBox(QStringLiteral("Write .m3u"));
    _cb_album_art = new QCheckBox(QStringLiteral("Embed album art"));
    _cb_skip_downloaded = new QCheckBox(QStringLiteral("Skip tracks already downloaded"));
    _cb_skip_downloaded->setToolTip(
        QStringLiteral("Tracks whose files an earlier run left in the playlist folder are kept as they are, "
                       "without searching or downloading them again."));
    _cb_replaygain = new QCheckBox(QStringLiteral("ReplayGain tags"));
    _cb_replaygain->setToolTip(
        QStringLiteral("Measures each file's loudness and writes REPLAYGAIN_TRACK_GAIN and REPLAYGAIN_TRACK_PEAK, "
                       "so that players even out the volume without altering the audio."));
    _cb_lyrics = new QCheckBox(QStringLiteral("Lyrics (.lrc)"));
    _cb_lyrics->setToolTip(
        QStringLiteral("Asks LRCLIB (lrclib.net) for each track's lyrics: synced lyrics go to a .lrc file beside "
                       "the audio, the text into its tags."));
    auto *layout_label = new QLabel(QStringLiteral("Files in:"));
    _combo_layout = new QComboBox;
    // Each item stores the layout's text form as its data. set_options and library_options look
    // items up by that data, never by index or caption, so the captions and the item order can
    // change freely.
    _combo_layout->addItem(QStringLiteral("playlist folder"), folder_layout_text(FolderLayout::Playlist));
    _combo_layout->addItem(QStringLiteral("Artist / Album folders"), folder_layout_text(FolderLayout::ArtistAlbum));
    _combo_layout->setToolTip(
        QStringLiteral("Artist / Album folders: every file goes to {output}/{album artist}/{album}/, and the "
                       "playlists in their playlist's folder point to them."));
    layout_label->setBuddy(_combo_layout);
    _cb_replaygain->setObjectName(QStringLiteral("cb_replaygain"));
    _combo_layout->setObjectName(QStringLiteral("combo_layout"));
    _cb_lyrics->setObjectName(QStringLiteral("cb_lyrics"));
    for (QWidget *w : std::initializer_list<QWidget *>{_cb_replaygain, _cb_lyrics, layout_label, _combo_layout})
        w->setFont(look.font(2, false));
    // All three library controls report through one argument-less signal; listeners read
    // library_options() for the new state.
    connect(_cb_replaygain, &QCheckBox::toggled, this, [this](bool) { Q_EMIT sig_library_options_changed(); });
    connect(_cb_lyrics, &QCheckBox::toggled, this, [this](bool) { Q_EMIT sig_library_options_changed(); });
    connect(_combo_layout, &QComboBox::currentIndexChanged, this,
            [this](int) { Q_EMIT sig_library_options_changed(); });
    _rb_m4a->setObjectName(QStringLiteral("rb_m4a"));
    _rb_mp3->setObjectName(QStringLiteral("rb_mp3"));
    _cb_m3u8->setObjectName(QStringLiteral("cb_m3u8"));
    _cb_m3u_plain->setObjectName(QStringLiteral("cb_m3u_plain"));
    _cb_album_art->setObjectName(QStringLiteral("cb_album_art"));
    _cb_skip_downloaded->setObjectName(QStringLiteral("cb_skip_downloaded"));
    for (QWidget *w : std::initializer_list<QWidget *>{_rb_m4a, _rb_mp3, _cb_m3u8, _cb_m3u_plain, _cb_album_art,
                                                       _cb_skip_downloaded})
        w->setFont(look.font(2, false));
    // Defaults: m4a, .m3u, album art and skipping downloaded tracks are on. .m3u8, ReplayGain and
    // lyrics are off. The layout starts at the first item, the playlist folder.
    _rb_m4a->setChecked(true);
    _cb_m3u_plain->setChecked(true);
    _cb_album_art->setChecked(true);
    _cb_skip_downloaded->setChecked(true);
    connect(_cb_skip_downloaded, &QCheckBox::toggled, this, [this](bool) { Q_EMIT sig_skip_downloaded_changed(); });
    _grp_fmt = new QButtonGroup(this);
    // Exclusive, so once m4a is checked exactly one of the two format buttons is checked at any
    // time; format() relies on this.
    _grp_fmt->setExclusive(true);
    _grp_fmt->addButton(_rb_m4a);
    _grp_fmt->addButton(_rb_mp3);
    // Only the button that becomes checked reports, so one switch reports once.
    connect(_grp_fmt, &QButtonGroup::buttonToggled, this, [this](QAbstractButton *, bool checked) {
        // Switching from m4a to mp3 toggles both buttons. The unchecked one arrives with checked
        // false and is ignored.
        if (checked)
            Q_EMIT sig_format_changed();
    });
    // The options take two rows under one label: in one row they are wider
    // than the window at its smallest.
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(look.px(4));
    // The label takes column 0 of row 0 only. The three option rows go in column 1, each with its
    // own leading spacing and a trailing stretch, so they stay left-aligned.
    grid->addWidget(label, 0, 0);
    row->addSpacing(look.px(8));
    row->addWidget(_rb_m4a);
    row->addWidget(_rb_mp3);
    row->addSpacing(look.px(16));
    row->addWidget(_cb_m3u8);
    row->addWidget(_cb_m3u_plain);
    row->addStretch();
    grid->addLayout(row, 0, 1);
    auto *second = new QHBoxLayout;
    second->addSpacing(look.px(8));
    second->addWidget(_cb_album_art);
    second->addWidget(_cb_skip_downloaded);
    second->addStretch();
    grid->addLayout(second, 1, 1);
    auto *third = new QHBoxLayout;
    third->addSpacing(look.px(8));
    third->addWidget(_cb_replaygain);
    third->addWidget(_cb_lyrics);
    third->addSpacing(look.px(16));
    third->addWidget(layout_label);
    third->addWidget(_combo_layout);
    third->addStretch();
    grid->addLayout(third, 2, 1);
    // Column 1 takes all the extra width, so the label column keeps its natural width.
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
}

SourceSection::Options SourceSection::options() const
{
    Options options;
    // The raw field texts are stored as typed. Normalization happens only in csv_path() and
    // output_folder().
    options.csv_text = _ed_csv->text();
    options.output_text = _ed_out->text();
    options.format = format();
    options.write_m3u8 = write_m3u8();
    options.write_m3u = write_m3u();
    options.embed_album_art = embed_album_art();
    options.skip_downloaded = skip_downloaded();
    options.library = library_options();
    return options;
}

void SourceSection::set_options(const Options &options)
{
    const QList<QObject *> controls{_ed_csv,        _ed_out,    _rb_m4a,       _rb_mp3,
                                    _grp_fmt,       _cb_m3u8,   _cb_m3u_plain, _cb_album_art,
                                    _cb_replaygain, _cb_lyrics, _combo_layout, _cb_skip_downloaded};
    std::vector<QSignalBlocker> quiet;
    quiet.reserve(controls.size());
    for (QObject *control : controls)
        quiet.emplace_back(control);
    _ed_csv->setText(options.csv_text);
    _ed_out->setText(options.output_text);
    // A format other than "m4a" or "mp3" leaves the radio buttons as they were.
    if (options.format == QLatin1String("m4a"))
        _rb_m4a->setChecked(true);
    else if (options.format == QLatin1String("mp3"))
        _rb_mp3->setChecked(true);
    _cb_m3u8->setChecked(options.write_m3u8);
    _cb_m3u_plain->setChecked(options.write_m3u);
    _cb_album_art->setChecked(options.embed_album_art);
    _cb_skip_downloaded->setChecked(options.skip_downloaded);
    _cb_replaygain->setChecked(options.library.replaygain);
    _cb_lyrics->setChecked(options.library.lyrics);
    // findData returns -1 for a layout with no item, and max(0, …) turns that into the first item,
    // the playlist folder.
    _combo_layout->setCurrentIndex(std::max(0, _combo_layout->findData(folder_layout_text(options.library.layout))));
}

void SourceSection::clear_csv()
{
    _ed_csv->clear();
}

void SourceSection::focus_csv()
{
    _ed_csv->setFocus(Qt::OtherFocusReason);
}

QString SourceSection::csv_path() const
{
    return normalize_input_path(_ed_csv->text());
}

QString SourceSection::output_folder() const
{
    return normalize_input_path(_ed_out->text());
}

QString SourceSection::format() const
{
    // Anything but m4a reads as mp3, which holds because the exclusive group always has one of the
    // two checked.
    return _rb_m4a->isChecked() ? QStringLiteral("m4a") : QStringLiteral("mp3");
}

bool SourceSection::write_m3u8() const
{
    return _cb_m3u8->isChecked();
}

bool SourceSection::write_m3u() const
{
    return _cb_m3u_plain->isChecked();
}

bool SourceSection::embed_album_art() const
{
    return _cb_album_art->isChecked();
}

bool SourceSection::skip_downloaded() const
{
    return _cb_skip_downloaded->isChecked();
}

LibraryOptions SourceSection::library_options() const
{
    LibraryOptions options;
    options.replaygain = _cb_replaygain->isChecked();
    options.lyrics = _cb_lyrics->isChecked();
    // The combo's data is parsed back into a layout. A value that does not parse falls back to
    // Playlist.
    options.layout = folder_layout_from_text(_combo_layout->currentData().toString()).value_or(FolderLayout::Playlist);
    return options;
}

void SourceSection::on_browse_csv()
{
    // The dialog opens at a folder derived from the field's current text. An empty result means
    // the dialog was cancelled: the field keeps its text and no signal is sent.
    const QString path =
        dialogs().open_file_name(window(), QStringLiteral("Select CSV"), dialog_start_folder(_ed_csv->text()),
                                 QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty())
        return;
    _ed_csv->setText(path);
    Q_EMIT sig_path_chosen();
}

void SourceSection::on_browse_out()
{
    const QString path = dialogs().existing_directory(window(), QStringLiteral("Select Output Folder"),
                                                      dialog_start_folder(_ed_out->text(), true));
    if (path.isEmpty())
        return;
    _ed_out->setText(path);
    Q_EMIT sig_path_chosen();
}

void SourceSection::on_open_output()
{
    // This uses the normalized path. Empty text gets an information box, and a path that is
    // missing or is a file gets a warning. Otherwise the absolute path is opened as a local file
    // URL.
    const QString path = output_folder();
    if (path.isEmpty()) {
        show_information(window(), QStringLiteral("No folder"), QStringLiteral("Select an output folder first."));
        return;
    }
    const QFileInfo info(path);
    if (!info.exists() || !info.isDir()) {
        show_warning(window(), QStringLiteral("Missing folder"),
                     QStringLiteral("The selected output folder does not exist."));
        return;
    }
    dialogs().open_url(QUrl::fromLocalFile(info.absoluteFilePath()));
}

} // namespace tunwick
