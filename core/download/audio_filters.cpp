/*
 * Turns AudioProcessingOptions into FFmpeg's "-af" argument. _audio_processing_enabled decides
 * whether any filter is wanted, _audio_filter_chain joins the filters with commas in a fixed
 * order, and _append_audio_filter adds the pair to a command.
 */
#include "core/download/audio_filters.h"

namespace tunwick {

namespace {

// An unset gain counts as 0, which adds no filter.
int gain(const std::optional<int> &value)
{
    return value.value_or(0);
}

} // namespace

bool _audio_processing_enabled(const std::optional<AudioProcessingOptions> &options)
{
    if (!options || options->is_empty())
        return false;
    return options->normalize.value_or(false) || gain(options->bass_gain) != 0 || gain(options->treble_gain) != 0
        || gain(options->volume_gain) != 0;
}

std::optional<QString> _audio_filter_chain(const std::optional<AudioProcessingOptions> &options)
{
    if (!_audio_processing_enabled(options))
        return std::nullopt;
    QStringList filters;
    // For example, bass 4, normalize on and volume -2 give
    // "bass=g=4:f=110:w=0.6,loudnorm=I=-16:TP=-1.5:LRA=11,volume=-2dB".
    if (const int bass = gain(options->bass_gain); bass != 0)
        filters << QStringLiteral("bass=g=%1:f=110:w=0.6").arg(bass);
    if (const int treble = gain(options->treble_gain); treble != 0)
        filters << QStringLiteral("treble=g=%1:f=6000:w=0.6").arg(treble);
    if (options->normalize.value_or(false))
        filters << QStringLiteral("loudnorm=I=-16:TP=-1.5:LRA=11");
    if (const int volume = gain(options->volume_gain); volume != 0)
        filters << QStringLiteral("volume=%1dB").arg(volume);
    return filters.join(QLatin1Char(','));
}

void _append_audio_filter(QStringList &args, const std::optional<AudioProcessingOptions> &options)
{
    if (const std::optional<QString> chain = _audio_filter_chain(options))
        args << QStringLiteral("-af") << *chain;
}

} // namespace tunwick
