#include "app/version.h"
#include "core/model/records.h"
#include "core/platform/log.h"
#include "core/platform/paths.h"
#include "core/platform/settings.h"
#include "core/platform/startup.h"
#include "ui/app_icon.h"
#include "ui/first_paint.h"
#include "ui/main_window.h"
#include "ui/splash.h"
#include "ui/stop_signals.h"
#include "ui/thread_shutdown.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QSplashScreen>
#include <QTimer>

#include <cstdio>

#ifdef Q_OS_WIN
#include <shobjidl.h>
#endif

using namespace tunwick;

namespace {

// The application's icon, for every window and the taskbar, and for the main
// window itself. Each size is decoded when the platform first asks for it.
void set_icons(QWidget &window)
{
    const std::optional<QString> icon_path = app_icon_path();
    if (!icon_path) {
        log(QStringLiteral("Application icon missing; using default."));
        log(QStringLiteral("Main window icon fallback in use."));
        return;
    }
    const QIcon icon = lazy_file_icon(*icon_path);
    QApplication::setWindowIcon(icon);
    log(QStringLiteral("Application icon set from ") + *icon_path);
    window.setWindowIcon(icon);
}

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer since_start;
    since_start.start();
    // Resolve the settings folder first: a folder under the program's former
    // name is moved before the first log record creates the current one, and
    // before the window restores the last session from it.
    try {
        settings_path();
    } catch (...) { }

    QApplication app(argc, argv);
    // The installed desktop entry: Wayland sessions match the window to the
    // menu entry and its icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tunwick.Tunwick"));
    // Named in the User-Agent of the lyrics requests.
    QCoreApplication::setApplicationVersion(QLatin1String(APP_VERSION));
    register_meta_types();

#ifdef Q_OS_WIN
    // The taskbar groups the program's windows under its own identity and icon.
    SetCurrentProcessExplicitAppUserModelID(L"Tunwick.Tunwick");
#endif

    // The window is usually on screen within a tenth of a second; a splash
    // would only flash. A start this slow already (a cold disk) shows one
    // while the window is being built.
    QSplashScreen *splash = nullptr;
    if (since_start.elapsed() >= SPLASH_AFTER_MS)
        splash = show_qt_splash(app);

    // Declared before the window: a trial run still going when the program
    // ends is killed as this handle goes, after the window.
    std::unique_ptr<FfmpegTrialRun> ffmpeg_trial;

    MainWindow window;
    window.setWindowTitle(QStringLiteral("Tunwick — v%1  [%2]").arg(QLatin1String(APP_VERSION), local_timestamp()));
    window.show();
    close_on_stop_signals(&window);
    if (splash) {
        splash->finish(&window);
        splash->deleteLater();
    }

    // What the first paint does not show waits for it: FFmpeg's trial run,
    // then the icons of the title bar and the taskbar. Smoke checks and the
    // start-up benchmark ask the app to quit by itself, counting from then.
    bool autoquit_ok = false;
    const int autoquit_ms = qEnvironmentVariableIntValue("TUNWICK_AUTOQUIT_MS", &autoquit_ok);
    after_first_paint(&window, [&] {
        const qint64 shown_ms = since_start.elapsed();
        log(QStringLiteral("Window shown after %1 ms").arg(shown_ms));
        if (autoquit_ok && autoquit_ms >= 0) {
            std::fprintf(stdout, "window shown after %lld ms\n", static_cast<long long>(shown_ms));
            std::fflush(stdout);
            QTimer::singleShot(autoquit_ms, &app, &QCoreApplication::quit);
        }
        try {
            ffmpeg_trial = probe_ffmpeg();
        } catch (...) {
            // A missing FFmpeg is reported when a run starts.
        }
        set_icons(window);
    });

    const int status = app.exec();
    // The trial run is not waited for: one still going is killed now.
    ffmpeg_trial.reset();
    // A worker still inside a download when the window closed ends with the
    // program: its tools are stopped and it gets a last bounded wait.
    wait_for_detached_threads(5000);
    if (const int signal_number = stop_signal_received())
        return 128 + signal_number;
    return status;
}
