/*
 * Acts on a widget only when usable() says a person could reach it, sends real mouse and key
 * events through QTest where it can, then reports from the widget's own state whether the action
 * took hold.
 */
#include "support/widget_driver.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

namespace tunwick::testing {

bool usable(const QWidget *widget)
{
    // isVisible() is false while any ancestor is hidden, and isEnabled() is false under a disabled
    // parent.
    return widget && widget->isVisible() && widget->isEnabled();
}

bool press(QAbstractButton *button)
{
    if (!usable(button))
        return false;
    if (qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button)) {
        button->click();
        return true;
    }
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    return true;
}

bool click_cell(QAbstractItemView *view, const QModelIndex &index)
{
    // An index from another model would give a rectangle that means nothing in this view.
    if (!usable(view) || !index.isValid() || index.model() != view->model())
        return false;
    view->scrollTo(index);
    const QRect cell = view->visualRect(index);
    // A cell still outside the viewport after scrolling is refused rather than clicked somewhere
    // else.
    if (!cell.isValid() || !view->viewport()->rect().contains(cell.center()))
        return false;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    return true;
}

bool type_into(QLineEdit *field, const QString &text)
{
    if (!usable(field) || field->isReadOnly())
        return false;
    field->setFocus(Qt::OtherFocusReason);
    // Ctrl+A selects everything so that Delete clears it; comparing the result with text makes a
    // validator or length limit that altered the input show as false.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    return field->text() == text;
}

bool choose(QComboBox *combo, int index)
{
    if (!usable(combo) || index < 0 || index >= combo->count())
        return false;
    combo->setFocus(Qt::OtherFocusReason);
    combo->setCurrentIndex(index);
    // What a pick from the list reports besides the change of index.
    Q_EMIT combo->activated(index);
    return combo->currentIndex() == index;
}

bool choose(QComboBox *combo, const QString &text)
{
    // findText() gives -1 when nothing matches, which the index overload rejects.
    return combo && choose(combo, combo->findText(text));
}

bool slide(QSlider *slider, int value)
{
    if (!usable(slider) || value < slider->minimum() || value > slider->maximum())
        return false;
    slider->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(slider, Qt::Key_Home);
    // Each Right press moves by singleStep: with range 0–10, step 3 and value 5 the loop presses
    // twice, the slider reaches 6, and the check returns false.
    for (int step = slider->minimum(); step < value; step += slider->singleStep())
        QTest::keyClick(slider, Qt::Key_Right);
    return slider->value() == value;
}

} // namespace tunwick::testing
