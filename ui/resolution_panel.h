#pragma once

// The resolution panel: one item per row the person opened, listing the row's
// ranked candidates, with a wider search running in the background, a manual
// download of the chosen candidate and Skip Song. Workers report through
// queued signals and find their item again by row; results for a table that
// has since been cleared or replaced by a new run are dropped.

#include "core/model/manual_result.h"
#include "core/model/records.h"
#include "ui/resolution_record.h"
#include "ui/run_section.h"
#include "ui/track_table_model.h"
#include "ui/window_look.h"
#include "ui/window_parts.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QThread;
class QVBoxLayout;

namespace tunwick {

class ResolutionPanel : public QScrollArea
{
    Q_OBJECT

public:
    // Reads the rows' tracks and results from rows, the table and the choices
    // through parts; what it changes in a row's result it reports by signal.
    ResolutionPanel(const WindowLook &look, const WindowParts &parts, const TrackTableModel *rows,
                    QWidget *parent = nullptr);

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
    // The row's whole failure text in a box, with its short cause first.
    void on_resolution_details(int row);
    void on_resolution_finished(int row, const tunwick::ManualResult &record);
    void _clear_resolution_panel();
    // A new table (a Start that rebuilds it, or Clear): the items go, and what
    // the panel's workers still report for the old one is dropped.
    void on_table_replaced();
    bool _manual_download_running() const;

    // Called with each wider search and each manual download before it starts;
    // tests use them to replace the search client or the thumbnail wait.
    std::function<void(AlternativesFetchWorker *)> configure_alternatives_worker;
    std::function<void(SingleDownloadWorker *)> configure_download_worker;
    // Counts the tables: every Start that rebuilds the table and every Clear
    // begins a new one. Workers of the panel carry the number of the table
    // they were started for; their results for an earlier table are dropped.
    int table_generation() const { return _table_generation; }

    // Closing: first nothing a worker reports reaches the panel any more, then
    // each worker still running is ended or handed over within wait_ms.
    void _stop_listening();
    void _shutdown_resolution_workers(int wait_ms);

    // The height it asks for: its open item in full (within a limit). The
    // window may then lower it on a short screen, down to MINIMUM_HEIGHT.
    void _fit_height();
    static constexpr int MINIMUM_HEIGHT = 96; // unscaled pixels

    QFrame *resolve_box() const { return _resolve_box; }
    QLabel *resolve_header() const { return _resolve_header; }
    QVBoxLayout *resolve_items_layout() const { return _resolve_items_layout; }

    // The open items by row.
    QMap<int, ResolutionRecord> resolve_items;

Q_SIGNALS:
    // The panel was shown or hidden.
    void sig_visibility_changed();
    // The row's candidates as the panel has them now (its track for a row without a result yet).
    void sig_row_options(int row, const tunwick::Track &track, const QList<tunwick::Candidate> &options);
    // A download by hand ended for the row: its result merges in, and the playlists follow.
    void sig_manual_result(int row, const tunwick::ManualResult &record);
    // Skip Song on the row (its file already gone): it no longer counts, and the playlists follow.
    void sig_skipped(int row);

private:
    // The file Skip Song moves to the trash for the row: its own, inside the
    // output folder, used by no other counting row; empty when there is none.
    // report logs why a file stays.
    QString _skip_target(int row, bool report) const;
    // Whether the row counts as downloaded and its file is still on disk.
    bool _row_keeps_its_file(int row) const;
    void _show_box(bool shown);
    // Takes the row's frame out; keyboard focus inside it goes back to the row.
    void _remove_resolution_frame(QFrame *frame, int row);
    // The whole text of the row's failure: its status cell's, else its result's error.
    QString _row_failure_details(int row) const;
    void _enable_open_link(const ResolutionRecord &record, bool enabled);
    void _update_details_button(const ResolutionRecord &record);
    // Keyboard focus into the row's item, on its list of candidates.
    void _focus_item(const ResolutionRecord &record);
    void _wait_for_item_workers(const ResolutionRecord &record, int wait_ms);
    // Takes the row's item out of the panel once its workers have ended; none when it has no item.
    std::optional<ResolutionRecord> _take_item_internal(int row);
    void _store_row_options(int row, const Track &track, const QList<Candidate> &options);
    void _apply_alternatives(const AlternativesFetchWorker *from, int row, const QList<Candidate> &options,
                             const QString &error);
    void _apply_manual_result(const SingleDownloadWorker *from, int row, const ManualResult &record);
    void _track_resolution_thread(QThread *thread);

    WindowLook _look;
    WindowParts _parts;
    const TrackTableModel *_rows;
    QFrame *_resolve_box = nullptr;
    QLabel *_resolve_header = nullptr;
    QVBoxLayout *_resolve_items_layout = nullptr;
    int _table_generation = 0;
    // A row's status before its manual download began, put back when the
    // download fails while the row's earlier file is still there.
    QMap<int, RowStatus> _status_before_manual;
    // Every wider search and manual download started, also those whose item
    // has gone: closing the window ends or hands over each one still running.
    QList<QPointer<QThread>> _resolution_threads;
    // Set as the window starts to close: nothing a worker reports reaches the panel then.
    bool _closing = false;
};

} // namespace tunwick
