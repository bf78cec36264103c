#pragma once

// Skip Song as later runs see it. The person's skip of a track is kept in
// the record of its playlist's folder (under either folder layout: a skip
// belongs to the playlist, not to an album folder that other playlists
// share), keyed like the downloads. A run leaves such a track out of its
// downloads and playlists unless told to include it; a download of the track
// (by hand, or by a run that includes it) brings it back.

#include "core/library/download_record.h"
#include "core/model/records.h"
#include "core/model/run_options.h"

#include <QString>

namespace tunwick {

// The playlist name whose folder keeps the row's skip: the run's name the
// result carries, else the track's playlist, else "Playlist".
QString skip_playlist_name(const TrackResult &result);

// Marks the track as skipped by the person (skipped true) or brings it back,
// in the record of the playlist's folder inside out_dir. The folder must
// already be there and be a real folder; nothing is created. Returns "" or
// why it was not noted (logged too).
QString note_skip_choice(const QString &out_dir, const QString &playlist_name, const Track &track, bool skipped);

// Whether a run with these options leaves the track out: the person skipped
// it, as the playlist folder's record says, and the run does not include
// skipped tracks.
bool left_out_by_person(const DownloadRecord &playlist_record, const Track &track, const RunOptions &options);

} // namespace tunwick
