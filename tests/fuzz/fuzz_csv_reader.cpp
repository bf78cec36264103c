// libFuzzer target for the CSV table reader and header recognition.
//
// Build (from the source folder; needs clang and libclang-rt-14-dev):
//   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DTUNWICK_FUZZ=ON -DTUNWICK_BUILD_TESTS=OFF -DTUNWICK_BENCH=OFF && cmake --build build/fuzz --target fuzz_csv_reader
// Run (new inputs go to the first folder; the seeds in tests/fuzz/corpus/csv_reader are read only):
//   mkdir -p build/fuzz/csv-corpus && build/fuzz/tests/fuzz/fuzz_csv_reader -max_total_time=180 \
//       -max_len=4096 build/fuzz/csv-corpus tests/fuzz/corpus/csv_reader
//
// The first input byte picks the reader options; the rest is the file. Besides
// crashes and sanitizer reports, the target aborts when a table breaks the
// reader's promises: every row has one cell per column, and whatever the
// strict mode reads, the tolerant mode reads the same way.

#include "core/import/csv_import.h"
#include "core/import/csv_reader.h"
#include "core/platform/error.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check_shape(const tunwick::CsvTable &table)
{
    for (const QStringList &row : table.rows) {
        if (row.size() != table.columns.size())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));

    tunwick::CsvReadOptions options;
    options.separator = (selector & 1) ? QLatin1Char(';') : QLatin1Char(',');
    options.skip_bom = (selector & 2) != 0;

    bool strict_ok = false;
    tunwick::CsvTable strict;
    try {
        options.tolerant = false;
        strict = tunwick::read_csv_table(bytes, options);
        strict_ok = true;
        check_shape(strict);
    } catch (const tunwick::Error &) { }

    try {
        options.tolerant = true;
        const tunwick::CsvTable tolerant = tunwick::read_csv_table(bytes, options);
        check_shape(tolerant);
        if (strict_ok && !(tolerant == strict))
            std::abort();

        const tunwick::CsvTable normalized = tunwick::_normalize_headers(tolerant);
        if (normalized.columns.size() != tolerant.columns.size() || normalized.rows != tolerant.rows)
            std::abort();

        tunwick::PlaylistTable playlist;
        static_cast<tunwick::CsvTable &>(playlist) = normalized;
        (void)tunwick::tracks_from_csv(playlist, QStringLiteral("x"));
        (void)tunwick::tracks_from_csv(playlist);
    } catch (const tunwick::Error &) {
        if (strict_ok)
            std::abort();
    }
    return 0;
}
