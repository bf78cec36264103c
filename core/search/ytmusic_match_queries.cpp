#include "core/search/ytmusic_match.h"

#include <QRegularExpression>

namespace tunwick {

namespace {

// Replaces every non-overlapping match, leftmost first, with one space.
QString _blank_out(const QString &text, const QRegularExpression &pattern)
{
    QString result = text;
    return result.replace(pattern, QStringLiteral(" "));
}

bool _is_token_char(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

} // namespace

TokenSet _toks(const QString &text)
{
    const QString lowered = text.toLower();
    TokenSet tokens;
    const qsizetype n = lowered.size();
    qsizetype i = 0;
    while (i < n) {
        if (!_is_token_char(lowered[i])) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < n && _is_token_char(lowered[i]))
            ++i;
        tokens.insert(lowered.mid(start, i - start));
    }
    return tokens;
}

QString _clean_title_artist(const QString &title, const QString &artists)
{
    // simplified() trims and collapses every run of Unicode white space.
    QString text = (title + QLatin1Char(' ') + artists).simplified();
    text.replace(QStringLiteral(" - "), QStringLiteral(" "));
    text.replace(QChar(0x2013), QLatin1Char(' '));
    text.replace(QChar(0x2014), QLatin1Char(' '));
    return text.trimmed();
}

QString _strip_noise(const QString &title)
{
    // An opening bracket is "(" or "[", a closing one ")" or "]"; they need not pair up.
    static const QRegularExpression featuring(QStringLiteral("[(\\[][^)\\]]*[Ff]eat[^)\\]]*[)\\]]"));
    static const QRegularExpression official(QStringLiteral("[(\\[][Oo]fficial[^)\\]]*[)\\]]"));
    static const QRegularExpression live(QStringLiteral("[(\\[][Ll]ive[^)\\]]*[)\\]]"));
    static const QRegularExpression remix(QStringLiteral("[(\\[][Rr]emix[^)\\]]*[)\\]]"));
    static const QRegularExpression bracket(QStringLiteral("[()\\[\\]]"));

    QString text = title;
    for (const QRegularExpression *pattern : {&featuring, &official, &live, &remix, &bracket})
        text = _blank_out(text, *pattern);
    return text.simplified();
}

QStringList _query_variants(const Track &track)
{
    static const QRegularExpression and_word(QStringLiteral("\\band\\b"),
                                             QRegularExpression::CaseInsensitiveOption
                                                 | QRegularExpression::UseUnicodePropertiesOption);

    const QString &title = track.title;
    const QString &artists = track.artists;
    const QString base = _clean_title_artist(title, artists);
    const QString clean = _clean_title_artist(_strip_noise(title), artists);

    QStringList collected;
    if (track.isrc && !track.isrc->isEmpty())
        collected.append(*track.isrc + QLatin1Char(' ') + clean);
    collected.append(base);
    if (clean != base)
        collected.append(clean);
    if (base.contains(QLatin1Char('&')))
        collected.append(QString(base).replace(QLatin1Char('&'), QStringLiteral("and")));
    if (base.contains(and_word))
        collected.append(QString(base).replace(and_word, QStringLiteral("&")));
    if (base.contains(QLatin1Char('-')))
        collected.append(QString(base).replace(QLatin1Char('-'), QLatin1Char(' ')));

    QStringList queries;
    for (const QString &candidate : collected) {
        const QString query = candidate.simplified();
        if (!query.isEmpty() && !queries.contains(query))
            queries.append(query);
    }
    return queries;
}

} // namespace tunwick
