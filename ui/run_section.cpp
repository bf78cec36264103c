#include "ui/run_section.h"

#include "core/download/failure_cause.h"
#include "ui/style.h"
#include "ui/track_details.h"

#include <QBuffer>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tunwick {

namespace {

// The whole error of a failed row, kept with its status cell.
constexpr int FAILURE_ROLE = Qt::UserRole + 1;
// The row's TrackState and the details it was given; a cell without them
// is a queued row's.
constexpr int STATE_ROLE = Qt::UserRole + 2;
constexpr int DETAIL_ROLE = Qt::UserRole + 3;

// The bar's text in two colours, as the classic bars draw it: dark over the
// empty groove, light over the navy fill, so "100%" stays readable.
class TwoToneProgressBar : public QProgressBar
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        const QString text = option.text;
        option.textVisible = false;
        painter.drawControl(QStyle::CE_ProgressBar, option);
        if (!isTextVisible() || text.isEmpty())
            return;
        const QRect contents = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
        const qint64 range = qint64(maximum()) - minimum();
        const qint64 done = std::clamp<qint64>(qint64(value()) - minimum(), 0, std::max<qint64>(range, 0));
        const int filled = range > 0 ? static_cast<int>(contents.width() * done / range) : 0;
        const QRect filled_part(contents.left(), contents.top(), filled, contents.height());
        const QRect empty_part(contents.left() + filled, contents.top(), contents.width() - filled, contents.height());
        painter.setFont(font());
        painter.setClipRect(empty_part);
        painter.setPen(QColor(QLatin1String(WIN_TEXT)));
        painter.drawText(contents, Qt::AlignCenter, text);
        painter.setClipRect(filled_part);
        painter.setPen(QColor(QLatin1String(WIN_LIGHT)));
        painter.drawText(contents, Qt::AlignCenter, text);
    }
};

} // namespace

RunSection::RunSection(const WindowLook &look, QWidget *parent) : QWidget(parent), _look(look)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(_look.px(8));
    _build_run_row(layout);
    _build_table(layout);
    _build_status_rows(layout);
}

void RunSection::_build_run_row(QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    _btn_start = new QPushButton(QStringLiteral("Start"));
    _btn_stop = new QPushButton(QStringLiteral("Stop"));
    _btn_clear = new QPushButton(QStringLiteral("Clear"));
    _btn_start->setObjectName(QStringLiteral("btn_start"));
    _btn_stop->setObjectName(QStringLiteral("btn_stop"));
    _btn_clear->setObjectName(QStringLiteral("btn_clear"));
    for (QPushButton *b : {_btn_start, _btn_stop, _btn_clear}) {
        b->setFont(_look.font(3, true));
        row->addWidget(b);
    }
    _btn_stop->setEnabled(false);
    _btn_clear->setEnabled(false);
    connect(_btn_start, &QPushButton::clicked, this, &RunSection::sig_start);
    connect(_btn_stop, &QPushButton::clicked, this, &RunSection::sig_stop);
    connect(_btn_clear, &QPushButton::clicked, this, &RunSection::sig_clear);
    row->addStretch();
    layout->addLayout(row);
}

void RunSection::_build_table(QVBoxLayout *layout)
{
    _table = new QTableWidget(0, 4);
    _table->setObjectName(QStringLiteral("table"));
    _table->setHorizontalHeaderLabels(
        {QStringLiteral("#"), QStringLiteral("Title"), QStringLiteral("Status"), QStringLiteral("Actions")});
    _table->verticalHeader()->setVisible(false);
    QHeaderView *header = _table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    // As wide as its buttons, set once the first is made (the cell widgets
    // do not count when the header measures its contents).
    header->setSectionResizeMode(3, QHeaderView::Fixed);
    header->setFont(_look.font(2, true));
    header->resizeSection(3, std::max(header->sectionSizeHint(3), header->minimumSectionSize()));
    // One stop for Tab: the arrow keys move inside the table, Tab leaves it,
    // and Enter or Space on a row opens its alternatives. Nothing in the
    // table is edited by typing.
    _table->setTabKeyNavigation(false);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->installEventFilter(this);
    _table->setIconSize(QSize(_look.row_icon_size, _look.row_icon_size));
    // One height for every row, without a resize pass per row.
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _table->verticalHeader()->setDefaultSectionSize(_look.row_icon_size + _look.px(8));
    // Whatever else is open, the table keeps its header and three rows.
    _table->setMinimumHeight(header->sizeHint().height() + 3 * _table->verticalHeader()->defaultSectionSize()
                             + 2 * _table->frameWidth() + _look.px(4));
    layout->addWidget(_table, 1);
    // Rows coming into view get their buttons.
    connect(_table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _materialize_row_buttons(); });
    connect(_table->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { _materialize_row_buttons(); });
}

void RunSection::_build_status_rows(QVBoxLayout *layout)
{
    _lbl_log = new QLabel;
    _lbl_log->setObjectName(QStringLiteral("lbl_log"));
    _lbl_log->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long message must not widen the window: it is cut at the edge, whole in the tooltip.
    _lbl_log->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(_lbl_log);

    _progress = new TwoToneProgressBar;
    _progress->setObjectName(QStringLiteral("progress"));
    _progress->setMinimum(0);
    _progress->setValue(0);
    _progress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(_progress);
}

void RunSection::_fill_rows(const QList<Track> &tracks)
{
    // Filling thousands of rows: no repaint or layout pass per row.
    _table->setUpdatesEnabled(false);
    _table->clearContents();
    const int count = static_cast<int>(tracks.size());
    _table->setRowCount(count); // one fixed height for every row, set when the table was built
    for (int row = 0; row < count; ++row) {
        const Track &track = tracks.at(row);
        _table->setItem(row, 0, new QTableWidgetItem(QString::number(row + 1)));
        auto *title = new QTableWidgetItem(track.artists + QStringLiteral(" — ") + track.title);
        title->setToolTip(track_details_tooltip(track));
        if (!_look.default_track_icon.isNull())
            title->setIcon(_look.default_track_icon);
        _table->setItem(row, 1, title);
        _table->setItem(row, 2, new QTableWidgetItem(track_state_text(TrackState::Queued)));
    }
    // Every row gets its disabled "Alternatives" button; a button is a styled
    // widget costing about a quarter of a millisecond to build and polish, so
    // the buttons are made as their rows come into view.
    _row_action_enabled = QList<bool>(count, false);
    _followed_row = -1;
    // The keyboard finds its place at the first row (framed, not selected).
    if (count > 0)
        _table->selectionModel()->setCurrentIndex(_table->model()->index(0, 1), QItemSelectionModel::NoUpdate);
    _table->setUpdatesEnabled(true);
    _materialize_row_buttons();
}

void RunSection::_clear_rows()
{
    _table->setRowCount(0);
    _row_action_enabled.clear();
}

void RunSection::_forget_row_buttons()
{
    _action_buttons.clear();
}

QPushButton *RunSection::_row_action_button(int row)
{
    if (row < 0 || row >= _table->rowCount() || row >= _row_action_enabled.size())
        return nullptr;
    if (QPushButton *existing = _action_buttons.value(row))
        return existing;
    auto *button = new QPushButton(QStringLiteral("Alternatives"));
    button->setObjectName(QStringLiteral("btn_alternatives"));
    // Not a Tab stop of its own: the keyboard reaches it as Enter on its row.
    button->setFocusPolicy(Qt::NoFocus);
    button->setEnabled(_row_action_enabled.at(row));
    connect(button, &QPushButton::clicked, this, [this, row] { Q_EMIT sig_open_alternatives(row); });
    _table->setCellWidget(row, 3, button);
    _action_buttons.insert(row, button);
    if (!_actions_column_fitted) {
        button->ensurePolished();
        QHeaderView *header = _table->horizontalHeader();
        header->resizeSection(3, std::max(header->sectionSizeHint(3), button->sizeHint().width()));
        _actions_column_fitted = true;
    }
    return button;
}

void RunSection::_set_row_action_enabled(int row, bool enabled)
{
    if (row < 0 || row >= _row_action_enabled.size())
        return;
    _row_action_enabled[row] = enabled;
    if (QPushButton *button = _action_buttons.value(row))
        button->setEnabled(enabled);
}

bool RunSection::_row_action_is_enabled(int row) const
{
    return row >= 0 && row < _row_action_enabled.size() && _row_action_enabled.at(row);
}

void RunSection::_materialize_row_buttons()
{
    const int rows = _table->rowCount();
    if (rows == 0)
        return;
    // The rows in view, and one screenful either side so that scrolling finds them ready.
    const int height = _table->viewport()->height();
    int first = _table->rowAt(0);
    int last = _table->rowAt(std::max(0, height - 1));
    if (first < 0)
        first = 0;
    if (last < 0)
        last = std::min(rows - 1, first + std::max(1, height / std::max(1, _look.row_icon_size)) + 1);
    const int margin = last - first + 1;
    for (int row = std::max(0, first - margin); row <= std::min(rows - 1, last + margin); ++row)
        _row_action_button(row);
}

void RunSection::on_row_status(int row, TrackState state, const QString &detail)
{
    if (row < 0 || row >= _table->rowCount())
        return;
    const QString status = track_state_text(state, detail);
    QString shown = status;
    QString failure;
    if (state == TrackState::Failed) {
        // "yt-dlp failed for m4a: ERROR: … Video unavailable …" reads "Fail: Video unavailable".
        failure = detail;
        shown = track_state_text(TrackState::Failed, failure_short_text(failure, FAILURE_CAUSE_CHARACTERS));
    }
    auto *cell = new QTableWidgetItem(shown);
    // The column is narrower than a long text: the whole text on hover.
    cell->setToolTip(status);
    cell->setData(STATE_ROLE, static_cast<int>(state));
    if (!detail.isEmpty())
        cell->setData(DETAIL_ROLE, detail);
    if (!failure.isEmpty())
        cell->setData(FAILURE_ROLE, failure);
    std::optional<QColor> colour;
    switch (track_outcome(state)) {
    case TrackOutcome::Failed:
        colour = RED;
        break;
    case TrackOutcome::Skipped:
        colour = YELLOW;
        break;
    case TrackOutcome::Done:
        colour = GREEN;
        break;
    case TrackOutcome::Open:
        break;
    }
    if (colour) {
        cell->setBackground(*colour);
        if (QTableWidgetItem *title = _table->item(row, 1))
            title->setBackground(*colour);
    }
    _table->setItem(row, 2, cell);
}

void RunSection::_show_row_failure(int row, const QString &error)
{
    if (row < 0 || row >= _table->rowCount() || error.isEmpty())
        return;
    on_row_status(row, TrackState::Failed, error);
    if (QTableWidgetItem *cell = _table->item(row, 2))
        cell->setToolTip(error);
}

RowStatus RunSection::_row_status(int row) const
{
    const QTableWidgetItem *cell = row >= 0 && row < _table->rowCount() ? _table->item(row, 2) : nullptr;
    if (!cell)
        return {};
    const QVariant state = cell->data(STATE_ROLE);
    if (!state.isValid())
        return {};
    return {static_cast<TrackState>(state.toInt()), cell->data(DETAIL_ROLE).toString()};
}

QString RunSection::_row_failure_text(int row) const
{
    if (_row_status(row).state != TrackState::Failed)
        return QString();
    return _table->item(row, 2)->data(FAILURE_ROLE).toString();
}

void RunSection::_mark_rows_not_started()
{
    for (int row = 0; row < _table->rowCount(); ++row) {
        if (_table->item(row, 2) && _row_status(row).state == TrackState::Queued) {
            auto *cell = new QTableWidgetItem(track_state_text(TrackState::NotStarted));
            cell->setData(STATE_ROLE, static_cast<int>(TrackState::NotStarted));
            _table->setItem(row, 2, cell);
        }
    }
}

void RunSection::_follow_row(int row)
{
    if (row < 0 || row >= _table->rowCount())
        return;
    // Following goes on while the row followed last is still in view: a
    // person who scrolled away keeps their place until they scroll back.
    bool in_view = true;
    if (_followed_row >= 0 && _followed_row < _table->rowCount()) {
        const int top = _table->rowViewportPosition(_followed_row);
        in_view = top + _table->rowHeight(_followed_row) > 0 && top < _table->viewport()->height();
    }
    _followed_row = row;
    if (in_view)
        _table->scrollToItem(_table->item(row, 0), QAbstractItemView::EnsureVisible);
}

void RunSection::_focus_row(int row)
{
    if (row < 0 || row >= _table->rowCount())
        return;
    const int column = _table->currentColumn() >= 0 && _table->currentColumn() < 3 ? _table->currentColumn() : 1;
    _table->setCurrentCell(row, column);
    _table->setFocus(Qt::OtherFocusReason);
}

bool RunSection::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _table && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool activates = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter
            || key->key() == Qt::Key_Space;
        const int row = _table->currentRow();
        if (activates && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && _row_action_is_enabled(row)) {
            Q_EMIT sig_open_alternatives(row);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RunSection::on_progress(int processed, int total)
{
    _progress->setMaximum(total);
    _progress->setValue(processed);
}

void RunSection::_show_track_result(int row, const TrackResult &result)
{
    _set_row_action_enabled(row, true);
    _update_track_icon(row, result.cover_bytes);
    // The row's signal carried the error cut short; the result has it whole.
    if (result.state == TrackState::Failed && result.error && _row_status(row).state == TrackState::Failed)
        _show_row_failure(row, *result.error);
}

void RunSection::_update_track_icon(int row, const std::optional<QByteArray> &cover)
{
    if (row < 0 || row >= _table->rowCount())
        return;
    QTableWidgetItem *title = _table->item(row, 1);
    if (!title)
        return;
    if (cover) {
        // Decode straight to about the icon's size (JPEG decodes scaled far
        // faster than whole), then scale exactly, smoothly.
        QByteArray bytes = *cover;
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer);
        const QSize full = reader.size();
        const int device_side = static_cast<int>(_look.row_icon_size * std::max<qreal>(1.0, devicePixelRatioF()));
        const QSize target = full.scaled(device_side, device_side, Qt::KeepAspectRatioByExpanding);
        if (full.isValid() && full.width() > 2 * target.width())
            reader.setScaledSize(target * 2);
        const QImage image = reader.read();
        if (!image.isNull()) {
            title->setIcon(WindowLook::sharp_icon(QPixmap::fromImage(image), _look.row_icon_size));
            return;
        }
    }
    if (!_look.default_track_icon.isNull())
        title->setIcon(_look.default_track_icon);
}

void RunSection::_set_status_line(const QString &text)
{
    _lbl_log->setText(text);
    _lbl_log->setToolTip(text);
}

} // namespace tunwick
