/*
 * Finds the record entries of a playlist whose export no longer lists them, then settles them by
 * trashing, deleting or keeping their files. find_departed_tracks reads the records of the scope's
 * folders, filters the entries with _belongs_to, and judges each file with _examine.
 * settle_departed_tracks takes each folder's FolderLock, re-reads its record, examines the same
 * entries again, removes files through remove_to_trash and writes the outcomes back.
 * note_playlist_tracks runs at a run's end to tie the finished tracks to the playlist, and
 * OtherPlaylists lazily gathers the files that other playlists' m3u files name.
 */
#include "core/library/departed_tracks.h"

#include "core/platform/folder_lock.h"
#include "core/platform/log.h"
#include "core/platform/safe_file.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <map>
#include <optional>

namespace tunwick {

namespace {

// How long settling waits for a run of another process to let a folder go.
constexpr int DEPARTED_LOCK_WAIT_MS = 3000;
// A playlist file larger than this is not read for the files it names.
constexpr qint64 PLAYLIST_FILE_MAX_BYTES = 16 * 1024 * 1024;

// The real folders directly inside folder (never a link).
QStringList _real_subfolders(const QString &folder)
{
    QStringList found;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        const QString path = dir.filePath(name);
        if (file_kind(path) == FileKind::Folder)
            found << path;
    }
    return found;
}

// The folders whose records hold the playlist's files.
QStringList _record_folders(const PlaylistScope &scope)
{
    // Under the playlist layout only the playlist's folder holds a record; under artist-album the
    // records sit two levels down, as out_dir/artist/album, and only folders with a regular record
    // file count.
    if (scope.layout == FolderLayout::Playlist)
        return file_kind(scope.playlist_folder) == FileKind::Folder ? QStringList{scope.playlist_folder}
                                                                    : QStringList{};
    QStringList folders;
    for (const QString &artist : _real_subfolders(scope.out_dir)) {
        for (const QString &album : _real_subfolders(artist)) {
            if (file_kind(QDir(album).filePath(QString::fromLatin1(DOWNLOAD_RECORD_NAME))) == FileKind::Regular)
                folders << album;
        }
    }
    return folders;
}

bool _belongs_to(const PlaylistScope &scope, const RecordedDownload &entry)
{
    // A keep noted for this playlist excludes the entry under both layouts; otherwise the playlist
    // layout takes every entry, and artist-album needs the id in entry.playlists.
    const QString id = scope.playlist_id();
    if (entry.kept.contains(id))
        return false;
    return scope.layout == FolderLayout::Playlist || entry.playlists.contains(id);
}

// Every file the playlist files of the other playlists' folders name, as
// clean absolute paths: a file of an older run that the record does not tie
// to those playlists is still theirs when their playlist lists it.
QSet<QString> _files_of_other_playlists(const PlaylistScope &scope)
{
    QSet<QString> files;
    // The playlist's own folder is skipped by comparing cleaned absolute paths, so its own
    // playlist files never count as another playlist's.
    const QString own = QDir::cleanPath(QFileInfo(scope.playlist_folder).absoluteFilePath());
    for (const QString &folder : _real_subfolders(scope.out_dir)) {
        if (QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) == own)
            continue;
        const QDir dir(folder);
        for (const QString &name :
             dir.entryList({QStringLiteral("*.m3u"), QStringLiteral("*.m3u8")}, QDir::Files | QDir::Hidden)) {
            const FileRead read = read_regular_file(dir.filePath(name), PLAYLIST_FILE_MAX_BYTES);
            // Unreadable playlist files, and those over PLAYLIST_FILE_MAX_BYTES, are passed over,
            // so they name no files here.
            if (!read.ok())
                continue;
            QByteArray bytes = read.bytes;
            // A leading UTF-8 byte order mark is dropped, so that the first line's path compares
            // equal.
            if (bytes.startsWith("\xEF\xBB\xBF"))
                bytes.remove(0, 3);
            for (const QString &raw : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
                const QString line = raw.trimmed();
                if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                    continue;
                const QString path = QDir::fromNativeSeparators(line);
                // Relative lines resolve against the playlist file's folder:
                // "../Artist/Album/a.mp3" in out_dir/Other/x.m3u becomes
                // out_dir/Artist/Album/a.mp3 after cleanPath.
                files.insert(QDir::cleanPath(QFileInfo(path).isAbsolute() ? path : dir.absoluteFilePath(path)));
            }
        }
    }
    return files;
}

// The other playlists' files, read once when first needed.
class OtherPlaylists
{
public:
    explicit OtherPlaylists(const PlaylistScope &scope) : _scope(scope) { }

    bool name(const QString &path)
    {
        // The set is built on the first query only, so a call that never reaches the sharing check
        // reads no playlist file.
        if (!_files)
            _files = _files_of_other_playlists(_scope);
        return _files->contains(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    }

private:
    // Held by reference: each OtherPlaylists is local to one call and lives within the caller's
    // scope.
    const PlaylistScope &_scope;
    std::optional<QSet<QString>> _files;
};

DepartedTrack _examine(const PlaylistScope &scope, const QString &folder, const QString &key,
                       const RecordedDownload &entry, OtherPlaylists &others)
{
    DepartedTrack track;
    track.key = key;
    track.folder = folder;
    track.entry = entry;
    track.file_path = QDir(folder).filePath(entry.file_name);
    const QString id = scope.playlist_id();
    // Sharing is checked only under artist-album, where album folders serve several playlists.
    // Another playlist in the entry, or another playlist file naming the path, makes the track
    // Shared before the file itself is looked at.
    if (scope.layout != FolderLayout::Playlist) {
        for (const QString &playlist : entry.playlists) {
            if (playlist != id) {
                track.file = DepartedFile::Shared;
                track.note = QStringLiteral("the playlist '%1' still uses it").arg(playlist);
                return track;
            }
        }
        if (others.name(track.file_path)) {
            track.file = DepartedFile::Shared;
            track.note = QStringLiteral("another playlist still lists it");
            return track;
        }
    }
    const FileKind kind = file_kind(track.file_path);
    // The order of these tests picks the reason: leaving the output folder wins over missing, so
    // such a track is NotOurs and its entry is never dropped as Forgotten.
    if (deletable_path(track.file_path, scope.out_dir).isEmpty()) {
        track.file = DepartedFile::NotOurs;
        track.note = QStringLiteral("it is not inside the output folder");
    } else if (kind == FileKind::Missing) {
        track.file = DepartedFile::Missing;
    } else if (kind != FileKind::Regular) {
        track.file = DepartedFile::NotOurs;
        track.note = QStringLiteral("it is %1, not a file Tunwick wrote").arg(file_kind_text(kind));
    } else if (entry.size < 0) {
        track.file = DepartedFile::NoSize;
        track.note = QStringLiteral("an older record has no size to tell whether it was changed");
    } else if (QFileInfo(track.file_path).size() != entry.size) {
        track.file = DepartedFile::Changed;
        track.note = QStringLiteral("it was changed or replaced since it was downloaded");
    } else {
        track.file = DepartedFile::Movable;
        // Only a Movable track gets a lyrics path; a Missing one carries none.
        track.lyrics_path = companion_lyrics_path(track.file_path, entry.lyrics_file_name, scope.out_dir);
    }
    return track;
}

} // namespace

QString PlaylistScope::playlist_id() const
{
    // cleanPath drops a trailing slash first, so "out/Mix/" and "out/Mix" both give "Mix".
    return QFileInfo(QDir::cleanPath(playlist_folder)).fileName();
}

QString DepartedTrack::label() const
{
    return QFileInfo(entry.file_name).completeBaseName();
}

QStringList note_playlist_tracks(const PlaylistScope &scope, const QList<Track> &finished)
{
    const QString id = scope.playlist_id();
    QMap<QString, QSet<QString>> keys_by_folder;
    for (const Track &track : finished) {
        // Keys are grouped by the folder that holds their record, so each record is locked and
        // written once; under the playlist layout that folder is always the playlist folder.
        const QString folder = scope.layout == FolderLayout::Playlist
            ? scope.playlist_folder
            : track_folder(scope.out_dir, track, scope.layout);
        keys_by_folder[folder].insert(download_record_key(track));
    }
    QStringList errors;
    for (auto it = keys_by_folder.cbegin(); it != keys_by_folder.cend(); ++it) {
        // A folder with no record yet is skipped: there is no entry there to note.
        if (file_kind(QDir(it.key()).filePath(QString::fromLatin1(DOWNLOAD_RECORD_NAME))) != FileKind::Regular)
            continue;
        QString lock_error;
        const std::shared_ptr<FolderLock> lock = FolderLock::acquire(it.key(), DEPARTED_LOCK_WAIT_MS, &lock_error);
        // A folder whose lock does not come within DEPARTED_LOCK_WAIT_MS is skipped and its error
        // returned; the other folders are still noted.
        if (!lock) {
            log(QStringLiteral("playlist tracks not noted: %1").arg(lock_error));
            errors << lock_error;
            continue;
        }
        const QSet<QString> &keys = it.value();
        DownloadRecord record(it.key());
        // Keys missing from the record are ignored, and the callback reports whether anything
        // changed. Dropping the keep makes a later departure be asked about again; adding the id
        // lets _belongs_to find the entry under artist-album.
        const QString error = record.change_entries([&](QMap<QString, RecordedDownload> &entries) {
            bool changed = false;
            for (const QString &key : keys) {
                const auto found = entries.find(key);
                if (found == entries.end())
                    continue;
                if (found->kept.removeAll(id) > 0)
                    changed = true;
                if (scope.layout != FolderLayout::Playlist && !found->playlists.contains(id)) {
                    found->playlists.append(id);
                    changed = true;
                }
            }
            return changed;
        });
        if (!error.isEmpty())
            errors << error;
    }
    return errors;
}

QList<DepartedTrack> find_departed_tracks(const PlaylistScope &scope, const QList<Track> &listed)
{
    QSet<QString> listed_keys;
    // Every listed track counts, finished or not, so a track this run did not reach is never taken
    // as departed.
    for (const Track &track : listed)
        listed_keys.insert(download_record_key(track));
    OtherPlaylists others(scope);
    QList<DepartedTrack> departed;
    for (const QString &folder : _record_folders(scope)) {
        const DownloadRecord record(folder);
        for (auto it = record.entries().cbegin(); it != record.entries().cend(); ++it) {
            if (listed_keys.contains(it.key()) || !_belongs_to(scope, *it))
                continue;
            departed.append(_examine(scope, folder, it.key(), *it, others));
        }
    }
    return departed;
}

QList<DepartedOutcome> settle_departed_tracks(const PlaylistScope &scope, const QList<DepartedTrack> &departed,
                                              const QList<bool> &move, const DeleteForGood &delete_for_good)
{
    const QString id = scope.playlist_id();
    // Asked at most once, whatever the number of files the trash refuses.
    std::optional<bool> for_good;
    // One answer serves every folder and file in this call; remove_to_trash runs once per track,
    // so its own once-only cache would ask for each track.
    const DeleteForGood ask_once = [&]() {
        if (!for_good)
            for_good = delete_for_good ? delete_for_good() : false;
        return *for_good;
    };
    QList<DepartedOutcome> outcomes;
    // std::map visits folders in sorted order, and indexes keep departed's order within a folder,
    // so outcomes come out folder by folder.
    std::map<QString, QList<qsizetype>> by_folder; // folder -> indexes into departed
    for (qsizetype i = 0; i < departed.size(); ++i)
        by_folder[departed.at(i).folder].append(i);
    OtherPlaylists others(scope);
    for (const auto &[folder, indexes] : by_folder) {
        QString lock_error;
        const std::shared_ptr<FolderLock> lock = FolderLock::acquire(folder, DEPARTED_LOCK_WAIT_MS, &lock_error);
        DownloadRecord record(folder);
        QMap<QString, DepartedAction> actions; // key -> what happened, for the record
        for (const qsizetype i : indexes) {
            const DepartedTrack &given = departed.at(i);
            DepartedOutcome outcome{given, DepartedAction::Left};
            // Looked up in the record read after locking, to catch changes made since
            // find_departed_tracks.
            const auto now = record.entries().constFind(given.key);
            // Without the lock every track of the folder stays Left with the lock error, and
            // actions stays empty, so nothing is written.
            if (!lock) {
                outcome.track.note = lock_error;
            } else if (now == record.entries().cend() || now->file_name != given.entry.file_name
                       || !_belongs_to(scope, *now)) {
                // Another run changed the entry meanwhile: nothing is done with it now.
                outcome.track.note = QStringLiteral("its record changed meanwhile");
            } else {
                // Examining again under the lock catches a file that was changed, shared or
                // removed after the person chose.
                outcome.track = _examine(scope, folder, given.key, *now, others);
                const bool wanted = move.value(i, false);
                // A track that was not chosen, or can no longer move, is Kept, so the keep is
                // noted and the playlist does not ask about it again.
                if (!wanted || !outcome.track.movable()) {
                    outcome.action = DepartedAction::Kept;
                } else if (outcome.track.file == DepartedFile::Missing) {
                    // A missing file needs no trash: only its entry is dropped.
                    outcome.action = DepartedAction::Forgotten;
                } else {
                    QStringList paths{outcome.track.file_path};
                    if (!outcome.track.lyrics_path.isEmpty())
                        paths << outcome.track.lyrics_path;
                    const QList<Removal> removals = remove_to_trash(paths, ask_once, QStringLiteral("departed"));
                    // Only the audio file's result at index 0 sets the action; the lyrics file's
                    // result is not consulted.
                    switch (removals.value(0, Removal::Kept)) {
                    case Removal::Trashed:
                        outcome.action = DepartedAction::Trashed;
                        break;
                    case Removal::Deleted:
                        outcome.action = DepartedAction::Deleted;
                        break;
                    case Removal::Kept:
                        outcome.action = DepartedAction::Left;
                        break;
                    }
                }
                // Left is recorded too, but the writer below leaves such entries alone, so they
                // are offered again next time.
                actions.insert(given.key, outcome.action);
            }
            log(QStringLiteral("departed track: playlist='%1' file='%2' %3%4")
                    .arg(id, outcome.track.file_path, departed_action_text(outcome.action),
                         outcome.track.note.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(outcome.track.note)));
            outcomes.append(outcome);
        }
        if (actions.isEmpty())
            continue;
        // Trashed, Deleted and Forgotten drop the entry; Kept adds this playlist's id to kept
        // once, which _belongs_to then excludes.
        const QString error = record.change_entries([&](QMap<QString, RecordedDownload> &entries) {
            bool changed = false;
            for (auto it = actions.cbegin(); it != actions.cend(); ++it) {
                const auto found = entries.find(it.key());
                if (found == entries.end())
                    continue;
                switch (it.value()) {
                case DepartedAction::Trashed:
                case DepartedAction::Deleted:
                case DepartedAction::Forgotten:
                    entries.erase(found);
                    changed = true;
                    break;
                case DepartedAction::Kept:
                    if (!found->kept.contains(id)) {
                        found->kept.append(id);
                        changed = true;
                    }
                    break;
                case DepartedAction::Left:
                    break;
                }
            }
            return changed;
        });
        // A failed write is only logged; files already moved stay moved, and the outcomes still
        // say what happened to them.
        if (!error.isEmpty())
            log(QStringLiteral("departed tracks: the record of '%1' was not updated: %2").arg(folder, error));
    }
    return outcomes;
}

QString departed_action_text(DepartedAction action)
{
    switch (action) {
    case DepartedAction::Trashed:
        return QStringLiteral("moved to the trash");
    case DepartedAction::Deleted:
        return QStringLiteral("deleted (there is no trash)");
    case DepartedAction::Forgotten:
        return QStringLiteral("already gone");
    case DepartedAction::Kept:
        return QStringLiteral("kept");
    case DepartedAction::Left:
        return QStringLiteral("left (the trash did not take it)");
    }
    return QString();
}

QString departed_count_text(qsizetype count)
{
    // Zero or a negative count gives an empty line, so the summary shows nothing.
    if (count <= 0)
        return QString();
    return QStringLiteral("No longer in the playlist: %1").arg(count);
}

} // namespace tunwick
