#pragma once

// One track from a chosen video to a finished file in its playlist folder, the
// same for the batch and for a download picked by hand: download and convert
// under a scratch name, fetch the cover, tag the scratch file and check that
// it plays, and only then rename it over the final name, remove the track's
// file in the other format and note the download in the folder's record. Any
// failure on the way leaves the earlier file and its record entry as they were.

#include "core/download/download_attempts.h"
#include "core/library/download_record.h"
#include "core/model/records.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace tunwick {

class HttpSession;

struct FetchRequest
{
    Track track;
    QString video_id;
    QString folder;              // the playlist folder: exists, locked by the caller
    QString format;              // "m4a"; anything else makes MP3
    bool embed_art = true;
    DownloadOptions download;    // tools, cookie and pacing options, audio chain
    int thumbnail_timeout_ms = 12000;
};

struct FetchResult
{
    QString file_path;
    std::optional<QByteArray> cover; // as fetched, whether embedded or not
    QString record_error;            // the record could not be written; the file stands
};

// The file name stem of the track in the record's folder (see
// DownloadRecord::file_stem_for): what the download writes and the playlists name.
QString track_file_stem(const DownloadRecord &record, const Track &track);

// Runs the whole step. step gets TrackState::Tagging when the tagging begins.
// Throws what the download, the tagging or the final rename threw.
FetchResult fetch_and_tag(const FetchRequest &request, DownloadRecord &record, HttpSession &covers,
                          const std::function<void(TrackState)> &step = {});

} // namespace tunwick
