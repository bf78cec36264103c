#pragma once

// The value records that the subsystems hand to one another. They are plain
// structs of implicitly shared Qt types, cheap to copy through queued signals;
// std::optional marks what the records call "absent".

#include "core/model/states.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace tunwick {

// One artist entry of a search answer; `name` is what the program reads.
struct Artist
{
    QString name;
    std::optional<QString> id;

    bool operator==(const Artist &) const = default;
};

// One track read from the CSV export; created by the import and never changed.
// Texts are empty and numbers 0 where the export says nothing.
struct Track
{
    QString title;
    QString artists;
    QString album;
    QString playlist;
    std::optional<QString> isrc;
    std::optional<QString> sp_id;
    qint64 duration_ms = 0;
    std::optional<QString> year; // the release date as given: "YYYY", "YYYY-MM" or "YYYY-MM-DD"
    std::optional<QString> cover_url; // the album's image, an http(s) address
    int track_no = 0;
    int disc_no = 0;
    int track_total = 0; // from a "Track Number" cell of the form "n/N"
    QString album_artist;
    QString genre; // the first of the export's genres
    QString label; // the record label

    bool operator==(const Track &) const = default;
};

// A file's ReplayGain values, from its measured loudness: the gain in dB that
// brings it to the reference loudness of -18 LUFS, and its true peak as a
// linear sample value (1.0 is full scale).
struct ReplayGain
{
    double track_gain_db = 0.0;
    double track_peak = 0.0;

    bool operator==(const ReplayGain &) const = default;
};

// One answer of the YouTube Music search client, as the client gives it.
struct SearchAnswer
{
    QString videoId;
    std::optional<QString> title;
    std::optional<QList<Artist>> artists;
    std::optional<QString> author;
    std::optional<double> duration_seconds;
    std::optional<QString> duration;

    bool operator==(const SearchAnswer &) const = default;
};

// One scored search answer; ranked lists carry `score`.
struct Candidate
{
    QString videoId;
    std::optional<QString> title;
    std::optional<QList<Artist>> artists;
    QString author;
    int duration_seconds = 0;
    QString source; // "music" or "videos"
    std::optional<double> score;

    bool operator==(const Candidate &) const = default;
};

// Equalizer and loudness choices; a record with no keys means no processing.
struct AudioProcessingOptions
{
    std::optional<bool> enabled;
    std::optional<bool> normalize;
    std::optional<int> volume_gain;
    std::optional<int> bass_gain;
    std::optional<int> treble_gain;

    bool is_empty() const { return !enabled && !normalize && !volume_gain && !bass_gain && !treble_gain; }
    bool operator==(const AudioProcessingOptions &) const = default;
};

// A new file that plays much longer or shorter than the export says the
// track is (beyond the search's duration tolerance), in whole seconds.
struct LengthMismatch
{
    int file_seconds = 0;
    int track_seconds = 0;

    bool operator==(const LengthMismatch &) const = default;
};

// The per-track result that the workers send to the window.
struct TrackResult
{
    Track track;
    TrackState state = TrackState::Queued; // where the track ended: done, no match, failed, …
    QList<Candidate> options;
    std::optional<Candidate> match;
    double confidence = 0.0;
    bool skipped = false;
    std::optional<QString> error;
    QString playlist_name;
    std::optional<QString> file_path;
    bool downloaded = false;
    // Saved from yt-dlp's text search, not from the matched video.
    bool from_text_search = false;
    std::optional<QByteArray> cover_bytes;
    bool removed = false; // set by the window only
    // The new file's length differs from the track's (the row offers Alternatives).
    std::optional<LengthMismatch> length_differs;
    // Left out because the person skipped it on an earlier run (Skip Song).
    bool skipped_by_person = false;
    // What an earlier run's file got without a download (TrackState::Updated):
    // "tags", "cover", "lyrics", "ReplayGain".
    QStringList updated;
};

struct SkippedTrack
{
    Track track;
    QString reason;
    QList<Candidate> options;
    bool by_person = false; // left out by the person's Skip Song, not for want of a match
};

struct FailedTrack
{
    Track track;
    QString error;
};

// Registers the records with Qt's meta-type system so that queued signals can carry them.
void register_meta_types();

} // namespace tunwick

Q_DECLARE_METATYPE(tunwick::Track)
Q_DECLARE_METATYPE(tunwick::Candidate)
Q_DECLARE_METATYPE(tunwick::AudioProcessingOptions)
Q_DECLARE_METATYPE(tunwick::TrackResult)
Q_DECLARE_METATYPE(tunwick::SkippedTrack)
Q_DECLARE_METATYPE(tunwick::FailedTrack)
