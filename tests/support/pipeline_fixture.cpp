#include "support/pipeline_fixture.h"

#include "core/model/naming.h"
#include "core/search/ytmusic_match.h"
#include "support/fake_tools.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>

#include <algorithm>

namespace tunwick::testing {

namespace {

// 200000 ms is 200 s, that is 3 min 20 s, so the CSV duration and the "3:20" of the search answer
// describe the same length.
constexpr qint64 TRACK_DURATION_MS = 200000; // "3:20"

// A JPEG of noise: large enough to count as a cover, not a placeholder.
QByteArray noise_jpeg()
{
    QImage image(160, 90, QImage::Format_RGB32);
    // The fixed seed gives the same pixels, and so the same JPEG bytes, on every run.
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xFF000000u);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    return bytes;
}

// Wraps a value in double quotes and doubles any quote inside, so Say "Hi" becomes "Say ""Hi"""
// and commas in titles stay in one cell.
QString csv_cell(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

// _service is declared before _innertube, so it is already built when FakeInnerTube takes a
// reference to it; _files comes earlier still, so clip_path() works here.
PipelineFixture::PipelineFixture(const QString &playlist, double clip_seconds)
    : _playlist(playlist), _service(std::make_unique<FakeYouTubeService>()),
      _innertube(std::make_unique<FakeInnerTube>(*_service)), _cover(noise_jpeg())
{
    _service->export_environment();
    // A failing FFmpeg leaves _ready false instead of throwing.
    _ready = make_noise_clip(clip_path(), clip_seconds, {QStringLiteral("-c:a"), QStringLiteral("aac")});
}

QString PipelineFixture::clip_path() const
{
    return _files.path(QStringLiteral("clip.m4a"));
}

void PipelineFixture::add_track(const Row &row)
{
    // NoMatch rows are still kept so they appear in the CSV, but they get no search answer or
    // watch page.
    _rows.append(row);
    if (row.video == Video::NoMatch)
        return;
    Track track;
    track.title = row.title;
    track.artists = row.artists;
    track.album = row.album;
    track.playlist = _playlist;
    track.duration_ms = TRACK_DURATION_MS;
    if (!row.isrc.isEmpty())
        track.isrc = row.isrc;
    // The answer is filed under the first query variant built from the same fields the CSV
    // carries, with the same 3:20 duration.
    _innertube->add_answers(_query_variants(track).first(), QStringLiteral("songs"),
                            {FakeAnswer{row.video_id,
                                        row.title,
                                        {Artist{row.artists, std::nullopt}},
                                        row.album,
                                        QStringLiteral("3:20"),
                                        QString()}});
    if (row.video == Video::Audio) {
        // Reads the clip now, so the clip must already exist (is_ready()); a missing clip serves
        // an empty body.
        _service->add_watch_audio(row.video_id, read_file_bytes(clip_path()), QStringLiteral("m4a"), "audio/mp4");
        _service->add_thumbnail(row.video_id, QStringLiteral("maxresdefault"), _cover);
    } else {
        // NotFound: the watch page itself answers 404, so there is no media to fetch.
        _service->add_watch_audio(row.video_id, QByteArray(), QStringLiteral("m4a"), "audio/mp4", 404);
    }
}

QString PipelineFixture::write_csv(const QString &name) const
{
    // The ISRC column appears only if at least one row has an ISRC; other rows then get an empty
    // quoted cell.
    const bool with_isrc =
        std::any_of(_rows.cbegin(), _rows.cend(), [](const Row &row) { return !row.isrc.isEmpty(); });
    QByteArray csv = "Track name,Artist name,Album,Playlist name,Duration (ms)";
    csv += with_isrc ? ",ISRC\n" : "\n";
    for (const Row &row : _rows) {
        QStringList cells{csv_cell(row.title), csv_cell(row.artists), csv_cell(row.album), csv_cell(_playlist),
                          QString::number(TRACK_DURATION_MS)};
        if (with_isrc)
            cells << csv_cell(row.isrc);
        csv += cells.join(QLatin1Char(',')).toUtf8() + '\n';
    }
    return _files.write(name, csv);
}

QString PipelineFixture::ytdlp_config_home()
{
    _files.write(QStringLiteral("config/yt-dlp/config"), "--proxy " + _service->origin().toUtf8() + "\n");
    // An empty prefix matches every path, so every CONNECT tunnel request is refused with 404.
    _service->route_prefix("CONNECT", QString(), [](const FakeRequest &) {
        return FakeResponse{404, "text/plain", "Not Found", {}, 0, false};
    });
    // The parent of yt-dlp/config, which is the folder yt-dlp expects as XDG_CONFIG_HOME.
    return _files.path(QStringLiteral("config"));
}

QString PipelineFixture::ytdlp_program()
{
    return fake_tool(QStringLiteral("yt-dlp-or-fake"));
}

QString PipelineFixture::not_found_error()
{
    return QStringLiteral("ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by "
                          "<HTTPError 404: 'Not Found'>); please report this issue on "
                          "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. "
                          "Confirm you are on the latest version using yt-dlp -U");
}

QList<QPair<QString, QString>> PipelineFixture::ytdlp_environment(const QString &runs_folder)
{
    QStringList fake_for;
    // Each NotFound row adds both its video id and its "artists - title", e.g. "goneTape404|Gone
    // Group - Lost Tape".
    for (const Row &row : _rows) {
        if (row.video == Video::NotFound)
            fake_for << row.video_id << row.artists + QStringLiteral(" - ") + row.title;
    }
    return {{QStringLiteral("XDG_CONFIG_HOME"), ytdlp_config_home()},
            {QStringLiteral("FAKE_YTDLP_PROXY"), _service->origin()},
            {QStringLiteral("FAKE_YTDLP_FOR"), fake_for.join(QLatin1Char('|'))},
            {QStringLiteral("FAKE_YTDLP_LOG"), runs_folder},
            {QStringLiteral("FAKE_YTDLP_SUCCEED_AT"), QString()},
            {QStringLiteral("FAKE_YTDLP_STDERR"), not_found_error()}};
}

QString PipelineFixture::stem(const Row &row)
{
    return output_stem(row.artists + QStringLiteral(" - ") + row.title);
}

void PipelineFixture::add_five_tracks()
{
    add_track({QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"), QStringLiteral("Hiss"),
               QStringLiteral("noiseDawn01"), Video::Audio});
    add_track({QStringLiteral("Unfound Song"), QStringLiteral("Nobody Known"), QStringLiteral("Nowhere"), QString(),
               Video::NoMatch});
    add_track({QStringLiteral("Lost Tape"), QStringLiteral("Gone Group"), QStringLiteral("Vanished"),
               QStringLiteral("goneTape404"), Video::NotFound});
    add_track({QStringLiteral("Pink Static"), QStringLiteral("Noise Band"), QStringLiteral("Hiss"),
               QStringLiteral("pinkStatic1"), Video::Audio});
    add_track({QStringLiteral("Brown Hum"), QStringLiteral("Hum Trio"), QStringLiteral("Low End"),
               QStringLiteral("brownHum001"), Video::Audio});
}

} // namespace tunwick::testing
