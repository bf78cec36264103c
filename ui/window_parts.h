#pragma once

// The sections of the window, as the parts that work across them (the run
// controller, the resolution panel, the settings) reach one another: by the
// sections' values (options, set_options) and actions, never their widgets.

#include "core/model/run_options.h"

class QWidget;

namespace tunwick {

class CookieSection;
class EqualizerSection;
class ResolutionPanel;
class RunSection;
class SourceSection;
class ToolPathsSection;
class WindowSettings;

struct WindowParts
{
    QWidget *window = nullptr; // the parent of every dialog
    SourceSection *source = nullptr;
    EqualizerSection *equalizer = nullptr;
    ToolPathsSection *tool_paths = nullptr;
    CookieSection *cookies = nullptr;
    RunSection *run = nullptr;
    WindowSettings *settings = nullptr;
    ResolutionPanel *resolution = nullptr;
};

// The options of a run as the sections show them now: format, playlists,
// cover, skipping and library options, the tools chosen, the cookie source
// and the equalizer.
RunOptions window_run_options(const WindowParts &parts);

} // namespace tunwick
