/*
 * Scores how well a search candidate fits a track, and turns duration texts and numbers into whole
 * seconds for that comparison. Duration helpers cut toward zero and return 0 for unknown,
 * malformed or out-of-int-range input, so 0 always means "no length". _score weighs duration,
 * title-token and artist-token agreement, adds a channel bonus, subtracts keyword penalties and
 * clamps the total to 0..0.99. _duration_within_tolerance is the hard filter applied before
 * scoring. Like _score, it lets an unknown length on either side pass without counting against the
 * candidate.
 */
#include "core/search/ytmusic_match.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tunwick {

namespace {

// A whole number of seconds from a real number cut toward zero, or 0 when
// no int can hold it.
int _whole_seconds(double value)
{
    // NaN and the infinities give 0, the same value as an unknown duration.
    if (!std::isfinite(value))
        return 0;
    const double cut = std::trunc(value);
    // The range check runs after trunc, so 2147483647.9 still fits as 2147483647.
    if (cut < std::numeric_limits<int>::min() || cut > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(cut);
}

// Score share of the duration difference in whole seconds (bounds inclusive).
double _duration_score(qint64 difference)
{
    // For example, a 200 s track against a 215 s candidate differs by 15 and gets 0.78.
    if (difference <= 6)
        return 1.0;
    if (difference <= 12)
        return 0.9;
    if (difference <= 20)
        return 0.78;
    if (difference <= 30)
        return 0.62;
    return 0.45;
}

} // namespace

int _duration_s(const std::optional<double> &value)
{
    return value ? _whole_seconds(*value) : 0;
}

// Blank, malformed or out-of-range text gives 0 instead of failing.
int _duration_s(const QString &text)
{
    // A clock part must be an optional sign plus digits, so "3:4.5" is rejected as a whole and
    // gives 0.
    static const QRegularExpression whole(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    static const QRegularExpression decimal(
        QStringLiteral("\\A[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\z"));

    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0;
    // Any colon selects the clock form. Otherwise the decimal pattern must match the whole trimmed
    // text: "245.9" gives 245 and "2e2" gives 200.
    if (trimmed.contains(QLatin1Char(':'))) {
        // "1:02:03" folds left to right: ((1 × 60) + 2) × 60 + 3.
        qint64 total = 0;
        const QStringList parts = trimmed.split(QLatin1Char(':'));
        for (const QString &part : parts) {
            const QString digits = part.trimmed();
            if (!whole.match(digits).hasMatch())
                return 0;
            bool ok = false;
            const qint64 value = digits.toLongLong(&ok);
            // Each part and every running total is held within int range, so an overlong
            // "99999999:00:00" yields 0 instead of wrapping.
            if (!ok || std::llabs(value) > std::numeric_limits<int>::max())
                return 0;
            total = total * 60 + value;
            if (std::llabs(total) > std::numeric_limits<int>::max())
                return 0;
        }
        return static_cast<int>(total);
    }
    if (!decimal.match(trimmed).hasMatch())
        return 0;
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    return ok ? _whole_seconds(value) : 0;
}

int _track_duration_s(const Track &track)
{
    // nearbyint rounds in the default mode: to nearest, an exact half to even.
    const double seconds = std::nearbyint(static_cast<double>(track.duration_ms) / 1000.0);
    return _whole_seconds(seconds);
}

// A non-empty artist list is joined with ", ", and otherwise the author text stands in.
QString _candidate_artist_text(const Candidate &candidate)
{
    if (candidate.artists && !candidate.artists->isEmpty()) {
        QStringList names;
        for (const Artist &artist : *candidate.artists)
            names.append(artist.name);
        return names.join(QStringLiteral(", "));
    }
    return candidate.author;
}

// Gives the share of needle's tokens found in haystack, so extra haystack tokens never lower it.
// An empty needle gives 0, since the denominator becomes 1 and nothing is shared.
double _overlap_ratio(const TokenSet &needle, const TokenSet &haystack)
{
    qsizetype shared = 0;
    for (const QString &token : needle) {
        if (haystack.contains(token))
            ++shared;
    }
    const qsizetype denominator = needle.isEmpty() ? 1 : needle.size();
    return static_cast<double>(shared) / static_cast<double>(denominator);
}

double _score(const Track &track, const Candidate &candidate)
{
    const TokenSet title_tokens = _toks(track.title);
    const TokenSet artist_tokens = _toks(track.artists);

    const QString candidate_title = candidate.title.value_or(QString());
    const QString candidate_artists = _candidate_artist_text(candidate);

    const double title_overlap = _overlap_ratio(title_tokens, _toks(candidate_title));
    const double artist_overlap = _overlap_ratio(artist_tokens, _toks(candidate_artists));

    const int track_seconds = _track_duration_s(track);
    const int candidate_seconds = candidate.duration_seconds;
    // 0.7 applies when either length is unknown, which sits between the 0.62 and 0.78 bands.
    double duration_score = 0.7;
    if (track_seconds > 0 && candidate_seconds > 0)
        duration_score = _duration_score(std::llabs(qint64(track_seconds) - qint64(candidate_seconds)));

    const QString author = candidate.author.toLower();
    // "topic" or "official" anywhere in the lowercased author earns the bonus, e.g. an author
    // ending in "- Topic".
    const double channel_bonus =
        author.contains(QLatin1String("topic")) || author.contains(QLatin1String("official")) ? 0.15 : 0.0;

    // Plain substring tests over the candidate's side only: "live" also hits "alive".
    const QString text = (candidate_title + QLatin1Char(' ') + candidate_artists).toLower();
    double penalty = 0.0;
    for (const QString &term : _PENALTY_TERMS) {
        if (text.contains(term))
            penalty += 0.1;
    }
    // Cast terms cost something only when none of the track's artist tokens appear on the
    // candidate's side.
    if (artist_overlap == 0.0) {
        for (const QString &phrase : _CAST_PENALTY_TERMS) {
            if (text.contains(phrase))
                penalty += 0.18;
        }
    }
    if (text.contains(QLatin1String("tribute")) && artist_overlap < 0.5)
        penalty += 0.25;
    // Scales every penalty collected so far, the tribute penalty included.
    if (text.contains(QLatin1String("remaster")))
        penalty *= 0.6;

    // Summed strictly left to right: the acceptance threshold is compared exactly.
    double total = 0.35 * duration_score;
    total += 0.35 * title_overlap;
    total += 0.25 * artist_overlap;
    total += channel_bonus;
    total -= penalty;
    // The total is floored at 0 and capped at 0.99, so heavy penalties cannot go negative.
    return std::clamp(total, 0.0, 0.99);
}

bool _duration_within_tolerance(const Track &track, const Candidate &candidate)
{
    const int track_seconds = _track_duration_s(track);
    const int candidate_seconds = candidate.duration_seconds;
    // A length of zero or less on either side passes, matching _score's neutral 0.7.
    if (track_seconds <= 0 || candidate_seconds <= 0)
        return true;
    const double difference = std::fabs(double(track_seconds) - double(candidate_seconds));
    // The allowed gap is the track's length times DURATION_TOLERANCE_RATIO, but never less than 1
    // second, and both bounds are inclusive.
    return difference <= std::max(1.0, track_seconds * DURATION_TOLERANCE_RATIO);
}

} // namespace tunwick
