#pragma once

// One download chosen by hand in the resolution panel: the given candidate is
// downloaded, converted and tagged on a thread of its own, with no search, no
// pacing and no retry. Reports like the pipeline worker: the row's state
// while it works and one record when it ends.

#include "core/library/thumbnails.h"
#include "core/model/manual_result.h"
#include "core/model/records.h"
#include "core/model/run_options.h"

#include <QString>
#include <QThread>

#include <optional>

namespace tunwick {

// How long a download picked by hand waits for another program's run in the
// same playlist folder before it gives up.
inline constexpr int FOLDER_LOCK_WAIT_MS = 3000;

class SingleDownloadWorker : public QThread
{
    Q_OBJECT

public:
    // options: the format, cover, tools, cookies, audio chain and library
    // options as the batch has them (its playlists and skipping play no part).
    SingleDownloadWorker(int row_idx, Track track, Candidate match, QString out_dir, RunOptions options,
                         QObject *parent = nullptr);
    ~SingleDownloadWorker() override;

    int row_idx() const { return _row_idx; }
    // The track's playlist, or "Playlist" when it has none.
    const QString &playlist_name() const { return _playlist_name; }

    // Test seam: the wait of each thumbnail request.
    void set_thumbnail_timeout_ms(int timeout_ms) { _thumbnail_timeout_ms = timeout_ms; }

Q_SIGNALS:
    // The row's state; its text is track_state_text(state, detail).
    void sig_status(int row, tunwick::TrackState state, const QString &detail);
    void sig_finished(int row, const tunwick::ManualResult &result);

protected:
    void run() override;

private:
    ManualResult _download();

    const int _row_idx;
    const Track _track;
    const Candidate _match;
    const QString _out_dir;
    const RunOptions _options;
    const QString _playlist_name;
    int _thumbnail_timeout_ms = THUMBNAIL_TIMEOUT_MS;
};

} // namespace tunwick
