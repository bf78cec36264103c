/*
 * Gathers the options for a run from the window's sections as they stand now. The source section
 * is read directly, while the equalizer, tool-path and cookie slots answer from their built
 * section or, if it is not built yet, from the values they hold.
 */
#include "ui/window_parts.h"

#include "core/run/hourly_budget.h"
#include "ui/source_section.h"

namespace tunwick {

RunOptions window_run_options(const WindowParts &parts)
{
    const SourceSection::Options source = parts.source->options();
    // Reading through a slot never builds its section, so a run can start before the tools, cookie
    // or equalizer sections were ever opened.
    const ToolPathsSection::Options tools = parts.tool_paths->options();
    const CookieSection::Options cookies = parts.cookies->options();
    RunOptions options;
    options.format = source.format;
    options.write_m3u8 = source.write_m3u8;
    options.write_m3u_plain = source.write_m3u;
    options.embed_art = source.embed_album_art;
    options.yt_dlp_path = tools.yt_dlp_override();
    options.ffmpeg_path = tools.ffmpeg_override();
    options.cookies_browser = cookies.browser;
    options.cookies_file = cookies.file();
    options.audio_processing = parts.equalizer->options().audio_processing();
    options.skip_downloaded = source.skip_downloaded;
    options.library = source.library;
    // Runs of the window and of the command line share the downloads of the last hour.
    options.budget_file = budget_state_path();
    return options;
}

} // namespace tunwick
