#include "ui/main_window.h"

#include "core/platform/paths.h"
#include "ui/dialogs.h"
#include "ui/first_paint.h"
#include "ui/link_label.h"
#include "ui/style.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace tunwick {

namespace {

// The CSV export service's start page.
const QString EXPORT_SERVICE_URL = QStringLiteral("https://www.tunemymusic.com/home");
// The open sections keep this much of their height in view (unscaled
// pixels), or no less than the floor on a short screen.
constexpr int SECTIONS_MINIMUM_HEIGHT = 150;
constexpr int SECTIONS_SCROLL_FLOOR = 72;

} // namespace

MainWindow::MainWindow(WindowEnvironment environment) : _environment(std::move(environment))
{
    _look.scale = _compute_scale_factor();
    setWindowTitle(QStringLiteral("Tunwick"));

    const QSize minimum = _clamp_to_screen(760, 520);
    const QSize start = _clamp_to_screen(_px(980), _px(640));
    _declared_minimum = minimum;
    setMinimumSize(minimum);
    resize(std::max(minimum.width(), start.width()), std::max(minimum.height(), start.height()));

    _look.row_icon_size = _px(28);
    // The logo and the row icon share one image of the icon file, of the
    // logo's size. The window's own icon is not painted inside it: start-up
    // sets it once the window is on screen.
    const std::optional<QString> icon_path = app_icon_path();
    QPixmap icon_pixmap;
    if (icon_path) {
        icon_pixmap = WindowLook::icon_source(*icon_path, _px(56));
        if (!icon_pixmap.isNull())
            _look.default_track_icon = WindowLook::sharp_icon(icon_pixmap, _look.row_icon_size);
    }

    auto *central = new QWidget(this);
    setCentralWidget(central);
    _central_layout = new QVBoxLayout(central);
    _central_layout->setSpacing(_px(8));

    _look.retro_family = retro_font_family(resource_base());
    _look.default_pt = std::max(font().pointSize(), 9);
    setFont(QFont(_look.retro_family, _look.default_pt));
    _look.button_font = _look.font(2, true);

    central->setStyleSheet(build_style_sheet(_look.retro_family, [this](int value) { return _px(value); }));

    // Top to bottom, in the order Tab follows.
    QHBoxLayout *title_row = _build_title_row(icon_path.has_value(), icon_pixmap);
    _build_link_row(title_row);
    _build_sections_area();
    _source = new SourceSection(_look);
    _central_layout->addWidget(_source);
    _run = new RunSection(_look);
    _central_layout->addWidget(_run, 1);

    WindowParts parts{this, _source, &_equalizer, &_tool_paths, &_cookies, _run};
    _settings = new WindowSettings(parts, this);
    parts.settings = _settings;
    _controller = new RunController(parts, _run->model(), this);
    _resolution = new ResolutionPanel(_look, parts, _run->model());
    _controller->set_resolution_panel(_resolution);
    _central_layout->addWidget(_resolution);

    // Tab reads the window as the eye does: the export link and the section
    // toggles at the top come before the CSV row (they were built first, but
    // joined the window after the rows below them).
    QWidget *before_csv = _source->ed_csv()->previousInFocusChain();
    QWidget *previous = before_csv;
    for (QWidget *widget :
         {static_cast<QWidget *>(centralWidget()->findChild<QLabel *>(QStringLiteral("lbl_export_link"))),
          static_cast<QWidget *>(_btn_help), static_cast<QWidget *>(_btn_equalizer),
          static_cast<QWidget *>(_btn_advanced)}) {
        if (!widget || widget == before_csv)
            continue;
        QWidget::setTabOrder(previous, widget);
        previous = widget;
    }

    _wire_sections();
    _settings->_load_last_session();
    // A restored browser has its profile list read and its cookie test
    // prepared now, as the cookie rows show them: they are built for it.
    if (_cookies.options().browser)
        _cookies.section();
    // A person starts with the CSV: the keyboard does too.
    _source->focus_csv();
    _restoring = false;
    _fit_minimum_to_content();
    // The cookie test of the restored choice runs once the window is on screen.
    after_first_paint(this, [this] {
        if (CookieSection *cookies = _cookies.built())
            cookies->_start_deferred_check();
    });
}

MainWindow::~MainWindow()
{
    // A cookie test, wider search, manual download or preflight check still
    // running is handed over, never destroyed with the window.
    if (CookieSection *cookies = _cookies.built())
        cookies->_shutdown_cookie_worker(500);
    _resolution->_shutdown_resolution_workers(0);
    _controller->_detach_preflight();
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
    return _look.px(value);
}

QSize MainWindow::_clamp_to_screen(int width, int height) const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return clamp_to_available(width, height, std::nullopt);
    return clamp_to_available(width, height, screen->availableGeometry().size());
}

QFrame *MainWindow::help_panel() const
{
    return _help;
}

QFrame *MainWindow::equalizer_panel() const
{
    return _equalizer.built();
}

QHBoxLayout *MainWindow::_build_title_row(bool has_icon_file, const QPixmap &icon_pixmap)
{
    auto *row = new QHBoxLayout;
    auto *logo = new QLabel;
    logo->setStyleSheet(QStringLiteral("background: transparent;"));
    logo->setAlignment(Qt::AlignCenter);
    const int side = _px(56);
    if (!has_icon_file) {
        logo->setFixedSize(side, side);
    } else if (!icon_pixmap.isNull()) {
        logo->setPixmap(WindowLook::sharp_icon(icon_pixmap, side).pixmap(side, side));
        logo->setFixedSize(side, side);
    }
    row->addWidget(logo);
    row->addSpacing(_px(12));
    auto *title = new QLabel(QStringLiteral("Tunwick"));
    title->setFont(_look.font(10, true));
    title->setStyleSheet(QStringLiteral("color: #000000;"));
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(title);
    row->addStretch();
    _central_layout->addLayout(row);
    return row;
}

void MainWindow::_build_link_row(QHBoxLayout *title_row)
{
    // The export link stands at the right of the title, the section toggles
    // in a row of their own: the link and the three toggles side by side are
    // wider than the window at its smallest.
    auto *row = new QHBoxLayout;
    // Rich-text links take their colour from the palette, not from the label's
    // style sheet, so the anchor carries the same rule inline.
    auto *link = new LinkLabel(QStringLiteral("<a href=\"%1\" style=\"color: #000080; text-decoration: none;\">"
                                              "TuneMyMusic (export CSV)</a>")
                                   .arg(EXPORT_SERVICE_URL));
    link->setObjectName(QStringLiteral("lbl_export_link"));
    link->setTextFormat(Qt::RichText);
    link->setFont(_look.font(3, true));
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Links leave through the dialog seam, which hands them to the system browser.
    link->setOpenExternalLinks(false);
    connect(link, &QLabel::linkActivated, this, [](const QString &target) { dialogs().open_url(QUrl(target)); });
    link->setStyleSheet(QStringLiteral("a { color: #000080; text-decoration: none; }"));
    title_row->addWidget(link, 0, Qt::AlignVCenter);
    row->addStretch();
    _build_section_toggles(row);
    _central_layout->addLayout(row);
}

void MainWindow::_build_section_toggles(QHBoxLayout *link_row)
{
    const auto make_toggle = [&](const QString &collapsed, const char *name) {
        auto *button = new QToolButton;
        button->setObjectName(QLatin1String(name));
        button->setText(collapsed);
        button->setCheckable(true);
        button->setChecked(false);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setFont(_look.button_font);
        link_row->addWidget(button);
        return button;
    };
    _btn_help = make_toggle(QStringLiteral("How to export CSV ▸"), "btn_help");
    _btn_equalizer = make_toggle(QStringLiteral("EQUALIZER ▸"), "btn_equalizer");
    _btn_advanced = make_toggle(QStringLiteral("Advanced Settings ▸"), "btn_advanced");
}

void MainWindow::_build_sections_area()
{
    // The open sections share one scrolling area; it shrinks before the table does.
    _sections_scroll = new QScrollArea;
    _sections_scroll->setWidgetResizable(true);
    _sections_scroll->setFrameShape(QFrame::NoFrame);
    _sections_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _sections_scroll->setMinimumHeight(_px(SECTIONS_SCROLL_FLOOR));
    // Tab goes to the controls inside, which the area scrolls into view; the area itself is no stop.
    _sections_scroll->setFocusPolicy(Qt::NoFocus);
    auto *sections = new QWidget;
    _sections_layout = new QVBoxLayout(sections);
    _sections_layout->setContentsMargins(0, 0, 0, 0);
    _sections_layout->setSpacing(_px(8));
    _sections_scroll->setWidget(sections);
    _sections_scroll->hide();
    _central_layout->addWidget(_sections_scroll);
}

void MainWindow::_build_help_section()
{
    _help = new HelpSection(_look);
    _help->hide();
    _sections_layout->insertWidget(0, _help);
    _place_sections_in_tab_order();
}

void MainWindow::_build_equalizer_section()
{
    auto *equalizer = new EqualizerSection(_look);
    equalizer->hide();
    _sections_layout->insertWidget(_help ? 1 : 0, equalizer);
    _equalizer.attach(equalizer);
    connect(equalizer, &EqualizerSection::sig_changed, this, [this] { _settings->_persist_settings(); });
    _place_sections_in_tab_order();
}

void MainWindow::_build_advanced_section()
{
    // The tool paths and the cookie source share one section.
    _advanced_panel = new QFrame;
    _advanced_panel->setFrameShape(QFrame::StyledPanel);
    _advanced_panel->setStyleSheet(SECTION_STYLE);
    auto *layout = new QVBoxLayout(_advanced_panel);
    layout->setContentsMargins(_px(12), _px(10), _px(12), _px(10));
    layout->setSpacing(_px(8));
    auto *tool_paths = new ToolPathsSection(_look);
    layout->addWidget(tool_paths);
    auto *cookies = new CookieSection(_look, _environment, tool_paths);
    layout->addWidget(cookies);
    _advanced_panel->hide();
    _sections_layout->addWidget(_advanced_panel);
    // The tool paths first: the cookie test that a restored browser prepares runs their yt-dlp.
    _tool_paths.attach(tool_paths);
    _cookies.attach(cookies);
    const auto persist = [this] { _settings->_persist_settings(); };
    connect(tool_paths, &ToolPathsSection::sig_changed, this, persist);
    connect(cookies, &CookieSection::sig_changed, this, persist);
    _place_sections_in_tab_order();
}

void MainWindow::_place_sections_in_tab_order()
{
    // Built later than the rows below them, the sections would come last;
    // they go right after the toggles, in their order on screen.
    QWidget *previous = _btn_advanced;
    for (QWidget *section : {static_cast<QWidget *>(_help), static_cast<QWidget *>(_equalizer.built()),
                             static_cast<QWidget *>(_advanced_panel)}) {
        if (!section)
            continue;
        QList<QWidget *> chain;
        for (QWidget *widget = section->nextInFocusChain(); widget != section && section->isAncestorOf(widget);
             widget = widget->nextInFocusChain())
            if (widget->focusPolicy() != Qt::NoFocus)
                chain << widget;
        for (QWidget *widget : std::as_const(chain)) {
            QWidget::setTabOrder(previous, widget);
            previous = widget;
        }
    }
}

void MainWindow::_wire_sections()
{
    // Each toggle shows or hides its own section, built when first opened; the three are independent.
    const auto bind = [this](QToolButton *button, std::function<QWidget *()> panel, const QString &name) {
        connect(button, &QToolButton::toggled, this, [this, button, panel, name](bool checked) {
            panel()->setVisible(checked);
            button->setText(name + (checked ? QStringLiteral(" ▾") : QStringLiteral(" ▸")));
            _update_sections_visibility();
        });
    };
    bind(
        _btn_help,
        [this]() -> QWidget * {
            if (!_help)
                _build_help_section();
            return _help;
        },
        QStringLiteral("How to export CSV"));
    bind(
        _btn_equalizer, [this]() -> QWidget * { return _equalizer.section(); }, QStringLiteral("EQUALIZER"));
    bind(
        _btn_advanced,
        [this]() -> QWidget * {
            _tool_paths.section();
            return _advanced_panel;
        },
        QStringLiteral("Advanced Settings"));

    // Every change of a kept choice saves; a picked path saves the paths too.
    const auto persist = [this] { _settings->_persist_settings(); };
    connect(_source, &SourceSection::sig_format_changed, this, persist);
    connect(_source, &SourceSection::sig_skip_downloaded_changed, this, persist);
    connect(_source, &SourceSection::sig_library_options_changed, this, persist);
    connect(_source, &SourceSection::sig_path_chosen, this, &MainWindow::_after_path_chosen);

    connect(_run, &RunSection::sig_start, _controller, &RunController::on_start);
    connect(_run, &RunSection::sig_stop, _controller, &RunController::on_stop);
    connect(_run, &RunSection::sig_try_now, _controller, &RunController::on_try_now);
    connect(_run, &RunSection::sig_clear, _controller, &RunController::on_clear);
    connect(_run, &RunSection::sig_open_alternatives, _resolution, &ResolutionPanel::on_open_alternatives);
    connect(_controller, &RunController::sig_table_replaced, _resolution, &ResolutionPanel::on_table_replaced);
    // What the panel does to a row's result goes into the table's model, and the playlists follow.
    TrackTableModel *rows = _run->model();
    connect(_resolution, &ResolutionPanel::sig_row_options, rows, &TrackTableModel::set_options);
    connect(_resolution, &ResolutionPanel::sig_manual_result, this, [this, rows](int row, const ManualResult &record) {
        rows->merge_manual(row, record);
        _controller->rewrite_playlists();
    });
    connect(_resolution, &ResolutionPanel::sig_skipped, this, [this, rows](int row) {
        rows->mark_removed(row);
        _controller->rewrite_playlists();
    });
    connect(_resolution, &ResolutionPanel::sig_visibility_changed, this, &MainWindow::_update_sections_visibility);
}

void MainWindow::_after_path_chosen()
{
    _run->set_clearable(true);
    _settings->set_allow_path_persist(true);
    _settings->_persist_settings(true);
}

void MainWindow::_update_sections_visibility()
{
    const bool any_open = _btn_help->isChecked() || _btn_equalizer->isChecked() || _btn_advanced->isChecked();
    // The height to go back to, taken before the open sections' room is added.
    if (any_open && _height_before_sections < 0 && !_restoring)
        _height_before_sections = height();
    _sections_scroll->setVisible(any_open);
    // The open sections keep a few lines in view (they scroll for the rest).
    _sections_scroll->widget()->layout()->activate();
    _sections_scroll->setMinimumHeight(
        std::min(_sections_scroll->widget()->sizeHint().height(), _px(SECTIONS_MINIMUM_HEIGHT)));
    _fit_minimum_to_content();
    if (!any_open && _height_before_sections >= 0) {
        // Every section closed: back to the height the window had before they made it grow.
        const int height = _height_before_sections;
        _height_before_sections = -1;
        // Once the layout has let go of the closed sections' room.
        QTimer::singleShot(0, this, [this, height] {
            _fit_minimum_to_content();
            if (!isMaximized() && !isFullScreen() && this->height() > height)
                resize(width(), std::max(height, minimumHeight()));
        });
        return;
    }
    _grow_to_fit();
}

void MainWindow::_fit_minimum_to_content()
{
    // What the window shows now needs this much room; below it the layout
    // would lay rows over one another. Never more than the screen offers: on
    // a short screen the open sections, then the resolution panel, give up
    // height and scroll instead.
    const auto needed = [this] {
        centralWidget()->layout()->activate();
        layout()->activate();
        return layout()->minimumSize();
    };
    _resolution->_fit_height();
    const int screen_height = _clamp_to_screen(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX).height();
    QSize wanted = needed();
    const QList<QPair<QWidget *, int>> yielding{{_sections_scroll, _px(SECTIONS_SCROLL_FLOOR)},
                                                {_resolution, _px(ResolutionPanel::MINIMUM_HEIGHT)}};
    for (const auto &[area, floor] : yielding) {
        const int excess = wanted.height() - screen_height;
        if (excess <= 0)
            break;
        if (area->isHidden())
            continue;
        area->setMinimumHeight(std::max(floor, area->minimumHeight() - excess));
        wanted = needed();
    }
    const QSize fitted = _clamp_to_screen(std::max(wanted.width(), _declared_minimum.width()),
                                          std::max(wanted.height(), _declared_minimum.height()));
    setMinimumSize(fitted.expandedTo(_declared_minimum));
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
    if (limit.height() > height()) {
        resize(width(), limit.height());
    }
}

void MainWindow::_stop_listening_to_workers()
{
    // Whatever a worker still reports, or a check still returns, no longer
    // reaches the window: no summary, no warning, no save, no rewrite.
    _controller->_stop_listening();
    if (CookieSection *cookies = _cookies.built())
        cookies->_stop_listening();
    _resolution->_stop_listening();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    _stop_listening_to_workers();
    _controller->_shutdown_run();
    if (CookieSection *cookies = _cookies.built())
        cookies->_shutdown_cookie_worker(500);
    _resolution->_shutdown_resolution_workers(1000);
    event->accept();
}

} // namespace tunwick
