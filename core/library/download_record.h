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

#include <QMap>
#include <QString>

#include <optional>

namespace tunwick {

inline constexpr char DOWNLOAD_RECORD_NAME[] = ".tunwick-downloads.json";
// A record of 10,000 tracks takes about 1.5 MB.
inline constexpr qint64 DOWNLOAD_RECORD_MAX_BYTES = 8 * 1024 * 1024;

// A track as the record knows it: title, artists and album, letter case and
// runs of spaces ignored. Tracks with the same key also share a file name.
QString download_record_key(const Track &track);

struct RecordedDownload
{
    QString video_id;
    QString file_name; // a plain name inside the folder
    QString lyrics_file_name; // the ".lrc" written beside it, a plain name; empty for none

    bool operator==(const RecordedDownload &) const = default;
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
    QString note(const Track &track, const QString &video_id, const QString &file_path,
                 const QString &lyrics_path = {});

    const QMap<QString, RecordedDownload> &entries() const { return _entries; }

private:
    QString _folder;
    QMap<QString, RecordedDownload> _entries;
};

// Notes one download in its folder's record (a manual download, say); returns
// what note returns.
QString record_download(const QString &folder, const Track &track, const QString &video_id, const QString &file_path);

// The entries of a record's bytes, checked like any outside input. Never
// throws; what is not a record gives none.
QMap<QString, RecordedDownload> parse_download_record(const QByteArray &bytes);

} // namespace tunwick
