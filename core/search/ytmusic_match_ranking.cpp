/*
 * Turns search-client answers into a ranked list of candidates for a track and picks a best match
 * from it. For every query variant, the answers are converted to Candidate records and
 * deduplicated by video id across queries and sources. Candidates outside the duration tolerance
 * are dropped, the rest are scored, and the list is stable-sorted by score, with songs ahead of
 * videos on ties. find_best reads the head of that list and accepts it only at or above
 * CONFIDENCE_MIN. batch_match repeats find_best over many tracks on one client with a pause
 * between tracks. A default client factory guarded by a mutex is used whenever a caller passes
 * none.
 */
#include "core/search/ytmusic_match.h"

#include "core/search/ytmusic_client.h"

#include "core/platform/error.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tunwick {

namespace {

// Guards _default_factory so that setting and reading it from different threads never overlap;
// readers receive a copy taken under the lock.
QMutex _factory_mutex;
SearchClientFactory _default_factory;

// Only the "music" source keeps the structured artist list, and its author becomes the first
// artist's name. Videos, and music answers without artists, use the answer's author text or an
// empty string. The numeric duration field wins, and the duration text is parsed only when that
// field yields 0. For example, no number but the text "3:45" gives 225 seconds.
Candidate _candidate_from_answer(const SearchAnswer &answer, const QString &source)
{
    const bool music = source == QLatin1String("music");
    Candidate candidate;
    candidate.videoId = answer.videoId;
    candidate.title = answer.title;
    if (music)
        candidate.artists = answer.artists;
    if (music && answer.artists && !answer.artists->isEmpty())
        candidate.author = answer.artists->first().name;
    else
        candidate.author = answer.author.value_or(QString());
    candidate.duration_seconds = _duration_s(answer.duration_seconds);
    if (candidate.duration_seconds == 0)
        candidate.duration_seconds = _duration_s(answer.duration.value_or(QString()));
    candidate.source = source;
    return candidate;
}

void _sleep_seconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace

// Passing an empty factory restores the default path, in which create_search_client makes the real
// client.
void set_default_search_client_factory(SearchClientFactory factory)
{
    QMutexLocker lock(&_factory_mutex);
    _default_factory = std::move(factory);
}

SearchClientFactory default_search_client_factory()
{
    QMutexLocker lock(&_factory_mutex);
    return _default_factory;
}

std::unique_ptr<SearchClient> create_search_client(const SearchClientFactory &factory)
{
    // Without a factory of the caller's or a replaced default, the real
    // YouTube Music client is made on the calling thread.
    const SearchClientFactory replaced = factory ? factory : default_search_client_factory();
    std::unique_ptr<SearchClient> client = replaced ? replaced() : make_ytmusic_client();
    // A factory that returns null is treated as no client at all and raises an Error instead of
    // handing back an empty pointer.
    if (!client)
        throw Error(QStringLiteral("No YouTube Music search client is available"));
    return client;
}

QList<Candidate> _search_filter(SearchClient &client, const QString &query, const QString &filter, int limit)
{
    // A "songs" search labels its candidates "music", and every other filter labels them "videos";
    // the ranking tie-break relies on this label.
    const QString source = filter == QLatin1String("songs") ? QStringLiteral("music") : QStringLiteral("videos");
    QList<Candidate> candidates;
    for (const SearchAnswer &answer : client.search(query, filter, limit)) {
        // Answers without a video id are dropped here, because ids drive the deduplication and
        // exclusion that follow.
        if (answer.videoId.isEmpty())
            continue;
        candidates.append(_candidate_from_answer(answer, source));
    }
    return candidates;
}

// Mode "all" runs both searches, songs first, and limit applies to each filter separately, so up
// to twice limit can come back. Any mode other than "all", "music" or "videos" returns an empty
// list.
QList<Candidate> _search(SearchClient &client, const QString &query, int limit, const SearchSource &mode)
{
    const bool all = mode == QLatin1String("all");
    QList<Candidate> candidates;
    if (all || mode == QLatin1String("music"))
        candidates += _search_filter(client, query, QStringLiteral("songs"), limit);
    if (all || mode == QLatin1String("videos"))
        candidates += _search_filter(client, query, QStringLiteral("videos"), limit);
    return candidates;
}

QList<Candidate> _rank_candidates(SearchClient &client, const Track &track, int limit, const SearchSource &mode)
{
    // Discovery order: query order, then songs before videos, then the client's order.
    QSet<QString> seen;
    QList<Candidate> found;
    for (const QString &query : _query_variants(track)) {
        for (const Candidate &candidate : _search(client, query, limit, mode)) {
            // The first sighting of an id wins, so a song found by an earlier query keeps its
            // "music" source even if a later search lists it as a video.
            if (candidate.videoId.isEmpty() || seen.contains(candidate.videoId))
                continue;
            seen.insert(candidate.videoId);
            found.append(candidate);
        }
    }

    QList<Candidate> ranked;
    for (const Candidate &candidate : std::as_const(found)) {
        // A length too far from the track's removes the candidate outright, before any scoring.
        if (!_duration_within_tolerance(track, candidate))
            continue;
        Candidate scored = candidate;
        scored.score = _score(track, candidate);
        ranked.append(scored);
    }

    // Higher score comes first. At equal scores music goes before video, and stable_sort keeps
    // discovery order for the rest. Every element was given a score above, so dereferencing it is
    // defined.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Candidate &a, const Candidate &b) {
        if (*a.score != *b.score)
            return *a.score > *b.score;
        const bool a_music = a.source == QLatin1String("music");
        const bool b_music = b.source == QLatin1String("music");
        return a_music && !b_music;
    });
    return ranked;
}

BestMatch find_best(SearchClient &client, const Track &track)
{
    BestMatch result;
    result.options = _rank_candidates(client, track, SEARCH_LIMIT, QStringLiteral("all"));
    if (result.options.isEmpty())
        return result;
    const Candidate &best = result.options.first();
    // Confidence is reported even when the best candidate falls short, and options still hold the
    // whole ranked list.
    result.confidence = *best.score;
    if (result.confidence >= CONFIDENCE_MIN)
        result.match = best;
    return result;
}

QList<Candidate> more_candidates(const Track &track, const QSet<QString> &exclude, int limit, const SearchSource &mode,
                                 const SearchClientFactory &factory)
{
    // A client of its own: the caller runs on a thread that shares none.
    const std::unique_ptr<SearchClient> client = create_search_client(factory);
    QList<Candidate> ranked = _rank_candidates(*client, track, limit, mode);
    // Exclusion runs after ranking, so excluded ids do not free room for others, and the result
    // can be shorter than the searches' limits.
    ranked.removeIf([&exclude](const Candidate &candidate) { return exclude.contains(candidate.videoId); });
    return ranked;
}

QList<TrackResult> batch_match(const QList<Track> &tracks, const SearchClientFactory &factory,
                               const PauseFunction &pause)
{
    const std::unique_ptr<SearchClient> client = create_search_client(factory);
    // Without a caller's pause function, the thread really sleeps for RATE_LIMIT_S seconds.
    const PauseFunction wait = pause ? pause : PauseFunction(_sleep_seconds);
    QList<TrackResult> results;
    for (const Track &track : tracks) {
        TrackResult result;
        result.track = track;
        try {
            const BestMatch best = find_best(*client, track);
            result.confidence = best.confidence;
            result.options = best.options;
            result.match = best.match;
            // A track counts as skipped when no candidate reached CONFIDENCE_MIN, even if options
            // is not empty.
            result.skipped = !best.match.has_value();
        } catch (const Error &error) {
            // A failing track is recorded as skipped with its message and the loop carries on.
            // Throws of types not derived from std::exception still leave the function.
            result.skipped = true;
            result.error = error.message();
        } catch (const std::exception &error) {
            result.skipped = true;
            result.error = QString::fromUtf8(error.what());
        }
        results.append(result);
        // The pause follows every track, including failed ones and the last one.
        wait(RATE_LIMIT_S);
    }
    return results;
}

} // namespace tunwick
