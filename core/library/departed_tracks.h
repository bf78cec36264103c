#pragma once

// Tracks that left their playlist: entries of the record of downloads that
// belong to a playlist whose export no longer lists them. A run finds them
// and counts them; their files go only when the person says so, and only the
// files that are still exactly what Tunwick wrote. The window and the command
// line both go by this one rule.
//
// Which entries belong to a playlist: under the playlist layout every entry
// of the record in the playlist's folder; under the artist-album layout the
// entries of the album folders' records that name the playlist among their
// playlists (noted at the end of each run, note_playlist_tracks). An entry
// of an older record that names no playlist belongs to none there, so it is
// never offered.

#include "core/library/deletable.h"
#include "core/library/download_record.h"
#include "core/model/folder_layout.h"
#include "core/model/records.h"

#include <QList>
#include <QMetaType>
#include <QString>

namespace tunwick {

// The playlist whose tracks are looked at: its folder inside out_dir (the
// folder its playlist files are in) and the layout of its tracks' files.
struct PlaylistScope
{
    QString out_dir;
    QString playlist_folder;
    FolderLayout layout = FolderLayout::Playlist;

    // The name the records know the playlist by: its folder's name.
    QString playlist_id() const;
};

// Whether a departed track's file may go to the trash.
enum class DepartedFile
{
    Movable, // the file Tunwick wrote, unchanged
    Missing, // already gone: only the record entry goes
    Changed, // another size than the record's: changed or replaced, so it stays
    NoSize, // the record (an older one) has no size to check it by, so it stays
    Shared, // another playlist still uses it (artist-album layout), so it stays
    NotOurs, // outside the output folder, a link or a folder, so it stays
};

struct DepartedTrack
{
    QString key; // the record's key (download_record_key)
    QString folder; // the folder of its file and record
    RecordedDownload entry;
    QString file_path; // folder joined with the recorded file name
    QString lyrics_path; // its ".lrc" that goes along (companion_lyrics_path), or empty
    DepartedFile file = DepartedFile::NotOurs;
    QString note; // why the file stays, one short sentence; empty when it may go

    bool movable() const { return file == DepartedFile::Movable || file == DepartedFile::Missing; }
    // The track as the person reads it: its file name without the extension.
    QString label() const;
};

// At the end of a run: the finished tracks (in the playlist's export) are the
// playlist's own again. Under the artist-album layout their album records name
// the playlist among their playlists; under both layouts a "keep" the playlist
// noted for them is forgotten, so that a later departure is asked about again.
// Returns the records' errors, if any (also logged).
QStringList note_playlist_tracks(const PlaylistScope &scope, const QList<Track> &finished);

// The entries of the playlist that its export (listed: every track it lists,
// whether or not this run got to it) no longer lists, not kept by the
// playlist's person before, with whether each file may move and why not.
// Reads only. In the record's order, folder by folder.
QList<DepartedTrack> find_departed_tracks(const PlaylistScope &scope, const QList<Track> &listed);

enum class DepartedAction
{
    Trashed, // the file (and its ".lrc") is in the trash; the entry is gone
    Deleted, // deleted for good where there was no trash; the entry is gone
    Forgotten, // the file was already gone; the entry is gone
    Kept, // the person kept it, or it may not move: the playlist does not ask again
    Left, // the trash did not take it and it was not deleted: asked again next time
};

struct DepartedOutcome
{
    DepartedTrack track; // as looked at again just before the move
    DepartedAction action = DepartedAction::Kept;
};

// Settles the departed tracks: those with move set (one flag per track) go to
// the trash with their ".lrc" when they still may (looked at again first),
// asking delete_for_good once where there is no trash (remove_to_trash); the
// others, and those that may not move, are kept: noted in the record so the
// playlist does not ask about them again. Each folder's lock is held while
// its files and record change. Never throws.
QList<DepartedOutcome> settle_departed_tracks(const PlaylistScope &scope, const QList<DepartedTrack> &departed,
                                              const QList<bool> &move, const DeleteForGood &delete_for_good);

// "moved to the trash", "deleted (there is no trash)", "already gone", "kept", "left (the trash did not take it)".
QString departed_action_text(DepartedAction action);

// The summary's line: "No longer in the playlist: N" (empty for none).
QString departed_count_text(qsizetype count);

} // namespace tunwick

Q_DECLARE_METATYPE(tunwick::DepartedTrack)
