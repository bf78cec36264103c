#include "core/platform/private_cookies.h"

#include "core/platform/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace tunwick {

namespace {

const QString COOKIES_OPTION = QStringLiteral("--cookies");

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
            _folder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("tunwick-cookies-XXXXXX")));
            if (!_folder->isValid()) {
                log(QStringLiteral("cookies: no private folder for the cookies file: %1").arg(_folder->errorString()));
                _folder.reset();
                return;
            }
            QFile::setPermissions(_folder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ExeOwner);
        }
        const QString copy = QDir(_folder->path()).filePath(QStringLiteral("cookies.txt"));
        QFile::remove(copy);
        // A missing file stays missing (yt-dlp reports it), but under our name:
        // the jar yt-dlp saves at the end never creates a file the user named.
        if (QFile::exists(original) && QFileInfo(original).size() <= COOKIES_FILE_MAX_BYTES
            && QFile::copy(original, copy))
            QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        _args[value_at] = prefix + copy;
        i = value_at;
    }
}

PrivateCookieFile::~PrivateCookieFile() = default;

} // namespace tunwick
