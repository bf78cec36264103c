#pragma once

// Writes a track's title, artist, album, optional year and cover into a
// downloaded audio file: an ID3v2 tag for ".mp3" files, MP4 metadata atoms for
// every other file.

#include "core/model/records.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tunwick {

// The description of the one attached picture the tag writer manages.
inline constexpr char COVER_DESCRIPTION[] = "Cover";

// Tags the file at path with the track's `title`, `artists` (one value),
// `album` and, when set, `year`. The kind of file is decided by the extension
// alone, ignoring case: ".mp3" gets an ID3v2 tag (ID3v2.4 in UTF-8, or
// ID3v2.3 in UTF-16 with an APIC "Cover" front cover when cover bytes are
// given); anything else gets the MP4 atoms ©nam, ©ART, ©alb, ©day and covr.
// Frames and atoms not named here stay. An empty text leaves no frame or atom.
// Throws tunwick::Error when the file cannot be opened as that kind or saved.
void tag_file(const QString &path, const Track &track,
              const std::optional<QByteArray> &cover = std::nullopt);

} // namespace tunwick
