#include "core/platform/text_file.h"

#include <QFile>
#include <QStringDecoder>

namespace tunwick {

QString decode_utf8_dropping_invalid(const QByteArray &bytes)
{
    // Invalid sequences come out as NUL characters, which are then removed;
    // a NUL byte never belongs in the text files read this way.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInvalidToNull);
    QString text = decoder.decode(bytes);
    text.remove(QChar(u'\0'));
    return text;
}

std::optional<QString> read_utf8_file_dropping_invalid(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return decode_utf8_dropping_invalid(bytes);
}

} // namespace tunwick
