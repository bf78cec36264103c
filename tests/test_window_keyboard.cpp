// The window with the keyboard alone: every key goes to whatever has the
// focus, as it does for a person without a mouse. A whole run and a rescue
// with the real yt-dlp and FFmpeg, and the table as one Tab stop.

#include "core/search/ytmusic_match.h"
#include "support/fake_innertube.h"
#include "support/fake_tools.h"
#include "support/pipeline_fixture.h"
#include "support/run_table.h"
#include "support/scripted_dialogs.h"
#include "support/temp_tree.h"
#include "support/widget_driver.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

constexpr int LONG_WAIT_MS = 180000;

QWidget *focused()
{
    return QApplication::focusWidget();
}

// One key on whatever has the focus.
bool key(Qt::Key pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = focused();
    if (!target)
        return false;
    QTest::keyClick(target, pressed, modifiers);
    return true;
}

// Tab (or Shift+Tab) until target has the focus; false when it never comes.
bool tab_to(QWidget *target, bool backwards = false)
{
    for (int presses = 0; presses < 80 && focused() != target; ++presses)
        if (!key(backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier))
            return false;
    return focused() == target;
}

// Arrow keys on the table until its current row is row.
bool arrow_to_row(QTableView *table, int row)
{
    for (int presses = 0; presses < 100 && table->currentIndex().row() != row; ++presses)
        if (focused() != table || !key(table->currentIndex().row() < row ? Qt::Key_Down : Qt::Key_Up))
            return false;
    return table->currentIndex().row() == row;
}

// The cell the keyboard is on lies inside the table's view.
bool current_cell_in_view(QTableView *table)
{
    const QRect cell = table->visualRect(table->currentIndex());
    return cell.isValid() && table->viewport()->rect().contains(cell);
}

QString status_of(const MainWindow &window, int row)
{
    return cell_text(window.run_section(), row, TrackTableModel::STATUS_COLUMN);
}

const ScriptedDialogs::Shown *find_message(const ScriptedDialogs &dialogs, const QString &title)
{
    for (const auto &shown : dialogs.messages)
        if (shown.title == title)
            return &shown;
    return nullptr;
}

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Two tracks whose searches answer only with poor matches: both rows are
// skipped, each with candidates.
void answer_poorly(FakeInnerTube &innertube)
{
    for (const QString &title : {QStringLiteral("Song One"), QStringLiteral("Song Two")}) {
        Track track;
        track.title = title;
        track.artists = QStringLiteral("Band");
        track.playlist = QStringLiteral("Trip");
        track.duration_ms = 200000;
        int n = 0;
        for (const QString &query : _query_variants(track))
            for (const QString &filter : {QStringLiteral("songs"), QStringLiteral("videos")})
                innertube.add_answers(query, filter,
                                      {FakeAnswer{QStringLiteral("poor%1x%2a")
                                                      .arg(title.size(), 2, 10, QLatin1Char('0'))
                                                      .arg(++n, 3, 10, QLatin1Char('0')),
                                                  QStringLiteral("Quite Another Tune"),
                                                  {Artist{QStringLiteral("Somebody Else"), std::nullopt}},
                                                  QString(),
                                                  QStringLiteral("3:20"),
                                                  QString()}});
    }
}

} // namespace

class TestWindowKeyboard : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempTree> _tree;

private Q_SLOTS:
    void init()
    {
        _tree = std::make_unique<TempTree>();
        qputenv("HOME", _tree->mkdir(QStringLiteral("home")).toUtf8());
        qputenv("XDG_DATA_HOME", _tree->mkdir(QStringLiteral("home/.local/share")).toUtf8());
    }

    void the_table_is_one_tab_stop();
    void a_run_and_a_rescue_with_the_keyboard_alone();
};

void TestWindowKeyboard::the_table_is_one_tab_stop()
{
    FakeYouTubeService service;
    service.export_environment();
    FakeInnerTube innertube(service);
    answer_poorly(innertube);
    ScriptedDialogs dialogs;
    MainWindow window;
    SourceSection *source = window.source_section();
    RunSection *run_section = window.run_section();
    QTableView *table = run_section->table();
    window.run_controller()->preflight_runner = [](const auto &, const auto &) { return PreflightCheckResult{}; };
    window.run_controller()->configure_worker = [](PipelineWorker *worker) {
        worker->set_sleep_function([](double) {});
    };
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The keyboard starts where a person does: in the CSV field.
    QCOMPARE(focused(), source->ed_csv());

    QTest::keyClicks(focused(),
                     _tree->write(QStringLiteral("two.csv"),
                                  "Track name,Artist name,Album,Playlist name,Duration (ms)\n"
                                  "Song One,Band,,Trip,200000\nSong Two,Band,,Trip,200000\n"));
    QVERIFY(tab_to(source->ed_out()));
    QTest::keyClicks(focused(), _tree->path(QStringLiteral("out")));
    QVERIFY(tab_to(run_section->btn_start()));
    QVERIFY(key(Qt::Key_Space));
    QTRY_VERIFY_WITH_TIMEOUT(find_message(dialogs, QStringLiteral("Download Summary")), 60000);
    QCOMPARE(status_of(window, 1), QStringLiteral("Skipped (no good match)"));

    // Into the table with one Tab, the arrows inside it, and out of it with the next Tab.
    QVERIFY(tab_to(run_section->btn_clear()));
    QVERIFY(key(Qt::Key_Tab));
    QCOMPARE(focused(), table);
    QVERIFY(current_cell_in_view(table));
    // The cell the keyboard is on is framed, though nothing is selected yet.
    QVERIFY(table->selectionModel()->selectedIndexes().isEmpty());
    const QRect cell = table->visualRect(table->currentIndex());
    const QImage shot = table->viewport()->grab().toImage();
    int dark = 0;
    for (int x = cell.left(); x <= cell.right(); ++x)
        dark += shot.pixelColor(x, cell.top()).lightness() < 60 ? 1 : 0;
    QVERIFY2(dark > cell.width() / 2, qPrintable(QStringLiteral("%1 of %2").arg(dark).arg(cell.width())));
    QVERIFY(arrow_to_row(table, 1));
    QVERIFY(current_cell_in_view(table));
    QVERIFY(key(Qt::Key_Tab));
    QVERIFY(focused() != table && !table->isAncestorOf(focused()));
    // The rest of the window is still reached, and the table again.
    QVERIFY(tab_to(source->ed_csv()));
    QVERIFY(tab_to(table, true));
    QCOMPARE(table->currentIndex().row(), 1);

    // Enter on a row opens its alternatives; the keyboard moves into the item.
    QVERIFY(key(Qt::Key_Return));
    ResolutionPanel *panel = window.resolution_panel();
    QVERIFY(panel->resolve_items.contains(1));
    const ResolutionRecord item = panel->resolve_items.value(1);
    QCOMPARE(focused(), static_cast<QWidget *>(item.combo));
    // Past the match's "Open" link to Download.
    QVERIFY(key(Qt::Key_Tab));
    QCOMPARE(focused()->objectName(), QStringLiteral("btn_resolution_open"));
    QVERIFY(key(Qt::Key_Tab));
    QCOMPARE(focused(), static_cast<QWidget *>(item.btn_download));
    QVERIFY(key(Qt::Key_Tab));
    QCOMPARE(focused(), static_cast<QWidget *>(item.btn_skip));
    QVERIFY(key(Qt::Key_Tab));
    QCOMPARE(focused(), static_cast<QWidget *>(item.btn_close));
    // Close takes the keyboard back to the row it came from.
    QVERIFY(key(Qt::Key_Space));
    QVERIFY(panel->resolve_items.isEmpty());
    QCOMPARE(focused(), table);
    QCOMPARE(table->currentIndex().row(), 1);
    // Space does what Enter does.
    QVERIFY(arrow_to_row(table, 0));
    QVERIFY(key(Qt::Key_Space));
    QVERIFY(panel->resolve_items.contains(0));
    QCOMPARE(focused(), static_cast<QWidget *>(panel->resolve_items.value(0).combo));
    // Nothing in the table is edited by typing.
    QVERIFY(tab_to(table, true));
    const QString title = cell_text(run_section, 0, 1);
    QVERIFY(key(Qt::Key_X));
    QCOMPARE(cell_text(run_section, 0, 1), title);
    QVERIFY(!table->findChild<QLineEdit *>());
    window.close();
}

void TestWindowKeyboard::a_run_and_a_rescue_with_the_keyboard_alone()
{
    if (!tool_on_path(QStringLiteral("yt-dlp")) || !tool_on_path(QStringLiteral("ffmpeg")))
        QSKIP("yt-dlp and ffmpeg are needed");
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    fixture.add_five_tracks();
    // A sixth track whose only answer is poor: skipped, rescued from its alternatives.
    fixture.add_track({QStringLiteral("Quiet Field"), QStringLiteral("Hush Duo"), QString(), QString(),
                       PipelineFixture::Video::NoMatch});
    Track quiet;
    quiet.title = QStringLiteral("Quiet Field");
    quiet.artists = QStringLiteral("Hush Duo");
    quiet.playlist = fixture.playlist();
    quiet.duration_ms = 200000;
    for (const QString &query : _query_variants(quiet))
        for (const QString &filter : {QStringLiteral("songs"), QStringLiteral("videos")})
            fixture.innertube().add_answers(query, filter,
                                            {FakeAnswer{QStringLiteral("fieldRec001"),
                                                        QStringLiteral("Field Recording"),
                                                        {Artist{QStringLiteral("Tape Club"), std::nullopt}},
                                                        QString(),
                                                        QStringLiteral("3:20"),
                                                        QString()}});
    fixture.service().add_watch_audio(QStringLiteral("fieldRec001"), read_file_bytes(fixture.clip_path()),
                                      QStringLiteral("m4a"), "audio/mp4");
    TempTree runs;
    QList<QByteArray> set_names;
    for (const auto &[name, value] : fixture.ytdlp_environment(runs.path())) {
        set_names << name.toLatin1();
        qputenv(name.toLatin1().constData(), value.toUtf8());
    }
    const QString csv = fixture.write_csv();
    const QString out = _tree->path(QStringLiteral("Music"));
    const QString folder = QDir(out).filePath(fixture.playlist());
    const QList<PipelineFixture::Row> &rows = fixture.rows();

    ScriptedDialogs dialogs;
    MainWindow window;
    SourceSection *source = window.source_section();
    RunSection *run_section = window.run_section();
    QTableView *table = run_section->table();
    ResolutionPanel *panel = window.resolution_panel();
    window.run_controller()->preflight_runner = [](const auto &, const auto &) { return PreflightCheckResult{}; };
    window.run_controller()->configure_worker = [](PipelineWorker *worker) {
        worker->set_sleep_function([](double) {});
    };
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // The paths, the yt-dlp of the test service and the .m3u8 playlist, then Start.
    QCOMPARE(focused(), source->ed_csv());
    QTest::keyClicks(focused(), csv);
    QVERIFY(key(Qt::Key_Tab));
    QCOMPARE(focused(), window.findChild<QWidget *>(QStringLiteral("btn_browse_csv")));
    QVERIFY(key(Qt::Key_Tab));
    QCOMPARE(focused(), source->ed_out());
    QTest::keyClicks(focused(), out);
    QVERIFY(tab_to(window.btn_advanced(), true));
    QVERIFY(key(Qt::Key_Space));
    // The section's first field comes next, where the section stands on screen.
    QVERIFY(key(Qt::Key_Tab));
    QCOMPARE(focused(), window.tool_paths_section()->ed_ytdlp());
    QTest::keyClicks(focused(), PipelineFixture::ytdlp_program());
    QVERIFY(tab_to(window.btn_advanced(), true));
    QVERIFY(key(Qt::Key_Space));
    QVERIFY(!window.advanced_panel()->isVisible());
    QVERIFY(tab_to(source->cb_m3u8()));
    QVERIFY(key(Qt::Key_Space));
    QVERIFY(source->cb_m3u8()->isChecked());
    QVERIFY(tab_to(run_section->btn_start()));
    QVERIFY(key(Qt::Key_Space));
    QTRY_VERIFY_WITH_TIMEOUT(find_message(dialogs, QStringLiteral("Download Summary")), LONG_WAIT_MS);
    QCOMPARE(run_section->lbl_log()->text(), QStringLiteral("All tasks finished."));
    QCOMPARE(status_of(window, 0), QStringLiteral("Done → ") + PipelineFixture::stem(rows[0]) + ".m4a");
    // The watch page that answers 404: its cause in plain words.
    QCOMPARE(status_of(window, 2), QStringLiteral("Fail: Video unavailable (HTTP 404)"));
    QCOMPARE(status_of(window, 5), QStringLiteral("Skipped (no good match)"));

    // Rescue the sixth track: to its row with the arrows, Enter, its poor match, Download.
    QVERIFY(tab_to(table));
    QVERIFY(arrow_to_row(table, 5));
    QVERIFY(current_cell_in_view(table));
    QVERIFY(key(Qt::Key_Return));
    QVERIFY(panel->resolve_items.contains(5));
    QComboBox *combo = panel->resolve_items.value(5).combo;
    QCOMPARE(focused(), static_cast<QWidget *>(combo));
    QTRY_VERIFY_WITH_TIMEOUT(combo->findText(QStringLiteral("Field Recording"), Qt::MatchContains) >= 0, 30000);
    for (int presses = 0; presses < 20 && !combo->currentText().contains(QStringLiteral("Field Recording")); ++presses)
        QVERIFY(key(Qt::Key_Down));
    QVERIFY(combo->currentText().contains(QStringLiteral("Field Recording")));
    QVERIFY(key(Qt::Key_Tab));
    QVERIFY(key(Qt::Key_Tab)); // past "Open"
    QCOMPARE(focused(), static_cast<QWidget *>(panel->resolve_items.value(5).btn_download));
    QVERIFY(key(Qt::Key_Space));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(window, 5), QStringLiteral("Done (manual override)"), LONG_WAIT_MS);
    const QString rescued = QDir(folder).filePath(PipelineFixture::stem(rows[5]) + QStringLiteral(".m4a"));
    QVERIFY(QFile::exists(rescued));
    // The item has gone; the keyboard is back on its row.
    QTRY_COMPARE(focused(), table);
    QCOMPARE(table->currentIndex().row(), 5);

    // Skip Song on the first row: asked once, its file to the trash.
    const QString first = QDir(folder).filePath(PipelineFixture::stem(rows[0]) + QStringLiteral(".m4a"));
    const QByteArray first_bytes = read_all(first);
    QVERIFY(arrow_to_row(table, 0));
    QVERIFY(key(Qt::Key_Return));
    QVERIFY(panel->resolve_items.contains(0));
    QVERIFY(tab_to(panel->resolve_items.value(0).btn_skip));
    dialogs.messages.clear();
    QVERIFY(key(Qt::Key_Space));
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages[0].text,
             QStringLiteral("Remove 'Static Dawn' from the playlist and move its file to the trash?"));
    QCOMPARE(status_of(window, 0), QStringLiteral("Skipped (removed)"));
    QVERIFY(!QFile::exists(first));
    QCOMPARE(read_all(_tree->path(QStringLiteral("home/.local/share/Trash/files/") + QFileInfo(first).fileName())),
             first_bytes);
    const QString m3u8 = QDir(folder).filePath(fixture.playlist() + QStringLiteral(".m3u8"));
    QVERIFY(!read_all(m3u8).contains(PipelineFixture::stem(rows[0]).toUtf8()));
    QCOMPARE(focused(), table);

    // Changed their mind: the same row rescued again, from its own match.
    QVERIFY(key(Qt::Key_Return));
    QVERIFY(panel->resolve_items.contains(0));
    QVERIFY(tab_to(panel->resolve_items.value(0).btn_download));
    QVERIFY(key(Qt::Key_Space));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(window, 0), QStringLiteral("Done (manual override)"), LONG_WAIT_MS);
    QVERIFY(QFile::exists(first));
    QVERIFY(read_all(m3u8).contains((PipelineFixture::stem(rows[0]) + QStringLiteral(".m4a")).toUtf8()));
    QVERIFY(read_all(m3u8).contains((PipelineFixture::stem(rows[5]) + QStringLiteral(".m4a")).toUtf8()));

    window.close();
    for (const QByteArray &name : set_names)
        qunsetenv(name.constData());
}

QTEST_MAIN(TestWindowKeyboard)
#include "test_window_keyboard.moc"
