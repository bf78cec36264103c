#include "ui/thread_shutdown.h"

#include "core/platform/folder_lock.h"
#include "core/platform/http.h"
#include "core/platform/private_cookies.h"
#include "core/platform/process.h"
#include "core/run/pipeline_worker.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>

namespace tunwick {

namespace {

QMutex detached_mutex;
QList<QPointer<QThread>> detached;

} // namespace

void detach_running_thread(QThread *thread)
{
    if (!thread)
        return;
    thread->setParent(nullptr);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QMutexLocker lock(&detached_mutex);
    detached.append(thread);
}

void shutdown_thread(QThread *thread, int wait_ms)
{
    if (!thread)
        return;
    if (auto *pipeline = qobject_cast<PipelineWorker *>(thread))
        pipeline->stop();
    thread->requestInterruption();
    thread->quit();
    if (thread->isRunning())
        thread->wait(wait_ms);
    // Still running: no longer waited for. It is never destroyed while it runs.
    if (thread->isRunning())
        detach_running_thread(thread);
}

int detached_threads_running()
{
    QMutexLocker lock(&detached_mutex);
    int running = 0;
    for (const QPointer<QThread> &thread : std::as_const(detached))
        if (thread && thread->isRunning())
            ++running;
    return running;
}

void wait_for_detached_threads(int wait_ms)
{
    QList<QPointer<QThread>> threads;
    {
        QMutexLocker lock(&detached_mutex);
        threads = detached;
    }
    bool any_running = false;
    for (const QPointer<QThread> &thread : threads)
        any_running = any_running || (thread && thread->isRunning());
    if (!any_running)
        return;
    // The threads are inside downloads: ending their tools and requests lets
    // them finish.
    cancel_all_processes();
    cancel_all_http_requests();
    QDeadlineTimer deadline(wait_ms);
    bool left_running = false;
    for (const QPointer<QThread> &thread : threads)
        if (thread && !thread->wait(deadline))
            left_running = true;
    // One is left to the process's exit: its folder is free for the next
    // run, and no copy of the cookies stays behind.
    if (left_running) {
        FolderLock::release_all_for_exit();
        remove_cookie_copies_for_exit();
    }
}

} // namespace tunwick
