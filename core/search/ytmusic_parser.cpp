/*
 * Reads the JSON answers of the YouTube Music search endpoint into pages of rows, and turns
 * failures into one-line messages. parse_ytmusic_search first tries a continuation body, then
 * append or reload actions, then the first-page tab or section list. Each path ends in
 * read_sections, read_shelf or read_items, which all fill one shared YTMusicPage. Rows come from
 * parse_item for list items and from parse_card for the top-result card, and both demand a
 * well-formed video id and a non-blank title. Only the first continuation token found is kept. The
 * public helpers then turn rows into SearchAnswer records, skipping greyed-out rows, podcast
 * episodes and repeated ids.
 */
#include "core/search/ytmusic_parser.h"

#include "core/search/ytmusic_json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

namespace tunwick {

namespace {

using ytjson::dig;

const QLatin1String ITEM_RENDERER("musicResponsiveListItemRenderer");
const QLatin1String GREY_OUT("MUSIC_ITEM_RENDERER_DISPLAY_POLICY_GREY_OUT");
const QLatin1String PODCAST_EPISODE("MUSIC_VIDEO_TYPE_PODCAST_EPISODE");
// Longest error detail in characters, counting the ellipsis that one_line adds.
const int MAX_ERROR_DETAIL = 200;

QString music_video_type(const QJsonValue &watch_endpoint)
{
    // Gives an empty string when any step of the path is missing, which callers read as "type not
    // given".
    return dig(watch_endpoint, {"watchEndpointMusicSupportedConfigs", "watchEndpointMusicConfig", "musicVideoType"})
        .toString();
}

// Returns the first value that is a well-formed video id, in argument order, or an empty string.
// Non-string values convert to empty and fail the test.
QString first_video_id(std::initializer_list<QJsonValue> candidates)
{
    for (const QJsonValue &candidate : candidates) {
        if (is_video_id(candidate.toString()))
            return candidate.toString();
    }
    return {};
}

// Overwrites every classified field on the row, even with absent values. video_id, title and the
// flags are left untouched.
void apply_groups(YTMusicRow &row, const YTMusicRunGroups &groups)
{
    row.artists = groups.artists;
    row.author = groups.author;
    row.album = groups.album;
    row.album_id = groups.album_id;
    row.duration = groups.duration;
    row.duration_seconds = groups.duration_seconds;
    row.declared_type = groups.declared_type;
}

QJsonArray flex_runs(const QJsonArray &columns, int index)
{
    return dig(columns.at(index), {"musicResponsiveListItemFlexColumnRenderer", "text", "runs"}).toArray();
}

std::optional<YTMusicRow> parse_item(const QJsonObject &item)
{
    const QJsonArray columns = item.value(QLatin1String("flexColumns")).toArray();
    // Column 0 holds the title runs and column 1 the main detail runs.
    const QJsonArray title_runs = flex_runs(columns, 0);
    const QJsonValue play = dig(item,
                                {"overlay", "musicItemThumbnailOverlayRenderer", "content", "musicPlayButtonRenderer",
                                 "playNavigationEndpoint", "watchEndpoint"});
    const QJsonValue title_watch = dig(title_runs, {0, "navigationEndpoint", "watchEndpoint"});

    YTMusicRow row;
    // Id sources are tried in order: playlist item data, then the play overlay, then the title
    // link.
    row.video_id = first_video_id(
        {dig(item, {"playlistItemData", "videoId"}), dig(play, {"videoId"}), dig(title_watch, {"videoId"})});
    for (const QJsonValue &run : title_runs)
        row.title += ytjson::text(run.toObject());
    row.title = row.title.trimmed();
    // A row without an id or a title is dropped, not kept half-filled.
    if (row.video_id.isEmpty() || row.title.isEmpty())
        return std::nullopt;

    QList<QJsonArray> further;
    // Columns from index 2 onward are classified after column 1, so their groups come later.
    for (int i = 2; i < columns.size(); ++i)
        further.append(flex_runs(columns, i));
    apply_groups(row, classify_ytmusic_runs(flex_runs(columns, 1), further));
    if (!row.duration) {
        // Some list layouts keep the length in a fixed column of its own.
        const QString fixed =
            ytjson::text_of(dig(item, {"fixedColumns", 0, "musicResponsiveListItemFixedColumnRenderer", "text"}));
        // The fixed column is used only when no duration came from the runs and its text really
        // parses as one.
        if (const auto seconds = ytmusic_duration_seconds(fixed)) {
            row.duration = fixed.trimmed();
            row.duration_seconds = seconds;
        }
    }

    // The play button's video type wins, then the title link's; the field stays empty when neither
    // has one.
    row.music_video_type = music_video_type(play);
    if (row.music_video_type.isEmpty())
        row.music_video_type = music_video_type(title_watch);
    // Only the exact grey-out policy marks a row unplayable, so a missing policy leaves it
    // playable.
    row.playable = item.value(QLatin1String("musicItemRendererDisplayPolicy")).toString() != GREY_OUT;
    for (const QJsonValue &badge : item.value(QLatin1String("badges")).toArray()) {
        if (dig(badge, {"musicInlineBadgeRenderer", "icon", "iconType"}).toString()
            == QLatin1String("MUSIC_EXPLICIT_BADGE"))
            row.explicit_badge = true;
    }
    return row;
}

// The "top result" card of an unfiltered search.
std::optional<YTMusicRow> parse_card(const QJsonObject &card)
{
    const QJsonValue tap = dig(card, {"onTap", "watchEndpoint"});
    const QJsonValue title_watch = dig(card, {"title", "runs", 0, "navigationEndpoint", "watchEndpoint"});
    YTMusicRow row;
    // The tap target's id comes before the title link's.
    row.video_id = first_video_id({dig(tap, {"videoId"}), dig(title_watch, {"videoId"})});
    row.title = ytjson::text_of(card.value(QLatin1String("title"))).trimmed();
    if (row.video_id.isEmpty() || row.title.isEmpty())
        return std::nullopt;
    apply_groups(row, classify_ytmusic_runs(dig(card, {"subtitle", "runs"}).toArray()));
    row.music_video_type = music_video_type(tap);
    if (row.music_video_type.isEmpty())
        row.music_video_type = music_video_type(title_watch);
    return row;
}

void take_token(YTMusicPage &page, const QString &token, bool in_body)
{
    // The first non-empty token on a page is kept together with its form, and later tokens are
    // ignored.
    if (page.continuation.isEmpty() && !token.isEmpty()) {
        page.continuation = token;
        page.continuation_in_body = in_body;
    }
}

// A list of result items; the newer paging style ends it with a continuation item.
void read_items(const QJsonArray &items, YTMusicPage &page)
{
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        // An entry is either a result row or the trailing continuation item; any other entry is
        // skipped.
        if (item.value(ITEM_RENDERER).isObject()) {
            if (auto row = parse_item(item.value(ITEM_RENDERER).toObject()))
                page.rows.append(*row);
        } else if (item.value(QLatin1String("continuationItemRenderer")).isObject()) {
            take_token(page,
                       dig(item, {"continuationItemRenderer", "continuationEndpoint", "continuationCommand", "token"})
                           .toString(),
                       true);
        }
    }
}

void read_shelf(const QJsonObject &shelf, YTMusicPage &page)
{
    read_items(shelf.value(QLatin1String("contents")).toArray(), page);
    // Older-style tokens sit on the shelf itself. Next-page data is preferred, reload data is the
    // fallback, and both are marked as not in the body.
    const QJsonValue first = dig(shelf, {"continuations", 0});
    QString token = dig(first, {"nextContinuationData", "continuation"}).toString();
    if (token.isEmpty())
        token = dig(first, {"reloadContinuationData", "continuation"}).toString();
    take_token(page, token, false);
}

void read_item_section(const QJsonObject &section, YTMusicPage &page)
{
    for (const QJsonValue &value : section.value(QLatin1String("contents")).toArray()) {
        const QJsonObject content = value.toObject();
        if (content.value(QLatin1String("showingResultsForRenderer")).isObject()) {
            const QJsonValue showing = content.value(QLatin1String("showingResultsForRenderer"));
            // A corrected search also records the original query and params, so the search can be
            // repeated without the correction.
            page.corrected_query = dig(showing, {"correctedQueryEndpoint", "searchEndpoint", "query"}).toString();
            page.original_query = dig(showing, {"originalQueryEndpoint", "searchEndpoint", "query"}).toString();
            page.original_params = dig(showing, {"originalQueryEndpoint", "searchEndpoint", "params"}).toString();
        } else if (content.value(QLatin1String("didYouMeanRenderer")).isObject()) {
            const QJsonValue meant = content.value(QLatin1String("didYouMeanRenderer"));
            page.suggested_query = dig(meant, {"correctedQueryEndpoint", "searchEndpoint", "query"}).toString();
            // Falls back to the plain text of the suggestion when it has no endpoint query.
            if (page.suggested_query.isEmpty())
                page.suggested_query = ytjson::text_of(dig(meant, {"correctedQuery"}));
        }
    }
    // Unfiltered searches have been seen to put result items straight into a section.
    read_items(section.value(QLatin1String("contents")).toArray(), page);
}

void read_sections(const QJsonArray &sections, YTMusicPage &page)
{
    for (const QJsonValue &value : sections) {
        const QJsonObject section = value.toObject();
        if (section.value(QLatin1String("musicShelfRenderer")).isObject()) {
            read_shelf(section.value(QLatin1String("musicShelfRenderer")).toObject(), page);
        } else if (section.value(QLatin1String("itemSectionRenderer")).isObject()) {
            read_item_section(section.value(QLatin1String("itemSectionRenderer")).toObject(), page);
        } else if (section.value(QLatin1String("musicCardShelfRenderer")).isObject()) {
            const QJsonObject card = section.value(QLatin1String("musicCardShelfRenderer")).toObject();
            // Only the first card becomes top_result, and any rows inside it are still added as
            // ordinary items.
            if (!page.top_result)
                page.top_result = parse_card(card);
            read_items(card.value(QLatin1String("contents")).toArray(), page);
        }
    }
}

// The section list of a first page: inside the selected tab, or (older layout) right under contents.
QJsonValue section_list(const QJsonObject &contents)
{
    const QJsonArray tabs = dig(contents, {"tabbedSearchResultsRenderer", "tabs"}).toArray();
    if (!tabs.isEmpty()) {
        // Falls back to the first tab when none is marked selected.
        QJsonValue tab = tabs.at(0);
        for (const QJsonValue &candidate : tabs) {
            if (dig(candidate, {"tabRenderer", "selected"}).toBool()) {
                tab = candidate;
                break;
            }
        }
        return dig(tab, {"tabRenderer", "content", "sectionListRenderer"});
    }
    return contents.value(QLatin1String("sectionListRenderer"));
}

// Answers to the newer paging requests put the items into "append" actions.
bool read_actions(const QJsonObject &root, YTMusicPage &page)
{
    bool found = false;
    // Both action keys and both action kinds are checked, and every match is read, not just the
    // first.
    for (const char *key : {"onResponseReceivedActions", "onResponseReceivedCommands"}) {
        for (const QJsonValue &action : root.value(QLatin1String(key)).toArray()) {
            for (const char *kind : {"appendContinuationItemsAction", "reloadContinuationItemsCommand"}) {
                const QJsonValue items = dig(action, {kind, "continuationItems"});
                if (items.isArray()) {
                    found = true;
                    read_items(items.toArray(), page);
                    // Each item array is read as items and as sections. The two readers look at
                    // different keys, so no entry is added twice.
                    read_sections(items.toArray(), page);
                }
            }
        }
    }
    // True whenever any action carried an item array, even an empty one. This makes the caller
    // stop and treat the answer as a continuation page.
    return found;
}

QString one_line(QString text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    // Collapses every run of whitespace, newlines included, into one space.
    text = text.replace(space, QStringLiteral(" ")).trimmed();
    if (text.size() > MAX_ERROR_DETAIL)
        text = text.left(MAX_ERROR_DETAIL - 1) + QStringLiteral("\u2026");
    return text;
}

// "Request contains an invalid argument. [INVALID_ARGUMENT]" from Google's error JSON.
QString api_error_detail(const QJsonValue &error)
{
    const QString message = one_line(error.toObject().value(QLatin1String("message")).toString());
    const QString status = one_line(error.toObject().value(QLatin1String("status")).toString());
    if (status.isEmpty())
        return message;
    // A message with a status gives "message [status]". Either one alone is returned bare, and
    // neither gives an empty string.
    return message.isEmpty() ? status : QStringLiteral("%1 [%2]").arg(message, status);
}

QString status_words(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("bad request");
    case 401:
        return QStringLiteral("not authorised");
    case 403:
        return QStringLiteral("access refused");
    case 404:
        return QStringLiteral("not found");
    case 429:
        return QStringLiteral("too many requests");
    default:
        // Unlisted statuses from 500 up count as server errors, and anything else, unlisted 4xx
        // included, counts as unexpected.
        return status >= 500 ? QStringLiteral("server error") : QStringLiteral("unexpected answer");
    }
}

} // namespace

bool is_video_id(const QString &text)
{
    // Exactly eleven characters drawn from letters, digits, underscore and hyphen.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{11}$"));
    return pattern.match(text).hasMatch();
}

YTMusicParse parse_ytmusic_search(const QByteArray &body)
{
    YTMusicParse result;
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        // The message gives the parser's reason and the byte offset, which helps locate a cut-off
        // body.
        result.error = QStringLiteral("the answer is not valid JSON (%1 at offset %2)")
                           .arg(parse_error.errorString())
                           .arg(parse_error.offset);
        return result;
    }
    if (!document.isObject()) {
        result.error = QStringLiteral("the answer is not a JSON object");
        return result;
    }
    const QJsonObject root = document.object();
    YTMusicPage &page = result.page;
    // Read before the error check, so visitor_data is filled even when the answer reports an
    // error.
    page.visitor_data = dig(root, {"responseContext", "visitorData"}).toString();

    if (root.value(QLatin1String("error")).isObject()) {
        const QString detail = api_error_detail(root.value(QLatin1String("error")));
        result.error = detail.isEmpty() ? QStringLiteral("the service answered with an error")
                                        : QStringLiteral("the service answered with an error: ") + detail;
        return result;
    }
    // A continuation answer also carries a leftover first-page layout under
    // "contents"; its items are only under continuationContents.
    const QJsonValue continuation = root.value(QLatin1String("continuationContents"));
    // A continuation answer returns here even when it yields no rows, so the leftover "contents"
    // is never read.
    if (continuation.isObject()) {
        const QJsonValue shelf = continuation.toObject().value(QLatin1String("musicShelfContinuation"));
        if (shelf.isObject())
            read_shelf(shelf.toObject(), page);
        read_sections(dig(continuation, {"sectionListContinuation", "contents"}).toArray(), page);
        return result;
    }
    if (read_actions(root, page))
        return result;

    const QJsonValue contents = root.value(QLatin1String("contents"));
    if (!contents.isObject()) {
        // "No results" has been answered with a bare response context and nothing else.
        if (contents.isUndefined() && root.value(QLatin1String("responseContext")).isObject())
            return result;
        result.error = QStringLiteral("the answer holds no search results");
        result.incomplete = true;
        return result;
    }
    const QJsonValue sections = section_list(contents.toObject());
    // Neither a tab list nor a direct section list was found, so the layout is marked incomplete
    // for a retry.
    if (!sections.isObject()) {
        result.error = QStringLiteral("the answer has an unknown layout");
        result.incomplete = true;
        return result;
    }
    read_sections(sections.toObject().value(QLatin1String("contents")).toArray(), page);
    return result;
}

QString ytmusic_http_error(int status, const QByteArray &body)
{
    // For example, 429 with body {"error":{"message":"Quota","status":"RESOURCE_EXHAUSTED"}} gives
    // "too many requests (HTTP 429): Quota [RESOURCE_EXHAUSTED]".
    const QString head = QStringLiteral("%1 (HTTP %2)").arg(status_words(status)).arg(status);
    QString detail;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        // A JSON object without an "error" member yields no detail, leaving only the head.
        detail = api_error_detail(document.object().value(QLatin1String("error")));
    } else {
        // Plain-text refusals ("Bad request: Origin doesn't match Host …") say
        // what went wrong; HTML pages do not fit on one line.
        const QString text = QString::fromUtf8(body).trimmed();
        // Bodies that start with '<', are longer than MAX_ERROR_DETAIL or span several lines are
        // left out.
        if (!text.isEmpty() && !text.startsWith(QLatin1Char('<')) && text.size() <= MAX_ERROR_DETAIL
            && !text.contains(QLatin1Char('\n')))
            detail = one_line(text);
    }
    return detail.isEmpty() ? head : head + QStringLiteral(": ") + detail;
}

SearchAnswer ytmusic_answer(const YTMusicRow &row, const QString &filter)
{
    SearchAnswer answer;
    answer.videoId = row.video_id;
    if (!row.title.isEmpty())
        answer.title = row.title;
    // A "videos" search keeps the channel text as author. Other filters carry the artist list,
    // which stays unset when it is empty.
    if (filter == QLatin1String("videos"))
        answer.author = row.author;
    else if (!row.artists.isEmpty())
        answer.artists = row.artists;
    answer.duration = row.duration;
    // The numeric duration is copied only when the row has one, so consumers fall back to the
    // text.
    if (row.duration_seconds)
        answer.duration_seconds = *row.duration_seconds;
    return answer;
}

bool is_ytmusic_candidate(const YTMusicRow &row)
{
    return row.playable && row.music_video_type != PODCAST_EPISODE;
}

void append_ytmusic_answers(QList<SearchAnswer> &answers, QSet<QString> &seen, const YTMusicPage &page,
                            const QString &filter, int limit)
{
    for (const YTMusicRow &row : page.rows) {
        // limit counts every entry already in answers, earlier pages included, so a full list
        // appends nothing.
        if (answers.size() >= limit)
            return;
        // Skipped rows neither count toward the limit nor enter seen, so a later playable copy of
        // the same id can still be added.
        if (!is_ytmusic_candidate(row) || seen.contains(row.video_id))
            continue;
        seen.insert(row.video_id);
        answers.append(ytmusic_answer(row, filter));
    }
}

} // namespace tunwick
