#pragma once

// Matching a track to a YouTube Music entry: the search texts of a track,
// the token rule, and the search, scoring and ranking of candidates.
// Queries and tokens live in ytmusic_match_queries.cpp, durations and the
// score in ytmusic_match_scoring.cpp, searches and ranking in
// ytmusic_match_ranking.cpp.

#include "core/model/records.h"
#include "core/search/search_client.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tunwick {

// Lowest score that find_best accepts as a match (inclusive).
inline constexpr double CONFIDENCE_MIN = 0.6;
// Results asked for per search call by find_best.
inline constexpr int SEARCH_LIMIT = 12;
// Results asked for per search call by more_candidates.
inline constexpr int ALT_SEARCH_LIMIT = 24;
// Seconds of pause after each track in batch_match (and between tracks of a run).
inline constexpr double RATE_LIMIT_S = 0.35;
// Share of the track's duration that a candidate's duration may differ by.
inline constexpr double DURATION_TOLERANCE_RATIO = 0.1;

// Words that mark a cover, a live take or another edit; each found costs 0.1.
inline const QStringList _PENALTY_TERMS = {
    QStringLiteral("8d"),           QStringLiteral("demo"),      QStringLiteral("edit"),
    QStringLiteral("live"),         QStringLiteral("sped"),      QStringLiteral("cover"),
    QStringLiteral("remix"),        QStringLiteral("mashup"),    QStringLiteral("reverb"),
    QStringLiteral("slowed"),       QStringLiteral("karaoke"),   QStringLiteral("tribute"),
    QStringLiteral("extended"),     QStringLiteral("nightcore"), QStringLiteral("soundalike"),
    QStringLiteral("instrumental"),
};
// Phrases of stage and orchestra recordings; each found costs 0.18 when no
// artist word matches.
inline const QStringList _CAST_PENALTY_TERMS = {
    QStringLiteral("tribute band"), QStringLiteral("original cast"), QStringLiteral("cast"),
    QStringLiteral("musical"),      QStringLiteral("orchestra"),
};

// A set of distinct lower-case ASCII word tokens.
using TokenSet = QSet<QString>;

// The source mode of a search: "music" (songs only), "videos" (videos only)
// or "all" (songs, then videos). Any other value searches nothing.
using SearchSource = QString;

// ---- search texts and tokens ----

// Every maximal run of a-z and 0-9 of the fully lower-cased text.
TokenSet _toks(const QString &text);

// Title and artists joined into one search text, with " - " and en/em dashes
// turned into spaces.
QString _clean_title_artist(const QString &title, const QString &artists);

// The title without featuring/official/live/remix groups and without brackets.
QString _strip_noise(const QString &title);

// The ordered, distinct search texts of a track, most specific first (at most 6).
QStringList _query_variants(const Track &track);

// ---- durations and score ----

// Whole seconds of a duration value: a number cut toward zero, or a text
// such as "3:45", "1:02:03" or "245.9". 0 for absent or unreadable values.
int _duration_s(const std::optional<double> &value);
int _duration_s(const QString &text);

// The track's duration_ms in whole seconds, a half going to the even neighbour.
int _track_duration_s(const Track &track);

// The artist names of a candidate joined with ", ", or its author.
QString _candidate_artist_text(const Candidate &candidate);

// Share of the needle's tokens found in the haystack (the needle is the track's side).
double _overlap_ratio(const TokenSet &needle, const TokenSet &haystack);

// How well a candidate fits a track, 0.0 to 0.99.
double _score(const Track &track, const Candidate &candidate);

// Whether the candidate's length is close enough to the track's (unknown lengths pass).
bool _duration_within_tolerance(const Track &track, const Candidate &candidate);

// ---- search and ranking ----

// One search call; candidates in the client's order, answers without a video id skipped.
QList<Candidate> _search_filter(SearchClient &client, const QString &query, const QString &filter, int limit);

// The "songs" search, then the "videos" search, as the mode asks.
QList<Candidate> _search(SearchClient &client, const QString &query, int limit = SEARCH_LIMIT,
                         const SearchSource &mode = QStringLiteral("all"));

// All queries of the track searched, de-duplicated by video id, gated by
// duration, scored and sorted (score descending, songs before videos on equal
// scores, discovery order otherwise).
QList<Candidate> _rank_candidates(SearchClient &client, const Track &track, int limit = SEARCH_LIMIT,
                                  const SearchSource &mode = QStringLiteral("all"));

struct BestMatch
{
    std::optional<Candidate> match; // the first ranked entry when it reaches CONFIDENCE_MIN
    double confidence = 0.0; // the top score, accepted or not
    QList<Candidate> options; // the whole ranked list
};

// Ranks the track's candidates and accepts the best confident one. Errors of
// the client pass to the caller.
BestMatch find_best(SearchClient &client, const Track &track);

// A wider ranked list for the track, without the excluded video ids, from a
// client created for this call alone by `factory` (the default factory when
// empty). Errors of the client pass to the caller.
QList<Candidate> more_candidates(const Track &track, const QSet<QString> &exclude = {}, int limit = ALT_SEARCH_LIMIT,
                                 const SearchSource &mode = QStringLiteral("all"),
                                 const SearchClientFactory &factory = {});

// Waits the given number of seconds; batch_match's pause between tracks.
using PauseFunction = std::function<void(double seconds)>;

// find_best for every track with one client, pausing RATE_LIMIT_S after each
// track. A failing track is recorded as skipped with the error's message.
QList<TrackResult> batch_match(const QList<Track> &tracks, const SearchClientFactory &factory = {},
                               const PauseFunction &pause = {});

// The factory that more_candidates and batch_match use when given none. The
// application registers its YouTube Music client here at start-up; until then
// creating a client fails with an Error. Safe to call from any thread.
void set_default_search_client_factory(SearchClientFactory factory);
SearchClientFactory default_search_client_factory();

// A new client from `factory`, or from the default factory when it is empty.
std::unique_ptr<SearchClient> create_search_client(const SearchClientFactory &factory = {});

} // namespace tunwick
