#pragma once

#include <QString>

namespace tunwick {

// text with each character that can end a line or steer a terminal as one
// space: the control characters (U+0000 to U+001F, U+007F to U+009F, so CR,
// LF, VT, FF and U+0085 among them), the line separator U+2028 and the
// paragraph separator U+2029. For texts of the export written into a line of
// a file (playlists), where a reader may split lines at any of them.
QString text_on_one_line(const QString &text);

// The file-name rule for every output folder and file name: each run of the
// characters \ / : * ? " < > | and U+0000 to U+001F becomes one "_", the
// other characters of text_on_one_line become spaces, then white space is
// trimmed.
QString sanitize_name(const QString &name);

// The same operation under the name the download and playlist code uses.
inline QString safe_name(const QString &name)
{
    return sanitize_name(name);
}

// Longest stem, in UTF-8 bytes, that leaves room for the longest suffix the
// downloads write (".normalized.m4a") within the common 255-byte name limit.
inline constexpr int MAX_STEM_BYTES = 240;

// The file-system-safe form of a sanitized name component: "." and ".." (which
// would name the folder itself or its parent) become "_" and "__", and a name
// longer than max_bytes in UTF-8 is cut at a character boundary (never inside
// a surrogate pair), then trimmed again.
QString fit_name_component(const QString &name, int max_bytes = MAX_STEM_BYTES);

// The stem of a track's output files: fit_name_component(safe_name(base_name)).
// Downloads and playlist files use this one rule, so that a playlist entry
// always names the file that the download wrote.
QString output_stem(const QString &base_name);

// A folder name made from a name of the export: sanitized, trailing dots and
// spaces dropped (unless nothing else is left), fallback when empty, and made
// safe as a single component.
QString folder_name_component(const QString &name, const QString &fallback);

// The playlist folder under the output folder: the sanitized playlist name,
// or "Playlist" when that is empty, made safe as a single component.
QString playlist_folder_name(const QString &playlist_name);

} // namespace tunwick
