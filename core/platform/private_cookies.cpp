#include "core/platform/private_cookies.h"

#include "core/platform/error.h"
#include "core/platform/log.h"
#include "core/platform/safe_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>

namespace tunwick {

namespace {

const QString COOKIES_OPTION = QStringLiteral("--cookies");
const QString FOLDER_PREFIX = QStringLiteral("tunwick-cookies-");

// The copies of the runs in progress, by folder.
QMutex live_mutex;
QSet<QString> &live_copies()
{
    static QSet<QString> folders;
    return folders;
}

// What a copy's folder holds: its one file, then the empty folder.
bool remove_copy_folder(const QString &path)
{
    QFile::remove(QDir(path).filePath(QStringLiteral("cookies.txt")));
    return QDir().rmdir(path);
}

// The user's file as yt-dlp would read it: a link is followed (the file is
// the user's own choice), but only a regular file is read, and only so much.
QByteArray read_cookies(const QString &original)
{
    const QFileInfo info(original);
    const QString target = info.isSymLink() ? info.canonicalFilePath() : info.absoluteFilePath();
    const FileRead read = read_regular_file(target, COOKIES_FILE_MAX_BYTES);
    if (!read.ok())
        throw Error(QStringLiteral("The cookies file %1 cannot be used: %2")
                        .arg(QDir::toNativeSeparators(original), read.error),
                    FailureCause::CookiesUnusable);
    return read.bytes;
}

} // namespace

PrivateCookieFile::PrivateCookieFile(const QStringList &args) : _args(args)
{
    for (qsizetype i = 0; i < _args.size(); ++i) {
        const QString &element = _args.at(i);
        qsizetype value_at = -1;
        QString prefix;
        if (element == COOKIES_OPTION && i + 1 < _args.size()) {
            value_at = i + 1;
        } else if (element.startsWith(COOKIES_OPTION + QLatin1Char('='))) {
            value_at = i;
            prefix = COOKIES_OPTION + QLatin1Char('=');
        }
        if (value_at < 0)
            continue;
        const QString original = _args.at(value_at).mid(prefix.size());
        if (!_folder) {
            // The process id in the name lets a later run remove the folder
            // of a run that was killed before it could. A temporary folder
            // that does not exist names none at all: never the working folder.
            const QString temp = QDir::tempPath();
            if (!temp.isEmpty() && QFileInfo(temp).isDir())
                _folder = std::make_unique<QTemporaryDir>(QDir(temp).filePath(
                    FOLDER_PREFIX + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX")));
            if (!_folder || !_folder->isValid()) {
                const QString reason =
                    _folder ? _folder->errorString() : QStringLiteral("there is no temporary folder");
                _folder.reset();
                // Never the user's own file instead: yt-dlp would rewrite it.
                throw Error(QStringLiteral("Tunwick could not make a private copy of the cookies file %1 in %2: %3. "
                                           "The cookies file was not used.")
                                .arg(QDir::toNativeSeparators(original),
                                     QDir::toNativeSeparators(qEnvironmentVariable("TMPDIR", QDir::tempPath())),
                                     reason),
                            FailureCause::CookiesUnusable);
            }
            QFile::setPermissions(_folder->path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QMutexLocker lock(&live_mutex);
            live_copies().insert(_folder->path());
        }
        const QString copy = QDir(_folder->path()).filePath(QStringLiteral("cookies.txt"));
        QFile::remove(copy);
        // A missing file stays missing (yt-dlp reports it), but under our name:
        // the jar yt-dlp saves at the end never creates a file the user named.
        if (QFileInfo::exists(original)) {
            const QByteArray bytes = read_cookies(original);
            try {
                replace_file_contents(copy, bytes);
            } catch (const Error &error) {
                throw Error(QStringLiteral("Tunwick could not make a private copy of the cookies file %1: %2. "
                                           "The cookies file was not used.")
                                .arg(QDir::toNativeSeparators(original), error.message()),
                            FailureCause::CookiesUnusable);
            }
            QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        _args[value_at] = prefix + copy;
        i = value_at;
    }
}

PrivateCookieFile::~PrivateCookieFile()
{
    if (_folder) {
        QMutexLocker lock(&live_mutex);
        live_copies().remove(_folder->path());
    }
}

void remove_cookie_copies_for_exit()
{
    QMutexLocker lock(&live_mutex);
    for (const QString &path : std::as_const(live_copies())) {
        if (file_kind(path) == FileKind::Folder && remove_copy_folder(path))
            log(QStringLiteral("removed the cookie copy of a run that did not end in time: '%1'").arg(path));
    }
    live_copies().clear();
}

QStringList remove_stale_cookie_copies(const QString &temp_folder)
{
    QStringList removed;
    const QString folder = temp_folder.isEmpty() ? QDir::tempPath() : temp_folder;
    if (folder.isEmpty())
        return removed; // no temporary folder: nothing of ours can be there
    const QDir temp(folder);
    const QStringList names =
        temp.entryList({FOLDER_PREFIX + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // "tunwick-cookies-{pid}-XXXXXX": folders of older versions carry no pid and stay.
        const QStringList parts = name.mid(FOLDER_PREFIX.size()).split(QLatin1Char('-'));
        bool is_number = false;
        const qint64 pid = parts.size() == 2 ? parts.first().toLongLong(&is_number) : 0;
        if (!is_number || pid <= 0 || process_is_running(pid))
            continue;
        const QString path = temp.filePath(name);
        if (file_kind(path) != FileKind::Folder)
            continue;
        if (remove_copy_folder(path)) {
            removed << name;
            log(QStringLiteral("removed the cookie copy of an ended run: '%1'").arg(path));
        }
    }
    return removed;
}

} // namespace tunwick
