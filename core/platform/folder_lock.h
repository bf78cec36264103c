#pragma once

// One writer per playlist folder across processes: the window and the command
// line (or two command lines) on the same output folder would otherwise rename
// and tag the same files and lose each other's record entries. The lock is a
// file in the folder (".tunwick.lock", QLockFile); a lock left by a process
// that is gone is taken over. Within one process the lock is shared: the run
// and a manual download in the same folder coordinate through their own locks.

#include <QString>

#include <memory>

class QLockFile;

namespace tunwick {

inline constexpr char FOLDER_LOCK_NAME[] = ".tunwick.lock";

class FolderLock
{
public:
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    const QString &folder() const { return _folder; }

    // The folder's lock for this process, waiting up to wait_ms for another
    // process to let it go. On failure returns null and sets error to one
    // sentence naming the folder (another run holds it, the folder cannot be
    // written, or the lock's name is taken by a link, folder or FIFO).
    static std::shared_ptr<FolderLock> acquire(const QString &folder, int wait_ms, QString *error);

    // Lets go of every lock this process holds, for a program that ends
    // without waiting for the runs that hold them (a stop that was not
    // obeyed in time): the next run finds its folder free.
    static void release_all_for_exit();

private:
    FolderLock(QString folder, std::unique_ptr<QLockFile> file);

    QString _folder;
    std::unique_ptr<QLockFile> _file;
};

} // namespace tunwick
