#pragma once

// The sections of the window, as the parts that work across them (the run
// controller, the resolution panel, the settings) reach one another.

class QWidget;

namespace tunwick {

class CookieSection;
class EqualizerSection;
class ResolutionPanel;
class RunController;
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
    RunController *controller = nullptr;
    ResolutionPanel *resolution = nullptr;
};

} // namespace tunwick
