#pragma once

// SIGTERM and SIGHUP (a logout, a shutdown, `kill`) end the window's program
// the way closing the window does: the run is stopped, the playlists of what
// finished are written and the scratch files and cookie copies go. Without
// this the process would die on the spot and leave them behind. The signal is
// carried from its handler to the window's thread through a socket pair.

class QWidget;

namespace tunwick {

// Closes window when SIGTERM or SIGHUP arrives (POSIX; nothing elsewhere).
// Call once, on the window's thread.
void close_on_stop_signals(QWidget *window);

// The stop signal that closed the window, or 0.
int stop_signal_received();

} // namespace tunwick
