#pragma once

#include <QString>

namespace tunwick {

// The running system's platform identifier in the usual short form:
// "win32", "darwin", "linux", or another name such as "freebsd".
QString platform_identifier();

// "On Windows" always means an identifier that begins with "win".
inline bool is_windows_platform(const QString &platform)
{
    return platform.startsWith(QLatin1String("win"));
}

} // namespace tunwick
