#pragma once

// The small TagLib surface the tag writer needs, kept buildable against both
// TagLib 1.13 (Debian 12, pkg-config) and TagLib 2.x (CMake config). The two
// series agree on the frame, atom and save calls used here (the enum form of
// MPEG::File::save exists since 1.12), so the version guard below only keeps
// older releases out; any call that comes to differ belongs in this header.
// Include only from .cpp files: TagLib is a private dependency of the core.

#include <QFile>
#include <QString>

#include <taglib.h>
#include <tstring.h>

#if TAGLIB_MAJOR_VERSION < 1 || (TAGLIB_MAJOR_VERSION == 1 && TAGLIB_MINOR_VERSION < 12)
#error "TagLib 1.12 or newer is required"
#endif

#include <mpegfile.h>
#include <tiostream.h>

#include <string>

namespace tunwick::taglib_compat {

// The file name form TagLib opens: wide characters on Windows, the file
// system's 8-bit encoding elsewhere. The holder keeps the converted bytes alive for the
// duration of the open.
class NativeFileName
{
public:
    explicit NativeFileName(const QString &path)
#ifdef _WIN32
        : _wide(path.toStdWString())
#else
        : _local(QFile::encodeName(path))
#endif
    { }

    TagLib::FileName get() const
    {
#ifdef _WIN32
        return _wide.c_str();
#else
        return _local.constData();
#endif
    }

private:
#ifdef _WIN32
    std::wstring _wide;
#else
    QByteArray _local;
#endif
};

inline TagLib::String to_taglib(const QString &text)
{
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

inline QString from_taglib(const TagLib::String &text)
{
    return QString::fromStdString(text.to8Bit(true));
}

// Saves only the ID3v2 tag of an MP3 file in the given version (3 or 4),
// leaving ID3v1 and APE tags as they are and copying nothing between them.
// TagLib 1.x also offers deprecated bool overloads that 2.x removed; this is
// the form both series share.
inline bool save_id3v2(TagLib::MPEG::File &file, int version)
{
    return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone,
                     version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate);
}

} // namespace tunwick::taglib_compat
