#pragma once

// The application's icon file, read one size at a time: an .ico holds
// several sizes, and decoding them all (the largest is a 256-pixel PNG)
// costs more than the window's first paint may wait for.

#include <QIcon>
#include <QImage>
#include <QString>

namespace tunwick {

// The image in the icon file at path to draw side × side device pixels from:
// of the sizes the file holds, the smallest that covers side, else the
// largest. Only that one is decoded. Null when the file does not load as an
// image.
QImage read_icon_image(const QString &path, int side);

// The icon file at path as an icon that decodes a size the first time it is
// drawn at it. A platform that shows no window icons decodes nothing; a null
// icon when the file holds no image.
QIcon lazy_file_icon(const QString &path);

} // namespace tunwick
