#include "core/library/download_record.h"

#include "core/platform/log.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>

namespace tunwick {

namespace {

constexpr int RECORD_VERSION = 1;

// One writer at a time in this process: the run and a manual download may
// note downloads in the same folder.
QMutex &record_mutex()
{
    static QMutex mutex;
    return mutex;
}

QString record_path(const QString &folder)
{
    return QDir(folder).filePath(QString::fromLatin1(DOWNLOAD_RECORD_NAME));
}

QString key_part(const QString &text)
{
    return text.simplified().toCaseFolded();
}

// The record is read back from disk, so its names are checked like any
// outside input: a plain file name, never a path.
bool is_plain_file_name(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20)
            return false;
    }
    return true;
}

QMap<QString, RecordedDownload> read_entries(const QString &folder)
{
    QMap<QString, RecordedDownload> entries;
    QFile file(record_path(folder));
    if (!file.exists())
        return entries;
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("download record: cannot read '%1': %2").arg(file.fileName(), file.errorString()));
        return entries;
    }
    const QByteArray bytes = file.readAll();
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(bytes.constData(),
                                                                          bytes.constData() + bytes.size(), nullptr,
                                                                          false);
    if (!document.is_object() || !document.contains("tracks") || !document["tracks"].is_object()) {
        log(QStringLiteral("download record: '%1' is not a record; it is written anew").arg(file.fileName()));
        return entries;
    }
    for (const auto &[key, value] : document["tracks"].items()) {
        if (!value.is_object())
            continue;
        const auto text = [&value](const char *name) {
            const auto found = value.find(name);
            return found != value.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                              : QString();
        };
        RecordedDownload entry{text("video_id"), text("file")};
        if (is_plain_file_name(entry.file_name))
            entries.insert(QString::fromStdString(key), entry);
    }
    return entries;
}

void write_entries(const QString &folder, const QMap<QString, RecordedDownload> &entries)
{
    nlohmann::ordered_json tracks = nlohmann::ordered_json::object();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        tracks[it.key().toStdString()] = {{"video_id", it->video_id.toStdString()},
                                          {"file", it->file_name.toStdString()}};
    const nlohmann::ordered_json document = {{"version", RECORD_VERSION}, {"tracks", tracks}};
    const std::string text = document.dump(1) + '\n';

    QSaveFile file(record_path(folder));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size()))
                                                 != static_cast<qint64>(text.size())
        || !file.commit()) {
        log(QStringLiteral("download record: cannot write '%1': %2").arg(file.fileName(), file.errorString()));
    }
}

} // namespace

QString download_record_key(const Track &track)
{
    return key_part(track.artists) + QChar(0x1F) + key_part(track.title) + QChar(0x1F) + key_part(track.album);
}

DownloadRecord::DownloadRecord(QString folder) : _folder(std::move(folder))
{
    QMutexLocker lock(&record_mutex());
    _entries = read_entries(_folder);
}

std::optional<RecordedDownload> DownloadRecord::existing_file(const Track &track, const QString &format) const
{
    const auto found = _entries.constFind(download_record_key(track));
    if (found == _entries.cend())
        return std::nullopt;
    if (QFileInfo(found->file_name).suffix().compare(format, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QFileInfo file(QDir(_folder).filePath(found->file_name));
    if (!file.isFile() || file.size() <= 0)
        return std::nullopt;
    return *found;
}

void DownloadRecord::note(const Track &track, const QString &video_id, const QString &file_path)
{
    const QFileInfo file(file_path);
    if (QFileInfo(file.absolutePath()) != QFileInfo(QFileInfo(_folder).absoluteFilePath())) {
        log(QStringLiteral("download record: '%1' is not in '%2'; not noted").arg(file_path, _folder));
        return;
    }
    QMutexLocker lock(&record_mutex());
    _entries = read_entries(_folder);
    _entries.insert(download_record_key(track), RecordedDownload{video_id, file.fileName()});
    write_entries(_folder, _entries);
}

void record_download(const QString &folder, const Track &track, const QString &video_id, const QString &file_path)
{
    DownloadRecord(folder).note(track, video_id, file_path);
}

} // namespace tunwick
