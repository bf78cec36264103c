#pragma once

// Files in folders we do not control. An output folder may hold links, FIFOs
// or devices under the names we use, planted by accident or on purpose, so:
// - a file we read back is opened only when it is a regular file (never
//   through a link, never blocking on a FIFO) and only up to a size cap;
// - a file we write is a new file of ours, created exclusively beside the
//   target, written whole, flushed, and then renamed over the target's name in
//   one step: a link at that name is replaced as a link, its target untouched,
//   and a reader sees the old file or the new one, never a part.
// Scratch files carry the writing process's id in their name
// ("tunwick-{tag}-{pid}-{n}.{suffix}"), so a later run can tell the leftovers
// of a killed run from the files of a run still going.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tunwick {

// What a name in the file system is, without following a link.
enum class FileKind
{
    Missing,
    Regular,
    Folder,
    Link, // a symbolic link (on Windows also a junction), whatever it points to
    Special, // FIFO, socket, device
};

FileKind file_kind(const QString &path);
// "a link", "a folder", "a FIFO or device", … for messages.
QString file_kind_text(FileKind kind);

struct FileRead
{
    enum class Status
    {
        Ok,
        Missing,
        NotRegular, // a link, folder, FIFO or device: not opened
        TooLarge, // larger than the cap: not read
        Failed, // could not be opened or read
    };
    Status status = Status::Missing;
    QByteArray bytes;
    QString error; // one sentence naming the file, unless Ok or Missing

    bool ok() const { return status == Status::Ok; }
};

// Whether a link at a name is followed: never for the files of a folder we
// write to; for a file a person chose (a CSV export, a cookies.txt), it is.
enum class LinkRule
{
    Refuse,
    Follow,
};

// Reads path when it is a regular file of at most max_bytes. Never follows a
// link at path (unless told to), never waits on a FIFO, never reads more than
// max_bytes + 1.
FileRead read_regular_file(const QString &path, qint64 max_bytes, LinkRule links = LinkRule::Refuse);

// Replaces path with bytes (see above). Throws Error naming the file and the
// cause ("No space left on device", …); the earlier file then stays as it was
// and no scratch file is left.
void replace_file_contents(const QString &path, const QByteArray &bytes);

// Renames source over destination in one step (rename on POSIX, MoveFileEx
// with MOVEFILE_REPLACE_EXISTING on Windows): destination is the old file or
// the new one at every moment; a link at destination is replaced, not
// followed. A failure throws Error and leaves both.
void rename_over(const QString &source, const QString &destination);

// A file name that no other scratch file uses: "tunwick-{tag}-{pid}-{n}",
// where tag keeps only the letters, digits, "-" and "_" of the given text (at
// most 64; "file" when none is left).
QString unique_scratch_name(const QString &tag);

// Creates "{folder}/{unique_scratch_name(tag)}.{suffix}" exclusively (never
// through a link) and returns its path; the file is empty and closed.
// Throws Error.
QString create_scratch_file(const QString &folder, const QString &tag, const QString &suffix);

// Why a new file cannot be made in folder ("No space left on device",
// "Permission denied", …), found by making and removing a scratch file of
// ours; "" when it can.
QString folder_write_problem(const QString &folder);

// The process id in a scratch name of ours, or 0 when file_name is not one.
qint64 scratch_owner_pid(const QString &file_name);

// Whether a process with that id is running on this machine (a process of
// another user counts as running).
bool process_is_running(qint64 pid);

// Removes the scratch files and scratch folders (see ScratchFolder) directly
// in folder whose writing process is gone (a run killed before it could clean
// up); those of running processes and everything else stay. A scratch folder
// goes only when it is a folder of this user's, not a link. Returns the names
// removed.
QStringList remove_stale_scratch_files(const QString &folder);

// A folder of one job's own inside parent, for tools that open their outputs
// the ordinary way (yt-dlp, FFmpeg): "{parent}/tunwick-{tag}-{pid}-{n}.XXXXXX",
// the end random, made new with rights for its owner alone, so nobody else
// can plant a link or a file in it. Being on the same file system as parent,
// a finished file inside is renamed into parent in one step. It goes with
// everything in it when the object goes; a kill leaves it to
// remove_stale_scratch_files. Throws Error when it cannot be made.
class ScratchFolder
{
public:
    ScratchFolder(const QString &parent, const QString &tag);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const QString &path() const { return _path; }
    // "{path}/{name}".
    QString file_path(const QString &name) const;

private:
    QString _path;
};

} // namespace tunwick
