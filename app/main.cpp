#include "app/version.h"
#include "core/platform/log.h"
#include "core/platform/paths.h"
#include "core/model/records.h"
#include "core/platform/settings.h"
#include "core/platform/startup.h"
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

int main(int argc, char *argv[])
{
    QElapsedTimer since_start;
    since_start.start();
    // Resolve the settings folder first: a folder under the program's former
    // name is moved before the first log record creates the current one.
    try {
        settings_path();
    } catch (...) {
    }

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

    const std::optional<QString> icon_path = app_icon_path();
    QIcon icon;
    if (icon_path) {
        icon = QIcon(*icon_path);
        QApplication::setWindowIcon(icon);
        log(QStringLiteral("Application icon set from ") + *icon_path);
    } else {
        log(QStringLiteral("Application icon missing; using default."));
    }

    QSplashScreen *splash = show_qt_splash(app);

    // The trial run goes on while the window is built; its handle lives until the
    // event loop has ended and waits for it then, within its own time limit.
    std::unique_ptr<FfmpegTrialRun> ffmpeg_trial;
    try {
        ffmpeg_trial = probe_ffmpeg();
    } catch (...) {
        // A missing FFmpeg is reported when a run starts.
    }

    MainWindow window;
    if (icon_path)
        window.setWindowIcon(icon);
    else
        log(QStringLiteral("Main window icon fallback in use."));
    window.setWindowTitle(QStringLiteral("Tunwick — v%1  [%2]")
                              .arg(QLatin1String(APP_VERSION), local_timestamp()));
    window.show();
    close_on_stop_signals(&window);
    if (splash) {
        splash->finish(&window);
        splash->deleteLater();
    }

    // Smoke checks and the start-up benchmark ask the app to quit by itself.
    bool autoquit_ok = false;
    const int autoquit_ms = qEnvironmentVariableIntValue("TUNWICK_AUTOQUIT_MS", &autoquit_ok);
    if (autoquit_ok && autoquit_ms >= 0) {
        std::fprintf(stdout, "window shown after %lld ms\n", static_cast<long long>(since_start.elapsed()));
        std::fflush(stdout);
        QTimer::singleShot(autoquit_ms, &app, &QCoreApplication::quit);
    }

    const int status = app.exec();
    // A worker still inside a download when the window closed ends with the
    // program: its tools are stopped and it gets a last bounded wait.
    wait_for_detached_threads(5000);
    if (const int signal_number = stop_signal_received())
        return 128 + signal_number;
    return status;
}
