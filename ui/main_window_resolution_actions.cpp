// What an item of the resolution panel does: the wider search and its result,
// the manual download and its outcome, and Skip Song. Workers report through
// queued signals and find their item again by row; results of a table that has
// since been cleared or replaced by a new run are dropped.

#include "core/platform/log.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTableWidget>

namespace tunwick {

namespace {

QString track_text(const Track &track)
{
    return track.artists + QStringLiteral(" — ") + track.title;
}

void set_item_buttons_enabled(const ResolutionRecord &record, bool enabled)
{
    for (QPushButton *button : {record.btn_download, record.btn_skip, record.btn_close})
        button->setEnabled(enabled);
}

// The entry that Skip Song may delete: path, with its folder's links resolved,
// when it names a file inside output_folder (links resolved too); otherwise
// empty. A stale or hand-edited record must never make us delete anything
// outside the folder the window writes to.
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

} // namespace

void MainWindow::on_refresh_alternatives(int row)
{
    const auto item = resolve_items.find(row);
    if (item == resolve_items.end())
        return;
    if (item->alt_worker && item->alt_worker->isRunning())
        return;
    QSet<QString> exclude;
    for (const Candidate &candidate : item->all_options)
        if (!candidate.videoId.isEmpty())
            exclude.insert(candidate.videoId);
    item->status_label->setText(QStringLiteral("Looking for more choices…"));

    auto *fetch = new AlternativesFetchWorker(row, item->track, exclude, this);
    item->alt_worker = fetch;
    _track_resolution_thread(fetch);
    const int generation = _table_generation;
    const QPointer<AlternativesFetchWorker> from(fetch);
    connect(fetch, &AlternativesFetchWorker::sig_done, this,
            [this, generation, from](int at, const QList<Candidate> &options, const QString &error) {
                if (generation != _table_generation) {
                    log(QStringLiteral("alternatives dropped: row=%1 (the table was cleared or replaced)").arg(at));
                    return;
                }
                _apply_alternatives(from.data(), at, options, error);
            },
            Qt::QueuedConnection);
    if (configure_alternatives_worker)
        configure_alternatives_worker(fetch);
    fetch->start();
}

void MainWindow::on_alternatives_fetched(int row, const QList<Candidate> &options, const QString &error)
{
    _apply_alternatives(nullptr, row, options, error);
}

void MainWindow::_apply_alternatives(const AlternativesFetchWorker *from, int row, const QList<Candidate> &options,
                                     const QString &error)
{
    if (_closing)
        return;
    const auto item = resolve_items.find(row);
    if (item == resolve_items.end())
        return;
    // A search of an earlier item of the row leaves the current item's own search in place.
    if (!from || item->alt_worker.isNull() || item->alt_worker == from)
        item->alt_worker.clear();
    item->loaded_more = true;
    if (!error.isEmpty()) {
        item->status_label->setText(QStringLiteral("Could not refresh alternatives: ") + error);
        return;
    }
    if (!options.isEmpty()) {
        item->all_options = _merge_options(item->all_options, options);
        _store_row_options(row, item->track, item->all_options);
    }
    _refresh_option_combo(*item);
}

void MainWindow::on_resolution_download(int row)
{
    const auto item = resolve_items.find(row);
    if (item == resolve_items.end())
        return;
    const QString output_folder = ed_out->text().trimmed();
    if (output_folder.isEmpty()) {
        show_warning(this, QStringLiteral("Missing Output"),
                     QStringLiteral("Choose an output folder before downloading."));
        return;
    }
    const QVariant data = item->combo->currentData();
    const bool has_candidate = data.metaType() == QMetaType::fromType<Candidate>()
        && !data.value<Candidate>().videoId.isEmpty();
    if (!has_candidate) {
        show_warning(this, QStringLiteral("No Selection"), QStringLiteral("Select a candidate before downloading."));
        return;
    }
    const Candidate candidate = data.value<Candidate>();
    const QString fmt = rb_m4a->isChecked() ? QStringLiteral("m4a") : QStringLiteral("mp3");
    set_item_buttons_enabled(*item, false);
    if (const QTableWidgetItem *cell = table->item(row, 2))
        _status_before_manual.insert(row, cell->text());

    auto *download = new SingleDownloadWorker(row, item->track, candidate, QFileInfo(output_folder).absoluteFilePath(), fmt,
                                              cb_album_art->isChecked(), _yt_dlp_override(), _ffmpeg_override(),
                                              _cookies_browser(), _cookies_file(), _audio_processing_options(), this);
    item->download_worker = download;
    _track_resolution_thread(download);
    const int generation = _table_generation;
    const QPointer<SingleDownloadWorker> from(download);
    connect(download, &SingleDownloadWorker::sig_status, this,
            [this, generation](int at, const QString &status) {
                if (generation != _table_generation)
                    return;
                // A row whose earlier file is still there stays "Done" when the replacement fails.
                if (status.startsWith(QLatin1String("Fail")) && _row_keeps_its_file(at)) {
                    on_row_status(at, _status_before_manual.value(at));
                    return;
                }
                on_row_status(at, status);
            },
            Qt::QueuedConnection);
    connect(download, &SingleDownloadWorker::sig_finished, this,
            [this, generation, from](int at, const ManualResult &record) {
                if (generation != _table_generation) {
                    // The file stays where the download put it; the new table knows nothing of it.
                    log(QStringLiteral("manual download dropped: row=%1 file='%2' (the table was cleared or replaced)")
                            .arg(at)
                            .arg(record.file_path.value_or(QString())));
                    return;
                }
                _apply_manual_result(from.data(), at, record);
            },
            Qt::QueuedConnection);
    if (configure_download_worker)
        configure_download_worker(download);
    download->start();
    _set_status_line(QStringLiteral("Manual download queued: ") + track_text(item->track));
}

void MainWindow::on_resolution_finished(int row, const ManualResult &record)
{
    _apply_manual_result(nullptr, row, record);
}

void MainWindow::_apply_manual_result(const SingleDownloadWorker *from, int row, const ManualResult &record)
{
    if (_closing)
        return;
    auto item = resolve_items.find(row);
    // An item opened anew while this download ran is treated as its own,
    // unless that item has started a download of its own meanwhile.
    if (item != resolve_items.end() && (!from || item->download_worker.isNull() || item->download_worker == from)) {
        item->download_worker.clear();
        set_item_buttons_enabled(*item, true);
        if (item->visible_options.isEmpty())
            item->btn_download->setEnabled(false);
    }

    TrackResult &stored = track_results[row];
    if (!record.downloaded && _row_keeps_its_file(row)) {
        // The earlier download stays: its file, its status and its playlist lines.
        const QString error = record.error.value_or(QString());
        _set_status_line(QStringLiteral("Manual download failed: ")
                         + (error.isEmpty() ? QStringLiteral("Unknown error") : error));
        _status_before_manual.remove(row);
        return;
    }
    _status_before_manual.remove(row);
    merge_manual_result(stored, record);
    // A track skipped earlier and now downloaded by hand counts again.
    if (stored.downloaded)
        stored.removed = false;
    if (row >= 0 && row < tracks.size() && stored.track != Track{})
        tracks[row] = stored.track;

    if (stored.downloaded) {
        _set_status_line(QStringLiteral("Manual download complete: ") + track_text(stored.track));
        item = resolve_items.find(row);
        if (item != resolve_items.end()) {
            QFrame *frame = item->widget;
            resolve_items.erase(item);
            _remove_resolution_frame(frame);
        }
        on_row_status(row, QStringLiteral("Done (manual override)"));
        _set_row_action_enabled(row, true);
    } else {
        const QString error = stored.error.value_or(QString());
        _set_status_line(QStringLiteral("Manual download failed: ")
                         + (error.isEmpty() ? QStringLiteral("Unknown error") : error));
    }
    _rewrite_playlists();
}

bool MainWindow::_row_keeps_its_file(int row) const
{
    const auto stored = track_results.constFind(row);
    return stored != track_results.cend() && stored->downloaded && !stored->removed && stored->file_path
        && QFileInfo(*stored->file_path).isFile();
}

void MainWindow::on_resolution_skip(int row)
{
    const auto found = resolve_items.find(row);
    if (found == resolve_items.end())
        return;
    const ResolutionRecord record = *found;
    resolve_items.erase(found);
    _wait_for_item_workers(record, 1000);
    _set_status_line(QStringLiteral("Skipped track: ") + track_text(record.track));
    on_row_status(row, QStringLiteral("Skipped (removed)"));

    const auto stored = track_results.find(row);
    if (stored != track_results.end()) {
        const QString entry = deletable_path(stored->file_path.value_or(QString()), ed_out->text().trimmed());
        // Two rows of the same track share one file: it stays while another row counts it.
        bool shared = false;
        for (auto other = track_results.cbegin(); other != track_results.cend() && !entry.isEmpty(); ++other) {
            shared = shared
                || (other.key() != row && other->downloaded && !other->removed && other->file_path
                    && deletable_path(*other->file_path, ed_out->text().trimmed()) == entry);
        }
        if (shared)
            log(QStringLiteral("skip kept file: path='%1' (another row still uses it)").arg(entry));
        else if (!entry.isEmpty())
            QFile::remove(entry); // a file already gone, or one that cannot go, is left as it is
        else if (stored->file_path && QFileInfo::exists(*stored->file_path))
            log(QStringLiteral("skip kept file: path='%1' (not inside the output folder)").arg(*stored->file_path));
        stored->removed = true;
    }
    _rewrite_playlists();
    _set_row_action_enabled(row, false);
    _remove_resolution_frame(record.widget);
}

} // namespace tunwick
