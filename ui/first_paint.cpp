#include "ui/first_paint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace tunwick {

namespace {

// Follows the window to its native surface. Qt paints a window while it
// handles the surface's Expose event, after this filter has seen the event,
// so the job queued from here runs once that paint is done.
class FirstPaintWatch : public QObject
{
public:
    FirstPaintWatch(QWidget *window, std::function<void()> job) : QObject(window), _window(window), _job(std::move(job))
    {
        QTimer::singleShot(FIRST_PAINT_FALLBACK_MS, this, &FirstPaintWatch::_run);
        if (window->isVisible())
            _watch_surface();
        else
            window->installEventFilter(this); // until it is shown
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _window && event->type() == QEvent::Show) {
            _window->removeEventFilter(this);
            _watch_surface();
        } else if (event->type() == QEvent::Expose && watched == _window->windowHandle()
                   && _window->windowHandle()->isExposed()) {
            QTimer::singleShot(0, this, &FirstPaintWatch::_run);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void _watch_surface()
    {
        QWindow *surface = _window->windowHandle();
        if (!surface || surface->isExposed()) {
            // Already on screen (some platforms paint within show()): the
            // job goes at the loop's next turn.
            QTimer::singleShot(0, this, &FirstPaintWatch::_run);
            return;
        }
        surface->installEventFilter(this);
    }

    void _run()
    {
        if (_done)
            return;
        _done = true;
        deleteLater();
        _job();
    }

    QWidget *_window;
    std::function<void()> _job;
    bool _done = false;
};

} // namespace

void after_first_paint(QWidget *window, std::function<void()> job)
{
    new FirstPaintWatch(window, std::move(job));
}

} // namespace tunwick
