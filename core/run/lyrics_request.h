#pragma once

// A track's lyrics asked of LRCLIB beside its download: the request starts
// when the download does, on a thread of its own with its own connection, so
// that by the time the file is tagged the answer is usually there and a run
// waits for it no longer than the request itself takes.

#include "core/library/lyrics.h"
#include "core/model/records.h"

#include <QByteArray>

#include <atomic>
#include <memory>
#include <optional>

class QThread;

namespace tunwick {

// The User-Agent of Tunwick's LRCLIB requests: lrclib_user_agent with the
// program's version (QCoreApplication::applicationVersion, "unknown" when unset).
QByteArray tunwick_lrclib_user_agent();

class LyricsRequest
{
public:
    // Starts fetch_lyrics for the track. cancel (the run's Stop), when given,
    // ends the request early and must outlive the object.
    LyricsRequest(const Track &track, const QByteArray &user_agent, const std::atomic_bool *cancel = nullptr);
    // Waits for the request (bounded by LRCLIB_DEADLINE_MS).
    ~LyricsRequest();
    LyricsRequest(const LyricsRequest &) = delete;
    LyricsRequest &operator=(const LyricsRequest &) = delete;

    // The lyrics, or absent for none; waits for the answer. Use from one thread.
    std::optional<Lyrics> result();
    // Whether LRCLIB could not be reached (LyricsAnswer); waits for the answer.
    bool unreachable();

private:
    std::unique_ptr<QThread> _thread;
    std::optional<Lyrics> _result;
    bool _unreachable = false;
};

} // namespace tunwick
