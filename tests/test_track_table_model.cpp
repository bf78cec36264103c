// The run table's model: what a row's cells show for each state, and that a
// change to one row repaints that row alone.

#include "ui/track_table_model.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tunwick;

namespace {

// One track per title, each with the artists "Band" and every other field left at its default.
QList<Track> tracks_named(const QStringList &titles)
{
    QList<Track> tracks;
    for (const QString &title : titles) {
        Track track;
        track.title = title;
        track.artists = QStringLiteral("Band");
        tracks << track;
    }
    return tracks;
}

// An invalid QVariant becomes a default QColor, so a row with no colour compares equal to the
// QColor() in the table.
QColor background(const TrackTableModel &rows, int row, int column)
{
    const QVariant colour = rows.data(rows.index(row, column), Qt::BackgroundRole);
    return colour.isValid() ? colour.value<QColor>() : QColor();
}

} // namespace

class TestTrackTableModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a state and its detail, then the expected display text, tooltip and
    // background, which must be the same on the status and title cells.
    void status_cells_by_state_data()
    {
        QTest::addColumn<TrackState>("state");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QColor>("colour");
        const QString long_error = QStringLiteral("yt-dlp failed for m4a: ERROR: [youtube] abc: Video unavailable. "
                                                  "This video is no longer available");
        // Done shows its file name, and both cells turn GREEN.
        QTest::newRow("done") << TrackState::Done << QStringLiteral("Band - One.m4a")
                              << QStringLiteral("Done → Band - One.m4a") << QStringLiteral("Done → Band - One.m4a")
                              << GREEN;
        // A further line of the details (a note on the cover) is left to the tooltip.
        QTest::newRow("done with a note")
            << TrackState::Done << QStringLiteral("Band - One.m4a\nalbum image not fetched: a local address")
            << QStringLiteral("Done → Band - One.m4a")
            << QStringLiteral("Done → Band - One.m4a\nalbum image not fetched: a local address") << GREEN;
        // The expected texts come from track_state_text itself, so this row follows that table's
        // wording rather than repeating it.
        QTest::newRow("earlier run's file")
            << TrackState::AlreadyDownloaded << QStringLiteral("a.m4a")
            << track_state_text(TrackState::AlreadyDownloaded, QStringLiteral("a.m4a"))
            << track_state_text(TrackState::AlreadyDownloaded, QStringLiteral("a.m4a")) << GREEN;
        // Both skipped states are YELLOW and take no detail.
        QTest::newRow("no match") << TrackState::NoMatch << QString() << QStringLiteral("Skipped (no good match)")
                                  << QStringLiteral("Skipped (no good match)") << YELLOW;
        QTest::newRow("removed") << TrackState::Removed << QString() << QStringLiteral("Skipped (removed)")
                                 << QStringLiteral("Skipped (removed)") << YELLOW;
        // A failure shows its short cause; the tooltip keeps the text as given.
        QTest::newRow("failed") << TrackState::Failed << long_error << QStringLiteral("Fail: Video unavailable")
                                << track_state_text(TrackState::Failed, long_error) << RED;
        // A state in progress has no background, so the expected colour is an invalid QColor.
        QTest::newRow("downloading") << TrackState::Downloading << QStringLiteral("m4a")
                                     << QStringLiteral("Downloading (m4a)…") << QStringLiteral("Downloading (m4a)…")
                                     << QColor();
        // A Queued row shows the state's plain text and has no colour.
        QTest::newRow("queued again") << TrackState::Queued << QString() << track_state_text(TrackState::Queued)
                                      << track_state_text(TrackState::Queued) << QColor();
    }

    // The state, stored through set_status, must read back through status(). failure_text gives
    // the detail only for a Failed row and is empty for every other state.
    void status_cells_by_state()
    {
        QFETCH(TrackState, state);
        QFETCH(QString, detail);
        QFETCH(QString, shown);
        QFETCH(QString, tooltip);
        QFETCH(QColor, colour);
        TrackTableModel rows;
        rows.set_tracks(tracks_named({QStringLiteral("One")}));
        rows.set_status(0, state, detail);
        const QModelIndex cell = rows.index(0, TrackTableModel::STATUS_COLUMN);
        QCOMPARE(cell.data().toString(), shown);
        QCOMPARE(cell.data(Qt::ToolTipRole).toString(), tooltip);
        QCOMPARE(background(rows, 0, TrackTableModel::STATUS_COLUMN), colour);
        QCOMPARE(background(rows, 0, TrackTableModel::TITLE_COLUMN), colour);
        QCOMPARE(rows.status(0).state, state);
        // For a Failed row the full detail is kept as given, long error included, and it is not
        // cut down to the short cause shown in the cell.
        QCOMPARE(rows.failure_text(0), state == TrackState::Failed ? detail : QString());
    }

    // Each setter must emit exactly one dataChanged whose first and last index both sit in the row
    // it changed, so a view repaints that row alone.
    void one_row_changes_alone()
    {
        TrackTableModel rows;
        rows.set_tracks(
            tracks_named({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}));
        QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
        // only_row clears the spy only when it saw exactly one signal, so each check sees just the
        // latest setter. When the count is wrong, the leftover signals also make the next check
        // fail.
        const auto only_row = [&](int row) {
            if (changed.size() != 1)
                return false;
            const auto first = changed.at(0).at(0).value<QModelIndex>();
            const auto last = changed.at(0).at(1).value<QModelIndex>();
            changed.clear();
            return first.row() == row && last.row() == row;
        };
        // Each setter is aimed at a different row, so a signal that reaches the wrong row shows up
        // as a wrong row number.
        rows.set_status(2, TrackState::Done, QStringLiteral("c.m4a"));
        QVERIFY(only_row(2));
        rows.set_action_enabled(1, true);
        QVERIFY(only_row(1));
        rows.set_icon(3, QIcon());
        QVERIFY(only_row(3));
        rows.set_failure(0, QStringLiteral("HTTP Error 403"));
        QVERIFY(only_row(0));
        // Outside the table: nothing changes.
        rows.set_status(4, TrackState::Done);
        // Row 4, one past the last of the four rows, and row -1 must both be ignored without any
        // signal.
        rows.set_action_enabled(-1, true);
        QVERIFY(changed.isEmpty());
        // The end of a run: the rows still queued (1 and 3) read "Not started", the others keep their status.
        rows.mark_not_started();
        // Rows 1 and 3 were never given a status after set_tracks, so they are the ones still
        // queued.
        QCOMPARE(rows.index(1, TrackTableModel::STATUS_COLUMN).data().toString(), QStringLiteral("Not started"));
        QCOMPARE(rows.index(3, TrackTableModel::STATUS_COLUMN).data().toString(), QStringLiteral("Not started"));
        QCOMPARE(rows.index(2, TrackTableModel::STATUS_COLUMN).data().toString(), QStringLiteral("Done → c.m4a"));
        // set_failure left row 0 in the Failed state, and mark_not_started does not change it.
        QCOMPARE(rows.status(0).state, TrackState::Failed);
    }

    // The title cell shows artists and title joined by an em dash, taken from the track the row
    // was built with, even though the result's track has replaced it.
    void results_keep_the_shown_title()
    {
        // A result's track replaces the row's for the run, but the title the row showed stays.
        TrackTableModel rows;
        rows.set_tracks(tracks_named({QStringLiteral("As Exported")}));
        TrackResult result;
        result.track = tracks_named({QStringLiteral("As Tagged")}).first();
        result.cover_bytes = QByteArray("jpeg");
        rows.set_result(0, result);
        QCOMPARE(rows.tracks().at(0).title, QStringLiteral("As Tagged"));
        QCOMPARE(rows.index(0, TrackTableModel::TITLE_COLUMN).data().toString(), QStringLiteral("Band — As Exported"));
        // The stored result no longer holds the cover bytes that came with it.
        QVERIFY(!rows.result(0)->cover_bytes);
        // A new table forgets every result.
        rows.set_tracks(tracks_named({QStringLiteral("Next")}));
        // set_tracks drops every stored result and turns each row's action off again.
        QVERIFY(rows.results().isEmpty());
        QVERIFY(!rows.action_enabled(0));
    }
};

// QTEST_MAIN makes a QApplication, which the model's icons and colours need.
QTEST_MAIN(TestTrackTableModel)
#include "test_track_table_model.moc"
