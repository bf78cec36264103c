#pragma once

// Drives the window's widgets the way a person does: a control must be on
// screen and enabled to be used, text arrives as key presses, sliders move by
// keys. Each returns false when the person could not have done it, so tests
// write QVERIFY(press(button)).

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QString>
#include <QWidget>

namespace tunwick::testing {

// Visible (every ancestor shown) and enabled.
bool usable(const QWidget *widget);

// A mouse click in the middle of a push or tool button; check boxes and radio
// buttons are clicked through QAbstractButton::click(), which a click on their
// label does too.
bool press(QAbstractButton *button);

// A left click in the middle of the view's cell, scrolled into view first as
// a person scrolls to it.
bool click_cell(QAbstractItemView *view, const QModelIndex &index);

// Focuses the field, selects what it holds, deletes it and types text key by key.
bool type_into(QLineEdit *field, const QString &text);

// Picks the entry at index, as choosing it from the list does.
bool choose(QComboBox *combo, int index);
// Picks the first entry whose text is text.
bool choose(QComboBox *combo, const QString &text);

// Moves the slider to value with the keyboard (Home, then arrow keys).
bool slide(QSlider *slider, int value);

// The first child of root with that object name and type, or nullptr.
template <typename T>
T *named(QWidget *root, const QString &name)
{
    return root->findChild<T *>(name);
}

} // namespace tunwick::testing
