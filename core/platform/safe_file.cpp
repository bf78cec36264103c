/*
 * Reads and writes files in folders that others may change. Before opening anything it checks what
 * a name is with lstat, or QFileInfo on Windows, and on POSIX it opens with O_NOFOLLOW and
 * O_NONBLOCK, so a link or FIFO put in place after the check is still refused.
 * replace_file_contents writes through a new exclusive scratch file beside the target, which is
 * written, fsynced and closed and then moved over the target by rename_over. Scratch names from
 * unique_scratch_name embed the process id and a shared counter. scratch_owner_pid reads that id
 * back, so remove_stale_scratch_files can use process_is_running to leave the files of live runs
 * alone.
 */
#include "core/platform/safe_file.h"

#include "core/platform/error.h"
#include "core/platform/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace tunwick {

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

#ifndef Q_OS_WIN
// strerror text for a saved errno value; callers copy errno first because later calls may
// overwrite it.
QString errno_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Anything that is not a regular file, folder or link, such as a FIFO, socket or device, falls
// through to Special.
FileKind kind_of_mode(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISLNK(mode))
        return FileKind::Link;
    return FileKind::Special;
}

// write() until every byte is out; false with errno set otherwise.
bool write_all(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // After a short write, data and size advance so the next write starts at the first
        // unwritten byte; EINTR retries without moving.
        data += written;
        size -= written;
    }
    return true;
}
#endif

// What path names: a link itself (Refuse) or what it points at (Follow).
FileKind _path_kind(const QString &path, LinkRule links)
{
    // An empty path reads as Missing without touching the file system.
    if (path.isEmpty())
        return FileKind::Missing;
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    // Links and junctions are checked before exists(), so under Refuse a dangling link reads as
    // Link rather than Missing.
    if (links == LinkRule::Refuse && (info.isSymLink() || info.isJunction()))
        return FileKind::Link;
    if (!info.exists())
        return FileKind::Missing;
    if (info.isDir())
        return FileKind::Folder;
    return info.isFile() ? FileKind::Regular : FileKind::Special;
#else
    struct stat status = {};
    const QByteArray name = encoded(path);
    // lstat describes the link itself, and stat describes its target, so under Follow a dangling
    // link makes stat fail.
    const int failed =
        links == LinkRule::Refuse ? ::lstat(name.constData(), &status) : ::stat(name.constData(), &status);
    // Every stat failure, not just ENOENT, is reported as Missing.
    if (failed != 0)
        return FileKind::Missing;
    return kind_of_mode(status.st_mode);
#endif
}

} // namespace

FileKind file_kind(const QString &path)
{
    // Always uses Refuse, so a link reads as Link whatever it points to.
    return _path_kind(path, LinkRule::Refuse);
}

QString file_kind_text(FileKind kind)
{
    switch (kind) {
    case FileKind::Missing:
        return QStringLiteral("missing");
    case FileKind::Regular:
        return QStringLiteral("a file");
    case FileKind::Folder:
        return QStringLiteral("a folder");
    case FileKind::Link:
        return QStringLiteral("a link");
    case FileKind::Special:
        return QStringLiteral("a FIFO, socket or device");
    }
    // Reached only for a value outside the enum; it gives an empty text.
    return QString();
}

FileRead read_regular_file(const QString &path, qint64 max_bytes, LinkRule links)
{
    FileRead read;
    // This name check only filters. The descriptor check below decides, because the name may
    // change between the two.
    const FileKind kind = _path_kind(path, links);
    if (kind == FileKind::Missing) {
        read.status = FileRead::Status::Missing;
        return read;
    }
    if (kind != FileKind::Regular) {
        read.status = FileRead::Status::NotRegular;
        read.error = QStringLiteral("%1 is %2, not a regular file").arg(native(path), file_kind_text(kind));
        return read;
    }
#ifdef Q_OS_WIN
    QFile file(path);
    if (file.size() > max_bytes) {
        read.status = FileRead::Status::TooLarge;
        read.error = QStringLiteral("%1 is larger than %2 bytes").arg(native(path)).arg(max_bytes);
        return read;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        read.status = FileRead::Status::Failed;
        read.error = QStringLiteral("Cannot read %1: %2").arg(native(path), file.errorString());
        return read;
    }
    // Reading one byte past the cap lets a file that grew after the size check be caught as
    // TooLarge below.
    read.bytes = file.read(max_bytes + 1);
#else
    // Opened without following a link (unless told to) and without waiting
    // for a writer: the name may have been swapped since the check above.
    const int no_follow = links == LinkRule::Follow ? 0 : O_NOFOLLOW;
    // O_NONBLOCK keeps open from waiting for a writer when the name is a FIFO.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | no_follow | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // ENOENT gives Missing with no message; ELOOP is what O_NOFOLLOW gives on a link, so it
        // maps to NotRegular; anything else is Failed.
        read.status = error == ENOENT ? FileRead::Status::Missing
            : error == ELOOP          ? FileRead::Status::NotRegular
                                      : FileRead::Status::Failed;
        if (read.status != FileRead::Status::Missing)
            read.error = QStringLiteral("Cannot read %1: %2").arg(native(path), errno_text(error));
        return read;
    }
    struct stat status
    {
    };
    // fstat inspects the object actually opened, not whatever the name points at now.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        read.status = FileRead::Status::NotRegular;
        read.error = QStringLiteral("%1 is not a regular file").arg(native(path));
        return read;
    }
    if (status.st_size > max_bytes) {
        ::close(fd);
        read.status = FileRead::Status::TooLarge;
        read.error = QStringLiteral("%1 is larger than %2 bytes").arg(native(path)).arg(max_bytes);
        return read;
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            read.status = FileRead::Status::Failed;
            read.error = QStringLiteral("Cannot read %1: %2").arg(native(path), errno_text(error));
            return read;
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
        // The loop stops once the total passes max_bytes, so a file that grew after fstat cannot
        // be read without end. For example, with a cap of 10 and a file grown to 20 bytes, one
        // read returns 20, the loop breaks, and the check below reports TooLarge.
        if (bytes.size() > max_bytes)
            break;
    }
    ::close(fd);
    read.bytes = bytes;
#endif
    // Bytes are cleared, so a TooLarge result never carries partial contents.
    if (read.bytes.size() > max_bytes) {
        read.bytes.clear();
        read.status = FileRead::Status::TooLarge;
        read.error = QStringLiteral("%1 is larger than %2 bytes").arg(native(path)).arg(max_bytes);
        return read;
    }
    read.status = FileRead::Status::Ok;
    return read;
}

void rename_over(const QString &source, const QString &destination)
{
    std::optional<FailureCause> cause;
#ifdef Q_OS_WIN
    const bool moved = MoveFileExW(reinterpret_cast<const wchar_t *>(native(source).utf16()),
                                   reinterpret_cast<const wchar_t *>(native(destination).utf16()),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    const QString reason = moved ? QString() : QStringLiteral("error %1").arg(GetLastError());
#else
    const bool moved = ::rename(encoded(source).constData(), encoded(destination).constData()) == 0;
    const int error = moved ? 0 : errno;
    const QString reason = moved ? QString() : errno_text(error);
    // Only the POSIX branch derives a FailureCause from errno; on Windows cause stays empty.
    cause = errno_failure_cause(error);
#endif
    if (!moved)
        throw Error(QStringLiteral("cannot move '%1' to '%2': %3").arg(source, destination, reason), cause);
}

void replace_file_contents(const QString &path, const QByteArray &bytes)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    // The temporary name sits in the target's own folder, so the final rename stays within one
    // file system.
    const QString temporary =
        QDir(folder).filePath(unique_scratch_name(QStringLiteral("save")) + QStringLiteral(".tmp"));
#ifdef Q_OS_WIN
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw Error(QStringLiteral("Cannot write %1: %2").arg(native(path), file.errorString()));
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    const QString reason = file.errorString();
    file.close();
    if (!written) {
        QFile::remove(temporary);
        throw Error(QStringLiteral("Cannot write %1: %2").arg(native(path), reason));
    }
#else
    // O_EXCL together with O_NOFOLLOW fails on any existing name, a link included, so no other
    // file is ever written into. Mode 0666 is narrowed by the umask.
    const int fd = ::open(encoded(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        throw Error(QStringLiteral("Cannot write %1: %2").arg(native(path), errno_text(error)),
                    errno_failure_cause(error));
    }
    // An earlier regular file keeps its permissions.
    struct stat earlier
    {
    };
    // Only a regular file at the name lends its mode, and 07777 keeps the permission, setuid,
    // setgid and sticky bits. A link's target is never consulted, because lstat is used.
    if (::lstat(encoded(path).constData(), &earlier) == 0 && S_ISREG(earlier.st_mode))
        ::fchmod(fd, earlier.st_mode & 07777);
    bool written = write_all(fd, bytes.constData(), bytes.size());
    // errno is captured at once; the fsync, close and unlink calls that follow would overwrite it.
    int error = written ? 0 : errno;
    // fsync runs before the rename, so the name never points at contents that are not yet on disk.
    if (written && ::fsync(fd) != 0) {
        written = false;
        error = errno;
    }
    // A close error counts only when nothing failed earlier, which keeps the first errno as the
    // reported cause.
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(encoded(temporary).constData());
        throw Error(QStringLiteral("Cannot write %1: %2").arg(native(path), errno_text(error)),
                    errno_failure_cause(error));
    }
#endif
    try {
        // If the move fails, the temporary file is removed, and the message is rewrapped with the
        // file name while the original cause is kept.
        rename_over(temporary, path);
    } catch (const Error &e) {
        QFile::remove(temporary);
        throw Error(QStringLiteral("Cannot write %1: %2").arg(native(path), e.message()), e.cause());
    }
}

QString unique_scratch_name(const QString &tag)
{
    // The counter is shared by every thread and pre-incremented, so the first name in a process
    // ends in 1. For example, tag "my file!.txt" filters to "myfiletxt" and, for pid 4242, gives
    // "tunwick-myfiletxt-4242-1".
    static std::atomic<quint64> counter{0};
    QString safe;
    for (const QChar c : tag) {
        // At most 64 kept characters. Characters dropped by the filter do not count toward that
        // limit.
        if (safe.size() >= 64)
            break;
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_'))
            safe.append(c);
    }
    if (safe.isEmpty())
        safe = QStringLiteral("file");
    return QStringLiteral("tunwick-%1-%2-%3").arg(safe).arg(QCoreApplication::applicationPid()).arg(++counter);
}

QString create_scratch_file(const QString &folder, const QString &tag, const QString &suffix)
{
    const QString path = QDir(folder).filePath(unique_scratch_name(tag) + QLatin1Char('.') + suffix);
#ifdef Q_OS_WIN
    QFile file(path);
    // NewOnly makes an existing name fail, just as O_EXCL does below.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw Error(QStringLiteral("Cannot create %1: %2").arg(native(path), file.errorString()));
    file.close();
#else
    const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        throw Error(QStringLiteral("Cannot create %1: %2").arg(native(path), errno_text(error)),
                    errno_failure_cause(error));
    }
    ::close(fd);
#endif
    return path;
}

QString folder_write_problem(const QString &folder)
{
#ifdef Q_OS_WIN
    try {
        QFile::remove(create_scratch_file(folder, QStringLiteral("probe"), QStringLiteral("tmp")));
        return QString();
    } catch (const Error &error) {
        // Keeps only the text after the last ": " of the create error, which is the system's
        // reason without the file name.
        return error.message().section(QStringLiteral(": "), -1);
    }
#else
    const QString path = QDir(folder).filePath(unique_scratch_name(QStringLiteral("probe")) + QStringLiteral(".tmp"));
    const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The reason is taken from errno at once, before close or unlink could change it.
    if (fd < 0)
        return errno_text(errno);
    // A full disk may still take an empty file: a byte must fit too.
    const bool written = ::write(fd, "x", 1) == 1;
    const int error = written ? 0 : errno;
    ::close(fd);
    ::unlink(encoded(path).constData());
    return written ? QString() : errno_text(error);
#endif
}

qint64 scratch_owner_pid(const QString &file_name)
{
    // The greedy tag pattern may itself hold "-" and digits, so the pid is the next-to-last number
    // field. "tunwick-a-12-34-5.tmp" yields 34. The required dot matches both scratch files and
    // ScratchFolder names.
    static const QRegularExpression pattern(QStringLiteral("^tunwick-[A-Za-z0-9_-]+-([0-9]{1,10})-[0-9]+\\."));
    const QRegularExpressionMatch match = pattern.match(file_name);
    if (!match.hasMatch())
        return 0;
    return match.captured(1).toLongLong();
}

bool process_is_running(qint64 pid)
{
    // Non-positive ids never count as running; this process's own id does, without asking the
    // system.
    if (pid <= 0)
        return false;
    if (pid == QCoreApplication::applicationPid())
        return true;
#ifdef Q_OS_WIN
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    // An id beyond the 32-bit range is refused rather than being truncated into some other
    // process's id.
    if (pid > 0x7fffffff)
        return false;
    // Signal 0 sends nothing and only tests existence. EPERM means the process exists but may not
    // be signalled.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

namespace {

// Whether path is a folder (not a link) that belongs to the user running us.
bool is_own_folder(const QString &path)
{
    // file_kind uses lstat, so a link to a folder fails here. On Windows any folder then counts as
    // owned.
    if (file_kind(path) != FileKind::Folder)
        return false;
#ifdef Q_OS_WIN
    return true;
#else
    struct stat info
    {
    };
    // Owned means the folder's uid equals the effective uid of this process.
    return ::lstat(encoded(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
#endif
}

} // namespace

QStringList remove_stale_scratch_files(const QString &folder)
{
    QStringList removed;
    const QStringList names = QDir(folder).entryList(
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const qint64 pid = scratch_owner_pid(name);
        // Names that are not scratch names give pid 0 and are skipped. The names of this process
        // are skipped too, because process_is_running counts its own pid.
        if (pid == 0 || process_is_running(pid))
            continue;
        const QString path = QDir(folder).filePath(name);
        // Only what we could have made: a link under such a name is not ours.
        const FileKind kind = file_kind(path);
        if (kind == FileKind::Folder) {
            // removeRecursively takes a link inside as a link, never its target.
            if (is_own_folder(path) && QDir(path).removeRecursively()) {
                removed << name;
                log(QStringLiteral("removed a scratch folder of an ended run: '%1'").arg(path));
            }
            continue;
        }
        if (kind != FileKind::Regular)
            continue;
        if (QFile::remove(path)) {
            removed << name;
            log(QStringLiteral("removed a scratch file of an ended run: '%1'").arg(path));
        }
    }
    return removed;
}

ScratchFolder::ScratchFolder(const QString &parent, const QString &tag)
{
    // The base ends in "." so the random tail forms the suffix that scratch_owner_pid requires.
    const QString base = QDir(parent).filePath(unique_scratch_name(tag) + QLatin1Char('.'));
    static const QString LETTERS = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString last_error;
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString candidate = base;
        for (int i = 0; i < 8; ++i)
            candidate += LETTERS.at(QRandomGenerator::system()->bounded(LETTERS.size()));
#ifdef Q_OS_WIN
        if (QDir().mkdir(candidate)) {
            _path = candidate;
            return;
        }
        last_error = QStringLiteral("the folder could not be made");
#else
        // mkdir never goes through a link at the name: an existing name fails.
        if (::mkdir(encoded(candidate).constData(), 0700) == 0) {
            _path = candidate;
            return;
        }
        last_error = errno_text(errno);
        // Only a name collision (EEXIST) is retried with a new random tail; any other error ends
        // the attempts at once. On Windows every failure is retried, up to 16 times.
        if (errno != EEXIST)
            break;
#endif
    }
    // The reason is that of the last attempt.
    throw Error(QStringLiteral("Cannot create a scratch folder in %1: %2").arg(native(parent), last_error));
}

ScratchFolder::~ScratchFolder()
{
    try {
        // Exceptions are swallowed, so destruction never throws; the whole tree goes, whatever was
        // placed inside.
        QDir(_path).removeRecursively();
    } catch (...) { }
}

QString ScratchFolder::file_path(const QString &name) const
{
    // name is joined as given, without any check that it stays inside the folder.
    return QDir(_path).filePath(name);
}

} // namespace tunwick
