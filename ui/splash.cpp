/*
 * Picks the splash image and shows it scaled down to fit. splash_candidates lists the paths to
 * try, load_first_image takes the first one that decodes, and splash_display_size shrinks it to
 * fit the limits. show_qt_splash chains the three, logs each outcome and gives up with nullptr at
 * the first failure.
 */
#include "ui/splash.h"

#include "core/platform/log.h"
#include "core/platform/paths.h"

#include <QApplication>
#include <QFileInfo>
#include <QPixmap>
#include <QSplashScreen>

namespace tunwick {

QSize splash_display_size(const QSize &image_size)
{
    // An image already inside both limits is returned as it is, so a small image is never
    // enlarged.
    if (image_size.width() <= SPLASH_MAX_WIDTH && image_size.height() <= SPLASH_MAX_HEIGHT)
        return image_size;
    // Fits into the box with the aspect ratio kept: 1440 × 720 becomes 720 × 360, and 1000 × 200
    // becomes 720 × 144.
    return image_size.scaled(SPLASH_MAX_WIDTH, SPLASH_MAX_HEIGHT, Qt::KeepAspectRatio);
}

QStringList splash_candidates(const std::optional<QString> &chosen, const QString &resource_folder)
{
    QStringList candidates;
    // The resolver's choice is listed without an existence check; a missing file simply fails to
    // load later.
    if (chosen)
        candidates << *chosen;
    const QString fallback = resource_folder + QStringLiteral("/splash.png");
    // The fallback is listed only when it exists, so the list can be empty when there is no choice
    // and no splash.png.
    if (QFileInfo::exists(fallback) && !candidates.contains(fallback))
        candidates << fallback;
    return candidates;
}

QPixmap load_first_image(const QStringList &candidates, QString *loaded_from)
{
    for (const QString &candidate : candidates) {
        QPixmap image;
        if (image.load(candidate)) {
            // loaded_from is written only on success; when nothing loads it keeps what the caller
            // put there.
            if (loaded_from)
                *loaded_from = candidate;
            return image;
        }
    }
    return {};
}

QSplashScreen *show_qt_splash(QApplication &app)
{
    const QStringList candidates = splash_candidates(splash_image_path(), resource_base());
    if (candidates.isEmpty()) {
        log(QStringLiteral("Splash image missing; skipping Qt splash."));
        return nullptr;
    }
    QString loaded_from;
    QPixmap image = load_first_image(candidates, &loaded_from);
    if (image.isNull()) {
        log(QStringLiteral("Splash image failed to load from candidates; skipping Qt splash."));
        return nullptr;
    }
    log(QStringLiteral("Splash image loaded from ") + loaded_from);
    const QSize size = splash_display_size(image.size());
    // Rescales only when splash_display_size changed the size, with smooth filtering.
    if (size != image.size())
        image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Created without a parent: the caller owns the splash and must close and delete it.
    auto *splash = new QSplashScreen(image, Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    splash->show();
    // Lets the splash paint now, before the caller blocks the event loop building the window.
    app.processEvents();
    return splash;
}

} // namespace tunwick
