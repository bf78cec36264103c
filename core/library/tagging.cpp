#include "core/library/tagging.h"

#include "core/platform/error.h"
#include "core/library/taglib_compat.h"

#include <QFileInfo>

#include <attachedpictureframe.h>
#include <id3v2tag.h>
#include <mp4coverart.h>
#include <mp4file.h>
#include <mp4item.h>
#include <mp4tag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>

namespace tunwick {

namespace {

using taglib_compat::to_taglib;

// A year counts when it is present and neither empty nor zero ("0", "0000").
std::optional<QString> _year_text(const std::optional<QString> &year)
{
    if (!year)
        return std::nullopt;
    const QString text = year->trimmed();
    bool numeric = false;
    const int value = text.toInt(&numeric);
    if (text.isEmpty() || (numeric && value == 0))
        return std::nullopt;
    return text;
}

QString _file_label(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Replaces every frame with this id by one UTF-8 text frame, or by none when
// the value is empty.
void _set_text_frame(TagLib::ID3v2::Tag &tag, const char *id, const QString &value)
{
    tag.removeFrames(TagLib::ByteVector(id));
    if (value.isEmpty())
        return;
    auto *frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(id), TagLib::String::UTF8);
    frame->setText(to_taglib(value));
    tag.addFrame(frame);
}

void _set_cover_frame(TagLib::ID3v2::Tag &tag, const QByteArray &cover)
{
    const TagLib::String description(COVER_DESCRIPTION);
    // A copy: removing frames changes the tag's own list.
    const TagLib::ID3v2::FrameList pictures = tag.frameList("APIC");
    for (TagLib::ID3v2::Frame *frame : pictures) {
        const auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame);
        if (picture && picture->description() == description)
            tag.removeFrame(frame, true);
    }
    auto *picture = new TagLib::ID3v2::AttachedPictureFrame();
    picture->setTextEncoding(TagLib::String::UTF8);
    picture->setMimeType("image/jpeg");
    picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    picture->setDescription(description);
    picture->setPicture(TagLib::ByteVector(cover.constData(), static_cast<unsigned int>(cover.size())));
    tag.addFrame(picture);
}

void _tag_mp3(const QString &path, const Track &track, const std::optional<QByteArray> &cover)
{
    const taglib_compat::NativeFileName name(path);
    TagLib::MPEG::File file(name.get(), false);
    if (!file.isValid())
        throw Error(QStringLiteral("Cannot open '%1' as MP3 to write its tags").arg(_file_label(path)));
    // A file without a readable ID3v2 tag gets a new, empty one.
    TagLib::ID3v2::Tag *tag = file.ID3v2Tag(true);
    _set_text_frame(*tag, "TIT2", track.title);
    _set_text_frame(*tag, "TPE1", track.artists);
    _set_text_frame(*tag, "TALB", track.album);
    if (const auto year = _year_text(track.year))
        _set_text_frame(*tag, "TDRC", *year);

    // ID3v2.4 by default; with a cover the whole tag goes out as ID3v2.3, whose
    // text frames TagLib then stores as UTF-16 with a byte order mark (the year
    // becomes TYER there).
    int version = 4;
    if (cover) {
        _set_cover_frame(*tag, *cover);
        version = 3;
    }
    if (!taglib_compat::save_id3v2(file, version))
        throw Error(QStringLiteral("Cannot save the tags of '%1'").arg(_file_label(path)));
}

void _set_text_atom(TagLib::MP4::Tag &tag, const char *key, const QString &value)
{
    if (value.isEmpty())
        tag.removeItem(key);
    else
        tag.setItem(key, TagLib::MP4::Item(TagLib::StringList(to_taglib(value))));
}

void _tag_mp4(const QString &path, const Track &track, const std::optional<QByteArray> &cover)
{
    const taglib_compat::NativeFileName name(path);
    TagLib::MP4::File file(name.get(), false);
    TagLib::MP4::Tag *tag = file.isValid() ? file.tag() : nullptr;
    if (!tag)
        throw Error(QStringLiteral("Cannot open '%1' as MP4 to write its tags").arg(_file_label(path)));
    // The atom names begin with U+00A9, one Latin-1 byte.
    _set_text_atom(*tag, "\251nam", track.title);
    _set_text_atom(*tag, "\251ART", track.artists);
    _set_text_atom(*tag, "\251alb", track.album);
    if (const auto year = _year_text(track.year))
        _set_text_atom(*tag, "\251day", *year);
    if (cover) {
        TagLib::MP4::CoverArtList images;
        images.append(TagLib::MP4::CoverArt(
            TagLib::MP4::CoverArt::JPEG,
            TagLib::ByteVector(cover->constData(), static_cast<unsigned int>(cover->size()))));
        tag->setItem("covr", TagLib::MP4::Item(images));
    }
    if (!file.save())
        throw Error(QStringLiteral("Cannot save the tags of '%1'").arg(_file_label(path)));
}

} // namespace

void tag_file(const QString &path, const Track &track, const std::optional<QByteArray> &cover)
{
    if (QFileInfo(path).suffix().compare(QLatin1String("mp3"), Qt::CaseInsensitive) == 0)
        _tag_mp3(path, track, cover);
    else
        _tag_mp4(path, track, cover);
}

} // namespace tunwick
