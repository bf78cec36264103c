#pragma once

// Reading the answers of YouTube Music's search endpoint (InnerTube, web client
// "WEB_REMIX"). Pure functions from bytes to values: no network, no state, no
// exceptions. The layout of these answers is private to YouTube and shifts now
// and then, so every row is read by what its parts are (their links and their
// patterns), never by where they stand.

#include "core/model/records.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tunwick {

// One result row (a song or a video) as the service lists it.
struct YTMusicRow
{
    QString video_id;
    QString title;
    // The artist or channel group: its names (runs 0, 2, 4 …; the odd runs are
    // joiners such as ", " and " & ") with their channel ids where linked.
    QList<Artist> artists;
    // The whole text of the artist or channel group, joiners included.
    std::optional<QString> author;
    std::optional<QString> album;
    std::optional<QString> album_id;
    std::optional<QString> duration; // "3:45", "1:02:07"
    std::optional<int> duration_seconds;
    std::optional<QString> declared_type; // a leading type word ("Song", "Video"), dropped from the runs
    QString music_video_type; // "MUSIC_VIDEO_TYPE_ATV" …, empty when not given
    bool playable = true; // false for greyed-out rows
    bool explicit_badge = false;
};

// One answer of the search endpoint: a first page or a continuation page.
struct YTMusicPage
{
    QList<YTMusicRow> rows;
    // Token of the next page; empty on the last one.
    QString continuation;
    // True when the token came in the newer list-item form, which is asked for
    // in the request body rather than in the address.
    bool continuation_in_body = false;
    // The "top result" card of an unfiltered search.
    std::optional<YTMusicRow> top_result;
    // Set when the service searched for a corrected text instead of the query.
    QString corrected_query;
    // The "search instead for" endpoint of a corrected search (correction off).
    QString original_query;
    QString original_params;
    // Set when the service merely suggests another spelling.
    QString suggested_query;
    QString visitor_data;
};

struct YTMusicParse
{
    YTMusicPage page;
    QString error; // one line; empty on success
    bool incomplete = false; // well-formed JSON without the expected parts: worth one more try

    bool ok() const { return error.isEmpty(); }
};

// The groups of a row's detail runs ("Artist • Album • 3:45"), classified.
struct YTMusicRunGroups
{
    std::optional<QString> declared_type;
    QList<Artist> artists;
    std::optional<QString> author;
    std::optional<QString> album;
    std::optional<QString> album_id;
    std::optional<QString> duration;
    std::optional<int> duration_seconds;
};

// Parses one HTTP 200 answer of /youtubei/v1/search, first page or continuation.
// An answer without result shelves is an empty page, not an error.
YTMusicParse parse_ytmusic_search(const QByteArray &body);

// Classifies runs split into groups at the " • " separator runs. Each further
// list of runs (a later flex column) adds its own groups after those of runs.
YTMusicRunGroups classify_ytmusic_runs(const QJsonArray &runs, const QList<QJsonArray> &further = {});

// "3:45" → 225, "1:02:07" → 3727; absent for anything that is not such a duration.
std::optional<int> ytmusic_duration_seconds(const QString &text);

// True for the eleven-character video ids of YouTube.
bool is_video_id(const QString &text);

// One line describing an HTTP failure of the endpoint (status not 2xx), from
// its status and body, which is Google's error JSON, an HTML page or plain text.
QString ytmusic_http_error(int status, const QByteArray &body);

// The answer record of a row for a "songs" or "videos" search.
SearchAnswer ytmusic_answer(const YTMusicRow &row, const QString &filter);

// True when a row can be offered as a download: not greyed out, not a podcast episode.
bool is_ytmusic_candidate(const YTMusicRow &row);

// Appends the candidate rows of page to answers in order, skipping video ids in
// seen (and adding the new ones to it), until answers holds limit entries.
void append_ytmusic_answers(QList<SearchAnswer> &answers, QSet<QString> &seen, const YTMusicPage &page,
                            const QString &filter, int limit);

} // namespace tunwick
