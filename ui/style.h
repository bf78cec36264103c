#pragma once

// The window's look: DPI scaling, the screen clamp, the retro font and the
// style sheet. Pure functions, so the rules are testable without a screen.

#include <QSize>
#include <QString>

#include <functional>
#include <optional>

namespace tunwick {

inline constexpr char WIN_BASE[] = "#c0c0c0";
inline constexpr char WIN_PANEL[] = "#d4d0c8";
inline constexpr char WIN_TEXT[] = "#000000";
inline constexpr char WIN_LIGHT[] = "#ffffff";
inline constexpr char WIN_SHADOW[] = "#808080";
inline constexpr char WIN_DARK[] = "#404040";
inline constexpr char PROGRESS_CHUNK[] = "#000080";

// dpi / 96 limited to 0.85…3.0; a dpi of 0 counts as 96; no screen gives 1.0.
double scale_for_dpi(std::optional<double> logical_dpi);

// value × scale rounded half to even, never less than 1.
int scaled_px(int value, double scale);

// Limits (width, height) to 95 % of the available screen (at least 640 × 480);
// without a screen the size is returned unchanged.
QSize clamp_to_available(int width, int height, std::optional<QSize> available);

// The style sheet of the central widget; every length goes through px.
QString build_style_sheet(const QString &font_family, const std::function<int(int)> &px);

// "MS Sans Serif", replaced by the first family of fonts/VCR_OSD_MONO.ttf under
// the resource folder when that registers; then "Tahoma" unless the font
// database knows the candidate. Needs a QGuiApplication.
QString retro_font_family(const QString &resource_folder);

} // namespace tunwick
