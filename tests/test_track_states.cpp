// A track state's text: the one table, the details put in their places, and
// the plain text when a state comes without its details.

#include "core/model/states.h"

#include <QtTest>

using namespace tunwick;

class TestTrackStates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void texts_data()
    {
        QTest::addColumn<TrackState>("state");
        QTest::addColumn<QStringList>("details");
        QTest::addColumn<QString>("text");
        QTest::newRow("downloading") << TrackState::Downloading << QStringList{"m4a"} << "Downloading (m4a)…";
        QTest::newRow("done") << TrackState::Done << QStringList{"Band - Song.m4a"} << "Done → Band - Song.m4a";
        QTest::newRow("already_downloaded")
            << TrackState::AlreadyDownloaded << QStringList{"A - B.mp3"} << "Done (already downloaded) → A - B.mp3";
        QTest::newRow("failed") << TrackState::Failed << QStringList{"Video unavailable"} << "Fail: Video unavailable";
        // A failure without a known cause, as the row shows it.
        QTest::newRow("failed_without_cause") << TrackState::Failed << QStringList{QString()} << "Fail";
        QTest::newRow("dry_run_match") << TrackState::WouldDownload << QStringList{"m4a", "abc123", "0.93"}
                                       << "Would download (m4a): abc123 (0.93)";
        // A detail's own "%2" or "%1" stays as written (a file or an error may hold one).
        QTest::newRow("detail_with_placeholders")
            << TrackState::WouldDownload << QStringList{"%2", "%1x", "%3"} << "Would download (%2): %1x (%3)";
        QTest::newRow("done_file_with_percent")
            << TrackState::Done << QStringList{"100% - %1.m4a"} << "Done → 100% - %1.m4a";
        // States that take no details ignore any.
        QTest::newRow("tagging") << TrackState::Tagging << QStringList{"ignored"} << "Tagging…";
        QTest::newRow("manual") << TrackState::DoneByHand << QStringList() << "Done (manual override)";
        QTest::newRow("removed") << TrackState::Removed << QStringList() << "Skipped (removed)";
        QTest::newRow("no_match") << TrackState::NoMatch << QStringList() << "Skipped (no good match)";
        QTest::newRow("queued") << TrackState::Queued << QStringList() << "Queued";
        QTest::newRow("not_started") << TrackState::NotStarted << QStringList() << "Not started";
        QTest::newRow("waiting") << TrackState::Waiting << QStringList{"trying again at 15:40"}
                                 << "Waiting (YouTube limit): trying again at 15:40";
        QTest::newRow("from_a_text_search")
            << TrackState::DoneFromTextSearch << QStringList{"A - B.m4a"} << "Done (from a text search) → A - B.m4a";
    }

    void texts()
    {
        QFETCH(TrackState, state);
        QFETCH(QStringList, details);
        QFETCH(QString, text);
        QCOMPARE(track_state_text(state, details), text);
    }
};

QTEST_GUILESS_MAIN(TestTrackStates)
#include "test_track_states.moc"
