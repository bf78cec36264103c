#pragma once

// A playlist whose "Files in" changed: each track's file that a run under the
// other layout wrote moves to where the new layout puts it, instead of being
// downloaded again. One rule for the batch and for the count before a run:
//
// - Where the file was: under the playlist layout the playlist folder, under
//   the artist-album layout the track's album folder; the record of that
//   folder names it, in the run's format, a regular file that is not empty.
// - A file of an album folder moves only when the playlist is the only one
//   its record names: a file another playlist uses (or one no playlist
//   claims) stays where it is, and the track is fetched as before.
// - The file and its ".lrc" are renamed inside the output folder, never over
//   a name that is taken: then both stay where they are, and the note says
//   why. The new folder's record gains the entry (same video, size and
//   lyrics), the old one loses it. Both folders' locks are held meanwhile.

#include "core/library/departed_tracks.h"
#include "core/library/download_record.h"
#include "core/model/records.h"

#include <QString>

#include <functional>
#include <optional>

namespace tunwick {

// The record of a folder, as the caller keeps it (one object per folder for a
// whole run, so that the names it hands out stay distinct).
using RecordOfFolder = std::function<DownloadRecord &(const QString &folder)>;

// A track's file recorded under the other layout.
struct OtherLayoutFile
{
    QString folder; // the folder of the file and of its record
    RecordedDownload entry;
    QString file_path;
};

// The track's file under the layout other than scope.layout that may move,
// if any (see above). Reads only. format: "m4a" or "mp3".
std::optional<OtherLayoutFile> other_layout_file(const PlaylistScope &scope, const Track &track, const QString &format,
                                                 const RecordOfFolder &record_of);

enum class LayoutMoveOutcome
{
    NothingToMove, // no file of the other layout that may move
    Moved, // the file (and its ".lrc") is where scope.layout puts it
    Left, // a file was there but stayed where it is: see note
};

struct LayoutMove
{
    LayoutMoveOutcome outcome = LayoutMoveOutcome::NothingToMove;
    QString from_path; // the file of the other layout (Moved, Left)
    QString file_path; // where it is now (Moved)
    RecordedDownload entry; // its entry in the new folder's record (Moved)
    QString note; // why it was left, one sentence (Left); a record that could not be written (Moved)
};

// Moves the track's file of the other layout to where scope.layout puts it
// (see above). lock_wait_ms: how long to wait for another process's run in
// either folder. Never throws.
LayoutMove move_to_layout(const PlaylistScope &scope, const Track &track, const QString &format,
                          const RecordOfFolder &record_of, int lock_wait_ms);

} // namespace tunwick
