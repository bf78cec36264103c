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

#include <cstdint>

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
        const auto names = [&value](const char *name) {
            QStringList list;
            const auto found = value.find(name);
            if (found == value.end() || !found->is_array())
                return list;
            for (const auto &item : *found) {
                if (item.is_string() && !item.get<std::string>().empty())
                    list << QString::fromStdString(item.get<std::string>());
            }
            return list;
        };
        RecordedDownload entry;
        entry.video_id = text("video_id");
        entry.file_name = text("file");
        entry.lyrics_file_name = text("lyrics");
        if (const auto size = value.find("size");
            size != value.end() && size->is_number_integer() && size->get<std::int64_t>() >= 0)
            entry.size = size->get<std::int64_t>();
        entry.playlists = names("playlists");
        entry.kept = names("kept");
        entry.lyrics_outcome = text("lyrics_outcome");
        entry.no_cover = text("cover") == QLatin1String("none");
        if (entry.lyrics_outcome != QLatin1String(LYRICS_NONE)
            && entry.lyrics_outcome != QLatin1String(LYRICS_UNREACHABLE))
            entry.lyrics_outcome.clear();
        if (!entry.lyrics_file_name.isEmpty() && !is_plain_file_name(entry.lyrics_file_name))
            entry.lyrics_file_name.clear();
        if (is_plain_file_name(entry.file_name))
            entries.insert(QString::fromUtf8(item.key().data(), static_cast<qsizetype>(item.key().size())), entry);
    }
    return entries;
}

QMap<QString, SkippedTrackMark> parse_skipped_marks(const QByteArray &bytes)
{
    QMap<QString, SkippedTrackMark> marks;
    nlohmann::ordered_json document;
    try {
        document = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    } catch (...) {
        return marks;
    }
    if (!document.is_object() || !document.contains("skipped") || !document["skipped"].is_object())
        return marks;
    for (const auto &item : document["skipped"].items()) {
        const auto &value = item.value();
        if (!value.is_object())
            continue;
        const auto text = [&value](const char *name) {
            const auto found = value.find(name);
            return found != value.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                              : QString();
        };
        const QString key = QString::fromUtf8(item.key().data(), static_cast<qsizetype>(item.key().size()));
        if (!key.isEmpty())
            marks.insert(key, SkippedTrackMark{text("artists"), text("title"), text("album")});
    }
    return marks;
}

namespace {

// The person's skips as the folder's record holds them now; read under record_mutex.
QMap<QString, SkippedTrackMark> read_skipped(const QString &folder)
{
    const FileRead read = read_regular_file(record_path(folder), DOWNLOAD_RECORD_MAX_BYTES);
    return read.ok() ? parse_skipped_marks(read.bytes) : QMap<QString, SkippedTrackMark>();
}

// Without skipped, the skips the file holds now stay as they are.
// cause, given, gets the cause of a write that failed.
QString write_entries(const QString &folder, const QMap<QString, RecordedDownload> &entries,
                      const std::optional<QMap<QString, SkippedTrackMark>> &skipped = std::nullopt,
                      std::optional<FailureCause> *cause = nullptr)
{
    nlohmann::ordered_json tracks = nlohmann::ordered_json::object();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        nlohmann::ordered_json entry = {{"video_id", it->video_id.toStdString()},
                                        {"file", it->file_name.toStdString()}};
        if (!it->lyrics_file_name.isEmpty())
            entry["lyrics"] = it->lyrics_file_name.toStdString();
        if (it->size >= 0)
            entry["size"] = static_cast<std::int64_t>(it->size);
        const auto names = [](const QStringList &list) {
            nlohmann::ordered_json array = nlohmann::ordered_json::array();
            for (const QString &name : list)
                array.push_back(name.toStdString());
            return array;
        };
        if (!it->playlists.isEmpty())
            entry["playlists"] = names(it->playlists);
        if (!it->kept.isEmpty())
            entry["kept"] = names(it->kept);
        if (!it->lyrics_outcome.isEmpty())
            entry["lyrics_outcome"] = it->lyrics_outcome.toStdString();
        if (it->no_cover)
            entry["cover"] = "none";
        tracks[it.key().toStdString()] = entry;
    }
    nlohmann::ordered_json document = {{"version", RECORD_VERSION}, {"tracks", tracks}};
    const QMap<QString, SkippedTrackMark> marks = skipped ? *skipped : read_skipped(folder);
    if (!marks.isEmpty()) {
        nlohmann::ordered_json skipped_json = nlohmann::ordered_json::object();
        for (auto it = marks.cbegin(); it != marks.cend(); ++it)
            skipped_json[it.key().toStdString()] = {{"artists", it->artists.toStdString()},
                                                    {"title", it->title.toStdString()},
                                                    {"album", it->album.toStdString()}};
        document["skipped"] = skipped_json;
    }
    const std::string text = document.dump(1) + '\n';

    try {
        replace_file_contents(record_path(folder), QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    } catch (const Error &error) {
        log(QStringLiteral("download record: %1").arg(error.message()));
        if (cause)
            *cause = error.cause();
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
    _skipped = read_skipped(_folder);
}

bool DownloadRecord::skipped_by_person(const Track &track) const
{
    return _skipped.contains(download_record_key(track));
}

QString DownloadRecord::note_skipped(const Track &track, bool skipped)
{
    QMutexLocker lock(&record_mutex());
    _entries = read_entries(_folder);
    _skipped = read_skipped(_folder);
    const QString key = download_record_key(track);
    if (skipped == _skipped.contains(key))
        return QString();
    if (skipped)
        _skipped.insert(key, SkippedTrackMark{track.artists, track.title, track.album});
    else
        _skipped.remove(key);
    return write_entries(_folder, _entries, _skipped);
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
                             const QString &lyrics_path, const QString &lyrics_outcome, bool no_cover)
{
    const QFileInfo file(file_path);
    if (QFileInfo(file.absolutePath()) != QFileInfo(QFileInfo(_folder).absoluteFilePath())) {
        log(QStringLiteral("download record: '%1' is not in '%2'; not noted").arg(file_path, _folder));
        return QString();
    }
    QMutexLocker lock(&record_mutex());
    _entries = read_entries(_folder);
    RecordedDownload entry;
    entry.video_id = video_id;
    entry.file_name = file.fileName();
    if (!lyrics_path.isEmpty() && QFileInfo(QFileInfo(lyrics_path).absolutePath()) == QFileInfo(file.absolutePath()))
        entry.lyrics_file_name = QFileInfo(lyrics_path).fileName();
    if (file_kind(file_path) == FileKind::Regular)
        entry.size = QFileInfo(file_path).size();
    entry.lyrics_outcome = lyrics_outcome;
    entry.no_cover = no_cover;
    const QString key = download_record_key(track);
    // Which playlists use the file stays with the track's new file.
    if (const auto earlier = _entries.constFind(key); earlier != _entries.cend()) {
        entry.playlists = earlier->playlists;
        entry.kept = earlier->kept;
    }
    _entries.insert(key, entry);
    _write_cause.reset();
    return write_entries(_folder, _entries, std::nullopt, &_write_cause);
}

QString DownloadRecord::change_entries(const std::function<bool(QMap<QString, RecordedDownload> &)> &change)
{
    QMutexLocker lock(&record_mutex());
    _entries = read_entries(_folder);
    if (!change(_entries))
        return QString();
    return write_entries(_folder, _entries);
}

QString record_download(const QString &folder, const Track &track, const QString &video_id, const QString &file_path)
{
    return DownloadRecord(folder).note(track, video_id, file_path);
}

} // namespace tunwick
