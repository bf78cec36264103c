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

#include <atomic>
#include <functional>
#include <optional>

namespace tunwick {

class HttpSession;

struct FetchRequest
{
    Track track;
    QString video_id;
    QString folder; // the playlist folder: exists, locked by the caller
    QString format; // "m4a"; anything else makes MP3
    bool embed_art = true;
    DownloadOptions download; // tools, cookie and pacing options, audio chain, ReplayGain
    int thumbnail_timeout_ms = 12000;
    // Lyrics from LRCLIB, asked for while the track downloads (LyricsRequest).
    bool lyrics = false;
    QByteArray lyrics_user_agent;
    const std::atomic_bool *cancel = nullptr; // the run's Stop, for the lyrics request
};

struct FetchResult
{
    QString file_path;
    std::optional<QByteArray> cover; // as embedded; never fetched with embed_art off
    // "album image not fetched: a local address" (cover_refusal_text) when the
    // export's image address was refused and the thumbnail taken; else empty.
    QString cover_note;
    QString record_error; // the record could not be written; the file stands
    std::optional<FailureCause> record_error_cause; // why, where it is known
    QString lrc_path; // the ".lrc" written beside the file, or empty
    bool no_lyrics = false; // lyrics were asked for and LRCLIB had none
    bool lyrics_unreachable = false; // lyrics were asked for and LRCLIB gave no answer
    // The matched video could not be had: yt-dlp's text search found this one
    // (and it is as long as the track).
    bool from_text_search = false;
    // The new file plays much longer or shorter than the track (length_verdict).
    std::optional<LengthMismatch> length_differs;
};

// The verdict on a new file's real length (file_seconds, read from the file)
// against the export's duration: a file longer than the track beyond the
// tolerance a search answer's duration has (DURATION_TOLERANCE_RATIO, at
// least a second); none when they agree, the file is shorter, or either is
// unknown.
std::optional<LengthMismatch> length_verdict(const Track &track, double file_seconds);

// The row's details of a mismatch: the file's length against the track's, "4:52 vs 3:31".
QString length_differs_detail(const LengthMismatch &mismatch);

// A video found by yt-dlp's text search stands for the track only when it is
// as long as the track (DURATION_TOLERANCE_RATIO, as for a search answer);
// otherwise throws DownloadError with the direct attempts' failure first.
void check_text_search_length(const Track &track, const FinishedAudio &audio);

// The file name stem of the track in the record's folder (see
// DownloadRecord::file_stem_for): what the download writes and the playlists name.
QString track_file_stem(const DownloadRecord &record, const Track &track);

// The cover of a track: the album's image from the export (Track::cover_url)
// when it answers with a usable image (fetch_album_cover), else the video's
// thumbnail; absent when neither can be had. An image address that was
// refused is logged and, given note, told there as one line ("album image
// not fetched: …"). Only on the session's thread.
std::optional<QByteArray> track_cover_bytes(HttpSession &session, const Track &track, const QString &video_id,
                                            int thumbnail_timeout_ms, QString *note = nullptr);

// The details of a finished step's row (TrackState::Done): the file's name,
// with " (no lyrics)" when lyrics were asked for and LRCLIB had none (" (no
// lyrics: LRCLIB unreachable)" when it gave no answer), and the
// cover's note, if any, on a line of its own.
QString done_detail(const FetchResult &result);

// Runs the whole step. The file gets the track's tags, the cover
// (track_cover_bytes, only asked for when embed_art), the watch address it was downloaded
// from and, when asked for, its ReplayGain values and lyrics: the text in
// the tags, synced lyrics also in a ".lrc" beside the file (same stem),
// written in one step once the file is in place and noted with it in the
// record. A ".lrc" that cannot be written is logged, not a failure; an
// earlier one stays. step gets TrackState::Tagging when the tagging begins.
// Throws what the download, the tagging or the final rename threw.
FetchResult fetch_and_tag(const FetchRequest &request, DownloadRecord &record, HttpSession &covers,
                          const std::function<void(TrackState)> &step = {});

} // namespace tunwick
