#pragma once

// Work that nothing on screen needs waits until the window has been painted
// once: the person sees the window first, then the program finishes starting.

#include <functional>

class QWidget;

namespace tunwick {

// How long after the call a window that is never painted (never shown,
// started minimised, on another desktop) waits before the work runs anyway.
inline constexpr int FIRST_PAINT_FALLBACK_MS = 1000;

// Runs job once, from the event loop, after window's first paint has been
// handed to the screen; or FIRST_PAINT_FALLBACK_MS after the call when no
// paint has come by then. window is a top-level widget, shown or not yet;
// call on its thread. Nothing runs once the window is gone.
void after_first_paint(QWidget *window, std::function<void()> job);

} // namespace tunwick
