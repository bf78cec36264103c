#pragma once

// How a run makes its files, as the window's controls or the command line's
// options give them: the batch and a download picked by hand take the same
// record.

#include "core/model/library_options.h"
#include "core/model/records.h"

#include <QString>

#include <optional>

namespace tunwick {

// How long a run waits out one YouTube limit by default, in minutes.
inline constexpr int DEFAULT_MAX_WAIT_MINUTES = 120;

struct RunOptions
{
    QString format = QStringLiteral("m4a"); // "m4a", or anything else for MP3
    bool write_m3u8 = false; // the UTF-8 ".m3u8" playlist
    bool write_m3u_plain = true; // the ".m3u" playlist
    bool embed_art = true; // the cover in each file's tags
    // The person's own yt-dlp and FFmpeg; empty: the ones Tunwick finds.
    std::optional<QString> yt_dlp_path;
    std::optional<QString> ffmpeg_path;
    // Where yt-dlp takes cookies from: "browser" or "browser:profile", or a
    // cookies.txt file (the file wins when both are set).
    std::optional<QString> cookies_browser;
    std::optional<QString> cookies_file;
    // The equalizer and loudness chain; empty: the audio as it comes.
    AudioProcessingOptions audio_processing;
    // Tracks whose files an earlier run wrote, and that are still there, are
    // not searched or downloaded again.
    bool skip_downloaded = true;
    // Tracks the person skipped (Skip Song) are searched and downloaded
    // again; a download brings such a track back for later runs too.
    bool include_skipped = false;
    LibraryOptions library;
    // How long the run waits out one YouTube limit before it ends like a
    // Stop (minutes; 0: it ends at the first limit that outlasts the slower pace).
    int max_wait_minutes = DEFAULT_MAX_WAIT_MINUTES;
    // The state file of downloads an hour that runs share (the window and the
    // command line give the data folder's); empty: this run counts alone.
    QString budget_file;

    bool using_cookies() const
    {
        return (cookies_file && !cookies_file->isEmpty()) || (cookies_browser && !cookies_browser->isEmpty());
    }
    bool operator==(const RunOptions &) const = default;
};

} // namespace tunwick
