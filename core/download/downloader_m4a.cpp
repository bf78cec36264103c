#include "core/download/downloader_m4a.h"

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

const QStringList M4A_PRIMARY_OPTIONS =
    _attempt_options({QStringLiteral("-f"), QStringLiteral("ba[ext=m4a]/bestaudio[ext=m4a]/bestaudio")});

const QStringList M4A_FALLBACK_OPTIONS =
    _attempt_options({QStringLiteral("-f"), QStringLiteral("bestaudio"), QStringLiteral("--no-continue")});

namespace {

// The newest file yt-dlp saved under the download's own name, leaving aside
// partial files of failed attempts; every other file under that name is removed.
QString take_saved_file(const QString &folder, const QString &name)
{
    QString saved;
    for (const QString &path : _list_named(folder, name)) {
        const QString suffix = QFileInfo(path).fileName().mid(name.size() + 1);
        const bool partial = suffix.endsWith(QLatin1String(".part")) || suffix.endsWith(QLatin1String(".ytdl"))
            || suffix.contains(QLatin1String(".part-Frag"));
        if (saved.isEmpty() && !partial)
            saved = path;
        else
            _remove_quietly(path);
    }
    return saved;
}

} // namespace

QString _normalize_to_m4a(const QString &source, const QString &destination, const QString &ffmpeg,
                          const QString &video_id, const std::optional<AudioProcessingOptions> &audio_processing,
                          const FinishFile &finish_file, const QString &source_url, bool measure_replaygain)
{
    const QFileInfo destination_info(destination);
    // FFmpeg writes in a private folder beside the destination; only a
    // finished conversion is renamed over the destination, so an earlier good
    // file survives every failure.
    const DownloadScratch scratch(destination_info.absolutePath(), video_id);
    const QString temporary = scratch.path(QStringLiteral("normalized.m4a"));
    const bool same_file = QFileInfo(source).absoluteFilePath() == destination_info.absoluteFilePath();

    const QString failed = QStringLiteral("failed to produce .m4a: ");
    const auto finish = [&](double source_seconds, const ToolRun &run) {
        if (finish_file)
            finish_file(FinishedAudio{temporary, source_seconds, source_url,
                                      measure_replaygain ? replaygain_from_ffmpeg(run.err) : std::nullopt});
        _replace_file(temporary, destination);
        if (!same_file)
            _remove_quietly(source);
        return destination;
    };

    if (!_audio_processing_enabled(audio_processing)) {
        const QStringList copy{ffmpeg,
                               QStringLiteral("-y"),
                               QStringLiteral("-i"),
                               source,
                               QStringLiteral("-vn"),
                               QStringLiteral("-sn"),
                               QStringLiteral("-c:a"),
                               QStringLiteral("copy"),
                               temporary};
        // The copy decodes nothing, so the meter reads the stream on a second,
        // discarded output of the same run.
        const ToolRun run = _run_capture(measure_replaygain ? copy + loudness_null_output_args() : copy);
        // A full disk fails the encoding just the same: no second try.
        const QString write_failure = _ffmpeg_write_failure(run.err + QLatin1Char('\n') + run.out);
        if (!write_failure.isEmpty())
            throw DownloadError(failed + write_failure, _conversion_cause(write_failure));
        if (run.status == 0 && QFileInfo(temporary).isFile() && QFileInfo(temporary).size() > 0)
            return finish(_ffmpeg_input_seconds(run.err + QLatin1Char('\n') + run.out), run);
    }

    QStringList encode{ffmpeg, QStringLiteral("-y"),  QStringLiteral("-i"),
                       source, QStringLiteral("-vn"), QStringLiteral("-sn")};
    if (measure_replaygain)
        encode += loudness_filter_args(_audio_filter_chain(audio_processing));
    else
        _append_audio_filter(encode, audio_processing);
    encode << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("192k")
           << temporary;
    const ToolRun run = _run_capture(encode);
    double source_seconds = 0;
    try {
        source_seconds = _check_conversion(run, temporary, failed);
    } catch (const DownloadError &) {
        log(QStringLiteral("download_m4a: ffmpeg normalization failed video_id=%1 src='%2' dst='%3' rc=%4")
                .arg(video_id, QFileInfo(source).fileName(), destination_info.fileName(), QString::number(run.status)));
        throw;
    }
    return finish(source_seconds, run);
}

QString download_m4a(const QString &video_id, const QString &folder, const QString &base_name,
                     const DownloadOptions &options)
{
    const QString directory = _prepare_folder(folder);
    const QString stem = options.file_stem.value_or(output_stem(base_name));

    // yt-dlp expands templates and environment variables in its "-o" value, so
    // it writes under a name of ours, in the download's private folder, and the
    // track's own name is given here.
    const DownloadScratch scratch(directory, video_id);
    const QString &name = scratch.name();
    AttemptPlan plan;
    plan.function = QStringLiteral("download_m4a");
    plan.program = _ytdlp_program(options);
    plan.extra_args = options.extra_yt_dlp_args.value_or(QStringList());
    plan.output = _ytdlp_output(scratch.folder(), name + QStringLiteral(".%(ext)s"));
    plan.video_id = video_id;
    plan.base_name = base_name;
    plan.lists = {{M4A_PRIMARY_OPTIONS, QStringLiteral("primary succeeded"), QStringLiteral("primary failed")},
                  {M4A_FALLBACK_OPTIONS, QStringLiteral("fallback succeeded"), QStringLiteral("fallback failed")}};
    const AttemptOutcome outcome = _run_download_attempts(plan);
    if (!outcome.succeeded) {
        log(QStringLiteral("download_m4a: all extractor clients failed video_id=%1 base='%2'")
                .arg(video_id, base_name));
        throw DownloadError(QStringLiteral("yt-dlp failed for m4a: ") + attempts_error_text(outcome));
    }

    const QString saved = take_saved_file(scratch.folder(), name);
    if (saved.isEmpty())
        throw DownloadError(QStringLiteral("downloaded file not found"));

    // Converted straight from yt-dlp's file under our name: nothing reaches
    // "{stem}.m4a" before the finished conversion.
    const QString destination = QDir(directory).filePath(stem + QStringLiteral(".m4a"));
    return _normalize_to_m4a(saved, destination, _ffmpeg_program(options), video_id, options.audio_processing,
                             finish_file_for(options.finish_file, outcome), outcome.url, options.measure_replaygain);
}

} // namespace tunwick
