/*
 * Reads a RunSection's table through its model, role by role, as the view would draw it: display
 * text, tooltip, background colour and the title column's icon. press_alternatives checks the
 * actions cell's enabled role, then clicks that cell through the widget driver.
 */
#include "support/run_table.h"

#include "support/widget_driver.h"
#include "ui/run_section.h"

#include <QTableView>

namespace tunwick::testing {

namespace {

// A row or column outside the model gives an invalid index, so a row past the end yields an empty
// QVariant without the model being asked.
QVariant cell_data(const RunSection *run, int row, int column, int role)
{
    const TrackTableModel *rows = run->model();
    const QModelIndex index = rows->index(row, column);
    return index.isValid() ? rows->data(index, role) : QVariant();
}

} // namespace

QString cell_text(const RunSection *run, int row, int column)
{
    return cell_data(run, row, column, Qt::DisplayRole).toString();
}

QString cell_tooltip(const RunSection *run, int row, int column)
{
    return cell_data(run, row, column, Qt::ToolTipRole).toString();
}

QColor cell_colour(const RunSection *run, int row, int column)
{
    const QVariant colour = cell_data(run, row, column, Qt::BackgroundRole);
    return colour.isValid() ? colour.value<QColor>() : QColor();
}

QIcon row_icon(const RunSection *run, int row)
{
    return cell_data(run, row, TrackTableModel::TITLE_COLUMN, Qt::DecorationRole).value<QIcon>();
}

bool press_alternatives(RunSection *run, int row)
{
    const QModelIndex cell = run->model()->index(row, TrackTableModel::ACTIONS_COLUMN);
    // Checked before any click, so a greyed-out button reports false and no mouse event is sent.
    if (!cell.isValid() || !cell.data(TrackTableModel::ACTION_ENABLED_ROLE).toBool())
        return false;
    return click_cell(run->table(), cell);
}

} // namespace tunwick::testing
