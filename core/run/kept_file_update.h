#pragma once

// An earlier run's file that a re-run keeps, brought up to date with this
// run's options without downloading it again: the export's tags (the row may
// have changed), the cover, lyrics and ReplayGain, whatever of these the file
// lacks. The audio is never converted again: the tags are written into a
// complete copy beside the file, which is checked and renamed over it in one
// step. A file whose update fails stays as it was.

#include "core/library/download_record.h"
#include "core/model/records.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

namespace tunwick {

class HttpSession;

// What a kept file lacks under a run's options.
struct KeptFileLacks
{
    bool tags = false; // the export's fields differ from the file's tags
    bool cover = false; // none in the file, and none known to be unavailable
    bool lyrics = false; // neither lyrics in the tags nor LRCLIB's earlier "none"
    bool replaygain = false;

    bool any() const { return tags || cover || lyrics || replaygain; }
    bool operator==(const KeptFileLacks &) const = default;
};

struct KeptFileRequest
{
    Track track;
    QString folder; // the track's folder, locked by the caller
    RecordedDownload earlier; // the record's entry; its file is in folder
    bool embed_art = true;
    int thumbnail_timeout_ms = 12000;
    bool lyrics = false;
    QByteArray lyrics_user_agent;
    bool replaygain = false;
    std::optional<QString> ffmpeg; // absent or empty: ffmpeg_path()
    const std::atomic_bool *cancel = nullptr; // the run's Stop
};

struct KeptFileUpdate
{
    QString file_path;
    // What the file got, in this order: "tags", "cover", "lyrics", "ReplayGain".
    QStringList updated;
    // Why the file could not be updated; it stays as it was.
    QString error;
    bool no_lyrics = false; // lyrics were asked for and LRCLIB has none
    bool lyrics_unreachable = false; // lyrics were asked for and LRCLIB gave no answer
    QString record_error;
};

// The one comparison of a kept file with the run's options. A file whose tags
// cannot be read lacks everything the options ask for. Reads only the file and
// the record's entry.
KeptFileLacks kept_file_lacks(const QString &path, const KeptFileRequest &request);

// Fetches what the file lacks (the cover only with embed_art, lyrics only with
// lyrics: the network only for what is asked for), measures its loudness
// with FFmpeg when ReplayGain is missing, and writes what it got into the
// file in one step; a ".lrc" for synced lyrics beside it. The record notes the
// new size and LRCLIB's answer. Never throws.
KeptFileUpdate update_kept_file(const KeptFileRequest &request, DownloadRecord &record, HttpSession &covers);

// What an update gave, as a person reads it: "lyrics, ReplayGain".
QString updated_parts_text(const QStringList &updated);

// The details of an updated file's row (TrackState::Updated):
// "(lyrics, ReplayGain) → {file's name}", with kept_detail's lyrics note.
QString updated_detail(const KeptFileUpdate &update);

// The details of a kept file's row that was left as it was: the file's name,
// the lyrics note and, on a line of its own, why the update failed.
QString kept_detail(const KeptFileUpdate &update);

} // namespace tunwick
