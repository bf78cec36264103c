// The resolution panel: one item per row the user opened, listing the row's
// ranked candidates, with a wider search running in the background. Opening,
// building, refreshing and closing items live here; the actions of an item
// (search results, manual downloads, Skip Song) in main_window_resolution_actions.cpp.

#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/thread_shutdown.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace tunwick {

namespace {

// True only when every listed field still holds its default, meaning the row has an entry in
// track_results but nothing has been recorded in it yet.
bool is_empty_result(const TrackResult &result)
{
    return result.track == Track{} && result.options.isEmpty() && !result.match && result.confidence == 0.0
        && !result.skipped && !result.error && result.playlist_name.isEmpty() && !result.file_path
        && !result.downloaded && !result.cover_bytes && !result.removed;
}

} // namespace

// A missing or still-empty result reports "pending", and one without track metadata gets a
// warning. Otherwise this row's item becomes the only open item, it is filled from the stored
// candidates, and the wider search starts.
void MainWindow::on_open_alternatives(int row)
{
    const auto found = track_results.constFind(row);
    if (found == track_results.cend() || is_empty_result(*found)) {
        show_information(this, QStringLiteral("Results pending"),
                         QStringLiteral("This track is still processing. Try again shortly."));
        return;
    }
    if (found->track == Track{}) {
        show_warning(this, QStringLiteral("Unavailable"), QStringLiteral("Track metadata is missing for this row."));
        return;
    }
    // Copied out of track_results before other items close and this row's stored options are
    // rewritten below.
    const Track track = found->track;
    const QList<Candidate> options = found->options;

    // One item at a time: every other open item goes as by its Close button.
    const QList<int> open_rows = resolve_items.keys();
    // The keys are copied first because on_resolution_close erases entries from resolve_items.
    for (int other : open_rows)
        if (other != row)
            on_resolution_close(other);

    on_resolution_options(row, track, options);
    const auto item = resolve_items.constFind(row);
    // loaded_more becomes true once a search result arrives in _apply_alternatives, so reopening
    // the item does not search a second time.
    if (item != resolve_items.cend() && !item->loaded_more)
        on_refresh_alternatives(row);
}

// An open item merges the incoming candidates into its list and redraws its combo. A new item gets
// a frame appended to the panel. In both cases the merged list is written back to the row's
// result, so reopening the item starts from it.
void MainWindow::on_resolution_options(int row, const Track &track, const QList<Candidate> &options)
{
    auto item = resolve_items.find(row);
    if (item != resolve_items.end()) {
        item->all_options = _merge_options(item->all_options, options);
        _refresh_option_combo(*item);
    } else {
        ResolutionRecord record = _create_resolution_item(row, track, options);
        resolve_items_layout->addWidget(record.widget);
        item = resolve_items.insert(row, record);
    }
    _store_row_options(row, item->track, item->all_options);
    resolve_box->show();
    _update_sections_visibility();
}

// A row with no result gets one that holds only the track. Otherwise only options is replaced, and
// every other field is left as it is.
void MainWindow::_store_row_options(int row, const Track &track, const QList<Candidate> &options)
{
    auto stored = track_results.find(row);
    if (stored == track_results.end()) {
        TrackResult created;
        created.track = track;
        stored = track_results.insert(row, created);
    }
    stored->options = options;
}

// Existing candidates are kept whole. Incoming ones are added only when their videoId is non-empty
// and not yet present. The stable sort orders by score, highest first, with a missing score
// counting as 0. For example, existing [a 0.8] plus incoming [b 0.9, a 0.7, c unscored] gives [b,
// a 0.8, c].
QList<Candidate> MainWindow::_merge_options(const QList<Candidate> &existing, const QList<Candidate> &incoming)
{
    QList<Candidate> merged = existing;
    QSet<QString> seen;
    for (const Candidate &candidate : existing)
        if (!candidate.videoId.isEmpty())
            seen.insert(candidate.videoId);
    for (const Candidate &candidate : incoming) {
        if (candidate.videoId.isEmpty() || seen.contains(candidate.videoId))
            continue;
        merged.append(candidate);
        seen.insert(candidate.videoId);
    }
    std::stable_sort(merged.begin(), merged.end(), [](const Candidate &a, const Candidate &b) {
        return a.score.value_or(0.0) > b.score.value_or(0.0);
    });
    return merged;
}

// Example: source "music", score 0.8567, title "Song", author "Band", 125 seconds gives "[Official
// Song] 0.86 • Song (Band) [2:05]". A negative duration shows as 0:00.
QString MainWindow::_format_option(const Candidate &candidate)
{
    const QString source = candidate.source == QLatin1String("music") ? QStringLiteral("Official Song")
                                                                      : QStringLiteral("YouTube Result");
    const int seconds = std::max(0, candidate.duration_seconds);
    return QStringLiteral("[%1] %2 • %3 (%4) [%5:%6]")
        .arg(source, QString::number(candidate.score.value_or(0.0), 'f', 2), candidate.title.value_or(QString()),
             candidate.author, QString::number(seconds / 60),
             QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

// The selected candidate's videoId is read before the combo is cleared and selected again
// afterwards if it is still listed. Otherwise the first entry is selected.
void MainWindow::_refresh_option_combo(ResolutionRecord &record)
{
    std::optional<QString> remembered;
    if (record.combo->count() > 0) {
        const QVariant data = record.combo->currentData();
        // The placeholder entry carries no Candidate data, so the type is checked before the value
        // is read.
        if (data.metaType() == QMetaType::fromType<Candidate>())
            remembered = data.value<Candidate>().videoId;
    }
    record.combo->clear();
    record.visible_options = record.all_options;
    if (record.visible_options.isEmpty()) {
        // The placeholder has no data, so on_resolution_download would reject it even if it were
        // chosen.
        record.combo->addItem(QStringLiteral("No matches found yet"));
        record.btn_download->setEnabled(false);
        record.status_label->setText(QStringLiteral("No matches found yet."));
        return;
    }
    // Stays disabled while this item's manual download is still pending.
    record.btn_download->setEnabled(record.download_worker.isNull());
    for (const Candidate &candidate : record.visible_options)
        record.combo->addItem(_format_option(candidate), QVariant::fromValue(candidate));
    record.status_label->setText(QStringLiteral("Showing %1 result(s).").arg(record.visible_options.size()));
    int current = 0;
    if (remembered) {
        for (int index = 0; index < record.visible_options.size(); ++index) {
            if (record.visible_options.at(index).videoId == *remembered) {
                current = index;
                break;
            }
        }
    }
    record.combo->setCurrentIndex(current);
}

// The record is returned without being stored or placed in the panel; on_resolution_options does
// both. Each button captures the row, not the record, so a click looks the item up again and does
// nothing once the item is gone.
ResolutionRecord MainWindow::_create_resolution_item(int row, const Track &track, const QList<Candidate> &options)
{
    auto *frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(_px(8), _px(6), _px(8), _px(6));
    layout->setSpacing(_px(4));

    auto *title = new QLabel(track.artists + QStringLiteral(" — ") + track.title);
    title->setWordWrap(true);
    layout->addWidget(title);
    auto *status = new QLabel;
    status->setWordWrap(true);
    layout->addWidget(status);
    auto *combo = new QComboBox;
    combo->setObjectName(QStringLiteral("combo_resolution_options"));
    combo->setAccessibleName(QStringLiteral("Alternative matches"));
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    layout->addWidget(combo);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(_px(6));
    auto *download = new QPushButton(QStringLiteral("Download"));
    auto *skip = new QPushButton(QStringLiteral("Skip Song"));
    auto *close = new QPushButton(QStringLiteral("Close"));
    download->setObjectName(QStringLiteral("btn_resolution_download"));
    skip->setObjectName(QStringLiteral("btn_resolution_skip"));
    close->setObjectName(QStringLiteral("btn_resolution_close"));
    for (QPushButton *button : {download, skip, close}) {
        button->setFont(_button_font);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    ResolutionRecord record;
    record.widget = frame;
    record.track = track;
    record.all_options = options;
    record.combo = combo;
    record.status_label = status;
    record.btn_download = download;
    record.btn_skip = skip;
    record.btn_close = close;
    record.row_idx = row;
    // Fills the combo and status line before the record is stored.
    _refresh_option_combo(record);

    connect(download, &QPushButton::clicked, this, [this, row] { on_resolution_download(row); });
    connect(skip, &QPushButton::clicked, this, [this, row] { on_resolution_skip(row); });
    connect(close, &QPushButton::clicked, this, [this, row] { on_resolution_close(row); });
    return record;
}

void MainWindow::_wait_for_item_workers(const ResolutionRecord &record, int wait_ms)
{
    // Neither worker has an event loop or a stop request: the wait only gives
    // it the chance to end. One still running afterwards goes on, and its
    // result still arrives.
    for (QThread *thread : {static_cast<QThread *>(record.download_worker.data()),
                            static_cast<QThread *>(record.alt_worker.data())}) {
        // A QPointer becomes null once its worker has been deleted after finishing, so such a
        // worker is skipped.
        if (thread && thread->isRunning()) {
            thread->quit();
            thread->wait(wait_ms);
        }
    }
}

// The record must already be erased from resolve_items, so that the last removal also hides the
// whole panel.
void MainWindow::_remove_resolution_frame(QFrame *frame)
{
    if (frame) {
        resolve_items_layout->removeWidget(frame);
        frame->hide();
        // Later: the frame's own button may be the one whose click got us here.
        frame->deleteLater();
    }
    if (resolve_items.isEmpty()) {
        resolve_box->hide();
        _update_sections_visibility();
    }
}

// The entry is erased before the wait, so results delivered later find no item. The copy still
// holds the widget and worker pointers used below.
void MainWindow::on_resolution_close(int row)
{
    const auto found = resolve_items.find(row);
    if (found == resolve_items.end())
        return;
    const ResolutionRecord record = *found;
    resolve_items.erase(found);
    // Blocks for up to one second per running worker.
    _wait_for_item_workers(record, 1000);
    _remove_resolution_frame(record.widget);
}

// The panel is hidden explicitly at the end as well, which also covers the case where no items
// were open.
void MainWindow::_clear_resolution_panel()
{
    const QList<ResolutionRecord> records = resolve_items.values();
    resolve_items.clear();
    for (const ResolutionRecord &record : records)
        _remove_resolution_frame(record.widget);
    resolve_box->hide();
    _update_sections_visibility();
}

bool MainWindow::_manual_download_running() const
{
    // A download whose result has not been handled yet counts as running.
    return std::any_of(resolve_items.cbegin(), resolve_items.cend(),
                       [](const ResolutionRecord &record) { return !record.download_worker.isNull(); });
}

// Dead pointers are pruned first so the list does not grow with every search or download.
void MainWindow::_track_resolution_thread(QThread *thread)
{
    _resolution_threads.removeIf([](const QPointer<QThread> &known) { return known.isNull(); });
    _resolution_threads.append(thread);
    // A finished worker has nothing more to say: it goes once its last signal is handled.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

// First the workers of open items are shut down and their pointers cleared, then any tracked
// thread that is still running. The tracked threads include those whose item was closed or cleared
// while they ran.
void MainWindow::_shutdown_resolution_workers(int wait_ms)
{
    for (ResolutionRecord &record : resolve_items) {
        _shutdown_thread(record.download_worker.data(), wait_ms);
        record.download_worker.clear();
        _shutdown_thread(record.alt_worker.data(), wait_ms);
        record.alt_worker.clear();
    }
    // Those whose item was closed or cleared while they ran.
    const QList<QPointer<QThread>> threads = _resolution_threads;
    _resolution_threads.clear();
    for (const QPointer<QThread> &thread : threads)
        if (thread && thread->isRunning())
            _shutdown_thread(thread.data(), wait_ms);
}

} // namespace tunwick
