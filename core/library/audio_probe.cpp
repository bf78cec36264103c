/*
 * Reads a finished audio file's playing time with TagLib. A ".mp3" extension, in any letter case,
 * selects the MPEG reader, and every other extension selects the MP4 reader. check_audio_file
 * turns a missing length or a length too short against the source into an Error. A length that is
 * absent, zero or negative is treated as no length at all.
 */
#include "core/library/audio_probe.h"

#include "core/library/taglib_compat.h"
#include "core/platform/error.h"

#include <QFileInfo>

#include <mp4file.h>
#include <mpegproperties.h>
#include <xingheader.h>

#include <algorithm>

namespace tunwick {

namespace {

std::optional<double> length_of(const TagLib::AudioProperties *properties)
{
    if (!properties)
        return std::nullopt;
    const int milliseconds = properties->lengthInMilliseconds();
    // TagLib reports zero or less when it found no length; otherwise 1500 ms becomes 1.5 s.
    if (milliseconds <= 0)
        return std::nullopt;
    return milliseconds / 1000.0;
}

} // namespace

std::optional<double> audio_length_seconds(const QString &path)
{
    const taglib_compat::NativeFileName name(path);
    if (QFileInfo(path).suffix().compare(QLatin1String("mp3"), Qt::CaseInsensitive) == 0) {
        TagLib::MPEG::File file(name.get(), true, TagLib::AudioProperties::Accurate);
        if (!file.isValid() || !file.audioProperties())
            return std::nullopt;
        // The encoder's header counts the bytes of every frame: a file cut
        // short after it was written still claims the whole length.
        const TagLib::MPEG::XingHeader *header = file.audioProperties()->xingHeader();
        // Both sizes are compared as qint64. A file on disk shorter than the header's byte count
        // is treated as one that does not play.
        if (header && header->isValid() && header->totalSize() > 0
            && static_cast<qint64>(file.length()) < static_cast<qint64>(header->totalSize()))
            return std::nullopt;
        return length_of(file.audioProperties());
    }
    TagLib::MP4::File file(name.get(), true, TagLib::AudioProperties::Accurate);
    return file.isValid() ? length_of(file.audioProperties()) : std::nullopt;
}

void check_audio_file(const QString &path, double source_seconds)
{
    const std::optional<double> length = audio_length_seconds(path);
    if (!length)
        throw Error(
            QStringLiteral("the converted file does not play (it may be cut off): %1").arg(QFileInfo(path).fileName()));
    // A little shorter is normal (encoder padding, a last partial frame).
    const double tolerance = std::max(2.0, source_seconds * 0.03);
    // The tolerance is the larger of 2 s and 3% of the source. For a 200 s source it is 6 s, so a
    // 193.9 s file fails and a 194.5 s file passes; for a 30 s source it stays 2 s. A source
    // length of 0 skips this comparison, but the file must still open and report a length.
    if (source_seconds > 0 && *length + tolerance < source_seconds)
        throw Error(QStringLiteral("the converted file is cut off: it plays %1 s of %2 s")
                        .arg(QString::number(*length, 'f', 1), QString::number(source_seconds, 'f', 1)));
}

} // namespace tunwick
