#include "ui/main_window.h"

#include "core/platform/paths.h"
#include "ui/dialogs.h"
#include "ui/style.h"
#include "ui/thread_shutdown.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QSlider>
#include <QToolButton>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tunwick {

namespace {

// The CSV export service's start page.
const QString EXPORT_SERVICE_URL = QStringLiteral("https://www.tunemymusic.com/home");

} // namespace

MainWindow::MainWindow(WindowEnvironment environment_in) : environment(std::move(environment_in))
{
    _scale = _compute_scale_factor();
    setWindowTitle(QStringLiteral("Tunwick"));

    const QSize minimum = _clamp_to_screen(760, 520);
    const QSize start = _clamp_to_screen(_px(980), _px(640));
    setMinimumSize(minimum);
    resize(std::max(minimum.width(), start.width()), std::max(minimum.height(), start.height()));

    _row_icon_size = _px(28);
    // The icon file is found and read once; the window icon, the row icon and the logo share it.
    const std::optional<QString> icon_path = app_icon_path();
    QPixmap icon_pixmap;
    if (icon_path) {
        setWindowIcon(QIcon(*icon_path));
        icon_pixmap.load(*icon_path);
        if (!icon_pixmap.isNull())
            _default_track_icon = _sharp_icon(icon_pixmap, _row_icon_size);
    }

    auto *central = new QWidget(this);
    setCentralWidget(central);
    central_layout = new QVBoxLayout(central);
    central_layout->setSpacing(_px(8));

    retro_family = retro_font_family(resource_base());
    default_pt = std::max(font().pointSize(), 9);
    setFont(QFont(retro_family, default_pt));
    _button_font = _font(2, true);

    central->setStyleSheet(build_style_sheet(retro_family, [this](int value) { return _px(value); }));

    _build_title_row(icon_path.has_value(), icon_pixmap);
    _build_link_row();

    // The open sections share one scrolling area; it shrinks before the table does.
    sections_scroll = new QScrollArea;
    sections_scroll->setWidgetResizable(true);
    sections_scroll->setFrameShape(QFrame::NoFrame);
    sections_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sections_scroll->setMinimumHeight(_px(72));
    auto *sections = new QWidget;
    _sections_layout = new QVBoxLayout(sections);
    _sections_layout->setContentsMargins(0, 0, 0, 0);
    _sections_layout->setSpacing(_px(8));
    sections_scroll->setWidget(sections);
    sections_scroll->hide();
    central_layout->addWidget(sections_scroll);
    _build_help_section();
    _build_equalizer_section();
    _build_advanced_section();
    _build_csv_row();
    _build_output_row();
    _build_format_row();
    _build_run_row();
    _build_table();
    _build_status_rows();
    _build_resolution_panel();

    _name_controls();
    _load_last_session();
    _restoring = false;
}

void MainWindow::_name_controls()
{
    // Every control is found by its name (accessibility tools, tests).
    struct Named
    {
        QWidget *widget;
        const char *name;
    };
    const Named named[] = {
        {ed_csv, "ed_csv"}, {ed_out, "ed_out"}, {rb_m4a, "rb_m4a"}, {rb_mp3, "rb_mp3"}, {cb_m3u8, "cb_m3u8"},
        {cb_m3u_plain, "cb_m3u_plain"}, {cb_album_art, "cb_album_art"},
        {cb_skip_downloaded, "cb_skip_downloaded"}, {btn_start, "btn_start"},
        {btn_stop, "btn_stop"}, {btn_clear, "btn_clear"}, {table, "table"}, {lbl_log, "lbl_log"},
        {progress, "progress"}, {btn_help, "btn_help"}, {btn_equalizer, "btn_equalizer"},
        {btn_advanced, "btn_advanced"}, {cb_eq_enabled, "cb_eq_enabled"}, {cb_eq_normalize, "cb_eq_normalize"},
        {slider_volume, "slider_volume"}, {slider_bass, "slider_bass"}, {slider_treble, "slider_treble"},
        {ed_ytdlp, "ed_ytdlp"}, {ed_ffmpeg, "ed_ffmpeg"}, {combo_cookies, "combo_cookies"},
        {combo_profile, "combo_profile"}, {ed_cookies_file, "ed_cookies_file"},
        {lbl_cookie_status, "lbl_cookie_status"}};
    for (const Named &entry : named)
        entry.widget->setObjectName(QLatin1String(entry.name));
}

MainWindow::~MainWindow()
{
    // A cookie test, wider search or manual download still running is handed
    // over, never destroyed with the window.
    _shutdown_cookie_worker(500);
    _shutdown_resolution_workers(0);
    if (_preflight_thread && _preflight_thread->isRunning())
        detach_running_thread(_preflight_thread);
}

QFont MainWindow::_font(int offset, bool bold) const
{
    QFont f(retro_family, default_pt + offset);
    f.setBold(bold);
    return f;
}

double MainWindow::_compute_scale_factor() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return scale_for_dpi(std::nullopt);
    return scale_for_dpi(screen->logicalDotsPerInch());
}

int MainWindow::_px(int value) const
{
    return scaled_px(value, _scale);
}

QSize MainWindow::_clamp_to_screen(int width, int height) const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return clamp_to_available(width, height, std::nullopt);
    return clamp_to_available(width, height, screen->availableGeometry().size());
}

void MainWindow::_build_title_row(bool has_icon_file, const QPixmap &icon_pixmap)
{
    auto *row = new QHBoxLayout;
    auto *logo = new QLabel;
    logo->setStyleSheet(QStringLiteral("background: transparent;"));
    logo->setAlignment(Qt::AlignCenter);
    const int side = _px(56);
    if (!has_icon_file) {
        logo->setFixedSize(side, side);
    } else if (!icon_pixmap.isNull()) {
        logo->setPixmap(_sharp_icon(icon_pixmap, side).pixmap(side, side));
        logo->setFixedSize(side, side);
    }
    row->addWidget(logo);
    row->addSpacing(_px(12));
    auto *title = new QLabel(QStringLiteral("Tunwick"));
    title->setFont(_font(10, true));
    title->setStyleSheet(QStringLiteral("color: #000000;"));
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(title);
    row->addStretch();
    central_layout->addLayout(row);
}

void MainWindow::_build_link_row()
{
    auto *row = new QHBoxLayout;
    // Rich-text links take their colour from the palette, not from the label's
    // style sheet, so the anchor carries the same rule inline.
    auto *link = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color: #000080; text-decoration: none;\">"
                                           "TuneMyMusic (export CSV)</a>")
                                .arg(EXPORT_SERVICE_URL));
    link->setObjectName(QStringLiteral("lbl_export_link"));
    link->setTextFormat(Qt::RichText);
    link->setFont(_font(3, true));
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Links leave through the dialog seam, which hands them to the system browser.
    link->setOpenExternalLinks(false);
    connect(link, &QLabel::linkActivated, this, [](const QString &target) { dialogs().open_url(QUrl(target)); });
    link->setStyleSheet(QStringLiteral("a { color: #000080; text-decoration: none; }"));
    row->addWidget(link);
    row->addStretch();
    _build_section_toggles(row);
    central_layout->addLayout(row);
}

void MainWindow::_build_csv_row()
{
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("CSV:"));
    label->setFont(_font(2, true));
    ed_csv = new QLineEdit;
    ed_csv->setAccessibleName(QStringLiteral("CSV"));
    label->setBuddy(ed_csv);
    ed_csv->setPlaceholderText(QStringLiteral("Path to 'My Spotify Library.csv'"));
    ed_csv->setFont(_font(1, false));
    auto *browse = new QPushButton(QStringLiteral("Browse…"));
    browse->setObjectName(QStringLiteral("btn_browse_csv"));
    browse->setFont(_button_font);
    connect(browse, &QPushButton::clicked, this, &MainWindow::on_browse_csv);
    row->addWidget(label);
    row->addWidget(ed_csv, 1);
    row->addWidget(browse);
    central_layout->addLayout(row);
}

void MainWindow::_build_output_row()
{
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("Output:"));
    label->setFont(_font(2, true));
    ed_out = new QLineEdit;
    ed_out->setAccessibleName(QStringLiteral("Output"));
    label->setBuddy(ed_out);
    ed_out->setPlaceholderText(QStringLiteral("Output folder"));
    ed_out->setFont(_font(1, false));
    auto *choose = new QPushButton(QStringLiteral("Choose…"));
    choose->setObjectName(QStringLiteral("btn_browse_out"));
    choose->setFont(_button_font);
    connect(choose, &QPushButton::clicked, this, &MainWindow::on_browse_out);
    auto *open = new QPushButton(QStringLiteral("Open"));
    open->setObjectName(QStringLiteral("btn_open_output"));
    open->setFont(_button_font);
    connect(open, &QPushButton::clicked, this, &MainWindow::on_open_output);
    row->addWidget(label);
    row->addWidget(ed_out, 1);
    row->addWidget(choose);
    row->addWidget(open);
    central_layout->addLayout(row);
}

void MainWindow::_build_format_row()
{
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("Format & Options:"));
    label->setFont(_font(2, true));
    rb_m4a = new QRadioButton(QStringLiteral("m4a (AAC, preferred)"));
    rb_mp3 = new QRadioButton(QStringLiteral("mp3"));
    cb_m3u8 = new QCheckBox(QStringLiteral("Write .m3u8"));
    cb_m3u_plain = new QCheckBox(QStringLiteral("Write .m3u"));
    cb_album_art = new QCheckBox(QStringLiteral("Embed album art"));
    cb_skip_downloaded = new QCheckBox(QStringLiteral("Skip tracks already downloaded"));
    cb_skip_downloaded->setToolTip(
        QStringLiteral("Tracks whose files an earlier run left in the playlist folder are kept as they are, "
                       "without searching or downloading them again."));
    for (QWidget *w :
         std::initializer_list<QWidget *>{rb_m4a, rb_mp3, cb_m3u8, cb_m3u_plain, cb_album_art, cb_skip_downloaded})
        w->setFont(_font(2, false));
    rb_m4a->setChecked(true);
    cb_m3u_plain->setChecked(true);
    cb_album_art->setChecked(true);
    cb_skip_downloaded->setChecked(true);
    connect(cb_skip_downloaded, &QCheckBox::toggled, this, [this](bool) { _persist_settings(); });
    grp_fmt = new QButtonGroup(this);
    grp_fmt->setExclusive(true);
    grp_fmt->addButton(rb_m4a);
    grp_fmt->addButton(rb_mp3);
    // Only the button that becomes checked saves, so one switch saves once.
    connect(grp_fmt, &QButtonGroup::buttonToggled, this, [this](QAbstractButton *, bool checked) {
        if (checked)
            _persist_settings();
    });
    row->addWidget(label);
    row->addSpacing(_px(8));
    row->addWidget(rb_m4a);
    row->addWidget(rb_mp3);
    row->addSpacing(_px(16));
    row->addWidget(cb_m3u8);
    row->addWidget(cb_m3u_plain);
    row->addWidget(cb_album_art);
    row->addWidget(cb_skip_downloaded);
    row->addStretch();
    central_layout->addLayout(row);
}

void MainWindow::_build_run_row()
{
    auto *row = new QHBoxLayout;
    btn_start = new QPushButton(QStringLiteral("Start"));
    btn_stop = new QPushButton(QStringLiteral("Stop"));
    btn_clear = new QPushButton(QStringLiteral("Clear"));
    for (QPushButton *b : {btn_start, btn_stop, btn_clear}) {
        b->setFont(_font(3, true));
        row->addWidget(b);
    }
    btn_stop->setEnabled(false);
    btn_clear->setEnabled(false);
    connect(btn_start, &QPushButton::clicked, this, &MainWindow::on_start);
    connect(btn_stop, &QPushButton::clicked, this, &MainWindow::on_stop);
    connect(btn_clear, &QPushButton::clicked, this, &MainWindow::on_clear);
    row->addStretch();
    central_layout->addLayout(row);
}

void MainWindow::_build_table()
{
    table = new QTableWidget(0, 4);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("#"), QStringLiteral("Title"), QStringLiteral("Status"), QStringLiteral("Actions")});
    table->verticalHeader()->setVisible(false);
    QHeaderView *header = table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    header->setFont(_font(2, true));
    table->setIconSize(QSize(_row_icon_size, _row_icon_size));
    // One height for every row, without a resize pass per row.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(_row_icon_size + _px(8));
    // Whatever else is open, the table keeps its header and three rows.
    table->setMinimumHeight(header->sizeHint().height() + 3 * table->verticalHeader()->defaultSectionSize()
                            + 2 * table->frameWidth() + _px(4));
    central_layout->addWidget(table, 1);
    // Rows coming into view get their buttons.
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _materialize_row_buttons(); });
    connect(table->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { _materialize_row_buttons(); });
}

void MainWindow::_build_status_rows()
{
    lbl_log = new QLabel;
    lbl_log->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long message must not widen the window: it is cut at the edge, whole in the tooltip.
    lbl_log->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    central_layout->addWidget(lbl_log);

    progress = new QProgressBar;
    progress->setMinimum(0);
    progress->setValue(0);
    progress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    central_layout->addWidget(progress);
}

void MainWindow::_build_resolution_panel()
{
    resolve_box = new QFrame;
    resolve_box->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(resolve_box);
    layout->setContentsMargins(_px(12), _px(10), _px(12), _px(10));
    layout->setSpacing(_px(6));
    resolve_header = new QLabel(QStringLiteral("Alternative matches pending"));
    layout->addWidget(resolve_header);
    resolve_items_layout = new QVBoxLayout;
    resolve_items_layout->setSpacing(_px(8));
    layout->addLayout(resolve_items_layout);
    resolve_box->hide();
    // The panel scrolls once its items need more room than the window can give.
    resolve_scroll = new QScrollArea;
    resolve_scroll->setWidgetResizable(true);
    resolve_scroll->setFrameShape(QFrame::NoFrame);
    resolve_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    resolve_scroll->setMinimumHeight(_px(96));
    resolve_scroll->setWidget(resolve_box);
    resolve_box->hide(); // setWidget shows it
    resolve_scroll->hide();
    central_layout->addWidget(resolve_scroll);
}

void MainWindow::_update_sections_visibility()
{
    const bool any_open = !help_panel->isHidden() || !equalizer_panel->isHidden() || !advanced_panel->isHidden();
    sections_scroll->setVisible(any_open);
    resolve_scroll->setVisible(!resolve_box->isHidden());
    _grow_to_fit();
}

void MainWindow::_grow_to_fit()
{
    if (_restoring || isMaximized() || isFullScreen())
        return;
    centralWidget()->layout()->activate();
    const int wanted = sizeHint().height();
    if (wanted <= height())
        return;
    const QSize limit = _clamp_to_screen(width(), wanted);
    if (limit.height() > height())
        resize(width(), limit.height());
}

void MainWindow::_set_status_line(const QString &text)
{
    lbl_log->setText(text);
    lbl_log->setToolTip(text);
}

QIcon MainWindow::_sharp_icon(const QPixmap &source, int side) const
{
    // Drawn at the screen's pixel density, so it stays sharp at 150–200 %.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal ratio = std::max<qreal>(1.0, screen ? screen->devicePixelRatio() : 1.0);
    const int device_side = static_cast<int>(std::ceil(side * ratio));
    QPixmap scaled = source.scaled(device_side, device_side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return QIcon(scaled);
}

void MainWindow::_after_path_chosen()
{
    btn_clear->setEnabled(true);
    _allow_path_persist = true;
    _persist_settings(true);
}

void MainWindow::on_browse_csv()
{
    const QString path = dialogs().open_file_name(this, QStringLiteral("Select CSV"), QString(),
                                                  QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty())
        return;
    ed_csv->setText(path);
    _after_path_chosen();
}

void MainWindow::on_browse_out()
{
    const QString path =
        dialogs().existing_directory(this, QStringLiteral("Select Output Folder"), QString());
    if (path.isEmpty())
        return;
    ed_out->setText(path);
    _after_path_chosen();
}

void MainWindow::on_open_output()
{
    const QString path = ed_out->text().trimmed();
    if (path.isEmpty()) {
        show_information(this, QStringLiteral("No folder"), QStringLiteral("Select an output folder first."));
        return;
    }
    const QFileInfo info(path);
    if (!info.exists() || !info.isDir()) {
        show_warning(this, QStringLiteral("Missing folder"),
                     QStringLiteral("The selected output folder does not exist."));
        return;
    }
    dialogs().open_url(QUrl::fromLocalFile(info.absoluteFilePath()));
}

} // namespace tunwick
