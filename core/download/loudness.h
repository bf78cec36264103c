#pragma once

// Loudness for ReplayGain tags: FFmpeg's EBU R128 meter (the ebur128 filter
// with true peak) measures a file's integrated loudness and true peak, from
// which the ReplayGain 2.0 track gain (reference -18 LUFS) and peak follow.
// The meter can ride along a conversion FFmpeg runs anyway, so that the audio
// is decoded once: the conversion gets a second branch that feeds the meter
// and ends in a null sink, and its standard error ends with the meter's
// summary. FFmpeg's log level must be "info" (its default) or more for the
// summary to be printed.

#include "core/model/records.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

namespace tunwick {

// The loudness ReplayGain 2.0 brings every track to.
inline constexpr double REPLAYGAIN_REFERENCE_LUFS = -18.0;

// The meter's floor: a file this quiet or quieter (silence) gets no gain.
inline constexpr double LOUDNESS_FLOOR_LUFS = -70.0;

// Longest run of the standalone measurement.
inline constexpr int LOUDNESS_TIMEOUT_MS = 10 * 60 * 1000;

struct Loudness
{
    double integrated_lufs = 0.0;
    double true_peak_dbtp = 0.0;

    bool operator==(const Loudness &) const = default;
};

// The meter as an FFmpeg filter, with its lines per frame only at FFmpeg's
// verbose level. It takes the audio at its own sample rate.
inline const QString EBUR128_FILTER = QStringLiteral("ebur128=peak=true:framelog=verbose");

// The arguments that take the place of "-af {filter_chain}" (or of no "-af"
// at all) in a conversion that re-encodes the first audio stream of input 0:
//   -filter_complex "[0:a:0]{filter_chain,}asplit=2[tw_audio][tw_loudness];
//                    [tw_loudness]{EBUR128_FILTER},anullsink" -map "[tw_audio]"
// The file gets the filtered audio as before; the meter hears exactly that.
QStringList loudness_filter_args(const std::optional<QString> &filter_chain = std::nullopt);

// The arguments of a second, discarded output that measures the first audio
// stream of input 0, for a conversion that copies the stream (no filter can
// apply there): placed after the output file,
//   -map 0:a:0 -af "{EBUR128_FILTER}" -f null -
QStringList loudness_null_output_args();

// The meter's summary in FFmpeg's standard error: the last "Summary:" block's
// "I: … LUFS" and, under "True peak:", "Peak: … dBFS". Absent without a
// summary, with a value that is no number, or for loudness at or below
// LOUDNESS_FLOOR_LUFS. Only the output of a run that ended with status 0
// counts: FFmpeg prints an empty summary (I: 0.0) when the graph fails.
std::optional<Loudness> parse_ebur128_summary(const QString &ffmpeg_stderr);

// The ReplayGain values of a loudness: gain = -18 - integrated loudness (dB),
// peak = 10^(true peak / 20).
ReplayGain replaygain_from_loudness(const Loudness &loudness);

// The ReplayGain values of a conversion that ran with loudness_filter_args or
// loudness_null_output_args, from its standard error; absent without a
// usable summary.
std::optional<ReplayGain> replaygain_from_ffmpeg(const QString &ffmpeg_stderr);

// Measures a file on its own: one FFmpeg run that decodes its first audio
// stream into the meter (no output file), through filter_chain first when
// given, so that the meter hears what a conversion with that "-af" chain
// writes. Absent when FFmpeg fails, is cancelled or times out, or the audio is
// silent. Blocking; never throws.
std::optional<ReplayGain> measure_replaygain(const QString &ffmpeg, const QString &audio_path,
                                             const std::optional<QString> &filter_chain = std::nullopt,
                                             const std::atomic_bool *cancel = nullptr,
                                             int timeout_ms = LOUDNESS_TIMEOUT_MS) noexcept;

} // namespace tunwick
