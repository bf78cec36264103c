/*
 * Turns the waits of a limited run into durations and texts. limit_wait and max_limit_wait turn
 * minutes into milliseconds through one scale read from TUNWICK_WAIT_SCALE. The text functions
 * show a wait's end as HH:mm and the time left.
 */
#include "core/run/limit_wait.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace tunwick {

double wait_scale()
{
    bool ok = false;
    // Read again on every call, so each wait uses the variable's value at that moment; zero,
    // negative and infinite values fall back to 1.
    const double scale = qEnvironmentVariable("TUNWICK_WAIT_SCALE").toDouble(&ok);
    return ok && scale > 0 && std::isfinite(scale) ? scale : 1.0;
}

namespace {

std::chrono::milliseconds scaled_minutes(double minutes)
{
    // Rounds to the nearest millisecond: 20 minutes at scale 0.001 is 20 × 60000 × 0.001 = 1200
    // ms.
    return std::chrono::milliseconds(std::llround(minutes * 60000.0 * wait_scale()));
}

} // namespace

std::chrono::milliseconds limit_wait(int probe)
{
    static constexpr int MINUTES[] = {10, 20, 40, 60};
    // Probes past the table reuse its last entry: probe 7 waits 60 minutes, and a negative probe
    // waits 10.
    return scaled_minutes(MINUTES[std::clamp(probe, 0, 3)]);
}

std::chrono::milliseconds max_limit_wait(int max_wait_minutes)
{
    return scaled_minutes(std::max(0, max_wait_minutes));
}

QString wait_reason_text(WaitReason reason)
{
    return reason == WaitReason::HourlyBudget ? QStringLiteral("hourly budget") : QStringLiteral("YouTube limit");
}

QString waiting_text(const QDateTime &until, const QDateTime &now, WaitReason reason)
{
    const qint64 seconds = std::max<qint64>(0, now.secsTo(until));
    // Under a minute shows seconds, otherwise whole minutes rounded up: 59 s stays "59 s", 61 s
    // gives (61 + 59) / 60 = 2 min, and an end already past shows "0 s".
    const QString in =
        seconds < 60 ? QStringLiteral("%1 s").arg(seconds) : QStringLiteral("%1 min").arg((seconds + 59) / 60);
    const QString at = until.toString(QStringLiteral("HH:mm"));
    if (reason == WaitReason::HourlyBudget)
        return QStringLiteral("Keeping under YouTube's hourly limit for this connection. Going on at %1 (in %2)")
            .arg(at, in);
    return QStringLiteral("YouTube is limiting downloads from this connection. Trying again at %1 (in %2)").arg(at, in);
}

QString waiting_detail(const QDateTime &until, WaitReason reason)
{
    const QString at = until.toString(QStringLiteral("HH:mm"));
    return reason == WaitReason::HourlyBudget ? QStringLiteral("going on at %1").arg(at)
                                              : QStringLiteral("trying again at %1").arg(at);
}

QString limit_end_message(int max_wait_minutes, int tracks_left)
{
    // A tracks_left of 1 reads "1 track is"; any other count, 0 included, reads "tracks are".
    return QStringLiteral("Stopped: YouTube kept limiting downloads from this connection for %1 min. %2 %3 not "
                          "downloaded yet; run the playlist again later and only those are fetched.")
        .arg(max_wait_minutes)
        .arg(tracks_left)
        .arg(tracks_left == 1 ? QStringLiteral("track is") : QStringLiteral("tracks are"));
}

} // namespace tunwick
