/*
 * Tests that tag_file writes title, artist, album, year, cover and export extras into MP3 and M4A
 * files as expected, checking each result both through TagLib and by parsing the file's raw bytes.
 * initTestCase encodes short noise files once with FFmpeg into a shared temporary tree. Each test
 * copies one of those files into its own tree before tagging, so no test sees another's changes.
 * read_id3, read_mp4 and raw_id3 turn a tagged file into plain values, and ffprobe serves as a
 * second, independent reader for the texts. Each data-driven test pairs a *_data slot with the
 * slot of the same name that fetches its columns.
 */
#include "core/import/csv_import.h"
#include "core/library/tagging.h"
#include "core/library/taglib_compat.h"
#include "core/platform/error.h"
#include "core/platform/process.h"
#include "support/tag_reading.h"
#include "support/temp_tree.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <attachedpictureframe.h>
#include <id3v2header.h>
#include <id3v2tag.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>
#include <unsynchronizedlyricsframe.h>
#include <urllinkframe.h>

using namespace tunwick;
using tunwick::taglib_compat::from_taglib;
using tunwick::taglib_compat::NativeFileName;
using tunwick::testing::read_id3_tags;
using tunwick::testing::read_mp4_tags;
using tunwick::testing::TagMap;
using tunwick::testing::TempTree;

namespace {

// Returns the whole file, or an empty array when it cannot be opened, so a missing file and an
// empty one compare equal; unusable_files_fail relies on this for paths that never existed.
QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Builds a cover of size bytes, all fill except a fixed three-byte prefix that
// mp3_with_cover_is_id3v23_in_utf16 expects tag_file to store as image/jpeg. The fill byte makes
// two covers of equal size distinguishable. size must be at least 3.
QByteArray cover_of(int size, char fill)
{
    QByteArray bytes(size, fill);
    bytes[0] = char(0xFF);
    bytes[1] = char(0xD8);
    bytes[2] = char(0xFF);
    return bytes;
}

// Every track gets the same ISRC, a one-second duration and track number 7, which
// mp3_without_cover_is_id3v24 checks come back as the isrc value and a single TRCK frame. year
// defaults to absent, so no date should be written.
Track make_track(const QString &title, const QString &artists, const QString &album,
                 std::optional<QString> year = std::nullopt)
{
    Track track;
    track.title = title;
    track.artists = artists;
    track.album = album;
    track.year = std::move(year);
    track.isrc = QStringLiteral("USAAA2400001");
    track.duration_ms = 1000;
    track.track_no = 7;
    return track;
}

// The ID3v2 tag at the start of a file as raw frames, read without TagLib.
struct RawId3
{
    // Stays 0 when the file has no ID3 header, so a missing tag fails every version comparison in
    // the tests.
    int major_version = 0;
    // Frames in file order with duplicates kept, so two TXXX frames appear as two entries.
    QList<QPair<QByteArray, QByteArray>> frames; // id, body

    // All bodies of frames with this four-character id, in file order. The list is empty when
    // there are none, so value(0) yields an empty array instead of failing.
    QList<QByteArray> bodies(const QByteArray &id) const
    {
        QList<QByteArray> found;
        for (const auto &frame : frames)
            if (frame.first == id)
                found.append(frame.second);
        return found;
    }
    // Every frame id in file order, used to check that a frame is present at all.
    QList<QByteArray> ids() const
    {
        QList<QByteArray> found;
        for (const auto &frame : frames)
            found.append(frame.first);
        return found;
    }
};

// Reads a 28-bit synchsafe integer: four bytes of which only the low seven bits count. Bytes 00 00
// 02 01 give (2 << 7) | 1 = 257. The caller must make sure four bytes exist from at.
quint32 synchsafe(const QByteArray &bytes, int at)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 7) | (quint8(bytes[at + i]) & 0x7F);
    return value;
}

// Plain 32-bit big-endian read, used for ID3v2.3 frame sizes; bytes 00 00 01 00 give 256.
quint32 big_endian(const QByteArray &bytes, int at)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

// Walks the ID3v2 header and frames directly, so the tests see the exact version, encoding bytes
// and frame ids that were written, without TagLib normalising them. The tag size, synchsafe at
// offset 6, excludes the 10-byte header, hence end = 10 + size. Each frame has a 10-byte header:
// four id bytes, four size bytes and two flag bytes that are skipped.
RawId3 raw_id3(const QString &path)
{
    RawId3 tag;
    const QByteArray bytes = file_bytes(path);
    // A file without the ID3 marker, such as bare.mp3, yields major_version 0 and no frames.
    if (!bytes.startsWith("ID3") || bytes.size() < 10)
        return tag;
    tag.major_version = bytes[3];
    const int end = 10 + int(synchsafe(bytes, 6));
    int at = 10;
    // A zero byte where an id should start marks padding after the last frame. Fewer than ten
    // bytes left before end cannot hold a frame header. Either case ends the walk.
    while (at + 10 <= end && bytes[at] != 0) {
        const QByteArray id = bytes.mid(at, 4);
        // ID3v2.4 stores frame sizes synchsafe, but ID3v2.3 stores them as plain integers. Reading
        // a v2.3 size of 200 (00 00 00 C8) as synchsafe would give 72 and misplace every following
        // frame.
        const int size = int(tag.major_version == 4 ? synchsafe(bytes, at + 4) : big_endian(bytes, at + 4));
        tag.frames.append({id, bytes.mid(at + 10, size)});
        at += 10 + size;
    }
    return tag;
}

// True when the two bytes at the offset are either UTF-16 byte order mark, little- or big-endian.
// mid past the end yields a shorter array and so false.
bool has_utf16_bom(const QByteArray &bytes, int at)
{
    return bytes.mid(at, 2) == QByteArray("\xFF\xFE") || bytes.mid(at, 2) == QByteArray("\xFE\xFF");
}

// Full path of an executable found on the system path, or an empty string; initTestCase uses the
// empty result to skip everything when FFmpeg's tools are absent.
QString tool(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

QJsonObject ffprobe_tags(const QString &path)
{
    const ProcessResult result = run_process(
        tool(QStringLiteral("ffprobe")),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("format_tags=title,artist,album"), QStringLiteral("-of"), QStringLiteral("json"), path},
        ProcessOptions{60000, nullptr, std::nullopt, QString()});
    return QJsonDocument::fromJson(result.out.toUtf8())
        .object()
        .value(QStringLiteral("format"))
        .toObject()
        .value(QStringLiteral("tags"))
        .toObject();
}

// Text of the first frame with the id, or an empty string when the tag has none; later frames with
// the same id are ignored.
QString text_frame(TagLib::ID3v2::Tag *tag, const char *id)
{
    const TagLib::ID3v2::FrameList frames = tag->frameList(id);
    return frames.isEmpty() ? QString() : from_taglib(frames.front()->toString());
}

// What TagLib reads back from an MP3's ID3v2 tag.
struct Id3Reading
{
    // 0 means the file had no readable ID3v2 tag.
    int major_version = 0;
    QString title, artist, album, date, genre;
    // Number of separate values in the first TPE1 frame. A result of 1 shows that several artists
    // were stored as one joined text, not as a list.
    int artist_values = 0;
    // Descriptions of every APIC frame in tag order, so tests can see that exactly one picture is
    // described as Cover.
    QList<QString> picture_descriptions;
    QByteArray cover, cover_mime;
    // -1 until a picture described as Cover is found.
    int cover_type = -1;
};

// Opens the MP3 without reading audio properties and without creating a tag, and never saves, so
// reading leaves the file as it is. Returns the default reading, with version 0 and empty texts,
// when the file is invalid or has no ID3v2 tag.
Id3Reading read_id3(const QString &path)
{
    Id3Reading reading;
    const NativeFileName name(path);
    TagLib::MPEG::File file(name.get(), false);
    TagLib::ID3v2::Tag *tag = file.ID3v2Tag(false);
    if (!file.isValid() || !tag)
        return reading;
    reading.major_version = int(tag->header()->majorVersion());
    reading.title = text_frame(tag, "TIT2");
    reading.artist = text_frame(tag, "TPE1");
    reading.album = text_frame(tag, "TALB");
    reading.date = text_frame(tag, "TDRC");
    reading.genre = text_frame(tag, "TCON");
    // TextIdentificationFrame keeps each value as a field. The cast fails only for a TPE1 frame of
    // another type, which then counts as zero values.
    if (!tag->frameList("TPE1").isEmpty()) {
        const auto *artists = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(tag->frameList("TPE1").front());
        reading.artist_values = artists ? int(artists->fieldList().size()) : 0;
    }
    for (TagLib::ID3v2::Frame *frame : tag->frameList("APIC")) {
        const auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame);
        if (!picture)
            continue;
        reading.picture_descriptions.append(from_taglib(picture->description()));
        // Only the picture described exactly as Cover is taken as the cover; if several had that
        // description, the last one read would win.
        if (picture->description() == TagLib::String("Cover")) {
            reading.cover = QByteArray(picture->picture().data(), int(picture->picture().size()));
            reading.cover_mime = QByteArray(picture->mimeType().toCString());
            reading.cover_type = int(picture->type());
        }
    }
    return reading;
}

struct Mp4Reading
{
    // Set only once TagLib has opened the file and found a tag; the texts mean nothing otherwise.
    bool valid = false;
    QString title, artist, album, date, genre;
    // Format code of every covr image, so a duplicated cover shows up as two entries; cover holds
    // only the first image's bytes.
    QList<int> cover_formats;
    QByteArray cover;
};

QString mp4_text(TagLib::MP4::Tag *tag, const char *key)
{
    if (!tag->contains(key))
        return QStringLiteral("<none>");
    const TagLib::StringList values = tag->item(key).toStringList();
    return values.isEmpty() ? QString() : from_taglib(values.front());
}

// Like read_id3, opens without audio properties and only reads; valid stays false when TagLib
// cannot parse the file as MP4.
Mp4Reading read_mp4(const QString &path)
{
    Mp4Reading reading;
    const NativeFileName name(path);
    TagLib::MP4::File file(name.get(), false);
    if (!file.isValid() || !file.tag())
        return reading;
    TagLib::MP4::Tag *tag = file.tag();
    reading.valid = true;
    reading.title = mp4_text(tag, "\251nam");
    reading.artist = mp4_text(tag, "\251ART");
    reading.album = mp4_text(tag, "\251alb");
    reading.date = mp4_text(tag, "\251day");
    reading.genre = mp4_text(tag, "\251gen");
    if (tag->contains("covr")) {
        const TagLib::MP4::CoverArtList images = tag->item("covr").toCoverArtList();
        for (const TagLib::MP4::CoverArt &image : images)
            reading.cover_formats.append(int(image.format()));
        if (!images.isEmpty())
            reading.cover = QByteArray(images.front().data().data(), int(images.front().data().size()));
    }
    return reading;
}

// The first track of a fixture export.
Track first_track_of(const QString &fixture)
{
    // Loads the CSV from the fixtures directory set at build time and parses it. value(0) yields a
    // default Track when there are no rows, which export_tags catches by requiring a title.
    return tracks_from_csv(load_csv(QStringLiteral(TUNWICK_CSV_FIXTURES_DIR "/") + fixture)).value(0);
}

} // namespace

// Owns the generated source files for the whole run. initTestCase fills the four source paths, and
// each test copies from them, so a test that tags a file cannot change what another test starts
// from. Every path is empty until initTestCase has run.
class TestTagging : public QObject
{
    Q_OBJECT

    TempTree _sources;
    // Sources encoded by initTestCase. encode returns an empty path on failure, which initTestCase
    // rejects before any test runs.
    QString _mp3, _mp3_without_tag, _m4a;

    // A fresh copy of one of the generated sources under a new name.
    QString copy_of(const QString &source, TempTree &tree, const QString &name)
    {
        // Each test passes a fresh tree, so the name is free in it.
        const QString target = tree.path(name);
        QFile::copy(source, target);
        // Gives the owner read and write access so tag_file can save the copy, whatever mode the
        // source had.
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return target;
    }

    // MP3 converted from the M4A source. It carries FFmpeg's extra frames, and export_tags checks
    // that tag_file drops them.
    QString _mp3_from_m4a;

    // Runs FFmpeg with the output path appended last and returns that path only when FFmpeg exited
    // with status 0 and the file exists. Otherwise it returns an empty string, which callers check
    // with QVERIFY.
    QString ffmpeg(const QStringList &args, const QString &path)
    {
        const ProcessResult result = run_process(tool(QStringLiteral("ffmpeg")), args + QStringList{path},
                                                 ProcessOptions{120000, nullptr, std::nullopt, QString()});
        return result.exit_status == 0 && QFile::exists(path) ? path : QString();
    }

    // Encodes one second of generated noise into name in the source tree, with FFmpeg writing a
    // genre of KeepMe. tag_file is never given that genre, so finding it afterwards shows tag_file
    // leaves unrelated tags alone. The codec arguments go between the input options and the output
    // path.
    QString encode(const QString &name, const QStringList &codec)
    {
        QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                         QStringLiteral("error"),        QStringLiteral("-y"),
                         QStringLiteral("-f"),           QStringLiteral("lavfi"),
                         QStringLiteral("-i"),           QStringLiteral("anoisesrc=d=1"),
                         QStringLiteral("-metadata"),    QStringLiteral("genre=KeepMe")};
        args += codec;
        const QString path = _sources.path(name);
        args.append(path);
        const ProcessResult result =
            run_process(tool(QStringLiteral("ffmpeg")), args, ProcessOptions{120000, nullptr, std::nullopt, QString()});
        return result.exit_status == 0 && QFile::exists(path) ? path : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every test needs the generated files, so without either tool the whole case is skipped
        // instead of failing.
        if (tool(QStringLiteral("ffmpeg")).isEmpty() || tool(QStringLiteral("ffprobe")).isEmpty())
            QSKIP("ffmpeg and ffprobe are needed to make the audio files");
        _mp3 = encode(
            QStringLiteral("source.mp3"),
            {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("64k")});
        // Encoding with ID3v2 version 0 makes FFmpeg write no ID3 tag, so tag_file has to create
        // the tag itself; the startsWith check below confirms there is none.
        _mp3_without_tag = encode(QStringLiteral("bare.mp3"),
                                  {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                   QStringLiteral("64k"), QStringLiteral("-id3v2_version"), QStringLiteral("0")});
        _m4a = encode(QStringLiteral("source.m4a"), {QStringLiteral("-c:a"), QStringLiteral("aac")});
        QVERIFY(!_mp3.isEmpty());
        QVERIFY(!_mp3_without_tag.isEmpty());
        QVERIFY(!_m4a.isEmpty());
        // An MP3 made from an M4A the way the download converts it: FFmpeg
        // carries the container's brands and its own name over into ID3 frames.
        _mp3_from_m4a = ffmpeg({QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                QStringLiteral("-y"), QStringLiteral("-i"), _m4a, QStringLiteral("-codec:a"),
                                QStringLiteral("libmp3lame"), QStringLiteral("-q:a"), QStringLiteral("0")},
                               _sources.path(QStringLiteral("from-m4a.mp3")));
        QVERIFY(!_mp3_from_m4a.isEmpty());
        // Confirms the leftovers are really present; otherwise export_tags would pass without
        // having anything to remove.
        QVERIFY(file_bytes(_mp3_from_m4a).contains("major_brand"));
        QVERIFY(file_bytes(_mp3).startsWith("ID3"));
        QVERIFY(!file_bytes(_mp3_without_tag).startsWith("ID3"));
    }

    // Covers adding to an existing tag, creating a tag in an untagged file, and a file name with
    // an upper-case extension that tag_file must still treat as MP3.
    void mp3_without_cover_is_id3v24_data()
    {
        QTest::addColumn<bool>("bare");
        QTest::addColumn<QString>("name");
        QTest::newRow("existing tag") << false << "song.mp3";
        QTest::newRow("no id3 tag yet") << true << "song.mp3";
        QTest::newRow("upper-case extension") << false << "x.MP3";
    }

    // Without a cover, tag_file must write ID3v2.4 with UTF-8 text frames, one joined artist value
    // and no frames for fields the track lacks.
    void mp3_without_cover_is_id3v24()
    {
        QFETCH(bool, bare);
        QFETCH(QString, name);
        TempTree tree;
        const QString path = copy_of(bare ? _mp3_without_tag : _mp3, tree, name);

        tag_file(path,
                 make_track(QStringLiteral("Jóga"), QStringLiteral("Björk, Sakamoto"), QStringLiteral("Homogenic")));

        const Id3Reading reading = read_id3(path);
        QCOMPARE(reading.major_version, 4);
        QCOMPARE(reading.title, QStringLiteral("Jóga"));
        QCOMPARE(reading.artist, QStringLiteral("Björk, Sakamoto"));
        // One value: the comma-separated artists stay a single text instead of being split.
        QCOMPARE(reading.artist_values, 1);
        QCOMPARE(reading.album, QStringLiteral("Homogenic"));
        // make_track leaves year unset, so no date frame may appear.
        QCOMPARE(reading.date, QString());
        QVERIFY(reading.picture_descriptions.isEmpty());
        // The bare source never had a genre, so only the tagged source has KeepMe to keep.
        QCOMPARE(reading.genre, bare ? QString() : QStringLiteral("KeepMe"));

        const RawId3 raw = raw_id3(path);
        QCOMPARE(raw.major_version, 4);
        for (const char *id : {"TIT2", "TPE1", "TALB"}) {
            // Exactly one frame per id shows that tag_file replaced the source's frames instead of
            // adding beside them; the first body byte is the ID3 text encoding.
            QCOMPARE(raw.bodies(id).size(), 1);
            QCOMPARE(int(raw.bodies(id).front().at(0)), 3); // UTF-8
        }
        // The track's ISRC and number, and nothing it does not have: no length, disc or date.
        QCOMPARE(read_id3_tags(path).value(QStringLiteral("isrc")), QStringLiteral("USAAA2400001"));
        QCOMPARE(raw.bodies("TRCK").size(), 1);
        // The track has none of these fields, so any such frame would be left over from the source
        // or written without cause.
        for (const char *id : {"TLEN", "TPOS", "TDRC", "TPE2", "TPUB", "WOAS", "USLT", "TXXX", "TSSE"})
            QVERIFY2(raw.bodies(id).isEmpty(), id);
    }

    // With a cover, tag_file switches to ID3v2.3, whose text frames use UTF-16 with a byte order
    // mark. The test checks the raw bytes first, then TagLib's reading, then ffprobe's.
    void mp3_with_cover_is_id3v23_in_utf16()
    {
        TempTree tree;
        const QString path = copy_of(_mp3, tree, QStringLiteral("song.mp3"));
        const QByteArray cover = cover_of(5000, 'c');

        tag_file(path,
                 make_track(QStringLiteral("東京 Night"), QStringLiteral("Björk, Sakamoto"), QStringLiteral("Álbum")),
                 cover);

        const RawId3 raw = raw_id3(path);
        QCOMPARE(raw.major_version, 3);
        for (const char *id : {"TIT2", "TPE1", "TALB", "APIC"})
            QVERIFY2(raw.ids().contains(id), id);
        for (const char *id : {"TIT2", "TPE1", "TALB"}) {
            const QByteArray body = raw.bodies(id).value(0);
            QCOMPARE(int(body.at(0)), 1); // UTF-16 with byte order mark
            QVERIFY2(has_utf16_bom(body, 1), id);
        }
        // APIC body layout: encoding byte, NUL-terminated MIME type, picture type byte,
        // description in the frame's encoding, then the image bytes. With image/jpeg the MIME type
        // fills bytes 1 to 10, so mime_end is 11, the type is byte 12 and the description's byte
        // order mark starts at 13.
        const QByteArray apic = raw.bodies("APIC").value(0);
        QCOMPARE(int(apic.at(0)), 1);
        const int mime_end = apic.indexOf('\0', 1);
        QCOMPARE(apic.mid(1, mime_end - 1), QByteArray("image/jpeg"));
        QCOMPARE(int(apic.at(mime_end + 1)), 3); // front cover
        QVERIFY(has_utf16_bom(apic, mime_end + 2));
        // The picture data ends the frame, so an unaltered cover must be its tail.
        QVERIFY(apic.endsWith(cover));

        const Id3Reading reading = read_id3(path);
        QCOMPARE(reading.major_version, 3);
        QCOMPARE(reading.title, QStringLiteral("東京 Night"));
        QCOMPARE(reading.artist, QStringLiteral("Björk, Sakamoto"));
        QCOMPARE(reading.album, QStringLiteral("Álbum"));
        // Exactly one picture, described as Cover.
        QCOMPARE(reading.picture_descriptions, QList<QString>{QStringLiteral("Cover")});
        QCOMPARE(reading.cover, cover);
        QCOMPARE(reading.cover_mime, QByteArray("image/jpeg"));
        QCOMPARE(reading.cover_type, 3);
        QCOMPARE(reading.genre, QStringLiteral("KeepMe"));

        // An independent reader sees the same texts.
        const QJsonObject tags = ffprobe_tags(path);
        QCOMPARE(tags.value(QStringLiteral("title")).toString(), QStringLiteral("東京 Night"));
        QCOMPARE(tags.value(QStringLiteral("artist")).toString(), QStringLiteral("Björk, Sakamoto"));
        QCOMPARE(tags.value(QStringLiteral("album")).toString(), QStringLiteral("Álbum"));
    }

    // Tagging a file twice must replace the Cover picture tag_file wrote and keep a picture it did
    // not write. A back cover with another description is first saved as ID3v2.4. After two
    // tag_file calls the tag must hold that picture plus only the second cover.
    void tagging_twice_leaves_one_cover()
    {
        TempTree tree;
        const QString path = copy_of(_mp3, tree, QStringLiteral("song.mp3"));
        {
            // Someone else's picture with another description is not ours to replace.
            const NativeFileName name(path);
            // The block scope closes this TagLib file before tag_file opens the same path.
            TagLib::MPEG::File file(name.get(), false);
            // addFrame hands the frame to the tag, which owns and deletes it.
            auto *back = new TagLib::ID3v2::AttachedPictureFrame();
            back->setDescription("Back");
            back->setType(TagLib::ID3v2::AttachedPictureFrame::BackCover);
            back->setMimeType("image/jpeg");
            back->setPicture(TagLib::ByteVector(2000, 'b'));
            file.ID3v2Tag(true)->addFrame(back);
            QVERIFY(taglib_compat::save_id3v2(file, 4));
        }
        const Track track = make_track(QStringLiteral("T"), QStringLiteral("A"), QStringLiteral("B"));
        tag_file(path, track, cover_of(3000, '1'));
        // This second call, with different bytes, must replace the Cover, not add a second one.
        tag_file(path, track, cover_of(4000, '2'));

        const Id3Reading reading = read_id3(path);
        // The tag is v2.3 because a cover is present, even though the earlier tag was v2.4.
        QCOMPARE(reading.major_version, 3);
        QList<QString> descriptions = reading.picture_descriptions;
        // Frame order in the tag is not checked, so the descriptions are sorted before comparing.
        std::sort(descriptions.begin(), descriptions.end());
        QCOMPARE(descriptions, (QList<QString>{QStringLiteral("Back"), QStringLiteral("Cover")}));
        QCOMPARE(reading.cover, cover_of(4000, '2'));
        // The APIC frames are also counted in the raw bytes, apart from TagLib's parsing.
        QCOMPARE(raw_id3(path).bodies("APIC").size(), 2);
    }

    void year_and_empty_texts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("year");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QString>("date");

        QTest::newRow("mp3 with year") << "a.mp3" << std::optional<QString>(QStringLiteral("2024")) << "B"
                                       << "2024";
        QTest::newRow("mp3 without year") << "a.mp3" << std::optional<QString>() << "B"
                                          << "";
        QTest::newRow("mp3 year zero") << "a.mp3" << std::optional<QString>(QStringLiteral("0")) << "B"
                                       << "";
        QTest::newRow("mp3 empty year and album") << "a.mp3" << std::optional<QString>(QString()) << ""
                                                  << "";
        QTest::newRow("m4a with year") << "a.m4a" << std::optional<QString>(QStringLiteral("1999")) << "B"
                                       << "1999";
        QTest::newRow("m4a without year") << "a.m4a" << std::optional<QString>() << "B"
                                          << "<none>";
        QTest::newRow("m4a empty album") << "a.m4a" << std::optional<QString>() << ""
                                         << "<none>";
    }

    // Tags one copy per row and reads the date and album back with the reader for its container.
    void year_and_empty_texts()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, year);
        QFETCH(QString, album);
        QFETCH(QString, date);
        TempTree tree;
        const bool mp3 = name.endsWith(QLatin1String(".mp3"));
        const QString path = copy_of(mp3 ? _mp3 : _m4a, tree, name);

        tag_file(path, make_track(QStringLiteral("T"), QStringLiteral("A"), album, year));

        if (mp3) {
            const Id3Reading reading = read_id3(path);
            QCOMPARE(reading.date, date);
            QCOMPARE(reading.album, album);
            // An empty album must leave no TALB at all, which read_id3 alone cannot show because
            // it reads a missing frame and an empty one the same way.
            QCOMPARE(raw_id3(path).bodies("TALB").size(), album.isEmpty() ? 0 : 1);
        } else {
            const Mp4Reading reading = read_mp4(path);
            QCOMPARE(reading.date, date);
            QCOMPARE(reading.album, album.isEmpty() ? QStringLiteral("<none>") : album);
        }
    }

    // The .mp4 row checks that this extension is tagged as MP4 too.
    void mp4_atoms_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("with_cover");
        QTest::newRow("m4a with cover") << "song.m4a" << true;
        QTest::newRow("m4a without cover") << "song.m4a" << false;
        QTest::newRow("mp4 extension") << "song.mp4" << true;
    }

    // Checks the MP4 items tag_file writes, the cover's format code, that FFmpeg's genre survives,
    // and that ffprobe reads the same texts.
    void mp4_atoms()
    {
        QFETCH(QString, name);
        QFETCH(bool, with_cover);
        TempTree tree;
        const QString path = copy_of(_m4a, tree, name);
        const QByteArray cover = cover_of(6000, 'm');

        tag_file(path,
                 make_track(QStringLiteral("東京 Night"), QStringLiteral("Björk, Sakamoto"), QStringLiteral("Álbum")),
                 with_cover ? std::optional<QByteArray>(cover) : std::nullopt);

        const Mp4Reading reading = read_mp4(path);
        QVERIFY(reading.valid);
        QCOMPARE(reading.title, QStringLiteral("東京 Night"));
        QCOMPARE(reading.artist, QStringLiteral("Björk, Sakamoto"));
        QCOMPARE(reading.album, QStringLiteral("Álbum"));
        // No year was given, so the date item must be absent.
        QCOMPARE(reading.date, QStringLiteral("<none>"));
        QCOMPARE(reading.genre, QStringLiteral("KeepMe"));
        if (with_cover) {
            QCOMPARE(reading.cover_formats, QList<int>{13}); // JPEG
            QCOMPARE(reading.cover, cover);
        } else {
            QVERIFY(reading.cover_formats.isEmpty());
        }
        // Searches the raw file bytes for the keys of the title, artist and album items, apart
        // from TagLib.
        const QByteArray bytes = file_bytes(path);
        QVERIFY(bytes.contains("\xA9nam"));
        // The literal is split because a hex escape would swallow the following A, and likewise
        // the a of alb; nam starts with a letter that is not a hex digit and needs no split.
        QVERIFY(bytes.contains("\xA9"
                               "ART"));
        QVERIFY(bytes.contains("\xA9"
                               "alb"));

        const QJsonObject tags = ffprobe_tags(path);
        QCOMPARE(tags.value(QStringLiteral("title")).toString(), QStringLiteral("東京 Night"));
        QCOMPARE(tags.value(QStringLiteral("artist")).toString(), QStringLiteral("Björk, Sakamoto"));
        QCOMPARE(tags.value(QStringLiteral("album")).toString(), QStringLiteral("Álbum"));
    }

    // Every tag of an export's row, as a tag reader reads it back from a file
    // that FFmpeg made, per export and kind of file. The lyrics, ReplayGain
    // and source come with every row; the expected texts are the row's own.
    void export_tags_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("format"); // "mp3", "mp3 with cover" (ID3v2.3) or "m4a"
        QTest::addColumn<TagMap>("expected");

        // Fields every row gets from TagExtras and ReplayGain in export_tags, not from the CSV;
        // the ReplayGain texts are the formatted forms of the numbers passed there.
        const TagMap extras = {
            {QStringLiteral("source"), QStringLiteral("https://www.youtube.com/watch?v=5NV6Rdv1a3I")},
            {QStringLiteral("lyrics"), QStringLiteral("Like the legend of the phoenix\nAll ends with beginnings")},
            {QStringLiteral("TXXX:REPLAYGAIN_TRACK_GAIN"), QStringLiteral("-6.48 dB")},
            {QStringLiteral("TXXX:REPLAYGAIN_TRACK_PEAK"), QStringLiteral("0.988553")},
        };
        // Adds the extras to a row's fields; insert overwrites, so an extra wins over a row field
        // with the same key.
        const auto with = [&extras](TagMap tags) {
            for (auto it = extras.begin(); it != extras.end(); ++it)
                tags.insert(it.key(), it.value());
            return tags;
        };
        const TagMap older = with({
            {QStringLiteral("title"), QStringLiteral("Get Lucky (feat. Pharrell Williams and Nile Rodgers)")},
            {QStringLiteral("artist"), QStringLiteral("Daft Punk,Pharrell Williams,Nile Rodgers")},
            {QStringLiteral("album"), QStringLiteral("Random Access Memories")},
            {QStringLiteral("album artist"), QStringLiteral("Daft Punk")},
            {QStringLiteral("date"), QStringLiteral("2013-05-20")},
            {QStringLiteral("track"), QStringLiteral("8")},
            {QStringLiteral("disc"), QStringLiteral("1")},
            {QStringLiteral("genre"), QStringLiteral("electro")},
            {QStringLiteral("isrc"), QStringLiteral("USQX91300108")},
            {QStringLiteral("label"), QStringLiteral("Columbia")},
        });
        // The newer export has no album artist, positions, ISRC or label.
        const TagMap newer = with({
            {QStringLiteral("title"), QStringLiteral("Never Gonna Give You Up")},
            {QStringLiteral("artist"), QStringLiteral("Rick Astley")},
            {QStringLiteral("album"), QStringLiteral("Whenever You Need Somebody")},
            {QStringLiteral("date"), QStringLiteral("1987-11-12")},
            {QStringLiteral("genre"), QStringLiteral("dance rock")},
        });
        const TagMap tune_my_music = with({
            {QStringLiteral("title"), QStringLiteral("Blinding Lights")},
            {QStringLiteral("artist"), QStringLiteral("The Weeknd")},
            {QStringLiteral("album"), QStringLiteral("After Hours")},
            {QStringLiteral("isrc"), QStringLiteral("USUG11904206")},
            // No genre in the row: the one FFmpeg was given stays.
            {QStringLiteral("genre"), QStringLiteral("KeepMe")},
        });
        // Three formats times three exports give nine rows; the two MP3 formats differ only in
        // whether a cover forces ID3v2.3.
        for (const QString &format : {QStringLiteral("mp3"), QStringLiteral("mp3 with cover"), QStringLiteral("m4a")}) {
            QTest::addRow("older Exportify, %s", qPrintable(format)) << "Road_Trip_2024.csv" << format << older;
            QTest::addRow("newer Exportify, %s", qPrintable(format)) << "Liked_Songs.csv" << format << newer;
            QTest::addRow("TuneMyMusic, %s", qPrintable(format)) << "My Spotify Library.csv" << format << tune_my_music;
        }
    }

    // Tags a converted file with each export's first row and checks in both directions that the
    // reader returns exactly the expected fields. It then checks that the file holds exactly the
    // frames or items for those fields.
    void export_tags()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, format);
        QFETCH(TagMap, expected);
        TempTree tree;
        const bool mp3 = format.startsWith(QLatin1String("mp3"));
        // The MP3 from an M4A source carries FFmpeg's leftovers; the M4A its ©too.
        const QString path = copy_of(mp3 ? _mp3_from_m4a : _m4a, tree, mp3 ? "song.mp3" : "song.m4a");
        const Track track = first_track_of(fixture);
        QVERIFY(!track.title.isEmpty());
        TagExtras extras;
        // The extras come from the expected map, so what is written and what is expected cannot
        // drift apart.
        extras.source_url = expected.value(QStringLiteral("source"));
        extras.lyrics = expected.value(QStringLiteral("lyrics"));
        // Formatting rounds these to the -6.48 dB and 0.988553 the rows expect.
        extras.replaygain = ReplayGain{-6.4849, 0.9885532};
        const bool cover = format == QLatin1String("mp3 with cover");
        tag_file(path, track, cover ? std::optional<QByteArray>(cover_of(3000, 'c')) : std::nullopt, extras);

        QStringList names;
        TagMap tags = mp3 ? read_id3_tags(path, &names) : read_mp4_tags(path, &names);
        if (!mp3 && tags.value(QStringLiteral("genre")) == QLatin1String("<none>"))
            tags.remove(QStringLiteral("genre"));
        // Every expected key must read back with its exact text; a missing key reads as empty and
        // fails with a message naming it.
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QVERIFY2(tags.value(it.key()) == it.value(),
                     qPrintable(it.key() + ": '" + tags.value(it.key()) + "', expected '" + it.value() + "'"));
        // The reading may hold nothing beyond the expected keys; any extra key, such as a leftover
        // from the source file, fails.
        for (auto it = tags.begin(); it != tags.end(); ++it)
            QVERIFY2(expected.contains(it.key()), qPrintable(QStringLiteral("unexpected ") + it.key()));

        // Only what Tunwick writes: no brands, encoder or source container's leftovers.
        QStringList wanted;
        if (mp3) {
            // Maps each expected key to the frame id it should produce. Both ReplayGain keys map
            // to TXXX, so the list expects two TXXX frames. A key missing from this map would add
            // an empty id and fail the comparison.
            const QMap<QString, QString> frame_of = {
                {"title", "TIT2"},
                {"artist", "TPE1"},
                {"album", "TALB"},
                {"album artist", "TPE2"},
                {"date", cover ? "TYER" : "TDRC"},
                {"track", "TRCK"},
                {"disc", "TPOS"},
                {"genre", "TCON"},
                {"isrc", "TSRC"},
                {"label", "TPUB"},
                {"source", "WOAS"},
                {"lyrics", "USLT"},
                {"TXXX:REPLAYGAIN_TRACK_GAIN", "TXXX"},
                {"TXXX:REPLAYGAIN_TRACK_PEAK", "TXXX"},
            };
            for (auto it = expected.begin(); it != expected.end(); ++it)
                wanted.append(frame_of.value(it.key()));
            // With a cover the tag is v2.3, so the date is written as TYER and the picture as
            // APIC.
            if (cover) {
                wanted.append(QStringLiteral("APIC"));
                // ID3v2.3 has no TDRC: the day and month go into TDAT, which TagLib
                // folds back into the date it reads.
                if (expected.value(QStringLiteral("date")).size() == 10)
                    wanted.append(QStringLiteral("TDAT"));
            }
            // The reader's names are discarded and rebuilt from the raw frames, so every frame in
            // the file counts, duplicates included.
            names.clear();
            for (const auto &frame : raw_id3(path).frames)
                names.append(QString::fromLatin1(frame.first));
            QCOMPARE(raw_id3(path).major_version, cover ? 3 : 4);
        } else {
            // MP4 names from read_mp4_tags are compared directly against the item keys each
            // expected field should produce, freeform items included.
            const QMap<QString, QString> atom_of = {
                {"title", "\u00A9nam"},
                {"artist", "\u00A9ART"},
                {"album", "\u00A9alb"},
                {"album artist", "aART"},
                {"date", "\u00A9day"},
                {"track", "trkn"},
                {"disc", "disk"},
                {"genre", "\u00A9gen"},
                {"isrc", "----:com.apple.iTunes:ISRC"},
                {"label", "----:com.apple.iTunes:LABEL"},
                {"source", "----:com.apple.iTunes:SOURCE"},
                {"lyrics", "\u00A9lyr"},
                {"TXXX:REPLAYGAIN_TRACK_GAIN", "----:com.apple.iTunes:REPLAYGAIN_TRACK_GAIN"},
                {"TXXX:REPLAYGAIN_TRACK_PEAK", "----:com.apple.iTunes:REPLAYGAIN_TRACK_PEAK"},
            };
            for (auto it = expected.begin(); it != expected.end(); ++it)
                wanted.append(atom_of.value(it.key()));
        }
        // Sorting makes order irrelevant while duplicates still count: two expected TXXX entries
        // need exactly two TXXX frames present.
        wanted.sort();
        names.sort();
        QCOMPARE(names, wanted);
    }

    // The cover's type follows its bytes.
    void cover_types_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("cover");
        QTest::addColumn<QByteArray>("mime");
        QTest::addColumn<int>("mp4_format");
        // Covers whose leading bytes carry the well-known PNG and WebP signatures, padded with
        // filler; tag_file must tell the type from these bytes alone.
        const QByteArray png = QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(2000, 'p');
        const QByteArray webp = QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16) + QByteArray(2000, 'w');
        // mp4_format is unused for MP3 rows, and mime is unused for M4A rows.
        QTest::newRow("png in mp3") << "a.mp3" << png << QByteArray("image/png") << 0;
        QTest::newRow("webp in mp3") << "a.mp3" << webp << QByteArray("image/webp") << 0;
        QTest::newRow("png in m4a") << "a.m4a" << png << QByteArray() << 14;
        // As the row names say, WebP in MP4 gets no stated type, and bytes matching no known
        // signature keep the JPEG code 13.
        QTest::newRow("webp in m4a: no stated type") << "a.m4a" << webp << QByteArray() << 0;
        QTest::newRow("unknown bytes stay jpeg") << "a.m4a" << QByteArray(2000, 'x') << QByteArray() << 13;
    }

    // Besides the stored type, the picture data must come back unchanged whatever its type.
    void cover_types()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, cover);
        QFETCH(QByteArray, mime);
        QFETCH(int, mp4_format);
        TempTree tree;
        const bool mp3 = name.endsWith(QLatin1String(".mp3"));
        const QString path = copy_of(mp3 ? _mp3 : _m4a, tree, name);
        tag_file(path, make_track(QStringLiteral("T"), QStringLiteral("A"), QStringLiteral("B")), cover);
        if (mp3) {
            const Id3Reading reading = read_id3(path);
            QCOMPARE(reading.cover_mime, mime);
            QCOMPARE(reading.cover, cover);
        } else {
            const Mp4Reading reading = read_mp4(path);
            QCOMPARE(reading.cover_formats, QList<int>{mp4_format});
            QCOMPARE(reading.cover, cover);
        }
    }

    // Gain is written with an explicit sign, two decimals and dB, and peak with six decimals and
    // no unit. -12.126 rounds to -12.13, and -0.004 rounds to zero, which must print as +0.00
    // instead of -0.00.
    void replaygain_texts_data()
    {
        QTest::addColumn<double>("gain");
        QTest::addColumn<double>("peak");
        QTest::addColumn<QString>("gain_text");
        QTest::addColumn<QString>("peak_text");
        QTest::newRow("louder than the reference") << -6.4849 << 0.9885532 << "-6.48 dB"
                                                   << "0.988553";
        QTest::newRow("quieter: a plus sign") << 3.0 << 0.25 << "+3.00 dB"
                                              << "0.250000";
        QTest::newRow("rounds to nothing: no minus zero") << -0.004 << 1.0 << "+0.00 dB"
                                                          << "1.000000";
        QTest::newRow("over full scale") << -12.126 << 1.122018 << "-12.13 dB"
                                         << "1.122018";
    }

    // Calls the two formatting functions directly, without touching any file.
    void replaygain_texts()
    {
        QFETCH(double, gain);
        QFETCH(double, peak);
        QFETCH(QString, gain_text);
        QFETCH(QString, peak_text);
        QCOMPARE(replaygain_gain_text(gain), gain_text);
        QCOMPARE(replaygain_peak_text(peak), peak_text);
    }

    // Covers files whose content does not match their extension and files that do not exist, each
    // of which tag_file must reject.
    void unusable_files_fail_data()
    {
        QTest::addColumn<QString>("content"); // "mp3", "text" or "" for no file
        QTest::addColumn<QString>("name");
        QTest::newRow("text named m4a") << "text"
                                        << "fake.m4a";
        QTest::newRow("mp3 named m4a") << "mp3"
                                       << "song.m4a";
        QTest::newRow("missing m4a") << ""
                                     << "gone.m4a";
        QTest::newRow("missing mp3") << ""
                                     << "gone.mp3";
    }

    // tag_file must throw tunwick::Error naming the file, leave an existing file byte for byte as
    // it was, and create no file where there was none.
    void unusable_files_fail()
    {
        QFETCH(QString, content);
        QFETCH(QString, name);
        TempTree tree;
        // For the missing-file rows the path is never written, so the file does not exist.
        QString path = tree.path(name);
        if (content == QLatin1String("mp3"))
            path = copy_of(_mp3, tree, name);
        else if (content == QLatin1String("text"))
            path = tree.write(name, QByteArray("this is not an MP4 container\n").repeated(40));
        // For a missing file this is empty.
        const QByteArray before = file_bytes(path);

        try {
            tag_file(path, make_track(QStringLiteral("T"), QStringLiteral("A"), QStringLiteral("B")),
                     cover_of(2000, 'x'));
            // Reached only if no exception was thrown.
            QFAIL("tag_file did not fail");
        } catch (const tunwick::Error &error) {
            QVERIFY(error.message().contains(name));
        }
        QCOMPARE(file_bytes(path), before);
        // The byte comparison cannot tell a missing file from an empty one, so existence is
        // checked separately.
        QCOMPARE(QFile::exists(path), !content.isEmpty());
    }
};

// Runs the test class without creating a GUI application; the moc include below supplies the
// Q_OBJECT code for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestTagging)
#include "test_tagging.moc"
