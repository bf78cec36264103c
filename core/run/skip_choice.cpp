#include "core/run/skip_choice.h"

#include "core/platform/log.h"
#include "core/platform/safe_file.h"
#include "core/run/run_steps.h"

#include <QDir>

namespace tunwick {

QString skip_playlist_name(const TrackResult &result)
{
    if (!result.playlist_name.isEmpty())
        return result.playlist_name;
    return run_playlist_name(std::nullopt, {result.track});
}

QString note_skip_choice(const QString &out_dir, const QString &playlist_name, const Track &track, bool skipped)
{
    const QString folder = run_folder(out_dir, playlist_name);
    if (file_kind(folder) != FileKind::Folder) {
        const QString why = QStringLiteral("%1 is not a folder; the skip of '%2 - %3' is not kept")
                                .arg(QDir::toNativeSeparators(folder), track.artists, track.title);
        log(QStringLiteral("skip record: ") + why);
        return why;
    }
    const QString error = DownloadRecord(folder).note_skipped(track, skipped);
    if (error.isEmpty())
        log(QStringLiteral("skip record: '%1 - %2' %3 in '%4'")
                .arg(track.artists, track.title,
                     skipped ? QStringLiteral("skipped by the person") : QStringLiteral("brought back"), folder));
    return error;
}

bool left_out_by_person(const DownloadRecord &playlist_record, const Track &track, const RunOptions &options)
{
    return !options.include_skipped && playlist_record.skipped_by_person(track);
}

} // namespace tunwick
