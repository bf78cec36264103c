/*
 * Brings a file kept from an earlier run up to date with this run's options without downloading it
 * again. kept_file_lacks compares the file's stored tags with the request to decide what is
 * missing. update_kept_file then fetches only those parts: the cover through the caller's session,
 * lyrics through a new session tied to the run's cancel flag, and ReplayGain measured with FFmpeg.
 * It writes every tag into a scratch copy made by _copy_into, checks that copy and renames it over
 * the file, and then notes the result in the folder's DownloadRecord. Exceptions end up in
 * update.error instead of leaving the function.
 */
#include "core/run/kept_file_update.h"

#include "core/download/loudness.h"
#include "core/library/audio_probe.h"
#include "core/library/lyrics.h"
#include "core/library/tagging.h"
#include "core/platform/error.h"
#include "core/platform/http.h"
#include "core/platform/log.h"
#include "core/platform/paths.h"
#include "core/platform/safe_file.h"
#include "core/run/fetch_and_tag.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tunwick {

namespace {

// Copies in 1 MiB pieces so that a large audio file is never held in memory all at once.
constexpr qint64 COPY_CHUNK_BYTES = 1024 * 1024;

// Copies the file's bytes into the scratch file made for it. Throws Error.
void _copy_into(const QString &source, const QString &scratch)
{
    QFile in(source);
    QFile out(scratch);
    if (!in.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read '%1': %2").arg(QFileInfo(source).fileName(), in.errorString()));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(
            QStringLiteral("Cannot write a copy of '%1': %2").arg(QFileInfo(source).fileName(), out.errorString()));
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(COPY_CHUNK_BYTES);
        // An empty read only aborts the copy when the device reports an error; with no error it
        // simply writes zero bytes.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            throw Error(QStringLiteral("Cannot read '%1': %2").arg(QFileInfo(source).fileName(), in.errorString()));
        if (out.write(chunk) != chunk.size())
            throw Error(
                QStringLiteral("Cannot write a copy of '%1': %2").arg(QFileInfo(source).fileName(), out.errorString()));
    }
    // Flushing makes write errors held in QFile's buffer show up here, before the copy is tagged;
    // out is closed when it goes out of scope.
    if (!out.flush())
        throw Error(
            QStringLiteral("Cannot write a copy of '%1': %2").arg(QFileInfo(source).fileName(), out.errorString()));
}

// The lyrics note after a file's name: " (no lyrics)" when LRCLIB has none,
// " (no lyrics: LRCLIB unreachable)" when it gave no answer.
QString _lyrics_note(bool none, bool unreachable)
{
    // Unreachable is checked first, so when both flags are set the row shows the unreachable note.
    if (unreachable)
        return QStringLiteral(" (no lyrics: LRCLIB unreachable)");
    return none ? QStringLiteral(" (no lyrics)") : QString();
}

} // namespace

KeptFileLacks kept_file_lacks(const QString &path, const KeptFileRequest &request)
{
    KeptFileLacks lacks;
    std::optional<StoredTags> stored;
    try {
        // A failed read is logged but not rethrown, so stored stays empty and every part the
        // options ask for counts as lacking.
        stored = read_stored_tags(path);
    } catch (const Error &error) {
        log(QStringLiteral("kept file: %1").arg(error.message()));
    }
    // Tags that cannot be read cannot be written either: the update then
    // fails and says why.
    lacks.tags = !stored || !tags_match_track(*stored, request.track);
    // A cover counts as lacking only with embed_art, when the file has none, and when no earlier
    // attempt recorded that none could be had.
    lacks.cover = request.embed_art && (!stored || !stored->cover) && !request.earlier.no_cover;
    // Only the recorded "none" outcome stops a new lyrics request; an earlier "unreachable"
    // outcome leads to another try.
    lacks.lyrics = request.lyrics && (!stored || !stored->has_lyrics)
        && request.earlier.lyrics_outcome != QLatin1String(LYRICS_NONE);
    lacks.replaygain = request.replaygain && (!stored || !stored->has_replaygain);
    return lacks;
}

QString updated_parts_text(const QStringList &updated)
{
    return updated.join(QStringLiteral(", "));
}

QString updated_detail(const KeptFileUpdate &update)
{
    // For example, updated {"lyrics", "ReplayGain"} and the file "Song.m4a" give "(lyrics,
    // ReplayGain) → Song.m4a", plus any lyrics note or error line that kept_detail adds.
    return QStringLiteral("(") + updated_parts_text(update.updated) + QStringLiteral(") → ") + kept_detail(update);
}

QString kept_detail(const KeptFileUpdate &update)
{
    QString text = QFileInfo(update.file_path).fileName() + _lyrics_note(update.no_lyrics, update.lyrics_unreachable);
    if (!update.error.isEmpty())
        text += QStringLiteral("\nnot updated: ") + update.error;
    return text;
}

KeptFileUpdate update_kept_file(const KeptFileRequest &request, DownloadRecord &record, HttpSession &covers)
{
    KeptFileUpdate update;
    // The file is found by the name the earlier run recorded, inside the request's folder.
    const QString path = QDir(request.folder).filePath(request.earlier.file_name);
    update.file_path = path;
    const KeptFileLacks lacks = kept_file_lacks(path, request);
    // LRCLIB said it has none for this song: not asked again.
    update.no_lyrics = request.lyrics && !lacks.lyrics && request.earlier.lyrics_outcome == QLatin1String(LYRICS_NONE);
    // When nothing is lacking, it returns at once: no second tag read, no network and no record
    // write.
    if (!lacks.any())
        return update;
    try {
        // The tags are read again here, outside kept_file_lacks' catch, so unreadable tags throw
        // to the outer handler and become update.error.
        const StoredTags stored = read_stored_tags(path);
        // The file's own cover is the starting point, so tag_file writes it back even when no new
        // cover is fetched or none is wanted.
        std::optional<QByteArray> cover = stored.cover;
        TagExtras extras;
        bool new_cover = false;
        if (lacks.cover) {
            // A failed fetch keeps the old cover (possibly none) and leaves new_cover false, which
            // later marks the cover as unavailable.
            if (std::optional<QByteArray> fetched =
                    track_cover_bytes(covers, request.track, request.earlier.video_id, request.thumbnail_timeout_ms)) {
                cover = std::move(fetched);
                new_cover = true;
            }
        }
        std::optional<Lyrics> lyrics;
        QString lyrics_outcome = request.earlier.lyrics_outcome;
        if (lacks.lyrics) {
            // Each lyrics request gets a new session that carries the run's Stop flag, while
            // covers reuse the caller's session.
            HttpSession session;
            session.set_cancel_flag(request.cancel);
            const LyricsAnswer answer = fetch_lyrics_answer(session, request.track, request.lyrics_user_agent);
            lyrics = answer.lyrics;
            if (lyrics) {
                extras.lyrics = lyrics_text(*lyrics);
                // Clearing the outcome records that lyrics were found, so a later run does not
                // treat this song as having none.
                lyrics_outcome.clear();
            } else {
                update.lyrics_unreachable = answer.unreachable;
                // Only a definite "none" from LRCLIB sets no_lyrics; an unreachable LRCLIB is
                // stored as LYRICS_UNREACHABLE, which kept_file_lacks will try again.
                update.no_lyrics = !answer.unreachable;
                lyrics_outcome = QString::fromLatin1(answer.unreachable ? LYRICS_UNREACHABLE : LYRICS_NONE);
            }
        }
        if (lacks.replaygain) {
            // An ffmpeg path in the request that is absent or empty falls back to ffmpeg_path().
            const QString ffmpeg = request.ffmpeg && !request.ffmpeg->isEmpty() ? *request.ffmpeg : ffmpeg_path();
            // The file holds the audio as it was filtered: measured as it is.
            extras.replaygain = measure_replaygain(ffmpeg, path, std::nullopt, request.cancel);
            // A loudness that cannot be measured is logged and left out of updated; the other
            // parts are still written.
            if (!extras.replaygain)
                log(QStringLiteral("kept file: the loudness of '%1' could not be measured").arg(path));
        }
        // The order of these appends sets the order of the names in updated and in the row's text.
        if (lacks.tags)
            update.updated << QStringLiteral("tags");
        if (new_cover)
            update.updated << QStringLiteral("cover");
        // Lyrics count as updated only when actual text was obtained; text made only of whitespace
        // is not reported.
        if (!extras.lyrics.trimmed().isEmpty())
            update.updated << QStringLiteral("lyrics");
        if (extras.replaygain)
            update.updated << QStringLiteral("ReplayGain");

        // When nothing new was obtained (say no cover was found and LRCLIB had none), the file is
        // not rewritten, but the record may still note the new outcomes below.
        if (!update.updated.isEmpty()) {
            // Every tag again, into a whole copy beside the file that replaces it in one step.
            const double seconds = audio_length_seconds(path).value_or(0.0);
            const QString scratch =
                create_scratch_file(request.folder, QStringLiteral("update"), QFileInfo(path).suffix());
            try {
                _copy_into(path, scratch);
                tag_file(scratch, request.track, cover, extras);
                check_audio_file(scratch, seconds);
                rename_over(scratch, path);
            } catch (...) {
                QFile::remove(scratch);
                throw;
            }
            log(QStringLiteral("kept file updated (%1): '%2'").arg(updated_parts_text(update.updated), path));
        }

        QString lrc;
        // A failure to write the .lrc is only logged; the tagged file and the record update still
        // go ahead.
        if (lyrics && !lyrics->synced.isEmpty()) {
            try {
                lrc = write_lrc_file(path, lyrics->synced);
            } catch (const Error &error) {
                log(QStringLiteral("lyrics: %1").arg(error.message()));
            }
        }
        // Without a new .lrc, an earlier one that is still a regular file keeps its place in the
        // record.
        if (lrc.isEmpty() && !request.earlier.lyrics_file_name.isEmpty()) {
            const QString earlier_lrc = QDir(request.folder).filePath(request.earlier.lyrics_file_name);
            if (file_kind(earlier_lrc) == FileKind::Regular)
                lrc = earlier_lrc;
        }
        // A cover that could not be had now is not asked for again.
        const bool no_cover = request.earlier.no_cover || (lacks.cover && !new_cover);
        // The record is written only when something changed: new parts in the file, a different
        // lyrics outcome or a new no_cover.
        if (!update.updated.isEmpty() || lyrics_outcome != request.earlier.lyrics_outcome
            || no_cover != request.earlier.no_cover)
            update.record_error =
                record.note(request.track, request.earlier.video_id, path, lrc, lyrics_outcome, no_cover);
    } catch (...) {
        // Every kind of exception is caught here so the function never throws; clearing updated
        // makes the row report a kept file, not an updated one.
        update.error = error_message(std::current_exception());
        update.updated.clear();
        log(QStringLiteral("kept file not updated: '%1': %2").arg(path, update.error));
    }
    return update;
}

} // namespace tunwick
