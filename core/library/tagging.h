#pragma once

// Writes a track's tags into a downloaded audio file: the export's title,
// artists, album and album details, the cover, where the audio came from and,
// when asked for, lyrics and ReplayGain values. An ID3v2 tag for ".mp3"
// files, MP4 metadata atoms for every other file.

#include "core/model/records.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tunwick {

// The description of the one attached picture the tag writer manages.
inline constexpr char COVER_DESCRIPTION[] = "Cover";

// The text form of ReplayGain values: the gain as "%+.2f dB" ("-3.20 dB",
// "+1.05 dB"), the peak as "%.6f" ("0.988553").
QString replaygain_gain_text(double gain_db);
QString replaygain_peak_text(double peak);

// What a file gets besides the export's row. Empty or absent values write nothing.
struct TagExtras
{
    // The YouTube watch address actually downloaded: WOAS, or the MP4
    // freeform atom "----:com.apple.iTunes:SOURCE".
    QString source_url;
    // Lyrics as text to show (no time stamps): USLT (language "XXX", no
    // description) or "©lyr".
    QString lyrics;
    // TXXX frames or MP4 freeform atoms REPLAYGAIN_TRACK_GAIN and REPLAYGAIN_TRACK_PEAK.
    std::optional<ReplayGain> replaygain;
};

// Tags the file at path. The kind of file is decided by the extension alone,
// ignoring case: ".mp3" gets an ID3v2 tag (ID3v2.4 in UTF-8, or ID3v2.3 in
// UTF-16 with an APIC "Cover" front cover when cover bytes are given, where
// the date becomes TYER and TDAT); anything else gets MP4 atoms.
//
//   | Track field          | ID3v2          | MP4                          |
//   | title                | TIT2           | ©nam                         |
//   | artists (one value)  | TPE1           | ©ART                         |
//   | album                | TALB           | ©alb                         |
//   | album_artist         | TPE2           | aART                         |
//   | year (date as given) | TDRC           | ©day                         |
//   | track_no/track_total | TRCK "n"/"n/N" | trkn (n, N or 0)             |
//   | disc_no              | TPOS "n"       | disk (n, 0)                  |
//   | genre                | TCON           | ©gen                         |
//   | isrc                 | TSRC           | ----:com.apple.iTunes:ISRC   |
//   | label                | TPUB           | ----:com.apple.iTunes:LABEL  |
//   | cover                | APIC "Cover"   | covr                         |
//
// Title, artists and album are always set (an empty text removes the frame
// or atom); every other field is written only when it holds a value (a
// number from 1), and then replaces the frames or atoms of its kind. The
// cover's MIME type (or MP4 image type) follows its first bytes: PNG as PNG,
// WebP as "image/webp" (an MP4 image of no stated type), anything else as
// JPEG. What FFmpeg copies from the source container or adds of its own
// (TSSE and the TXXX frames "major_brand", "minor_version",
// "compatible_brands", "creation_time", "encoder"; the MP4 atom "©too")
// is removed; other frames and atoms stay. Throws tunwick::Error when the file
// cannot be opened as that kind or saved.
void tag_file(const QString &path, const Track &track, const std::optional<QByteArray> &cover = std::nullopt,
              const TagExtras &extras = {});

// What a file's tags hold of what tag_file writes, read back (the same frames
// and atoms; empty or 0 for what is absent).
struct StoredTags
{
    QString title;
    QString artists;
    QString album;
    QString album_artist;
    QString year;
    int track_no = 0;
    int track_total = 0;
    int disc_no = 0;
    QString genre;
    QString isrc;
    QString label;
    std::optional<QByteArray> cover; // the "Cover" picture, else the first one
    bool has_lyrics = false; // lyrics text in the tags
    bool has_replaygain = false; // both ReplayGain values
};

// Reads the file's tags, the kind of file decided as tag_file decides it.
// Throws tunwick::Error when the file cannot be opened as that kind.
StoredTags read_stored_tags(const QString &path);

// Whether the tags already say what tag_file would write of the track: title, artists and album always, every
// other field only when the track holds a value; the date by its year.
bool tags_match_track(const StoredTags &tags, const Track &track);

} // namespace tunwick
