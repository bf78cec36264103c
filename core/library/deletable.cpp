/*
 * Decides which paths a row's removal may touch, and moves them to the desktop trash.
 * deletable_path resolves the links in a path's folder and in the output folder, then accepts only
 * an entry under the output folder that is not a folder. companion_lyrics_path first checks that
 * the record names the audio file's own ".lrc", then runs that path through the same check.
 * remove_to_trash tries _move_to_trash for each path and deletes for good only on a single answer
 * from the caller's callback, shared by all paths.
 */
#include "core/library/deletable.h"

#include "core/library/lyrics.h"
#include "core/platform/log.h"
#include "core/platform/safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace tunwick {

namespace {

// QFile::moveToTrash, counting only a real trash. Where the data folder cannot
// hold a trash (XDG_DATA_HOME naming a file, say), Qt 6.4 still reports
// success, with a relative "./files/…": the file went into the working
// folder. That move is undone, and counts as the trash refusing.
bool _move_to_trash(const QString &path, QString *trashed_as)
{
    QString where;
    if (!QFile::moveToTrash(path, &where))
        return false;
    // An empty location still counts as a real trash, because moveToTrash reported success; only a
    // relative location means the file landed in the working folder.
    if (where.isEmpty() || QFileInfo(where).isAbsolute()) {
        *trashed_as = where;
        return true;
    }
    // Resolved against the working folder, so that the rename below can put the file back at path.
    const QString moved = QFileInfo(where).absoluteFilePath();
    if (!QFile::rename(moved, path)) {
        log(QStringLiteral("trash: '%1' went to '%2', which is no trash, and could not be moved back")
                .arg(path, moved));
        return false;
    }
    // The same call wrote its note beside "files": "{trash}/info/{name}.trashinfo".
    const QString note = QDir::cleanPath(QFileInfo(moved).absolutePath() + QStringLiteral("/../info/")
                                         + QFileInfo(moved).fileName() + QStringLiteral(".trashinfo"));
    // The note's removal is not checked, and false is returned either way, so the caller treats
    // the file as one the trash refused.
    QFile::remove(note);
    log(QStringLiteral("trash: '%1' went to '%2', which is no trash; moved back").arg(path, moved));
    return false;
}

} // namespace

QString deletable_path(const QString &path, const QString &output_folder)
{
    if (path.isEmpty() || output_folder.isEmpty())
        return {};
    const QFileInfo file(path);
    const QString name = file.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    // Only the containing folder is made canonical, not the entry, so a link inside the output
    // folder stays the entry itself; an empty canonical path (a folder that does not exist)
    // refuses the path.
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    const QString root = QFileInfo(output_folder).canonicalFilePath();
    if (folder.isEmpty() || root.isEmpty())
        return {};
    const QString entry = folder + QLatin1Char('/') + name;
    // The trailing slash keeps a sibling such as "/music2" from matching a root of "/music".
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    // The root itself never matches: for a path of "/music" the entry is "/music" and the prefix
    // is "/music/". An existing folder is refused; a missing file passes.
    if (!entry.startsWith(prefix, cs) || QFileInfo(entry).isDir())
        return {};
    return entry;
}

QString companion_lyrics_path(const QString &audio_path, const QString &recorded_lyrics_name,
                              const QString &output_folder)
{
    if (recorded_lyrics_name.isEmpty() || audio_path.isEmpty())
        return {};
    const QString own = lrc_path(audio_path);
    const QString named =
        QFileInfo(QFileInfo(audio_path).absolutePath() + QLatin1Char('/') + recorded_lyrics_name).absoluteFilePath();
    // Only the exact name that lrc_path gives is accepted, so a record naming another file cannot
    // aim the removal at it.
    if (recorded_lyrics_name != QFileInfo(own).fileName()) {
        log(QStringLiteral("skip kept file: path='%1' (the record names it as the lyrics of '%2', whose lyrics "
                           "file is '%3')")
                .arg(named, QFileInfo(audio_path).fileName(), QFileInfo(own).fileName()));
        return {};
    }
    const QString entry = deletable_path(own, output_folder);
    if (entry.isEmpty())
        return {};
    // A missing lyrics file is skipped quietly, while a link, folder or other kind at that path is
    // logged and left.
    const FileKind kind = file_kind(entry);
    if (kind == FileKind::Missing)
        return {};
    if (kind != FileKind::Regular) {
        log(QStringLiteral("skip kept file: path='%1' (%2, not a lyrics file)").arg(entry, file_kind_text(kind)));
        return {};
    }
    return entry;
}

QList<Removal> remove_to_trash(const QStringList &paths, const DeleteForGood &delete_for_good, const QString &context)
{
    QList<Removal> removals;
    std::optional<bool> for_good; // asked once, at the first file the trash refuses
    for (const QString &path : paths) {
        QString trashed_as;
        if (_move_to_trash(path, &trashed_as)) {
            log(QStringLiteral("%1 moved file to the trash: path='%2' trash='%3'").arg(context, path, trashed_as));
            removals.append(Removal::Trashed);
            continue;
        }
        // Asked lazily on the first refusal and reused for every later path, so a batch the trash
        // takes whole never prompts; a null callback means no.
        if (!for_good)
            for_good = delete_for_good ? delete_for_good() : false;
        if (!*for_good) {
            log(QStringLiteral("%1 kept file: path='%2' (the trash did not take it; not deleted for good)")
                    .arg(context, path));
            removals.append(Removal::Kept);
        } else if (QFile::remove(path)) {
            log(QStringLiteral("%1 deleted file (no trash): path='%2'").arg(context, path));
            removals.append(Removal::Deleted);
        } else {
            log(QStringLiteral("%1 kept file: path='%2' (it could not be moved or deleted)").arg(context, path));
            removals.append(Removal::Kept);
        }
    }
    return removals;
}

} // namespace tunwick
