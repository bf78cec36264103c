/*
 * Turns SIGTERM and SIGHUP into a close of the window on its own thread. The handler records the
 * first signal number and writes one byte into a socket pair. A QSocketNotifier on the other end
 * wakes the event loop, which logs the signal and closes the window.
 */
#include "ui/stop_signals.h"

#include "core/platform/log.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <atomic>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tunwick {

namespace {

// Holds the first stop signal received, or 0; shared by the handler and stop_signal_received.
std::atomic<int> received{0};
#ifndef Q_OS_WIN
int pipe_ends[2] = {-1, -1};

void on_stop_signal(int number)
{
    int expected = 0;
    // Only the first signal is kept: the exchange succeeds only while the value is still 0.
    received.compare_exchange_strong(expected, number);
    const char byte = static_cast<char>(number);
    // Only async-signal-safe calls here; a full pipe means one is on its way.
    [[maybe_unused]] const ssize_t written = ::write(pipe_ends[0], &byte, 1);
}
#endif

} // namespace

void close_on_stop_signals(QWidget *window)
{
#ifndef Q_OS_WIN
    // A socket pair already exists, so a second call does nothing.
    if (pipe_ends[0] >= 0)
        return;
    // SOCK_CLOEXEC keeps child processes started later from inheriting the two ends.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe_ends) != 0) {
        log(QStringLiteral("stop signals: no socket pair; SIGTERM ends the program at once"));
        return;
    }
    // A child of window, so it is deleted along with the window.
    auto *notifier = new QSocketNotifier(pipe_ends[1], QSocketNotifier::Read, window);
    QPointer<QWidget> target(window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [target, notifier] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(pipe_ends[1], &byte, 1);
        // Disabled after the first byte, so the window is closed once; later signals only update
        // nothing.
        notifier->setEnabled(false);
        log(QStringLiteral("stop signal %1: closing the window").arg(received.load()));
        if (target)
            target->close();
    });
    struct sigaction action
    {
    };
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
#else
    (void)window;
#endif
}

int stop_signal_received()
{
    return received.load();
}

} // namespace tunwick
