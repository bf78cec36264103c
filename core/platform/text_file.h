#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tunwick {

// Decodes UTF-8, dropping the bytes that do not decode (a leading byte-order
// mark is dropped too).
QString decode_utf8_dropping_invalid(const QByteArray &bytes);

// Reads a whole file as UTF-8 in the same way; no value when it cannot be read.
std::optional<QString> read_utf8_file_dropping_invalid(const QString &path);

} // namespace tunwick
