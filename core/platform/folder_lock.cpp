/*
 * Holds one lock file per output folder, shared within this process through a registry of weak
 * pointers keyed by the folder's resolved path. acquire hands back a live holder's lock when there
 * is one. Otherwise it checks what sits at the lock's path, takes a QLockFile and records the new
 * holder. The file is unlocked when the last shared pointer goes, or earlier through
 * release_all_for_exit.
 */
#include "core/platform/folder_lock.h"

#include "core/platform/log.h"
#include "core/platform/safe_file.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QMutex>

namespace tunwick {

namespace {

// Guards the registry in acquire and release_all_for_exit. acquire keeps it held while tryLock
// waits, so other acquires in this process wait as well.
QMutex registry_mutex;
// The locks this process holds, by folder; shared while any holder lives.
QMap<QString, std::weak_ptr<FolderLock>> &registry()
{
    // Weak pointers do not keep a lock alive: an entry whose holders are all gone reads as empty
    // and is overwritten by the next insert for that key.
    static QMap<QString, std::weak_ptr<FolderLock>> locks;
    return locks;
}

QString folder_key(const QString &folder)
{
    // canonicalFilePath resolves links but is empty for a path that does not exist, so such a
    // folder falls back to its cleaned absolute path; two spellings of one existing folder share
    // one key.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
}

} // namespace

FolderLock::FolderLock(QString folder, std::unique_ptr<QLockFile> file)
    : _folder(std::move(folder)), _file(std::move(file))
{ }

FolderLock::~FolderLock()
{
    _file->unlock();
}

void FolderLock::release_all_for_exit()
{
    QMutexLocker lock(&registry_mutex);
    for (const std::weak_ptr<FolderLock> &entry : std::as_const(registry())) {
        if (const std::shared_ptr<FolderLock> held = entry.lock())
            held->_file->unlock();
    }
}

std::shared_ptr<FolderLock> FolderLock::acquire(const QString &folder, int wait_ms, QString *error)
{
    const QString key = folder_key(folder);
    QMutexLocker lock(&registry_mutex);
    if (const std::shared_ptr<FolderLock> held = registry().value(key).lock())
        return held;

    const QString path = QDir(folder).filePath(QString::fromLatin1(FOLDER_LOCK_NAME));
    const QString native_folder = QDir::toNativeSeparators(folder);
    // QLockFile reads an existing lock to learn its owner: never through a
    // link or from a FIFO, and nothing of someone else's is removed.
    const FileKind kind = file_kind(path);
    if (kind != FileKind::Missing && kind != FileKind::Regular) {
        if (error)
            *error = QStringLiteral("Tunwick cannot lock the folder %1: %2 is %3, not its lock file.")
                         .arg(native_folder, QString::fromLatin1(FOLDER_LOCK_NAME), file_kind_text(kind));
        return nullptr;
    }
    auto file = std::make_unique<QLockFile>(path);
    // Stale only when its process is gone, however long a run takes.
    file->setStaleLockTime(0);
    if (!file->tryLock(wait_ms)) {
        if (error) {
            // LockFailedError means another process holds the file; any other error is reported as
            // an unwritable folder, with folder_write_problem's reason when it gives one.
            if (file->error() == QLockFile::LockFailedError) {
                qint64 pid = 0;
                QString host;
                QString application;
                file->getLockInfo(&pid, &host, &application);
                *error = QStringLiteral("Another Tunwick run (process %1) is writing to %2. Wait for it to finish, "
                                        "or choose another output folder.")
                             .arg(pid)
                             .arg(native_folder);
            } else {
                const QString problem = folder_write_problem(folder);
                *error = problem.isEmpty()
                    ? QStringLiteral("Tunwick cannot write to this folder: %1").arg(native_folder)
                    : QStringLiteral("Tunwick cannot write to this folder: %1 (%2)").arg(native_folder, problem);
            }
        }
        log(QStringLiteral("folder lock: not taken for '%1' (error %2)").arg(folder).arg(int(file->error())));
        return nullptr;
    }
    std::shared_ptr<FolderLock> taken(new FolderLock(folder, std::move(file)));
    registry().insert(key, taken);
    return taken;
}

} // namespace tunwick
