/*
 * Reports the tracks a playlist's CSV no longer lists and, with --sync outside a dry run, has
 * settle_departed_tracks act on them. report_departed_tracks picks one of three paths from the
 * options: count only, dry-run listing, or settling. On every path it sends one departed event per
 * track through reporter.event_line and returns the summary lines. cli_playlist_scope builds the
 * folder and layout that finding and settling both use.
 */
#include "app/cli_departed.h"

#include "core/run/run_steps.h"

#include <nlohmann/json.hpp>

#include <QDir>

namespace tunwick {

namespace {

using Json = nlohmann::ordered_json;

// An empty text becomes JSON null rather than "".
Json text_or_null(const QString &value)
{
    return value.isEmpty() ? Json(nullptr) : Json(value.toStdString());
}

QString shown_path(const QString &path)
{
    // Native separators, such as backslashes on Windows, only in human text; JSON events keep the
    // path as stored.
    return QDir::toNativeSeparators(path);
}

// " - {path}" and, when it stays, why.
QString track_line(const DepartedTrack &track, const QString &action)
{
    // With action "moved to the trash" and no note: " - path: moved to the trash". Without action
    // and with note N: " - path (stays: N)". With both: " - path: action (N)".
    QString line = QStringLiteral(" - ") + shown_path(track.file_path);
    if (!action.isEmpty())
        line += QStringLiteral(": ") + action;
    if (!track.note.isEmpty())
        line += (action.isEmpty() ? QStringLiteral(" (stays: ") : QStringLiteral(" (")) + track.note + QLatin1Char(')');
    return line;
}

// The action as the JSON event names it.
QString action_word(DepartedAction action)
{
    switch (action) {
    case DepartedAction::Trashed:
        return QStringLiteral("trashed");
    case DepartedAction::Deleted:
        return QStringLiteral("deleted");
    case DepartedAction::Forgotten:
        return QStringLiteral("forgotten");
    case DepartedAction::Kept:
        return QStringLiteral("kept");
    case DepartedAction::Left:
        return QStringLiteral("left");
    }
    // Reached only for a value outside the listed enumerators; gives an empty word.
    return QString();
}

} // namespace

QByteArray json_departed_event(const DepartedTrack &track, const QString &action)
{
    Json object = Json::object();
    object["event"] = "departed";
    object["file_path"] = track.file_path.toStdString();
    object["lyrics_path"] = text_or_null(track.lyrics_path);
    object["action"] = action.toStdString();
    object["note"] = text_or_null(track.note);
    // Compact one-line output; any invalid UTF-8 is replaced with U+FFFD instead of throwing.
    const std::string dumped = object.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(dumped.data(), static_cast<qsizetype>(dumped.size()));
}

QString report_departed_tracks(const CliOptions &options, const PlaylistScope &scope,
                               const QList<DepartedTrack> &departed, CliReporter &reporter)
{
    if (departed.isEmpty())
        return QString();
    const QString count = departed_count_text(departed.size());
    // Without --sync and in a dry run every track gets a "listed" event; only the returned text
    // tells the two apart.
    if (!options.sync || options.dry_run) {
        for (const DepartedTrack &track : departed)
            reporter.event_line(json_departed_event(track, QStringLiteral("listed")));
        if (!options.sync)
            return count
                + QStringLiteral(" (their files stay; --sync moves them to the trash, --sync --dry-run lists them)");
        QStringList lines{count + QStringLiteral(" (dry run: nothing was moved)")};
        for (const DepartedTrack &track : departed)
            lines << track_line(track, QString());
        return lines.join(QLatin1Char('\n'));
    }
    // Nobody to ask: where there is no trash the files are deleted, and the
    // summary says so for each.
    const QList<DepartedOutcome> outcomes =
        settle_departed_tracks(scope, departed, QList<bool>(departed.size(), true), [] { return true; });
    QStringList lines{count};
    int deleted = 0;
    for (const DepartedOutcome &outcome : outcomes) {
        const QString action = departed_action_text(outcome.action);
        reporter.event_line(json_departed_event(outcome.track, action_word(outcome.action)));
        lines << track_line(outcome.track, action);
        // The bool adds one for each outcome that was a deletion.
        deleted += outcome.action == DepartedAction::Deleted;
    }
    // The deletion notice goes out through reporter.note, apart from the returned summary lines.
    if (deleted > 0)
        reporter.note(QStringLiteral("There is no trash here: %1 file(s) of tracks no longer in the playlist were "
                                     "deleted for good.")
                          .arg(deleted));
    return lines.join(QLatin1Char('\n'));
}

PlaylistScope cli_playlist_scope(const CliOptions &options, const QList<Track> &tracks)
{
    // The folder is run_folder under the output folder for the playlist name, the same one a run
    // of these tracks writes.
    return PlaylistScope{options.out_dir, run_folder(options.out_dir, run_playlist_name(options.playlist, tracks)),
                         options.run.library.layout};
}

} // namespace tunwick
