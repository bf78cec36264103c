// The start-up benchmark's yardstick: an empty QMainWindow that does what
// tunwick does under TUNWICK_AUTOQUIT_MS (shows its window, waits for the
// first paint, quits that many milliseconds later), and nothing else. It
// links Qt Widgets only.

#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <QWindow>

namespace {

// Qt paints a window while it handles its surface's first Expose event; the
// quit timer starts at the loop's next turn, after that paint.
class QuitAfterFirstPaint : public QObject
{
public:
    explicit QuitAfterFirstPaint(int delay_ms) : _delay_ms(delay_ms) { }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto *surface = qobject_cast<QWindow *>(watched);
        if (!_started && event->type() == QEvent::Expose && surface && surface->isExposed()) {
            _started = true;
            const int delay_ms = _delay_ms;
            QTimer::singleShot(0, [delay_ms] { QTimer::singleShot(delay_ms, &QCoreApplication::quit); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int _delay_ms;
    bool _started = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    bool given = false;
    const int delay_ms = qEnvironmentVariableIntValue("TUNWICK_AUTOQUIT_MS", &given);
    QMainWindow window;
    window.show();
    QuitAfterFirstPaint quit(given && delay_ms >= 0 ? delay_ms : 1);
    window.windowHandle()->installEventFilter(&quit);
    return app.exec();
}
