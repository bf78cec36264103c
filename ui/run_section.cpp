#include "ui/run_section.h"

#include "ui/track_details.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tunwick {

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
    header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    header->setFont(_look.font(2, true));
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

    _progress = new QProgressBar;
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
        _table->setItem(row, 2, new QTableWidgetItem(QStringLiteral("Queued")));
    }
    // Every row gets its disabled "Alternatives" button; a button is a styled
    // widget costing about a quarter of a millisecond to build and polish, so
    // the buttons are made as their rows come into view.
    _row_action_enabled = QList<bool>(count, false);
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
    button->setEnabled(_row_action_enabled.at(row));
    connect(button, &QPushButton::clicked, this, [this, row] { Q_EMIT sig_open_alternatives(row); });
    _table->setCellWidget(row, 3, button);
    _action_buttons.insert(row, button);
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

void RunSection::on_row_status(int row, const QString &status)
{
    if (row < 0 || row >= _table->rowCount())
        return;
    auto *cell = new QTableWidgetItem(status);
    // The column is narrower than a long failure: the whole text on hover.
    cell->setToolTip(status);
    std::optional<QColor> colour;
    if (status.startsWith(QLatin1String("Fail")))
        colour = RED;
    else if (status.startsWith(QLatin1String("Skipped")))
        colour = YELLOW;
    else if (status.startsWith(QLatin1String("Done")))
        colour = GREEN;
    if (colour) {
        cell->setBackground(*colour);
        if (QTableWidgetItem *title = _table->item(row, 1))
            title->setBackground(*colour);
    }
    _table->setItem(row, 2, cell);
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
    // A failure's status is cut; its tooltip gives the error in full.
    if (result.error && row >= 0 && row < _table->rowCount()) {
        if (QTableWidgetItem *cell = _table->item(row, 2); cell && cell->text().startsWith(QLatin1String("Fail")))
            cell->setToolTip(QStringLiteral("Fail: ") + *result.error);
    }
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
