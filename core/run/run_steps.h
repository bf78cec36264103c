#pragma once

// The steps that the batch run, the dry run of the command line and the manual
// download share, written once.

#include "core/download/download_attempts.h"
#include "core/model/folder_layout.h"
#include "core/model/records.h"
#include "core/search/search_client.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tunwick {

// The yt-dlp cookie options: "--cookies" with the file when one is set (the
// file wins), else "--cookies-from-browser" with the browser value, else none.
QStringList cookie_args(const std::optional<QString> &cookies_browser, const std::optional<QString> &cookies_file);

// download_m4a for the format "m4a", download_mp3 for anything else.
QString download_audio(const QString &fmt, const QString &video_id, const QString &folder, const QString &base_name,
                       const DownloadOptions &options);

// A run's playlist name: the filter, else the first track's playlist, else "Playlist".
QString run_playlist_name(const std::optional<QString> &filter, const QList<Track> &tracks);

// The playlist folder of a run: the run's playlist name made safe as a folder
// name ("Playlist" when nothing is left of it), inside the output root.
QString run_folder(const QString &out_dir, const QString &playlist_name);

// How many of a run's tracks it would search and download: with skipping on,
// those that have no file of an earlier run in their folder (the format's,
// "m4a" or "mp3"): the run's folder, or under the artist-album layout the
// track's own, and no file of the other layout that moves instead
// (other_layout_file, layout_move.h). The pacing of a batch goes by this number.
int tracks_to_fetch(const QList<Track> &tracks, const QString &out_dir, const std::optional<QString> &playlist,
                    const QString &format, bool skip_downloaded = true, FolderLayout layout = FolderLayout::Playlist);

// The folder a track's file goes to: the run's folder (the playlist layout),
// else track_folder under the output folder.
QString track_download_folder(const QString &out_dir, const QString &run_folder, const Track &track,
                              FolderLayout layout);

// Makes the track's folder under the artist-album layout: every folder from
// the output folder down must be a real folder, never a link that leads the
// files elsewhere. Throws tunwick::Error naming the folder.
void make_track_folder(const QString &out_dir, const Track &track, FolderLayout layout);

// The text of a search that could not be made, as the track's failure: its
// cause reads first, so that a person reading it (failure_short_text) tells it
// apart: "No connection to YouTube Music: {reason}" (no network, the name not
// found, refused, no answer in time), the client's message for HTTP 429 (a
// YouTube limit), "YouTube Music error (HTTP {status}): {reason}" for any
// other refusal, else the client's message.
QString search_failure_text(const SearchError &error);

// The cause a run decides by for a search that could not be made: no
// network, YouTube's limit, a network error for any other HTTP refusal; none
// when the client's message is all there is.
std::optional<FailureCause> search_failure_cause(const SearchError &error);

// One track's search as a run does it: the result record (track, ranked options,
// match, confidence, playlist name) and the search's error text when it failed.
// A failed search is not a search that found nothing: the run counts it as a
// failure with its cause, never among the tracks without a good match.
struct TrackSearch
{
    TrackResult result;
    std::optional<QString> search_error;
    std::optional<FailureCause> search_cause; // where the search knew it (search_failure_cause)
};
TrackSearch search_track(SearchClient &client, const Track &track, const QString &playlist_name);

} // namespace tunwick
