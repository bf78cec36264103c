#include "core/model/naming.h"

#include <QRegularExpression>

namespace tunwick {

QString text_on_one_line(const QString &text)
{
    QString line = text;
    for (QChar &c : line) {
        const char16_t code = c.unicode();
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    return line;
}

QString sanitize_name(const QString &name)
{
    // Control characters too: a line break in a name would split a playlist line.
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|\\x{0}-\\x{1F}]+"));
    QString result = name;
    result.replace(forbidden, QStringLiteral("_"));
    // The rest that can break a line (U+0085, U+2028, …) reads as a space.
    return text_on_one_line(result).trimmed();
}

QString fit_name_component(const QString &name, int max_bytes)
{
    if (name == QLatin1String("."))
        return QStringLiteral("_");
    if (name == QLatin1String(".."))
        return QStringLiteral("__");
    if (name.toUtf8().size() <= max_bytes)
        return name;
    int bytes = 0;
    int cut = 0;
    while (cut < name.size()) {
        const bool pair = name.at(cut).isHighSurrogate() && cut + 1 < name.size() && name.at(cut + 1).isLowSurrogate();
        const int length = pair ? 2 : 1;
        const int size = name.mid(cut, length).toUtf8().size();
        if (bytes + size > max_bytes)
            break;
        bytes += size;
        cut += length;
    }
    const QString shortened = name.left(cut).trimmed();
    return shortened.isEmpty() ? QStringLiteral("_") : fit_name_component(shortened, max_bytes);
}

QString output_stem(const QString &base_name)
{
    return fit_name_component(safe_name(base_name));
}

QString playlist_folder_name(const QString &playlist_name)
{
    return folder_name_component(playlist_name, QStringLiteral("Playlist"));
}

QString folder_name_component(const QString &name, const QString &fallback)
{
    QString sanitized = sanitize_name(name);
    // Windows drops trailing dots and spaces from a folder name and yt-dlp
    // does not: the two would name different folders. A name of dots alone
    // keeps its own rule below.
    QString trimmed = sanitized;
    while (trimmed.endsWith(QLatin1Char('.')) || trimmed.endsWith(QLatin1Char(' ')))
        trimmed.chop(1);
    if (!trimmed.isEmpty())
        sanitized = trimmed;
    return fit_name_component(sanitized.isEmpty() ? fallback : sanitized);
}

} // namespace tunwick
