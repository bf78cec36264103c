#pragma once

class QThread;

namespace tunwick {

// A worker thread that is still running when the window stops waiting for it
// must never be destroyed while it runs (Qt aborts the process). Such a thread
// is handed over here: it loses its Qt parent, deletes itself once it has
// finished, and the program's exit waits for it a last bounded time, after
// every child process has been told to end.
void detach_running_thread(QThread *thread);

// Ends a worker thread as the window closes: a pipeline run is asked to stop,
// any thread to end, and it is waited for up to wait_ms; one still running
// then is handed over as above.
void shutdown_thread(QThread *thread, int wait_ms = 1500);

// How many handed-over threads are still running (tests wait on it).
int detached_threads_running();

// Called once the event loop has ended: ends every child process the detached
// threads wait on (the in-process yt-dlp engine's run too) and waits for them
// up to wait_ms in total. Threads still running after that are left to the
// process's exit, without the folder locks and cookie copies of their runs.
void wait_for_detached_threads(int wait_ms);

} // namespace tunwick
