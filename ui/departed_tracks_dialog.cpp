/*
 * Builds the dialog that lists departed tracks and settles them when either button is pressed. The
 * constructor adds one checkable row per track. _settle turns the rows' ticks into one move choice
 * per track and passes them to settle_departed_tracks. It then tallies the returned outcomes into
 * one status sentence, sends it with sig_settled and accepts the dialog.
 */
#include "ui/departed_tracks_dialog.h"

#include "ui/dialogs.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tunwick {

DepartedTracksDialog::DepartedTracksDialog(PlaylistScope scope, QList<DepartedTrack> departed, QWidget *parent)
    : QDialog(parent), _scope(std::move(scope)), _departed(std::move(departed))
{
    setWindowTitle(QStringLiteral("No longer in the playlist"));
    setObjectName(QStringLiteral("departed_tracks_dialog"));
    auto *layout = new QVBoxLayout(this);
    // The playlist id goes into a label set to plain text below, so an id that looks like markup
    // shows as written.
    auto *intro =
        new QLabel(QStringLiteral("These tracks were downloaded for the playlist \"%1\", which no longer lists them. "
                                  "Ticked files go to the trash with their lyrics; the others stay and are not asked "
                                  "about again.")
                       .arg(_scope.playlist_id()),
                   this);
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    _list = new QListWidget(this);
    _list->setObjectName(QStringLiteral("departed_list"));
    for (const DepartedTrack &track : _departed) {
        // Rows are added in the order of _departed, so row i of the list is track i; _settle
        // relies on this when it builds its choices.
        auto *item = new QListWidgetItem(item_text(track), _list);
        item->setToolTip(plain_tooltip(QDir::toNativeSeparators(track.file_path)));
        if (track.movable()) {
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Checked);
        } else {
            // A file that may not go cannot be ticked: it stays whatever is pressed.
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            // Unchecked also means _settle passes false for this row even when Move to trash is
            // pressed.
            item->setCheckState(Qt::Unchecked);
        }
    }
    layout->addWidget(_list);

    auto *buttons = new QDialogButtonBox(this);
    _move = buttons->addButton(QStringLiteral("Move to trash"), QDialogButtonBox::AcceptRole);
    _move->setObjectName(QStringLiteral("btn_departed_move"));
    _keep = buttons->addButton(QStringLiteral("Keep"), QDialogButtonBox::RejectRole);
    _keep->setObjectName(QStringLiteral("btn_departed_keep"));
    // Nothing goes to the trash by Enter alone.
    _move->setAutoDefault(false);
    _keep->setDefault(true);
    layout->addWidget(buttons);
    // Both buttons go through _settle, which ends in accept(): Keep records every track as kept
    // rather than rejecting the dialog.
    connect(_move, &QPushButton::clicked, this, [this] { _settle(true); });
    connect(_keep, &QPushButton::clicked, this, [this] { _settle(false); });
    resize(640, 360);
}

QString DepartedTracksDialog::item_text(const DepartedTrack &track)
{
    QString text = track.label() + QStringLiteral(" — ") + QDir::toNativeSeparators(track.file_path);
    // A note wins over Missing: label "Song", path "/music/a.mp3" and note "locked" read "Song —
    // /music/a.mp3 (stays: locked)" even if the file is missing.
    if (!track.note.isEmpty())
        text += QStringLiteral(" (stays: ") + track.note + QLatin1Char(')');
    else if (track.file == DepartedFile::Missing)
        text += QStringLiteral(" (already gone)");
    return text;
}

void DepartedTracksDialog::_settle(bool move_ticked)
{
    // With move_ticked false every entry is false, whatever the ticks, so all tracks are kept.
    QList<bool> move;
    for (int i = 0; i < _list->count(); ++i)
        move << (move_ticked && _list->item(i)->checkState() == Qt::Checked);
    // The callback asks a Yes/No question that defaults to No about deleting the files for good,
    // and returns true only for Yes.
    const QList<DepartedOutcome> outcomes = settle_departed_tracks(_scope, _departed, move, [this] {
        return dialogs().message(this, QMessageBox::Question, QStringLiteral("No longer in the playlist"),
                                 QStringLiteral("The trash is not available here. Delete the files for good?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    });
    // Each comparison adds 0 or 1; Forgotten counts as already gone, Kept and Left both as kept.
    // Trashed, Trashed, Left, Forgotten give "2 moved to the trash, 1 already gone, 1 kept."; zero
    // counts are left out.
    int trashed = 0;
    int deleted = 0;
    int kept = 0;
    int gone = 0;
    for (const DepartedOutcome &outcome : outcomes) {
        trashed += outcome.action == DepartedAction::Trashed;
        gone += outcome.action == DepartedAction::Forgotten;
        deleted += outcome.action == DepartedAction::Deleted;
        kept += outcome.action == DepartedAction::Kept || outcome.action == DepartedAction::Left;
    }
    QStringList parts;
    if (trashed > 0)
        parts << QStringLiteral("%1 moved to the trash").arg(trashed);
    if (deleted > 0)
        parts << QStringLiteral("%1 deleted (no trash)").arg(deleted);
    if (gone > 0)
        parts << QStringLiteral("%1 already gone").arg(gone);
    if (kept > 0)
        parts << QStringLiteral("%1 kept").arg(kept);
    Q_EMIT sig_settled(QStringLiteral("Tracks no longer in the playlist: ") + parts.join(QStringLiteral(", "))
                       + QLatin1Char('.'));
    accept();
}

} // namespace tunwick
