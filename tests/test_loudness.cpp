// ReplayGain from FFmpeg's EBU R128 meter: tones of known loudness, measured
// on their own and during the conversions the downloads run, land within half
// a decibel of the gain they should get; the meter's summary is read right.

#include "core/download/loudness.h"
#include "core/platform/process.h"
#include "support/temp_tree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <cmath>

using namespace tunwick;
using tunwick::testing::TempTree;

namespace {

// Empty when ffmpeg is not on PATH; initTestCase skips every test in that case.
QString ffmpeg()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

ProcessResult run_ffmpeg(const QStringList &args)
{
    // -y lets ffmpeg overwrite an output that exists, and -nostdin keeps it from reading the
    // test's input.
    return run_process(ffmpeg(), QStringList{"-hide_banner", "-nostdin", "-nostats", "-y"} + args,
                       ProcessOptions{120000, nullptr, std::nullopt, QString()});
}

// A 1 kHz tone of the given peak amplitude, 8 s, as 16-bit WAV at 44.1 kHz.
QString tone(const TempTree &tree, const QString &name, double amplitude, int channels)
{
    // One aevalsrc expression per channel, joined with '|', gives that many identical channels of
    // the 8-second tone. The path comes back empty when ffmpeg fails.
    const QString wave = QStringLiteral("%1*sin(2*PI*1000*t)").arg(amplitude);
    QStringList waves;
    for (int i = 0; i < channels; ++i)
        waves.append(wave);
    const QString path = tree.path(name);
    const ProcessResult result =
        run_ffmpeg({"-f", "lavfi", "-i", "aevalsrc=" + waves.join('|') + ":s=44100:d=8", "-c:a", "pcm_s16le", path});
    return result.exit_status == 0 ? path : QString();
}

// The loudness a 1 kHz sine of that peak amplitude has: a full-scale sine in
// one channel reads -3.01 LUFS, and each further channel adds its power.
double sine_lufs(double amplitude, int channels)
{
    // For 0.5 in mono: 20·log10(0.5) = −6.02, minus 3.01 gives −9.03 LUFS. For 0.05 in stereo:
    // −26.02 − 3.01 + 3.01 = −26.02 LUFS.
    return 20.0 * std::log10(amplitude) - 3.01 + 10.0 * std::log10(double(channels));
}

int sample_rate(const QString &path)
{
    const ProcessResult result = run_process(
        QStandardPaths::findExecutable("ffprobe"),
        {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=sample_rate", "-of", "json", path},
        ProcessOptions{60000, nullptr, std::nullopt, QString()});
    // ffprobe gives the rate as a string inside streams[0]; when anything is missing, the result
    // is 0.
    const QJsonObject stream =
        QJsonDocument::fromJson(result.out.toUtf8()).object()["streams"].toArray().at(0).toObject();
    return stream["sample_rate"].toString().toInt();
}

// A meter summary with the integrated loudness at %1 and the true peak at %2; the rows fill them
// in.
const QString SUMMARY = QStringLiteral("[Parsed_ebur128_2 @ 0x5644140f7a40] Summary:\n\n"
                                       "  Integrated loudness:\n    I:         %1 LUFS\n    Threshold: -41.1 LUFS\n\n"
                                       "  Loudness range:\n    LRA:         0.0 LU\n    Threshold: -51.1 LUFS\n"
                                       "    LRA low:   -31.1 LUFS\n    LRA high:  -31.1 LUFS\n\n"
                                       "  True peak:\n    Peak:      %2 dBFS\n");

} // namespace

class TestLoudness : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (ffmpeg().isEmpty() || QStandardPaths::findExecutable("ffprobe").isEmpty())
            QSKIP("ffmpeg and ffprobe are needed to make and measure the tones");
    }

    void summary_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("found");
        QTest::addColumn<double>("lufs");
        QTest::addColumn<double>("dbtp");
        QTest::newRow("summary") << SUMMARY.arg("-31.1", "-27.4") << true << -31.1 << -27.4;
        QTest::newRow("loud, peak over full scale") << SUMMARY.arg("-7.9", " 0.8") << true << -7.9 << 0.8;
        // When the output holds two summaries, the values come from the later one.
        QTest::newRow("the last summary counts")
            << SUMMARY.arg("-20.0", "-3.0") + "\nmore output\n" + SUMMARY.arg("-12.5", "-1.0") << true << -12.5 << -1.0;
        // A summary counts only when both numbers are finite: a peak of -inf gives no result,
        // whatever the loudness reads.
        QTest::newRow("silence: at the meter's floor") << SUMMARY.arg("-70.0", " -inf") << false << 0.0 << 0.0;
        QTest::newRow("no number for the peak") << SUMMARY.arg("-14.0", " -inf") << false << 0.0 << 0.0;
        QTest::newRow("frame lines only")
            << "[Parsed_ebur128_0 @ 0x1] t: 19.9  TARGET:-23 LUFS  M: -31.1 S: -31.1  I: -31.1 LUFS  LRA: 0.0 LU"
            << false << 0.0 << 0.0;
        QTest::newRow("no summary") << "Conversion failed!" << false << 0.0 << 0.0;
    }

    void summary()
    {
        QFETCH(QString, output);
        QFETCH(bool, found);
        QFETCH(double, lufs);
        QFETCH(double, dbtp);
        const std::optional<Loudness> loudness = parse_ebur128_summary(output);
        QCOMPARE(loudness.has_value(), found);
        if (found) {
            QCOMPARE(loudness->integrated_lufs, lufs);
            QCOMPARE(loudness->true_peak_dbtp, dbtp);
        }
    }

    void replaygain_values()
    {
        // −9 LUFS gives −9 dB, so the reference is −18 LUFS. The peak of −6 dBTP becomes linear:
        // 10^(−6/20) ≈ 0.501187.
        const ReplayGain gain = replaygain_from_loudness(Loudness{-9.0, -6.0});
        QCOMPARE(gain.track_gain_db, -9.0);
        QVERIFY(std::fabs(gain.track_peak - 0.501187) < 1e-6);
    }

    // A tone measured on its own, and during each kind of conversion: the
    // gain lands within 0.5 dB of the one its loudness calls for, and the
    // converted file keeps its sample rate.
    void tones_data()
    {
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("how"); // "alone", "mp3", "mp3 with filter", "m4a copy"
        QTest::addColumn<double>("filter_db"); // what the conversion's filter changes

        // Two tones, each measured three ways, make six rows; the filtered row is added on its
        // own.
        for (const QString &how : {QStringLiteral("alone"), QStringLiteral("mp3"), QStringLiteral("m4a copy")}) {
            QTest::addRow("loud mono tone, %s", qPrintable(how)) << 0.5 << 1 << how << 0.0;
            QTest::addRow("quiet stereo tone, %s", qPrintable(how)) << 0.05 << 2 << how << 0.0;
        }
        QTest::newRow("the meter hears the filtered audio") << 0.5 << 2 << "mp3 with filter" << -6.0;
    }

    void tones()
    {
        QFETCH(double, amplitude);
        QFETCH(int, channels);
        QFETCH(QString, how);
        QFETCH(double, filter_db);
        TempTree tree;
        const QString source = tone(tree, "tone.wav", amplitude, channels);
        QVERIFY(!source.isEmpty());
        // Gain is the reference minus the loudness the meter hears, the filter's change included.
        // For 0.5 in stereo with −6 dB: −9.03 + 3.01 − 6 = −12.02 LUFS.
        const double expected = REPLAYGAIN_REFERENCE_LUFS - (sine_lufs(amplitude, channels) + filter_db);

        std::optional<ReplayGain> gain;
        QString converted;
        const std::optional<QString> chain =
            filter_db != 0.0 ? std::optional<QString>(QStringLiteral("volume=%1dB").arg(filter_db)) : std::nullopt;
        if (how == QLatin1String("alone")) {
            gain = measure_replaygain(ffmpeg(), source);
        } else if (how.startsWith(QLatin1String("mp3"))) {
            // As the MP3 download encodes, with the meter in place of "-af".
            converted = tree.path("out.mp3");
            const ProcessResult run = run_ffmpeg(QStringList{"-i", source} + loudness_filter_args(chain)
                                                 + QStringList{"-codec:a", "libmp3lame", "-q:a", "0", converted});
            QCOMPARE(run.exit_status, 0);
            // ffmpeg prints the meter's summary on stderr, so that is what gets parsed.
            if (const auto loudness = parse_ebur128_summary(run.err))
                gain = replaygain_from_loudness(*loudness);
        } else {
            // As the M4A download copies a stream: the meter on a second output.
            const QString aac = tree.path("tone.m4a");
            QCOMPARE(run_ffmpeg({"-i", source, "-c:a", "aac", "-b:a", "192k", aac}).exit_status, 0);
            converted = tree.path("out.m4a");
            const ProcessResult run = run_ffmpeg(QStringList{"-i", aac, "-vn", "-sn", "-c:a", "copy", converted}
                                                 + loudness_null_output_args());
            QCOMPARE(run.exit_status, 0);
            if (const auto loudness = parse_ebur128_summary(run.err))
                gain = replaygain_from_loudness(*loudness);
        }

        QVERIFY(gain.has_value());
        QVERIFY2(std::fabs(gain->track_gain_db - expected) <= 0.5,
                 qPrintable(QStringLiteral("gain %1 dB, expected %2 dB").arg(gain->track_gain_db).arg(expected)));
        // The peak as a linear value; AAC may overshoot the tone's a little.
        const double peak = amplitude * std::pow(10.0, filter_db / 20.0);
        QVERIFY2(std::fabs(20.0 * std::log10(gain->track_peak / peak)) <= 2.0,
                 qPrintable(QStringLiteral("peak %1, expected %2").arg(gain->track_peak).arg(peak)));
        if (!converted.isEmpty())
            QCOMPARE(sample_rate(converted), 44100);
    }

    void nothing_to_measure_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("silence") << "silence";
        QTest::newRow("missing file") << "missing";
        QTest::newRow("not audio") << "text";
        QTest::newRow("no ffmpeg") << "no ffmpeg";
    }

    void nothing_to_measure()
    {
        QFETCH(QString, what);
        TempTree tree;
        // In the "missing file" row nothing is written here, so the path does not exist.
        QString path = tree.path("in.wav");
        QString program = ffmpeg();
        if (what == QLatin1String("silence"))
            QCOMPARE(run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-t", "3", path}).exit_status, 0);
        else if (what == QLatin1String("text"))
            path = tree.write("in.wav", "not a wave file at all");
        else if (what == QLatin1String("no ffmpeg"))
            program = tree.path("no-such-ffmpeg");
        // Silence, a missing file, a file that is not audio, and a missing ffmpeg all give no
        // ReplayGain.
        QVERIFY(!measure_replaygain(program, path).has_value());
    }
};

QTEST_GUILESS_MAIN(TestLoudness)
#include "test_loudness.moc"
