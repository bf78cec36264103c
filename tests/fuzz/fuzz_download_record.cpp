// libFuzzer target for the download record reader: the record is a file in the
// output folder, so anything may be in it.
//
// Build (from the source folder; needs clang and libclang-rt-14-dev):
//   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DTUNWICK_FUZZ=ON -DTUNWICK_BUILD_TESTS=OFF -DTUNWICK_BENCH=OFF && cmake --build build/fuzz --target fuzz_download_record
// Run (new inputs go to the first folder; the seeds in tests/fuzz/corpus/download_record are read only):
//   mkdir -p build/fuzz/record-corpus && build/fuzz/tests/fuzz/fuzz_download_record -max_total_time=180 \
//       -max_len=8192 build/fuzz/record-corpus tests/fuzz/corpus/download_record
//
// Besides crashes and sanitizer reports, the target aborts when an entry breaks
// the reader's promise: every file name it hands out is a plain name inside
// the folder (no separator, no colon, no control character, not "." or "..").

#include "core/library/download_record.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto entries = tunwick::parse_download_record(bytes);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QString &name = it->file_name;
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            std::abort();
        for (const QChar c : name) {
            if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20)
                std::abort();
        }
    }
    return 0;
}
