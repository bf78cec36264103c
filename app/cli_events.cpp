/*
 * Builds the JSON event lines of --json and the human texts of the display. nlohmann's
 * ordered_json keeps keys in insertion order, and each event starts from event(name), so "event"
 * is always the first key. Every json_* function fills an object and serializes it through line()
 * into one compact line without a line end. The human side runs names through terminal_text before
 * a line is shown. It also builds the 20-cell progress bar, cut to the terminal's width, and maps
 * a run's end to an exit status.
 */
#include "app/cli_events.h"

#include "app/cli_options.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tunwick {

namespace {

using Json = nlohmann::ordered_json;

Json text(const QString &value)
{
    return value.toStdString();
}

Json optional_text(const std::optional<QString> &value)
{
    return value ? text(*value) : Json(nullptr);
}

// An export's text that may be empty: null then.
Json text_or_null(const QString &value)
{
    return value.isEmpty() ? Json(nullptr) : text(value);
}

// Zero and negative numbers become null: a track number of 0 means none was given.
Json number_or_null(int value)
{
    return value > 0 ? Json(value) : Json(nullptr);
}

Json candidate_json(const Candidate &candidate)
{
    Json object = Json::object();
    object["videoId"] = text(candidate.videoId);
    object["title"] = optional_text(candidate.title);
    object["author"] = text(candidate.author);
    object["source"] = text(candidate.source);
    // A candidate without a score gets null, not 0.
    object["score"] = candidate.score ? Json(*candidate.score) : Json(nullptr);
    return object;
}

QByteArray line(const Json &object)
{
    // Texts that are not valid UTF-8 cannot come from QString; replace anyway rather than throw.
    const std::string dumped = object.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The caller adds the line end; this returns the bytes alone.
    return QByteArray(dumped.data(), static_cast<qsizetype>(dumped.size()));
}

Json event(const char *name)
{
    Json object = Json::object();
    object["event"] = name;
    return object;
}

} // namespace

QByteArray json_total_event(int total)
{
    Json object = event("total");
    object["total"] = total;
    return line(object);
}

QByteArray json_status_event(int row, const QString &status)
{
    Json object = event("status");
    object["row"] = row;
    object["status"] = text(status);
    return line(object);
}

QByteArray json_warning_event(const QString &message)
{
    Json object = event("warning");
    object["message"] = text(message);
    return line(object);
}

QByteArray json_waiting_event(int row, const QDateTime &until, const QString &message, WaitReason reason)
{
    Json object = event("waiting");
    object["row"] = row;
    object["reason"] = text(wait_reason_text(reason));
    // An invalid time gives "until":null, the sign that the wait is over.
    object["until"] = until.isValid() ? Json(until.toString(Qt::ISODate).toStdString()) : Json(nullptr);
    object["message"] = text(message);
    return line(object);
}

QByteArray json_result_event(int row, const TrackResult &result)
{
    Json object = event("result");
    object["row"] = row;
    object["title"] = text(result.track.title);
    object["artists"] = text(result.track.artists);
    // The album's details as the export gives them: what goes into the tags.
    const Track &track = result.track;
    object["album"] = text_or_null(track.album);
    object["album_artist"] = text_or_null(track.album_artist);
    object["date"] = optional_text(track.year);
    // Track, total and disc numbers use number_or_null, so 0 from the export shows as null.
    object["track_number"] = number_or_null(track.track_no);
    object["track_total"] = number_or_null(track.track_total);
    object["disc_number"] = number_or_null(track.disc_no);
    object["genre"] = text_or_null(track.genre);
    object["isrc"] = optional_text(track.isrc);
    object["label"] = text_or_null(track.label);
    object["downloaded"] = result.downloaded;
    object["from_text_search"] = result.from_text_search;
    object["skipped"] = result.skipped;
    object["skipped_by_you"] = result.skipped_by_person;
    // The new file plays much longer than the track: its length and the track's, in seconds.
    object["length_differs"] = result.length_differs ? Json{{"file_seconds", result.length_differs->file_seconds},
                                                            {"track_seconds", result.length_differs->track_seconds}}
                                                     : Json(nullptr);
    // Null when no file was written for this row.
    object["file_path"] = optional_text(result.file_path);
    // An earlier run's file brought up to date: what it got.
    if (!result.updated.isEmpty()) {
        Json updated = Json::array();
        for (const QString &part : result.updated)
            updated.push_back(text(part));
        object["updated"] = updated;
    }
    // Always a number, even when there is no match.
    object["confidence"] = result.confidence;
    object["error"] = optional_text(result.error);
    object["match"] = result.match ? candidate_json(*result.match) : Json(nullptr);
    // Always an array, empty when the search offered no candidates.
    Json options = Json::array();
    for (const Candidate &candidate : result.options)
        options.push_back(candidate_json(candidate));
    object["options"] = options;
    return line(object);
}

QByteArray json_done_event(const QString &message, qsizetype done, qsizetype skipped, qsizetype failed)
{
    Json object = event("done");
    object["message"] = text(message);
    // Fixed 64-bit integers, so the JSON number is the same whatever qsizetype is.
    object["done"] = static_cast<qint64>(done);
    object["skipped"] = static_cast<qint64>(skipped);
    object["failed"] = static_cast<qint64>(failed);
    return line(object);
}

QByteArray json_done_event(const QString &message, const RunCounts &counts)
{
    Json object = event("done");
    object["message"] = text(message);
    // done and skipped are totals that RunCounts itself computes; the other counts are its fields
    // as they stand.
    object["done"] = static_cast<qint64>(counts.done());
    object["skipped"] = static_cast<qint64>(counts.skipped());
    object["failed"] = static_cast<qint64>(counts.failed);
    object["new"] = static_cast<qint64>(counts.new_files);
    object["updated"] = static_cast<qint64>(counts.updated);
    object["kept"] = static_cast<qint64>(counts.kept);
    object["skipped_no_match"] = static_cast<qint64>(counts.skipped_no_match);
    object["skipped_by_you"] = static_cast<qint64>(counts.skipped_by_person);
    object["no_longer_in_playlist"] = static_cast<qint64>(counts.departed);
    object["not_started"] = static_cast<qint64>(counts.not_started);
    return line(object);
}

QString terminal_text(const QString &text, bool keep_line_breaks)
{
    // A name from a CSV could carry escape sequences or carriage returns that
    // rewrite what the terminal shows.
    QString shown = text;
    for (QChar &c : shown) {
        const char16_t code = c.unicode();
        // C0 controls (below 0x20), DEL and C1 controls (0x80–0x9F) each become one space, so the
        // length is unchanged; "a\x1b[2Jb" shows as "a [2Jb". Surrogates lie far above this range
        // and are kept.
        if ((code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) && !(keep_line_breaks && code == u'\n'))
            c = QLatin1Char(' ');
    }
    return shown;
}

QString track_label(const Track &track)
{
    // The artists, an em dash and the title, sanitized together.
    return terminal_text(track.artists + QStringLiteral(" — ") + track.title);
}

QString finished_track_line(int processed, int total, const Track &track, const QString &status)
{
    return QStringLiteral("[%1/%2] %3: %4")
        .arg(QString::number(processed), QString::number(total), track_label(track), terminal_text(status));
}

QString progress_bar_line(int processed, int total, const QString &label, const QString &status, int width)
{
    constexpr int BAR_CELLS = 20;
    // Integer division rounds down: 3 of 8 fills 3*20/8 = 7 cells. The clamp keeps a count above
    // the total or below 0 inside the bar, and a total of 0 gives an empty bar.
    const int filled = total > 0 ? std::clamp(processed * BAR_CELLS / total, 0, BAR_CELLS) : 0;
    QString bar = QStringLiteral("[") + QString(filled, QLatin1Char('#'))
        + QString(BAR_CELLS - filled, QLatin1Char('-')) + QStringLiteral("] %1/%2").arg(processed).arg(total);
    if (!label.isEmpty())
        bar += QLatin1Char(' ') + label;
    if (!status.isEmpty())
        bar += QStringLiteral(": ") + status;
    // One column stays free so the cursor never reaches the last column and wraps; a width of 0 or
    // 1 still leaves room 1.
    const int room = std::max(1, width - 1);
    if (bar.size() > room) {
        // Cut one short to make space for the ellipsis: width 30 gives room 29, which is 28 units
        // plus "…". Sizes are counted in UTF-16 units, not screen cells.
        bar.truncate(room - 1);
        // Never leave half of a surrogate pair at the cut.
        if (!bar.isEmpty() && bar.back().isHighSurrogate())
            bar.chop(1);
        bar += QChar(0x2026);
    }
    return bar;
}

int cli_exit_status(RunEnd end, bool interrupted, qsizetype skipped, qsizetype failed)
{
    // An interruption wins over every other end and count.
    if (interrupted)
        return CLI_EXIT_INTERRUPTED;
    if (end == RunEnd::Fatal || end == RunEnd::NoTracks)
        return CLI_EXIT_NOTHING_RAN;
    // Ended early without being asked (a full disk, a limit that outlasted the wait): tracks are left.
    if (skipped > 0 || failed > 0 || end == RunEnd::Stopped)
        return CLI_EXIT_INCOMPLETE;
    return CLI_EXIT_ALL_DOWNLOADED;
}

QString dry_run_match_status(const QString &format, const Candidate &match, double confidence)
{
    // The confidence with two decimals: 0.876 shows as "0.88".
    return track_state_text(TrackState::WouldDownload,
                            QStringList{format, match.videoId, QString::number(confidence, 'f', 2)});
}

QString dry_run_summary_text(qsizetype requested, qsizetype matched, const QList<SkippedTrack> &skipped)
{
    // Rows neither matched nor skipped, which happens only after a stop, and never below 0: 10
    // requested, 4 matched and 2 skipped leave 4 pending.
    const qsizetype pending = std::max<qsizetype>(0, requested - matched - skipped.size());
    QStringList lines{QStringLiteral("Tracks requested: %1").arg(requested),
                      QStringLiteral("Confident matches: %1").arg(matched),
                      QStringLiteral("Skipped (no confident match): %1").arg(skipped.size())};
    if (pending > 0)
        lines << QStringLiteral("Pending (not processed): %1").arg(pending);
    if (!skipped.isEmpty()) {
        lines << QString() << QStringLiteral("Skipped examples:");
        // The first five skipped tracks in CSV order; with 8 skipped the last line is " - … 3
        // more".
        for (const SkippedTrack &entry : skipped.mid(0, 5))
            lines << QStringLiteral(" - %1 — %2 (%3)").arg(entry.track.artists, entry.track.title, entry.reason);
        if (skipped.size() > 5)
            lines << QStringLiteral(" - … %1 more").arg(skipped.size() - 5);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace tunwick
