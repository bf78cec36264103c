/*
 * Sorts the files directly inside a track's folder by suffix into a stem's outputs, which only a
 * running download leaves behind (intermediates), and finished files. It lists, removes or orders
 * them newest first. Every listing goes through files_in, is filtered by _is_stem_output or
 * _is_intermediate_output, and is then either deleted or passed to newest_first. DownloadScratch
 * pairs a ScratchFolder with a name from _unique_download_name, and path joins the two.
 */
#include "core/download/download_files.h"

#include "core/platform/error.h"
#include "core/platform/safe_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tunwick {

namespace {

// Extensions that yt-dlp gives the audio streams it saves; "unknown_video" is
// its name for media whose type it cannot tell.
const QStringList STREAM_EXTENSIONS{
    QStringLiteral("m4a"),  QStringLiteral("mp4"),           QStringLiteral("webm"), QStringLiteral("weba"),
    QStringLiteral("opus"), QStringLiteral("ogg"),           QStringLiteral("oga"),  QStringLiteral("mp3"),
    QStringLiteral("aac"),  QStringLiteral("flac"),          QStringLiteral("wav"),  QStringLiteral("mka"),
    QStringLiteral("3gp"),  QStringLiteral("unknown_video"),
};

// A stream extension, optionally followed by yt-dlp's partial-download marks.
bool is_stream_file_suffix(const QString &suffix)
{
    // Strips at most one partial mark, so "webm.part" and "webm.part-frag3" both reduce to "webm",
    // while "webm.part.part" is rejected. The ".part-frag" test is lowercase, which matches
    // because _is_stem_output lowercases the suffix first.
    QString base = suffix;
    if (base.endsWith(QLatin1String(".part")))
        base.chop(5);
    else if (base.endsWith(QLatin1String(".ytdl")))
        base.chop(5);
    else if (const qsizetype frag = base.indexOf(QLatin1String(".part-frag")); frag > 0)
        base.truncate(frag);
    return _is_stream_extension(base);
}

QFileInfoList files_in(const QString &folder)
{
    // Takes direct entries only, with no descent into subfolders, and includes hidden and system
    // files. It does no sorting of its own because newest_first orders the list.
    return QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
}

QStringList newest_first(QFileInfoList files)
{
    // Sorts by descending modification time and breaks ties by ascending name, so files with equal
    // times always come out in the same order.
    std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        const QDateTime ta = a.lastModified();
        const QDateTime tb = b.lastModified();
        if (ta != tb)
            return ta > tb;
        return a.fileName() < b.fileName();
    });
    QStringList paths;
    for (const QFileInfo &file : files)
        paths.append(file.absoluteFilePath());
    return paths;
}

} // namespace

bool _is_stream_extension(const QString &suffix)
{
    return STREAM_EXTENSIONS.contains(suffix.toLower());
}

bool _is_stem_output(const QString &file_name, const QString &stem)
{
    // An empty stem would make the prefix a bare ".", which matches every dot file, so it is
    // rejected outright.
    const QString prefix = stem + QLatin1Char('.');
    if (stem.isEmpty() || !file_name.startsWith(prefix))
        return false;
    // Example: for stem "Song", "Song.Live.m4a" gives the suffix "live.m4a". That is not in the
    // fixed list, and is_stream_file_suffix rejects it, so it is not an output.
    const QString suffix = file_name.mid(prefix.size()).toLower();
    if (suffix == QLatin1String("m4a") || suffix == QLatin1String("mp3") || suffix == QLatin1String("tmp")
        || suffix == QLatin1String("normalized.m4a"))
        return true;
    // "tmp.webm.part" is checked as "webm.part", which is accepted.
    if (suffix.startsWith(QLatin1String("tmp.")))
        return is_stream_file_suffix(suffix.mid(4));
    return is_stream_file_suffix(suffix);
}

void _cleanup_outputs(const QString &folder, const QString &stem)
{
    for (const QFileInfo &file : files_in(folder)) {
        if (_is_stem_output(file.fileName(), stem))
            QFile::remove(file.absoluteFilePath());
    }
}

QStringList _list_downloads(const QString &folder, const QString &stem)
{
    QFileInfoList outputs;
    for (const QFileInfo &file : files_in(folder)) {
        if (file.isFile() && _is_stem_output(file.fileName(), stem))
            outputs.append(file);
    }
    return newest_first(outputs);
}

QStringList _list_named(const QString &folder, const QString &name)
{
    const QString prefix = name + QLatin1Char('.');
    QFileInfoList outputs;
    for (const QFileInfo &file : files_in(folder)) {
        if (file.isFile() && file.fileName().startsWith(prefix))
            outputs.append(file);
    }
    return newest_first(outputs);
}

void _remove_quietly(const QString &path)
{
    // exists() follows links and reports false for a dangling one, so isSymLink lets the link
    // itself still be removed.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        QFile::remove(path);
}

void _replace_file(const QString &source, const QString &destination)
{
    rename_over(source, destination);
}

bool _is_intermediate_output(const QString &file_name, const QString &stem)
{
    if (!_is_stem_output(file_name, stem))
        return false;
    // Skipping stem.size() + 1 characters is valid only because _is_stem_output has already
    // confirmed the "{stem}." prefix.
    const QString suffix = file_name.mid(stem.size() + 1).toLower();
    if (suffix == QLatin1String("tmp") || suffix == QLatin1String("normalized.m4a")
        || suffix.startsWith(QLatin1String("tmp.")))
        return true;
    // yt-dlp's partial files; a finished file of any kind may be the user's.
    return suffix.endsWith(QLatin1String(".part")) || suffix.endsWith(QLatin1String(".ytdl"))
        || suffix.contains(QLatin1String(".part-frag"));
}

void _cleanup_intermediates(const QString &folder, const QString &stem)
{
    for (const QFileInfo &file : files_in(folder)) {
        if (_is_intermediate_output(file.fileName(), stem))
            QFile::remove(file.absoluteFilePath());
    }
}

DownloadScratch::DownloadScratch(const QString &folder, const QString &video_id)
    : _folder(folder, QStringLiteral("dl")), _name(_unique_download_name(video_id))
{ }

QString DownloadScratch::path(const QString &suffix) const
{
    return _folder.file_path(_name + QLatin1Char('.') + suffix);
}

QString _unique_download_name(const QString &video_id, const QString &folder)
{
    // Asks for a new name until no entry in folder starts with "{name}.". Without a folder, the
    // first name is returned unchecked.
    for (;;) {
        const QString name = unique_scratch_name(video_id.isEmpty() ? QStringLiteral("video") : video_id);
        // yt-dlp and FFmpeg open their outputs the ordinary way: nothing may
        // wait under the name already (a link planted there, say).
        if (folder.isEmpty()
            || QDir(folder)
                   .entryList({name + QStringLiteral(".*")}, QDir::AllEntries | QDir::Hidden | QDir::System)
                   .isEmpty())
            return name;
    }
}

} // namespace tunwick
