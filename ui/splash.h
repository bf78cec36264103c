#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class QApplication;
class QPixmap;
class QSplashScreen;

namespace tunwick {

// Start-up shows the splash only when it has taken this long before the
// window is built (a cold start): the window then takes a while longer.
inline constexpr int SPLASH_AFTER_MS = 200;

// The largest size the splash image is shown at.
inline constexpr int SPLASH_MAX_WIDTH = 720;
inline constexpr int SPLASH_MAX_HEIGHT = 360;

// The size an image of image_size is shown at: fitted into 720 × 360 with its
// aspect ratio kept, never enlarged.
QSize splash_display_size(const QSize &image_size);

// The images to try, in order: the resolver's choice, then splash.png in the
// resource folder when it exists and is not already listed.
QStringList splash_candidates(const std::optional<QString> &chosen, const QString &resource_folder);

// Loads the first candidate that is a readable image; loaded_from names it.
// A null pixmap when none loads.
QPixmap load_first_image(const QStringList &candidates, QString *loaded_from);

// Shows the splash screen, or returns nullptr (and logs why) when no image loads.
QSplashScreen *show_qt_splash(QApplication &app);

} // namespace tunwick
