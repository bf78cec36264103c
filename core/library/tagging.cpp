/*
 * Writes and reads back the tags of downloaded MP3 and MP4 files through TagLib. tag_file and
 * read_stored_tags choose the format by the ".mp3" extension alone. The MP3 path edits the ID3v2
 * tag frame by frame and the MP4 path sets item atoms, each write replacing what was stored under
 * the same frame id or atom. The readers fill StoredTags from those same frames and atoms, and
 * tags_match_track compares the result with a Track, so a caller can tell whether tagging would
 * change anything.
 */
#include "core/library/tagging.h"

#include "core/library/covers.h"
#include "core/library/taglib_compat.h"
#include "core/platform/error.h"

#include <QFileInfo>
#include <QUrl>

#include <attachedpictureframe.h>
#include <id3v2tag.h>
#include <mp4coverart.h>
#include <mp4file.h>
#include <mp4item.h>
#include <mp4tag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>
#include <unsynchronizedlyricsframe.h>
#include <urllinkframe.h>

#include <algorithm>
#include <tuple>
#include <utility>

namespace tunwick {

namespace {

using taglib_compat::to_taglib;

// A year counts when it is present and neither empty nor zero ("0", "0000").
std::optional<QString> _year_text(const std::optional<QString> &year)
{
    // An absent year yields nothing, and so does text that is blank or parses as zero.
    if (!year)
        return std::nullopt;
    const QString text = year->trimmed();
    bool numeric = false;
    const int value = text.toInt(&numeric);
    // "0000" parses as numeric zero and is dropped, while a non-numeric text such as "unknown" is
    // kept. " 1999 " is returned as "1999".
    if (text.isEmpty() || (numeric && value == 0))
        return std::nullopt;
    return text;
}

QString _file_label(const QString &path)
{
    return QFileInfo(path).fileName();
}

// "n", or "n/N" when the count is known; empty for no number.
QString _position_text(int number, int count = 0)
{
    // A zero or negative number gives empty text, which _set_optional_text_frame then skips. For
    // example, (3, 12) gives "3/12" and (3, 0) gives "3".
    if (number <= 0)
        return {};
    return count > 0 ? QStringLiteral("%1/%2").arg(number).arg(count) : QString::number(number);
}

// What FFmpeg writes into an MP3's ID3 tag besides the audio: the source
// container's global metadata as TXXX frames and its own name as TSSE.
const QStringList &_ffmpeg_leftover_descriptions()
{
    // The list is built once, on first use, and shared by every later call.
    static const QStringList descriptions = {
        QStringLiteral("major_brand"),   QStringLiteral("minor_version"), QStringLiteral("compatible_brands"),
        QStringLiteral("creation_time"), QStringLiteral("encoder"),
    };
    return descriptions;
}

constexpr char REPLAYGAIN_GAIN_NAME[] = "REPLAYGAIN_TRACK_GAIN";
constexpr char REPLAYGAIN_PEAK_NAME[] = "REPLAYGAIN_TRACK_PEAK";

// The MP4 freeform atoms, "----:{mean}:{name}".
constexpr char MP4_ISRC[] = "----:com.apple.iTunes:ISRC";
constexpr char MP4_LABEL[] = "----:com.apple.iTunes:LABEL";
constexpr char MP4_SOURCE[] = "----:com.apple.iTunes:SOURCE";
constexpr char MP4_REPLAYGAIN_GAIN[] = "----:com.apple.iTunes:REPLAYGAIN_TRACK_GAIN";
constexpr char MP4_REPLAYGAIN_PEAK[] = "----:com.apple.iTunes:REPLAYGAIN_TRACK_PEAK";

// The language code of lyrics in no known language.
constexpr char LYRICS_LANGUAGE[] = "XXX";

// Removes the TXXX frames whose description is one of these, in any letter case.
void _remove_user_text_frames(TagLib::ID3v2::Tag &tag, const QStringList &descriptions)
{
    // A copy: removing frames changes the tag's own list.
    const TagLib::ID3v2::FrameList frames = tag.frameList("TXXX");
    // The dynamic_cast skips any frame that is not a user text frame, and the description compare
    // ignores letter case.
    for (TagLib::ID3v2::Frame *frame : frames) {
        const auto *text = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
        if (text && descriptions.contains(taglib_compat::from_taglib(text->description()), Qt::CaseInsensitive))
            tag.removeFrame(frame, true);
    }
}

void _set_user_text_frame(TagLib::ID3v2::Tag &tag, const char *description, const QString &value)
{
    // Removing first leaves a single TXXX frame with this description. Because the match ignores
    // case, a "replaygain_track_gain" frame written by another tool is replaced too.
    _remove_user_text_frames(tag, {QString::fromLatin1(description)});
    tag.addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(
        TagLib::String(description), TagLib::StringList(to_taglib(value)), TagLib::String::UTF8));
}

// Replaces every frame with this id by one UTF-8 text frame, or by none when
// the value is empty.
void _set_text_frame(TagLib::ID3v2::Tag &tag, const char *id, const QString &value)
{
    // Every frame with the id is removed even when the new value is empty. That is how an empty
    // title clears TIT2.
    tag.removeFrames(TagLib::ByteVector(id));
    if (value.isEmpty())
        return;
    auto *frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(id), TagLib::String::UTF8);
    frame->setText(to_taglib(value));
    tag.addFrame(frame);
}

// The text frame of a field that is written only when it holds a value.
void _set_optional_text_frame(TagLib::ID3v2::Tag &tag, const char *id, const QString &value)
{
    // Unlike _set_text_frame, a blank value leaves the existing frames untouched, and any other
    // value is written trimmed.
    if (!value.trimmed().isEmpty())
        _set_text_frame(tag, id, value.trimmed());
}

void _set_cover_frame(TagLib::ID3v2::Tag &tag, const QByteArray &cover)
{
    const TagLib::String description(COVER_DESCRIPTION);
    // A copy: removing frames changes the tag's own list.
    const TagLib::ID3v2::FrameList pictures = tag.frameList("APIC");
    for (TagLib::ID3v2::Frame *frame : pictures) {
        const auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame);
        // Only pictures described "Cover" are replaced, so other APIC frames, such as a back
        // cover, stay beside the new one.
        if (picture && picture->description() == description)
            tag.removeFrame(frame, true);
    }
    auto *picture = new TagLib::ID3v2::AttachedPictureFrame();
    picture->setTextEncoding(TagLib::String::UTF8);
    const ImageKind kind = image_kind(cover);
    // A cover whose kind is not recognised is labelled as JPEG.
    picture->setMimeType(to_taglib(image_mime_type(kind == ImageKind::None ? ImageKind::Jpeg : kind)));
    picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    picture->setDescription(description);
    picture->setPicture(TagLib::ByteVector(cover.constData(), static_cast<unsigned int>(cover.size())));
    tag.addFrame(picture);
}

void _set_lyrics_frame(TagLib::ID3v2::Tag &tag, const QString &lyrics)
{
    const TagLib::ID3v2::FrameList frames = tag.frameList("USLT");
    for (TagLib::ID3v2::Frame *frame : frames) {
        const auto *existing = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame *>(frame);
        // Only lyrics frames with an empty description are replaced. Frames with a description
        // stay beside the new one.
        if (existing && existing->description().isEmpty())
            tag.removeFrame(frame, true);
    }
    auto *frame = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF8);
    frame->setLanguage(TagLib::ByteVector(LYRICS_LANGUAGE));
    frame->setText(to_taglib(lyrics));
    tag.addFrame(frame);
}

void _set_url_frame(TagLib::ID3v2::Tag &tag, const char *id, const QString &url)
{
    tag.removeFrames(TagLib::ByteVector(id));
    auto *frame = new TagLib::ID3v2::UrlLinkFrame(TagLib::ByteVector(id));
    // The caller has already percent-encoded the address with QUrl::toEncoded, so a non-ASCII
    // character reaches the Latin-1 frame as an escape.
    frame->setUrl(TagLib::String(url.toStdString(), TagLib::String::Latin1));
    tag.addFrame(frame);
}

void _tag_mp3_extras(TagLib::ID3v2::Tag &tag, const Track &track, const TagExtras &extras)
{
    // TSSE and the FFmpeg TXXX frames are removed on every write, whatever the track holds.
    tag.removeFrames("TSSE");
    _remove_user_text_frames(tag, _ffmpeg_leftover_descriptions());
    _set_optional_text_frame(tag, "TPE2", track.album_artist);
    _set_optional_text_frame(tag, "TRCK", _position_text(track.track_no, track.track_total));
    _set_optional_text_frame(tag, "TPOS", _position_text(track.disc_no));
    _set_optional_text_frame(tag, "TCON", track.genre);
    _set_optional_text_frame(tag, "TSRC", track.isrc.value_or(QString()));
    _set_optional_text_frame(tag, "TPUB", track.label);
    if (!extras.source_url.isEmpty())
        _set_url_frame(tag, "WOAS", QString::fromLatin1(QUrl(extras.source_url).toEncoded()));
    if (!extras.lyrics.trimmed().isEmpty())
        _set_lyrics_frame(tag, extras.lyrics);
    // Both ReplayGain values are written together, each replacing its earlier frame.
    if (extras.replaygain) {
        _set_user_text_frame(tag, REPLAYGAIN_GAIN_NAME, replaygain_gain_text(extras.replaygain->track_gain_db));
        _set_user_text_frame(tag, REPLAYGAIN_PEAK_NAME, replaygain_peak_text(extras.replaygain->track_peak));
    }
}

void _tag_mp3(const QString &path, const Track &track, const std::optional<QByteArray> &cover, const TagExtras &extras)
{
    const taglib_compat::NativeFileName name(path);
    TagLib::MPEG::File file(name.get(), false);
    if (!file.isValid())
        throw Error(QStringLiteral("Cannot open '%1' as MP3 to write its tags").arg(_file_label(path)),
                    FailureCause::TaggingFailed);
    // A file without a readable ID3v2 tag gets a new, empty one.
    TagLib::ID3v2::Tag *tag = file.ID3v2Tag(true);
    _set_text_frame(*tag, "TIT2", track.title);
    _set_text_frame(*tag, "TPE1", track.artists);
    _set_text_frame(*tag, "TALB", track.album);
    // Only a year that counts is written. An absent or zero year leaves an existing TDRC frame
    // untouched.
    if (const auto year = _year_text(track.year))
        _set_text_frame(*tag, "TDRC", *year);
    _tag_mp3_extras(*tag, track, extras);

    // ID3v2.4 by default; with a cover the whole tag goes out as ID3v2.3, whose
    // text frames TagLib then stores as UTF-16 with a byte order mark (the date
    // becomes TYER there, with TDAT for a day and month).
    int version = 4;
    if (cover) {
        _set_cover_frame(*tag, *cover);
        version = 3;
    }
    // A false result from saving is reported as an Error with the TaggingFailed cause, like a file
    // that cannot be opened.
    if (!taglib_compat::save_id3v2(file, version))
        throw Error(QStringLiteral("Cannot save the tags of '%1'").arg(_file_label(path)), FailureCause::TaggingFailed);
}

void _set_text_atom(TagLib::MP4::Tag &tag, const char *key, const QString &value)
{
    // An empty value removes the atom, which is how an empty title clears "©nam".
    if (value.isEmpty())
        tag.removeItem(key);
    else
        tag.setItem(key, TagLib::MP4::Item(TagLib::StringList(to_taglib(value))));
}

// The atom of a field that is written only when it holds a value.
void _set_optional_text_atom(TagLib::MP4::Tag &tag, const char *key, const QString &value)
{
    if (!value.trimmed().isEmpty())
        _set_text_atom(tag, key, value.trimmed());
}

TagLib::MP4::CoverArt::Format _mp4_image_format(const QByteArray &cover)
{
    // Every kind is handled, and both JPEG and an unrecognised kind fall through to JPEG.
    switch (image_kind(cover)) {
    case ImageKind::Png:
        return TagLib::MP4::CoverArt::PNG;
    case ImageKind::Webp:
        // MP4 has no image type for WebP.
        return TagLib::MP4::CoverArt::Unknown;
    case ImageKind::Jpeg:
    case ImageKind::None:
        break;
    }
    return TagLib::MP4::CoverArt::JPEG;
}

void _tag_mp4_extras(TagLib::MP4::Tag &tag, const Track &track, const TagExtras &extras)
{
    tag.removeItem("\251too");
    _set_optional_text_atom(tag, "aART", track.album_artist);
    // A negative total is clamped to 0, which means the count is unknown. Track 3 with a total of
    // -1 is stored as (3, 0).
    if (track.track_no > 0)
        tag.setItem("trkn", TagLib::MP4::Item(track.track_no, std::max(0, track.track_total)));
    if (track.disc_no > 0)
        tag.setItem("disk", TagLib::MP4::Item(track.disc_no, 0));
    _set_optional_text_atom(tag, "\251gen", track.genre);
    _set_optional_text_atom(tag, MP4_ISRC, track.isrc.value_or(QString()));
    _set_optional_text_atom(tag, MP4_LABEL, track.label);
    // Here the address is stored as given, without the percent-encoding the MP3 WOAS frame gets.
    _set_optional_text_atom(tag, MP4_SOURCE, extras.source_url);
    if (!extras.lyrics.trimmed().isEmpty())
        _set_text_atom(tag, "\251lyr", extras.lyrics);
    if (extras.replaygain) {
        _set_text_atom(tag, MP4_REPLAYGAIN_GAIN, replaygain_gain_text(extras.replaygain->track_gain_db));
        _set_text_atom(tag, MP4_REPLAYGAIN_PEAK, replaygain_peak_text(extras.replaygain->track_peak));
    }
}

void _tag_mp4(const QString &path, const Track &track, const std::optional<QByteArray> &cover, const TagExtras &extras)
{
    const taglib_compat::NativeFileName name(path);
    TagLib::MP4::File file(name.get(), false);
    // An invalid file and a file without a tag both end in the same error.
    TagLib::MP4::Tag *tag = file.isValid() ? file.tag() : nullptr;
    if (!tag)
        throw Error(QStringLiteral("Cannot open '%1' as MP4 to write its tags").arg(_file_label(path)),
                    FailureCause::TaggingFailed);
    // The atom names begin with U+00A9, one Latin-1 byte.
    _set_text_atom(*tag, "\251nam", track.title);
    _set_text_atom(*tag, "\251ART", track.artists);
    _set_text_atom(*tag, "\251alb", track.album);
    if (const auto year = _year_text(track.year))
        _set_text_atom(*tag, "\251day", *year);
    _tag_mp4_extras(*tag, track, extras);
    // "covr" is replaced by a list holding only this image. Without cover bytes, an existing
    // "covr" stays.
    if (cover) {
        TagLib::MP4::CoverArtList images;
        images.append(
            TagLib::MP4::CoverArt(_mp4_image_format(*cover),
                                  TagLib::ByteVector(cover->constData(), static_cast<unsigned int>(cover->size()))));
        tag->setItem("covr", TagLib::MP4::Item(images));
    }
    if (!file.save())
        throw Error(QStringLiteral("Cannot save the tags of '%1'").arg(_file_label(path)), FailureCause::TaggingFailed);
}

QString _frame_text(const TagLib::ID3v2::Tag &tag, const char *id)
{
    const TagLib::ID3v2::FrameList frames = tag.frameList(id);
    // Only the first frame with the id is read, as the frame's own text form.
    return frames.isEmpty() ? QString() : taglib_compat::from_taglib(frames.front()->toString());
}

// "n" or "n/N"
std::pair<int, int> _position_numbers(const QString &text)
{
    // "3/12" gives (3, 12). "3" gives (3, 0), because the missing second part converts to 0, and
    // text that doesn't parse also gives 0.
    const QStringList parts = text.split(QLatin1Char('/'));
    return {parts.value(0).trimmed().toInt(), parts.value(1).trimmed().toInt()};
}

StoredTags _read_mp3(const QString &path)
{
    const taglib_compat::NativeFileName name(path);
    TagLib::MPEG::File file(name.get(), false);
    // Read failures carry no FailureCause, unlike the write failures.
    if (!file.isValid())
        throw Error(QStringLiteral("Cannot open '%1' as MP3 to read its tags").arg(_file_label(path)));
    StoredTags stored;
    TagLib::ID3v2::Tag *tag = file.ID3v2Tag(false);
    if (!tag)
        return stored;
    stored.title = _frame_text(*tag, "TIT2");
    stored.artists = _frame_text(*tag, "TPE1");
    stored.album = _frame_text(*tag, "TALB");
    stored.album_artist = _frame_text(*tag, "TPE2");
    // When TDRC holds nothing, the year is taken from TYER instead.
    stored.year = _frame_text(*tag, "TDRC");
    if (stored.year.isEmpty())
        stored.year = _frame_text(*tag, "TYER");
    std::tie(stored.track_no, stored.track_total) = _position_numbers(_frame_text(*tag, "TRCK"));
    stored.disc_no = _position_numbers(_frame_text(*tag, "TPOS")).first;
    stored.genre = _frame_text(*tag, "TCON");
    stored.isrc = _frame_text(*tag, "TSRC");
    stored.label = _frame_text(*tag, "TPUB");
    const TagLib::ID3v2::FrameList pictures = tag->frameList("APIC");
    for (TagLib::ID3v2::Frame *frame : pictures) {
        const auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame);
        if (!picture || picture->picture().isEmpty())
            continue;
        const TagLib::ByteVector bytes = picture->picture();
        // The first non-empty picture is taken, then replaced by any later one described "Cover".
        // A "Cover" picture therefore wins wherever it sits, and if several are described "Cover",
        // the last one wins.
        if (!stored.cover || picture->description() == TagLib::String(COVER_DESCRIPTION))
            stored.cover = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    const TagLib::ID3v2::FrameList lyrics = tag->frameList("USLT");
    // Lyrics count when any USLT frame holds non-blank text, whatever its description or language.
    stored.has_lyrics = std::any_of(lyrics.begin(), lyrics.end(), [](const TagLib::ID3v2::Frame *frame) {
        return !taglib_compat::from_taglib(frame->toString()).trimmed().isEmpty();
    });
    // Only the presence of both frames is checked, not their values.
    stored.has_replaygain = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, REPLAYGAIN_GAIN_NAME)
        && TagLib::ID3v2::UserTextIdentificationFrame::find(tag, REPLAYGAIN_PEAK_NAME);
    return stored;
}

QString _atom_text(const TagLib::MP4::Tag &tag, const char *key)
{
    if (!tag.contains(key))
        return {};
    const TagLib::StringList list = tag.item(key).toStringList();
    return list.isEmpty() ? QString() : taglib_compat::from_taglib(list.front());
}

StoredTags _read_mp4(const QString &path)
{
    const taglib_compat::NativeFileName name(path);
    TagLib::MP4::File file(name.get(), false);
    TagLib::MP4::Tag *tag = file.isValid() ? file.tag() : nullptr;
    if (!tag)
        throw Error(QStringLiteral("Cannot open '%1' as MP4 to read its tags").arg(_file_label(path)));
    StoredTags stored;
    stored.title = _atom_text(*tag, "\251nam");
    stored.artists = _atom_text(*tag, "\251ART");
    stored.album = _atom_text(*tag, "\251alb");
    stored.album_artist = _atom_text(*tag, "aART");
    stored.year = _atom_text(*tag, "\251day");
    if (tag->contains("trkn")) {
        const TagLib::MP4::Item::IntPair pair = tag->item("trkn").toIntPair();
        stored.track_no = pair.first;
        stored.track_total = pair.second;
    }
    if (tag->contains("disk"))
        stored.disc_no = tag->item("disk").toIntPair().first;
    stored.genre = _atom_text(*tag, "\251gen");
    stored.isrc = _atom_text(*tag, MP4_ISRC);
    stored.label = _atom_text(*tag, MP4_LABEL);
    if (tag->contains("covr")) {
        const TagLib::MP4::CoverArtList images = tag->item("covr").toCoverArtList();
        // Only the first image of "covr" is read, and only when it holds bytes.
        if (!images.isEmpty() && !images.front().data().isEmpty()) {
            const TagLib::ByteVector bytes = images.front().data();
            stored.cover = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
        }
    }
    stored.has_lyrics = !_atom_text(*tag, "\251lyr").trimmed().isEmpty();
    stored.has_replaygain = tag->contains(MP4_REPLAYGAIN_GAIN) && tag->contains(MP4_REPLAYGAIN_PEAK);
    return stored;
}

} // namespace

StoredTags read_stored_tags(const QString &path)
{
    // This is the same case-insensitive extension test as tag_file's, so ".MP3" files are read as
    // MP3 too.
    if (QFileInfo(path).suffix().compare(QLatin1String("mp3"), Qt::CaseInsensitive) == 0)
        return _read_mp3(path);
    return _read_mp4(path);
}

bool tags_match_track(const StoredTags &tags, const Track &track)
{
    // The three fields that are always written are compared exactly, without trimming.
    if (tags.title != track.title || tags.artists != track.artists || tags.album != track.album)
        return false;
    // An ID3v2.3 tag keeps the year alone (TYER): the year decides.
    if (const auto year = _year_text(track.year); year && tags.year.left(4) != year->left(4))
        return false;
    const auto optional_matches = [](const QString &stored, const QString &wanted) {
        // A blank wanted value always passes. Otherwise the stored text must equal the trimmed
        // wanted text, matching the trimming applied when the value is written.
        return wanted.trimmed().isEmpty() || stored == wanted.trimmed();
    };
    if (!optional_matches(tags.album_artist, track.album_artist) || !optional_matches(tags.genre, track.genre)
        || !optional_matches(tags.isrc, track.isrc.value_or(QString())) || !optional_matches(tags.label, track.label))
        return false;
    if (track.track_no > 0) {
        // An MP3's "n" and an MP4's total of 0 both say no count.
        const int total = std::max(0, track.track_total);
        // A track with number 3 and total -1 expects a stored total of 0, which an MP3's "3" also
        // reads back as.
        if (tags.track_no != track.track_no || tags.track_total != total)
            return false;
    }
    // Only the disc number is compared, since no disc count is ever written.
    if (track.disc_no > 0 && tags.disc_no != track.disc_no)
        return false;
    return true;
}

QString replaygain_gain_text(double gain_db)
{
    // QString::number, unlike printf, never writes a decimal comma.
    QString number = QString::number(gain_db, 'f', 2);
    // A small negative gain such as -0.001 rounds to "-0.00". The size check limits this to
    // exactly that text, which becomes "0.00" and then "+0.00 dB".
    if (number.startsWith(QLatin1String("-0.00")) && number.size() == 5)
        number = QStringLiteral("0.00");
    // Non-negative numbers get a "+" sign, so 1.049 gives "+1.05 dB" and -3.2 gives "-3.20 dB".
    return (number.startsWith(QLatin1Char('-')) ? number : QLatin1Char('+') + number) + QStringLiteral(" dB");
}

QString replaygain_peak_text(double peak)
{
    // The peak is written with six decimals, so 0.9885531 gives "0.988553".
    return QString::number(peak, 'f', 6);
}

void tag_file(const QString &path, const Track &track, const std::optional<QByteArray> &cover, const TagExtras &extras)
{
    // Any extension other than "mp3", including no extension at all, goes to the MP4 writer.
    if (QFileInfo(path).suffix().compare(QLatin1String("mp3"), Qt::CaseInsensitive) == 0)
        _tag_mp3(path, track, cover, extras);
    else
        _tag_mp4(path, track, cover, extras);
}

} // namespace tunwick
