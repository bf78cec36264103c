/*
 * Holds the three fixed pacing profiles and picks the starting one from a batch's track count and
 * cookie use. It names the risk in tool output by matching an ordered table of lower-case phrases,
 * and turns a profile into yt-dlp options. The functions share only these constant tables, so they
 * can be called in any order.
 */
#include "core/download/mitigation.h"

namespace tunwick {

namespace {

const QString BOT_CHECK = QStringLiteral("YouTube asked for bot verification");

// Like printf's %g: six significant digits, no trailing zeros or point.
QString g_format(double value)
{
    // Keeps the options short: 2.0 becomes "2", 0.75 stays "0.75".
    return QString::asprintf("%g", value);
}

} // namespace

bool YouTubeMitigationProfile::active() const
{
    // track_sleep_s counts here although it yields no yt-dlp option, so a profile with only a
    // track pause is active yet gives build_ytdlp_mitigation_args nothing to add.
    return track_sleep_s > 0 || request_sleep_s > 0 || sleep_interval_s > 0 || max_sleep_interval_s > 0
        || (limit_rate && !limit_rate->isEmpty());
}

// Values in field order: label, then the track, request, interval and longest-interval pauses in
// seconds, then rate, warning and reason. Everything is zero or absent, so active() is false.
const YouTubeMitigationProfile YOUTUBE_MITIGATION_NONE{
    QStringLiteral("normal"), 0.0, 0.0, 0.0, 0.0, std::nullopt, std::nullopt, std::nullopt};

const YouTubeMitigationProfile YOUTUBE_MITIGATION_LARGE_BATCH{
    QStringLiteral("large-batch"),
    2.0,
    0.75,
    5.0,
    10.0,
    QStringLiteral("1.5M"),
    QStringLiteral("Large YouTube batch detected. Downloads will be paced to reduce rate-limit risk."),
    QStringLiteral("large playlist size")};

const YouTubeMitigationProfile YOUTUBE_MITIGATION_AGGRESSIVE{
    QStringLiteral("aggressive"),
    6.0,
    1.25,
    8.0,
    15.0,
    QStringLiteral("900K"),
    QStringLiteral("YouTube started throttling or blocking requests. Applying slower download pacing automatically."),
    QStringLiteral("YouTube rate-limit response")};

// Both the straight and the typographic apostrophe are listed; the longer bot phrases contain the
// shorter ones and all give the same reason, so their order changes nothing.
const QList<YouTubeRiskPattern> _YOUTUBE_RISK_PATTERNS{
    {QStringLiteral("http error 429"), QStringLiteral("YouTube returned HTTP 429")},
    {QStringLiteral("too many requests"), QStringLiteral("YouTube is rate limiting requests")},
    {QStringLiteral("sign in to confirm you're not a bot"), BOT_CHECK},
    {QStringLiteral("sign in to confirm you\u2019re not a bot"), BOT_CHECK},
    {QStringLiteral("confirm you\u2019re not a bot"), BOT_CHECK},
    {QStringLiteral("confirm you're not a bot"), BOT_CHECK},
    {QStringLiteral("this content isn't available, try again later"),
     QStringLiteral("YouTube temporarily blocked the session")},
    {QStringLiteral("unable to download video data: http error 403"),
     QStringLiteral("YouTube rejected the download request")},
};

YouTubeMitigationProfile youtube_batch_mitigation(int track_count, bool using_cookies)
{
    // The extreme threshold wins whatever the cookies: 600 tracks give the aggressive profile, 300
    // give large-batch only without cookies, and 249 give none.
    if (track_count >= _YOUTUBE_EXTREME_BATCH_THRESHOLD)
        return YOUTUBE_MITIGATION_AGGRESSIVE;
    if (track_count >= _YOUTUBE_LARGE_BATCH_THRESHOLD && !using_cookies)
        return YOUTUBE_MITIGATION_LARGE_BATCH;
    return YOUTUBE_MITIGATION_NONE;
}

std::optional<QString> detect_youtube_risk(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const QString lowered = text->toLower();
    for (const YouTubeRiskPattern &row : _YOUTUBE_RISK_PATTERNS) {
        if (lowered.contains(row.pattern))
            return row.reason;
    }
    return std::nullopt;
}

QStringList build_ytdlp_mitigation_args(const std::optional<YouTubeMitigationProfile> &profile)
{
    QStringList args;
    if (!profile || !profile->active())
        return args;
    // For the large-batch profile: --sleep-requests 0.75 --sleep-interval 5 --max-sleep-interval
    // 10 --limit-rate 1.5M.
    if (profile->request_sleep_s > 0)
        args << QStringLiteral("--sleep-requests") << g_format(profile->request_sleep_s);
    if (profile->sleep_interval_s > 0)
        args << QStringLiteral("--sleep-interval") << g_format(profile->sleep_interval_s);
    if (profile->max_sleep_interval_s > 0)
        args << QStringLiteral("--max-sleep-interval") << g_format(profile->max_sleep_interval_s);
    if (profile->limit_rate && !profile->limit_rate->isEmpty())
        args << QStringLiteral("--limit-rate") << *profile->limit_rate;
    return args;
}

} // namespace tunwick
