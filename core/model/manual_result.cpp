/*
 * Merges the outcome of a hand-started download into the row's stored result, and registers the
 * types that its queued signals carry.
 */
#include "core/model/manual_result.h"

#include <QList>

namespace tunwick {

void merge_manual_result(TrackResult &stored, const ManualResult &manual)
{
    stored.track = manual.track;
    stored.match = manual.match;
    stored.file_path = manual.file_path;
    stored.downloaded = manual.downloaded;
    stored.state = manual.downloaded ? TrackState::DoneByHand : TrackState::Failed;
    stored.error = manual.error;
    stored.playlist_name = manual.playlist_name;
    // The cover stays when the record carries none, so a failed retry keeps the earlier art.
    if (manual.carries_cover_bytes)
        stored.cover_bytes = manual.cover_bytes;
}

void register_manual_meta_types()
{
    register_meta_types();
    qRegisterMetaType<ManualResult>();
    qRegisterMetaType<QList<Candidate>>();
}

} // namespace tunwick
