#pragma once

// What every yt-dlp run is told first, the program and the in-process engine
// alike: read no configuration file. yt-dlp otherwise reads the user's and the
// system's, and a "yt-dlp.conf" in its current folder, where a shared or
// downloaded folder could plant "--exec" or another output template; a run of
// ours does only what its arguments say.

#include <QString>
#include <QStringList>

namespace tunwick {

inline const QString YTDLP_IGNORE_CONFIG = QStringLiteral("--ignore-config");

// "--ignore-config" followed by args.
inline QStringList ytdlp_args(const QStringList &args)
{
    return QStringList{YTDLP_IGNORE_CONFIG} + args;
}

} // namespace tunwick
