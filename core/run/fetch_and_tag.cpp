#include "core/run/fetch_and_tag.h"

#include "core/library/audio_probe.h"
#include "core/library/covers.h"
#include "core/library/lyrics.h"
#include "core/library/tagging.h"
#include "core/library/thumbnails.h"
#include "core/model/naming.h"
#include "core/platform/error.h"
#include "core/platform/http.h"
#include "core/platform/log.h"
#include "core/platform/safe_file.h"
#include "core/run/lyrics_request.h"
#include "core/run/run_steps.h"
#include "core/search/ytmusic_match.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cmath>

namespace tunwick {

namespace {

QString base_name_of(const Track &track)
{
    return track.artists + QStringLiteral(" - ") + track.title;
}

// Whether a file the folder's record names for this track is one that a new
// download may replace or take over: only "{stem}.m4a", "{stem}.mp3" (the
// track's file in either format) or, for lyrics, "{stem}.lrc", and only a
// regular file. A record is a file in a folder others may write; whatever
// else it names is left where it is.
bool is_track_file_of(const QString &file_name, const QString &stem, const QStringList &suffixes)
{
    for (const QString &suffix : suffixes) {
        if (file_name == stem + QLatin1Char('.') + suffix)
            return true;
    }
    return false;
}

// "m:ss"
QString minutes_text(int seconds)
{
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

const QStringList AUDIO_SUFFIXES{QStringLiteral("m4a"), QStringLiteral("mp3")};
const QStringList LYRICS_SUFFIXES{QStringLiteral("lrc")};

} // namespace

void check_text_search_length(const Track &track, const FinishedAudio &audio)
{
    Candidate found;
    found.duration_seconds = static_cast<int>(audio.source_seconds);
    if (audio.source_seconds <= 0 || _duration_within_tolerance(track, found))
        return;
    const QString why = QStringLiteral("the text search found a video of %1 for a track of %2; it was not kept")
                            .arg(minutes_text(found.duration_seconds), minutes_text(_track_duration_s(track)));
    log(QStringLiteral("download: %1 ('%2 - %3')").arg(why, track.artists, track.title));
    throw DownloadError(
        audio.direct_failure.isEmpty() ? why : audio.direct_failure + QStringLiteral("\nLater attempts: ") + why);
}

std::optional<LengthMismatch> length_verdict(const Track &track, double file_seconds)
{
    Candidate file;
    file.duration_seconds = static_cast<int>(std::lround(file_seconds));
    // Only a file longer than the track is judged so far (an intro, a video's extra scenes).
    if (file_seconds <= 0 || file.duration_seconds <= _track_duration_s(track)
        || _duration_within_tolerance(track, file))
        return std::nullopt;
    return LengthMismatch{file.duration_seconds, _track_duration_s(track)};
}

QString length_differs_detail(const LengthMismatch &mismatch)
{
    return minutes_text(mismatch.file_seconds) + QStringLiteral(" vs ") + minutes_text(mismatch.track_seconds);
}

QString track_file_stem(const DownloadRecord &record, const Track &track)
{
    return record.file_stem_for(track, output_stem(base_name_of(track)));
}

QString done_detail(const FetchResult &result)
{
    QString text = QFileInfo(result.file_path).fileName();
    if (result.lyrics_unreachable)
        text += QStringLiteral(" (no lyrics: LRCLIB unreachable)");
    else if (result.no_lyrics)
        text += QStringLiteral(" (no lyrics)");
    if (!result.cover_note.isEmpty())
        text += QLatin1Char('\n') + result.cover_note;
    return text;
}

std::optional<QByteArray> track_cover_bytes(HttpSession &session, const Track &track, const QString &video_id,
                                            int thumbnail_timeout_ms, QString *note)
{
    if (track.cover_url && !track.cover_url->isEmpty()) {
        const AlbumCover album = fetch_album_cover(session, *track.cover_url);
        if (album.bytes)
            return album.bytes;
        // A password in the export's address stays out of the log.
        const QString shown = QUrl(*track.cover_url).toString(QUrl::RemoveUserInfo);
        if (album.refused != CoverRefusal::None) {
            const QString line = QStringLiteral("album image not fetched: ") + cover_refusal_text(album.refused);
            log(QStringLiteral("cover: %1 ('%2'); taking the video's thumbnail").arg(line, shown));
            if (note)
                *note = line;
        } else {
            log(QStringLiteral("cover: the album image '%1' could not be used; taking the video's thumbnail")
                    .arg(shown));
        }
    }
    return yt_thumbnail_bytes(session, video_id, thumbnail_timeout_ms);
}

FetchResult fetch_and_tag(const FetchRequest &request, DownloadRecord &record, HttpSession &covers,
                          const std::function<void(TrackState)> &step)
{
    FetchResult result;
    const std::optional<RecordedDownload> earlier = record.entry(request.track);
    const QString stem = track_file_stem(record, request.track);

    // The lyrics are asked for now, so that the answer is in by the tagging.
    std::optional<LyricsRequest> lyrics_request;
    if (request.lyrics)
        lyrics_request.emplace(request.track, request.lyrics_user_agent, request.cancel);
    std::optional<Lyrics> lyrics;

    DownloadOptions options = request.download;
    options.file_stem = stem;
    options.finish_file = [&](const FinishedAudio &audio) {
        check_audio_file(audio.scratch_path, audio.source_seconds);
        // yt-dlp's text search took whatever came first: kept only when it is
        // as long as the track, as a search answer must be.
        if (audio.source_url.isEmpty()) {
            check_text_search_length(request.track, audio);
            result.from_text_search = true;
        }
        if (step)
            step(TrackState::Tagging);
        // With covers off nothing is asked for: neither the album's image nor the thumbnail.
        if (request.embed_art)
            result.cover = track_cover_bytes(covers, request.track, request.video_id, request.thumbnail_timeout_ms,
                                             &result.cover_note);
        TagExtras extras;
        extras.source_url = audio.source_url;
        extras.replaygain = audio.replaygain;
        if (lyrics_request) {
            lyrics = lyrics_request->result();
            if (lyrics)
                extras.lyrics = lyrics_text(*lyrics);
        }
        // The program is ending and broke off the cover or lyrics request: a
        // file tagged without them would stay so for good (the record skips
        // it next time), so it is not kept; the next run fetches it whole.
        if (((request.embed_art && !result.cover) || (lyrics_request && !lyrics)) && all_http_requests_cancelled())
            throw Error(QStringLiteral("The cover and tags step was stopped; the file was not kept"),
                        FailureCause::Stopped);
        tag_file(audio.scratch_path, request.track, result.cover, extras);
    };
    result.file_path =
        download_audio(request.format, request.video_id, request.folder, base_name_of(request.track), options);
    // A music video with an intro, a wrong upload: the file stands, and the row says so.
    if (const std::optional<double> seconds = audio_length_seconds(result.file_path)) {
        result.length_differs = length_verdict(request.track, *seconds);
        if (result.length_differs)
            log(QStringLiteral("download: '%1' plays %2, the track %3")
                    .arg(result.file_path, minutes_text(result.length_differs->file_seconds),
                         minutes_text(result.length_differs->track_seconds)));
    }

    // The track's file in the other format goes once the new one is in place,
    // and only when the record says it is this track's file of ours.
    const QString written = QFileInfo(result.file_path).fileName();
    if (earlier && earlier->file_name != written) {
        const QString old_path = QDir(request.folder).filePath(earlier->file_name);
        if (!is_track_file_of(earlier->file_name, stem, AUDIO_SUFFIXES)) {
            if (file_kind(old_path) != FileKind::Missing)
                log(QStringLiteral("download: the record names '%1' as the track's earlier file; left as it is")
                        .arg(old_path));
        } else if (file_kind(old_path) == FileKind::Regular && !QFile::remove(old_path)) {
            log(QStringLiteral("download: the earlier file '%1' could not be removed").arg(old_path));
        }
    }
    result.lyrics_unreachable = lyrics_request && !lyrics && lyrics_request->unreachable();
    result.no_lyrics = lyrics_request && !lyrics && !result.lyrics_unreachable;
    QString lrc;
    if (lyrics && !lyrics->synced.isEmpty()) {
        try {
            lrc = write_lrc_file(result.file_path, lyrics->synced);
            result.lrc_path = lrc;
        } catch (const Error &error) {
            log(QStringLiteral("lyrics: %1").arg(error.message()));
        }
    }
    // An earlier ".lrc" of the track that is still there stays in the record.
    if (lrc.isEmpty() && earlier && is_track_file_of(earlier->lyrics_file_name, stem, LYRICS_SUFFIXES)) {
        const QString earlier_lrc = QDir(request.folder).filePath(earlier->lyrics_file_name);
        if (file_kind(earlier_lrc) == FileKind::Regular)
            lrc = earlier_lrc;
    }
    // The next run asks LRCLIB again only when it gave no answer, or when the track had none asked for.
    QString lyrics_outcome;
    if (result.lyrics_unreachable)
        lyrics_outcome = QString::fromLatin1(LYRICS_UNREACHABLE);
    else if (result.no_lyrics)
        lyrics_outcome = QString::fromLatin1(LYRICS_NONE);
    result.record_error = record.note(request.track, request.video_id, result.file_path, lrc, lyrics_outcome,
                                      request.embed_art && !result.cover);
    result.record_error_cause = record.note_failure_cause();
    return result;
}

} // namespace tunwick
