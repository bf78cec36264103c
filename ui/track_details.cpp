/*
 * Builds a track's tooltip as lines joined by newlines. The first line is always artists and
 * title; the rest are one line per detail that is not empty.
 */
#include "ui/track_details.h"

#include <QStringList>

namespace tunwick {

QString track_details_tooltip(const Track &track)
{
    QStringList lines{track.artists + QStringLiteral(" — ") + track.title};
    // add drops empty values, so an absent optional (value_or gives an empty string) or a blank
    // field leaves no line.
    const auto add = [&lines](const QString &label, const QString &value) {
        if (!value.isEmpty())
            lines.append(label + QStringLiteral(": ") + value);
    };
    add(QStringLiteral("Album"), track.album);
    add(QStringLiteral("Album artist"), track.album_artist);
    add(QStringLiteral("Date"), track.year.value_or(QString()));
    if (track.track_no > 0)
        add(QStringLiteral("Track"),
            track.track_total > 0 ? QStringLiteral("%1/%2").arg(track.track_no).arg(track.track_total)
                                  : QString::number(track.track_no));
    if (track.disc_no > 0)
        add(QStringLiteral("Disc"), QString::number(track.disc_no));
    add(QStringLiteral("Genre"), track.genre);
    add(QStringLiteral("ISRC"), track.isrc.value_or(QString()));
    add(QStringLiteral("Label"), track.label);
    return lines.join(QLatin1Char('\n'));
}

} // namespace tunwick
