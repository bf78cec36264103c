#pragma once

// What this program has downloaded into one playlist folder: for each track,
// the video it chose and the file it wrote. A re-run reads it to leave alone
// the tracks whose files are still there, so that only new tracks (and files
// the user deleted) are searched and downloaded again.
//
// The record is a small JSON file in the folder, replaced as a whole (written
// beside it, then renamed over it) after every finished download.

#include "core/model/records.h"

#include <QMap>
#include <QString>

#include <optional>

namespace tunwick {

inline constexpr char DOWNLOAD_RECORD_NAME[] = ".tunwick-downloads.json";

// A track as the record knows it: title, artists and album, letter case and
// runs of spaces ignored. Tracks with the same key also share a file name.
QString download_record_key(const Track &track);

struct RecordedDownload
{
    QString video_id;
    QString file_name; // a plain name inside the folder

    bool operator==(const RecordedDownload &) const = default;
};

class DownloadRecord
{
public:
    // The folder's record as it is on disk; missing or unreadable is empty.
    explicit DownloadRecord(QString folder);

    const QString &folder() const { return _folder; }

    // The earlier download of the track in this format ("m4a" or "mp3") when
    // its file is still in the folder and not empty.
    std::optional<RecordedDownload> existing_file(const Track &track, const QString &format) const;

    // Notes a finished download of the track (file_path inside the folder) and
    // writes the record at once. Reads the file again first, so that what
    // another download noted meanwhile stays. A record that cannot be written
    // is logged; the download itself stands.
    void note(const Track &track, const QString &video_id, const QString &file_path);

    const QMap<QString, RecordedDownload> &entries() const { return _entries; }

private:
    QString _folder;
    QMap<QString, RecordedDownload> _entries;
};

// Notes one download in its folder's record (a manual download, say).
void record_download(const QString &folder, const Track &track, const QString &video_id, const QString &file_path);

} // namespace tunwick
