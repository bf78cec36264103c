/*
 * Lays out files under a QTemporaryDir that is removed with the object: relative paths are joined
 * to its root and cleaned, and writing creates any missing folders first.
 */
#include "support/temp_tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tunwick::testing {

TempTree::TempTree() = default;

QString TempTree::path(const QString &relative) const
{
    // An empty relative path gives the root itself.
    return QDir::cleanPath(_dir.path() + QLatin1Char('/') + relative);
}

QString TempTree::write(const QString &relative, const QByteArray &content, bool executable) const
{
    const QString target = path(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    // A file that cannot be opened is not reported; its path is returned all the same.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(content);
        file.close();
    }
    // Permissions are set outright, so rewriting without executable clears an earlier execute bit:
    // 0644 or 0755.
    QFileDevice::Permissions permissions =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (executable)
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    QFile::setPermissions(target, permissions);
    return target;
}

QString TempTree::mkdir(const QString &relative) const
{
    const QString target = path(relative);
    QDir().mkpath(target);
    return target;
}

} // namespace tunwick::testing
