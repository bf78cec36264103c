#pragma once

// The files of one track's download in its destination folder: which files are
// the outputs of a stem, clean-up before a download, the downloaded source after
// it, and the final move into place. This is the one place where the rule for
// "the outputs of a stem" is written down.

#include "core/platform/safe_file.h"

#include <QString>
#include <QStringList>

namespace tunwick {

// Whether file_name is an output of stem: "{stem}." followed by one of the
// suffixes this program or yt-dlp writes for a track ("m4a", "mp3",
// "normalized.m4a", "tmp", "tmp.{stream}", or an audio stream extension,
// optionally with yt-dlp's ".part", ".part-FragN" or ".ytdl" after it). The stem
// is compared literally; the suffix without regard to letter case. So another
// track's "{stem}.Live.m4a" is never taken for this stem's output.
bool _is_stem_output(const QString &file_name, const QString &stem);

// Whether suffix is an extension that yt-dlp writes for an audio stream.
bool _is_stream_extension(const QString &suffix);

// Removes the outputs of stem directly in folder; files that cannot be removed stay.
void _cleanup_outputs(const QString &folder, const QString &stem);

// The outputs of stem in folder that are regular files, newest modification
// time first (equal times by name), as absolute paths.
QStringList _list_downloads(const QString &folder, const QString &stem);

// Every regular file in folder whose name begins with name and ".", newest
// first. Meant for the unique names that yt-dlp writes under, where every such
// file belongs to the one download.
QStringList _list_named(const QString &folder, const QString &name);

// Removes path if it exists, ignoring a failure.
void _remove_quietly(const QString &path);

// Renames source over destination in one step (rename on POSIX, MoveFileEx
// with MOVEFILE_REPLACE_EXISTING on Windows): destination is the old file or
// the new one at every moment. A failure throws tunwick::Error and leaves both.
void _replace_file(const QString &source, const QString &destination);

// Whether file_name is an output of stem that only a download in progress
// writes: "{stem}.tmp", "{stem}.tmp.{stream}", "{stem}.normalized.m4a" and
// yt-dlp's partial files. Finished files ("{stem}.m4a", "{stem}.mp3", a
// "{stem}.webm") are not: they may be a good earlier download or the user's.
bool _is_intermediate_output(const QString &file_name, const QString &stem);

// Removes the intermediate outputs of stem directly in folder (before a new
// download of that stem); finished files stay.
void _cleanup_intermediates(const QString &folder, const QString &stem);

// The files of one download: a private folder of its own inside the target
// folder (ScratchFolder: owner-only, a random name, so nobody can plant a link
// where yt-dlp or FFmpeg will write), and the unique name they write under in
// it. The folder goes with everything in it when this goes, on success,
// failure and exception alike; the finished file leaves it by one rename.
class DownloadScratch
{
public:
    // Throws Error when the folder cannot be made.
    DownloadScratch(const QString &folder, const QString &video_id);

    // The private folder.
    const QString &folder() const { return _folder.path(); }
    const QString &name() const { return _name; }
    // "{private folder}/{name}.{suffix}".
    QString path(const QString &suffix) const;

private:
    ScratchFolder _folder;
    QString _name;
};

// A file name that no other download uses, made of the video id (its safe
// characters only), the process id and a counter: what yt-dlp is told to write,
// so that no text of a track ever reaches its output template. With a folder,
// also one that nothing in the folder begins with yet.
QString _unique_download_name(const QString &video_id, const QString &folder = QString());

} // namespace tunwick
