#pragma once

// The application's only top-level window, composed of its sections: the
// source and format rows, the run controls and track table, the resolution
// panel, the help, equalizer and advanced sections (tool paths and cookies),
// the run controller behind them and the settings that keep their choices.

#include "ui/cookie_section.h"
#include "ui/equalizer_section.h"
#include "ui/help_section.h"
#include "ui/resolution_panel.h"
#include "ui/run_controller.h"
#include "ui/run_section.h"
#include "ui/source_section.h"
#include "ui/tool_paths_section.h"
#include "ui/window_look.h"
#include "ui/window_parts.h"
#include "ui/window_settings.h"

#include <QMainWindow>

class QFrame;
class QHBoxLayout;
class QPixmap;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tunwick {

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(WindowEnvironment environment = {});
    ~MainWindow() override;

    double _compute_scale_factor() const;
    int _px(int value) const;
    QSize _clamp_to_screen(int width, int height) const;
    const WindowLook &look() const { return _look; }

    // The help, equalizer and advanced sections are built when first opened
    // (the advanced one also when a restored browser needs its cookie test,
    // or a run fetches the tools): nullptr until then.
    HelpSection *help_section() const { return _help; }
    EqualizerSection *equalizer_section() const { return _equalizer.built(); }
    ToolPathsSection *tool_paths_section() const { return _tool_paths.built(); }
    CookieSection *cookie_section() const { return _cookies.built(); }
    SourceSection *source_section() const { return _source; }
    RunSection *run_section() const { return _run; }
    ResolutionPanel *resolution_panel() const { return _resolution; }
    RunController *run_controller() const { return _controller; }
    WindowSettings *window_settings() const { return _settings; }

    // The section toggles beside the export link, and the sections they show.
    QToolButton *btn_help() const { return _btn_help; }
    QToolButton *btn_equalizer() const { return _btn_equalizer; }
    QToolButton *btn_advanced() const { return _btn_advanced; }
    QFrame *help_panel() const;
    QFrame *equalizer_panel() const;
    QFrame *advanced_panel() const { return _advanced_panel; }
    // The open sections scroll inside it, so the table always keeps a few rows.
    QScrollArea *sections_scroll() const { return _sections_scroll; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Returns the title row, which the export link joins.
    QHBoxLayout *_build_title_row(bool has_icon_file, const QPixmap &icon_pixmap);
    void _build_link_row(QHBoxLayout *title_row);
    void _build_section_toggles(QHBoxLayout *link_row);
    void _build_sections_area();
    void _build_help_section();
    void _build_equalizer_section();
    void _build_advanced_section();
    // A section built after the window: Tab reaches it where it stands on
    // screen, after the toggles and the sections above it.
    void _place_sections_in_tab_order();
    void _wire_sections();
    void _after_path_chosen();
    void _update_sections_visibility();
    // Makes the window tall enough for what it shows now, within the screen.
    void _grow_to_fit();
    // The minimum size: the declared one (760 × 520, within the screen), or
    // more while the open sections or the resolution panel need it.
    void _fit_minimum_to_content();
    void _stop_listening_to_workers();

    WindowLook _look;
    QVBoxLayout *_central_layout = nullptr;
    QToolButton *_btn_help = nullptr;
    QToolButton *_btn_equalizer = nullptr;
    QToolButton *_btn_advanced = nullptr;
    QScrollArea *_sections_scroll = nullptr;
    QVBoxLayout *_sections_layout = nullptr; // inside _sections_scroll
    QFrame *_advanced_panel = nullptr;

    // What the cookie rows learn from the computer, once they are built.
    WindowEnvironment _environment;
    HelpSection *_help = nullptr;
    SectionSlot<EqualizerSection> _equalizer{[this] { _build_equalizer_section(); }};
    SectionSlot<ToolPathsSection> _tool_paths{[this] { _build_advanced_section(); }};
    SectionSlot<CookieSection> _cookies{[this] { _build_advanced_section(); }};
    SourceSection *_source = nullptr;
    RunSection *_run = nullptr;
    ResolutionPanel *_resolution = nullptr;
    RunController *_controller = nullptr;
    WindowSettings *_settings = nullptr;

    // True while the constructor builds and restores: the window does not grow then.
    bool _restoring = true;
    QSize _declared_minimum;
    // The height before an opened section made the window taller, given back
    // once every section is closed again (-1: it has not grown).
    int _height_before_sections = -1;
};

} // namespace tunwick
