#pragma once

// Our own CSV table reader (RFC 4180 with a few common liberties): the first
// record is the header row, every further record is a data row. Records end
// at CR LF, LF or a lone CR; a field in double quotes may hold separators and
// line breaks, and a doubled double quote inside it stands for one.
//
// Both modes:
// - bytes that are not valid UTF-8 are an error;
// - a file without any record (empty, or blank lines only) has no header row
//   and is an error;
// - blank lines between records are skipped;
// - a data row with fewer fields than the header is padded with empty cells
//   (an empty cell is the only kind of missing value).
//
// Strict mode further rejects, with an error:
// - a data row with more fields than the header (the row is not skipped);
// - a double quote inside an unquoted field;
// - any character other than a separator or a line break after a closing quote;
// - a quoted field still open at the end of the file.
//
// Tolerant mode accepts all four instead:
// - a data row with more fields than the header is dropped;
// - a double quote inside an unquoted field is an ordinary character;
// - characters after a closing quote are appended to the field as they stand;
// - a quoted field still open at the end of the file runs to the end of the file.

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>

#include <QStringList>
#include <optional>

namespace tunwick {

// A table as read: the header row and the data rows in file order. Every row
// holds exactly one cell per column.
struct CsvTable
{
    QStringList columns;
    QList<QStringList> rows;

    // Index of the first column with this exact header, or -1.
    int column_index(const QString &name) const { return columns.indexOf(name); }
    bool operator==(const CsvTable &) const = default;
};

struct CsvReadOptions
{
    QChar separator = QLatin1Char(',');
    bool skip_bom = false; // drop one leading UTF-8 byte-order mark before decoding
    bool tolerant = false;
};

// Parses a whole file's bytes. Throws ValueError with the reader's error text
// (one line, no trailing full stop) when the bytes cannot be read as a table.
CsvTable read_csv_table(const QByteArray &bytes, const CsvReadOptions &options = {});

// The encodings a playlist export comes in: UTF-8 as exporters write it;
// UTF-16 (with its byte-order mark) and Windows-1252 as spreadsheet programs
// on Windows save "Unicode text" and plain "CSV (Comma delimited)".
enum class CsvEncoding
{
    Utf8,
    Utf16,
    Windows1252,
};

struct CsvBytes
{
    QByteArray utf8; // the text as UTF-8 (a UTF-8 byte-order mark kept as it came)
    CsvEncoding encoding = CsvEncoding::Utf8;
};

// The export's bytes as UTF-8: UTF-8 as it is; UTF-16 when it begins with its
// byte-order mark (and decodes whole); else, when the bytes are not UTF-8,
// Windows-1252 when every byte is a character there and none is a control
// character but tab and line breaks. Absent for anything else (a binary file,
// another code page that uses the unassigned bytes).
std::optional<CsvBytes> csv_bytes_as_utf8(const QByteArray &bytes);

} // namespace tunwick
