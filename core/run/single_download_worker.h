#pragma once

// One download chosen by hand in the resolution panel: the given candidate is
// downloaded, converted and tagged on a thread of its own, with no search, no
// pacing and no retry. Reports like the pipeline worker: the row's state
// while it works and one record when it ends.

#include "core/model/library_options.h"
#include "core/model/manual_result.h"
#include "core/model/records.h"
#include "core/library/thumbnails.h"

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
    SingleDownloadWorker(int row_idx, Track track, Candidate match, QString out_dir, QString fmt, bool embed_art,
                         std::optional<QString> yt_dlp_path, std::optional<QString> ffmpeg_path_override,
                         std::optional<QString> cookies_browser, std::optional<QString> cookies_file,
                         std::optional<AudioProcessingOptions> audio_processing = std::nullopt,
                         QObject *parent = nullptr);
    ~SingleDownloadWorker() override;

    int row_idx() const { return _row_idx; }
    // The track's playlist, or "Playlist" when it has none.
    const QString &playlist_name() const { return _playlist_name; }
    // The yt-dlp arguments of the cookie source: a cookies file wins over a browser.

    // ReplayGain, lyrics and the folder layout, as the batch has them (set before the start).
    void set_library_options(const LibraryOptions &options) { _library = options; }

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
    const QString _fmt;
    const bool _embed_art;
    const QString _playlist_name;
    const std::optional<QString> _yt_dlp_path;
    const std::optional<QString> _ffmpeg_path_override;
    const std::optional<QString> _cookies_browser;
    const std::optional<QString> _cookies_file;
    const AudioProcessingOptions _audio_processing;
    int _thumbnail_timeout_ms = THUMBNAIL_TIMEOUT_MS;
    LibraryOptions _library;
};

} // namespace tunwick
