#pragma once

// Pacing against YouTube's rate limits: the three fixed profiles, the choice of
// the starting profile, recognition of risky tool output and the yt-dlp options
// of a profile. Pure functions, no state.

#include <QString>
#include <QStringList>

#include <optional>

namespace tunwick {

struct YouTubeMitigationProfile
{
    QString label;
    double track_sleep_s = 0.0; // pause between two tracks (never a yt-dlp option)
    double request_sleep_s = 0.0; // "--sleep-requests"
    double sleep_interval_s = 0.0; // "--sleep-interval"
    double max_sleep_interval_s = 0.0; // "--max-sleep-interval"
    std::optional<QString> limit_rate; // "--limit-rate", yt-dlp's rate notation
    std::optional<QString> warning; // shown to the user when the profile takes effect
    std::optional<QString> reason; // short cause shown with the warning

    bool active() const;
    bool operator==(const YouTubeMitigationProfile &) const = default;
};

extern const YouTubeMitigationProfile YOUTUBE_MITIGATION_NONE;
extern const YouTubeMitigationProfile YOUTUBE_MITIGATION_LARGE_BATCH;
extern const YouTubeMitigationProfile YOUTUBE_MITIGATION_AGGRESSIVE;

inline constexpr int _YOUTUBE_LARGE_BATCH_THRESHOLD = 250;
inline constexpr int _YOUTUBE_EXTREME_BATCH_THRESHOLD = 500;

struct YouTubeRiskPattern
{
    QString pattern; // lower case
    QString reason;
};

// Tried in order; the first pattern found in the lower-cased text wins.
extern const QList<YouTubeRiskPattern> _YOUTUBE_RISK_PATTERNS;

// The starting profile of a run of track_count tracks.
YouTubeMitigationProfile youtube_batch_mitigation(int track_count, bool using_cookies);

// The reason of the first risk pattern found in text, or absent.
std::optional<QString> detect_youtube_risk(const std::optional<QString> &text);

// The yt-dlp pacing options of a profile; empty for an absent or inactive one.
QStringList build_ytdlp_mitigation_args(const std::optional<YouTubeMitigationProfile> &profile);

} // namespace tunwick
