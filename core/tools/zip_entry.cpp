/*
 * Extracts one named file from a ZIP archive held in memory and refuses any archive whose entries
 * carry a path. The end record is searched from the back and the central directory is read into
 * Entry values. The one exact name is picked, and its local header locates the data, which is
 * copied or inflated and then checked against the directory's CRC-32. Every fault throws Error, so
 * a caller gets either the checked contents or nothing.
 */
#include "core/tools/zip_entry.h"

#include "core/platform/error.h"

#include <QList>

#include <zlib.h>

#include <cstring>
#include <limits>

namespace tunwick {

namespace {

constexpr quint32 END_SIGNATURE = 0x06054b50;
constexpr quint32 CENTRAL_SIGNATURE = 0x02014b50;
constexpr quint32 LOCAL_SIGNATURE = 0x04034b50;
// These are the fixed parts of the end, central and local records; central and local records are
// followed by variable fields whose lengths they hold.
constexpr int END_SIZE = 22;
constexpr int CENTRAL_SIZE = 46;
constexpr int LOCAL_SIZE = 30;
constexpr quint16 STORED = 0;
constexpr quint16 DEFLATED = 8;
// Bit 0 of the general-purpose flags marks an encrypted entry.
constexpr quint16 ENCRYPTED_FLAG = 0x0001;

quint16 u16(const QByteArray &bytes, qsizetype at)
{
    // This is a little-endian read; the caller must already have checked that the bytes from at
    // lie inside the archive.
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData()) + at;
    return static_cast<quint16>(p[0] | (p[1] << 8));
}

quint32 u32(const QByteArray &bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData()) + at;
    return static_cast<quint32>(p[0]) | (static_cast<quint32>(p[1]) << 8) | (static_cast<quint32>(p[2]) << 16)
        | (static_cast<quint32>(p[3]) << 24);
}

[[noreturn]] void damaged(const QString &what)
{
    throw Error(QStringLiteral("the archive is damaged (%1)").arg(what));
}

bool has_path(const QString &entry)
{
    // Any separator or colon anywhere, or a bare "." or "..", counts as a path, so "bin/deno" and
    // "c:deno" are both refused.
    return entry.contains(QLatin1Char('/')) || entry.contains(QLatin1Char('\\')) || entry.contains(QLatin1Char(':'))
        || entry == QLatin1String("..") || entry == QLatin1String(".");
}

// One central-directory record; sizes, CRC and method are taken from it, not from the local
// header.
struct Entry
{
    QString name;
    quint16 flags = 0;
    quint16 method = 0;
    quint32 crc = 0;
    quint32 compressed = 0;
    quint32 size = 0;
    quint32 local_offset = 0;
};

QByteArray inflate_raw(const QByteArray &input, qint64 expected_size)
{
    QByteArray output;
    // Sized exactly: data that would unpack to more runs out of room and never reaches
    // Z_STREAM_END, and data that unpacks to less fails the total_out check.
    output.resize(static_cast<qsizetype>(expected_size));
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    // Negative window bits select raw deflate without a zlib header, the form ZIP entries use.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        throw Error(QStringLiteral("cannot unpack the archive: zlib did not start"));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef *>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int status = inflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    // Released before the check, so zlib's state is freed even when damaged throws.
    inflateEnd(&stream);
    if (status != Z_STREAM_END || produced != static_cast<uLong>(expected_size))
        damaged(QStringLiteral("its data does not unpack to the size it names"));
    return output;
}

} // namespace

QByteArray unpack_single_entry(const QByteArray &archive, const QString &name, qint64 max_size)
{
    if (archive.size() < END_SIZE)
        damaged(QStringLiteral("too short"));
    // The end record lies in the last 64 KiB + 22 bytes (after an optional comment).
    qsizetype end = -1;
    // The end record is 22 bytes plus a comment of at most 0xFFFF bytes, so only that tail is
    // scanned; a 100-byte archive is scanned from offset 78 down to 0. Scanning backward takes the
    // last signature found.
    const qsizetype lowest = std::max<qsizetype>(0, archive.size() - END_SIZE - 0xFFFF);
    for (qsizetype at = archive.size() - END_SIZE; at >= lowest; --at) {
        if (u32(archive, at) == END_SIGNATURE) {
            end = at;
            break;
        }
    }
    if (end < 0)
        damaged(QStringLiteral("no end record"));
    const quint16 count = u16(archive, end + 10);
    const quint32 directory_size = u32(archive, end + 12);
    const quint32 directory_offset = u32(archive, end + 16);
    // All-ones values are how ZIP64 marks fields moved to its own records.
    if (directory_offset == 0xFFFFFFFFu || count == 0xFFFF)
        throw Error(QStringLiteral("the archive is in the ZIP64 form, which Tunwick does not read"));
    // Computed in 64 bits so that offset plus size cannot wrap.
    if (qint64(directory_offset) + directory_size > end)
        damaged(QStringLiteral("its directory lies outside it"));

    QList<Entry> entries;
    qsizetype at = directory_offset;
    for (int i = 0; i < count; ++i) {
        if (at + CENTRAL_SIZE > end || u32(archive, at) != CENTRAL_SIGNATURE)
            damaged(QStringLiteral("directory entry %1").arg(i + 1));
        Entry entry;
        entry.flags = u16(archive, at + 8);
        entry.method = u16(archive, at + 10);
        entry.crc = u32(archive, at + 16);
        entry.compressed = u32(archive, at + 20);
        entry.size = u32(archive, at + 24);
        const quint16 name_length = u16(archive, at + 28);
        const quint16 extra_length = u16(archive, at + 30);
        const quint16 comment_length = u16(archive, at + 32);
        entry.local_offset = u32(archive, at + 42);
        // The extra and comment lengths are only skipped over, never read.
        if (at + CENTRAL_SIZE + name_length > end)
            damaged(QStringLiteral("directory entry %1").arg(i + 1));
        entry.name = QString::fromUtf8(archive.mid(at + CENTRAL_SIZE, name_length));
        at += CENTRAL_SIZE + name_length + extra_length + comment_length;
        // Every entry is checked, not just the one asked for, so one entry with a path refuses the
        // whole archive.
        if (has_path(entry.name))
            throw Error(QStringLiteral("the archive holds an entry with a path ('%1'); Tunwick unpacks only a "
                                       "single '%2'")
                            .arg(entry.name, name));
        entries << entry;
    }

    const Entry *found = nullptr;
    for (const Entry &entry : entries) {
        if (entry.name == name) {
            // Two entries of the same name make the choice ambiguous, so the archive counts as
            // damaged.
            if (found)
                damaged(QStringLiteral("'%1' is in it twice").arg(name));
            found = &entry;
        }
    }
    if (!found)
        throw Error(QStringLiteral("the archive holds no '%1'").arg(name));
    if (found->flags & ENCRYPTED_FLAG)
        throw Error(QStringLiteral("'%1' in the archive is encrypted").arg(name));
    if (found->size == 0xFFFFFFFFu || found->compressed == 0xFFFFFFFFu)
        throw Error(QStringLiteral("the archive is in the ZIP64 form, which Tunwick does not read"));
    if (qint64(found->size) > max_size)
        throw Error(QStringLiteral("'%1' in the archive is larger than %2 MB").arg(name).arg(max_size / (1024 * 1024)));

    const qsizetype local = found->local_offset;
    // The local header must lie wholly before the directory.
    if (local + LOCAL_SIZE > directory_offset || u32(archive, local) != LOCAL_SIGNATURE)
        damaged(QStringLiteral("the entry of '%1'").arg(name));
    // The data follows the local header's own name and extra fields, whose lengths can differ from
    // the central record's.
    const qsizetype data = local + LOCAL_SIZE + u16(archive, local + 26) + u16(archive, local + 28);
    if (data + qint64(found->compressed) > directory_offset)
        damaged(QStringLiteral("the data of '%1'").arg(name));
    const QByteArray packed = archive.mid(data, found->compressed);

    QByteArray contents;
    if (found->method == STORED) {
        // A stored entry is copied as it is, so its two sizes must agree.
        if (found->compressed != found->size)
            damaged(QStringLiteral("the sizes of '%1'").arg(name));
        contents = packed;
    } else if (found->method == DEFLATED) {
        contents = inflate_raw(packed, found->size);
    } else {
        throw Error(QStringLiteral("'%1' in the archive is packed in a way Tunwick does not read (method %2)")
                        .arg(name)
                        .arg(found->method));
    }
    // Computed over the unpacked bytes, which catches damage that still unpacks to the right size.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(contents.constData()),
                            static_cast<uInt>(contents.size()));
    if (crc != found->crc)
        damaged(QStringLiteral("the checksum of '%1' does not match").arg(name));
    return contents;
}

} // namespace tunwick
