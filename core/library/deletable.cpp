#include "core/library/deletable.h"

#include <QFileInfo>

namespace tunwick {

QString deletable_path(const QString &path, const QString &output_folder)
{
    if (path.isEmpty() || output_folder.isEmpty())
        return {};
    const QFileInfo file(path);
    const QString name = file.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    const QString root = QFileInfo(output_folder).canonicalFilePath();
    if (folder.isEmpty() || root.isEmpty())
        return {};
    const QString entry = folder + QLatin1Char('/') + name;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    if (!entry.startsWith(prefix, cs) || QFileInfo(entry).isDir())
        return {};
    return entry;
}

} // namespace tunwick
