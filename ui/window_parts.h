#pragma once

// The sections of the window, as the parts that work across them (the run
// controller, the resolution panel, the settings) reach one another: by the
// sections' values (options, set_options) and actions, never their widgets.

#include "core/model/run_options.h"
#include "ui/cookie_section.h"
#include "ui/equalizer_section.h"
#include "ui/tool_paths_section.h"

#include <functional>
#include <utility>

class QWidget;

namespace tunwick {

class ResolutionPanel;
class RunSection;
class SourceSection;
class WindowSettings;

// A section that is hidden as the window opens and built only when it is
// first needed (opened by its toggle, or asked for by the window). Until then
// its values live here: restored settings go in, the run and the saves read
// them, and the section shows them once it is built.
template <typename Section>
class SectionSlot
{
public:
    using Options = typename Section::Options;

    // build makes the section and hands it to attach.
    explicit SectionSlot(std::function<void()> build) : _build(std::move(build)) { }
    SectionSlot(const SectionSlot &) = delete;
    SectionSlot &operator=(const SectionSlot &) = delete;

    // The section; nullptr until it is built.
    Section *built() const { return _section; }
    // The section, built now if it was not yet.
    Section *section()
    {
        if (!_section)
            _build();
        return _section;
    }
    void attach(Section *section)
    {
        _section = section;
        _section->set_options(_held);
    }

    Options options() const { return _section ? _section->options() : _held; }
    // Shown at once by a built section, kept until then; no change is reported.
    void set_options(const Options &options)
    {
        if (_section)
            _section->set_options(options);
        else
            _held = options;
    }

private:
    std::function<void()> _build;
    Section *_section = nullptr;
    Options _held;
};

struct WindowParts
{
    QWidget *window = nullptr; // the parent of every dialog
    SourceSection *source = nullptr;
    SectionSlot<EqualizerSection> *equalizer = nullptr;
    SectionSlot<ToolPathsSection> *tool_paths = nullptr;
    SectionSlot<CookieSection> *cookies = nullptr;
    RunSection *run = nullptr;
    WindowSettings *settings = nullptr;
    ResolutionPanel *resolution = nullptr;
};

// The options of a run as the sections hold them now: format, playlists,
// cover, skipping and library options, the tools chosen, the cookie source
// and the equalizer.
RunOptions window_run_options(const WindowParts &parts);

} // namespace tunwick
