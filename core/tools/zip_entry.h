#pragma once

// The one program of a release archive. Deno ships as a zip that holds the
// single file "deno" ("deno.exe" on Windows); only that entry is unpacked,
// and an archive that holds any entry with a folder part ("bin/deno",
// "../deno") is refused whole: nothing of it is written anywhere.

#include <QByteArray>
#include <QString>

namespace tunwick {

// The contents of the entry named exactly name in the zip archive bytes, at
// most max_size bytes once unpacked. Stored and deflated entries are read; the
// CRC-32 is checked. Throws Error naming the fault: an entry with a path, no
// such entry, an entry larger than max_size, a damaged or unsupported archive.
QByteArray unpack_single_entry(const QByteArray &archive, const QString &name, qint64 max_size);

} // namespace tunwick
