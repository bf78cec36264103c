#pragma once

#include "core/model/records.h"

#include <QString>

namespace tunwick {

// The tooltip of a track's row: "{artists} — {title}", then one line per
// detail the export gave, in the order the tags carry them: "Album: …",
// "Album artist: …", "Date: …", "Track: n" or "Track: n/N", "Disc: n",
// "Genre: …", "ISRC: …", "Label: …".
QString track_details_tooltip(const Track &track);

} // namespace tunwick
