#pragma once

// The window's choices kept in settings.json: saved as they change, restored
// as the window opens. The one place that knows which section holds which key.

#include "ui/window_parts.h"

#include <QObject>
#include <QString>

namespace tunwick {

class WindowSettings : public QObject
{
    Q_OBJECT

public:
    // Reads and writes the sections named in parts.
    explicit WindowSettings(const WindowParts &parts, QObject *parent = nullptr);

    // Saves the window's choices (and, when asked, the CSV and output paths).
    // Nothing is saved before the last session has been restored.
    void _persist_settings(bool include_paths = false);
    // Puts back what the last session saved; saving is allowed from then on.
    void _load_last_session();

    // Whether the CSV and output paths may be saved at the end of a run: a
    // path was picked or restored, or a run started.
    bool allow_path_persist() const { return _allow_path_persist; }
    void set_allow_path_persist(bool allow) { _allow_path_persist = allow; }

    // How many saves the window has asked for (a switch of format asks once).
    int saves_requested() const { return _saves_requested; }

private:
    WindowParts _parts;
    bool _allow_path_persist = false;
    int _saves_requested = 0;
    // True until the last session is restored: nothing is saved then.
    bool _restoring = true;
};

} // namespace tunwick
