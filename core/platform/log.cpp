#include "core/platform/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <mutex>

namespace tunwick {

namespace {

// Every record is written by one append under this lock, so records of two
// threads never interleave.
std::mutex &log_mutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

QString local_timestamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString log_path()
{
    const QString folder = QDir::homePath() + QStringLiteral("/.local/share/tunwick");
    QDir().mkpath(folder);
    return folder + QStringLiteral("/app.log");
}

void log(const QString &message)
{
    QByteArray record;
    try {
        record = (QLatin1Char('[') + local_timestamp() + QStringLiteral("] ") + message + QLatin1Char('\n')).toUtf8();
        std::lock_guard<std::mutex> lock(log_mutex());
        QFile file(log_path());
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            const qint64 written = file.write(record);
            file.close();
            if (written == record.size())
                return;
        }
        std::fwrite(record.constData(), 1, static_cast<size_t>(record.size()), stderr);
        std::fflush(stderr);
    } catch (...) {
        // Logging never disturbs the caller.
    }
}

} // namespace tunwick
