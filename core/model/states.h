#pragma once

// Where a track of the table stands and how a run ended, as the workers
// report them. The window colours its rows and the command line picks its exit
// status from these values, never from the texts a person reads for them: the
// texts come from one table (track_state_texts) and may change freely.

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>

namespace tunwick {

enum class TrackState
{
    Queued, // in the table, the run has not reached it yet
    NotStarted, // the run ended before it reached the track
    Downloading, // details: the format
    Tagging,
    Retrying, // downloading again at a safer pace after YouTube refused
    Done, // details: the file's name
    AlreadyDownloaded, // an earlier run's file stands for it; details: the file's name
    DoneByHand, // downloaded from the candidate the person picked
    NoMatch, // no confident match: not downloaded
    Removed, // taken out of the playlist by the person (Skip Song)
    Failed, // details: the error, perhaps cut short
    Stopped, // the person stopped the run during its download
    WouldDownload, // the dry run's match; details: the format, the video id, the score
    Waiting, // YouTube limits the connection: the run waits, then asks again; details: when
    DoneFromTextSearch, // the matched video failed; yt-dlp's text search found one as long; details: the file
    SkippedByPerson, // Skip Song on an earlier run: left out of downloads and playlists
    DoneLengthDiffers, // the new file plays much longer or shorter than the track; details: "{file's} vs {track's}"
    Updated, // an earlier run's file got what it lacked, without a download; details: "(lyrics, ReplayGain) → {file}"
};
inline constexpr std::size_t TRACK_STATE_COUNT = static_cast<std::size_t>(TrackState::Updated) + 1;

// What a state counts as: the row's colour and the run's counts go by it.
enum class TrackOutcome
{
    Open, // not finished either way: queued, working, stopped, not started, a dry run's match
    Done,
    Skipped,
    Failed,
};
TrackOutcome track_outcome(TrackState state);

// How a run ended. Stopped also covers a run ended early because no further
// file could be written (a full disk, a folder that refuses).
enum class RunEnd
{
    Finished,
    Stopped,
    NoTracks, // the CSV held no track to process
    Fatal, // an error ended the run (or its playlists could not be written)
};

// The text of one state: `text` alone, or `with_details` when the state is
// given details ("%1", "%2", … stand for them in order).
struct TrackStateText
{
    QString text;
    QString with_details;
};
using TrackStateTexts = std::array<TrackStateText, TRACK_STATE_COUNT>;

// The texts Tunwick shows ("Done → {file}", "Fail: {error}", …).
TrackStateTexts default_track_state_texts();
// The table in use: the defaults unless replaced.
const TrackStateTexts &track_state_texts();
// Replaces the table (a translation, a test). Only while no run is going:
// the workers read it from their threads.
void set_track_state_texts(const TrackStateTexts &texts);

// The text a person reads for the state. Without details (or all empty) the
// state's plain text.
QString track_state_text(TrackState state, const QStringList &details = {});
inline QString track_state_text(TrackState state, const QString &detail)
{
    return track_state_text(state, detail.isEmpty() ? QStringList() : QStringList{detail});
}

} // namespace tunwick

Q_DECLARE_METATYPE(tunwick::TrackState)
Q_DECLARE_METATYPE(tunwick::RunEnd)
