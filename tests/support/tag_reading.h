#pragma once

// What a tag reader sees in a finished file, read back with TagLib in one
// form for both kinds of file, so that tests compare tags by name.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tunwick::testing {

// Tag name -> text: "title", "artist", "album", "album artist", "date",
// "track" and "disc" ("n" or "n/N"), "genre", "isrc", "label", "source",
// "lyrics", and "TXXX:{description}" for ID3 user texts (the MP4 ReplayGain
// atoms under the same names). Absent tags are left out.
using TagMap = QMap<QString, QString>;

// The ID3v2 tag of an MP3; frame_ids gets every frame's id, sorted.
TagMap read_id3_tags(const QString &path, QStringList *frame_ids = nullptr);
// The MP4 atoms of an M4A; keys gets every atom's key, sorted.
TagMap read_mp4_tags(const QString &path, QStringList *keys = nullptr);
// read_id3_tags for ".mp3", else read_mp4_tags.
TagMap read_file_tags(const QString &path);

// The bytes of the file's embedded cover: the first APIC frame or "covr"
// image; empty when it has none.
QByteArray read_cover(const QString &path);

} // namespace tunwick::testing
