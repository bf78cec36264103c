#pragma once

// A label holding one link that the keyboard reaches like a button: Tab
// stops on the link, Enter opens it, and Shift+Tab leaves it backwards.
// (A plain QLabel keeps Shift+Tab on its only link for good: its step to
// the "previous" link finds that same link again.)

#include <QLabel>

namespace tunwick {

class LinkLabel : public QLabel
{
    Q_OBJECT

public:
    explicit LinkLabel(const QString &text, QWidget *parent = nullptr);

protected:
    bool focusNextPrevChild(bool next) override;
};

} // namespace tunwick
