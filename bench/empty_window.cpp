// The start-up benchmark's yardstick: an empty QMainWindow that does what
// tunwick does under TUNWICK_AUTOQUIT_MS (shows its window, waits for the
// first paint, quits that many milliseconds later), and nothing else. It
// links Qt Widgets only.
//
// A second yardstick from the same program: BENCH_WINDOW_SIZE=WIDTHxHEIGHT
// shows it at that size and BENCH_WINDOW_TEXT puts one label with that text
// in it, so a window's own cost can be told from what any window of its size
// that paints a line of text pays (a larger surface, the font machinery).

#include <QApplication>
#include <QLabel>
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
    const QList<QByteArray> size = qgetenv("BENCH_WINDOW_SIZE").split('x');
    if (size.size() == 2 && size[0].toInt() > 0 && size[1].toInt() > 0)
        window.resize(size[0].toInt(), size[1].toInt());
    const QString text = qEnvironmentVariable("BENCH_WINDOW_TEXT");
    if (!text.isEmpty())
        window.setCentralWidget(new QLabel(text));
    window.show();
    QuitAfterFirstPaint quit(given && delay_ms >= 0 ? delay_ms : 1);
    window.windowHandle()->installEventFilter(&quit);
    return app.exec();
}
