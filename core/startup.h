#pragma once

namespace tunwick {

// Runs FFmpeg once with "-version" (2 s limit) so the executable is exercised at
// start-up. Throws when FFmpeg cannot be located; the run's outcome is ignored.
void probe_ffmpeg();

} // namespace tunwick
