#include "ui/window_parts.h"

#include "ui/cookie_section.h"
#include "ui/equalizer_section.h"
#include "ui/source_section.h"
#include "ui/tool_paths_section.h"

namespace tunwick {

RunOptions window_run_options(const WindowParts &parts)
{
    RunOptions options;
    options.format = parts.source->format();
    options.write_m3u8 = parts.source->write_m3u8();
    options.write_m3u_plain = parts.source->write_m3u();
    options.embed_art = parts.source->embed_album_art();
    options.yt_dlp_path = parts.tool_paths->_yt_dlp_override();
    options.ffmpeg_path = parts.tool_paths->_ffmpeg_override();
    options.cookies_browser = parts.cookies->_cookies_browser();
    options.cookies_file = parts.cookies->_cookies_file();
    options.audio_processing = parts.equalizer->_audio_processing_options();
    options.skip_downloaded = parts.source->skip_downloaded();
    options.library = parts.source->library_options();
    return options;
}

} // namespace tunwick
