/*
 * Names the platform this program was compiled for, chosen at build time by Qt's operating-system
 * macros.
 */
#include "core/platform/platform.h"

namespace tunwick {

QString platform_identifier()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("win32");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("darwin");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#elif defined(Q_OS_FREEBSD)
    return QStringLiteral("freebsd");
#else
    // Any other system gets "unknown", which is_windows_platform takes as not Windows.
    return QStringLiteral("unknown");
#endif
}

} // namespace tunwick
