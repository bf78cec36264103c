/*
 * Runs one wider candidate search for one track on the worker's own thread and reports it once
 * through sig_done. The row index, the track, the excluded ids and an optional search client
 * factory are fixed before start and only read by run. Any exception thrown by the search is
 * caught inside run, so none escapes the thread; it is logged with the track's artists and title
 * and sent as the error text with an empty list.
 */
#include "core/run/alternatives_fetch_worker.h"

#include "core/model/manual_result.h"
#include "core/platform/error.h"
#include "core/platform/log.h"
#include "core/search/ytmusic_match.h"

namespace tunwick {

AlternativesFetchWorker::AlternativesFetchWorker(int row_idx, Track track, QSet<QString> exclude_ids, QObject *parent)
    : QThread(parent), _row_idx(row_idx), _track(std::move(track)), _exclude_ids(std::move(exclude_ids))
{
    register_manual_meta_types();
}

AlternativesFetchWorker::~AlternativesFetchWorker()
{
    // Never destroyed while running: the owner waits for it or hands it over first.
    Q_ASSERT(!isRunning());
}

void AlternativesFetchWorker::run()
{
    QList<Candidate> options;
    bool failed = false;
    QString error;
    try {
        options = more_candidates(_track, _exclude_ids, ALT_SEARCH_LIMIT, QStringLiteral("all"), _search_factory);
    } catch (const Error &e) {
        failed = true;
        error = e.message();
    } catch (const std::exception &e) {
        failed = true;
        error = QString::fromUtf8(e.what());
    } catch (...) {
        failed = true;
        error = QStringLiteral("unknown error");
    }
    if (failed) {
        log(QStringLiteral("alternatives fetch failure: track='%1 — %2' error=%3")
                .arg(_track.artists, _track.title, error));
        options.clear();
    }
    // Emitted from the worker's thread; the row index lets the receiver match the answer to its
    // row.
    Q_EMIT sig_done(_row_idx, options, error);
}

} // namespace tunwick
