#include "ui/link_label.h"

namespace tunwick {

LinkLabel::LinkLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
}

bool LinkLabel::focusNextPrevChild(bool next)
{
    // Forwards, the label steps past its link and then out; backwards it
    // leaves at once, since it holds one link only.
    return next ? QLabel::focusNextPrevChild(true) : QFrame::focusNextPrevChild(false);
}

} // namespace tunwick
