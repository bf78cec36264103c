/*
 * Fetches a video's audio with yt-dlp and leaves it as "<stem>.m4a". download_m4a clears earlier
 * outputs of the stem, runs yt-dlp under a unique name with the primary then the fallback options,
 * and keeps the one complete file saved. It renames that file to the stem with its stream
 * extension and passes it to _normalize_to_m4a, which writes FFmpeg's output to a temporary file
 * and moves it onto the destination only on success. Each failure removes what was left under the
 * unique name or the temporary, and throws DownloadError.
 */
#include "core/downloader_m4a.h"

#include "core/audio_filters.h"
#include "core/download_files.h"
#include "core/downloader_runner.h"
#include "core/error.h"
#include "core/log.h"
#include "core/naming.h"

#include <QDir>
#include <QFileInfo>

namespace tunwick {

// The format chain prefers an M4A stream and otherwise takes any best audio; five retries for the
// request and for each fragment, 30 s socket timeout.
const QStringList M4A_PRIMARY_OPTIONS{
    QStringLiteral("-f"),          QStringLiteral("ba[ext=m4a]/bestaudio[ext=m4a]/bestaudio"),
    QStringLiteral("--no-playlist"), QStringLiteral("--force-overwrites"),
    QStringLiteral("--retries"),   QStringLiteral("5"),
    QStringLiteral("--fragment-retries"), QStringLiteral("5"),
    QStringLiteral("--socket-timeout"), QStringLiteral("30"),
};

// Differs from the primary list by asking for any best audio and by --no-continue, so a partial
// file left by the primary attempt is started over rather than resumed.
const QStringList M4A_FALLBACK_OPTIONS{
    QStringLiteral("-f"),          QStringLiteral("bestaudio"),
    QStringLiteral("--no-continue"), QStringLiteral("--no-playlist"),
    QStringLiteral("--force-overwrites"), QStringLiteral("--retries"),
    QStringLiteral("5"),           QStringLiteral("--fragment-retries"),
    QStringLiteral("5"),           QStringLiteral("--socket-timeout"),
    QStringLiteral("30"),
};

namespace {

// The newest file yt-dlp saved under the download's own name, leaving aside
// partial files of failed attempts; every other file under that name is removed.
QString take_saved_file(const QString &folder, const QString &name)
{
    QString saved;
    for (const QString &path : _list_named(folder, name)) {
        // Everything after "name.": for a name "x" and a file "x.webm.part" the suffix is
        // "webm.part".
        const QString suffix = QFileInfo(path).fileName().mid(name.size() + 1);
        const bool partial = suffix.endsWith(QLatin1String(".part")) || suffix.endsWith(QLatin1String(".ytdl"))
            || suffix.contains(QLatin1String(".part-Frag"));
        // The first complete file in the listing's order is kept; every later file and every
        // partial one is removed, so at most one file remains under the name.
        if (saved.isEmpty() && !partial)
            saved = path;
        else
            _remove_quietly(path);
    }
    return saved;
}

} // namespace

QString _normalize_to_m4a(const QString &source, const QString &destination, const QString &ffmpeg,
                          const QString &video_id, const std::optional<AudioProcessingOptions> &audio_processing)
{
    const QFileInfo destination_info(destination);
    const QString stem = destination_info.completeBaseName();
    // For "/music/Song.m4a" this is "/music/Song.normalized.m4a"; a leftover from an earlier run
    // is removed first so the existence checks below see only this run's output.
    const QString temporary = destination_info.dir().filePath(stem + QStringLiteral(".normalized.m4a"));
    _remove_quietly(temporary);
    // A source that was already ".m4a" has the destination's own path; it must then stay until
    // _replace_file puts the temporary over it.
    const bool same_file = QFileInfo(source).absoluteFilePath() == destination_info.absoluteFilePath();

    const auto finish = [&] {
        if (!same_file)
            _remove_quietly(source);
        _replace_file(temporary, destination);
        return destination;
    };

    // Without processing, a stream copy is tried first; when it exits non-zero or writes nothing,
    // control falls through to the re-encode, whose output alone feeds the error.
    if (!_audio_processing_enabled(audio_processing)) {
        const QStringList copy{ffmpeg,          QStringLiteral("-y"),  QStringLiteral("-i"),
                               source,          QStringLiteral("-vn"), QStringLiteral("-sn"),
                               QStringLiteral("-c:a"), QStringLiteral("copy"), temporary};
        const ToolRun run = _run_capture(copy);
        if (run.status == 0 && QFileInfo::exists(temporary))
            return finish();
    }

    QStringList encode{ffmpeg, QStringLiteral("-y"), QStringLiteral("-i"), source, QStringLiteral("-vn"),
                       QStringLiteral("-sn")};
    _append_audio_filter(encode, audio_processing);
    encode << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("192k")
           << temporary;
    const ToolRun run = _run_capture(encode);
    const QString summary = _summarize_tool_output(run.err, run.out);
    if (run.status == 0 && QFileInfo::exists(temporary))
        return finish();

    // Only the unfinished temporary is removed; the source stays on disk.
    _remove_quietly(temporary);
    log(QStringLiteral("download_m4a: ffmpeg normalization failed video_id=%1 src='%2' dst='%3' rc=%4")
            .arg(video_id, QFileInfo(source).fileName(), destination_info.fileName())
            .arg(run.status));
    throw DownloadError(QStringLiteral("failed to produce .m4a: ") + summary);
}

QString download_m4a(const QString &video_id, const QString &folder, const QString &base_name,
                     const DownloadOptions &options)
{
    const QString directory = _prepare_folder(folder);
    const QString stem = output_stem(base_name);
    _cleanup_outputs(directory, stem);

    // yt-dlp expands templates and environment variables in its "-o" value, so
    // it writes under a name of ours and the track's own name is given here.
    const QString name = _unique_download_name(video_id);
    AttemptPlan plan;
    plan.function = QStringLiteral("download_m4a");
    plan.program = _ytdlp_program(options);
    plan.extra_args = options.extra_yt_dlp_args.value_or(QStringList());
    // "%(ext)s" is yt-dlp's template for the file's extension, so the saved file is "<name>.<ext>"
    // and take_saved_file strips "name." to find it.
    plan.output = _ytdlp_output(directory, name + QStringLiteral(".%(ext)s"));
    plan.video_id = video_id;
    plan.base_name = base_name;
    plan.lists = {{M4A_PRIMARY_OPTIONS, QStringLiteral("primary succeeded"), QStringLiteral("primary failed")},
                  {M4A_FALLBACK_OPTIONS, QStringLiteral("fallback succeeded"), QStringLiteral("fallback failed")}};
    const AttemptOutcome outcome = _run_download_attempts(plan);
    // Every file under the unique name goes, partial files of both attempts included, before the
    // error carries the latest diagnostic.
    if (!outcome.succeeded) {
        for (const QString &path : _list_named(directory, name))
            _remove_quietly(path);
        log(QStringLiteral("download_m4a: all extractor clients failed video_id=%1 base='%2'").arg(video_id, base_name));
        throw DownloadError(QStringLiteral("yt-dlp failed for m4a: ") + outcome.latest_diagnostic);
    }

    const QString saved = take_saved_file(directory, name);
    if (saved.isEmpty())
        throw DownloadError(QStringLiteral("downloaded file not found"));
    // The source goes under the stem's name with the stream's extension, so that
    // a source kept after a failed conversion is cleaned up by the next download.
    QString extension = QFileInfo(saved).fileName().mid(name.size() + 1);
    // A saved "<name>.webm" becomes "<stem>.webm"; an extension _is_stream_extension rejects
    // becomes "unknown_video".
    if (!_is_stream_extension(extension))
        extension = QStringLiteral("unknown_video");
    const QString source = QDir(directory).filePath(stem + QLatin1Char('.') + extension);
    _replace_file(saved, source);

    const QString destination = QDir(directory).filePath(stem + QStringLiteral(".m4a"));
    return _normalize_to_m4a(source, destination, _ffmpeg_program(options), video_id, options.audio_processing);
}

} // namespace tunwick
