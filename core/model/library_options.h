#pragma once

// What a run does for a music library besides the audio and its tags: the
// opt-in ReplayGain values and lyrics, and where the files go.

#include "core/model/folder_layout.h"

namespace tunwick {

struct LibraryOptions
{
    // REPLAYGAIN_TRACK_GAIN and REPLAYGAIN_TRACK_PEAK, measured while FFmpeg converts.
    bool replaygain = false;
    // Lyrics from LRCLIB: synced ones in a ".lrc" beside the file, the text in its tags.
    bool lyrics = false;
    FolderLayout layout = FolderLayout::Playlist;

    bool operator==(const LibraryOptions &) const = default;
};

} // namespace tunwick
