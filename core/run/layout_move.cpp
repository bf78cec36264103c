/*
 * Moves a track's file that was recorded under the other folder layout to the folder the current
 * layout uses, so a run after a layout change does not download it again. other_layout_file finds
 * such a file, reading only, through the caller's record_of. move_to_layout finds it, takes both
 * folders' locks, then finds it again under those locks. It renames the audio file and its .lrc
 * with _rename_no_replace, then moves the entry from the old folder's record to the new one.
 * Errors end as a NothingToMove or Left outcome with a note, not as an exception.
 */
#include "core/run/layout_move.h"

#include "core/library/deletable.h"
#include "core/platform/error.h"
#include "core/platform/folder_lock.h"
#include "core/platform/log.h"
#include "core/platform/safe_file.h"
#include "core/run/fetch_and_tag.h"
#include "core/run/run_steps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tunwick {

namespace {

FolderLayout _other_layout(FolderLayout layout)
{
    // Swaps the two layouts; any value other than Playlist gives Playlist.
    return layout == FolderLayout::Playlist ? FolderLayout::ArtistAlbum : FolderLayout::Playlist;
}

QString _folder_under(const PlaylistScope &scope, const Track &track, FolderLayout layout)
{
    return track_download_folder(scope.out_dir, scope.playlist_folder, track, layout);
}

bool _same_folder(const QString &a, const QString &b)
{
    // Compares cleaned absolute paths, so "a/./b" and "a/b/" count as one folder; links are not
    // resolved.
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

// Renames source to destination in one step, never over a name that is
// taken (whatever is there: a file, a link, a folder). "" or the reason.
QString _rename_no_replace(const QString &source, const QString &destination)
{
#ifdef Q_OS_UNIX
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
#ifdef RENAME_NOREPLACE
    // With RENAME_NOREPLACE, renameat2 fails with EEXIST instead of replacing a taken name.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return QString();
    // EINVAL or ENOSYS mean the kernel or the file system does not support the flag; only in that
    // case does it fall back to link and unlink.
    if (errno != EINVAL && errno != ENOSYS)
        return QString::fromLocal8Bit(std::strerror(errno));
#endif
    // Without renameat2: a second name, which link() never puts over one that
    // is taken, then the first name goes.
    if (::link(from.constData(), to.constData()) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // If the old name cannot be removed, the new link is removed too, so the file does not end up
    // under two names.
    if (::unlink(from.constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(to.constData());
        return reason;
    }
    return QString();
#else
    // On other systems the name is checked first and then QFile::rename runs; the check and the
    // rename are two separate steps.
    if (file_kind(destination) != FileKind::Missing)
        return QStringLiteral("the name is taken");
    QFile file(source);
    return file.rename(destination) ? QString() : file.errorString();
#endif
}

} // namespace

std::optional<OtherLayoutFile> other_layout_file(const PlaylistScope &scope, const Track &track, const QString &format,
                                                 const RecordOfFolder &record_of)
{
    const FolderLayout from_layout = _other_layout(scope.layout);
    const QString folder = _folder_under(scope, track, from_layout);
    // Nothing moves when both layouts give this track the same folder, or when the other layout's
    // folder is not an existing folder.
    if (_same_folder(folder, _folder_under(scope, track, scope.layout)) || file_kind(folder) != FileKind::Folder)
        return std::nullopt;
    const std::optional<RecordedDownload> entry = record_of(folder).existing_file(track, format);
    if (!entry)
        return std::nullopt;
    // For example, an album-folder entry whose playlists are exactly {this playlist's id} may
    // move; a list of {this id, another id} or an empty list keeps the file in place.
    if (from_layout == FolderLayout::ArtistAlbum && entry->playlists != QStringList{scope.playlist_id()})
        return std::nullopt; // another playlist's file too, or nobody's: it stays
    const QString path = QDir(folder).filePath(entry->file_name);
    // An empty result from deletable_path means the file may not be taken from its place under
    // out_dir, so no move is offered.
    if (deletable_path(path, scope.out_dir).isEmpty())
        return std::nullopt;
    return OtherLayoutFile{folder, *entry, path};
}

LayoutMove move_to_layout(const PlaylistScope &scope, const Track &track, const QString &format,
                          const RecordOfFolder &record_of, int lock_wait_ms)
{
    LayoutMove move;
    try {
        std::optional<OtherLayoutFile> found = other_layout_file(scope, track, format, record_of);
        if (!found)
            return move;
        move.from_path = found->file_path;
        const QString to_folder = _folder_under(scope, track, scope.layout);
        // Every return after a file was found but not moved goes through this helper, which sets
        // Left, the reason and a log line.
        const auto left = [&](const QString &why) {
            move.outcome = LayoutMoveOutcome::Left;
            move.note = why;
            log(QStringLiteral("layout: '%1' stays where it is: %2").arg(move.from_path, why));
            return move;
        };

        QString lock_error;
        // The source folder is locked first; outside the playlist layout, the track's destination
        // folder is created before its lock is taken.
        const std::shared_ptr<FolderLock> from_lock = FolderLock::acquire(found->folder, lock_wait_ms, &lock_error);
        if (!from_lock)
            return left(lock_error);
        if (scope.layout != FolderLayout::Playlist)
            make_track_folder(scope.out_dir, track, scope.layout);
        const std::shared_ptr<FolderLock> to_lock = FolderLock::acquire(to_folder, lock_wait_ms, &lock_error);
        if (!to_lock)
            return left(lock_error);
        // Looked at again under the locks: another process may have moved it meanwhile.
        DownloadRecord &from_record = record_of(found->folder);
        DownloadRecord &to_record = record_of(to_folder);
        found = other_layout_file(scope, track, format, record_of);
        // A file that is gone or empty is left alone, matching the rule that only non-empty files
        // move.
        if (!found || QFileInfo(found->file_path).size() <= 0)
            return left(QStringLiteral("its file changed while it was about to move"));

        // The stem comes from the destination record, so the new name stays distinct from the
        // names that record has handed out; the audio keeps its old extension.
        const QString stem = track_file_stem(to_record, track);
        const QString file_name = stem + QLatin1Char('.') + QFileInfo(found->entry.file_name).suffix();
        const QString to_path = QDir(to_folder).filePath(file_name);
        const QString lyrics_from = found->entry.lyrics_file_name.isEmpty()
            ? QString()
            : companion_lyrics_path(found->file_path, found->entry.lyrics_file_name, scope.out_dir);
        const QString lyrics_to = lyrics_from.isEmpty() ? QString() : QDir(to_folder).filePath(stem + ".lrc");
        // Both names are checked before anything is renamed, so a taken .lrc name also keeps the
        // audio in place.
        if (file_kind(to_path) != FileKind::Missing)
            return left(QStringLiteral("the name %1 is taken").arg(QDir::toNativeSeparators(to_path)));
        if (!lyrics_to.isEmpty() && file_kind(lyrics_to) != FileKind::Missing)
            return left(QStringLiteral("the name %1 is taken").arg(QDir::toNativeSeparators(lyrics_to)));

        if (const QString error = _rename_no_replace(found->file_path, to_path); !error.isEmpty())
            return left(
                QStringLiteral("it could not be moved to %1: %2").arg(QDir::toNativeSeparators(to_path), error));
        RecordedDownload entry = found->entry;
        entry.file_name = file_name;
        // The lyrics name is set again only if the .lrc really moved; a failed .lrc rename is
        // logged, and the audio still counts as moved.
        entry.lyrics_file_name.clear();
        if (!lyrics_to.isEmpty()) {
            if (const QString error = _rename_no_replace(lyrics_from, lyrics_to); error.isEmpty())
                entry.lyrics_file_name = QFileInfo(lyrics_to).fileName();
            else
                log(QStringLiteral("layout: the lyrics '%1' stay where they are: %2").arg(lyrics_from, error));
        }
        entry.size = QFileInfo(to_path).size();
        const QString key = download_record_key(track);
        const QString id = scope.playlist_id();
        // The new entry takes the playlists and kept lists of any entry already under this key in
        // the destination record, not those of the old entry; outside the playlist layout, this
        // playlist's id is added once.
        QString record_error = to_record.change_entries([&](QMap<QString, RecordedDownload> &entries) {
            RecordedDownload added = entry;
            added.playlists.clear();
            added.kept.clear();
            if (const auto there = entries.constFind(key); there != entries.cend()) {
                added.playlists = there->playlists;
                added.kept = there->kept;
            }
            if (scope.layout != FolderLayout::Playlist && !added.playlists.contains(id))
                added.playlists.append(id);
            entries.insert(key, added);
            return true;
        });
        // The removal runs even when writing the new record failed; the callback reports a change
        // only when the key was there.
        const QString removal_error = from_record.change_entries(
            [&](QMap<QString, RecordedDownload> &entries) { return entries.remove(key) > 0; });
        // The note keeps the first record error: a failure in the new record takes precedence over
        // one in the old record.
        if (record_error.isEmpty())
            record_error = removal_error;
        // The outcome is Moved even with a record error, because by now the file itself sits at
        // to_path.
        move.outcome = LayoutMoveOutcome::Moved;
        move.file_path = to_path;
        // The entry is read back from the new record, and the local copy is used when the record
        // has no entry for the track.
        move.entry = to_record.entry(track).value_or(entry);
        move.note = record_error;
        log(QStringLiteral("layout: moved '%1' to '%2'").arg(move.from_path, to_path));
        return move;
    } catch (const Error &error) {
        // An exception before a file was found counts as NothingToMove; one after that counts as
        // Left.
        move.outcome = move.from_path.isEmpty() ? LayoutMoveOutcome::NothingToMove : LayoutMoveOutcome::Left;
        move.note = error.message();
        log(QStringLiteral("layout: %1").arg(error.message()));
    } catch (const std::exception &error) {
        move.outcome = move.from_path.isEmpty() ? LayoutMoveOutcome::NothingToMove : LayoutMoveOutcome::Left;
        move.note = QString::fromUtf8(error.what());
        log(QStringLiteral("layout: %1").arg(move.note));
    }
    return move;
}

} // namespace tunwick
