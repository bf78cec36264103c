#pragma once

// The run's table as a model: one row per track of the current table, with
// the track, its result once the run or a rescue by hand has one, and what
// the row shows: "#", the title with its cover, the status in words and
// colour, and whether its "Alternatives" button can be used.

#include "core/model/manual_result.h"
#include "core/model/records.h"
#include "core/model/states.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QList>
#include <QMap>

#include <optional>

namespace tunwick {

// Row colours of the status column, by the state's outcome (track_outcome).
inline const QColor YELLOW{255, 244, 179}; // skipped: no good match, removed
inline const QColor RED{255, 205, 210}; // failed
inline const QColor GREEN{200, 230, 201}; // done

// A failure's cause without a known short text is its first words, cut
// within this many characters and an ellipsis: in the row and in the
// summary, which gives an error 80 characters.
inline constexpr int FAILURE_CAUSE_CHARACTERS = 79;

// A row's state as its status cell shows it, with the details it was given.
struct RowStatus
{
    TrackState state = TrackState::Queued;
    QString detail;
};

class TrackTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        NUMBER_COLUMN,
        TITLE_COLUMN,
        STATUS_COLUMN,
        ACTIONS_COLUMN,
        COLUMN_COUNT
    };
    // On the Actions column: whether the row's "Alternatives" button can be used (bool).
    static constexpr int ACTION_ENABLED_ROLE = Qt::UserRole + 1;

    explicit TrackTableModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The title's icon of a row without a cover of its own.
    void set_default_icon(const QIcon &icon) { _default_icon = icon; }

    // A new table: one "Queued" row per track, no results, no button usable yet.
    void set_tracks(const QList<Track> &tracks);
    // An empty table.
    void clear();

    // The tracks by row, as their results last gave them.
    const QList<Track> &tracks() const { return _tracks; }
    // The results so far by row.
    const QMap<int, TrackResult> &results() const { return _results; }
    std::optional<TrackResult> result(int row) const;

    // A result of the run: kept without its cover (that lives on as the
    // row's icon); its track replaces the row's.
    void set_result(int row, const TrackResult &result);
    // The row's candidates, in a result made for it when it has none yet.
    void set_options(int row, const Track &track, const QList<Candidate> &options);
    // A download by hand merged into the row's result (merge_manual_result);
    // downloaded, the row counts again if it had been removed.
    void merge_manual(int row, const ManualResult &manual);
    // Skip Song: the row's result no longer counts.
    void mark_removed(int row);

    // The row's state in words (track_state_text) and colour. A failure
    // shows its short cause ("Fail: Video unavailable"); the text with the
    // details as given stays whole in the tooltip.
    void set_status(int row, TrackState state, const QString &detail = {});
    // A failed row: "Fail: {short cause}" in the cell, the whole error on hover.
    void set_failure(int row, const QString &error);
    // What the row's status cell shows; Queued for a row without one.
    RowStatus status(int row) const;
    // The whole error of a failed row; empty for a row that has not failed.
    QString failure_text(int row) const;
    // Rows still queued read "Not started".
    void mark_not_started();

    void set_action_enabled(int row, bool enabled);
    bool action_enabled(int row) const;
    // The title's icon; a null icon gives the row the default one back.
    void set_icon(int row, const QIcon &icon);

private:
    struct Row
    {
        RowStatus status;
        QString shown; // the status cell's text
        QString tooltip; // empty: none
        QString failure; // a failed row's whole error
        std::optional<QColor> status_colour;
        // The title keeps the colour of the last outcome the row had.
        std::optional<QColor> title_colour;
        QIcon icon; // null: the default icon
        bool action_enabled = false;
    };

    bool _has_row(int row) const { return row >= 0 && row < _rows.size(); }
    void _row_changed(int row, int first_column, int last_column);

    // The tracks as the table was filled with them: the titles stay as they were shown.
    QList<Track> _shown_tracks;
    QList<Track> _tracks;
    QMap<int, TrackResult> _results;
    QList<Row> _rows;
    QIcon _default_icon;
};

} // namespace tunwick
