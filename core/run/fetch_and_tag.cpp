#include "core/run/fetch_and_tag.h"

#include "core/library/audio_probe.h"
#include "core/library/tagging.h"
#include "core/library/thumbnails.h"
#include "core/model/naming.h"
#include "core/platform/log.h"
#include "core/platform/safe_file.h"
#include "core/run/run_steps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tunwick {

namespace {

QString base_name_of(const Track &track)
{
    return track.artists + QStringLiteral(" - ") + track.title;
}

QString stem_of(const QString &file_name)
{
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? file_name.left(dot) : file_name;
}

} // namespace

QString track_file_stem(const DownloadRecord &record, const Track &track)
{
    return record.file_stem_for(track, output_stem(base_name_of(track)));
}

FetchResult fetch_and_tag(const FetchRequest &request, DownloadRecord &record, HttpSession &covers,
                          const std::function<void(TrackState)> &step)
{
    FetchResult result;
    const std::optional<RecordedDownload> earlier = record.entry(request.track);
    const QString stem = track_file_stem(record, request.track);

    DownloadOptions options = request.download;
    options.file_stem = stem;
    options.finish_file = [&](const QString &scratch, double source_seconds) {
        check_audio_file(scratch, source_seconds);
        if (step)
            step(TrackState::Tagging);
        result.cover = yt_thumbnail_bytes(covers, request.video_id, request.thumbnail_timeout_ms);
        tag_file(scratch, request.track, request.embed_art ? result.cover : std::nullopt);
    };
    result.file_path = download_audio(request.format, request.video_id, request.folder, base_name_of(request.track),
                                      options);

    // The track's file in the other format goes once the new one is in place,
    // and only when the record says it is this track's file of ours.
    const QString written = QFileInfo(result.file_path).fileName();
    if (earlier && earlier->file_name != written && stem_of(earlier->file_name) == stem) {
        const QString old_path = QDir(request.folder).filePath(earlier->file_name);
        if (file_kind(old_path) == FileKind::Regular && !QFile::remove(old_path))
            log(QStringLiteral("download: the earlier file '%1' could not be removed").arg(old_path));
    }
    result.record_error = record.note(request.track, request.video_id, result.file_path);
    return result;
}

} // namespace tunwick
