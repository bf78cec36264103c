#pragma once

namespace tunwick {

// Whether this build carries an in-process yt-dlp engine that can be loaded.
// A build without one always answers false.
bool ytdlp_engine_available();

} // namespace tunwick
