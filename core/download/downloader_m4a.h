#pragma once

// The M4A download: yt-dlp fetches the best audio stream, FFmpeg turns it into
// "{folder}/{stem}.m4a" by stream copy, or by an AAC re-encode when the copy is
// not possible or the audio filter chain is wanted.

#include "core/download/download_attempts.h"
#include "core/model/records.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tunwick {

extern const QStringList M4A_PRIMARY_OPTIONS;
extern const QStringList M4A_FALLBACK_OPTIONS;

// Saves the audio of video_id as "{folder}/{stem}.m4a" (options.file_stem, else
// output_stem(base_name)) and returns that path. The file is converted under a
// scratch name, checked, handed to options.finish_file, and only then renamed
// over the final name: an earlier file there survives every failure. Throws
// DownloadError when yt-dlp or FFmpeg fail; a tool that cannot be started or
// found and a failed final move throw tunwick::Error.
QString download_m4a(const QString &video_id, const QString &folder, const QString &base_name,
                     const DownloadOptions &options = {});

// The final conversion of a downloaded source into destination (an ".m4a"),
// through a checked scratch file and finish_file (when set), which is told
// source_url as the address the audio came from. With measure_replaygain the
// conversion's own FFmpeg run also meters the audio it writes, and
// finish_file gets the ReplayGain values.
QString _normalize_to_m4a(const QString &source, const QString &destination, const QString &ffmpeg,
                          const QString &video_id, const std::optional<AudioProcessingOptions> &audio_processing,
                          const FinishFile &finish_file = {}, const QString &source_url = {},
                          bool measure_replaygain = false);

} // namespace tunwick
