#pragma once

namespace tunwick {

// The program's version text, shown in the window title.
inline constexpr char APP_VERSION[] = "1.3.9";

} // namespace tunwick
