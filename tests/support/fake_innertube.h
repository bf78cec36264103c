#pragma once

// The search endpoint of YouTube Music on the loopback fake service:
// POST /youtubei/v1/search answered from tables of (query, filter) → answer
// records, rendered into the real answer layout (shelves of list items, detail
// runs split by " • ", continuation pages of twenty) so that the real client
// and parser run end to end. Failures are scripted per query and filter.

#include "core/model/records.h"
#include "support/fake_youtube_service.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace tunwick::testing {

// One answer as the fake renders it.
struct FakeAnswer
{
    QString video_id;
    QString title;
    // Songs: the artists; videos: the channel (or artists) named as author.
    // An artist without id is rendered as a plain, unlinked run.
    QList<Artist> artists;
    QString album; // songs only; empty: no album group
    QString duration; // "3:45"; empty: no duration group
    QString music_video_type; // empty: ATV for songs, OMV for videos
    bool greyed_out = false;
    bool explicit_badge = false;
};

// One search request as the fake understood it.
struct FakeSearchRequest
{
    QString query; // empty on continuation requests
    QString filter; // "songs", "videos", or empty when the params were not recognised
    QString params;
    QString ctoken; // as it arrived on the wire (still percent-encoded)
    QString continuation; // likewise
    QByteArray visitor_id;
    int offset = 0; // index of the page's first answer
};

class FakeInnerTube
{
public:
    // Takes over POST /youtubei/v1/search of service.
    explicit FakeInnerTube(FakeYouTubeService &service);

    // The answers of a search; a search without a table answers "no results".
    void add_answers(const QString &query, const QString &filter, const QList<FakeAnswer> &answers);

    // The next times searches for query and filter (an empty query: any query;
    // an empty filter: any filter; times < 0: all of them), first pages and
    // continuation pages alike, answer with response instead.
    void fail(const QString &query, const QString &filter, const FakeResponse &response, int times = -1);

    // Answers per page; 20 like the real service unless a test changes it.
    void set_page_rows(int rows);
    // Every answer waits this long, as over a real network; 0 unless a test changes it.
    void set_latency_ms(int latency_ms);

    QList<FakeSearchRequest> searches() const;

    // Google's error JSON with the status (400 INVALID_ARGUMENT, 429 RESOURCE_EXHAUSTED, 500 INTERNAL …).
    static FakeResponse error_response(int status);
    // HTTP 200 with a body that is not JSON.
    static FakeResponse garbage_response();
    // An answer that never comes.
    static FakeResponse stall_response();
    // The connection reset before any answer.
    static FakeResponse reset_response();
    // A page of results whose body breaks off after bytes bytes (orderly
    // close, or a reset with reset true); the headers announce the whole body.
    static FakeResponse cut_response(int bytes, bool reset = false);

    // The JSON of a first page or of a continuation page holding answers;
    // token, when not empty, is the next page's continuation.
    static QByteArray render_page(const QList<FakeAnswer> &answers, const QString &filter, const QString &token,
                                  bool continuation_page);

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace tunwick::testing
