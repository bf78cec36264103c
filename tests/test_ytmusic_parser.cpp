// The reader of YouTube Music's search answers, on the stored sample answers
// and on small hand-made run lists.

#include "core/search/ytmusic_parser.h"
#include "support/fake_youtube_service.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

using namespace tunwick;

namespace {

// Unlike the client test's helper, a missing or empty fixture aborts the whole run. The empty
// bytes are never parsed into a misleading JSON error.
QByteArray fixture(const QString &name)
{
    const QByteArray bytes = testing::read_file_bytes(QStringLiteral(TUNWICK_FIXTURES_DIR "/ytmusic/") + name);
    if (bytes.isEmpty())
        qFatal("missing fixture %s", qPrintable(name));
    return bytes;
}

// Each artist becomes "name <id>", with "-" for a missing id, joined by "; ". An unlinked artist
// therefore shows as "The Tidewater Strings <->".
QString describe_artists(const QList<Artist> &artists)
{
    QStringList parts;
    for (const Artist &artist : artists)
        parts << QStringLiteral("%1 <%2>").arg(artist.name, artist.id.value_or(QStringLiteral("-")));
    return parts.join(QStringLiteral("; "));
}

// One line per row: "id | title | artists or author | duration | seconds | flags".
// Song rows show their artists with ids, video rows their author.
QString describe(const YTMusicRow &row, const QString &filter)
{
    // An empty filter means an unfiltered answer. The row's own declared type then picks the view,
    // and anything but "Video", including no type at all, is treated as a song.
    QString kind = filter;
    if (kind.isEmpty())
        kind = row.declared_type == QStringLiteral("Video") ? QStringLiteral("videos") : QStringLiteral("songs");
    const QString who =
        kind == QLatin1String("videos") ? row.author.value_or(QStringLiteral("—")) : describe_artists(row.artists);
    QStringList flags;
    if (!row.playable)
        flags << QStringLiteral("greyed");
    if (row.explicit_badge)
        flags << QStringLiteral("explicit");
    // Declared types appear only in unfiltered answers, so filtered fixture rows show no "type="
    // flag.
    if (row.declared_type)
        flags << QStringLiteral("type=") + *row.declared_type;
    // Titles may themselves contain " | ", as "Neon Harbor | Piano Cover" does, so a line can look
    // like seven fields. The exact string comparison is unaffected.
    return QStringList{row.video_id,
                       row.title,
                       who,
                       row.duration.value_or(QStringLiteral("—")),
                       row.duration_seconds ? QString::number(*row.duration_seconds) : QStringLiteral("—"),
                       flags.join(QLatin1Char(' '))}
        .join(QStringLiteral(" | "));
}

// One describe() line per parsed row, in page order.
QStringList describe_all(const YTMusicPage &page, const QString &filter)
{
    QStringList lines;
    for (const YTMusicRow &row : page.rows)
        lines << describe(row, filter);
    return lines;
}

// Run lists written compactly: runs split at "|"; "name@id" links a run to a
// browse page (ids "UC…" artists, "MPRE…" albums); "name@@id" links it to an
// uploader's channel.
QJsonArray runs_from(const QString &spec)
{
    QJsonArray runs;
    for (const QString &part : spec.split(QLatin1Char('|'))) {
        // The text is everything before the first "@". Separator runs such as " • " or ", " have
        // no "@" and become plain text runs.
        const int at = part.indexOf(QLatin1Char('@'));
        QJsonObject run{{QStringLiteral("text"), at < 0 ? part : part.left(at)}};
        if (at >= 0) {
            // "@@" marks an uploader channel. Any other "@" is a browse link whose type comes from
            // its id: "MPRE…" is an album, anything else an artist.
            const bool channel = part.mid(at).startsWith(QLatin1String("@@"));
            const QString id = part.mid(at + (channel ? 2 : 1));
            const QString type = channel               ? QStringLiteral("MUSIC_PAGE_TYPE_USER_CHANNEL")
                : id.startsWith(QLatin1String("MPRE")) ? QStringLiteral("MUSIC_PAGE_TYPE_ALBUM")
                                                       : QStringLiteral("MUSIC_PAGE_TYPE_ARTIST");
            // The nested objects rebuild the navigationEndpoint.browseEndpoint path the parser
            // reads the browse id and page type from. For example, "Album@MPREb_1" yields browseId
            // "MPREb_1" with the album page type.
            run.insert(QStringLiteral("navigationEndpoint"),
                       QJsonObject{{QStringLiteral("browseEndpoint"),
                                    QJsonObject{{QStringLiteral("browseId"), id},
                                                {QStringLiteral("browseEndpointContextSupportedConfigs"),
                                                 QJsonObject{{QStringLiteral("browseEndpointContextMusicConfig"),
                                                              QJsonObject{{QStringLiteral("pageType"), type}}}}}}}});
        }
        runs.append(run);
    }
    return runs;
}

// Continuation tokens as stored in the three fixtures that have one. The parser must return them
// exactly, "%3D" padding included.
const QString SONGS_PAGE1_TOKEN = QStringLiteral(
    "EgtuZW9uIGhhcmJvchrtOtEK_YyuJEXYfe8bqXXdIF7lNR22GAgapCtJS_GzeBxYJjGZz5tJNsVQ2piYot4KkoISYNLO--_95FWqW2_4BT8a"
    "NmCLCxO6dObxdaxdk2dB_3kNkLHyi9MGPHq0C4%3D");
const QString VIDEOS_PAGE1_TOKEN = QStringLiteral(
    "EgtuZW9uIGhhcmJvchriPVXsiiq8AwNWaUnbmkdEZ_GIXDH3DmZmFscUE_j4wADZgpnKx9Pv7at3tsnruWXdNhdp5l436MM-MQmLB64rPT2u"
    "9k9-fr0PbWYVZXPtt7pwWurodZDzvryO2ByTX3JeGPHq0C4%3D");
const QString CORRECTED_PAGE1_TOKEN = QStringLiteral(
    "EgtuZW9uIGhhcmJvchpyzg7tmXhKZ1vBlPRwOGJ4zdXyLJ2D8q82KX0hhl0_ucR47SwogKVI6Adc7N9AUhBzVYWCpCk3kBtSAYPlv-xgL9LF"
    "Jd33Q0d0FP-Jv9O1HlMuKPe9YHjoPi2k8H8GPHq0C4%3D");

} // namespace

class TestYTMusicParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fixture_rows_data();
    void fixture_rows();
    void corrected_query();
    void top_result_card();
    void row_details();
    void merged_pages_data();
    void merged_pages();
    void run_groups_data();
    void run_groups();
    void durations_data();
    void durations();
    void broken_answers_data();
    void broken_answers();
    void http_errors_data();
    void http_errors();
};

// Each row lists the expected describe() lines and continuation token for one stored answer. An
// empty token marks the last page.
void TestYTMusicParser::fixture_rows_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("token");

    QTest::newRow("songs first page") << "search_songs_page1.json" << "songs"
        << QStringList{
               "q3Vn8LkT0aE | Neon Harbor | Lumen Drift <UCq8Lz3Tn0VbH2sWk9YdRf4A> | 3:45 | 225 | explicit",
               "Zx7_pQ2mRtc | Harbor Lights | Lumen Drift <UCq8Lz3Tn0VbH2sWk9YdRf4A>; "
               "Kaia Morrow <UC3mF7pQx1ZsJ8vN0cTg5LwE> | 4:02 | 242 | ",
               "bH4-dY9sWk1 | Neon Harbor (Sarno Remix) | Lumen Drift <UCq8Lz3Tn0VbH2sWk9YdRf4A>; "
               "DJ Sarno <UCv2Hd9Kq4Ye7Bn1Xo6Pw3Rs>; Vela <UCa5Gt8Nm2Jc0Lx4Qe9Zr7Ui> | 3:18 | 198 | explicit",
               "L0cF2nV8aQs | Neon Harbor | The Tidewater Strings <-> | 2:59 | 179 | ",
               "mP5tR-7wUeY | Neon Harbor Nights (Extended Mix) | Orbital Pier <UCe1Wr6Ty3Uo8Ip2As5Df9Gh> | 1:02:07 | 3727 | ",
               "Wq1eYt6uIo0 | Harbor | Sam & the Lanterns <UCk4Jl7Zx0Cv3Bn6Mq9Wy2Et> | 3:33 | 213 | ",
           }
        << SONGS_PAGE1_TOKEN;
    // Its first row repeats page one's first row. The parser keeps it, and removing repeats is
    // left to append_ytmusic_answers.
    QTest::newRow("songs continuation, last page") << "search_songs_page2_continuation.json" << "songs"
        << QStringList{
               "q3Vn8LkT0aE | Neon Harbor | Lumen Drift <UCq8Lz3Tn0VbH2sWk9YdRf4A> | 3:45 | 225 | explicit",
               "eR2_Jk8uYn3 | Harbor Mouth | Kaia Morrow <UC3mF7pQx1ZsJ8vN0cTg5LwE> | 3:07 | 187 | ",
               "tY6uI8oP0aS | Neon Harbour | Vela <UCa5Gt8Nm2Jc0Lx4Qe9Zr7Ui> | 4:30 | 270 | ",
               "C9dF-gH2jK4 | Night Harbor | Vela <UCa5Gt8Nm2Jc0Lx4Qe9Zr7Ui>; Kaia Morrow <UC3mF7pQx1ZsJ8vN0cTg5LwE> "
               "| 2:41 | 161 | explicit",
               "oP7qR8sT9uV | Harbor (Live) | Sam & the Lanterns <UCk4Jl7Zx0Cv3Bn6Mq9Wy2Et> | 5:12 | 312 | ",
           }
        << QString();
    QTest::newRow("videos first page") << "search_videos_page1.json" << "videos"
        << QStringList{
               "Hk2pL9xQ4rT | Neon Harbor (Official Video) | Lumen Drift | 3:58 | 238 | ",
               "a8Sd-F3gH5j | Lumen Drift - Neon Harbor (Lyrics) | Lyric Lagoon | 3:46 | 226 | ",
               "Qw3eR5tY7uI | Harbor Lights (Live Session) | Lumen Drift & Kaia Morrow | 4:20 | 260 | ",
               "z_X9cV7bN5m | neon harbor but it's 1 hour (slowed + reverb) | Chill Loops 24/7 | 1:00:03 | 3603 | ",
               "Pp0oI9uY8tR | Neon Harbor | Piano Cover | Mira Keys | 3:12 | 192 | ",
               "Vb8nM1qW3eR | neon harbor live at my school talent show | harborfan2009 | 0:47 | 47 | ",
           }
        << VIDEOS_PAGE1_TOKEN;
    QTest::newRow("no results: message section only") << "search_songs_empty.json"
                                                      << "songs" << QStringList() << QString();
    QTest::newRow("no results: no contents at all") << "search_empty_no_contents.json"
                                                    << "songs" << QStringList() << QString();
    // Unplayable rows are read and flagged "greyed". kJ8hG6fD4sA has no duration, so both duration
    // fields show "—".
    QTest::newRow("corrected query with greyed-out rows") << "search_songs_corrected_query.json" << "songs"
        << QStringList{
               "q3Vn8LkT0aE | Neon Harbor | Lumen Drift <UCq8Lz3Tn0VbH2sWk9YdRf4A> | 3:45 | 225 | explicit",
               "u7YtR4eW2qZ | Tidal Hymn | Coral and Finch <-> | 3:44 | 224 | greyed",
               "kJ8hG6fD4sA | Harbor Sketch | Mira Keys <UCp7Oi4Uy1Tr8Ew5Qa2Sd6Fg> | — | — | ",
               "Xs4dC7vF0gB | Harbor Bells | Unknown Sailors <-> | 2:05 | 125 | greyed",
           }
        << CORRECTED_PAGE1_TOKEN;
    // Empty filter, so each row is shown by its declared type. Nn3bV6cX9zA has a type word but no
    // artist, giving an empty who field. The top-result card is not among these rows.
    QTest::newRow("unfiltered: card rows and two shelves") << "search_unfiltered_top_result.json" << ""
        << QStringList{
               "Hk2pL9xQ4rT | Neon Harbor (Official Video) | Lumen Drift | 3:58 | 238 | type=Video",
               "Zx7_pQ2mRtc | Harbor Lights | Lumen Drift <UCq8Lz3Tn0VbH2sWk9YdRf4A>; "
               "Kaia Morrow <UC3mF7pQx1ZsJ8vN0cTg5LwE> | 4:02 | 242 | type=Song",
               "Nn3bV6cX9zA | Harbor Interlude |  | 2:16 | 136 | type=Song",
               "a8Sd-F3gH5j | Lumen Drift - Neon Harbor (Lyrics) | Lyric Lagoon | 3:46 | 226 | type=Video",
           }
        << QString();
}

void TestYTMusicParser::fixture_rows()
{
    QFETCH(QString, file);
    QFETCH(QString, filter);
    QFETCH(QStringList, rows);
    QFETCH(QString, token);

    const YTMusicParse parsed = parse_ytmusic_search(fixture(file));
    QVERIFY2(parsed.ok(), qPrintable(parsed.error));
    QCOMPARE(describe_all(parsed.page, filter), rows);
    QCOMPARE(parsed.page.continuation, token);
    // None of these fixtures carries its continuation inside the body.
    QVERIFY(!parsed.page.continuation_in_body);
}

void TestYTMusicParser::corrected_query()
{
    const YTMusicPage page = parse_ytmusic_search(fixture(QStringLiteral("search_songs_corrected_query.json"))).page;
    // The answer records both the corrected query and the query as typed, plus params for
    // searching as typed.
    QCOMPARE(page.corrected_query, QStringLiteral("neon harbor"));
    QCOMPARE(page.original_query, QStringLiteral("neon harbr"));
    QCOMPARE(page.original_params, QStringLiteral("EgWKAQIIAUICCAFqChAEEAUQAxAKEAk%3D"));

    // Greyed-out rows are read but never offered.
    QList<SearchAnswer> answers;
    QSet<QString> seen;
    // With limit 12 and an empty seen set, the two unplayable rows are skipped, leaving 2 of the 4
    // rows.
    append_ytmusic_answers(answers, seen, page, QStringLiteral("songs"), 12);
    QStringList ids;
    for (const SearchAnswer &answer : answers)
        ids << answer.videoId;
    QCOMPARE(ids, (QStringList{"q3Vn8LkT0aE", "kJ8hG6fD4sA"}));
    // A missing duration stays absent in the answer instead of becoming zero.
    QCOMPARE(answers[1].duration, std::nullopt);
    QCOMPARE(answers[1].duration_seconds, std::nullopt);
}

// The card is kept apart from page.rows. The unfiltered fixture_rows row above lacks q3Vn8LkT0aE.
void TestYTMusicParser::top_result_card()
{
    const YTMusicPage page = parse_ytmusic_search(fixture(QStringLiteral("search_unfiltered_top_result.json"))).page;
    QVERIFY(page.top_result);
    QCOMPARE(describe(*page.top_result, QStringLiteral("songs")),
             QStringLiteral("q3Vn8LkT0aE | Neon Harbor | Lumen Drift <UCq8Lz3Tn0VbH2sWk9YdRf4A> | 3:45 | 225 | "
                            "type=Song"));
    QCOMPARE(page.top_result->album, QStringLiteral("Neon Harbor"));
}

void TestYTMusicParser::row_details()
{
    const YTMusicPage songs = parse_ytmusic_search(fixture(QStringLiteral("search_songs_page1.json"))).page;
    QCOMPARE(songs.rows[0].album, QStringLiteral("Neon Harbor"));
    QCOMPARE(songs.rows[0].album_id, QStringLiteral("MPREb_4kT9wQz2LmX"));
    QCOMPARE(songs.rows[0].music_video_type, QStringLiteral("MUSIC_VIDEO_TYPE_ATV"));
    // Visitor data is taken from the answer as given, its escaped padding untouched.
    QCOMPARE(songs.visitor_data, QStringLiteral("CgtMb2NhbEZpeHR1cmUo7qzRyQYyCgoCVVMSBBICGgA%3D"));

    // Songs give their artists, videos their author; never the other way round.
    const SearchAnswer song = ytmusic_answer(songs.rows[1], QStringLiteral("songs"));
    QCOMPARE(song.videoId, QStringLiteral("Zx7_pQ2mRtc"));
    QCOMPARE(song.title, QStringLiteral("Harbor Lights"));
    QCOMPARE(song.artists->size(), 2);
    QCOMPARE(song.author, std::nullopt);
    QCOMPARE(song.duration, QStringLiteral("4:02"));
    QCOMPARE(song.duration_seconds, 242.0);

    const YTMusicPage videos = parse_ytmusic_search(fixture(QStringLiteral("search_videos_page1.json"))).page;
    QCOMPARE(videos.rows[1].music_video_type, QStringLiteral("MUSIC_VIDEO_TYPE_UGC"));
    // rows[2] has two artists, and as a video they are joined into one author string.
    const SearchAnswer video = ytmusic_answer(videos.rows[2], QStringLiteral("videos"));
    QCOMPARE(video.author, QStringLiteral("Lumen Drift & Kaia Morrow"));
    QCOMPARE(video.artists, std::nullopt);
}

void TestYTMusicParser::merged_pages_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("ids");

    // Page one gives 6 ids. Page two gives 5, one of which repeats the first, so there are 10
    // distinct ids.
    const QStringList all{"q3Vn8LkT0aE", "Zx7_pQ2mRtc", "bH4-dY9sWk1", "L0cF2nV8aQs", "mP5tR-7wUeY",
                          "Wq1eYt6uIo0", "eR2_Jk8uYn3", "tY6uI8oP0aS", "C9dF-gH2jK4", "oP7qR8sT9uV"};
    QTest::newRow("limit 24: ten unique, repeat dropped") << 24 << all;
    QTest::newRow("limit 12: still ten") << 12 << all;
    // Limit 8 takes all 6 from page one and then 2 from page two. With limit 4 the second call
    // adds nothing.
    QTest::newRow("limit 8 cuts inside the second page") << 8 << all.mid(0, 8);
    QTest::newRow("limit 4 cuts inside the first page") << 4 << all.mid(0, 4);
}

void TestYTMusicParser::merged_pages()
{
    QFETCH(int, limit);
    QFETCH(QStringList, ids);

    QList<SearchAnswer> answers;
    // The same answers list and seen set are passed to both calls. That is how the page-two repeat
    // is dropped and the limit holds across pages.
    QSet<QString> seen;
    for (const char *name : {"search_songs_page1.json", "search_songs_page2_continuation.json"}) {
        const YTMusicParse parsed = parse_ytmusic_search(fixture(QString::fromLatin1(name)));
        QVERIFY(parsed.ok());
        append_ytmusic_answers(answers, seen, parsed.page, QStringLiteral("songs"), limit);
    }
    QStringList got;
    for (const SearchAnswer &answer : answers)
        got << answer.videoId;
    QCOMPARE(got, ids);
}

void TestYTMusicParser::run_groups_data()
{
    QTest::addColumn<QString>("runs");
    QTest::addColumn<QString>("expected");

    // ", " and " & " separate artists, while the author keeps the text as written. The MPRE-linked
    // run is the album. "3:02" is 182 seconds.
    QTest::newRow("joiners comma and ampersand")
        << "A@UC1|, |B@UC2| & |C@UC3| • |Album@MPREb_1| • |3:02"
        << "artists=A <UC1>; B <UC2>; C <UC3> author=A, B & C album=Album <MPREb_1> duration=3:02/182";
    // The " & " inside a single linked run does not split it.
    QTest::newRow("linked name holding an ampersand is one artist")
        << "Sam & the Lanterns@UC9| • |Harbor@MPREb_2| • |3:33"
        << "artists=Sam & the Lanterns <UC9> author=Sam & the Lanterns album=Harbor <MPREb_2> duration=3:33/213";
    // An unlinked run in the artist position is kept as an artist without an id.
    QTest::newRow("unlinked artist before the album")
        << "Hassan Twil and Hawara| • |Lost@MPREb_3| • |3:30"
        << "artists=Hassan Twil and Hawara <-> author=Hassan Twil and Hawara album=Lost <MPREb_3> duration=3:30/210";
    QTest::newRow("greyed-out row: unlinked artist then duration")
        << "Egzod and Maestro| • |3:44"
        << "artists=Egzod and Maestro <-> author=Egzod and Maestro duration=3:44/224";
    // A leading word followed by just a duration is read as the type.
    QTest::newRow("type word without artist") << "Song| • |2:16"
                                              << "type=Song duration=2:16/136";
    // A leading word is still read as the type when artist and album groups follow it, whatever
    // the word is.
    QTest::newRow("localized type word") << "Titel| • |A@UC1| • |B@MPREb_4| • |3:45"
                                         << "type=Titel artists=A <UC1> author=A album=B <MPREb_4> duration=3:45/225";
    // With nothing after it, the same kind of word is an artist.
    QTest::newRow("a lone type-like word is an artist") << "Video"
                                                        << "artists=Video <-> author=Video";
    QTest::newRow("no duration") << "A@UC1| • |B@MPREb_5"
                                 << "artists=A <UC1> author=A album=B <MPREb_5>";
    QTest::newRow("album before artist") << "B@MPREb_6| • |A@UC1| • |4:00"
                                         << "artists=A <UC1> author=A album=B <MPREb_6> duration=4:00/240";
    // A channel link counts as the artist. The view count is dropped, and "7:09" gives 429.
    QTest::newRow("video with uploader channel and views") << "101Barz@@UC7| • |10m views| • |7:09"
                                                           << "artists=101Barz <UC7> author=101Barz duration=7:09/429";
    // A name beginning with digits is still an artist, while "1.2M views" is dropped as a count.
    QTest::newRow("artist whose name starts with a digit") << "50 Cent| • |1.2M views| • |3:45"
                                                           << "artists=50 Cent <-> author=50 Cent duration=3:45/225";
    // Counts are recognized even when a no-break space separates the number and the word.
    QTest::newRow("play count with a no-break space is no artist")
        << QStringLiteral("Song| • |2:16| • |2.4M\u00a0plays") << "type=Song duration=2:16/136";
    QTest::newRow("view count with a no-break space is no artist")
        << QStringLiteral("1.2M\u00a0views| • |3:45") << "duration=3:45/225";
    // A bare year is neither artist nor duration.
    QTest::newRow("year is no artist") << "B@MPREb_7| • |2020"
                                       << "album=B <MPREb_7>";
    QTest::newRow("empty runs") << ""
                                << "";
}

void TestYTMusicParser::run_groups()
{
    QFETCH(QString, runs);
    QFETCH(QString, expected);

    // Empty text is passed as an empty array. runs_from("") would yield one run with empty text,
    // because splitting "" gives one empty part.
    const YTMusicRunGroups groups = classify_ytmusic_runs(runs.isEmpty() ? QJsonArray() : runs_from(runs));
    QStringList parts;
    if (groups.declared_type)
        parts << QStringLiteral("type=") + *groups.declared_type;
    if (!groups.artists.isEmpty())
        parts << QStringLiteral("artists=") + describe_artists(groups.artists);
    if (groups.author)
        parts << QStringLiteral("author=") + *groups.author;
    if (groups.album)
        parts << QStringLiteral("album=%1 <%2>").arg(*groups.album, groups.album_id.value_or(QStringLiteral("-")));
    if (groups.duration)
        parts << QStringLiteral("duration=%1/%2").arg(*groups.duration).arg(groups.duration_seconds.value_or(-1));
    QCOMPARE(parts.join(QLatin1Char(' ')), expected);
}

// Accepted forms are M:SS or H:MM:SS with one- or two-digit leading parts, trimmed of spaces.
// Three-digit minutes, a fourth part, a trailing colon, commas and bare numbers all give no
// duration.
void TestYTMusicParser::durations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("seconds"); // -1: not a duration

    QTest::newRow("minutes") << "3:45" << 225;
    QTest::newRow("under a minute") << "0:47" << 47;
    QTest::newRow("hours") << "1:02:07" << 3727;
    QTest::newRow("spaces around") << " 4:02 " << 242;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("blank") << " " << -1;
    QTest::newRow("thousands separator") << "2,343" << -1;
    QTest::newRow("trailing colon") << "3:" << -1;
    QTest::newRow("three-digit minutes") << "123:45" << -1;
    QTest::newRow("four parts") << "1:00:00:00" << -1;
    QTest::newRow("year") << "2020" << -1;
}

void TestYTMusicParser::durations()
{
    QFETCH(QString, text);
    QFETCH(int, seconds);
    // A rejected text gives an empty optional, which value_or turns into -1.
    QCOMPARE(ytmusic_duration_seconds(text).value_or(-1), seconds);
}

void TestYTMusicParser::broken_answers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error"); // beginning of the error; empty: parses
    QTest::addColumn<bool>("incomplete");
    QTest::addColumn<int>("rows");

    // Raw strings keep the JSON quotes literal. "%1" and "%2" are plain byte placeholders swapped
    // by item(), not QString arguments.
    const QByteArray item_with = R"({"musicResponsiveListItemRenderer":{"playlistItemData":{"videoId":"%1"},)"
                                 R"("flexColumns":[{"musicResponsiveListItemFlexColumnRenderer":{"text":{"runs":)"
                                 R"([{"text":"%2"}]}}}]}})";
    // Wraps items in a section list with a single shelf and no tab wrapper. The row for this case
    // checks that the parser accepts that shape.
    const auto shelf = [&](const QByteArrayList &items) {
        return R"({"contents":{"sectionListRenderer":{"contents":[{"musicShelfRenderer":{"contents":[)"
            + items.join(',') + "]}}]}}}";
    };
    const auto item = [&](const char *id, const char *title) {
        return QByteArray(item_with).replace("%1", id).replace("%2", title);
    };

    QTest::newRow("html page") << QByteArray("<!DOCTYPE html><html>Oops</html>") << "the answer is not valid JSON"
                               << false << 0;
    QTest::newRow("empty body") << QByteArray() << "the answer is not valid JSON" << false << 0;
    QTest::newRow("array") << QByteArray("[1,2]") << "the answer is not a JSON object" << false << 0;
    // An object with nothing in it is an error marked incomplete. An error object, even sent with
    // status 200, is not marked incomplete.
    QTest::newRow("empty object") << QByteArray("{}") << "the answer holds no search results" << true << 0;
    QTest::newRow("error object with status 200")
        << fixture(QStringLiteral("error_400_invalid_argument.json"))
        << "the service answered with an error: Request contains an invalid argument. [INVALID_ARGUMENT]" << false << 0;
    // The tabs key holds a string instead of a list, so the layout is unknown, and the result is
    // also marked incomplete.
    QTest::newRow("tabs of the wrong type")
        << QByteArray(R"({"contents":{"tabbedSearchResultsRenderer":{"tabs":"x"}}})")
        << "the answer has an unknown layout" << true << 0;
    QTest::newRow("section list without tab wrapper")
        << shelf({item("q3Vn8LkT0aE", "Neon Harbor")}) << "" << false << 1;
    // Of five entries only Wq1eYt6uIo0 survives. The others have an id "short", an empty title,
    // the number 7, or an array instead of a renderer object. The answer still parses.
    QTest::newRow("rows without valid id or title are skipped, the rest kept")
        << shelf({item("short", "Bad Id"), item("Zx7_pQ2mRtc", ""), item("Wq1eYt6uIo0", "Harbor"), QByteArray("7"),
                  QByteArray(R"({"musicResponsiveListItemRenderer":[]})")})
        << "" << false << 1;
    // Mistyped fields inside a row drop the row without failing the parse.
    QTest::newRow("wrong types inside a row")
        << shelf({QByteArray(R"({"musicResponsiveListItemRenderer":{"playlistItemData":{"videoId":5},)"
                             R"("flexColumns":{"a":1},"badges":"x"}})")})
        << "" << false << 0;
}

void TestYTMusicParser::broken_answers()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(bool, incomplete);
    QFETCH(int, rows);

    const YTMusicParse parsed = parse_ytmusic_search(body);
    // On failure the error must start with the expected text. On success there must be no error.
    QVERIFY2(error.isEmpty() ? parsed.ok() : parsed.error.startsWith(error), qPrintable(parsed.error));
    QCOMPARE(parsed.ok(), error.isEmpty());
    QCOMPARE(parsed.incomplete, incomplete);
    QCOMPARE(parsed.page.rows.size(), rows);
    // Errors stay on one line even when the body spans several.
    QVERIFY(!parsed.error.contains(QLatin1Char('\n')));
}

// Each status maps to a phrase, and a detail may follow. Error JSON supplies its message and then
// the status in brackets. A one-line plain body is quoted as is. HTML and multi-line plain bodies
// add nothing.
void TestYTMusicParser::http_errors_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");

    QTest::newRow("400 error JSON")
        << 400 << fixture(QStringLiteral("error_400_invalid_argument.json"))
        << "bad request (HTTP 400): Request contains an invalid argument. [INVALID_ARGUMENT]";
    QTest::newRow("400 HTML page") << 400 << QByteArray("<!DOCTYPE html>\n<html><body>Oops</body></html>")
                                   << "bad request (HTTP 400)";
    QTest::newRow("400 plain text") << 400 << QByteArray("Bad request: Origin doesn't match Host for XD3.")
                                    << "bad request (HTTP 400): Bad request: Origin doesn't match Host for XD3.";
    QTest::newRow("429 without body") << 429 << QByteArray() << "too many requests (HTTP 429)";
    // With no message in the JSON, the status alone follows, without brackets.
    QTest::newRow("403 error JSON without message")
        << 403 << QByteArray(R"({"error":{"code":403,"status":"PERMISSION_DENIED"}})")
        << "access refused (HTTP 403): PERMISSION_DENIED";
    QTest::newRow("503 with lines of text") << 503 << QByteArray("Service\nUnavailable\n") << "server error (HTTP 503)";
    // Line breaks inside the JSON message become spaces, so "first\nsecond" reads "first second".
    QTest::newRow("error message spread over lines")
        << 500 << QByteArray(R"({"error":{"message":"first\nsecond","status":"INTERNAL"}})")
        << "server error (HTTP 500): first second [INTERNAL]";
}

void TestYTMusicParser::http_errors()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    // The message has no "YouTube Music search failed: " prefix. The client tests show it added in
    // front.
    QCOMPARE(ytmusic_http_error(status, body), message);
}

// Runs the tests under a QCoreApplication: no GUI is needed.
QTEST_GUILESS_MAIN(TestYTMusicParser)
#include "test_ytmusic_parser.moc"
