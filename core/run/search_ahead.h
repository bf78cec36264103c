#pragma once

// The searches of a run, on a thread of their own that owns the search
// client: the run asks for a track's search when it gets to the track, and
// may ask for the next track's search to begin while it downloads the
// current one. A search begun ahead keeps the search pause after the one
// before it, so the service sees the same pace as without it; searches run one
// at a time, through the same client and its connections.

#include "core/run/run_steps.h"
#include "core/search/search_client.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

namespace tunwick {

class SearchAhead
{
public:
    // Makes the client on the new thread; throws what making it threw.
    // cancel (not owned, may be null) is the run's stop flag: once set, a
    // search in flight ends at once and no new one reaches the network.
    SearchAhead(SearchClientFactory factory, QString playlist_name,
                std::chrono::milliseconds pause = std::chrono::milliseconds(350),
                const std::atomic_bool *cancel = nullptr);
    // Waits for a search under way (ended at once when the stop flag is set);
    // one still waiting for its pause is dropped.
    ~SearchAhead();

    SearchAhead(const SearchAhead &) = delete;
    SearchAhead &operator=(const SearchAhead &) = delete;

    // Begins the row's search in the background, after the pause. Does
    // nothing while another search is begun or under way.
    void begin(int row, const Track &track);
    // The row's search: the one begun for it, else one made now (without a
    // pause: the run has paused already). A search begun for another row is
    // dropped first (when it is still waiting) or waited for.
    TrackSearch take(int row, const Track &track);

private:
    struct Job
    {
        int row = -1;
        Track track;
        bool ahead = false;
        bool running = false;
        std::optional<TrackSearch> result;
        std::exception_ptr error;
    };

    void _serve(const SearchClientFactory &factory);
    void _wait_idle_internal(std::unique_lock<std::mutex> &lock);

    const QString _playlist_name;
    const std::chrono::milliseconds _pause;
    const std::atomic_bool *_cancel = nullptr;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::optional<Job> _job;
    bool _quit = false;
    bool _client_ready = false;
    std::exception_ptr _client_error;
    std::optional<std::chrono::steady_clock::time_point> _last_search_end;
    QThread *_thread = nullptr;
};

} // namespace tunwick
