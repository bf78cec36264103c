/*
 * Runs a run's searches one at a time on a thread that both creates and destroys the search
 * client. Results come back through a single Job slot guarded by one mutex and condition variable.
 * begin fills the slot with a search ahead, which the thread holds until the pause after the
 * previous search's end. take claims the slot for the row it needs, replacing the job or hurrying
 * it, then waits for a result or error and empties the slot. The destructor sets _quit and joins
 * the thread.
 */
#include "core/run/search_ahead.h"

#include "core/search/ytmusic_match.h"

#include <QThread>

namespace tunwick {

SearchAhead::SearchAhead(SearchClientFactory factory, QString playlist_name, std::chrono::milliseconds pause,
                         const std::atomic_bool *cancel)
    : _playlist_name(std::move(playlist_name)), _pause(pause), _cancel(cancel)
{
    // The constructor blocks until the thread reports either a client or an error, so begin and
    // take never reach a thread without a client.
    _thread = QThread::create([this, factory = std::move(factory)] { _serve(factory); });
    _thread->setObjectName(QStringLiteral("tunwick-search"));
    _thread->start();
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return _client_ready || _client_error; });
    // The thread has already returned after a failed client, so wait joins it at once. It is
    // deleted here because a constructor that throws never runs the destructor.
    if (_client_error) {
        const std::exception_ptr error = _client_error;
        lock.unlock();
        _thread->wait();
        delete _thread;
        _thread = nullptr;
        std::rethrow_exception(error);
    }
}

SearchAhead::~SearchAhead()
{
    if (!_thread)
        return;
    {
        std::lock_guard lock(_mutex);
        _quit = true;
    }
    _changed.notify_all();
    _thread->wait();
    delete _thread;
}

void SearchAhead::_serve(const SearchClientFactory &factory)
{
    std::unique_ptr<SearchClient> client;
    try {
        client = create_search_client(factory);
    } catch (...) {
        std::lock_guard lock(_mutex);
        _client_error = std::current_exception();
        _changed.notify_all();
        return;
    }
    client->set_cancel_flag(_cancel);
    std::unique_lock lock(_mutex);
    _client_ready = true;
    _changed.notify_all();
    for (;;) {
        // Wakes only to quit or for a job nobody has started that has no result or error yet, so a
        // finished job awaiting take never runs twice.
        _changed.wait(lock, [this] { return _quit || (_job && !_job->running && !_job->result && !_job->error); });
        if (_quit)
            break;
        // Only a search begun ahead, and not the first one, waits. Example: with pause 350 ms and
        // the last search ending at t, a begin at t+100 starts at t+350.
        if (_job->ahead && _last_search_end) {
            const auto start_at = *_last_search_end + _pause;
            // take() may turn the waiting search into one for another row, or drop it.
            const int row = _job->row;
            _changed.wait_until(lock, start_at,
                                [this, row] { return _quit || !_job || _job->row != row || !_job->ahead; });
            if (_quit)
                break;
            // After the wait the slot may hold take's job for another row, or the same job with
            // ahead cleared; either runs now. An empty or claimed slot sends the loop back to
            // wait.
            if (!_job || _job->running || _job->result || _job->error)
                continue;
        }
        _job->running = true;
        const Track track = _job->track;
        // The lock is released during the network call so begin and take can proceed; running
        // stays true, so take waits rather than dropping this job.
        lock.unlock();
        std::optional<TrackSearch> result;
        std::exception_ptr error;
        // An exception from the search is stored in the job and rethrown by take on the caller's
        // thread.
        try {
            result = search_track(*client, track, _playlist_name);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        // The end time is set after failures too, so the next search ahead also keeps the pause.
        _last_search_end = std::chrono::steady_clock::now();
        _job->running = false;
        _job->result = std::move(result);
        _job->error = error;
        _changed.notify_all();
    }
    lock.unlock();
    client.reset(); // on the thread that made it
}

void SearchAhead::_wait_idle_internal(std::unique_lock<std::mutex> &lock)
{
    // Called with the lock held; returns at once when the slot is empty.
    _changed.wait(lock, [this] { return !_job || !_job->running; });
}

void SearchAhead::begin(int row, const Track &track)
{
    {
        std::lock_guard lock(_mutex);
        // A begin while any job is pending, running or unclaimed is ignored, so at most one search
        // is ever queued.
        if (_job)
            return;
        _job.emplace(Job{});
        _job->row = row;
        _job->track = track;
        _job->ahead = true;
    }
    _changed.notify_all();
}

TrackSearch SearchAhead::take(int row, const Track &track)
{
    std::unique_lock lock(_mutex);
    if (_job && _job->row != row) {
        // Begun for a row the run does not search after all: drop it, after
        // it ends if it is under way.
        _wait_idle_internal(lock);
        _job.reset();
    }
    if (!_job) {
        _job.emplace(Job{});
        _job->row = row;
        _job->track = track;
    } else if (!_job->running && !_job->result && !_job->error) {
        _job->ahead = false; // needed now: no pause left to keep
    }
    _changed.notify_all();
    // The thread clears running and stores the outcome in one locked step, so this wait ends only
    // on a finished job. Emptying the slot lets the next begin fill it.
    _changed.wait(lock, [this] { return _job->result || _job->error; });
    Job job = std::move(*_job);
    _job.reset();
    if (job.error)
        std::rethrow_exception(job.error);
    return std::move(*job.result);
}

} // namespace tunwick
