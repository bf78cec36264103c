/*
 * Pure helpers for the retro look: a DPI scale, pixel rounding with that scale, a clamp of the
 * window size to the screen, the style sheet text and the font choice. The caller turns
 * scale_for_dpi into the px function that build_style_sheet runs every length through. The style
 * sheet draws the 3-D edges with bevel, swapping its two colours for each state.
 */
#include "ui/style.h"

#include <QFileInfo>
#include <QFontDatabase>

#include <algorithm>
#include <cmath>

namespace tunwick {

double scale_for_dpi(std::optional<double> logical_dpi)
{
    if (!logical_dpi)
        return 1.0;
    // 144 dpi gives 1.5; 72 gives 0.75, raised to 0.85; 400 gives about 4.17, cut to 3.0; 0 is
    // treated as 96 and gives 1.0.
    const double dpi = *logical_dpi == 0.0 ? 96.0 : *logical_dpi;
    return std::clamp(dpi / 96.0, 0.85, 3.0);
}

// At scale 1.5, 3 gives 4.5, which rounds to 4; 5 gives 7.5, which rounds to 8; a 0 or negative
// product still yields 1.
int scaled_px(int value, double scale)
{
    // std::nearbyint follows the current rounding mode: to nearest, ties to even.
    return std::max(1, static_cast<int>(std::nearbyint(value * scale)));
}

QSize clamp_to_available(int width, int height, std::optional<QSize> available)
{
    if (!available)
        return QSize(width, height);
    // On a 1280 × 720 screen the limits are 1216 × 684. On a 600 × 400 screen the 640 × 480 floor
    // wins, so the limit can exceed the screen.
    const int width_limit = std::max(640, static_cast<int>(std::floor(available->width() * 0.95)));
    const int height_limit = std::max(480, static_cast<int>(std::floor(available->height() * 0.95)));
    return QSize(std::min(width, width_limit), std::min(height, height_limit));
}

namespace {

// Top and left edges get the first colour, right and bottom the second, all px(2) wide; swapping
// the colours inverts the 3-D effect.
QString bevel(const std::function<int(int)> &px, const char *top_left, const char *bottom_right)
{
    const QString width = QString::number(px(2)) + QStringLiteral("px solid ");
    return QStringLiteral("border-top: ") + width + QLatin1String(top_left) + QStringLiteral("; ")
        + QStringLiteral("border-left: ") + width + QLatin1String(top_left) + QStringLiteral("; ")
        + QStringLiteral("border-right: ") + width + QLatin1String(bottom_right) + QStringLiteral("; ")
        + QStringLiteral("border-bottom: ") + width + QLatin1String(bottom_right) + QStringLiteral(";");
}

} // namespace

// Later rules and pseudo-states override the general ones above them, so the order of these
// appends matters.
QString build_style_sheet(const QString &font_family, const std::function<int(int)> &px)
{
    // Turns a length into scaled pixels with its unit, e.g. 12 at scale 1.5 gives "18px".
    const auto n = [&](int value) { return QString::number(px(value)) + QStringLiteral("px"); };
    QString css;
    css += QStringLiteral("QWidget { background-color: %1; color: %2; font-family: '%3'; }\n")
               .arg(QLatin1String(WIN_BASE), QLatin1String(WIN_TEXT), font_family);
    // Light top-left and grey bottom-right edges, with navy selection colours fixed rather than
    // taken from the palette.
    css += QStringLiteral("QLineEdit, QComboBox, QTableView { background-color: %1; color: %2; %3 "
                          "selection-background-color: #000080; selection-color: #ffffff; }\n")
               .arg(QLatin1String(WIN_PANEL), QLatin1String(WIN_TEXT), bevel(px, WIN_LIGHT, WIN_SHADOW));
    // The cell the keyboard is on, framed, whether or not it is selected.
    css += QStringLiteral("QTableView::item:focus { border: %1 solid %2; }\n").arg(n(2), QLatin1String(WIN_TEXT));
    // The control the keyboard is on: its bevel turns dark all round. The
    // borders drawn here replace the platform's own focus frame.
    css += QStringLiteral("QLineEdit:focus, QComboBox:focus, QTableView:focus, QPushButton:focus { %1 }\n")
               .arg(bevel(px, WIN_TEXT, WIN_TEXT));
    css += QStringLiteral("QTableView QHeaderView::section { background-color: %1; color: %2; "
                          "border: %3 solid %4; }\n")
               .arg(QLatin1String(WIN_PANEL), QLatin1String(WIN_TEXT), n(1), QLatin1String(WIN_SHADOW));
    css += QStringLiteral("QScrollBar { background: %1; }\n").arg(QLatin1String(WIN_PANEL));
    // Padding is 4 scaled pixels above and below and 12 at the sides; the dark lower edge sets
    // buttons apart from the fields.
    css += QStringLiteral("QPushButton { background-color: %1; color: %2; %3 padding: %4 %5; }\n")
               .arg(QLatin1String(WIN_PANEL), QLatin1String(WIN_TEXT), bevel(px, WIN_LIGHT, WIN_DARK), n(4), n(12));
    css += QStringLiteral("QPushButton:disabled { color: #808080; %1 }\n").arg(bevel(px, WIN_LIGHT, WIN_SHADOW));
    // Dark top-left and light bottom-right, the reverse of the resting button, so a pressed button
    // looks pushed in.
    css += QStringLiteral("QPushButton:pressed { %1 }\n").arg(bevel(px, WIN_DARK, WIN_LIGHT));
    css += QStringLiteral("QToolButton { color: %1; }\n").arg(QLatin1String(WIN_TEXT));
    css += QStringLiteral("QCheckBox, QRadioButton { color: %1; }\n").arg(QLatin1String(WIN_TEXT));
    // Switched-off controls read as such (the plain colour rule above would paint them black too).
    css += QStringLiteral("QLabel:disabled, QCheckBox:disabled, QRadioButton:disabled, QSlider:disabled, "
                          "QLineEdit:disabled, QComboBox:disabled { color: #808080; }\n");
    // The bar's height is 18 scaled pixels, so it grows with the DPI like every other length.
    css += QStringLiteral("QProgressBar { background-color: %1; color: %2; %3 height: %4; }\n")
               .arg(QLatin1String(WIN_PANEL), QLatin1String(WIN_TEXT), bevel(px, WIN_LIGHT, WIN_SHADOW), n(18));
    css += QStringLiteral("QProgressBar::chunk { background-color: %1; }\n").arg(QLatin1String(PROGRESS_CHUNK));
    return css;
}

QString retro_font_family(const QString &resource_folder)
{
    // The default family, used when the bundled font file is absent or fails to register.
    QString candidate = QStringLiteral("MS Sans Serif");
    const QString font_file = resource_folder + QStringLiteral("/fonts/VCR_OSD_MONO.ttf");
    if (QFileInfo::exists(font_file)) {
        const int id = QFontDatabase::addApplicationFont(font_file);
        // addApplicationFont returns -1 when the file cannot be registered.
        if (id != -1) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty())
                candidate = families.first();
        }
    }
    // Any candidate the database does not list falls back to "Tahoma", which is returned without
    // its own check.
    if (QFontDatabase::families().contains(candidate))
        return candidate;
    return QStringLiteral("Tahoma");
}

} // namespace tunwick
