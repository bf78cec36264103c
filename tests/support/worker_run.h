#pragma once

// Running the batch worker in a test: the environment a test sets (and puts
// back), everything a run said in the order the window would see it, and the
// worker made as the window makes it.

#include "core/model/records.h"
#include "core/run/pipeline_worker.h"
#include "support/fake_youtube_service.h"
#include "support/pipeline_fixture.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>
#include <optional>

namespace tunwick::testing {

// Sets environment variables for one test and puts the old values back.
class EnvironmentGuard
{
public:
    ~EnvironmentGuard()
    {
        for (auto it = _saved.crbegin(); it != _saved.crend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }
    void set(const char *name, const QString &value)
    {
        _saved.append(
            {name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt});
        qputenv(name, value.toUtf8());
    }

private:
    QList<QPair<QByteArray, std::optional<QByteArray>>> _saved;
};

// Everything a run said, in the order the window would see it.
class RunRecord
{
    PipelineWorker &_worker;

public:
    explicit RunRecord(PipelineWorker &worker)
        : _worker(worker), done_spy(&worker, &PipelineWorker::sig_done),
          warning_spy(&worker, &PipelineWorker::sig_warning)
    {
        QObject *context = &_context;
        QObject::connect(&worker, &PipelineWorker::sig_log, context,
                         [this](const QString &text) { events << QStringLiteral("log ") + text; });
        QObject::connect(&worker, &PipelineWorker::sig_warning, context,
                         [this](const QString &text) { events << QStringLiteral("warning ") + text; });
        QObject::connect(&worker, &PipelineWorker::sig_pacing, context,
                         [this](const QString &text) { events << QStringLiteral("pacing ") + text; });
        QObject::connect(&worker, &PipelineWorker::sig_total, context,
                         [this](int total) { events << QStringLiteral("total %1").arg(total); });
        QObject::connect(&worker, &PipelineWorker::sig_match_stats, context, [this](int matched, int skipped) {
            events << QStringLiteral("stats %1 %2").arg(matched).arg(skipped);
        });
        QObject::connect(&worker, &PipelineWorker::sig_row_status, context,
                         [this](int row, TrackState state, const QString &detail) {
                             events << QStringLiteral("status %1 ").arg(row) + track_state_text(state, detail);
                             states[row].append(state);
                         });
        QObject::connect(&worker, &PipelineWorker::sig_progress, context, [this](int processed, int total) {
            events << QStringLiteral("progress %1 %2").arg(processed).arg(total);
        });
        QObject::connect(&worker, &PipelineWorker::sig_track_result, context,
                         [this](int row, const TrackResult &result) {
                             events << QStringLiteral("result %1").arg(row);
                             results.insert(row, result);
                         });
        QObject::connect(&worker, &PipelineWorker::sig_done, context,
                         [this](RunEnd how, const QString &text, const QList<Track> &done_tracks,
                                const QList<SkippedTrack> &skipped_tracks, const QList<FailedTrack> &failed_tracks) {
                             events << QStringLiteral("done ") + text;
                             end = how;
                             message = text;
                             done = done_tracks;
                             skipped = skipped_tracks;
                             failed = failed_tracks;
                             finished = true;
                         });
        worker.set_sleep_function([this](double seconds) {
            QMutexLocker lock(&_mutex);
            _pauses.append(seconds);
        });
    }

    // Starts the worker and waits until its last signal has arrived here.
    bool run()
    {
        _worker.start();
        if (!_worker.wait(300000))
            return false;
        return QTest::qWaitFor([this] { return finished; }, 10000);
    }

    QList<double> pauses() const
    {
        QMutexLocker lock(&_mutex);
        return _pauses;
    }

    QStringList events;
    // Every state each row was given, in order.
    QMap<int, QList<TrackState>> states;
    QMap<int, TrackResult> results;
    std::optional<RunEnd> end;
    QString message;
    QList<Track> done;
    QList<SkippedTrack> skipped;
    QList<FailedTrack> failed;
    bool finished = false;
    QSignalSpy done_spy;
    QSignalSpy warning_spy;

private:
    QObject _context;
    mutable QMutex _mutex;
    QList<double> _pauses;
};

// The options of a run as the window makes it: both playlists, FFmpeg from PATH.
RunOptions worker_options(const QString &fmt, const QString &yt_dlp, bool embed_art = true,
                          std::optional<QString> cookies_browser = std::nullopt,
                          std::optional<QString> cookies_file = std::nullopt);

// The worker for the tracks of the CSV (read at once) with those options.
std::unique_ptr<PipelineWorker> make_worker(const QString &csv, const QString &out, const QString &fmt,
                                            const QString &yt_dlp, bool embed_art = true,
                                            std::optional<QString> cookies_browser = std::nullopt,
                                            std::optional<QString> cookies_file = std::nullopt);
std::unique_ptr<PipelineWorker> make_worker(const QString &csv, const QString &out, const RunOptions &options);

// The real yt-dlp through the fixture's service, for this test.
void use_fixture_ytdlp(EnvironmentGuard &env, PipelineFixture &fixture, const QString &runs_folder);

// The requests of a run that reached YouTube Music's search or a video.
QStringList network_requests(const FakeYouTubeService &service);

} // namespace tunwick::testing
