/*
 * Turns an icon file into a QIcon whose images are decoded only when drawn. Construction reads
 * only the image headers to learn which sizes the file holds. Each pixmap request picks one image
 * for the requested side through read_icon_image, shrinks it to fit, and caches it by that side.
 * Painting asks for device pixels, so a high-density screen gets a larger image, and centres the
 * result in the target rectangle.
 */
#include "ui/app_icon.h"

#include <QHash>
#include <QIconEngine>
#include <QImageReader>
#include <QList>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace tunwick {

namespace {

// The sizes the file holds, read from its headers.
QList<QSize> _sizes_in(const QString &path)
{
    QList<QSize> sizes;
    QImageReader reader(path);
    const int count = reader.imageCount();
    // A single-image file, or a format that reports no count, yields its one size if its header
    // gives a valid one.
    if (count <= 1) {
        if (reader.size().isValid())
            sizes << reader.size();
        return sizes;
    }
    for (int index = 0; index < count; ++index) {
        if (!reader.jumpToImage(index))
            break;
        if (reader.size().isValid())
            sizes << reader.size();
    }
    return sizes;
}

class LazyFileIconEngine : public QIconEngine
{
public:
    explicit LazyFileIconEngine(const QString &path) : _path(path), _sizes(_sizes_in(path)) { }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return _sizes; }

    // Null when no header gave a valid size, so lazy_file_icon returns a null icon for a file that
    // holds no image.
    bool isNull() override { return _sizes.isEmpty(); }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        const QPixmap drawn = pixmap(size, mode, state);
        return drawn.isNull() ? QSize() : drawn.size();
    }

    // Never larger than size: a larger image is scaled down, aspect ratio
    // kept, smoothly.
    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // Both the cache and the image choice go by the longer requested side, so a 32×24 request
        // looks for an image covering 32.
        const int side = std::max(size.width(), size.height());
        if (side <= 0 || _sizes.isEmpty())
            return {};
        const auto cached = _drawn.constFind(side);
        if (cached != _drawn.constEnd())
            return *cached;
        // Decoding happens here once per side. A chosen image larger than the request, such as a
        // 48-pixel image for a 40-pixel request, is shrunk to fit.
        QPixmap drawn = QPixmap::fromImage(read_icon_image(_path, side));
        if (!drawn.isNull() && (drawn.width() > size.width() || drawn.height() > size.height()))
            drawn = drawn.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // A null result is cached too, so a failed decode is not retried for that side.
        _drawn.insert(side, drawn);
        return drawn;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Without a device the ratio is 1. With a ratio of 2, a 16×16 rect asks for 32×32 device
        // pixels.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        QPixmap drawn = pixmap(rect.size() * ratio, mode, state);
        if (drawn.isNull())
            return;
        drawn.setDevicePixelRatio(ratio);
        // Once the ratio is set, the size is measured in logical pixels, so an image smaller than
        // the rect is centred rather than stretched.
        const QSize shown = drawn.deviceIndependentSize().toSize();
        painter->drawPixmap(
            QRect(rect.topLeft() + QPoint((rect.width() - shown.width()) / 2, (rect.height() - shown.height()) / 2),
                  shown),
            drawn);
    }

    QIconEngine *clone() const override { return new LazyFileIconEngine(*this); }

    QString key() const override { return QStringLiteral("LazyFileIconEngine"); }

private:
    QString _path;
    QList<QSize> _sizes;
    QHash<int, QPixmap> _drawn; // by the side asked for
};

} // namespace

QImage read_icon_image(const QString &path, int side)
{
    QImageReader reader(path);
    const int count = reader.imageCount();
    if (count > 1) {
        int chosen = -1;
        int chosen_side = 0;
        for (int index = 0; index < count; ++index) {
            if (!reader.jumpToImage(index))
                break;
            const QSize size = reader.size();
            const int shorter = std::min(size.width(), size.height());
            // Images whose header gives no usable size are skipped.
            if (shorter <= 0)
                continue;
            // An image covers when its shorter side reaches side. A covering image beats a
            // non-covering choice or a larger covering one; while nothing covers, the larger wins.
            // For sizes 16, 32, 48 and 256, side 40 picks 48 and side 300 picks 256.
            const bool covers = shorter >= side;
            const bool chosen_covers = chosen_side >= side;
            if (chosen < 0 || (covers && (!chosen_covers || shorter < chosen_side))
                || (!covers && !chosen_covers && shorter > chosen_side)) {
                chosen = index;
                chosen_side = shorter;
            }
        }
        // When no image qualified or the jump fails, the file is loaded through QImage's own
        // reading instead.
        if (chosen < 0 || !reader.jumpToImage(chosen))
            return QImage(path);
    }
    return reader.read();
}

QIcon lazy_file_icon(const QString &path)
{
    return QIcon(new LazyFileIconEngine(path));
}

} // namespace tunwick
