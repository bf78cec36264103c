#pragma once

// The FFmpeg audio filter chain of the equalizer and loudness choices: bass and
// treble before the loudness normalisation, the output gain after it.

#include "core/model/records.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tunwick {

// No for an absent or empty record; yes when normalisation is on or any gain is not 0.
bool _audio_processing_enabled(const std::optional<AudioProcessingOptions> &options);

// The "-af" value, or absent when no processing is wanted.
std::optional<QString> _audio_filter_chain(const std::optional<AudioProcessingOptions> &options);

// Appends "-af" and the chain to args when there is a chain.
void _append_audio_filter(QStringList &args, const std::optional<AudioProcessingOptions> &options);

} // namespace tunwick
