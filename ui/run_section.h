#pragma once

// The run controls and the track table: Start, Stop and Clear, one row per
// track with its status, colour, cover and "Alternatives" button (a view of
// the run's TrackTableModel), the status line and the progress bar.

#include "core/model/records.h"
#include "core/run/limit_wait.h"
#include "ui/track_table_model.h"
#include "ui/window_look.h"

#include <QDateTime>
#include <QList>
#include <QWidget>

#include <optional>

class QLabel;
class QTimer;
class QProgressBar;
class QPushButton;
class QTableView;
class QVBoxLayout;

namespace tunwick {

// Where a run stands, as Start and Stop show it: Start is usable only while
// Idle, Stop only while Running (pressed once, it gives way to Stopping).
enum class RunPhase
{
    Idle,
    Checking,
    Running,
    Stopping
};

class RunSection : public QWidget
{
    Q_OBJECT

public:
    explicit RunSection(const WindowLook &look, QWidget *parent = nullptr);

    // The table's rows, their tracks and results.
    TrackTableModel *model() const { return _model; }

    // Start and Stop follow the run's phase.
    void set_phase(RunPhase phase);
    // Whether Clear can be used; apart from the phase, since a failed check
    // gives back what it was before Start.
    void set_clearable(bool clearable);
    bool clearable() const;
    // The progress bar empty: for a run of total tracks, or (0) for an empty table.
    void reset_progress(int total = 0);

    // A new table: one "Queued" row per track, no button usable yet.
    void _fill_rows(const QList<Track> &tracks);
    // An empty table.
    void _clear_rows();

    // The row's state in words (track_state_text) and colour. A failure
    // shows its short cause ("Fail: Video unavailable"); the text with the
    // details as given stays whole in the tooltip.
    void on_row_status(int row, TrackState state, const QString &detail = {});
    // What the row's status cell shows; Queued for a row without one.
    RowStatus _row_status(int row) const;
    void on_progress(int processed, int total);
    // A track's result as its row shows it: the button usable, the cover as
    // icon and a failure's short cause from its whole error.
    void _show_track_result(int row, const TrackResult &result);
    // A failed row: "Fail: {short cause}" in the cell, the whole error on
    // hover and for the resolution panel's "Details".
    void _show_row_failure(int row, const QString &error);
    // The whole error of a failed row; empty for a row that has not failed.
    QString _row_failure_text(int row) const;
    // Rows the run did not reach read "Not started" once it ends.
    void _mark_rows_not_started();
    // The run has begun this row: the table shows it, unless the person has
    // scrolled away from the row followed so far.
    void _follow_row(int row);
    // Keyboard focus on the table, at the row.
    void _focus_row(int row);
    void _update_track_icon(int row, const std::optional<QByteArray> &cover);

    // The status line below the table; the whole text is also its tooltip,
    // since a long message is cut at the window's edge.
    void _set_status_line(const QString &text);

    // A wait for YouTube's limit: its countdown, with "Try now", until
    // `until`; an invalid `until` hides it.
    void show_wait(const QDateTime &until, WaitReason reason = WaitReason::Limit);

    // Whether the row's "Alternatives" button can be used.
    void _set_row_action_enabled(int row, bool enabled);
    bool _row_action_is_enabled(int row) const;

    QPushButton *btn_start() const { return _btn_start; }
    QPushButton *btn_stop() const { return _btn_stop; }
    QPushButton *btn_clear() const { return _btn_clear; }
    QTableView *table() const { return _table; }
    QLabel *lbl_log() const { return _lbl_log; }
    QLabel *lbl_wait() const { return _lbl_wait; }
    QPushButton *btn_try_now() const { return _btn_try_now; }
    QProgressBar *progress() const { return _progress; }
    // The row whose "Alternatives" cell is held down by the mouse; -1 for none.
    int pressed_action_row() const { return _pressed_action_row; }

protected:
    // Enter or Space on a row does what its "Alternatives" button does, and
    // so does a click on the button.
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void sig_start();
    void sig_stop();
    void sig_clear();
    // "Try now" during a wait for YouTube's limit.
    void sig_try_now();
    // A row's "Alternatives" button was pressed.
    void sig_open_alternatives(int row);

private:
    void _build_run_row(QVBoxLayout *layout);
    void _build_table(QVBoxLayout *layout);
    void _build_status_rows(QVBoxLayout *layout);
    // A mouse event on the table's viewport: a press and release on an
    // Alternatives cell is a click on its button.
    bool _action_mouse_event(QEvent *event);

    WindowLook _look;
    QPushButton *_btn_start = nullptr;
    QPushButton *_btn_stop = nullptr;
    QPushButton *_btn_clear = nullptr;
    TrackTableModel *_model = nullptr;
    QTableView *_table = nullptr;
    // Gives the drawn "Alternatives" buttons the look of the window's buttons.
    QPushButton *_action_prototype = nullptr;
    QLabel *_lbl_log = nullptr;
    // The countdown of a wait for YouTube's limit and its "Try now".
    QWidget *_wait_row = nullptr;
    QLabel *_lbl_wait = nullptr;
    QPushButton *_btn_try_now = nullptr;
    QTimer *_wait_clock = nullptr;
    QDateTime _wait_until;
    WaitReason _wait_reason = WaitReason::Limit;
    QProgressBar *_progress = nullptr;
    int _pressed_action_row = -1;
    // The row the table last scrolled to for the run; -1 before the first.
    int _followed_row = -1;
    // The Actions column has the width of its button.
    bool _actions_column_fitted = false;
};

} // namespace tunwick
