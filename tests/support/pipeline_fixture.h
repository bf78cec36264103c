#pragma once

// A playlist export together with the loopback service that answers for it:
// YouTube Music search answers for every track, watch pages serving a short
// noise clip made with FFmpeg, and thumbnails. Used by the end-to-end runs of
// the pipeline worker, of tunwick-cli and by the pipeline benchmark.

#include "support/fake_innertube.h"
#include "support/fake_youtube_service.h"
#include "support/temp_tree.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace tunwick::testing {

class PipelineFixture
{
public:
    // What the service does for a track.
    enum class Video
    {
        Audio, // a confident search answer whose watch page serves the clip
        NotFound, // a confident search answer whose watch page answers 404
        NoMatch, // no search answer at all
    };

    struct Row
    {
        QString title;
        QString artists;
        QString album;
        QString video_id;
        Video video = Video::Audio;
        QString isrc = QString(); // written in an ISRC column when any row has one
    };

    explicit PipelineFixture(const QString &playlist = QStringLiteral("Road Trip"), double clip_seconds = 1.0);

    // False when the clip could not be made (FFmpeg missing or failing).
    bool is_ready() const { return _ready; }

    void add_track(const Row &row);
    const QList<Row> &rows() const { return _rows; }
    QString playlist() const { return _playlist; }

    // Writes the CSV export of the tracks added so far and returns its path.
    QString write_csv(const QString &name = QStringLiteral("playlist.csv")) const;

    // The clip served for every Audio track, and the cover served as its thumbnail.
    QString clip_path() const;
    QByteArray cover() const { return _cover; }

    FakeYouTubeService &service() { return *_service; }
    FakeInnerTube &innertube() { return *_innertube; }
    const TempTree &files() const { return _files; }

    // Writes a yt-dlp configuration that sends every request of the real
    // yt-dlp through the service as its proxy, so that the search fallback on
    // YouTube itself never leaves the machine (its tunnels are refused with
    // 404), and returns the folder to give yt-dlp as XDG_CONFIG_HOME.
    QString ytdlp_config_home();

    // The yt-dlp of the end-to-end runs: the real one, except for the tracks
    // whose watch page answers 404, for which the stand-in fails at once with
    // the real one's error text (a failing real download tries 15 runs).
    static QString ytdlp_program();
    // The environment variables that program needs: XDG_CONFIG_HOME from
    // ytdlp_config_home(), and the stand-in's, which records its runs in runs_folder.
    QList<QPair<QString, QString>> ytdlp_environment(const QString &runs_folder);

    // What yt-dlp 2023.03.04 prints for a watch page that answers 404.
    static QString not_found_error();

    // The stem of a track's files: output_stem("{artists} - {title}").
    static QString stem(const Row &row);

    // The five tracks of the end-to-end runs: three that download, the second
    // without any match, the third answering 404.
    void add_five_tracks();

private:
    QString _playlist;
    TempTree _files;
    std::unique_ptr<FakeYouTubeService> _service;
    std::unique_ptr<FakeInnerTube> _innertube;
    QList<Row> _rows;
    QByteArray _cover;
    bool _ready = false;
};

} // namespace tunwick::testing
