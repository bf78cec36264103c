// Renders answer records into the layout of YouTube Music's search answers:
// an "About these results" section first, then one shelf of list items whose
// second flex column holds the detail runs, and the continuation token.

#include "support/fake_innertube.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tunwick::testing {

namespace {

// join_groups places this only between two non-empty groups, never at either end.
const QString SEPARATOR = QStringLiteral(" \u2022 ");

// A bare text run; the other builders add keys to this object.
QJsonObject run(const QString &text)
{
    return QJsonObject{{QStringLiteral("text"), text}};
}

// A run that links to a browse page, with browse_id and page_type nested under navigationEndpoint.
// A parser that follows that path finds the id and kind of an artist, a user channel or an album.
QJsonObject browse_run(const QString &text, const QString &browse_id, const QString &page_type)
{
    QJsonObject result = run(text);
    result.insert(QStringLiteral("navigationEndpoint"),
                  QJsonObject{{QStringLiteral("clickTrackingParams"), QStringLiteral("CFakeClick=")},
                              {QStringLiteral("browseEndpoint"),
                               QJsonObject{{QStringLiteral("browseId"), browse_id},
                                           {QStringLiteral("browseEndpointContextSupportedConfigs"),
                                            QJsonObject{{QStringLiteral("browseEndpointContextMusicConfig"),
                                                         QJsonObject{{QStringLiteral("pageType"), page_type}}}}}}}});
    return result;
}

// The watch target shared by the title run and the play button overlay. list_item always passes a
// resolved, non-empty video type.
QJsonObject watch_endpoint(const QString &video_id, const QString &video_type)
{
    return QJsonObject{
        {QStringLiteral("videoId"), video_id},
        {QStringLiteral("watchEndpointMusicSupportedConfigs"),
         QJsonObject{{QStringLiteral("watchEndpointMusicConfig"),
                      QJsonObject{{QStringLiteral("musicVideoType"), video_type}}}}},
    };
}

// Wraps runs into one flex column. list_item builds two or three of these: the title, the details,
// and for playable songs the plays count.
QJsonObject flex_column(const QJsonArray &runs)
{
    return QJsonObject{{QStringLiteral("musicResponsiveListItemFlexColumnRenderer"),
                        QJsonObject{{QStringLiteral("text"), QJsonObject{{QStringLiteral("runs"), runs}}},
                                    {QStringLiteral("displayPriority"),
                                     QStringLiteral("MUSIC_RESPONSIVE_LIST_ITEM_COLUMN_DISPLAY_PRIORITY_HIGH")}}}};
}

// A made-up but stable album id for an album name.
QString album_id(const QString &album)
{
    // MD5 of the UTF-8 name in URL-safe Base64, cut to 11 characters; the same name always gives
    // the same id, so every answer naming an album links to one id.
    const QByteArray hash = QCryptographicHash::hash(album.toUtf8(), QCryptographicHash::Md5);
    return QStringLiteral("MPREb_") + QString::fromLatin1(hash.toBase64(QByteArray::Base64UrlEncoding).left(11));
}

// Names joined the way the service joins them: "A", "A & B", "A, B & C".
QJsonArray artist_runs(const QList<Artist> &artists, const QString &page_type)
{
    QJsonArray runs;
    // Before element i comes " & " if it is the last and ", " otherwise. For A, B, C: i=1 adds ",
    // " and i=2 adds " & ", giving "A, B & C". An empty list gives no runs, which join_groups then
    // drops.
    for (int i = 0; i < artists.size(); ++i) {
        if (i > 0)
            runs.append(run(i == artists.size() - 1 ? QStringLiteral(" & ") : QStringLiteral(", ")));
        const Artist &artist = artists[i];
        // The id is optional and dereferenced only when present; without it the name is a plain
        // run.
        runs.append(artist.id ? browse_run(artist.name, *artist.id, page_type) : run(artist.name));
    }
    return runs;
}

QJsonArray join_groups(const QList<QJsonArray> &groups)
{
    QJsonArray runs;
    for (const QJsonArray &group : groups) {
        // Skipping empty groups keeps separators from doubling. For groups [artists], [], [3:45]
        // the result is artists • 3:45.
        if (group.isEmpty())
            continue;
        if (!runs.isEmpty())
            runs.append(run(SEPARATOR));
        for (const QJsonValue &value : group)
            runs.append(value);
    }
    return runs;
}

QJsonObject list_item(const FakeAnswer &answer, const QString &filter, int index)
{
    // Any filter other than "videos", the empty one included, renders the item as a song.
    const bool videos = filter == QLatin1String("videos");
    QString video_type = answer.music_video_type;
    if (video_type.isEmpty())
        video_type = videos ? QStringLiteral("MUSIC_VIDEO_TYPE_OMV") : QStringLiteral("MUSIC_VIDEO_TYPE_ATV");

    QJsonObject title = run(answer.title);
    // A greyed-out item gets no watch endpoint on its title and, below, no play overlay, so
    // nothing in it leads to playback.
    if (!answer.greyed_out)
        title.insert(QStringLiteral("navigationEndpoint"),
                     QJsonObject{{QStringLiteral("watchEndpoint"), watch_endpoint(answer.video_id, video_type)}});

    QList<QJsonArray> groups;
    QJsonArray plays;
    if (videos) {
        // UGC videos link their author as a user channel, every other video type as an artist.
        const QString page_type = video_type == QLatin1String("MUSIC_VIDEO_TYPE_UGC")
            ? QStringLiteral("MUSIC_PAGE_TYPE_USER_CHANNEL")
            : QStringLiteral("MUSIC_PAGE_TYPE_ARTIST");
        // Video details are the author runs, then a made-up view count; index 0 gives "3k views",
        // index 1 "4k views".
        groups = {artist_runs(answer.artists, page_type), QJsonArray{run(QStringLiteral("%1k views").arg(index + 3))}};
    } else {
        groups = {artist_runs(answer.artists, QStringLiteral("MUSIC_PAGE_TYPE_ARTIST"))};
        // The album group appears only on playable songs with an album.
        if (!answer.album.isEmpty() && !answer.greyed_out)
            groups.append(
                QJsonArray{browse_run(answer.album, album_id(answer.album), QStringLiteral("MUSIC_PAGE_TYPE_ALBUM"))});
        // The plays count becomes a third column, with a no-break space; index 0 gives "5k plays".
        // Greyed-out songs keep two columns.
        if (!answer.greyed_out)
            plays.append(run(QStringLiteral("%1k\u00a0plays").arg(index + 5)));
    }
    // Duration is the last detail group for songs and videos alike.
    if (!answer.duration.isEmpty())
        groups.append(QJsonArray{run(answer.duration)});

    QJsonArray columns{flex_column(QJsonArray{title}), flex_column(join_groups(groups))};
    if (!plays.isEmpty())
        columns.append(flex_column(plays));

    QJsonObject item{
        {QStringLiteral("trackingParams"), QStringLiteral("CFakeItem%1=").arg(index)},
        {QStringLiteral("flexColumns"), columns},
        {QStringLiteral("playlistItemData"), QJsonObject{{QStringLiteral("videoId"), answer.video_id}}},
        {QStringLiteral("flexColumnDisplayStyle"),
         QStringLiteral("MUSIC_RESPONSIVE_LIST_ITEM_FLEX_COLUMN_DISPLAY_STYLE_TWO_LINE_STACK")},
    };
    // An item carries either the grey-out policy or the play overlay, never both.
    if (answer.greyed_out) {
        item.insert(QStringLiteral("musicItemRendererDisplayPolicy"),
                    QStringLiteral("MUSIC_ITEM_RENDERER_DISPLAY_POLICY_GREY_OUT"));
    } else {
        item.insert(
            QStringLiteral("overlay"),
            QJsonObject{
                {QStringLiteral("musicItemThumbnailOverlayRenderer"),
                 QJsonObject{
                     {QStringLiteral("content"),
                      QJsonObject{{QStringLiteral("musicPlayButtonRenderer"),
                                   QJsonObject{{QStringLiteral("playNavigationEndpoint"),
                                                QJsonObject{{QStringLiteral("watchEndpoint"),
                                                             watch_endpoint(answer.video_id, video_type)}}}}}}}}}});
    }
    // The explicit badge is independent of greying out.
    if (answer.explicit_badge) {
        item.insert(
            QStringLiteral("badges"),
            QJsonArray{QJsonObject{
                {QStringLiteral("musicInlineBadgeRenderer"),
                 QJsonObject{{QStringLiteral("icon"),
                              QJsonObject{{QStringLiteral("iconType"), QStringLiteral("MUSIC_EXPLICIT_BADGE")}}}}}}});
    }
    return QJsonObject{{QStringLiteral("musicResponsiveListItemRenderer"), item}};
}

// A section holding one message, used for "About these results" and "No results found".
QJsonObject message_section(const QString &text)
{
    return QJsonObject{
        {QStringLiteral("itemSectionRenderer"),
         QJsonObject{{QStringLiteral("contents"),
                      QJsonArray{QJsonObject{
                          {QStringLiteral("messageRenderer"),
                           QJsonObject{{QStringLiteral("text"),
                                        QJsonObject{{QStringLiteral("runs"), QJsonArray{run(text)}}}}}}}}}}}};
}

// The tabbed frame with one selected tab that wraps the given sections.
QJsonObject first_page_contents(const QJsonArray &sections)
{
    return QJsonObject{
        {QStringLiteral("tabbedSearchResultsRenderer"),
         QJsonObject{{QStringLiteral("tabs"),
                      QJsonArray{QJsonObject{
                          {QStringLiteral("tabRenderer"),
                           QJsonObject{{QStringLiteral("title"), QStringLiteral("YT\u00a0Music")},
                                       {QStringLiteral("selected"), true},
                                       {QStringLiteral("content"),
                                        QJsonObject{{QStringLiteral("sectionListRenderer"),
                                                     QJsonObject{{QStringLiteral("contents"), sections}}}}}}}}}}}}};
}

} // namespace

// Items are numbered from 0 on every page, so the made-up view and play counts and the tracking
// params restart on each continuation page.
QByteArray FakeInnerTube::render_page(const QList<FakeAnswer> &answers, const QString &filter, const QString &token,
                                      bool continuation_page)
{
    QJsonArray items;
    for (int i = 0; i < answers.size(); ++i)
        items.append(list_item(answers[i], filter, i));
    QJsonObject shelf{{QStringLiteral("contents"), items}};
    // Only a non-empty token adds nextContinuationData; a shelf without it reads as the last page.
    if (!token.isEmpty())
        shelf.insert(QStringLiteral("continuations"),
                     QJsonArray{QJsonObject{
                         {QStringLiteral("nextContinuationData"),
                          QJsonObject{{QStringLiteral("continuation"), token},
                                      {QStringLiteral("clickTrackingParams"), QStringLiteral("CFakeNext=")}}}}});

    const QJsonObject about = message_section(QStringLiteral("About these results"));
    QJsonObject root{
        {QStringLiteral("responseContext"),
         QJsonObject{{QStringLiteral("visitorData"), QStringLiteral("CgtGYWtlVmlzaXRvcg%3D%3D")}}},
    };
    // A continuation page puts the untitled shelf under
    // continuationContents.musicShelfContinuation, and its contents hold only the "About these
    // results" section.
    if (continuation_page) {
        // The real continuation answers also repeat a first-page frame without items.
        root.insert(QStringLiteral("continuationContents"),
                    QJsonObject{{QStringLiteral("musicShelfContinuation"), shelf}});
        root.insert(QStringLiteral("contents"), first_page_contents(QJsonArray{about}));
    } else {
        QJsonArray sections{about};
        // An empty first page gets a "No results found" message instead of a shelf, so a token
        // passed with no answers is not rendered.
        if (answers.isEmpty()) {
            sections.append(message_section(QStringLiteral("No results found")));
        } else {
            // The shelf title is "Videos" for the videos filter and "Songs" for any other filter,
            // the empty one included.
            shelf.insert(QStringLiteral("title"),
                         QJsonObject{{QStringLiteral("runs"),
                                      QJsonArray{run(filter == QLatin1String("videos") ? QStringLiteral("Videos")
                                                                                       : QStringLiteral("Songs"))}}});
            sections.append(QJsonObject{{QStringLiteral("musicShelfRenderer"), shelf}});
        }
        root.insert(QStringLiteral("contents"), first_page_contents(sections));
    }
    // Compact JSON, the body the search route sends back.
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace tunwick::testing
