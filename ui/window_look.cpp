/*
 * Scales sizes, builds the window's fonts and prepares icons for the primary screen's pixel
 * density. sharp_icon and icon_source both size their pixmaps as the side times that ratio,
 * rounded up.
 */
#include "ui/window_look.h"

#include "ui/app_icon.h"
#include "ui/style.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace tunwick {

namespace {

qreal _device_ratio()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen, or with a ratio below 1, the ratio is 1, so pixmaps are never
    // smaller than their logical side.
    return std::max<qreal>(1.0, screen ? screen->devicePixelRatio() : 1.0);
}

} // namespace

int WindowLook::px(int value) const
{
    return scaled_px(value, scale);
}

QFont WindowLook::font(int offset, bool bold) const
{
    QFont f(retro_family, default_pt + offset);
    f.setBold(bold);
    return f;
}

QIcon WindowLook::sharp_icon(const QPixmap &source, int side)
{
    // Drawn at the screen's pixel density, so it stays sharp at 150–200 %.
    const qreal ratio = _device_ratio();
    // A 16 px icon at ratio 1.5 becomes a 24 px pixmap marked with ratio 1.5, so it still takes up
    // 16 logical pixels.
    const int device_side = static_cast<int>(std::ceil(side * ratio));
    QPixmap scaled = source.scaled(device_side, device_side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return QIcon(scaled);
}

QPixmap WindowLook::icon_source(const QString &path, int side)
{
    // The image is read at the same device side that sharp_icon computes, for example 32 for side
    // 16 at ratio 2.
    return QPixmap::fromImage(read_icon_image(path, static_cast<int>(std::ceil(side * _device_ratio()))));
}

} // namespace tunwick
