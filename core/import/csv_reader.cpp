/*
 * Turns a file's bytes into a CsvTable. read_csv_table checks the separator, and _decode_utf8
 * decodes the bytes as strict UTF-8, optionally dropping one leading UTF-8 byte-order mark. A
 * one-pass Parser then splits the text into a header row and data rows, with strict or tolerant
 * rules chosen by CsvReadOptions. csv_bytes_as_utf8 is a separate, earlier step: it recodes a
 * UTF-16 export (with its byte-order mark) or a Windows-1252 export into UTF-8 bytes, so the
 * strict decoder can then read them.
 */
#include "core/import/csv_reader.h"

#include "core/platform/error.h"
#include "core/platform/input_path.h"

#include <QStringDecoder>

namespace tunwick {

namespace {

const QChar QUOTE = QLatin1Char('"');
const QChar CR = QLatin1Char('\r');
const QChar LF = QLatin1Char('\n');

QString _decode_utf8(const QByteArray &bytes, bool skip_bom)
{
    QByteArrayView view(bytes);
    if (skip_bom && view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    const qsizetype bad = first_invalid_utf8_offset(view);
    if (bad >= 0) {
        // bad counts from the start of view, so the length of the skipped mark is added back to
        // give the offset in the whole file: with a three-byte mark skipped and the first bad byte
        // at 5 in view, the message says offset 8.
        const qsizetype offset = bad + (bytes.size() - view.size());
        throw ValueError(QStringLiteral("invalid UTF-8 byte 0x%1 at offset %2")
                             .arg(uint(static_cast<unsigned char>(bytes[offset])), 2, 16, QLatin1Char('0'))
                             .arg(offset));
    }
    // Without skip_bom a byte-order mark is kept as the character U+FEFF.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(view);
}

// A small state machine over the decoded text; `_pos` only moves forward, so
// the work is linear in the size of the file.
class Parser
{
public:
    // The parser keeps references to text and options and a raw pointer into text's storage, so
    // both must outlive it; read_csv_table keeps them alive for its single parse() call.
    Parser(const QString &text, const CsvReadOptions &options)
        : _text(text), _data(text.constData()), _size(text.size()), _options(options)
    { }

    CsvTable parse()
    {
        CsvTable table;
        bool have_header = false;
        QStringList record;
        // The first record read becomes the header, whatever it holds, and every later record is
        // checked against its width.
        while (_skip_blank_lines()) {
            // Taken before reading, because a quoted field can span several lines; an error then
            // names the line the record began on.
            const int record_line = _line;
            record.clear();
            _read_record(record);
            if (!have_header) {
                table.columns = record;
                have_header = true;
                continue;
            }
            const qsizetype width = table.columns.size();
            // With too many fields, strict mode stops the whole read and tolerant mode drops only
            // this row. Rows with too few fields are padded below, so every stored row has exactly
            // the header's width.
            if (record.size() > width) {
                if (!_options.tolerant)
                    _fail(record_line, QStringLiteral("expected %1 fields, saw %2").arg(width).arg(record.size()));
                continue;
            }
            while (record.size() < width)
                record.append(QString());
            table.rows.append(record);
        }
        if (!have_header)
            throw ValueError(QStringLiteral("no header row: the file holds no records"));
        return table;
    }

private:
    bool _at_end() const { return _pos >= _size; }
    bool _is_break(QChar c) const { return c == CR || c == LF; }

    // Consumes one line break (CR LF, LF or CR) at _pos.
    void _consume_break()
    {
        // CR LF counts as one break and one line; a lone CR or a lone LF is also one break.
        if (_data[_pos] == CR && _pos + 1 < _size && _data[_pos + 1] == LF)
            ++_pos;
        ++_pos;
        ++_line;
    }

    // Skips empty lines; false at the end of the text.
    bool _skip_blank_lines()
    {
        while (!_at_end() && _is_break(_data[_pos]))
            _consume_break();
        return !_at_end();
    }

    [[noreturn]] void _fail(int line, const QString &what) const
    {
        throw ValueError(QStringLiteral("line %1: %2").arg(line).arg(what));
    }

    // Reads fields up to the end of the record; leaves _pos after its line break.
    void _read_record(QStringList &record)
    {
        for (;;) {
            record.append(_read_field());
            if (_at_end())
                return;
            const QChar c = _data[_pos];
            if (c == _options.separator) {
                ++_pos;
                continue; // a separator at the very end still opens one empty field
            }
            _consume_break(); // _read_field stops only at a separator or a line break
            return;
        }
    }

    QString _read_field()
    {
        // A quote opens a quoted field only as the field's first character. Anywhere else the
        // strict check below applies, so ab"c fails in strict mode and stays ab"c in tolerant
        // mode.
        if (!_at_end() && _data[_pos] == QUOTE)
            return _read_quoted_field();
        const qsizetype start = _pos;
        while (!_at_end()) {
            const QChar c = _data[_pos];
            if (c == _options.separator || _is_break(c))
                break;
            if (c == QUOTE && !_options.tolerant)
                _fail(_line, QStringLiteral("unexpected '\"' inside an unquoted field"));
            ++_pos;
        }
        return _text.mid(start, _pos - start);
    }

    QString _read_quoted_field()
    {
        // Kept so that an unclosed field is reported at the line of its opening quote, not at the
        // end of the file.
        const int open_line = _line;
        ++_pos; // the opening quote
        QString field;
        for (;;) {
            if (_at_end()) {
                if (!_options.tolerant)
                    _fail(open_line, QStringLiteral("quoted field not closed at the end of the file"));
                return field;
            }
            const QChar c = _data[_pos];
            if (c == QUOTE) {
                // A doubled quote stands for one literal quote and does not close the field:
                // "a""b" reads as a"b.
                if (_pos + 1 < _size && _data[_pos + 1] == QUOTE) {
                    field.append(QUOTE);
                    _pos += 2;
                    continue;
                }
                ++_pos; // the closing quote
                break;
            }
            // Line breaks inside the field still count lines; of a CR LF pair only the LF counts,
            // so the pair adds one line, as it does outside quotes.
            if (c == LF || (c == CR && !(_pos + 1 < _size && _data[_pos + 1] == LF)))
                ++_line;
            field.append(c);
            ++_pos;
        }
        // The field ends cleanly when the closing quote is followed by the end of the text, a
        // separator or a line break.
        if (_at_end() || _data[_pos] == _options.separator || _is_break(_data[_pos]))
            return field;
        if (!_options.tolerant)
            _fail(_line, QStringLiteral("unexpected character after a closing quote"));
        // In tolerant mode the trailing text is kept: "ab"cd, gives the field abcd.
        const qsizetype start = _pos;
        while (!_at_end() && _data[_pos] != _options.separator && !_is_break(_data[_pos]))
            ++_pos;
        field.append(_text.mid(start, _pos - start));
        return field;
    }

    // _data points into _text's storage for direct indexing; _line starts at 1 and is the number
    // that error messages report.
    const QString &_text;
    const QChar *_data;
    qsizetype _size;
    const CsvReadOptions &_options;
    qsizetype _pos = 0;
    int _line = 1;
};

} // namespace

namespace {

// Windows-1252's characters for the bytes 0x80 to 0x9F (0: not assigned);
// from 0xA0 on it is ISO-8859-1.
constexpr char16_t WINDOWS_1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Maps each byte to one character: bytes below 0x80 and from 0xA0 up keep their own code point,
// and 0x80 to 0x9F go through the table. A control byte other than tab, CR or LF, the byte 0x7F,
// or an unassigned byte fails the whole decode. This is how binary data and other code pages are
// rejected.
std::optional<QString> decode_windows_1252(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n')
            return std::nullopt;
        if (byte == 0x7F)
            return std::nullopt;
        if (byte >= 0x80 && byte < 0xA0) {
            const char16_t mapped = WINDOWS_1252_HIGH[byte - 0x80];
            if (mapped == 0)
                return std::nullopt;
            text.append(QChar(mapped));
        } else {
            text.append(QChar(char16_t(byte)));
        }
    }
    return text;
}

std::optional<QString> decode_utf16(const QByteArray &bytes, QStringConverter::Encoding encoding)
{
    // Whole characters only: no half unit at the end, no surrogate alone.
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    // A decoder error or any replacement character in the result rejects the bytes.
    if (decoder.hasError() || text.contains(QChar::ReplacementCharacter))
        return std::nullopt;
    // A high surrogate followed by a low one is a valid pair, and both are stepped over; any other
    // surrogate stands alone and rejects the text.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (text.at(i).isSurrogate())
            return std::nullopt;
    }
    return text;
}

} // namespace

// The order matters. A UTF-16 mark is tested first, then bytes that are already valid UTF-8 are
// returned untouched (a UTF-8 mark included), and only what remains tries Windows-1252. mid(2)
// cuts off the UTF-16 mark, so the returned UTF-8 carries none.
std::optional<CsvBytes> csv_bytes_as_utf8(const QByteArray &bytes)
{
    // A byte-order mark of UTF-16 (little or big end first).
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const bool little = bytes.startsWith("\xFF\xFE");
        const std::optional<QString> text =
            decode_utf16(bytes.mid(2), little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        if (!text)
            return std::nullopt;
        return CsvBytes{text->toUtf8(), CsvEncoding::Utf16};
    }
    if (first_invalid_utf8_offset(bytes) < 0)
        return CsvBytes{bytes, CsvEncoding::Utf8};
    if (const std::optional<QString> text = decode_windows_1252(bytes))
        return CsvBytes{text->toUtf8(), CsvEncoding::Windows1252};
    return std::nullopt;
}

CsvTable read_csv_table(const QByteArray &bytes, const CsvReadOptions &options)
{
    // Quotes and line breaks already steer the parser, so a separator equal to one of them would
    // make field boundaries ambiguous.
    if (options.separator == QUOTE || options.separator == CR || options.separator == LF)
        throw ValueError(QStringLiteral("the separator cannot be a quote or a line break"));
    const QString text = _decode_utf8(bytes, options.skip_bom);
    return Parser(text, options).parse();
}

} // namespace tunwick
