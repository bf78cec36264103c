#pragma once

// The "How to export CSV" section: how to get a playlist export, which
// exports are accepted and how to keep yt-dlp current.

#include "ui/window_look.h"

#include <QFrame>

namespace tunwick {

class HelpSection : public QFrame
{
    Q_OBJECT

public:
    explicit HelpSection(const WindowLook &look, QWidget *parent = nullptr);
};

} // namespace tunwick
