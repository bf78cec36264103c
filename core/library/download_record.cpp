#include "core/library/download_record.h"

#include "core/model/naming.h"
#include "core/platform/error.h"
#include "core/platform/log.h"
#include "core/platform/safe_file.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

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
    const QString path = record_path(folder);
    const FileRead read = read_regular_file(path, DOWNLOAD_RECORD_MAX_BYTES);
    if (read.status == FileRead::Status::Missing)
        return {};
    if (!read.ok()) {
        log(QStringLiteral("download record: %1; it is written anew").arg(read.error));
        return {};
    }
    QMap<QString, RecordedDownload> entries = parse_download_record(read.bytes);
    if (entries.isEmpty() && !read.bytes.trimmed().isEmpty())
        log(QStringLiteral("download record: '%1' holds no entries; it is written anew").arg(path));
    return entries;
}

QString stem_of(const QString &file_name)
{
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? file_name.left(dot) : file_name;
}

} // namespace

QMap<QString, RecordedDownload> parse_download_record(const QByteArray &bytes)
{
    QMap<QString, RecordedDownload> entries;
    nlohmann::ordered_json document;
    try {
        document = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    } catch (...) {
        return entries;
    }
    if (!document.is_object() || !document.contains("tracks") || !document["tracks"].is_object())
        return entries;
    for (const auto &item : document["tracks"].items()) {
        const auto &value = item.value();
        if (!value.is_object())
            continue;
        const auto text = [&value](const char *name) {
            const auto found = value.find(name);
            return found != value.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                              : QString();
        };
        RecordedDownload entry{text("video_id"), text("file"), text("lyrics")};
        if (!entry.lyrics_file_name.isEmpty() && !is_plain_file_name(entry.lyrics_file_name))
            entry.lyrics_file_name.clear();
        if (is_plain_file_name(entry.file_name))
            entries.insert(QString::fromUtf8(item.key().data(), static_cast<qsizetype>(item.key().size())), entry);
    }
    return entries;
}

namespace {

QString write_entries(const QString &folder, const QMap<QString, RecordedDownload> &entries)
{
    nlohmann::ordered_json tracks = nlohmann::ordered_json::object();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        nlohmann::ordered_json entry = {{"video_id", it->video_id.toStdString()},
                                        {"file", it->file_name.toStdString()}};
        if (!it->lyrics_file_name.isEmpty())
            entry["lyrics"] = it->lyrics_file_name.toStdString();
        tracks[it.key().toStdString()] = entry;
    }
    const nlohmann::ordered_json document = {{"version", RECORD_VERSION}, {"tracks", tracks}};
    const std::string text = document.dump(1) + '\n';

    try {
        replace_file_contents(record_path(folder), QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    } catch (const Error &error) {
        log(QStringLiteral("download record: %1").arg(error.message()));
        return error.message();
    }
    return QString();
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
    const QString path = QDir(_folder).filePath(found->file_name);
    if (file_kind(path) != FileKind::Regular || QFileInfo(path).size() <= 0)
        return std::nullopt;
    return *found;
}

std::optional<RecordedDownload> DownloadRecord::entry(const Track &track) const
{
    const auto found = _entries.constFind(download_record_key(track));
    if (found == _entries.cend())
        return std::nullopt;
    return *found;
}

QString DownloadRecord::file_stem_for(const Track &track, const QString &preferred_stem,
                                      const QStringList &taken_stems) const
{
    const QString key = download_record_key(track);
    if (const auto own = _entries.constFind(key); own != _entries.cend())
        return stem_of(own->file_name);
    QSet<QString> taken;
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
        if (it.key() != key)
            taken.insert(stem_of(it->file_name).toCaseFolded());
    }
    for (const QString &stem : taken_stems)
        taken.insert(stem.toCaseFolded());
    if (!taken.contains(preferred_stem.toCaseFolded()))
        return preferred_stem;
    for (int n = 2;; ++n) {
        const QString mark = QStringLiteral(" (%1)").arg(n);
        // Room for the mark within the name limit: the stem is cut, never the mark.
        const QString base =
            fit_name_component(preferred_stem, MAX_STEM_BYTES - static_cast<int>(mark.toUtf8().size()));
        const QString candidate = base + mark;
        if (!taken.contains(candidate.toCaseFolded()))
            return candidate;
    }
}

QString DownloadRecord::note(const Track &track, const QString &video_id, const QString &file_path,
                             const QString &lyrics_path)
{
    const QFileInfo file(file_path);
    if (QFileInfo(file.absolutePath()) != QFileInfo(QFileInfo(_folder).absoluteFilePath())) {
        log(QStringLiteral("download record: '%1' is not in '%2'; not noted").arg(file_path, _folder));
        return QString();
    }
    QMutexLocker lock(&record_mutex());
    _entries = read_entries(_folder);
    RecordedDownload entry{video_id, file.fileName(), QString()};
    if (!lyrics_path.isEmpty() && QFileInfo(QFileInfo(lyrics_path).absolutePath()) == QFileInfo(file.absolutePath()))
        entry.lyrics_file_name = QFileInfo(lyrics_path).fileName();
    _entries.insert(download_record_key(track), entry);
    return write_entries(_folder, _entries);
}

QString record_download(const QString &folder, const Track &track, const QString &video_id, const QString &file_path)
{
    return DownloadRecord(folder).note(track, video_id, file_path);
}

} // namespace tunwick
