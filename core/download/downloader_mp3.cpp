/*
 * Downloads a video's audio as an MP3 in two stages. First, yt-dlp runs with the bestaudio format
 * into the download's scratch folder. Then a single FFmpeg run encodes that file with LAME under a
 * second scratch name. The encoded file is checked and, if the options ask for it, handed to the
 * finish hook with ReplayGain values metered in that same FFmpeg run. Only then does it replace
 * the final name.
 */
#include "core/download/downloader_mp3.h"

#include "core/download/audio_filters.h"
#include "core/download/conversion_check.h"
#include "core/download/download_files.h"
#include "core/download/downloader_runner.h"
#include "core/download/loudness.h"
#include "core/model/naming.h"
#include "core/platform/error.h"
#include "core/platform/log.h"

#include <QDir>
#include <QFileInfo>

namespace tunwick {

// The plan below uses this as its only option list, so no second format choice is tried when the
// bestaudio fetch fails.
const QStringList MP3_OPTIONS = _attempt_options({QStringLiteral("-f"), QStringLiteral("bestaudio")});

QString download_mp3(const QString &video_id, const QString &folder, const QString &base_name, bool cbr_320,
                     const DownloadOptions &options)
{
    const QString directory = _prepare_folder(folder);
    // An explicit file_stem wins, but output_stem(base_name) is still evaluated, because value_or
    // takes its argument eagerly.
    const QString stem = options.file_stem.value_or(output_stem(base_name));

    // yt-dlp expands templates and environment variables in its "-o" value, so
    // it writes a temporary file under a name of ours; FFmpeg encodes under
    // another, both in the download's private folder, which goes when the
    // download ends.
    const DownloadScratch scratch(directory, video_id);
    const QString temporary_name = scratch.name() + QStringLiteral(".tmp");

    AttemptPlan plan;
    plan.function = QStringLiteral("download_mp3");
    plan.program = _ytdlp_program(options);
    plan.extra_args = options.extra_yt_dlp_args.value_or(QStringList());
    plan.output = _ytdlp_output(scratch.folder(), temporary_name);
    plan.video_id = video_id;
    plan.base_name = base_name;
    // The one entry holds the options, then the log texts for a successful and a failed attempt.
    plan.lists = {{MP3_OPTIONS, QStringLiteral("yt-dlp succeeded"), QStringLiteral("yt-dlp attempt failed")}};
    const AttemptOutcome outcome = _run_download_attempts(plan);
    // Only an unsuccessful outcome of the whole plan reaches here; attempts_error_text puts the
    // attempts' diagnostics into the thrown message.
    if (!outcome.succeeded) {
        log(QStringLiteral("download_mp3: yt-dlp initial fetch failed video_id=%1 base='%2'").arg(video_id, base_name));
        throw DownloadError(QStringLiteral("yt-dlp failed for mp3 temp: ") + attempts_error_text(outcome));
    }

    // yt-dlp may have added an extension to the temporary name.
    QString source = QDir(scratch.folder()).filePath(temporary_name);
    // When the exact name is missing, the first file _list_named finds for that name is taken;
    // finding none is a DownloadError.
    if (!QFileInfo(source).isFile()) {
        const QStringList saved = _list_named(scratch.folder(), temporary_name);
        if (saved.isEmpty())
            throw DownloadError(QStringLiteral("temp file not found"));
        source = saved.first();
    }

    const QString destination = QDir(directory).filePath(stem + QStringLiteral(".mp3"));
    const QString encoded = scratch.path(QStringLiteral("encoded.mp3"));
    const QString ffmpeg = _ffmpeg_program(options);
    QStringList command{ffmpeg, QStringLiteral("-y"), QStringLiteral("-i"), source};
    // The meter hears what the encoder gets, inside the same FFmpeg run.
    if (options.measure_replaygain)
        command += loudness_filter_args(_audio_filter_chain(options.audio_processing));
    else
        _append_audio_filter(command, options.audio_processing);
    command << QStringLiteral("-codec:a") << QStringLiteral("libmp3lame");
    if (cbr_320)
        command << QStringLiteral("-b:a") << QStringLiteral("320k");
    else
        command << QStringLiteral("-q:a") << QStringLiteral("0");
    command << encoded;
    // The whole capture is kept because its standard error later feeds the ReplayGain parse; a
    // non-zero status is judged by _check_conversion, not here.
    const ToolRun run = _run_capture(command);
    double source_seconds = 0;
    try {
        // The returned source duration, in seconds, goes to the finish hook; on a DownloadError
        // the log names the destination and status, then the same exception propagates.
        source_seconds = _check_conversion(run, encoded, QStringLiteral("ffmpeg mp3 transcode failed: "));
    } catch (const DownloadError &) {
        log(QStringLiteral("download_mp3: ffmpeg transcode failed video_id=%1 dst='%2' rc=%3")
                .arg(video_id, QFileInfo(destination).fileName(), QString::number(run.status)));
        throw;
    }
    // The hook sees the scratch file before the move, so a throw from it leaves destination as it
    // was; the ReplayGain value is nullopt when not metered or when no summary parses.
    if (const FinishFile finish = finish_file_for(options.finish_file, outcome))
        finish(FinishedAudio{encoded, source_seconds, outcome.url,
                             options.measure_replaygain ? replaygain_from_ffmpeg(run.err) : std::nullopt});
    // Only after the check and the hook does the encoded file replace destination.
    _replace_file(encoded, destination);
    return destination;
}

} // namespace tunwick
