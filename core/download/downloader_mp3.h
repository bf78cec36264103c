#pragma once

// The MP3 download: yt-dlp fetches the best audio stream into a temporary file,
// FFmpeg's LAME encoder turns it into "{folder}/{stem}.mp3".

#include "core/download/download_attempts.h"

#include <QString>
#include <QStringList>

namespace tunwick {

extern const QStringList MP3_OPTIONS;

// Saves the audio of video_id as "{folder}/{output_stem(base_name)}.mp3" and
// returns that path: LAME VBR quality 0, or constant 320 kbit/s with cbr_320.
// Throws DownloadError when yt-dlp or FFmpeg fail; a tool that cannot be
// started or found throws tunwick::Error.
QString download_mp3(const QString &video_id, const QString &folder, const QString &base_name, bool cbr_320 = false,
                     const DownloadOptions &options = {});

} // namespace tunwick
