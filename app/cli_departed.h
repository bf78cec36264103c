#pragma once

// The tracks a playlist's CSV no longer lists, on the command line: counted
// in the summary, listed with --sync --dry-run, moved to the trash with
// --sync, and one JSON event each with --json.

#include "app/cli_options.h"
#include "app/cli_reporter.h"
#include "core/library/departed_tracks.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tunwick {

// {"event":"departed","file_path":P,"lyrics_path":L,"action":A,"note":N}; a
// missing lyrics path or note is null.
QByteArray json_departed_event(const DepartedTrack &track, const QString &action);

// Reports the departed tracks of a run or a dry run and, with --sync outside
// a dry run, settles them (settle_departed_tracks: every file that may go
// goes; where there is no trash it is deleted and the text says so). Returns
// the summary's lines about them, "" for none.
QString report_departed_tracks(const CliOptions &options, const PlaylistScope &scope,
                               const QList<DepartedTrack> &departed, CliReporter &reporter);

// The playlist a run of these tracks writes: its folder and layout.
PlaylistScope cli_playlist_scope(const CliOptions &options, const QList<Track> &tracks);

} // namespace tunwick
