#pragma once

// After a run: the tracks the playlist's export no longer lists, with their
// files. Each file that may go is ticked; "Move to trash" moves the ticked
// ones (with their .lrc) and keeps the others, "Keep" keeps them all. Kept
// tracks are noted in the folder's record, so the playlist does not ask
// about them again. Closing the dialog decides nothing: the next run asks again.

#include "core/library/departed_tracks.h"

#include <QDialog>
#include <QList>

class QListWidget;
class QPushButton;

namespace tunwick {

class DepartedTracksDialog : public QDialog
{
    Q_OBJECT

public:
    DepartedTracksDialog(PlaylistScope scope, QList<DepartedTrack> departed, QWidget *parent = nullptr);

    QListWidget *list() const { return _list; }
    QPushButton *move_button() const { return _move; }
    QPushButton *keep_button() const { return _keep; }

    // One line per track: "{name} — {path}", and why its file stays.
    static QString item_text(const DepartedTrack &track);

Q_SIGNALS:
    // The tracks were settled; text says what became of them, for the status line.
    void sig_settled(const QString &text);

private:
    void _settle(bool move_ticked);

    const PlaylistScope _scope;
    const QList<DepartedTrack> _departed;
    QListWidget *_list = nullptr;
    QPushButton *_move = nullptr;
    QPushButton *_keep = nullptr;
};

} // namespace tunwick
