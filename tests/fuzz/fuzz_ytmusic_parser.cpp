// Feeds arbitrary bytes to the reader of YouTube Music's search answers and to
// the HTTP error wording: neither may crash, hang or report a multi-line error.
//
// Build and run (clang, libFuzzer with ASan and UBSan), seeded with the sample answers:
//   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DTUNWICK_FUZZ=ON -DTUNWICK_BUILD_TESTS=OFF -DTUNWICK_BENCH=OFF
//   cmake --build build/fuzz --target fuzz_ytmusic_parser
//   mkdir -p build/fuzz/corpus && cp ../shared/fixtures/ytmusic/*.json build/fuzz/corpus/
//   build/fuzz/tests/fuzz/fuzz_ytmusic_parser build/fuzz/corpus -dict=tests/fuzz/ytmusic.dict -max_total_time=180

#include "core/search/ytmusic_parser.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const tunwick::YTMusicParse parsed = tunwick::parse_ytmusic_search(body);
    if (parsed.error.contains(QLatin1Char('\n')))
        std::abort();

    QList<tunwick::SearchAnswer> answers;
    QSet<QString> seen;
    tunwick::append_ytmusic_answers(answers, seen, parsed.page, QStringLiteral("songs"), 24);
    QSet<QString> ids;
    for (const tunwick::SearchAnswer &answer : answers) {
        if (!tunwick::is_video_id(answer.videoId) || ids.contains(answer.videoId))
            std::abort();
        ids.insert(answer.videoId);
    }
    const QString error = tunwick::ytmusic_http_error(400, body);
    if (error.contains(QLatin1Char('\n')))
        std::abort();
    return 0;
}
