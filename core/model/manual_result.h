#pragma once

// The outcome of a download the user started by hand. Unlike a run's
// TrackResult it carries only some of the keys, and the window merges exactly
// those into the row's stored record: a carried key replaces the stored one,
// even when it holds no value (a failed download clears the row's file_path, a
// successful one its error); every key it does not carry keeps its value.

#include "core/model/records.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <optional>

namespace tunwick {

struct ManualResult
{
    // Always carried.
    Track track;
    Candidate match;
    std::optional<QString> file_path; // no value after a failure
    bool downloaded = false;
    std::optional<QString> error; // no value after a success
    QString playlist_name;
    // Carried only by a success; its value is absent when no cover could be fetched.
    bool carries_cover_bytes = false;
    std::optional<QByteArray> cover_bytes;
};

// Replaces the keys that manual carries in stored and leaves every other key
// (options, confidence, skipped, removed, and the cover after a failure) as it was.
// The state follows: DoneByHand after a success, Failed after a failure.
void merge_manual_result(TrackResult &stored, const ManualResult &manual);

// Registers ManualResult and the candidate list for queued signals.
void register_manual_meta_types();

} // namespace tunwick

Q_DECLARE_METATYPE(tunwick::ManualResult)
