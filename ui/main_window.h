#pragma once

#include "core/records.h"

#include <QFont>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QMap>

#include <optional>

class QButtonGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QThread;
class QVBoxLayout;

namespace tunwick {

class PipelineWorker;

// Row colours of the status column.
inline const QColor YELLOW{255, 244, 179}; // statuses beginning "Skipped"
inline const QColor RED{255, 205, 210};    // statuses beginning "Fail"
inline const QColor GREEN{200, 230, 201};  // statuses beginning "Done"

// The application's only top-level window.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    double _compute_scale_factor() const;
    int _px(int value) const;
    QSize _clamp_to_screen(int width, int height) const;

    void on_browse_csv();
    void on_browse_out();
    void on_open_output();

    // Saves the window's choices (and, when allowed, the CSV and output paths).
    void _persist_settings(bool include_paths = false);

    // Window state shared by the parts of the window.
    double _scale = 1.0;
    PipelineWorker *worker = nullptr;
    QList<Track> tracks;
    int total = 0;
    QMap<int, TrackResult> track_results;
    QMap<int, QPushButton *> action_buttons;
    std::optional<QString> last_playlist_name;
    bool _allow_path_persist = false;
    QThread *cookie_check_worker = nullptr;
    int _row_icon_size = 28;
    QIcon _default_track_icon;
    QFont _button_font;
    QString retro_family;
    int default_pt = 9;

    // Controls other parts of the window reach.
    QLineEdit *ed_csv = nullptr;
    QLineEdit *ed_out = nullptr;
    QRadioButton *rb_m4a = nullptr;
    QRadioButton *rb_mp3 = nullptr;
    QCheckBox *cb_m3u8 = nullptr;
    QCheckBox *cb_m3u_plain = nullptr;
    QCheckBox *cb_album_art = nullptr;
    QButtonGroup *grp_fmt = nullptr;
    QPushButton *btn_start = nullptr;
    QPushButton *btn_stop = nullptr;
    QPushButton *btn_clear = nullptr;
    QTableWidget *table = nullptr;
    QLabel *lbl_log = nullptr;
    QProgressBar *progress = nullptr;
    QFrame *resolve_box = nullptr;
    QLabel *resolve_header = nullptr;
    QVBoxLayout *resolve_items_layout = nullptr;
    QVBoxLayout *central_layout = nullptr;

private:
    QFont _font(int offset, bool bold) const;
    void _build_title_row();
    void _build_link_row();
    void _build_csv_row();
    void _build_output_row();
    void _build_format_row();
    void _build_run_row();
    void _build_table();
    void _build_status_rows();
    void _build_resolution_panel();
    void _after_path_chosen();
    void _load_last_session();
};

} // namespace tunwick
