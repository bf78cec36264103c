#pragma once

// The window's measures and faces, worked out once as the window opens and
// handed to each of its sections.

#include <QFont>
#include <QIcon>
#include <QString>

class QPixmap;

namespace tunwick {

// The background of the equalizer and advanced sections.
inline const QString SECTION_STYLE = QStringLiteral("background-color: #bcb7ae;");

struct WindowLook
{
    double scale = 1.0; // the screen's density against 96 dpi
    QString retro_family; // the font family of every text
    int default_pt = 9; // the base point size
    QFont button_font; // the font of the smaller buttons
    int row_icon_size = 28; // the side of a table row's icon, scaled
    QIcon default_track_icon;

    // A length in pixels, scaled.
    int px(int value) const;
    // The retro family at the base size plus offset.
    QFont font(int offset, bool bold) const;
    // The icon drawn for the screen's pixel density.
    static QIcon sharp_icon(const QPixmap &source, int side);
    // The image in the icon file at path to draw side pixels from: of the
    // sizes the file holds (an .ico holds several), the smallest that covers
    // side at the screen's density, else the largest. Only that one is
    // decoded. Null when the file does not load as an image.
    static QPixmap icon_source(const QString &path, int side);
};

} // namespace tunwick
