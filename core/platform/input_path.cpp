/*
 * Turns what a user typed or dropped as a path into an absolute, cleaned path, then checks what
 * sits there and reads it. A path comes either as text, where quotes, file URLs, "~" and relative
 * forms are resolved against an InputPathContext, or as raw bytes whose names need not be UTF-8.
 * first_invalid_utf8_offset decides which byte names can be shown as they are. For a path under a
 * folder whose name is not UTF-8, LocalPathAliases makes a symbolic link with a readable name in a
 * private temporary folder.
 */
#include "core/platform/input_path.h"

#include "core/platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tunwick {

namespace {

const QLatin1String FILE_SCHEME("file:");

bool is_quote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

// One pair of matching quotes around the whole text goes, and the white
// space that was inside them.
QString unquoted(const QString &text)
{
    const QString trimmed = text.trimmed();
    // "'My Music'" becomes "My Music", but "'a\"" keeps its quotes because they do not match.
    if (trimmed.size() >= 2 && is_quote(trimmed.front()) && trimmed.back() == trimmed.front())
        return trimmed.mid(1, trimmed.size() - 2).trimmed();
    return trimmed;
}

// "file:///home/u/My%20Music" → "/home/u/My Music"; on Windows "file:///C:/x"
// → "C:/x" and "file://server/share/x" → "//server/share/x".
QString local_path_of_file_url(const QString &text, bool windows)
{
    const QUrl url(text);
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return text;
    QString path = url.path(QUrl::FullyDecoded);
    // Only on Windows does a drive letter after the leading slash mark a drive path, so "/C:/x"
    // loses that slash.
    if (windows && path.size() >= 3 && path.at(0) == QLatin1Char('/') && path.at(1).isLetter()
        && path.at(2) == QLatin1Char(':'))
        path = path.mid(1);
    const QString host = url.host();
    // A host other than localhost marks another machine's share and is kept as a UNC prefix.
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        path = QStringLiteral("//") + host + path;
    return path;
}

bool has_drive(const QString &path)
{
    return path.size() >= 2 && path.at(0).isLetter() && path.at(0).unicode() < 128 && path.at(1) == QLatin1Char(':');
}

// cleanPath with the platform's own roots kept: a UNC "//server" prefix and
// the separator after a Windows drive.
QString clean_path(const QString &path, bool windows)
{
    if (windows && path.startsWith(QLatin1String("//")))
        return QLatin1Char('/') + QDir::cleanPath(path.mid(1));
    QString cleaned = QDir::cleanPath(path);
    // A bare "C:" would name the drive's current folder rather than its root, so a two-character
    // drive result gets a slash.
    if (windows && cleaned.size() == 2 && has_drive(cleaned))
        cleaned += QLatin1Char('/');
    return cleaned;
}

QString with_forward_separators(const QString &path, bool windows)
{
    if (!windows)
        return path;
    QString converted = path;
    return converted.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// The same steps on bytes: '/' and '.' never occur inside a multi-byte
// character, whatever the names' encoding.
QByteArray clean_path_bytes(const QByteArray &path)
{
    QList<QByteArray> kept;
    // Empty parts from leading, doubled or trailing slashes are skipped: "/a//b/./c/../" keeps a
    // and b and gives "/a/b". A ".." above the root is dropped.
    for (const QByteArray &part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(part);
    }
    QByteArray cleaned = "/";
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (i > 0)
            cleaned += '/';
        cleaned += kept.at(i);
    }
    return cleaned;
}

} // namespace

qsizetype first_invalid_utf8_offset(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;
        // 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above would pass
        // U+10FFFF, so both fall to the else branch.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            // The narrowed second-byte ranges reject overlong forms after 0xE0 and 0xF0, UTF-16
            // surrogates after 0xED, and values past U+10FFFF after 0xF4.
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return i;
        }
        // i + length > n catches a sequence cut off by the end: a lone C3 as the last byte returns
        // its own offset. The offset is always the lead byte's.
        if (i + length > n || p[i + 1] < low || p[i + 1] > high)
            return i;
        for (int k = 2; k < length; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return i;
        i += length;
    }
    return -1;
}

namespace {

#ifndef Q_OS_WIN
// A name for people: UTF-8 when it is, else read as Latin-1 (the usual
// encoding of names that are not UTF-8), control characters as "_".
QString readable_name(const QByteArray &name)
{
    if (is_valid_utf8(name))
        return QString::fromUtf8(name);
    QString text = QString::fromLatin1(name);
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    return text;
}
#endif

} // namespace

QString InputProblem::text() const
{
    return details.isEmpty() ? sentence : sentence + QStringLiteral("\n\n") + details;
}

InputPathContext current_input_path_context()
{
    return InputPathContext{platform_identifier(), QDir::homePath(), QDir::currentPath()};
}

QString normalize_input_path(const QString &text, const InputPathContext &context)
{
    const bool windows = is_windows_platform(context.platform);
    QString path = unquoted(text);
    if (path.isEmpty())
        return QString();
    if (path.startsWith(FILE_SCHEME, Qt::CaseInsensitive))
        path = local_path_of_file_url(path, windows);
    path = with_forward_separators(path, windows);
    const QString home = with_forward_separators(context.home, windows);
    const QString working = with_forward_separators(context.working_folder, windows);

    // Only "~" and "~/…" expand; "~user" stays a relative name and ends up under the working
    // folder.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = home + path.mid(1);
    if (windows) {
        if (path.startsWith(QLatin1String("//"))) {
            // a UNC path: absolute already
        } else if (path.startsWith(QLatin1Char('/'))) {
            // On Windows, "/Music" takes the working folder's drive: with working "D:/x" it
            // becomes "D:/Music". With no drive there, as on a share, it stays rooted as given.
            path = (has_drive(working) ? working.left(2) : QString()) + path;
        } else if (has_drive(path)) {
            if (path.size() == 2 || path.at(2) != QLatin1Char('/'))
                path = path.left(2) + QLatin1Char('/') + path.mid(2); // "C:Music": from the drive's root
        } else {
            path = working + QLatin1Char('/') + path;
        }
    } else if (!path.startsWith(QLatin1Char('/'))) {
        path = working + QLatin1Char('/') + path;
    }
    return clean_path(path, windows);
}

QString normalize_input_path(const QString &text)
{
    return normalize_input_path(text, current_input_path_context());
}

QByteArray normalize_input_path_bytes(const QByteArray &raw, const QByteArray &home, const QByteArray &working_folder)
{
    QByteArray path = raw.trimmed();
    if (path.size() >= 2 && (path.front() == '"' || path.front() == '\'') && path.back() == path.front())
        path = path.mid(1, path.size() - 2).trimmed();
    if (path.isEmpty())
        return QByteArray();
    if (path.toLower().startsWith("file://")) {
        QByteArray rest = path.mid(7);
        const qsizetype slash = rest.indexOf('/');
        const QByteArray host = slash < 0 ? rest : rest.left(slash);
        if (!host.isEmpty() && host.toLower() != "localhost")
            return raw; // another machine's file: nothing here to reach
        // The escapes stand for the name's own bytes, UTF-8 or not.
        path = QByteArray::fromPercentEncoding(slash < 0 ? QByteArray("/") : rest.mid(slash));
    }
    if (path == "~" || path.startsWith("~/"))
        path = home + path.mid(1);
    if (!path.startsWith('/'))
        path = working_folder + '/' + path;
    return clean_path_bytes(path);
}

bool is_valid_utf8(const QByteArray &bytes)
{
    return first_invalid_utf8_offset(bytes) < 0;
}

InputKind input_kind(const QString &path)
{
    if (path.isEmpty())
        return InputKind::Missing;
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists())
        return InputKind::Missing;
    if (info.isDir())
        return InputKind::Folder;
    return info.isFile() ? InputKind::File : InputKind::Device;
#else
    struct stat status
    {
    };
    // stat follows links, so a link to a file reports File and a dangling link reports Missing;
    // encodeName gives the bytes the file system uses.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return InputKind::Missing;
    if (S_ISREG(status.st_mode))
        return InputKind::File;
    if (S_ISDIR(status.st_mode))
        return InputKind::Folder;
    if (S_ISFIFO(status.st_mode))
        return InputKind::Fifo;
    if (S_ISSOCK(status.st_mode))
        return InputKind::Socket;
    // Anything that is neither file, folder, FIFO nor socket, such as a character or block device,
    // is reported as a device.
    return InputKind::Device;
#endif
}

QString input_kind_text(InputKind kind)
{
    switch (kind) {
    case InputKind::Missing:
        return QStringLiteral("missing");
    case InputKind::File:
        return QStringLiteral("a file");
    case InputKind::Folder:
        return QStringLiteral("a folder");
    case InputKind::Fifo:
        return QStringLiteral("a FIFO (named pipe)");
    case InputKind::Device:
        return QStringLiteral("a device");
    case InputKind::Socket:
        return QStringLiteral("a socket");
    }
    return QString();
}

FileRead read_input_file(const QString &path, qint64 max_bytes)
{
    const QString shown = QDir::toNativeSeparators(path);
    // Looking first keeps a FIFO or device from being opened, where a read could block or never
    // end.
    const InputKind kind = input_kind(path);
    if (kind == InputKind::Missing)
        return FileRead{};
    if (kind != InputKind::File) {
        FileRead read;
        read.status = FileRead::Status::NotRegular;
        read.error = QStringLiteral("%1 is %2, not a file").arg(shown, input_kind_text(kind));
        return read;
    }
    FileRead read = read_regular_file(path, max_bytes, LinkRule::Follow);
    if (read.status == FileRead::Status::NotRegular) // swapped for something else since the look above
        read.error = QStringLiteral("%1 is not a file").arg(shown);
    return read;
}

LocalPathAliases::LocalPathAliases() = default;
LocalPathAliases::~LocalPathAliases() = default;

QString LocalPathAliases::path_for(const QByteArray &raw)
{
    // Valid UTF-8 needs no alias. On Windows, the local code page reads anything else.
    if (is_valid_utf8(raw))
        return QString::fromUtf8(raw);
#ifdef Q_OS_WIN
    return QString::fromLocal8Bit(raw);
#else
    if (!raw.startsWith('/'))
        return QString::fromLocal8Bit(raw);
    // The deepest part of the path that is there; the rest is to be made.
    const QList<QByteArray> parts = raw.split('/');
    // Walks back from the full path. For "/home/u/Mus\xE9k/new" where only "/home/u/Mus\xE9k"
    // exists, existing ends at 3 with target that folder. lstat counts a link as existing even
    // when it dangles.
    qsizetype existing = parts.size() - 1;
    QByteArray target;
    for (; existing >= 1; --existing) {
        target = parts.mid(0, existing + 1).join('/');
        struct stat status
        {
        };
        if (::lstat(target.constData(), &status) == 0)
            break;
    }
    QString rest;
    // Parts below the existing one do not exist yet, so they are appended as readable names and
    // need no link.
    for (qsizetype i = existing + 1; i < parts.size(); ++i)
        rest += QLatin1Char('/') + readable_name(parts.at(i));
    if (existing < 1)
        return QString::fromLocal8Bit(raw);
    // When the existing part is valid UTF-8, only the parts still to be made were not, and their
    // readable names serve as given.
    if (is_valid_utf8(target))
        return QString::fromUtf8(target) + rest;

    // The temporary folder is made on first need and lives as long as this object; QTemporaryDir
    // removes it, with its links, when destroyed.
    if (!_folder) {
        _folder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("tunwick-paths-XXXXXX")));
        if (!_folder->isValid()) {
            _folder.reset();
            return QString::fromLocal8Bit(raw);
        }
        QFile::setPermissions(_folder->path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // One folder per link: two names that read alike never meet.
    const QString holder = QDir(_folder->path()).filePath(QString::number(++_count));
    // _count gives each link a new holder folder (1, 2, 3 and so on). If the mkdir fails, the raw
    // bytes are read in the local encoding instead.
    if (!QDir().mkdir(holder))
        return QString::fromLocal8Bit(raw);
    const QString link = QDir(holder).filePath(readable_name(parts.at(existing)));
    // The link takes the existing part's readable name and points at its real bytes, so link +
    // rest reaches the real location through it.
    if (::symlink(target.constData(), QFile::encodeName(link).constData()) != 0)
        return QString::fromLocal8Bit(raw);
    return link + rest;
#endif
}

} // namespace tunwick
