// Classification of a result row's detail runs: the flat list of text runs
// "Artist & Artist • Album • 3:45" (songs) or "Channel • 1.2M views • 3:45"
// (videos), split into groups at the " • " runs. Groups are told apart by their
// links and their patterns, never by their position: the layout has moved
// between columns and positions more than once.

#include "core/search/ytmusic_json.h"
#include "core/search/ytmusic_parser.h"

#include <QJsonObject>
#include <QRegularExpression>

namespace tunwick {

namespace {

using Group = QList<QJsonObject>;

// Type labels that unfiltered rows and the top-result card put first ("Song • …"),
// in English and in the languages of the service's most common interfaces.
const QSet<QString> &type_words()
{
    // Built once, on first call. It is compared with the trimmed, lower-cased text of a lone
    // unlinked first run, so every entry must be lower case.
    static const QSet<QString> words{
        QStringLiteral("song"),   QStringLiteral("video"),   QStringLiteral("single"),   QStringLiteral("ep"),
        QStringLiteral("album"),  QStringLiteral("episode"), QStringLiteral("playlist"), QStringLiteral("podcast"),
        QStringLiteral("artist"), QStringLiteral("profile"), QStringLiteral("titel"),    QStringLiteral("titre"),
        QStringLiteral("vidéo"),  QStringLiteral("canción"), QStringLiteral("vídeo"),    QStringLiteral("brano"),
        QStringLiteral("曲"),     QStringLiteral("動画"),
    };
    return words;
}

// Last words of a view or play count ("1.2M views", "333k plays").
const QSet<QString> &count_words()
{
    // Matched against the last white-space-separated word of a group after lower-casing, so
    // singular and plural forms are both listed, all in lower case.
    static const QSet<QString> words{
        QStringLiteral("view"),           QStringLiteral("views"),           QStringLiteral("play"),
        QStringLiteral("plays"),          QStringLiteral("aufrufe"),         QStringLiteral("wiedergaben"),
        QStringLiteral("vues"),           QStringLiteral("lectures"),        QStringLiteral("visualizaciones"),
        QStringLiteral("reproducciones"), QStringLiteral("visualizzazioni"), QStringLiteral("riproduzioni"),
    };
    return words;
}

// Only a run whose whole text, once trimmed, is the bullet counts. A bullet inside a longer run
// such as " • 3:45" does not split.
bool is_separator(const QJsonObject &run)
{
    return ytjson::text(run).trimmed() == QStringLiteral("\u2022");
}

// A separator closes the current group and is dropped. Empty-text runs are skipped and an empty
// group is never added, so leading, trailing or doubled separators make no empty group. Example:
// "A", " & ", "B", " • ", "Album", " • ", "3:45" gives [A, &, B], [Album], [3:45].
QList<Group> split_groups(const QJsonArray &runs)
{
    QList<Group> groups;
    Group current;
    for (const QJsonValue &value : runs) {
        const QJsonObject run = value.toObject();
        if (is_separator(run)) {
            if (!current.isEmpty())
                groups.append(current);
            current.clear();
        } else if (!ytjson::text(run).isEmpty()) {
            current.append(run);
        }
    }
    if (!current.isEmpty())
        groups.append(current);
    return groups;
}

// Runs are joined as they are, joiners included, and only the ends are trimmed: [A, " & ", B]
// gives "A & B".
QString group_text(const Group &group)
{
    QString text;
    for (const QJsonObject &run : group)
        text += ytjson::text(run);
    return text.trimmed();
}

bool has_link(const QJsonObject &run)
{
    // Any navigationEndpoint object counts, whatever it points to; the album and artist tests
    // below look inside it.
    return run.value(QLatin1String("navigationEndpoint")).isObject();
}

bool is_linked(const Group &group)
{
    return std::any_of(group.begin(), group.end(), has_link);
}

QJsonObject browse_endpoint(const QJsonObject &run)
{
    return ytjson::dig(run, {"navigationEndpoint", "browseEndpoint"}).toObject();
}

QString browse_id(const QJsonObject &run)
{
    return browse_endpoint(run).value(QLatin1String("browseId")).toString();
}

// Gives an empty string when any step of the path is absent, so a run without an endpoint matches
// none of the page-type comparisons.
QString page_type(const QJsonObject &run)
{
    return ytjson::dig(browse_endpoint(run),
                       {"browseEndpointContextSupportedConfigs", "browseEndpointContextMusicConfig", "pageType"})
        .toString();
}

// One matching run is enough. This test runs before the artist test in classify_ytmusic_runs, so a
// group linking both an album and an artist is taken as the album.
bool is_album_group(const Group &group)
{
    return std::any_of(group.begin(), group.end(), [](const QJsonObject &run) {
        const QString id = browse_id(run);
        return page_type(run) == QLatin1String("MUSIC_PAGE_TYPE_ALBUM") || id.startsWith(QLatin1String("MPRE"))
            || id.contains(QLatin1String("release_detail"));
    });
}

bool is_artist_group(const Group &group)
{
    // An artist or user-channel page type, or a browse id beginning with "UC", marks the group;
    // one run is enough.
    return std::any_of(group.begin(), group.end(), [](const QJsonObject &run) {
        const QString type = page_type(run);
        return type == QLatin1String("MUSIC_PAGE_TYPE_ARTIST") || type == QLatin1String("MUSIC_PAGE_TYPE_USER_CHANNEL")
            || browse_id(run).startsWith(QLatin1String("UC"));
    });
}

bool is_duration_group(const Group &group)
{
    // The group must be a single unlinked run whose text parses as a duration. "0:00" still
    // counts, because the optional holds a value even when it is zero.
    return group.size() == 1 && !has_link(group.first()) && ytmusic_duration_seconds(ytjson::text(group.first()));
}

bool is_count_group(const Group &group)
{
    // Example: "1.2M views" starts with a digit, splits into "1.2M" and "views", and its last word
    // is listed. "2019" alone fails the size test and is left to the year test.
    const QString text = group_text(group);
    if (text.isEmpty() || !text.front().isDigit())
        return false;
    // Counts put a no-break space before the word ("2.4M\u00a0plays"); Unicode
    // white space therefore, not just ASCII.
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const QStringList words = text.split(space, Qt::SkipEmptyParts);
    return words.size() > 1 && count_words().contains(words.last().toLower());
}

bool is_year_group(const Group &group)
{
    // Matches exactly four ASCII digits after trimming, such as "2019"; "Released 2019" does not
    // match.
    static const QRegularExpression year(QStringLiteral("^[0-9]{4}$"));
    return year.match(group_text(group)).hasMatch();
}

bool is_type_word(const QList<Group> &groups)
{
    // At least one group must follow the label, so a row holding only "Song" keeps it as a group.
    // The label must also be a single unlinked run.
    if (groups.size() < 2 || groups.first().size() != 1)
        return false;
    const QJsonObject &run = groups.first().first();
    return !has_link(run) && type_words().contains(ytjson::text(run).trimmed().toLower());
}

// Names at the even positions of the group; the odd runs are joiners.
QList<Artist> artists_of(const Group &group)
{
    QList<Artist> artists;
    // Example: [A, " & ", B, " and ", C] yields A, B and C. A run without a browse id gives an
    // artist whose id is empty rather than an empty string.
    for (int i = 0; i < group.size(); i += 2) {
        const QString name = ytjson::text(group[i]).trimmed();
        if (name.isEmpty())
            continue;
        const QString id = browse_id(group[i]);
        artists.append(Artist{name, id.isEmpty() ? std::nullopt : std::optional<QString>(id)});
    }
    return artists;
}

} // namespace

std::optional<int> ytmusic_duration_seconds(const QString &text)
{
    // Accepts m:ss and h:mm:ss with one or two leading digits. Each part multiplies the running
    // total by 60 before adding itself: "3:45" gives 3*60+45 = 225, and "1:02:03" gives
    // (1*60+2)*60+3 = 3723.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,2}(:[0-9]{2}){1,2}$"));
    const QString trimmed = text.trimmed();
    if (!pattern.match(trimmed).hasMatch())
        return std::nullopt;
    int total = 0;
    for (const QString &part : trimmed.split(QLatin1Char(':')))
        total = total * 60 + part.toInt();
    return total;
}

YTMusicRunGroups classify_ytmusic_runs(const QJsonArray &runs, const QList<QJsonArray> &further)
{
    // The type label is looked for only in the primary runs, before the further arrays are
    // appended. A type word heading a further array is therefore handled like any other group.
    QList<Group> groups = split_groups(runs);
    YTMusicRunGroups result;
    if (is_type_word(groups)) {
        result.declared_type = group_text(groups.takeFirst());
    }
    for (const QJsonArray &more : further)
        groups += split_groups(more);

    // Both the pointer and the list below point into groups, which is not changed after this loop,
    // so they stay valid until return.
    const Group *artist_group = nullptr;
    QList<const Group *> unlinked;
    // Each group goes to the first test it passes: album, artist, duration, then the plain-text
    // fallback. Counts, years and other linked groups are dropped, and within each kind the first
    // group wins.
    for (const Group &group : groups) {
        if (is_album_group(group)) {
            if (!result.album) {
                result.album = group_text(group);
                for (const QJsonObject &run : group) {
                    // The album id is the first non-empty browse id among the group's runs, which
                    // may come from a run other than the one that matched.
                    if (!browse_id(run).isEmpty()) {
                        result.album_id = browse_id(run);
                        break;
                    }
                }
            }
        } else if (is_artist_group(group)) {
            if (!artist_group)
                artist_group = &group;
        } else if (is_duration_group(group)) {
            if (!result.duration) {
                result.duration = ytjson::text(group.first()).trimmed();
                result.duration_seconds = ytmusic_duration_seconds(*result.duration);
            }
        } else if (!is_linked(group) && !is_count_group(group) && !is_year_group(group)) {
            unlinked.append(&group);
        }
    }
    // Artists without a channel of their own come as plain text: the first such
    // group stands for them.
    if (!artist_group && !unlinked.isEmpty())
        artist_group = unlinked.first();
    // With neither a linked artist group nor a plain-text one, artists and author stay empty.
    if (artist_group) {
        result.artists = artists_of(*artist_group);
        result.author = group_text(*artist_group);
    }
    return result;
}

} // namespace tunwick
