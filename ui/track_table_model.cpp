/*
 * Holds the run's tracks, their results and each row's display state for a table view. set_tracks
 * resets everything and sizes _rows to the track count; each setter then changes one row and emits
 * dataChanged over only the columns it touched. Keys in _results are row numbers and are not
 * range-checked, while updates to _tracks and _rows are. data reads only _rows and _shown_tracks,
 * so results change nothing on screen by themselves.
 */
#include "ui/track_table_model.h"

#include "core/download/failure_cause.h"
#include "ui/dialogs.h"
#include "ui/track_details.h"

namespace tunwick {

TrackTableModel::TrackTableModel(QObject *parent) : QAbstractTableModel(parent)
{ }

int TrackTableModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent, meaning a child level, has no rows or columns.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int TrackTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant TrackTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case NUMBER_COLUMN:
        return QStringLiteral("#");
    case TITLE_COLUMN:
        return QStringLiteral("Title");
    case STATUS_COLUMN:
        return QStringLiteral("Status");
    case ACTIONS_COLUMN:
        return QStringLiteral("Actions");
    default:
        return {};
    }
}

Qt::ItemFlags TrackTableModel::flags(const QModelIndex &index) const
{
    // Nothing in the table is edited: the cells are there to be read and chosen.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QVariant TrackTableModel::data(const QModelIndex &index, int role) const
{
    // A row outside _rows gives an empty value for every role.
    if (!index.isValid() || !_has_row(index.row()))
        return {};
    const int row = index.row();
    const Row &shown = _rows.at(row);
    switch (index.column()) {
    case NUMBER_COLUMN:
        if (role == Qt::DisplayRole)
            return QString::number(row + 1);
        break;
    case TITLE_COLUMN: {
        // set_tracks fills _shown_tracks and _rows from the same list, so a row that passed
        // _has_row is also in range here.
        const Track &track = _shown_tracks.at(row);
        if (role == Qt::DisplayRole)
            return track.artists + QStringLiteral(" — ") + track.title;
        if (role == Qt::ToolTipRole)
            return plain_tooltip(track_details_tooltip(track));
        if (role == Qt::DecorationRole) {
            // The row's own icon comes first, then the default. When both are null the cell has no
            // decoration.
            const QIcon &icon = shown.icon.isNull() ? _default_icon : shown.icon;
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        if (role == Qt::BackgroundRole && shown.title_colour)
            return *shown.title_colour;
        break;
    }
    case STATUS_COLUMN:
        if (role == Qt::DisplayRole)
            return shown.shown.isNull() ? track_state_text(TrackState::Queued) : shown.shown;
        if (role == Qt::ToolTipRole && !shown.tooltip.isEmpty())
            return plain_tooltip(shown.tooltip);
        if (role == Qt::BackgroundRole && shown.status_colour)
            return *shown.status_colour;
        break;
    case ACTIONS_COLUMN:
        if (role == Qt::DisplayRole)
            return QStringLiteral("Alternatives");
        if (role == ACTION_ENABLED_ROLE)
            return shown.action_enabled;
        break;
    default:
        break;
    }
    return {};
}

void TrackTableModel::set_tracks(const QList<Track> &tracks)
{
    beginResetModel();
    _shown_tracks = tracks;
    _tracks = tracks;
    _results.clear();
    // One default Row per track: Queued, no text or colours, and the Alternatives button disabled.
    _rows = QList<Row>(tracks.size());
    endResetModel();
}

void TrackTableModel::clear()
{
    set_tracks({});
}

std::optional<TrackResult> TrackTableModel::result(int row) const
{
    const auto found = _results.constFind(row);
    if (found == _results.cend())
        return std::nullopt;
    return *found;
}

void TrackTableModel::set_result(int row, const TrackResult &result)
{
    TrackResult stored = result;
    // Only the stored copy loses its cover bytes. _results accepts any row, but _tracks changes
    // only for a row in range.
    stored.cover_bytes.reset();
    _results.insert(row, stored);
    if (_has_row(row))
        _tracks[row] = result.track;
}

void TrackTableModel::set_options(int row, const Track &track, const QList<Candidate> &options)
{
    auto stored = _results.find(row);
    // With no result yet, a result holding just the track is created. An existing result keeps its
    // track, and only its candidates are replaced.
    if (stored == _results.end()) {
        TrackResult created;
        created.track = track;
        stored = _results.insert(row, created);
    }
    stored->options = options;
}

void TrackTableModel::merge_manual(int row, const ManualResult &manual)
{
    // operator[] inserts a default TrackResult when the row has none, so the merge always has a
    // target.
    TrackResult &stored = _results[row];
    merge_manual_result(stored, manual);
    // A track skipped earlier and now downloaded by hand counts again.
    if (stored.downloaded)
        stored.removed = false;
    // A merge that leaves the track default-constructed does not overwrite the row's track.
    if (_has_row(row) && stored.track != Track{})
        _tracks[row] = stored.track;
}

void TrackTableModel::mark_removed(int row)
{
    const auto stored = _results.find(row);
    // A row without a result is left alone. Only the result is marked; the status cell does not
    // change here.
    if (stored == _results.end())
        return;
    stored->removed = true;
    stored->state = TrackState::Removed;
}

void TrackTableModel::set_status(int row, TrackState state, const QString &detail)
{
    if (!_has_row(row))
        return;
    Row &shown = _rows[row];
    const QString status = track_state_text(state, detail);
    shown.status = {state, detail};
    // Further lines of the details (a note on the cover, say) are for the tooltip.
    shown.shown = status.section(QLatin1Char('\n'), 0, 0);
    // The column is narrower than a long text: the whole text on hover.
    shown.tooltip = status;
    // It is cleared on every call, so only a row whose latest state is Failed keeps a failure
    // text.
    shown.failure.clear();
    if (state == TrackState::Failed) {
        // "yt-dlp failed for m4a: ERROR: … Video unavailable …" reads "Fail: Video unavailable".
        shown.failure = detail;
        shown.shown = track_state_text(TrackState::Failed, failure_short_text(detail, FAILURE_CAUSE_CHARACTERS));
    }
    shown.status_colour.reset();
    switch (track_outcome(state)) {
    case TrackOutcome::Failed:
        shown.status_colour = RED;
        break;
    case TrackOutcome::Skipped:
        shown.status_colour = YELLOW;
        break;
    case TrackOutcome::Done:
        shown.status_colour = GREEN;
        break;
    case TrackOutcome::Open:
        break;
    }
    // The title takes the colour only when the status has one. A later Open state therefore leaves
    // the title in the last outcome's colour.
    if (shown.status_colour)
        shown.title_colour = shown.status_colour;
    // Both columns are refreshed, since the title colour may have changed along with the status.
    _row_changed(row, TITLE_COLUMN, STATUS_COLUMN);
}

void TrackTableModel::set_failure(int row, const QString &error)
{
    if (!_has_row(row) || error.isEmpty())
        return;
    set_status(row, TrackState::Failed, error);
    // set_status set the tooltip to the formatted state text. Replacing it with the bare error
    // puts the error itself on hover. An empty error is ignored above.
    _rows[row].tooltip = error;
}

RowStatus TrackTableModel::status(int row) const
{
    return _has_row(row) ? _rows.at(row).status : RowStatus{};
}

QString TrackTableModel::failure_text(int row) const
{
    // For a row out of range, status gives Queued, so this returns before _rows.at could be
    // reached.
    if (status(row).state != TrackState::Failed)
        return QString();
    return _rows.at(row).failure;
}

void TrackTableModel::mark_not_started()
{
    int first = -1;
    int last = -1;
    // first and last mark the span of changed rows. One dataChanged covers that whole span,
    // including any unchanged rows inside it.
    for (int row = 0; row < _rows.size(); ++row) {
        Row &shown = _rows[row];
        if (shown.status.state != TrackState::Queued)
            continue;
        shown.status = {TrackState::NotStarted, QString()};
        shown.shown = track_state_text(TrackState::NotStarted);
        shown.tooltip.clear();
        shown.failure.clear();
        // Only the status colour is cleared; the title keeps the colour of its last outcome.
        shown.status_colour.reset();
        if (first < 0)
            first = row;
        last = row;
    }
    if (first >= 0)
        Q_EMIT dataChanged(index(first, STATUS_COLUMN), index(last, STATUS_COLUMN));
}

void TrackTableModel::set_action_enabled(int row, bool enabled)
{
    // An unchanged value emits nothing.
    if (!_has_row(row) || _rows.at(row).action_enabled == enabled)
        return;
    _rows[row].action_enabled = enabled;
    _row_changed(row, ACTIONS_COLUMN, ACTIONS_COLUMN);
}

bool TrackTableModel::action_enabled(int row) const
{
    return _has_row(row) && _rows.at(row).action_enabled;
}

void TrackTableModel::set_icon(int row, const QIcon &icon)
{
    if (!_has_row(row))
        return;
    _rows[row].icon = icon;
    _row_changed(row, TITLE_COLUMN, TITLE_COLUMN);
}

void TrackTableModel::_row_changed(int row, int first_column, int last_column)
{
    Q_EMIT dataChanged(index(row, first_column), index(row, last_column));
}

} // namespace tunwick
