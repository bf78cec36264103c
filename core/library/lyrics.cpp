#include "core/library/lyrics.h"

#include "core/model/folder_layout.h"
#include "core/platform/hosts.h"
#include "core/platform/http.h"
#include "core/platform/safe_file.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace tunwick {

namespace {

// One LRC time stamp, "[mm:ss]", "[mm:ss.xx]" or "[mm:ss:xx]".
const QRegularExpression &_time_stamp()
{
    static const QRegularExpression stamp(QStringLiteral("\\[[0-9]{1,3}:[0-9]{1,2}(?:[.:][0-9]{1,3})?\\]"));
    return stamp;
}

// Lyrics text as a file carries it: "\n" line ends, no control characters
// but tabs, no white space at either end.
QString _clean_text(const QString &text)
{
    QString cleaned = text;
    cleaned.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    cleaned.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (QChar &c : cleaned) {
        const char16_t code = c.unicode();
        if ((code < 0x20 && code != u'\n' && code != u'\t') || code == 0x7F)
            c = QLatin1Char(' ');
    }
    return cleaned.trimmed();
}

QString _string_field(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? _clean_text(value.toString()) : QString();
}

} // namespace

QByteArray lrclib_user_agent(const QString &version)
{
    return "Tunwick/" + version.toUtf8() + " (https://github.com/tunwick/tunwick)";
}

QUrl lrclib_get_url(const Track &track, const QString &artist)
{
    QUrl url(lrclib_origin() + QStringLiteral("/api/get"));
    QUrlQuery query;
    // QUrlQuery leaves "+" and "&" inside values as they are; spell them out.
    const auto value = [](const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text.trimmed())); };
    query.addQueryItem(QStringLiteral("track_name"), value(track.title));
    query.addQueryItem(QStringLiteral("artist_name"), value(artist));
    if (!track.album.trimmed().isEmpty())
        query.addQueryItem(QStringLiteral("album_name"), value(track.album));
    if (track.duration_ms > 0)
        query.addQueryItem(QStringLiteral("duration"),
                           QString::number(std::llround(static_cast<double>(track.duration_ms) / 1000.0)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

std::optional<Lyrics> parse_lrclib_answer(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    if (object.value(QLatin1String("instrumental")).toBool(false))
        return std::nullopt;
    Lyrics lyrics;
    lyrics.synced = _string_field(object, "syncedLyrics");
    if (!_time_stamp().match(lyrics.synced).hasMatch())
        lyrics.synced.clear();
    lyrics.plain = _string_field(object, "plainLyrics");
    if (lyrics.synced.isEmpty() && lyrics.plain.isEmpty())
        return std::nullopt;
    return lyrics;
}

LyricsAnswer fetch_lyrics_answer(HttpSession &session, const Track &track, const QByteArray &user_agent,
                                 int deadline_ms) noexcept
{
    LyricsAnswer answer;
    try {
        if (track.title.trimmed().isEmpty() || track.artists.trimmed().isEmpty())
            return answer;
        QStringList artists{track.artists.trimmed()};
        const QString first = first_artist(track.artists);
        if (!first.isEmpty() && first != artists.first())
            artists.append(first);
        for (const QString &artist : artists) {
            HttpRequest request;
            request.url = lrclib_get_url(track, artist);
            request.headers = {{"User-Agent", user_agent}, {"Accept", "application/json"}};
            request.timeout_ms = std::min(LRCLIB_TIMEOUT_MS, deadline_ms);
            request.total_timeout_ms = deadline_ms;
            request.max_body_bytes = LRCLIB_MAX_BYTES;
            const HttpResponse response = session.request(request);
            if (response.status == 200 && !response.connection_lost) {
                answer.lyrics = parse_lrclib_answer(response.body);
                return answer;
            }
            // Only "not found" is worth asking again; a failure would fail again.
            if (response.status != 404) {
                answer.unreachable = true;
                return answer;
            }
        }
    } catch (...) {
        // No lyrics is never a failure of the track.
        answer.unreachable = true;
    }
    return answer;
}

std::optional<Lyrics> fetch_lyrics(HttpSession &session, const Track &track, const QByteArray &user_agent,
                                   int deadline_ms) noexcept
{
    return fetch_lyrics_answer(session, track, user_agent, deadline_ms).lyrics;
}

QString lyrics_text(const Lyrics &lyrics)
{
    if (!lyrics.plain.isEmpty())
        return lyrics.plain;
    static const QRegularExpression header(QStringLiteral("\\A\\[[A-Za-z#]+:[^\\]]*\\]\\z"));
    QStringList lines;
    for (const QString &line : lyrics.synced.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (header.match(trimmed).hasMatch())
            continue;
        QString text = trimmed;
        text.remove(_time_stamp());
        // Word timings of the enhanced form, "<mm:ss.xx>".
        static const QRegularExpression word_stamp(QStringLiteral("<[0-9]{1,3}:[0-9]{1,2}(?:[.:][0-9]{1,3})?>"));
        text.remove(word_stamp);
        lines.append(text.trimmed());
    }
    return lines.join(QLatin1Char('\n')).trimmed();
}

QString lrc_path(const QString &audio_path)
{
    const QFileInfo info(audio_path);
    const QString stem = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    return info.dir().filePath(stem + QStringLiteral(".lrc"));
}

QString write_lrc_file(const QString &audio_path, const QString &synced)
{
    const QString text = _clean_text(synced);
    if (text.isEmpty())
        return {};
    const QString path = lrc_path(audio_path);
    replace_file_contents(path, (text + QLatin1Char('\n')).toUtf8());
    return path;
}

} // namespace tunwick
