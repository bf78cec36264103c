#pragma once

#include "core/cookies/browsers.h"
#include "core/model/manual_result.h"
#include "core/run/preflight.h"
#include "core/model/records.h"
#include "ui/pipeline_worker.h"
#include "ui/resolution_record.h"

#include <QFont>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>
#include <tuple>

class QButtonGroup;
class QPixmap;
class QHBoxLayout;
class QSlider;
class QToolButton;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTableWidget;
class QThread;
class QTimer;
class QVBoxLayout;

namespace tunwick {


// Row colours of the status column.
inline const QColor YELLOW{255, 244, 179}; // statuses beginning "Skipped"
inline const QColor RED{255, 205, 210};    // statuses beginning "Fail"
inline const QColor GREEN{200, 230, 201};  // statuses beginning "Done"

// An equalizer gain as its value label shows it: "+3 dB", "-12 dB" or "0 dB".
QString eq_gain_text(int value);

class CookiesCheckWorker;

// What the window learns from the computer it runs on. The default describes
// this process; tests pass their own before the window restores its session.
struct WindowEnvironment
{
    // Installed browsers and their profiles. Its platform also decides the
    // Windows-only rules of the cookie test.
    BrowserContext browsers = current_browser_context();
    // Called with every cookie test worker before it starts (tests replace its tools).
    std::function<void(CookiesCheckWorker *)> configure_cookie_worker;
};

// The application's only top-level window.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(WindowEnvironment environment = {});
    ~MainWindow() override;

    WindowEnvironment environment;

    double _compute_scale_factor() const;
    int _px(int value) const;
    QSize _clamp_to_screen(int width, int height) const;

    // Run control.
    void on_start();
    // The second half of Start, once the checks that run off the window's
    // thread have come back.
    void on_preflight_done(const tunwick::PreflightCheckResult &preflight);
    void on_stop();
    void on_clear();
    void on_row_status(int row, const QString &status);
    void on_progress(int processed, int total);
    void on_track_result(int row, const tunwick::TrackResult &result);
    void on_done(const QString &message, const QList<tunwick::Track> &done,
                 const QList<tunwick::SkippedTrack> &skipped, const QList<tunwick::FailedTrack> &failed);
    void _update_track_icon(int row, const std::optional<QByteArray> &cover);
    QList<Track> _collect_tracks_preview();
    void _shutdown_thread(QThread *thread, int wait_ms = 1500);
    // The "Download Summary" text.
    QString _summary_text(const QList<Track> &done, const QList<SkippedTrack> &skipped,
                          const QList<FailedTrack> &failed) const;

    // The row's "Alternatives" button, made on first need (rows get theirs as
    // they come into view); nullptr outside the table.
    QPushButton *_row_action_button(int row);
    void _set_row_action_enabled(int row, bool enabled);
    bool _row_action_is_enabled(int row) const;
    void _materialize_row_buttons();

    // Cookie source chosen in the advanced section, as yt-dlp takes it.
    std::optional<QString> _cookies_browser() const;
    std::optional<QString> _cookies_file() const;
    // Refills the profile list for the chosen browser and tests the result.
    // hold_notifications keeps the list's own change handler quiet for the
    // whole call (the session restore fills it without saving).
    void _refresh_profiles(const std::optional<QString> &stored_profile = std::nullopt,
                           bool hold_notifications = false);
    void on_cookies_browser_changed();
    void on_profile_changed();
    void on_cookies_file_changed(const QString &text);
    void on_browse_cookies_file();
    void on_clear_cookies_file();
    void _set_cookie_status(const QString &text, std::optional<bool> ok);
    void _start_cookie_check();

    // Resolution panel: rescuing or dropping a row's track by hand.
    void on_open_alternatives(int row);
    void on_resolution_options(int row, const tunwick::Track &track, const QList<tunwick::Candidate> &options);
    ResolutionRecord _create_resolution_item(int row, const Track &track, const QList<Candidate> &options);
    static QList<Candidate> _merge_options(const QList<Candidate> &existing, const QList<Candidate> &incoming);
    void _refresh_option_combo(ResolutionRecord &record);
    static QString _format_option(const Candidate &candidate);
    void on_refresh_alternatives(int row);
    void on_alternatives_fetched(int row, const QList<tunwick::Candidate> &options, const QString &error);
    void on_resolution_download(int row);
    void on_resolution_skip(int row);
    void on_resolution_close(int row);
    void on_resolution_finished(int row, const tunwick::ManualResult &record);
    void _clear_resolution_panel();
    // Called with each wider search and each manual download before it starts;
    // tests use them to replace the search client or the thumbnail wait.
    std::function<void(AlternativesFetchWorker *)> configure_alternatives_worker;
    std::function<void(SingleDownloadWorker *)> configure_download_worker;
    // Counts the tables: every Start that rebuilds the table and every Clear
    // begins a new one. Workers of the resolution panel carry the number of the
    // table they were started for; their results for an earlier table are dropped.
    int table_generation() const { return _table_generation; }

    // The preflight checks Start runs; tests may replace them.
    std::function<PreflightCheckResult(const std::optional<QString> &, const std::optional<QString> &)>
        preflight_runner;
    // Called with each pipeline worker before it starts; tests use it to replace its search client.
    std::function<void(PipelineWorker *)> configure_worker;

    void on_browse_csv();
    void on_browse_out();
    void on_open_output();

    // Saves the window's choices (and, when asked, the CSV and output paths).
    void _persist_settings(bool include_paths = false);

    // The status line below the table; the whole text is also its tooltip,
    // since a long message is cut at the window's edge.
    void _set_status_line(const QString &text);
    // Makes the window tall enough for what it shows now, within the screen.
    void _grow_to_fit();

    // Playlist files rebuilt from the table's downloaded rows.
    void _rewrite_playlists();
    void _write_playlist_file(const QString &output_folder, const QString &playlist_name,
                              const QList<QPair<Track, QString>> &entries, const QString &suffix,
                              const QString &encoding);
    void _remove_playlist_file(const QString &output_folder, const QString &playlist_name, const QString &suffix);

    // Help, equalizer and tool-path sections.
    std::tuple<QSlider *, QLabel *, QLabel *> _make_eq_slider(QVBoxLayout *parent_layout, const QString &caption,
                                                              const QString &font_family, int base_pt);
    void _set_equalizer_controls_enabled(bool enabled);
    AudioProcessingOptions _audio_processing_options() const;
    void on_browse_ytdlp();
    void on_clear_ytdlp();
    void on_browse_ffmpeg();
    void on_clear_ffmpeg();
    std::optional<QString> _yt_dlp_override() const;
    std::optional<QString> _ffmpeg_override() const;

    // Window state shared by the parts of the window.
    double _scale = 1.0;
    PipelineWorker *worker = nullptr;
    QList<Track> tracks;
    int total = 0;
    QMap<int, TrackResult> track_results;
    QMap<int, QPushButton *> action_buttons; // the buttons made so far
    QList<bool> _row_action_enabled;          // every row's button state
    QMap<int, ResolutionRecord> resolve_items;
    std::optional<QString> last_playlist_name;
    bool _allow_path_persist = false;
    CookiesCheckWorker *cookie_check_worker = nullptr; // the current cookie test
    QTimer *_cookie_check_delay = nullptr;             // the pause after typing a cookies path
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
    QCheckBox *cb_skip_downloaded = nullptr;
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
    // The open sections and the resolution panel scroll inside these, so the
    // table always keeps a few rows.
    QScrollArea *sections_scroll = nullptr;
    QScrollArea *resolve_scroll = nullptr;

    QToolButton *btn_help = nullptr;
    QToolButton *btn_equalizer = nullptr;
    QToolButton *btn_advanced = nullptr;
    QFrame *help_panel = nullptr;
    QFrame *equalizer_panel = nullptr;
    QFrame *advanced_panel = nullptr;
    QVBoxLayout *advanced_layout = nullptr;
    QCheckBox *cb_eq_enabled = nullptr;
    QCheckBox *cb_eq_normalize = nullptr;
    QLabel *lbl_volume = nullptr;
    QSlider *slider_volume = nullptr;
    QLabel *lbl_volume_value = nullptr;
    QLabel *lbl_bass = nullptr;
    QSlider *slider_bass = nullptr;
    QLabel *lbl_bass_value = nullptr;
    QLabel *lbl_treble = nullptr;
    QSlider *slider_treble = nullptr;
    QLabel *lbl_treble_value = nullptr;
    QList<QWidget *> _equalizer_child_controls;
    QVBoxLayout *_sections_layout = nullptr; // inside sections_scroll
    QLineEdit *ed_ytdlp = nullptr;
    QLineEdit *ed_ffmpeg = nullptr;
    QComboBox *combo_cookies = nullptr;
    QFrame *profile_panel = nullptr;
    QComboBox *combo_profile = nullptr;
    QLineEdit *ed_cookies_file = nullptr;
    QLabel *lbl_cookie_status = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QFont _font(int offset, bool bold) const;
    void _wire_worker(PipelineWorker *worker);
    void _shutdown_cookie_worker(int wait_ms);
    void _shutdown_resolution_workers(int wait_ms);
    bool _manual_download_running() const;
    // Whether the row counts as downloaded and its file is still on disk.
    bool _row_keeps_its_file(int row) const;
    void _remove_resolution_frame(QFrame *frame);
    void _wait_for_item_workers(const ResolutionRecord &record, int wait_ms);
    void _store_row_options(int row, const Track &track, const QList<Candidate> &options);
    void _apply_alternatives(const AlternativesFetchWorker *from, int row, const QList<Candidate> &options,
                             const QString &error);
    void _apply_manual_result(const SingleDownloadWorker *from, int row, const ManualResult &record);
    void _track_resolution_thread(QThread *thread);
    void _build_title_row(bool has_icon_file, const QPixmap &icon_pixmap);
    void _build_link_row();
    void _build_section_toggles(QHBoxLayout *link_row);
    void _build_help_section();
    void _build_equalizer_section();
    void _build_advanced_section();
    void _build_cookie_rows();
    void _build_csv_row();
    void _build_output_row();
    void _build_format_row();
    void _build_run_row();
    void _build_table();
    void _build_status_rows();
    void _build_resolution_panel();
    void _after_path_chosen();
    void _update_sections_visibility();
    void _name_controls();
    void _stop_listening_to_workers();
    // The icon drawn for the screen's pixel density.
    QIcon _sharp_icon(const QPixmap &source, int side) const;
    void _load_last_session();
    void _restore_cookies_browser(const QString &stored);

public:
    // How many saves the window has asked for (a switch of format asks once).
    int saves_requested() const { return _saves_requested; }

private:
    int _saves_requested = 0;
    int _table_generation = 0;
    // The playlist files written for the current table: the only ones a
    // rewrite may remove (a new table starts with none).
    QSet<QString> _playlists_written;
    // A row's status before its manual download began, put back when the
    // download fails while the row's earlier file is still there.
    QMap<int, QString> _status_before_manual;
    // Every wider search and manual download started, also those whose item
    // has gone: closing the window ends or hands over each one still running.
    QList<QPointer<QThread>> _resolution_threads;
    // True while the constructor builds and restores: nothing is saved then.
    bool _restoring = true;
    // Set as the window starts to close: nothing a worker reports reaches it then.
    bool _closing = false;
    // Start's checks running off the window's thread, and what Start had read
    // before handing them over.
    QPointer<QThread> _preflight_thread;
    struct PendingStart
    {
        QString csv;
        QString out;
        std::optional<QString> yt_dlp;
        std::optional<QString> ffmpeg;
        bool clear_enabled = false;
    };
    PendingStart _pending_start;
};

} // namespace tunwick
