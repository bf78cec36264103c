#pragma once

// Which file a person's action on one row may delete (Skip Song moves it to
// the trash): never anything outside the folder Tunwick writes to, whatever
// a stale or hand-edited record says.

#include <QString>

namespace tunwick {

// path, with its folder's links resolved, when it names an entry inside
// output_folder (links resolved too) that is not a folder; otherwise empty. A
// link inside the folder is itself the entry, never what it points to. The
// file need not exist; its folder must.
QString deletable_path(const QString &path, const QString &output_folder);

} // namespace tunwick
