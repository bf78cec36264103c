#pragma once

// Which file a person's action on one row may delete (Skip Song moves it to
// the trash): never anything outside the folder Tunwick writes to, whatever
// a stale or hand-edited record says.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace tunwick {

// path, with its folder's links resolved, when it names an entry inside
// output_folder (links resolved too) that is not a folder; otherwise empty. A
// link inside the folder is itself the entry, never what it points to. The
// file need not exist; its folder must.
QString deletable_path(const QString &path, const QString &output_folder);

// The ".lrc" that goes with audio_path when a person removes the track: the
// path of "{stem}.lrc" beside it (lrc_path, the audio file's own stem), when
// recorded_lyrics_name, the lyrics file the folder's record lists with the
// track, is exactly that name and it is a regular file (not a link) inside
// output_folder. Otherwise empty; a file the record names that is not that
// one is left where it is, and the log says so.
QString companion_lyrics_path(const QString &audio_path, const QString &recorded_lyrics_name,
                              const QString &output_folder);

enum class Removal
{
    Trashed, // in the desktop's trash, where the person can take it back
    Deleted, // gone for good: there was no trash, and the person said so
    Kept, // still there: no trash and no yes, or it could not be deleted
};

// Answers whether a file the trash would not take is deleted for good.
using DeleteForGood = std::function<bool()>;

// Moves each of paths to the desktop's trash. Where the trash cannot take
// one, delete_for_good is asked, once for all of them: a file is deleted for
// good only on its yes, and kept otherwise (a missing callback counts as no).
// Each outcome is logged as "{context} moved file to the trash: …",
// "{context} deleted file (no trash): …" or "{context} kept file: …". Returns
// one Removal per path, in order.
QList<Removal> remove_to_trash(const QStringList &paths, const DeleteForGood &delete_for_good, const QString &context);

} // namespace tunwick
