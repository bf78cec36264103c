#pragma once

// The run's table as a person meets it: what a cell reads and how it is
// coloured, and a row's "Alternatives" button pressed with the mouse.

#include <QColor>
#include <QIcon>
#include <QString>

namespace tunwick {
class RunSection;
}

namespace tunwick::testing {

// A cell's text, tooltip and background colour (invalid without one); empty outside the table.
QString cell_text(const RunSection *run, int row, int column);
QString cell_tooltip(const RunSection *run, int row, int column);
QColor cell_colour(const RunSection *run, int row, int column);
// The title's icon of the row.
QIcon row_icon(const RunSection *run, int row);

// A mouse click on the row's "Alternatives" button, scrolled into view
// first; false when the table is not on screen or the button is greyed out.
bool press_alternatives(RunSection *run, int row);

} // namespace tunwick::testing
