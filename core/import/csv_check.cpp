/*
 * Runs the checks of a CSV playlist export in a fixed order and stops at the first that fails:
 * what the path names, a read capped at CSV_MAX_BYTES, emptiness, encoding, then load_csv for the
 * columns. Each failure becomes a CsvCheck whose problem holds a sentence and its details, with
 * not_found set when nothing is there. Success carries the loaded table and, for Windows-1252
 * text, a warning. Every exception load_csv throws is caught and turned into a fault.
 */
#include "core/import/csv_check.h"

#include "core/platform/log.h"

#include <QDir>

#include <algorithm>

namespace tunwick {

namespace {

// The UTF-8 byte-order mark; a file holding only it and white space counts as empty.
const QByteArray UTF8_BOM("\xEF\xBB\xBF");

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

CsvCheck fault(const QString &sentence, const QString &details = QString())
{
    CsvCheck check;
    check.problem = InputProblem{sentence, details};
    return check;
}

bool only_white_space(const QByteArray &bytes)
{
    const QByteArray body = bytes.startsWith(UTF8_BOM) ? bytes.mid(UTF8_BOM.size()) : bytes;
    return body.trimmed().isEmpty();
}

QString layouts_text()
{
    return QStringLiteral("Tunwick reads these layouts:\n"
                          " - TuneMyMusic: \"Track name\", \"Artist name\" (and \"Album\", \"Playlist name\", …)\n"
                          " - Exportify: \"Track Name\", \"Artist Name(s)\" (and \"Album Name\", …)\n"
                          " - Title/Artist: a \"Title\" and an \"Artist\" column");
}

// The line (from 1) that the byte at offset lies on; CR LF, LF and a lone CR
// each end a line.
int _line_of_offset(const QByteArray &bytes, qsizetype offset)
{
    int line = 1;
    for (qsizetype i = 0; i < offset && i < bytes.size(); ++i) {
        if (bytes.at(i) == '\n')
            ++line;
        else if (bytes.at(i) == '\r' && (i + 1 >= bytes.size() || bytes.at(i + 1) != '\n'))
            ++line;
    }
    return line;
}

} // namespace

CsvCheck check_csv_file(const QString &path)
{
    // The kind is checked before the read, so read_input_file is reached only for a plain file.
    const InputKind kind = input_kind(path);
    if (kind == InputKind::Missing) {
        CsvCheck check = fault(QStringLiteral("CSV file not found: %1").arg(shown(path)));
        check.not_found = true;
        return check;
    }
    if (kind != InputKind::File)
        return fault(QStringLiteral("The CSV path is %1, not a file: %2").arg(input_kind_text(kind), shown(path)));

    const FileRead read = read_input_file(path, CSV_MAX_BYTES);
    switch (read.status) {
    case FileRead::Status::Ok:
        break;
    // The file can vanish between the kind check and the read; that reads as not found too.
    case FileRead::Status::Missing: {
        CsvCheck check = fault(QStringLiteral("CSV file not found: %1").arg(shown(path)));
        check.not_found = true;
        return check;
    }
    case FileRead::Status::TooLarge:
        // The byte limit divided by 1 MiB, giving 256 for the CSV_MAX_BYTES shown.
        return fault(QStringLiteral("The CSV file is larger than %1 MB: %2")
                         .arg(CSV_MAX_BYTES / (1024 * 1024))
                         .arg(shown(path)));
    case FileRead::Status::NotRegular:
    case FileRead::Status::Failed:
        return fault(QStringLiteral("Tunwick cannot read the CSV file: %1").arg(shown(path)), read.error);
    }

    const QByteArray &bytes = read.bytes;
    const std::optional<CsvBytes> text = csv_bytes_as_utf8(bytes);
    // Emptiness is tested on the converted text when conversion worked, else on the raw bytes, so
    // a blank file is reported as empty before any encoding fault.
    if (only_white_space(text ? text->utf8 : bytes))
        return fault(QStringLiteral("The CSV file is empty: %1").arg(shown(path)));
    if (!text) {
        // The offset is held at 0 or above because it indexes bytes below; that byte is shown as
        // two hex digits with a leading zero.
        const qsizetype bad = std::max<qsizetype>(0, first_invalid_utf8_offset(bytes));
        // Excel's plain "CSV" and older exporters write the system's code page.
        return fault(QStringLiteral("The CSV file is not UTF-8 at line %1; save it as \"CSV UTF-8\" and try again.")
                         .arg(_line_of_offset(bytes, bad)),
                     QStringLiteral("%1\nThe byte 0x%2 at offset %3 is not UTF-8 (the file may be in Windows-1252 "
                                    "or another code page).")
                         .arg(shown(path))
                         .arg(uint(static_cast<unsigned char>(bytes.at(bad))), 2, 16, QLatin1Char('0'))
                         .arg(bad));
    }

    CsvCheck check;
    if (text->encoding == CsvEncoding::Windows1252)
        check.warning = QStringLiteral("The CSV file is not UTF-8; Tunwick read it as Windows-1252, as spreadsheet "
                                       "programs save \"CSV (Comma delimited)\". If names look wrong, save it as "
                                       "\"CSV UTF-8\" and start again.");
    try {
        // load_csv opens the file again and tries its own separators and encodings; the bytes read
        // above serve only the checks.
        check.table = load_csv(path);
    } catch (const CsvColumnsError &error) {
        log(QStringLiteral("CSV error: %1: %2").arg(path, error.message()));
        return fault(QStringLiteral("The CSV file has no title or artist column: export the playlist with "
                                    "TuneMyMusic or Exportify, or give it \"Title\" and \"Artist\" columns."),
                     shown(path) + QStringLiteral("\nColumns found: ") + error.found().join(QStringLiteral(", "))
                         + QStringLiteral("\n\n") + layouts_text() + QStringLiteral("\n\nFailed to parse CSV:\n")
                         + error.message());
    } catch (const FileNotFoundError &) {
        // The file can be removed between the checks above and load_csv, which then throws this.
        CsvCheck missing = fault(QStringLiteral("CSV file not found: %1").arg(shown(path)));
        missing.not_found = true;
        return missing;
    } catch (const Error &error) {
        log(QStringLiteral("CSV error: %1: %2").arg(path, error.message()));
        return fault(QStringLiteral("Tunwick cannot read the CSV file: %1").arg(shown(path)),
                     QStringLiteral("Failed to parse CSV:\n") + error.message());
    } catch (const std::exception &error) {
        // Any other standard exception ends as a read fault, with its what() text decoded from the
        // local 8-bit encoding.
        return fault(QStringLiteral("Tunwick cannot read the CSV file: %1").arg(shown(path)),
                     QStringLiteral("Failed to parse CSV:\n") + QString::fromLocal8Bit(error.what()));
    }
    return check;
}

} // namespace tunwick
