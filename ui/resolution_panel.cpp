/*
 * Shows, below the track table, one frame for each row whose alternative matches are under review.
 * Each frame holds a candidate list, an Open button, and Download, Skip Song, Close and Details
 * buttons. Opening a row closes every other item, shows that row's known candidates, and starts
 * one AlternativesFetchWorker for more. Candidates are merged by video id and sorted by score.
 * Download starts a SingleDownloadWorker whose status and result come back through queued
 * connections tagged with _table_generation, so results meant for a replaced table are dropped.
 * resolve_items maps each row to its ResolutionRecord, while _resolution_threads keeps every
 * worker started, so shutdown also reaches workers whose item is already gone. Skip Song moves the
 * row's file to the trash when no other row uses it, and notes the skip for later runs.
 */
#include "ui/resolution_panel.h"

#include "core/library/download_record.h"
#include "core/run/skip_choice.h"

#include "core/download/failure_cause.h"
#include "core/library/deletable.h"
#include "core/platform/hosts.h"
#include "core/platform/log.h"
#include "ui/cookie_section.h"
#include "ui/dialogs.h"
#include "ui/equalizer_section.h"
#include "ui/run_section.h"
#include "ui/source_section.h"
#include "ui/thread_shutdown.h"
#include "ui/tool_paths_section.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <algorithm>

namespace tunwick {

namespace {

// The panel asks for room up to this height (unscaled pixels), and scrolls beyond it.
constexpr int PANEL_HEIGHT_LIMIT = 260;
// The list of candidates is at least this many characters wide.
constexpr int COMBO_MINIMUM_CHARACTERS = 30;

// True only when every field still holds its default, which is the state of a row that has not
// been processed yet.
bool is_empty_result(const TrackResult &result)
{
    return result.track == Track{} && result.options.isEmpty() && !result.match && result.confidence == 0.0
        && !result.skipped && !result.error && result.playlist_name.isEmpty() && !result.file_path && !result.downloaded
        && !result.cover_bytes && !result.removed && result.state == TrackState::Queued;
}

QString track_text(const Track &track)
{
    return track.artists + QStringLiteral(" — ") + track.title;
}

void set_item_buttons_enabled(const ResolutionRecord &record, bool enabled)
{
    // Details and Open are left as they are.
    for (QPushButton *button : {record.btn_download, record.btn_skip, record.btn_close})
        button->setEnabled(enabled);
}

} // namespace

// Builds the outer box with its header and an empty item layout. Both the box and the panel stay
// hidden until the first item is opened.
ResolutionPanel::ResolutionPanel(const WindowLook &look, const WindowParts &parts, const TrackTableModel *rows,
                                 QWidget *parent)
    : QScrollArea(parent), _look(look), _parts(parts), _rows(rows)
{
    _resolve_box = new QFrame;
    _resolve_box->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(_resolve_box);
    layout->setContentsMargins(_look.px(12), _look.px(10), _look.px(12), _look.px(10));
    layout->setSpacing(_look.px(6));
    _resolve_header = new QLabel(QStringLiteral("Alternative matches pending"));
    layout->addWidget(_resolve_header);
    _resolve_items_layout = new QVBoxLayout;
    _resolve_items_layout->setSpacing(_look.px(8));
    layout->addLayout(_resolve_items_layout);
    _resolve_box->hide();
    // The panel scrolls once its items need more room than the window can give.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a Tab stop of its own: the keyboard goes straight to the item's list and buttons.
    setFocusPolicy(Qt::NoFocus);
    // The same minimum height that _fit_height uses as its lower bound, scaled through _look.px.
    setMinimumHeight(_look.px(MINIMUM_HEIGHT));
    setWidget(_resolve_box);
    _resolve_box->hide(); // setWidget shows it
    hide();
}

// The box and the scroll area are shown or hidden together, and the height is fitted again. The
// signal lets the owner redo its layout.
void ResolutionPanel::_show_box(bool shown)
{
    _resolve_box->setVisible(shown);
    setVisible(shown);
    _fit_height();
    Q_EMIT sig_visibility_changed();
}

void ResolutionPanel::_fit_height()
{
    // A hidden box keeps the last minimum height it was given.
    if (_resolve_box->isHidden())
        return;
    // An item in full: the list and its buttons never scroll out of view
    // (the window makes room); only an unusually tall one scrolls.
    _resolve_box->layout()->activate();
    // Read after the layout is activated, so items added or removed in this same call are already
    // counted. At a scale of 1, 400 pixels of content ask for 260, and the rest scrolls.
    const int content = _resolve_box->sizeHint().height() + 2 * frameWidth();
    setMinimumHeight(std::clamp(content, _look.px(MINIMUM_HEIGHT), _look.px(PANEL_HEIGHT_LIMIT)));
}

void ResolutionPanel::on_open_alternatives(int row)
{
    // A missing row, or one whose result is still the default placeholder, gets "Results pending";
    // a result without a track gets a warning. Either way, nothing opens.
    const QMap<int, TrackResult> &results = _rows->results();
    const auto found = results.constFind(row);
    if (found == results.cend() || is_empty_result(*found)) {
        show_information(window(), QStringLiteral("Results pending"),
                         QStringLiteral("This track is still processing. Try again shortly."));
        return;
    }
    if (found->track == Track{}) {
        show_warning(window(), QStringLiteral("Unavailable"),
                     QStringLiteral("Track metadata is missing for this row."));
        return;
    }
    const Track track = found->track;
    const QList<Candidate> options = found->options;

    // One item at a time: every other open item goes as by its Close button.
    const QList<int> open_rows = resolve_items.keys();
    // The keys are copied first, because closing an item erases it from resolve_items during the
    // loop.
    for (int other : open_rows)
        if (other != row)
            on_resolution_close(other);

    // If the row is already open, its item is reused and the options are merged into it.
    on_resolution_options(row, track, options);
    const auto item = resolve_items.constFind(row);
    if (item == resolve_items.cend())
        return;
    // The keyboard follows the person into the item: its list, then Download, Skip Song and Close.
    _focus_item(*item);
    // More choices are fetched automatically only once per item. loaded_more is set even when that
    // fetch fails.
    if (!item->loaded_more)
        on_refresh_alternatives(row);
}

void ResolutionPanel::_focus_item(const ResolutionRecord &record)
{
    // Nothing to focus when the record has no list.
    if (!record.combo)
        return;
    record.combo->setFocus(Qt::OtherFocusReason);
    ensureWidgetVisible(record.combo);
}

void ResolutionPanel::on_resolution_options(int row, const Track &track, const QList<Candidate> &options)
{
    // An open row merges the new options into its item. Otherwise a new item is built and appended
    // to the layout. Either way, the merged list goes out through sig_row_options and the box is
    // shown.
    auto item = resolve_items.find(row);
    if (item != resolve_items.end()) {
        item->all_options = _merge_options(item->all_options, options);
        _refresh_option_combo(*item);
    } else {
        ResolutionRecord record = _create_resolution_item(row, track, options);
        _resolve_items_layout->addWidget(record.widget);
        item = resolve_items.insert(row, record);
    }
    // Sends the whole merged list, not only the incoming options.
    _store_row_options(row, item->track, item->all_options);
    _show_box(true);
}

void ResolutionPanel::_store_row_options(int row, const Track &track, const QList<Candidate> &options)
{
    Q_EMIT sig_row_options(row, track, options);
}

// Existing entries stay, including any with an empty id. Incoming ones are dropped when their id
// is empty or already present. A stable sort then orders by score, highest first, with a missing
// score counted as 0 and ties keeping their order. For example, existing [A 0.5] plus incoming [B
// 0.9, A 0.7] gives [B 0.9, A 0.5].
QList<Candidate> ResolutionPanel::_merge_options(const QList<Candidate> &existing, const QList<Candidate> &incoming)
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

QString ResolutionPanel::_format_option(const Candidate &candidate)
{
    // For example, a "music" source with score 0.873 and 185 seconds reads "[Official Song] 0.87 •
    // Title (Author) [3:05]". A negative duration shows as 0:00.
    const QString source =
        candidate.source == QLatin1String("music") ? QStringLiteral("Official Song") : QStringLiteral("YouTube Result");
    const int seconds = std::max(0, candidate.duration_seconds);
    return QStringLiteral("[%1] %2 • %3 (%4) [%5:%6]")
        .arg(source, QString::number(candidate.score.value_or(0.0), 'f', 2), candidate.title.value_or(QString()),
             candidate.author, QString::number(seconds / 60),
             QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

// Rebuilds the list from all_options. The selected candidate's video id is remembered across the
// clear, and the entry with that id is selected again; when it is gone, the first entry is
// selected.
void ResolutionPanel::_refresh_option_combo(ResolutionRecord &record)
{
    std::optional<QString> remembered;
    if (record.combo->count() > 0) {
        const QVariant data = record.combo->currentData();
        if (data.metaType() == QMetaType::fromType<Candidate>())
            remembered = data.value<Candidate>().videoId;
    }
    record.combo->clear();
    record.visible_options = record.all_options;
    // The placeholder entry carries no Candidate, so both Open and Download find nothing to use.
    if (record.visible_options.isEmpty()) {
        record.combo->addItem(QStringLiteral("No matches found yet"));
        record.btn_download->setEnabled(false);
        _enable_open_link(record, false);
        record.status_label->setText(QStringLiteral("No matches found yet."));
        return;
    }
    // Download is offered only while no download of this item is running.
    record.btn_download->setEnabled(record.download_worker.isNull());
    _enable_open_link(record, true);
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

// Builds an item's frame with title, status, list and buttons, then fills the list. The item is
// not yet in resolve_items; the caller inserts it.
ResolutionRecord ResolutionPanel::_create_resolution_item(int row, const Track &track, const QList<Candidate> &options)
{
    auto *frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(_look.px(8), _look.px(6), _look.px(8), _look.px(6));
    layout->setSpacing(_look.px(4));

    // The export's names as written: markup in a title is never rendered.
    auto *title = new QLabel;
    title->setObjectName(QStringLiteral("lbl_resolution_title"));
    title->setTextFormat(Qt::PlainText);
    title->setText(track_text(track));
    title->setWordWrap(true);
    layout->addWidget(title);
    auto *status = new QLabel;
    status->setObjectName(QStringLiteral("lbl_resolution_status"));
    status->setTextFormat(Qt::PlainText); // errors quote titles and paths
    status->setWordWrap(true);
    layout->addWidget(status);
    auto *combo = new QComboBox;
    combo->setObjectName(QStringLiteral("combo_resolution_options"));
    combo->setAccessibleName(QStringLiteral("Alternative matches"));
    // As wide as the item, whatever the longest entry: the window's width does not follow its entries.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(COMBO_MINIMUM_CHARACTERS);
    combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Beside the list: the chosen match's page in the browser, to hear it before downloading it.
    auto *open = new QPushButton(QStringLiteral("Open"));
    open->setObjectName(QStringLiteral("btn_resolution_open"));
    open->setFont(_look.button_font);
    open->setAccessibleName(QStringLiteral("Open the chosen match in the browser"));
    open->setToolTip(QStringLiteral("Open the chosen match's page in the browser, to hear it first"));
    auto *choice = new QHBoxLayout;
    choice->setSpacing(_look.px(8));
    choice->addWidget(combo, 1);
    choice->addWidget(open);
    layout->addLayout(choice);
    // Opens youtube_origin() + "/watch?v=<id>" for the selected candidate. The placeholder entry
    // or an empty id does nothing.
    connect(open, &QPushButton::clicked, this, [combo] {
        const QVariant data = combo->currentData();
        if (data.metaType() != QMetaType::fromType<Candidate>())
            return;
        const QString video_id = data.value<Candidate>().videoId;
        if (video_id.isEmpty())
            return;
        QUrl page(youtube_origin() + QStringLiteral("/watch"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("v"), video_id);
        page.setQuery(query);
        dialogs().open_url(page);
    });

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(_look.px(6));
    auto *download = new QPushButton(QStringLiteral("Download"));
    auto *skip = new QPushButton(QStringLiteral("Skip Song"));
    auto *close = new QPushButton(QStringLiteral("Close"));
    auto *details = new QPushButton(QStringLiteral("Details"));
    download->setObjectName(QStringLiteral("btn_resolution_download"));
    skip->setObjectName(QStringLiteral("btn_resolution_skip"));
    close->setObjectName(QStringLiteral("btn_resolution_close"));
    details->setObjectName(QStringLiteral("btn_resolution_details"));
    details->setToolTip(QStringLiteral("The whole error of this track's failure"));
    // Details sits apart after the stretch and is shown only when the row has failure text.
    for (QPushButton *button : {download, skip, close}) {
        button->setFont(_look.button_font);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    details->setFont(_look.button_font);
    buttons->addWidget(details);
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
    record.btn_details = details;
    record.row_idx = row;
    // The list is filled before the buttons are connected.
    _refresh_option_combo(record);
    _update_details_button(record);

    // Each button captures only the row, so every click looks up the row's current item.
    connect(download, &QPushButton::clicked, this, [this, row] { on_resolution_download(row); });
    connect(skip, &QPushButton::clicked, this, [this, row] { on_resolution_skip(row); });
    connect(close, &QPushButton::clicked, this, [this, row] { on_resolution_close(row); });
    connect(details, &QPushButton::clicked, this, [this, row] { on_resolution_details(row); });
    return record;
}

// The failure text shown by the run section comes first. Otherwise the stored result's error is
// used, and empty means no failure.
QString ResolutionPanel::_row_failure_details(int row) const
{
    const QString shown = _parts.run->_row_failure_text(row);
    if (!shown.isEmpty())
        return shown;
    const QMap<int, TrackResult> &results = _rows->results();
    const auto stored = results.constFind(row);
    return stored != results.cend() ? stored->error.value_or(QString()) : QString();
}

void ResolutionPanel::_enable_open_link(const ResolutionRecord &record, bool enabled)
{
    // Open has no field in the record, so it is found by its object name inside the item's frame.
    if (record.widget)
        if (auto *open = record.widget->findChild<QPushButton *>(QStringLiteral("btn_resolution_open")))
            open->setEnabled(enabled);
}

void ResolutionPanel::_update_details_button(const ResolutionRecord &record)
{
    if (record.btn_details)
        record.btn_details->setVisible(!_row_failure_details(record.row_idx).isEmpty());
}

void ResolutionPanel::on_resolution_details(int row)
{
    const auto item = resolve_items.constFind(row);
    if (item == resolve_items.cend())
        return;
    const QString whole = _row_failure_details(row);
    if (whole.isEmpty())
        return;
    // The message is the track line, the short cause limited to FAILURE_CAUSE_CHARACTERS, a blank
    // line, then the full error.
    show_information(window(), QStringLiteral("Details"),
                     track_text(item->track) + QStringLiteral("\n")
                         + failure_short_text(whole, FAILURE_CAUSE_CHARACTERS) + QStringLiteral("\n\n") + whole);
}

void ResolutionPanel::_wait_for_item_workers(const ResolutionRecord &record, int wait_ms)
{
    // Neither worker has an event loop or a stop request: the wait only gives
    // it the chance to end. One still running afterwards goes on, and its
    // result still arrives.
    for (QThread *thread :
         {static_cast<QThread *>(record.download_worker.data()), static_cast<QThread *>(record.alt_worker.data())}) {
        // Workers already deleted give null and are skipped, as are workers that have finished.
        if (thread && thread->isRunning()) {
            thread->quit();
            thread->wait(wait_ms);
        }
    }
}

// Removes one item's frame. Focus is sent back to the table row first when it was inside the
// frame, and the panel hides when no item is left.
void ResolutionPanel::_remove_resolution_frame(QFrame *frame, int row)
{
    if (frame) {
        // Hiding the frame would send the focus to whatever follows it; the
        // keyboard goes back to the row it came from instead.
        if (frame->isAncestorOf(QApplication::focusWidget()))
            _parts.run->_focus_row(row);
        // Taken out of the layout before hiding, so the layout no longer reserves room for it.
        _resolve_items_layout->removeWidget(frame);
        frame->hide();
        // Later: the frame's own button may be the one whose click got us here.
        frame->deleteLater();
    }
    // Also runs when frame is null, so the panel still hides after the last item.
    if (resolve_items.isEmpty())
        _show_box(false);
}

// Copies and erases the record first, so the row no longer counts as open. It then waits up to
// 1000 ms for each of the item's workers.
std::optional<ResolutionRecord> ResolutionPanel::_take_item_internal(int row)
{
    const auto found = resolve_items.find(row);
    if (found == resolve_items.end())
        return std::nullopt;
    const ResolutionRecord record = *found;
    resolve_items.erase(found);
    _wait_for_item_workers(record, 1000);
    return record;
}

void ResolutionPanel::on_resolution_close(int row)
{
    if (const std::optional<ResolutionRecord> record = _take_item_internal(row))
        _remove_resolution_frame(record->widget, row);
}

void ResolutionPanel::_clear_resolution_panel()
{
    // Copied and cleared before any frame goes, so each removal sees the final, empty map.
    const QList<ResolutionRecord> records = resolve_items.values();
    resolve_items.clear();
    for (const ResolutionRecord &record : records)
        _remove_resolution_frame(record.widget, record.row_idx);
    // Hides the panel even when there were no items to remove.
    _show_box(false);
}

void ResolutionPanel::on_table_replaced()
{
    // The new generation makes queued callbacks from workers still running return without touching
    // the new table.
    ++_table_generation;
    _status_before_manual.clear();
    _clear_resolution_panel();
}

bool ResolutionPanel::_manual_download_running() const
{
    // A download whose result has not been handled yet counts as running.
    return std::any_of(resolve_items.cbegin(), resolve_items.cend(),
                       [](const ResolutionRecord &record) { return !record.download_worker.isNull(); });
}

void ResolutionPanel::_track_resolution_thread(QThread *thread)
{
    // Entries of threads already deleted are dropped, so the list does not grow with every worker.
    _resolution_threads.removeIf([](const QPointer<QThread> &known) { return known.isNull(); });
    _resolution_threads.append(thread);
    // A finished worker has nothing more to say: it goes once its last signal is handled.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

// Used on closing. _closing makes the two result handlers return at once, and every worker's
// signals to this panel are cut, so late results are not delivered.
void ResolutionPanel::_stop_listening()
{
    _closing = true;
    for (const ResolutionRecord &record : std::as_const(resolve_items)) {
        if (record.download_worker)
            disconnect(record.download_worker, nullptr, this, nullptr);
        if (record.alt_worker)
            disconnect(record.alt_worker, nullptr, this, nullptr);
    }
    for (const QPointer<QThread> &thread : std::as_const(_resolution_threads))
        if (thread)
            disconnect(thread, nullptr, this, nullptr);
}

// Shuts down each open item's workers, then every tracked thread still running. The list is copied
// and cleared before the waits begin.
void ResolutionPanel::_shutdown_resolution_workers(int wait_ms)
{
    for (ResolutionRecord &record : resolve_items) {
        shutdown_thread(record.download_worker.data(), wait_ms);
        record.download_worker.clear();
        shutdown_thread(record.alt_worker.data(), wait_ms);
        record.alt_worker.clear();
    }
    // Those whose item was closed or cleared while they ran.
    const QList<QPointer<QThread>> threads = _resolution_threads;
    _resolution_threads.clear();
    for (const QPointer<QThread> &thread : threads)
        if (thread && thread->isRunning())
            shutdown_thread(thread.data(), wait_ms);
}

// Starts one fetch per item at a time, excluding every video id already known. A second request
// while a fetch runs does nothing.
void ResolutionPanel::on_refresh_alternatives(int row)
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
    // Captured at start; a different value when the result arrives means the table was replaced
    // meanwhile.
    const int generation = _table_generation;
    // A QPointer, so a worker that is already deleted arrives as null and is treated as the
    // current search.
    const QPointer<AlternativesFetchWorker> from(fetch);
    connect(
        fetch, &AlternativesFetchWorker::sig_done, this,
        [this, generation, from](int at, const QList<Candidate> &options, const QString &error) {
            if (generation != _table_generation) {
                log(QStringLiteral("alternatives dropped: row=%1 (the table was cleared or replaced)").arg(at));
                return;
            }
            _apply_alternatives(from.data(), at, options, error);
        },
        Qt::QueuedConnection);
    // An optional hook adjusts the worker before it starts.
    if (configure_alternatives_worker)
        configure_alternatives_worker(fetch);
    fetch->start();
}

// Without a worker to compare, the result always clears the item's running search.
void ResolutionPanel::on_alternatives_fetched(int row, const QList<Candidate> &options, const QString &error)
{
    _apply_alternatives(nullptr, row, options, error);
}

void ResolutionPanel::_apply_alternatives(const AlternativesFetchWorker *from, int row, const QList<Candidate> &options,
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
    // Set even on error, so opening the item again does not start another fetch by itself.
    item->loaded_more = true;
    if (!error.isEmpty()) {
        item->status_label->setText(QStringLiteral("Could not refresh alternatives: ") + error);
        return;
    }
    // Empty options still rebuild the list, which replaces "Looking for more choices…" with the
    // count shown.
    if (!options.isEmpty()) {
        item->all_options = _merge_options(item->all_options, options);
        _store_row_options(row, item->track, item->all_options);
    }
    _refresh_option_combo(*item);
}

// Checks the output folder and the selected candidate first. On either failure only a warning
// appears, and no button changes.
void ResolutionPanel::on_resolution_download(int row)
{
    const auto item = resolve_items.find(row);
    if (item == resolve_items.end())
        return;
    const QString output_folder = _parts.source->output_folder();
    if (output_folder.isEmpty()) {
        show_warning(window(), QStringLiteral("Missing Output"),
                     QStringLiteral("Choose an output folder before downloading."));
        return;
    }
    const QVariant data = item->combo->currentData();
    const bool has_candidate =
        data.metaType() == QMetaType::fromType<Candidate>() && !data.value<Candidate>().videoId.isEmpty();
    if (!has_candidate) {
        show_warning(window(), QStringLiteral("No Selection"),
                     QStringLiteral("Select a candidate before downloading."));
        return;
    }
    const Candidate candidate = data.value<Candidate>();
    // The buttons go grey while it runs: a keyboard on one of them waits on the list instead.
    if (item->widget->isAncestorOf(QApplication::focusWidget()))
        item->combo->setFocus(Qt::OtherFocusReason);
    set_item_buttons_enabled(*item, false);
    // The row's current status is saved, so a failed replacement can put it back while the earlier
    // file remains.
    if (row >= 0 && row < _rows->rowCount())
        _status_before_manual.insert(row, _rows->status(row));

    auto *download = new SingleDownloadWorker(row, item->track, candidate, QFileInfo(output_folder).absoluteFilePath(),
                                              window_run_options(_parts), this);
    item->download_worker = download;
    _track_resolution_thread(download);
    const int generation = _table_generation;
    const QPointer<SingleDownloadWorker> from(download);
    connect(
        download, &SingleDownloadWorker::sig_status, this,
        [this, generation](int at, TrackState state, const QString &detail) {
            if (generation != _table_generation)
                return;
            // A row whose earlier file is still there stays done when the replacement fails.
            if (state == TrackState::Failed && _row_keeps_its_file(at)) {
                const RowStatus before = _status_before_manual.value(at);
                _parts.run->on_row_status(at, before.state, before.detail);
                return;
            }
            _parts.run->on_row_status(at, state, detail);
        },
        Qt::QueuedConnection);
    connect(
        download, &SingleDownloadWorker::sig_finished, this,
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
    _parts.run->_set_status_line(QStringLiteral("Manual download queued: ") + track_text(item->track));
}

// Passes no worker, so the result counts as the item's own download.
void ResolutionPanel::on_resolution_finished(int row, const ManualResult &record)
{
    _apply_manual_result(nullptr, row, record);
}

void ResolutionPanel::_apply_manual_result(const SingleDownloadWorker *from, int row, const ManualResult &record)
{
    if (_closing)
        return;
    auto item = resolve_items.find(row);
    // An item opened anew while this download ran is treated as its own,
    // unless that item has started a download of its own meanwhile.
    if (item != resolve_items.end() && (!from || item->download_worker.isNull() || item->download_worker == from)) {
        item->download_worker.clear();
        set_item_buttons_enabled(*item, true);
        // Re-enabling all buttons would also offer Download for the placeholder, so it is turned
        // off again here.
        if (item->visible_options.isEmpty())
            item->btn_download->setEnabled(false);
    }
    // Looks the item up afresh when called, since by then it may have been removed.
    const auto show_details = [this, row] {
        if (const auto open = resolve_items.constFind(row); open != resolve_items.cend())
            _update_details_button(*open);
    };

    // The failure leaves the row as it was: nothing is merged, and sig_manual_result is not sent.
    if (!record.downloaded && _row_keeps_its_file(row)) {
        // The earlier download stays: its file, its status and its playlist lines.
        const QString error = record.error.value_or(QString());
        _parts.run->_set_status_line(QStringLiteral("Manual download failed: ")
                                     + (error.isEmpty() ? QStringLiteral("Unknown error") : error));
        _status_before_manual.remove(row);
        show_details();
        return;
    }
    _status_before_manual.remove(row);
    // The row's result as it will be once merged; whoever keeps the results merges it in.
    TrackResult stored = _rows->result(row).value_or(TrackResult{});
    merge_manual_result(stored, record);

    if (stored.downloaded) {
        _parts.run->_set_status_line(QStringLiteral("Manual download complete: ") + track_text(stored.track));
        // The item may already be closed, in which case only the row is updated.
        item = resolve_items.find(row);
        if (item != resolve_items.end()) {
            QFrame *frame = item->widget;
            // Erased before the frame is removed, so _remove_resolution_frame can hide the panel
            // when this was the last item.
            resolve_items.erase(item);
            _remove_resolution_frame(frame, row);
        }
        _parts.run->on_row_status(row, TrackState::DoneByHand);
        _parts.run->_set_row_action_enabled(row, true);
    } else {
        const QString error = stored.error.value_or(QString());
        _parts.run->_set_status_line(QStringLiteral("Manual download failed: ")
                                     + (error.isEmpty() ? QStringLiteral("Unknown error") : error));
        // The worker's status carried the error cut short; the row gets its cause from the whole.
        if (!error.isEmpty())
            _parts.run->_show_row_failure(row, error);
    }
    Q_EMIT sig_manual_result(row, record);
    if (!stored.downloaded)
        show_details();
}

// True only when the stored result is downloaded, not removed, has a path, and that path is still
// a regular file on disk.
bool ResolutionPanel::_row_keeps_its_file(int row) const
{
    const QMap<int, TrackResult> &results = _rows->results();
    const auto stored = results.constFind(row);
    return stored != results.cend() && stored->downloaded && !stored->removed && stored->file_path
        && QFileInfo(*stored->file_path).isFile();
}

// Returns the file to delete for the row, or an empty string when none should go. deletable_path
// gives an empty string for a file outside the output folder. With report set, the reason a file
// is kept is logged. A symbolic link counts even when its target is gone.
QString ResolutionPanel::_skip_target(int row, bool report) const
{
    const QMap<int, TrackResult> &results = _rows->results();
    const auto stored = results.constFind(row);
    if (stored == results.cend())
        return QString();
    const QString output_folder = _parts.source->output_folder();
    const QString entry = deletable_path(stored->file_path.value_or(QString()), output_folder);
    if (entry.isEmpty()) {
        if (report && stored->file_path && QFileInfo::exists(*stored->file_path))
            log(QStringLiteral("skip kept file: path='%1' (not inside the output folder)").arg(*stored->file_path));
        return QString();
    }
    // Two rows of the same track share one file: it stays while another row counts it.
    for (auto other = results.cbegin(); other != results.cend(); ++other) {
        if (other.key() != row && other->downloaded && !other->removed && other->file_path
            && deletable_path(*other->file_path, output_folder) == entry) {
            if (report)
                log(QStringLiteral("skip kept file: path='%1' (another row still uses it)").arg(entry));
            return QString();
        }
    }
    return QFileInfo::exists(entry) || QFileInfo(entry).isSymLink() ? entry : QString();
}

void ResolutionPanel::on_resolution_skip(int row)
{
    const auto open = resolve_items.constFind(row);
    if (open == resolve_items.cend())
        return;
    // Asked once, and only when a file would go: a row without one only leaves the playlists.
    if (!_skip_target(row, false).isEmpty()) {
        const auto answer = dialogs().message(
            window(), QMessageBox::Question, QStringLiteral("Skip Song"),
            QStringLiteral("Remove '%1' from the playlist and move its file to the trash?").arg(open->track.title),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes)
            return;
    }
    // The question's own event loop may have let the item go (a download that finished meanwhile).
    const std::optional<ResolutionRecord> taken = _take_item_internal(row);
    if (!taken)
        return;
    const ResolutionRecord &record = *taken;
    _parts.run->_set_status_line(QStringLiteral("Skipped track: ") + track_text(record.track));
    // The row is marked Removed before any file goes.
    _parts.run->on_row_status(row, TrackState::Removed);

    const std::optional<TrackResult> stored = _rows->result(row);
    if (stored) {
        const QString entry = _skip_target(row, true);
        if (!entry.isEmpty()) {
            // The track's own ".lrc" goes with it, when the folder's record says it is ours.
            QStringList paths{entry};
            const QString folder = QFileInfo(entry).absolutePath();
            // The lyrics file goes along only when the folder's record names one and the record's
            // audio file name matches the file being removed.
            if (const std::optional<RecordedDownload> recorded = DownloadRecord(folder).entry(stored->track);
                recorded && !recorded->lyrics_file_name.isEmpty() && recorded->file_name == QFileInfo(entry).fileName())
                if (const QString lyrics =
                        companion_lyrics_path(entry, recorded->lyrics_file_name, _parts.source->output_folder());
                    !lyrics.isEmpty())
                    paths.append(lyrics);
            // To the desktop's trash, as the question said. Where there is no
            // trash the person is asked again, and only a yes deletes for good.
            remove_to_trash(
                paths,
                [this] {
                    // The default answer here is No, so only an explicit yes deletes for good.
                    return dialogs().message(
                               window(), QMessageBox::Question, QStringLiteral("Skip Song"),
                               QStringLiteral("The trash is not available here. Delete the file for good?"),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                        == QMessageBox::Yes;
                },
                QStringLiteral("skip"));
        }
    }
    // Later runs leave the track out too, until a download brings it back.
    TrackResult skipped_row = stored.value_or(TrackResult{});
    // The track from the item is used, so a row without a stored result is still noted correctly.
    skipped_row.track = record.track;
    // The skip is noted under the absolute output folder and the row's playlist name.
    note_skip_choice(QFileInfo(_parts.source->output_folder()).absoluteFilePath(), skip_playlist_name(skipped_row),
                     record.track, true);
    // Sent before the frame goes, while the row's state is already Removed.
    Q_EMIT sig_skipped(row);
    // The row stays open to a rescue: its alternatives can still be downloaded.
    _remove_resolution_frame(record.widget, row);
}

} // namespace tunwick
