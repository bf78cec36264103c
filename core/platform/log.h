#pragma once

#include <QString>

namespace tunwick {

// Path of app.log in `.local/share/tunwick` under the home folder (on every
// platform); creates the folder and its missing parents.
QString log_path();

// Appends one record "[YYYY-MM-DD HH:MM:SS] message\n" to app.log. A record is
// always one line: CR, LF, the other control characters but the tab, and the
// line and paragraph separators in message are written as escapes ("\r",
// "\n", "\u0085", "\u2028", …). Safe from any thread; falls back to standard
// error and never throws.
void log(const QString &message);

// The local date and time as the log and the window title write it.
QString local_timestamp();

} // namespace tunwick
