// Keeping the playlist files in step with the table: after every run, manual
// download and skipped song the .m3u8/.m3u pair is rebuilt from the rows that
// count as downloaded, in table order, with the real file paths.

#include "core/platform/error.h"
#include "core/platform/log.h"
#include "core/model/naming.h"
#include "core/library/playlist_file.h"
#include "ui/main_window.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

namespace tunwick {

namespace {

// Absolute, with links resolved as far as the path exists.
QString resolved(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QString playlist_folder(const QString &output_folder, const QString &playlist_name)
{
    return QDir(output_folder).filePath(playlist_folder_name(playlist_name));
}

} // namespace

void MainWindow::_rewrite_playlists()
{
    const QString output_folder = ed_out->text().trimmed();
    if (output_folder.isEmpty())
        return;
    const bool write_m3u8 = cb_m3u8->isChecked();
    const bool write_plain = cb_m3u_plain->isChecked();

    QList<QPair<Track, QString>> entries;
    QString name;
    for (int row = 0; row < table->rowCount(); ++row) {
        const auto it = track_results.constFind(row);
        if (it == track_results.cend())
            continue;
        const TrackResult &result = *it;
        if (!result.downloaded || result.removed || !result.file_path || result.file_path->isEmpty())
            continue;
        entries.append({result.track, resolved(*result.file_path)});
        if (name.isEmpty())
            name = !result.playlist_name.isEmpty() ? result.playlist_name : result.track.playlist;
    }

    if (entries.isEmpty()) {
        // A table without any result (a run that ended before its first track)
        // says nothing about the playlist on disk: the files of an earlier run
        // stay, since deleting them would lose the playlist while its audio stays.
        if (track_results.isEmpty())
            return;
        const QString fallback = last_playlist_name.value_or(QStringLiteral("Playlist"));
        _remove_playlist_file(output_folder, fallback, QStringLiteral(".m3u8"));
        _remove_playlist_file(output_folder, fallback, QStringLiteral(".m3u"));
        return;
    }
    if (name.isEmpty())
        name = last_playlist_name.value_or(QString());
    if (name.isEmpty())
        name = QStringLiteral("Playlist");
    last_playlist_name = name;

    if (write_m3u8)
        _write_playlist_file(output_folder, name, entries, QStringLiteral(".m3u8"), QStringLiteral("utf-8"));
    else
        _remove_playlist_file(output_folder, name, QStringLiteral(".m3u8"));
    if (write_plain)
        _write_playlist_file(output_folder, name, entries, QStringLiteral(".m3u"), QStringLiteral("utf-8-sig"));
    else
        _remove_playlist_file(output_folder, name, QStringLiteral(".m3u"));
}

void MainWindow::_write_playlist_file(const QString &output_folder, const QString &playlist_name,
                                      const QList<QPair<Track, QString>> &entries, const QString &suffix,
                                      const QString &encoding)
{
    const QString folder = playlist_folder(output_folder, playlist_name);
    QDir().mkpath(folder);
    try {
        const QString folder_resolved = resolved(folder);
        QStringList lines{QStringLiteral("#EXTM3U"), QStringLiteral("#EXTPLAYLIST:") + m3u_text(playlist_name)};
        for (const auto &[track, path] : entries) {
            lines << QStringLiteral("#EXTINF:%1,%2 - %3")
                         .arg(QString::number(m3u_seconds(track.duration_ms)), m3u_text(track.artists),
                              m3u_text(track.title));
            const bool inside = path.startsWith(folder_resolved + QLatin1Char('/'));
            lines << QDir::toNativeSeparators(
                m3u_text(inside ? m3u_entry_location(QDir(folder_resolved).relativeFilePath(path)) : path));
        }
        const QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
        const QString file = QDir(folder).filePath(playlist_folder_name(playlist_name) + suffix);
        write_playlist_bytes(file, encode_playlist_text(text, encoding));
        _playlists_written.insert(QFileInfo(file).absoluteFilePath());
    } catch (const Error &error) {
        _set_status_line(QStringLiteral("Failed to update playlists: ") + error.message());
    } catch (const std::exception &error) {
        _set_status_line(QStringLiteral("Failed to update playlists: ") + QString::fromUtf8(error.what()));
    }
}

void MainWindow::_remove_playlist_file(const QString &output_folder, const QString &playlist_name,
                                       const QString &suffix)
{
    const QString file = QDir(playlist_folder(output_folder, playlist_name))
                             .filePath(playlist_folder_name(playlist_name) + suffix);
    // Only a playlist this table wrote: an earlier run's pair stays with its audio.
    const QString absolute = QFileInfo(file).absoluteFilePath();
    if (!_playlists_written.contains(absolute)) {
        if (QFileInfo::exists(file))
            log(QStringLiteral("playlist kept: '%1' (not written for this table)").arg(file));
        return;
    }
    _playlists_written.remove(absolute);
    QFile::remove(file); // a failure is ignored
}

} // namespace tunwick
