/*
 * Opens a finished MP3 or M4A with TagLib and turns its ID3v2 frames or MP4 atoms into one TagMap
 * under shared names, so a test compares both kinds alike. Each reader returns an empty map when
 * the file or its tag cannot be read, and can also list every frame id or atom key, sorted.
 * read_file_tags picks the reader by extension, and read_cover returns the first embedded picture
 * of either kind.
 */
#include "support/tag_reading.h"

#include "core/library/taglib_compat.h"

#include <attachedpictureframe.h>
#include <id3v2tag.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>
#include <unsynchronizedlyricsframe.h>
#include <urllinkframe.h>

namespace tunwick::testing {

using taglib_compat::from_taglib;
using taglib_compat::NativeFileName;

namespace {

// Only the first frame with that id is read; an absent frame gives an empty string, which
// add_id3_text then leaves out of the map.
QString text_frame(TagLib::ID3v2::Tag *tag, const char *id)
{
    const TagLib::ID3v2::FrameList frames = tag->frameList(id);
    return frames.isEmpty() ? QString() : from_taglib(frames.front()->toString());
}

QString mp4_text(TagLib::MP4::Tag *tag, const char *key)
{
    if (!tag->contains(key))
        return QStringLiteral("<none>");
    const TagLib::StringList values = tag->item(key).toStringList();
    return values.isEmpty() ? QString() : from_taglib(values.front());
}

void add_id3_text(TagMap &tags, TagLib::ID3v2::Tag *tag, const char *id, const QString &name)
{
    const QString value = text_frame(tag, id);
    if (!value.isEmpty())
        tags.insert(name, value);
}

// With a total of 0 only the number is given: (3, 12) reads "3/12" and (3, 0) reads "3".
QString mp4_pair(const TagLib::MP4::Item &item)
{
    const TagLib::MP4::Item::IntPair pair = item.toIntPair();
    return pair.second > 0 ? QStringLiteral("%1/%2").arg(pair.first).arg(pair.second) : QString::number(pair.first);
}

} // namespace

TagMap read_id3_tags(const QString &path, QStringList *frame_ids)
{
    TagMap tags;
    const NativeFileName name(path);
    // The false tells TagLib not to read audio properties, which tags do not need.
    TagLib::MPEG::File file(name.get(), false);
    // The false keeps TagLib from creating an empty ID3v2 tag, so a file without one returns an
    // empty map.
    TagLib::ID3v2::Tag *tag = file.ID3v2Tag(false);
    if (!file.isValid() || !tag)
        return tags;
    add_id3_text(tags, tag, "TIT2", QStringLiteral("title"));
    add_id3_text(tags, tag, "TPE1", QStringLiteral("artist"));
    add_id3_text(tags, tag, "TALB", QStringLiteral("album"));
    add_id3_text(tags, tag, "TPE2", QStringLiteral("album artist"));
    add_id3_text(tags, tag, "TDRC", QStringLiteral("date"));
    add_id3_text(tags, tag, "TRCK", QStringLiteral("track"));
    add_id3_text(tags, tag, "TPOS", QStringLiteral("disc"));
    add_id3_text(tags, tag, "TCON", QStringLiteral("genre"));
    add_id3_text(tags, tag, "TSRC", QStringLiteral("isrc"));
    add_id3_text(tags, tag, "TPUB", QStringLiteral("label"));
    // QMap::insert replaces, so when several WOAS, USLT or TXXX frames share a name, the last one
    // wins.
    for (TagLib::ID3v2::Frame *frame : tag->frameList("WOAS"))
        if (const auto *url = dynamic_cast<TagLib::ID3v2::UrlLinkFrame *>(frame))
            tags.insert(QStringLiteral("source"), from_taglib(url->url()));
    for (TagLib::ID3v2::Frame *frame : tag->frameList("USLT"))
        if (const auto *lyrics = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame *>(frame))
            tags.insert(QStringLiteral("lyrics"), from_taglib(lyrics->text()));
    // A TXXX frame's first field is its description, so the value is the second; a frame holding
    // only a description maps to empty text.
    for (TagLib::ID3v2::Frame *frame : tag->frameList("TXXX"))
        if (const auto *text = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame))
            tags.insert(QStringLiteral("TXXX:") + from_taglib(text->description()),
                        text->fieldList().size() > 1 ? from_taglib(text->fieldList()[1]) : QString());
    if (frame_ids) {
        for (const TagLib::ID3v2::Frame *frame : tag->frameList())
            frame_ids->append(QString::fromLatin1(QByteArray(frame->frameID().data(), 4)));
        frame_ids->sort();
    }
    return tags;
}

TagMap read_mp4_tags(const QString &path, QStringList *keys)
{
    TagMap tags;
    const NativeFileName name(path);
    TagLib::MP4::File file(name.get(), false);
    if (!file.isValid() || !file.tag())
        return tags;
    TagLib::MP4::Tag *tag = file.tag();
    // ReplayGain atoms take the ID3 "TXXX:" names, so both kinds compare under one key.
    const QList<QPair<const char *, QString>> texts = {
        {"\251nam", QStringLiteral("title")},
        {"\251ART", QStringLiteral("artist")},
        {"\251alb", QStringLiteral("album")},
        {"aART", QStringLiteral("album artist")},
        {"\251day", QStringLiteral("date")},
        {"\251gen", QStringLiteral("genre")},
        {"----:com.apple.iTunes:ISRC", QStringLiteral("isrc")},
        {"----:com.apple.iTunes:LABEL", QStringLiteral("label")},
        {"----:com.apple.iTunes:SOURCE", QStringLiteral("source")},
        {"\251lyr", QStringLiteral("lyrics")},
        {"----:com.apple.iTunes:REPLAYGAIN_TRACK_GAIN", QStringLiteral("TXXX:REPLAYGAIN_TRACK_GAIN")},
        {"----:com.apple.iTunes:REPLAYGAIN_TRACK_PEAK", QStringLiteral("TXXX:REPLAYGAIN_TRACK_PEAK")},
    };
    for (const auto &[key, tag_name] : texts)
        if (tag->contains(key))
            tags.insert(tag_name, mp4_text(tag, key));
    if (tag->contains("trkn"))
        tags.insert(QStringLiteral("track"), mp4_pair(tag->item("trkn")));
    if (tag->contains("disk"))
        tags.insert(QStringLiteral("disc"), mp4_pair(tag->item("disk")));
    if (keys) {
        for (const auto &entry : tag->itemMap())
            keys->append(from_taglib(entry.first));
        keys->sort();
    }
    return tags;
}

TagMap read_file_tags(const QString &path)
{
    // Any path not ending in ".mp3", in any case, is read as MP4; a file TagLib then rejects gives
    // an empty map.
    return path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive) ? read_id3_tags(path) : read_mp4_tags(path);
}

QByteArray read_cover(const QString &path)
{
    const NativeFileName name(path);
    if (path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive)) {
        TagLib::MPEG::File file(name.get(), false);
        TagLib::ID3v2::Tag *tag = file.ID3v2Tag(false);
        if (!file.isValid() || !tag)
            return {};
        // The first APIC frame is returned whatever its picture type.
        for (TagLib::ID3v2::Frame *frame : tag->frameList("APIC"))
            if (const auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame))
                return QByteArray(picture->picture().data(), int(picture->picture().size()));
        return {};
    }
    TagLib::MP4::File file(name.get(), false);
    if (!file.isValid() || !file.tag() || !file.tag()->contains("covr"))
        return {};
    const TagLib::MP4::CoverArtList images = file.tag()->item("covr").toCoverArtList();
    return images.isEmpty() ? QByteArray()
                            : QByteArray(images.front().data().data(), int(images.front().data().size()));
}

} // namespace tunwick::testing
