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

// message as one line: CR, LF and every other control character (C0 but
// the tab, DEL, C1) and the line and paragraph separators written as escapes
// ("\r", "\n", "\u2028", …), so that no value a caller puts in a record,
// however it came from a file or a tool, can start a record of its own.
QString _one_line(const QString &message)
{
    QString line;
    line.reserve(message.size());
    for (const QChar c : message) {
        const char16_t code = c.unicode();
        const bool control = (code < 0x20 && code != u'\t') || (code >= 0x7F && code <= 0x9F);
        const bool separator = c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
        if (code == u'\n')
            line += QLatin1String("\\n");
        else if (code == u'\r')
            line += QLatin1String("\\r");
        else if (control || separator)
            line += QStringLiteral("\\u%1").arg(int(code), 4, 16, QLatin1Char('0'));
        else
            line += c;
    }
    return line;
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
        record = (QLatin1Char('[') + local_timestamp() + QStringLiteral("] ") + _one_line(message) + QLatin1Char('\n'))
                     .toUtf8();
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
