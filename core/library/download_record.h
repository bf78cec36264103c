#pragma once

// What this program has downloaded into one playlist folder: for each track,
// the video it chose and the file it wrote. A re-run reads it to leave alone
// the tracks whose files are still there, so that only new tracks (and files
// the user deleted) are searched and downloaded again.
//
// The record is a small JSON file in the folder, replaced as a whole (written
// beside it, then renamed over it) after every finished download. It is read
// back like any outside input: only as a regular file (a link or a FIFO under
// its name counts as no record and is replaced, never followed), at most
// DOWNLOAD_RECORD_MAX_BYTES, and only plain file names inside the folder.

#include "core/model/records.h"
#include "core/platform/error.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tunwick {

inline constexpr char DOWNLOAD_RECORD_NAME[] = ".tunwick-downloads.json";
// A record of 10,000 tracks takes about 1.5 MB.
inline constexpr qint64 DOWNLOAD_RECORD_MAX_BYTES = 8 * 1024 * 1024;
// RecordedDownload::lyrics_outcome
inline constexpr char LYRICS_NONE[] = "none";
inline constexpr char LYRICS_UNREACHABLE[] = "unreachable";

// A track as the record knows it: title, artists and album, letter case and
// runs of spaces ignored. Tracks with the same key also share a file name.
QString download_record_key(const Track &track);

struct RecordedDownload
{
    QString video_id;
    QString file_name; // a plain name inside the folder
    QString lyrics_file_name; // the ".lrc" written beside it, a plain name; empty for none
    // The file's size in bytes as it was written; -1 when not known (a record
    // of an older version). A file of another size was changed or replaced.
    qint64 size = -1;
    // The playlists (by their folder's name) whose runs use the file, for a
    // file that several playlists share (the artist-album layout).
    QStringList playlists;
    // The playlists (by their folder's name) that no longer list the track
    // and whose person chose to keep its file: they do not ask again.
    QStringList kept;
    // What LRCLIB said when the file was last given lyrics and had none:
    // LYRICS_NONE (it has none for the song), LYRICS_UNREACHABLE (no answer:
    // the next run asks again), or empty.
    QString lyrics_outcome;
    // A cover was asked for and none could be had: later runs do not ask again.
    bool no_cover = false;

    // The same download: the same video and files. The size and the playlists
    // are bookkeeping around it.
    bool operator==(const RecordedDownload &other) const
    {
        return video_id == other.video_id && file_name == other.file_name && lyrics_file_name == other.lyrics_file_name;
    }
};

// A track the person left out of the playlist (Skip Song): later runs
// neither download it nor list it. Its names are there for a person reading
// the record; the key decides.
struct SkippedTrackMark
{
    QString artists;
    QString title;
    QString album;

    bool operator==(const SkippedTrackMark &) const = default;
};

class DownloadRecord
{
public:
    // The folder's record as it is on disk; missing or unreadable is empty.
    explicit DownloadRecord(QString folder);

    const QString &folder() const { return _folder; }

    // The earlier download of the track in this format ("m4a" or "mp3") when
    // its file is still in the folder, a regular file (not a link) and not empty.
    std::optional<RecordedDownload> existing_file(const Track &track, const QString &format) const;

    // The track's entry, whatever its format and whether its file is there.
    std::optional<RecordedDownload> entry(const Track &track) const;

    // The stem the track's file gets in this folder: the stem of the file the
    // record holds for it, else preferred_stem, made distinct (" (2)", " (3)",
    // …) from the stems of every other track's file in the record and from
    // taken_stems, letter case ignored (so the names differ on every file
    // system). Stable across runs, since the record keeps what was written.
    QString file_stem_for(const Track &track, const QString &preferred_stem, const QStringList &taken_stems = {}) const;

    // Notes a finished download of the track (file_path inside the folder,
    // with its ".lrc" lyrics_path beside it when there is one) and writes the
    // record at once. Reads the file again first, so that what another
    // download noted meanwhile stays. Returns "" or, when the record cannot be
    // written, the error (logged too); the download itself stands.
    // lyrics_outcome: see RecordedDownload.
    QString note(const Track &track, const QString &video_id, const QString &file_path, const QString &lyrics_path = {},
                 const QString &lyrics_outcome = {}, bool no_cover = false);
    // Why the last note could not write the record (a full disk, say), where that is known.
    std::optional<FailureCause> note_failure_cause() const { return _write_cause; }

    const QMap<QString, RecordedDownload> &entries() const { return _entries; }

    // Changes the entries (keyed by download_record_key) and writes the
    // record at once, like note: the file is read again first, change gets
    // what is there now, and the record is written only when change returns
    // true. Returns "" or the error (logged too).
    QString change_entries(const std::function<bool(QMap<QString, RecordedDownload> &)> &change);

    // Whether the person skipped the track (Skip Song) and has not brought it back.
    bool skipped_by_person(const Track &track) const;
    // Marks the track as skipped by the person, or brings it back, and
    // writes the record at once (read again first, like note). Returns "" or
    // the error (logged too).
    QString note_skipped(const Track &track, bool skipped);
    const QMap<QString, SkippedTrackMark> &skipped_marks() const { return _skipped; }

private:
    QString _folder;
    QMap<QString, RecordedDownload> _entries;
    QMap<QString, SkippedTrackMark> _skipped; // by download_record_key
    std::optional<FailureCause> _write_cause; // of the last note's write
};

// Notes one download in its folder's record (a manual download, say); returns
// what note returns.
QString record_download(const QString &folder, const Track &track, const QString &video_id, const QString &file_path);

// The entries of a record's bytes, checked like any outside input. Never
// throws; what is not a record gives none.
QMap<QString, RecordedDownload> parse_download_record(const QByteArray &bytes);
// The person's skips in a record's bytes, by key; none for what is not a record.
QMap<QString, SkippedTrackMark> parse_skipped_marks(const QByteArray &bytes);

} // namespace tunwick
