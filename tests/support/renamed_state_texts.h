#pragma once

// Every track state's text reworded for as long as the guard lives, as a
// translation would: "× DONE → %1", "× FAIL: %1", … No text keeps the first
// word it had, so anything that still went by the words ("starts with Fail")
// would colour, count or exit wrongly. Made before the run starts.

#include "core/model/states.h"

namespace tunwick::testing {

class RenamedStateTexts
{
public:
    RenamedStateTexts() : _saved(track_state_texts())
    {
        TrackStateTexts texts = default_track_state_texts();
        for (TrackStateText &entry : texts) {
            entry.text = QStringLiteral("× ") + entry.text.toUpper();
            if (!entry.with_details.isEmpty())
                entry.with_details = QStringLiteral("× ") + entry.with_details.toUpper();
        }
        set_track_state_texts(texts);
    }
    ~RenamedStateTexts() { set_track_state_texts(_saved); }
    RenamedStateTexts(const RenamedStateTexts &) = delete;
    RenamedStateTexts &operator=(const RenamedStateTexts &) = delete;

private:
    TrackStateTexts _saved;
};

} // namespace tunwick::testing
