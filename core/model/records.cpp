/*
 * Registers every record, state and list type that the workers send to the window with Qt's
 * meta-type system, so that queued connections can copy them across threads.
 */
#include "core/model/records.h"

namespace tunwick {

void register_meta_types()
{
    qRegisterMetaType<Track>();
    qRegisterMetaType<Candidate>();
    qRegisterMetaType<AudioProcessingOptions>();
    qRegisterMetaType<TrackResult>();
    qRegisterMetaType<SkippedTrack>();
    qRegisterMetaType<FailedTrack>();
    qRegisterMetaType<TrackState>();
    qRegisterMetaType<RunEnd>();
    qRegisterMetaType<QList<Track>>();
    qRegisterMetaType<QList<SkippedTrack>>();
    qRegisterMetaType<QList<FailedTrack>>();
}

} // namespace tunwick
