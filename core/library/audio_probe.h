#pragma once

// A look at a finished audio file before it may replace a good one: does it
// open as the kind its extension names, and how long does it play.

#include <QString>

#include <optional>

namespace tunwick {

// The playing time in seconds of the ".mp3" (MPEG) or other (MP4) file at
// path, read by TagLib from the file's own headers and frames; absent when it
// does not open as that kind or tells no length.
std::optional<double> audio_length_seconds(const QString &path);

// Checks a converted file against its source's length (0: unknown): it must
// open and play at least nearly as long (a cut-off file plays shorter). Throws
// Error naming the file and what is wrong.
void check_audio_file(const QString &path, double source_seconds);

} // namespace tunwick
