#pragma once

// Which of the supported web browsers are installed, and which profiles each
// one has. Everything here only looks at the file system and PATH: no browser
// is started, no browser file is opened for writing and no cookie is read.
// The platform, the environment and the home folder are inputs so that the
// Windows and macOS rules can be exercised on any system.

#include "core/platform/paths.h"

#include <QString>
#include <QStringList>

namespace tunwick {

// The supported browser ids, in the order in which they are always listed.
inline const QStringList BROWSER_IDS = {
    QStringLiteral("edge"),  QStringLiteral("chrome"), QStringLiteral("firefox"),
    QStringLiteral("brave"), QStringLiteral("opera"),  QStringLiteral("vivaldi"),
};

// The Chromium-family browser ids: yt-dlp reads their cookies with the
// browser's own encryption, and a missing profile list means "Default".
inline const QStringList CHROMIUM_BROWSER_IDS = {
    QStringLiteral("edge"),  QStringLiteral("chrome"),  QStringLiteral("brave"),
    QStringLiteral("opera"), QStringLiteral("vivaldi"),
};

struct BrowserContext
{
    // The platform identifier, the environment (PATH, APPDATA, LOCALAPPDATA,
    // PATHEXT), the home folder and the current folder (searched first on
    // Windows by the PATH lookup).
    LocationContext location;
    // The system-wide application folder of macOS.
    QString system_applications_dir = QStringLiteral("/Applications");
};

// The context of this process.
BrowserContext current_browser_context();

// The user-data folder of a browser id on the context's platform (the folder
// whose existence counts as installed), or an empty text when it has none
// there (an unknown id, an unset Windows variable, an unknown platform).
QString browser_user_data_dir(const QString &browser, const BrowserContext &context);

// The ids found present, always in the order of BROWSER_IDS.
QStringList list_available_browsers(const BrowserContext &context);
QStringList list_available_browsers();

// The profile identifiers of a browser id (trimmed, any letter case): folder
// names for the Chromium family, sub-folder names for Opera, absolute profile
// paths in the platform's path form for Firefox. Empty when none are found or
// the id is empty or not supported. Never fails.
QStringList list_profiles(const QString &browser, const BrowserContext &context);
QStringList list_profiles(const QString &browser);

} // namespace tunwick
