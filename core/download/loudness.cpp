/*
 * Builds FFmpeg arguments for EBU R128 metering, parses the meter's printed summary and turns it
 * into ReplayGain values. Metering happens in one of two ways: inside another FFmpeg run, whose
 * audio is split into an output branch and a metering branch, or in a separate run that decodes to
 * a null output. Both ways leave the summary on standard error, which parse_ebur128_summary reads.
 * replaygain_from_ffmpeg chains the parse and the conversion.
 */
#include "core/download/loudness.h"

#include "core/platform/process.h"

#include <QRegularExpression>

#include <cmath>

namespace tunwick {

namespace {

// A number as the meter prints it ("-14.2", "-inf"); absent for anything else.
std::optional<double> _meter_number(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Unparsable text and non-finite values are both rejected, so a "-inf" reading never reaches
    // the gain arithmetic.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

QStringList loudness_filter_args(const std::optional<QString> &filter_chain)
{
    // With the chain "volume=2", the graph becomes
    // "[0:a:0]volume=2,asplit=2[tw_audio][tw_loudness];[tw_loudness]" + EBUR128_FILTER +
    // ",anullsink", with -map [tw_audio]. The meter thus hears the processed audio, and anullsink
    // discards its copy.
    QString graph = QStringLiteral("[0:a:0]");
    if (filter_chain && !filter_chain->isEmpty())
        graph += *filter_chain + QLatin1Char(',');
    graph +=
        QStringLiteral("asplit=2[tw_audio][tw_loudness];[tw_loudness]") + EBUR128_FILTER + QStringLiteral(",anullsink");
    return {QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"), QStringLiteral("[tw_audio]")};
}

QStringList loudness_null_output_args()
{
    // Only the first audio stream is decoded, then written nowhere (format null, output "-");
    // measure_replaygain finds EBUR128_FILTER in this list to splice its chain in front.
    return {QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-af"), EBUR128_FILTER,
            QStringLiteral("-f"),   QStringLiteral("null"),  QStringLiteral("-")};
}

std::optional<Loudness> parse_ebur128_summary(const QString &ffmpeg_stderr)
{
    // Both patterns are searched only from the last "Summary:", so matching text earlier in the
    // output is ignored.
    const qsizetype summary = ffmpeg_stderr.lastIndexOf(QLatin1String("Summary:"));
    if (summary < 0)
        return std::nullopt;
    const QString text = ffmpeg_stderr.mid(summary);
    static const QRegularExpression integrated(QStringLiteral("Integrated loudness:\\s*I:\\s*(\\S+)\\s*LUFS"));
    static const QRegularExpression peak(QStringLiteral("True peak:\\s*Peak:\\s*(\\S+)\\s*dBFS"));
    const QRegularExpressionMatch i = integrated.match(text);
    const QRegularExpressionMatch p = peak.match(text);
    if (!i.hasMatch() || !p.hasMatch())
        return std::nullopt;
    const std::optional<double> lufs = _meter_number(i.captured(1));
    const std::optional<double> dbtp = _meter_number(p.captured(1));
    // Loudness at or below LOUDNESS_FLOOR_LUFS counts as no measurement, as does a missing or
    // non-numeric value.
    if (!lufs || !dbtp || *lufs <= LOUDNESS_FLOOR_LUFS)
        return std::nullopt;
    return Loudness{*lufs, *dbtp};
}

ReplayGain replaygain_from_loudness(const Loudness &loudness)
{
    // Gain is the reference minus the measured loudness: a track 4 LU louder than
    // REPLAYGAIN_REFERENCE_LUFS gets -4 dB. The peak in dBTP becomes a linear amplitude, so -1
    // dBTP gives 10^(-1/20) ≈ 0.891.
    return ReplayGain{REPLAYGAIN_REFERENCE_LUFS - loudness.integrated_lufs,
                      std::pow(10.0, loudness.true_peak_dbtp / 20.0)};
}

std::optional<ReplayGain> replaygain_from_ffmpeg(const QString &ffmpeg_stderr)
{
    const std::optional<Loudness> loudness = parse_ebur128_summary(ffmpeg_stderr);
    if (!loudness)
        return std::nullopt;
    return replaygain_from_loudness(*loudness);
}

std::optional<ReplayGain> measure_replaygain(const QString &ffmpeg, const QString &audio_path,
                                             const std::optional<QString> &filter_chain, const std::atomic_bool *cancel,
                                             int timeout_ms) noexcept
{
    try {
        QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-nostats"),
                         QStringLiteral("-i"),
                         audio_path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + audio_path : audio_path};
        args += loudness_null_output_args();
        if (filter_chain && !filter_chain->isEmpty())
            args[args.indexOf(EBUR128_FILTER)] = *filter_chain + QLatin1Char(',') + EBUR128_FILTER;
        ProcessOptions options;
        options.timeout_ms = timeout_ms;
        options.cancel = cancel;
        const ProcessResult run = run_process(ffmpeg, args, options);
        // A failed start, a timeout, a cancellation, a crash or a non-zero exit all yield no
        // measurement; the catch-all below keeps the noexcept promise by returning nullopt for any
        // exception.
        if (!run.started || run.timed_out || run.cancelled || run.crashed || run.exit_status != 0)
            return std::nullopt;
        return replaygain_from_ffmpeg(run.err);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace tunwick
