// The resolution panel of the window, offscreen: items, candidate lists, the
// wider search through the real YouTube Music client against the loopback
// fake service, manual downloads with the real yt-dlp and FFmpeg, Skip Song,
// and results that arrive after their table has gone.

#include "core/library/download_record.h"
#include "core/platform/error.h"
#include "core/search/ytmusic_match.h"
#include "support/fake_innertube.h"
#include "support/fake_tools.h"
#include "support/fake_youtube_service.h"
#include "support/run_table.h"
#include "support/scripted_dialogs.h"
#include "support/temp_tree.h"
#include "support/widget_driver.h"
#include "ui/main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

constexpr int LONG_WAIT_MS = 120000;

Track make_track(const QString &title, const QString &playlist = QStringLiteral("Road Trip"))
{
    Track track;
    track.title = title;
    track.artists = QStringLiteral("Noise Band");
    track.playlist = playlist;
    track.duration_ms = 2000;
    return track;
}

Candidate make_candidate(const QString &id, double score, const QString &source = QStringLiteral("music"))
{
    Candidate candidate;
    candidate.videoId = id;
    candidate.title = QStringLiteral("Title ") + id;
    candidate.author = QStringLiteral("Noise Band");
    candidate.duration_seconds = 2;
    candidate.source = source;
    candidate.score = score;
    return candidate;
}

TrackResult skipped_result(const Track &track, const QList<Candidate> &options)
{
    TrackResult result;
    result.track = track;
    result.options = options;
    result.skipped = true;
    result.state = TrackState::NoMatch;
    result.playlist_name = track.playlist;
    return result;
}

TrackResult downloaded_result(const Track &track, const QString &file)
{
    TrackResult result;
    result.track = track;
    result.options = {make_candidate(QStringLiteral("runPick%1").arg(track.title.size()), 0.9)};
    result.match = result.options.first();
    result.confidence = 0.9;
    result.playlist_name = track.playlist;
    result.file_path = file;
    result.downloaded = true;
    result.state = TrackState::Done;
    return result;
}

TrackResult failed_result(const Track &track, const QList<Candidate> &options)
{
    TrackResult result = skipped_result(track, options);
    result.skipped = false;
    result.state = TrackState::Failed;
    result.match = options.value(0);
    result.error = QStringLiteral("yt-dlp failed for m4a: ERROR: HTTP Error 403");
    return result;
}

// A row's status as the run left it.
RowStatus done_row(const char *file)
{
    return {TrackState::Done, QString::fromUtf8(file)};
}

RowStatus failed_row(const char *error)
{
    return {TrackState::Failed, QString::fromUtf8(error)};
}

// The table as a run leaves it: one row per result, each with its status and
// an enabled "Alternatives" button.
void load_table(MainWindow &window, const QList<TrackResult> &results, const QList<RowStatus> &statuses)
{
    RunSection *run_section = window.run_section();
    TrackTableModel *rows = run_section->model();
    QList<Track> tracks;
    for (const TrackResult &result : results)
        tracks << result.track;
    run_section->_fill_rows(tracks);
    for (int row = 0; row < results.size(); ++row) {
        if (const RowStatus status = statuses.value(row); status.state != TrackState::Queued)
            rows->set_status(row, status.state, status.detail);
        rows->set_result(row, results.at(row));
        rows->set_action_enabled(row, true);
    }
    run_section->btn_clear()->setEnabled(true);
}

QStringList ids_of(const QList<Candidate> &candidates)
{
    QStringList ids;
    for (const Candidate &candidate : candidates)
        ids << candidate.videoId;
    return ids;
}

QString status_of(const MainWindow &window, int row)
{
    return cell_text(window.run_section(), row, TrackTableModel::STATUS_COLUMN);
}

QColor colour_of(const MainWindow &window, int row, int column)
{
    return cell_colour(window.run_section(), row, column);
}

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList playlist_files(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, {QStringLiteral("*.m3u8"), QStringLiteral("*.m3u")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

// Every worker the window starts for the panel, to wait for them all.
struct Started
{
    QList<QPointer<AlternativesFetchWorker>> searches;
    QList<QPointer<SingleDownloadWorker>> downloads;

    void watch(MainWindow &window)
    {
        ResolutionPanel *panel = window.resolution_panel();
        panel->configure_alternatives_worker = [this](AlternativesFetchWorker *w) { searches << w; };
        panel->configure_download_worker = [this](SingleDownloadWorker *w) { downloads << w; };
    }
    bool all_finished() const
    {
        for (const auto &w : searches)
            if (w && w->isRunning())
                return false;
        for (const auto &w : downloads)
            if (w && w->isRunning())
                return false;
        return true;
    }
};

// Waits for every started worker and then for their queued results.
// The dialogs of ScriptedDialogs, each also built as the person would see it
// (make_message_box): what its text says and how it is read.
class BoxReadingDialogs : public ScriptedDialogs
{
public:
    struct Box
    {
        Qt::TextFormat format;
        QString text;
    };

    QMessageBox::StandardButton message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton default_button) override
    {
        const std::unique_ptr<QMessageBox> box = make_message_box(parent, icon, title, text, buttons, default_button);
        boxes.append({box->textFormat(), box->text()});
        return ScriptedDialogs::message(parent, icon, title, text, buttons, default_button);
    }

    QList<Box> boxes;
};

// What a tooltip shows: rich text when Qt::mightBeRichText says so, else the text itself.
QString tooltip_shows(const QString &tooltip)
{
    if (!Qt::mightBeRichText(tooltip))
        return tooltip;
    QTextDocument document;
    document.setHtml(tooltip);
    return document.toPlainText();
}

#define SETTLE(started)                                                                                                \
    do {                                                                                                               \
        QTRY_VERIFY_WITH_TIMEOUT((started).all_finished(), LONG_WAIT_MS);                                              \
        QCoreApplication::processEvents();                                                                             \
        QCoreApplication::processEvents();                                                                             \
    } while (false)

} // namespace

class TestResolutionPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void format_option_data();
    void format_option();
    void merge_keeps_first_listed_order_data();
    void merge_keeps_first_listed_order();
    void opening_another_row_closes_the_open_item();
    void pressing_twice_merges_and_searches_once();
    void entries_without_video_id_give_no_selection();
    void opening_needs_a_result_with_a_track_data();
    void opening_needs_a_result_with_a_track();
    void failed_wider_search_leaves_the_item_usable();
    void failed_row_rescued_by_hand_joins_playlists_in_order();
    void manual_download_in_the_other_format_after_closing_its_item();
    void skip_song_deletes_only_the_rows_own_file();
    void skip_song_moves_the_file_to_the_trash_data();
    void skip_song_moves_the_file_to_the_trash();
    void skip_song_takes_the_tracks_lrc_along_data();
    void skip_song_takes_the_tracks_lrc_along();
    void titles_with_markup_are_shown_as_written_data();
    void titles_with_markup_are_shown_as_written();
    void rescue_in_artist_album_folders();
    void late_result_of_an_earlier_table_is_dropped_data();
    void late_result_of_an_earlier_table_is_dropped();
    void good_files_and_playlists_survive_the_panel_data();
    void good_files_and_playlists_survive_the_panel();

private:
    // A window writing into out, with the real tools and checked playlist kinds.
    void prepare(MainWindow &window, const TempTree &out);

    TempTree _home;
    std::unique_ptr<TempTree> _clips;
    std::unique_ptr<FakeYouTubeService> _service;
    std::unique_ptr<FakeInnerTube> _innertube;
};

void TestResolutionPanel::initTestCase()
{
    qputenv("HOME", _home.path().toUtf8());
    // Skip Song's trash.
    qputenv("XDG_DATA_HOME", _home.mkdir(QStringLiteral(".local/share")).toUtf8());
    _clips = std::make_unique<TempTree>();
    _service = std::make_unique<FakeYouTubeService>();
    _service->export_environment();
    _innertube = std::make_unique<FakeInnerTube>(*_service);
    if (tool_on_path(QStringLiteral("ffmpeg"))) {
        QVERIFY(make_noise_clip(_clips->path("noise.m4a"), 2, {"-c:a", "aac"}));
        _service->add_watch_audio("aacNoise01", read_file_bytes(_clips->path("noise.m4a")), "m4a", "audio/mp4");
    }
}

void TestResolutionPanel::cleanupTestCase()
{
    _innertube.reset();
    _service.reset();
}

void TestResolutionPanel::prepare(MainWindow &window, const TempTree &out)
{
    SourceSection *source = window.source_section();
    window.show();
    source->ed_out()->setText(out.path());
    // The tool rows are there once the advanced section has been opened.
    QVERIFY(press(window.btn_advanced()));
    window.tool_paths_section()->ed_ytdlp()->setText(QStringLiteral("yt-dlp"));
    window.tool_paths_section()->ed_ffmpeg()->setText(QStringLiteral("ffmpeg"));
    QVERIFY(press(window.btn_advanced()));
    source->rb_m4a()->setChecked(true);
    source->cb_m3u8()->setChecked(true);
    source->cb_m3u_plain()->setChecked(false);
    source->cb_album_art()->setChecked(true);
}

void TestResolutionPanel::format_option_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<std::optional<double>>("score");
    QTest::addColumn<std::optional<QString>>("title");
    QTest::addColumn<QString>("author");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("song, two decimals, 4:05") << "music" << std::optional<double>(0.873) << std::optional<QString>("T")
                                              << "A" << 245 << "[Official Song] 0.87 • T (A) [4:05]";
    QTest::newRow("0.5 shows 0.50, 59 s shows 0:59")
        << "music" << std::optional<double>(0.5) << std::optional<QString>("T") << "A" << 59
        << "[Official Song] 0.50 • T (A) [0:59]";
    QTest::newRow("an hour shows 60:00") << "music" << std::optional<double>(0.61) << std::optional<QString>("T") << "A"
                                         << 3600 << "[Official Song] 0.61 • T (A) [60:00]";
    QTest::newRow("video source") << "videos" << std::optional<double>(0.99) << std::optional<QString>("T") << "A" << 61
                                  << "[YouTube Result] 0.99 • T (A) [1:01]";
    QTest::newRow("nothing known") << "" << std::optional<double>() << std::optional<QString>() << "" << 0
                                   << "[YouTube Result] 0.00 •  () [0:00]";
}

void TestResolutionPanel::format_option()
{
    QFETCH(QString, source);
    QFETCH(std::optional<double>, score);
    QFETCH(std::optional<QString>, title);
    QFETCH(QString, author);
    QFETCH(int, seconds);
    QFETCH(QString, expected);
    Candidate candidate;
    candidate.videoId = QStringLiteral("anyId000001");
    candidate.source = source;
    candidate.score = score;
    candidate.title = title;
    candidate.author = author;
    candidate.duration_seconds = seconds;
    QCOMPARE(ResolutionPanel::_format_option(candidate), expected);
}

void TestResolutionPanel::merge_keeps_first_listed_order_data()
{
    QTest::addColumn<QList<Candidate>>("existing");
    QTest::addColumn<QList<Candidate>>("incoming");
    QTest::addColumn<QStringList>("expected");
    Candidate unnamed = make_candidate(QString(), 0.99);
    QTest::newRow("equal scores: existing first, then new in their order")
        << QList<Candidate>{make_candidate("a", 0.7), make_candidate("b", 0.5)}
        << QList<Candidate>{make_candidate("c", 0.7), make_candidate("d", 0.5)} << QStringList{"a", "c", "b", "d"};
    QTest::newRow("repeats and entries without id dropped")
        << QList<Candidate>{make_candidate("a", 0.5)}
        << QList<Candidate>{make_candidate("a", 0.9), unnamed, make_candidate("b", 0.6), make_candidate("b", 0.1)}
        << QStringList{"b", "a"};
    Candidate no_score = make_candidate("z", 0.0);
    no_score.score.reset();
    QTest::newRow("an existing entry without id stays; a missing score counts 0")
        << QList<Candidate>{no_score, unnamed} << QList<Candidate>{make_candidate("y", 0.0)}
        << QStringList{"", "z", "y"};
}

void TestResolutionPanel::merge_keeps_first_listed_order()
{
    QFETCH(QList<Candidate>, existing);
    QFETCH(QList<Candidate>, incoming);
    QFETCH(QStringList, expected);
    QCOMPARE(ids_of(ResolutionPanel::_merge_options(existing, incoming)), expected);
}

void TestResolutionPanel::opening_another_row_closes_the_open_item()
{
    ScriptedDialogs dialogs;
    TempTree out;
    MainWindow window;
    RunSection *run_section = window.run_section();
    ResolutionPanel *panel = window.resolution_panel();
    Started started;
    started.watch(window);
    prepare(window, out);
    QList<TrackResult> results;
    for (int row = 0; row < 6; ++row)
        results << skipped_result(make_track(QStringLiteral("Song %1").arg(row)),
                                  {make_candidate(QStringLiteral("shown%1").arg(row), 0.4)});
    load_table(window, results, {});
    // Row 2's wider search would find one more; it is closed before the answer lands.
    const Track second = make_track(QStringLiteral("Song 2"));
    _innertube->add_answers(_query_variants(second).first(), QStringLiteral("songs"),
                            {FakeAnswer{QStringLiteral("moreFor0002"),
                                        QStringLiteral("Song 2"),
                                        {Artist{QStringLiteral("Noise Band"), std::nullopt}},
                                        QString(),
                                        QStringLiteral("0:02"),
                                        QString()}});

    QVERIFY(press_alternatives(run_section, 2));
    QCOMPARE(panel->resolve_items.keys(), QList<int>{2});
    QVERIFY(!panel->resolve_box()->isHidden());
    QCOMPARE(panel->resolve_header()->text(), QStringLiteral("Alternative matches pending"));
    QCOMPARE(panel->resolve_items[2].status_label->text(), QStringLiteral("Looking for more choices…"));

    QVERIFY(press_alternatives(run_section, 5));
    QCOMPARE(panel->resolve_items.keys(), QList<int>{5});
    QCOMPARE(panel->resolve_items_layout()->count(), 1);
    QCOMPARE(panel->resolve_items_layout()->itemAt(0)->widget(), panel->resolve_items[5].widget);
    SETTLE(started);

    QCOMPARE(started.searches.size(), 2);
    QCOMPARE(ids_of(window.run_section()->model()->results().value(2).options), QStringList{"shown2"});
    QVERIFY(panel->resolve_items[5].loaded_more);
    QCOMPARE(panel->resolve_items[5].status_label->text(), QStringLiteral("Showing 1 result(s)."));
    QVERIFY(dialogs.messages.isEmpty());
}

void TestResolutionPanel::pressing_twice_merges_and_searches_once()
{
    ScriptedDialogs dialogs;
    TempTree out;
    MainWindow window;
    RunSection *run_section = window.run_section();
    ResolutionPanel *panel = window.resolution_panel();
    Started started;
    started.watch(window);
    prepare(window, out);
    const Track track = make_track(QStringLiteral("Twice Pressed"));
    load_table(window,
               {skipped_result(track, {make_candidate("shownA00001", 0.55), make_candidate("shownB00001", 0.5)})},
               {RowStatus{TrackState::NoMatch, QString()}});
    const FakeAnswer again{QStringLiteral("shownA00001"),
                           QStringLiteral("Twice Pressed"),
                           {Artist{QStringLiteral("Noise Band"), std::nullopt}},
                           QString(),
                           QStringLiteral("0:02"),
                           QString()};
    FakeAnswer fresh = again;
    fresh.video_id = QStringLiteral("freshC00001");
    _innertube->add_answers(_query_variants(track).first(), QStringLiteral("songs"), {again, fresh});

    QVERIFY(press_alternatives(run_section, 0));
    QVERIFY(press_alternatives(run_section, 0));
    QCOMPARE(panel->resolve_items[0].combo->count(), 2);
    SETTLE(started);
    QCOMPARE(started.searches.size(), 1);
    // The search left out what was shown; the new one ranks first on its score.
    const QList<Candidate> merged = panel->resolve_items[0].all_options;
    QCOMPARE(ids_of(merged), QStringList({"freshC00001", "shownA00001", "shownB00001"}));
    QCOMPARE(ids_of(window.run_section()->model()->results().value(0).options), ids_of(merged));
    QCOMPARE(panel->resolve_items[0].status_label->text(), QStringLiteral("Showing 3 result(s)."));

    panel->resolve_items[0].combo->setCurrentIndex(2);
    QVERIFY(press_alternatives(run_section, 0));
    SETTLE(started);
    QCOMPARE(started.searches.size(), 1);
    QCOMPARE(ids_of(panel->resolve_items[0].all_options), ids_of(merged));
    QCOMPARE(panel->resolve_items[0].combo->count(), 3);
    // The refresh keeps the chosen entry.
    QCOMPARE(panel->resolve_items[0].combo->currentData().value<Candidate>().videoId, QStringLiteral("shownB00001"));
    QVERIFY(panel->resolve_items[0].btn_download->isEnabled());
}

void TestResolutionPanel::entries_without_video_id_give_no_selection()
{
    ScriptedDialogs dialogs;
    TempTree out;
    MainWindow window;
    ResolutionPanel *panel = window.resolution_panel();
    Started started;
    started.watch(window);
    prepare(window, out);
    Candidate first = make_candidate(QString(), 0.5);
    Candidate second = make_candidate(QString(), 0.3, QStringLiteral("videos"));
    load_table(window, {skipped_result(make_track(QStringLiteral("Nameless")), {first, second})}, {});

    QVERIFY(press_alternatives(window.run_section(), 0));
    const ResolutionRecord &item = panel->resolve_items[0];
    QCOMPARE(item.combo->count(), 2);
    QCOMPARE(item.combo->itemText(1), ResolutionPanel::_format_option(second));
    QVERIFY(item.btn_download->isEnabled());
    item.btn_download->click();
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages[0].title, QStringLiteral("No Selection"));
    QCOMPARE(dialogs.messages[0].text, QStringLiteral("Select a candidate before downloading."));
    QVERIFY(started.downloads.isEmpty());
    SETTLE(started);

    // Without an output folder the folder is asked for first.
    window.source_section()->ed_out()->clear();
    panel->resolve_items[0].btn_download->click();
    QCOMPARE(dialogs.messages.last().title, QStringLiteral("Missing Output"));
    QCOMPARE(dialogs.messages.last().text, QStringLiteral("Choose an output folder before downloading."));
}

void TestResolutionPanel::opening_needs_a_result_with_a_track_data()
{
    QTest::addColumn<bool>("has_result");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("no result yet") << false << "Results pending"
                                   << "This track is still processing. Try again shortly.";
    QTest::newRow("result without track") << true << "Unavailable"
                                          << "Track metadata is missing for this row.";
}

void TestResolutionPanel::opening_needs_a_result_with_a_track()
{
    QFETCH(bool, has_result);
    QFETCH(QString, title);
    QFETCH(QString, text);
    ScriptedDialogs dialogs;
    MainWindow window;
    ResolutionPanel *panel = window.resolution_panel();
    Started started;
    started.watch(window);
    window.show();
    // A row whose stored result is empty, or has no track.
    TrackResult result;
    if (has_result)
        result.error = QStringLiteral("no track");
    if (has_result) {
        load_table(window, {result}, {RowStatus{}});
    } else {
        window.run_section()->_fill_rows({Track{}});
        window.run_section()->model()->set_action_enabled(0, true);
    }
    QVERIFY(press_alternatives(window.run_section(), 0));
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages[0].title, title);
    QCOMPARE(dialogs.messages[0].text, text);
    QVERIFY(panel->resolve_items.isEmpty());
    QVERIFY(panel->resolve_box()->isHidden());
    QVERIFY(started.searches.isEmpty());
}

void TestResolutionPanel::failed_wider_search_leaves_the_item_usable()
{
    ScriptedDialogs dialogs;
    TempTree out;
    MainWindow window;
    RunSection *run_section = window.run_section();
    ResolutionPanel *panel = window.resolution_panel();
    Started started;
    started.watch(window);
    prepare(window, out);
    const Track track = make_track(QStringLiteral("Refused Search"));
    load_table(window, {skipped_result(track, {make_candidate("shownR00001", 0.3)})}, {});
    _innertube->fail(_query_variants(track).first(), QString(), FakeInnerTube::error_response(400));

    QVERIFY(press_alternatives(run_section, 0));
    SETTLE(started);
    const ResolutionRecord &item = panel->resolve_items[0];
    QVERIFY(item.loaded_more);
    QVERIFY2(item.status_label->text().startsWith(QStringLiteral("Could not refresh alternatives: ")),
             qPrintable(item.status_label->text()));
    QVERIFY(item.status_label->text().size() > QStringLiteral("Could not refresh alternatives: ").size());
    QCOMPARE(item.combo->count(), 1);
    QVERIFY(item.btn_download->isEnabled());
    // Not retried while the item stays open.
    QVERIFY(press_alternatives(run_section, 0));
    SETTLE(started);
    QCOMPARE(started.searches.size(), 1);
    QCOMPARE(panel->resolve_items[0].status_label->text(), QStringLiteral("Showing 1 result(s)."));
}

void TestResolutionPanel::failed_row_rescued_by_hand_joins_playlists_in_order()
{
    if (!tool_on_path(QStringLiteral("yt-dlp")) || !tool_on_path(QStringLiteral("ffmpeg")))
        QSKIP("yt-dlp and ffmpeg are needed");
    ScriptedDialogs dialogs;
    TempTree out;
    MainWindow window;
    RunSection *run_section = window.run_section();
    RunController *controller = window.run_controller();
    ResolutionPanel *panel = window.resolution_panel();
    Started started;
    started.watch(window);
    prepare(window, out);
    const Track first = make_track(QStringLiteral("First"));
    const Track second = make_track(QStringLiteral("Static"));
    const Track third = make_track(QStringLiteral("Third"));
    const QString first_file = out.write(QStringLiteral("Road Trip/Noise Band - First.m4a"));
    const QString third_file = out.write(QStringLiteral("Road Trip/Noise Band - Third.m4a"));
    load_table(window,
               {downloaded_result(first, first_file),
                failed_result(second, {make_candidate("aacNoise01", 0.7), make_candidate("otherId0001", 0.2)}),
                downloaded_result(third, third_file)},
               {done_row("Noise Band - First.m4a"), failed_row("HTTP Error 403"), done_row("Noise Band - Third.m4a")});
    controller->rewrite_playlists();

    QVERIFY(press_alternatives(run_section, 1));
    ResolutionRecord &item = panel->resolve_items[1];
    QCOMPARE(item.combo->currentData().value<Candidate>().videoId, QStringLiteral("aacNoise01"));
    item.btn_download->click();
    QCOMPARE(run_section->lbl_log()->text(), QStringLiteral("Manual download queued: Noise Band — Static"));
    QVERIFY(!item.btn_download->isEnabled() && !item.btn_skip->isEnabled() && !item.btn_close->isEnabled());
    QVERIFY(!item.download_worker.isNull());
    SETTLE(started);

    const TrackResult rescued = window.run_section()->model()->results().value(1);
    QVERIFY(rescued.downloaded);
    QVERIFY(!rescued.error);
    const QString rescued_file = out.path(QStringLiteral("Road Trip/Noise Band - Static.m4a"));
    QCOMPARE(rescued.file_path.value_or(QString()), rescued_file);
    QCOMPARE(rescued.match->videoId, QStringLiteral("aacNoise01"));
    QCOMPARE(rescued.options.size(), 2); // keys the download does not carry stay
    QVERIFY(QFile::exists(rescued_file));
    QCOMPARE(status_of(window, 1), QStringLiteral("Done (manual override)"));
    QCOMPARE(colour_of(window, 1, 1), GREEN);
    QCOMPARE(colour_of(window, 1, 2), GREEN);
    QCOMPARE(run_section->lbl_log()->text(), QStringLiteral("Manual download complete: Noise Band — Static"));
    QVERIFY(panel->resolve_items.isEmpty());
    QVERIFY(panel->resolve_box()->isHidden());
    QVERIFY(run_section->_row_action_is_enabled(1));
    QCOMPARE(read_all(out.path(QStringLiteral("Road Trip/Road Trip.m3u8"))),
             QByteArray("#EXTM3U\n#EXTPLAYLIST:Road Trip\n"
                        "#EXTINF:2,Noise Band - First\n#EXTALBUM:\nNoise Band - First.m4a\n"
                        "#EXTINF:2,Noise Band - Static\n#EXTALBUM:\nNoise Band - Static.m4a\n"
                        "#EXTINF:2,Noise Band - Third\n#EXTALBUM:\nNoise Band - Third.m4a\n"));
}

void TestResolutionPanel::manual_download_in_the_other_format_after_closing_its_item()
{
    if (!tool_on_path(QStringLiteral("yt-dlp")) || !tool_on_path(QStringLiteral("ffmpeg")))
        QSKIP("yt-dlp and ffmpeg are needed");
    ScriptedDialogs dialogs;
    TempTree out;
    MainWindow window;
    RunSection *run_section = window.run_section();
    ResolutionPanel *panel = window.resolution_panel();
    Started started;
    started.watch(window);
    prepare(window, out);
    const Track track = make_track(QStringLiteral("Static"), QStringLiteral("Mix"));
    const QString run_file = out.write(QStringLiteral("Mix/Noise Band - Static.m4a"));
    TrackResult result = downloaded_result(track, run_file);
    result.options << make_candidate("aacNoise01", 0.5);
    const Track other = make_track(QStringLiteral("Other"), QStringLiteral("Mix"));
    load_table(window, {result, downloaded_result(other, out.write(QStringLiteral("Mix/Noise Band - Other.m4a")))},
               {done_row("Noise Band - Static.m4a"), done_row("Noise Band - Other.m4a")});

    QVERIFY(press(window.source_section()->rb_mp3()));
    QVERIFY(press_alternatives(run_section, 0));
    QVERIFY(choose(panel->resolve_items[0].combo, 1));
    QVERIFY(press(panel->resolve_items[0].btn_download));
    // Closed while the download runs (the other row's item takes its place):
    // the download goes on and its result still lands.
    QVERIFY(press_alternatives(run_section, 1));
    QVERIFY(!panel->resolve_items.contains(0));
    SETTLE(started);

    const QString mp3 = out.path(QStringLiteral("Mix/Noise Band - Static.mp3"));
    QCOMPARE(window.run_section()->model()->results().value(0).file_path.value_or(QString()), mp3);
    QCOMPARE(probe_audio_codec(mp3), QStringLiteral("mp3"));
    QCOMPARE(status_of(window, 0), QStringLiteral("Done (manual override)"));
    QCOMPARE(read_all(out.path(QStringLiteral("Mix/Mix.m3u8"))),
             QByteArray("#EXTM3U\n#EXTPLAYLIST:Mix\n#EXTINF:2,Noise Band - Static\n#EXTALBUM:\n"
                        "Noise Band - Static.mp3\n#EXTINF:2,Noise Band - Other\n#EXTALBUM:\n"
                        "Noise Band - Other.m4a\n"));
}

void TestResolutionPanel::skip_song_deletes_only_the_rows_own_file()
{
    ScriptedDialogs dialogs;
    TempTree out;
    TempTree elsewhere;
    MainWindow window;
    RunSection *run_section = window.run_section();
    RunController *controller = window.run_controller();
    ResolutionPanel *panel = window.resolution_panel();
    Started started;
    started.watch(window);
    prepare(window, out);
    const QString keep_file = out.write(QStringLiteral("Road Trip/Noise Band - Keep.m4a"));
    const QString gone_file = out.write(QStringLiteral("Road Trip/Noise Band - Gone.m4a"));
    const QString foreign = elsewhere.write(QStringLiteral("Noise Band - Foreign.m4a"));
    // A path that names the output folder but climbs out of it.
    const QString climbing =
        out.path(QStringLiteral("Road Trip/..")) + QLatin1Char('/') + QDir(out.path()).relativeFilePath(foreign);
    QVERIFY(QFile::exists(climbing));
    load_table(window,
               {downloaded_result(make_track(QStringLiteral("Keep")), keep_file),
                downloaded_result(make_track(QStringLiteral("Gone")), gone_file),
                downloaded_result(make_track(QStringLiteral("Foreign")), climbing),
                skipped_result(make_track(QStringLiteral("Never")), {})},
               {});
    controller->rewrite_playlists();
    const QString m3u8 = out.path(QStringLiteral("Road Trip/Road Trip.m3u8"));
    QVERIFY(read_all(m3u8).contains("Noise Band - Gone.m4a"));

    QVERIFY(press_alternatives(run_section, 1));
    panel->resolve_items[1].btn_skip->click();
    QVERIFY(!QFile::exists(gone_file));
    QVERIFY(QFile::exists(keep_file));
    QVERIFY(window.run_section()->model()->results().value(1).removed);
    QCOMPARE(status_of(window, 1), QStringLiteral("Skipped (removed)"));
    QCOMPARE(colour_of(window, 1, 2), YELLOW);
    QCOMPARE(colour_of(window, 1, 1), YELLOW);
    QCOMPARE(run_section->lbl_log()->text(), QStringLiteral("Skipped track: Noise Band — Gone"));
    // The row can still be rescued.
    QVERIFY(run_section->_row_action_is_enabled(1));
    QVERIFY(panel->resolve_items.isEmpty());
    QVERIFY(panel->resolve_box()->isHidden());
    QVERIFY(!read_all(m3u8).contains("Gone"));
    QVERIFY(read_all(m3u8).contains("Noise Band - Keep.m4a"));

    // Outside the output folder: left on disk, but out of the playlists all the same.
    QVERIFY(press_alternatives(run_section, 2));
    panel->resolve_items[2].btn_skip->click();
    QVERIFY(QFile::exists(foreign));
    QVERIFY(window.run_section()->model()->results().value(2).removed);
    QVERIFY(!read_all(m3u8).contains("Foreign"));

    // Never downloaded: nothing to delete.
    QVERIFY(press_alternatives(run_section, 3));
    panel->resolve_items[3].btn_skip->click();
    QVERIFY(window.run_section()->model()->results().value(3).removed);
    QVERIFY(QFile::exists(keep_file));

    // The last counting row goes: so do the playlist files.
    QVERIFY(press_alternatives(run_section, 0));
    panel->resolve_items[0].btn_skip->click();
    QVERIFY(!QFile::exists(keep_file));
    QCOMPARE(playlist_files(out.path()), QStringList());
    SETTLE(started);
    // Asked once for each file that went, and for nothing else.
    QStringList asked;
    for (const ScriptedDialogs::Shown &shown : dialogs.messages)
        asked << shown.title + QStringLiteral(": ") + shown.text;
    QCOMPARE(
        asked,
        (QStringList{QStringLiteral("Skip Song: Remove 'Gone' from the playlist and move its file to the trash?"),
                     QStringLiteral("Skip Song: Remove 'Keep' from the playlist and move its file to the trash?")}));
}

void TestResolutionPanel::skip_song_moves_the_file_to_the_trash_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("has_trash");
    QTest::addColumn<QString>("again"); // the answer to "Delete the file for good?", asked only without a trash
    QTest::addColumn<QString>("file_goes_to"); // "trash", "nowhere" (deleted), "kept" (skipped) or "stays"
    QTest::newRow("yes: to the trash") << "yes" << true << ""
                                       << "trash";
    QTest::newRow("no: nothing changes") << "no" << true << ""
                                         << "stays";
    QTest::newRow("yes where there is no trash, yes again: deleted") << "yes" << false << "yes"
                                                                     << "nowhere";
    QTest::newRow("yes where there is no trash, then no: kept") << "yes" << false << "no"
                                                                << "kept";
}

void TestResolutionPanel::skip_song_moves_the_file_to_the_trash()
{
    QFETCH(QString, answer);
    QFETCH(bool, has_trash);
    QFETCH(QString, again);
    QFETCH(QString, file_goes_to);
    ScriptedDialogs dialogs;
    dialogs.answers = {answer == QLatin1String("yes") ? QMessageBox::Yes : QMessageBox::No,
                       again == QLatin1String("yes") ? QMessageBox::Yes : QMessageBox::No};
    TempTree out;
    TempTree data; // the desktop's data folder, with its trash
    const QByteArray data_home = qgetenv("XDG_DATA_HOME");
    // A data folder that is a file: no trash can be made in it.
    qputenv("XDG_DATA_HOME",
            (has_trash ? data.mkdir(QStringLiteral("share")) : data.write(QStringLiteral("share"))).toUtf8());
    MainWindow window;
    RunSection *run_section = window.run_section();
    RunController *controller = window.run_controller();
    ResolutionPanel *panel = window.resolution_panel();
    Started started;
    started.watch(window);
    prepare(window, out);
    const QString file = out.write(QStringLiteral("Road Trip/Noise Band - Static.m4a"), "good bytes");
    const QString other = out.write(QStringLiteral("Road Trip/Noise Band - Other.m4a"), "other bytes");
    load_table(window,
               {downloaded_result(make_track(QStringLiteral("Static")), file),
                downloaded_result(make_track(QStringLiteral("Other")), other)},
               {done_row("Noise Band - Static.m4a"), done_row("Noise Band - Other.m4a")});
    controller->rewrite_playlists();
    const QString m3u8 = out.path(QStringLiteral("Road Trip/Road Trip.m3u8"));
    const QByteArray listed = read_all(m3u8);

    QVERIFY(press_alternatives(run_section, 0));
    QVERIFY(press(panel->resolve_items[0].btn_skip));
    SETTLE(started);
    QCOMPARE(dialogs.messages.size(), again.isEmpty() ? 1 : 2);
    QCOMPARE(dialogs.messages[0].icon, QMessageBox::Question);
    QCOMPARE(dialogs.messages[0].text,
             QStringLiteral("Remove 'Static' from the playlist and move its file to the trash?"));
    if (!again.isEmpty()) {
        // The question promised the trash: without one, deleting for good is asked for, No by default.
        QCOMPARE(dialogs.messages[1].icon, QMessageBox::Question);
        QCOMPARE(dialogs.messages[1].text,
                 QStringLiteral("The trash is not available here. Delete the file for good?"));
        QCOMPARE(dialogs.messages[1].default_button, QMessageBox::No);
    }
    const QString trashed = data.path(QStringLiteral("share/Trash/files/Noise Band - Static.m4a"));
    if (file_goes_to == QLatin1String("stays")) {
        QCOMPARE(read_all(file), QByteArray("good bytes"));
        QVERIFY(panel->resolve_items.contains(0)); // the item stays open
        QCOMPARE(status_of(window, 0), QStringLiteral("Done → Noise Band - Static.m4a"));
        QVERIFY(!window.run_section()->model()->results().value(0).removed);
        QCOMPARE(read_all(m3u8), listed);
    } else {
        if (file_goes_to == QLatin1String("kept")) {
            QCOMPARE(read_all(file), QByteArray("good bytes"));
            QVERIFY(read_app_log().contains(
                QStringLiteral("skip kept file: path='%1' (the trash did not take it; not deleted for good)")
                    .arg(file)));
        } else {
            QVERIFY(!QFile::exists(file));
        }
        QCOMPARE(read_all(trashed),
                 file_goes_to == QLatin1String("trash") ? QByteArray("good bytes") : QByteArray("<missing>"));
        QVERIFY(panel->resolve_items.isEmpty());
        QCOMPARE(status_of(window, 0), QStringLiteral("Skipped (removed)"));
        QVERIFY(!read_all(m3u8).contains("Static"));
        QVERIFY(read_all(m3u8).contains("Noise Band - Other.m4a"));
        // Rescue stays open: Alternatives opens the row's item again.
        QVERIFY(press_alternatives(run_section, 0));
        QVERIFY(panel->resolve_items.contains(0));
        SETTLE(started);
    }
    QCOMPARE(read_all(other), QByteArray("other bytes"));
    window.close();
    qputenv("XDG_DATA_HOME", data_home);
}

void TestResolutionPanel::skip_song_takes_the_tracks_lrc_along_data()
{
    QTest::addColumn<bool>("recorded"); // the folder's record lists the ".lrc" with the file
    QTest::addColumn<QString>("recorded_name"); // the file the record names as the lyrics
    QTest::newRow("written with the file: goes too") << true << "Noise Band - Static.lrc";
    QTest::newRow("the person's own: stays") << false << "";
    QTest::newRow("the record names another file: it stays") << true << "thesis.odt";
    QTest::newRow("the record names another track's lyrics: they stay") << true << "Noise Band - Other.lrc";
}

void TestResolutionPanel::skip_song_takes_the_tracks_lrc_along()
{
    QFETCH(bool, recorded);
    QFETCH(QString, recorded_name);
    ScriptedDialogs dialogs;
    TempTree out;
    TempTree data;
    const QByteArray data_home = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.mkdir(QStringLiteral("share")).toUtf8());
    MainWindow window;
    Started started;
    started.watch(window);
    prepare(window, out);
    const Track track = make_track(QStringLiteral("Static"));
    const QString file = out.write(QStringLiteral("Road Trip/Noise Band - Static.m4a"), "audio");
    const QString lrc = out.write(QStringLiteral("Road Trip/Noise Band - Static.lrc"), "[00:01.00] la\n");
    const QString named = recorded_name.isEmpty() || recorded_name == QFileInfo(lrc).fileName()
        ? lrc
        : out.write(QStringLiteral("Road Trip/") + recorded_name, "the person's own");
    QCOMPARE(DownloadRecord(out.path(QStringLiteral("Road Trip")))
                 .note(track, QStringLiteral("runPick6"), file, recorded ? named : QString()),
             QString());
    load_table(window, {downloaded_result(track, file)},
               {RowStatus{TrackState::Done, QStringLiteral("Noise Band - Static.m4a")}});

    QVERIFY(press_alternatives(window.run_section(), 0));
    QVERIFY(press(window.resolution_panel()->resolve_items[0].btn_skip));
    SETTLE(started);
    QVERIFY(!QFile::exists(file));
    const bool goes = named == lrc && recorded;
    QCOMPARE(QFile::exists(lrc), !goes);
    QCOMPARE(QFile::exists(data.path(QStringLiteral("share/Trash/files/Noise Band - Static.lrc"))), goes);
    if (named != lrc) {
        QCOMPARE(read_all(named), QByteArray("the person's own"));
        QVERIFY(!QFile::exists(data.path(QStringLiteral("share/Trash/files/")) + recorded_name));
        QVERIFY(read_app_log().contains(QStringLiteral("skip kept file: path='%1'").arg(named)));
    }
    window.close();
    qputenv("XDG_DATA_HOME", data_home);
}

void TestResolutionPanel::titles_with_markup_are_shown_as_written_data()
{
    QTest::addColumn<QString>("title");
    QTest::newRow("bold") << "<b>x</b>";
    QTest::newRow("image") << "<img src=\"file:///etc/hostname\" width=900>";
    QTest::newRow("link") << "<a href=\"https://example.com/\">Yes, delete</a>";
    QTest::newRow("table hiding the question") << "x</b><table><tr><td height=4000>.</td></tr></table>";
    QTest::newRow("entity") << "Tom &amp; Jerry &lt;3";
    QTest::newRow("separators") << QStringLiteral("Line\u2028Two\u0085Three\u2029Four");
}

// A title is text, whatever it holds: the item's label, the Skip Song
// question, the status line and the tooltips show it as written, and the
// playlists the window rewrites give it one line.
void TestResolutionPanel::titles_with_markup_are_shown_as_written()
{
    QFETCH(QString, title);
    BoxReadingDialogs dialogs;
    TempTree out;
    TempTree data;
    const QByteArray data_home = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.mkdir(QStringLiteral("share")).toUtf8());
    MainWindow window;
    RunSection *run_section = window.run_section();
    ResolutionPanel *panel = window.resolution_panel();
    Started started;
    started.watch(window);
    prepare(window, out);
    const QString file = out.write(QStringLiteral("Road Trip/Noise Band - Marked.m4a"), "audio");
    const QString other = out.write(QStringLiteral("Road Trip/Noise Band - Other.m4a"), "other");
    Track kept = make_track(title + QStringLiteral(" (kept)"));
    kept.album = title;
    load_table(window, {downloaded_result(make_track(title), file), downloaded_result(kept, other)},
               {done_row("Noise Band - Marked.m4a"), done_row("Noise Band - Other.m4a")});
    const QString shown = QStringLiteral("Noise Band — ") + title;
    const QModelIndex cell = run_section->model()->index(0, TrackTableModel::TITLE_COLUMN);
    QCOMPARE(tooltip_shows(cell.data(Qt::ToolTipRole).toString()), shown);

    QVERIFY(press_alternatives(run_section, 0));
    SETTLE(started);
    QVERIFY(panel->resolve_items.contains(0));
    auto *label = panel->resolve_items[0].widget->findChild<QLabel *>(QStringLiteral("lbl_resolution_title"));
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->text(), shown);
    auto *status = panel->resolve_items[0].widget->findChild<QLabel *>(QStringLiteral("lbl_resolution_status"));
    QVERIFY(status);
    QCOMPARE(status->textFormat(), Qt::PlainText);

    dialogs.answers = {QMessageBox::Yes};
    QVERIFY(press(panel->resolve_items[0].btn_skip));
    SETTLE(started);
    QCOMPARE(dialogs.boxes.size(), 1);
    QCOMPARE(dialogs.boxes[0].format, Qt::PlainText);
    QCOMPARE(dialogs.boxes[0].text,
             QStringLiteral("Remove '%1' from the playlist and move its file to the trash?").arg(title));
    QVERIFY(!QFile::exists(file));

    QLabel *line = run_section->lbl_log();
    QCOMPARE(line->textFormat(), Qt::PlainText);
    QCOMPARE(line->text(), QStringLiteral("Skipped track: ") + shown);
    QCOMPARE(tooltip_shows(line->toolTip()), line->text());

    // The playlist the window rewrote: the other track's names on their own lines, nothing split.
    const QString m3u8 = out.path(QStringLiteral("Road Trip/Road Trip.m3u8"));
    const QString listed = QString::fromUtf8(read_all(m3u8));
    const QString one_line = QString(title)
                                 .replace(QChar(0x2028), QLatin1Char(' '))
                                 .replace(QChar(0x2029), QLatin1Char(' '))
                                 .replace(QChar(0x85), QLatin1Char(' '));
    QCOMPARE(listed,
             QStringLiteral("#EXTM3U\n#EXTPLAYLIST:Road Trip\n#EXTINF:2,Noise Band - %1 (kept)\n#EXTALBUM:%1\n"
                            "Noise Band - Other.m4a\n")
                 .arg(one_line));
    window.close();
    qputenv("XDG_DATA_HOME", data_home);
}

// Under "Artist / Album folders" a download picked by hand goes to the
// track's album folder, and the playlist in its own folder points to it.
void TestResolutionPanel::rescue_in_artist_album_folders()
{
    if (!tool_on_path(QStringLiteral("yt-dlp")) || !tool_on_path(QStringLiteral("ffmpeg")))
        QSKIP("yt-dlp and ffmpeg are needed");
    ScriptedDialogs dialogs;
    TempTree out;
    MainWindow window;
    ResolutionPanel *panel = window.resolution_panel();
    Started started;
    started.watch(window);
    prepare(window, out);
    QVERIFY(
        choose(named<QComboBox>(&window, QStringLiteral("combo_layout")), QStringLiteral("Artist / Album folders")));
    Track first = make_track(QStringLiteral("First"));
    first.album = QStringLiteral("Hiss");
    Track second = make_track(QStringLiteral("Static"));
    second.album = QStringLiteral("Hiss");
    const QString first_file = out.write(QStringLiteral("Noise Band/Hiss/Noise Band - First.m4a"));
    load_table(window,
               {downloaded_result(first, first_file), failed_result(second, {make_candidate("aacNoise01", 0.7)})},
               {RowStatus{TrackState::Done, QStringLiteral("Noise Band - First.m4a")},
                RowStatus{TrackState::Failed, QStringLiteral("HTTP Error 403")}});

    QVERIFY(press_alternatives(window.run_section(), 1));
    QVERIFY(press(panel->resolve_items[1].btn_download));
    SETTLE(started);

    const QString rescued = out.path(QStringLiteral("Noise Band/Hiss/Noise Band - Static.m4a"));
    QCOMPARE(window.run_section()->model()->results().value(1).file_path.value_or(QString()), rescued);
    QVERIFY(QFileInfo(rescued).size() > 0);
    QVERIFY(DownloadRecord(out.path(QStringLiteral("Noise Band/Hiss"))).existing_file(second, QStringLiteral("m4a")));
    QVERIFY(!QFile::exists(out.path(QStringLiteral("Road Trip/Noise Band - Static.m4a"))));
    QCOMPARE(read_all(out.path(QStringLiteral("Road Trip/Road Trip.m3u8"))),
             QByteArray("#EXTM3U\n#EXTPLAYLIST:Road Trip\n"
                        "#EXTINF:2,Noise Band - First\n#EXTALBUM:Hiss\n../Noise Band/Hiss/Noise Band - First.m4a\n"
                        "#EXTINF:2,Noise Band - Static\n#EXTALBUM:Hiss\n../Noise Band/Hiss/Noise Band - Static.m4a\n"));
    // The choice is stored: the next windows of this test program start from the default again.
    QVERIFY(choose(named<QComboBox>(&window, QStringLiteral("combo_layout")), QStringLiteral("playlist folder")));
}

void TestResolutionPanel::late_result_of_an_earlier_table_is_dropped_data()
{
    QTest::addColumn<bool>("by_start");
    QTest::newRow("Clear") << false;
    QTest::newRow("Start") << true;
}

void TestResolutionPanel::late_result_of_an_earlier_table_is_dropped()
{
    QFETCH(bool, by_start);
    if (!tool_on_path(QStringLiteral("yt-dlp")) || !tool_on_path(QStringLiteral("ffmpeg")))
        QSKIP("yt-dlp and ffmpeg are needed");
    ScriptedDialogs dialogs;
    TempTree out;
    TempTree input;
    MainWindow window;
    RunSection *run_section = window.run_section();
    RunController *controller = window.run_controller();
    ResolutionPanel *panel = window.resolution_panel();
    Started started;
    started.watch(window);
    prepare(window, out);
    controller->preflight_runner = [](const std::optional<QString> &, const std::optional<QString> &) {
        return PreflightCheckResult{};
    };
    controller->configure_worker = [](PipelineWorker *pipeline) { pipeline->set_sleep_function([](double) {}); };
    const Track track = make_track(QStringLiteral("Static"));
    // A second row whose Alternatives the person opens, which closes the first row's item.
    load_table(window,
               {failed_result(track, {make_candidate("aacNoise01", 0.7)}),
                failed_result(make_track(QStringLiteral("Other Static")), {make_candidate("otherId0001", 0.6)})},
               {failed_row("403"), failed_row("403")});

    QVERIFY(press_alternatives(run_section, 0));
    panel->resolve_items[0].btn_download->click();
    QCOMPARE(started.downloads.size(), 1);
    const int generation = panel->table_generation();
    if (by_start) {
        // A new run over a CSV whose one track finds nothing.
        QVERIFY(type_into(
            window.source_section()->ed_csv(),
            input.write(QStringLiteral("next.csv"), "Track name,Artist name,Playlist name\nOther,Someone,Next\n")));
        QVERIFY(press(run_section->btn_start()));
        QTRY_COMPARE(panel->table_generation(), generation + 1);
    } else {
        // Clear refuses while an open item downloads: the other row's item takes its place first.
        QVERIFY(press_alternatives(run_section, 1));
        QVERIFY(!panel->resolve_items.contains(0));
        QVERIFY(press(run_section->btn_clear()));
        QCOMPARE(run_section->model()->rowCount(), 0);
    }
    QCOMPARE(panel->table_generation(), generation + 1);
    SETTLE(started);
    QTRY_VERIFY_WITH_TIMEOUT(controller->worker() == nullptr, LONG_WAIT_MS);

    // The download finished and its file stays, but nothing of it reached the new table.
    QVERIFY(QFile::exists(out.path(QStringLiteral("Road Trip/Noise Band - Static.m4a"))));
    QVERIFY(!run_section->lbl_log()->text().startsWith(QStringLiteral("Manual download")));
    QCOMPARE(playlist_files(out.path()), QStringList());
    if (by_start) {
        QCOMPARE(run_section->model()->rowCount(), 1);
        QCOMPARE(status_of(window, 0), QStringLiteral("Skipped (no good match)"));
        QCOMPARE(window.run_section()->model()->results().value(0).track.title, QStringLiteral("Other"));
        QVERIFY(!window.run_section()->model()->results().value(0).downloaded);
        QCOMPARE(run_section->model()->tracks().at(0).title, QStringLiteral("Other"));
    } else {
        QVERIFY(run_section->model()->results().isEmpty());
        QVERIFY(run_section->model()->tracks().isEmpty());
    }
}

void TestResolutionPanel::good_files_and_playlists_survive_the_panel_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::newRow("failed replacement keeps the row done") << "failed replacement";
    QTest::newRow("skip keeps a file another row uses") << "shared file";
    QTest::newRow("skipped, then downloaded by hand, counts again") << "skipped then rescued";
    QTest::newRow("no counting row leaves an earlier run's playlists") << "earlier playlists";
}

void TestResolutionPanel::good_files_and_playlists_survive_the_panel()
{
    QFETCH(QString, scenario);
    if (!tool_on_path(QStringLiteral("yt-dlp")) || !tool_on_path(QStringLiteral("ffmpeg")))
        QSKIP("yt-dlp and ffmpeg are needed");
    ScriptedDialogs dialogs;
    TempTree out;
    TempTree runs;
    MainWindow window;
    RunSection *run_section = window.run_section();
    RunController *controller = window.run_controller();
    ResolutionPanel *panel = window.resolution_panel();
    Started started;
    started.watch(window);
    prepare(window, out);
    const QString m3u8 = out.path(QStringLiteral("Road Trip/Road Trip.m3u8"));
    const QString m3u = out.path(QStringLiteral("Road Trip/Road Trip.m3u"));
    const Track track = make_track(QStringLiteral("Static"));
    const QString file = out.write(QStringLiteral("Road Trip/Noise Band - Static.m4a"), "good bytes");

    if (scenario == QLatin1String("failed replacement")) {
        // yt-dlp refuses every download now.
        qputenv("FAKE_YTDLP_LOG", runs.path().toUtf8());
        qputenv("FAKE_YTDLP_STDERR", "ERROR: [youtube] aacNoise01: Sign in to confirm you're not a bot");
        window.tool_paths_section()->ed_ytdlp()->setText(fake_tool(QStringLiteral("fake-yt-dlp")));
        TrackResult result = downloaded_result(track, file);
        result.options << make_candidate("aacNoise01", 0.5);
        load_table(window, {result}, {done_row("Noise Band - Static.m4a")});
        controller->rewrite_playlists(); // the playlist as the run left it
        const QByteArray listed = read_all(m3u8);
        QVERIFY(press_alternatives(run_section, 0));
        QVERIFY(choose(panel->resolve_items[0].combo, 1));
        QVERIFY(press(panel->resolve_items[0].btn_download));
        SETTLE(started);
        qunsetenv("FAKE_YTDLP_LOG");
        qunsetenv("FAKE_YTDLP_STDERR");
        QVERIFY(!recorded_runs(runs.path()).isEmpty());
        QVERIFY2(run_section->lbl_log()->text().startsWith(QStringLiteral("Manual download failed: ")),
                 qPrintable(run_section->lbl_log()->text()));
        QCOMPARE(status_of(window, 0), QStringLiteral("Done → Noise Band - Static.m4a"));
        QCOMPARE(colour_of(window, 0, 2), GREEN);
        QVERIFY(window.run_section()->model()->results().value(0).downloaded);
        QCOMPARE(read_all(file), QByteArray("good bytes"));
        QCOMPARE(read_all(m3u8), listed);
    } else if (scenario == QLatin1String("shared file")) {
        // The same track twice in the playlist: both rows name one file.
        load_table(window, {downloaded_result(track, file), downloaded_result(track, file)},
                   {done_row("Noise Band - Static.m4a"), done_row("Noise Band - Static.m4a")});
        QVERIFY(press_alternatives(run_section, 0));
        QVERIFY(press(panel->resolve_items[0].btn_skip));
        QCOMPARE(status_of(window, 0), QStringLiteral("Skipped (removed)"));
        QCOMPARE(read_all(file), QByteArray("good bytes"));
        QVERIFY(
            read_app_log().contains(QStringLiteral("skip kept file: path='%1' (another row still uses it)").arg(file)));
        QVERIFY(read_all(m3u8).contains("Noise Band - Static.m4a"));
        SETTLE(started);
    } else if (scenario == QLatin1String("skipped then rescued")) {
        QVERIFY(QFile::remove(file));
        const Track other = make_track(QStringLiteral("Other"));
        load_table(window,
                   {failed_result(track, {make_candidate("aacNoise01", 0.7)}),
                    downloaded_result(other, out.write(QStringLiteral("Road Trip/Noise Band - Other.m4a")))},
                   {failed_row("403"), done_row("Noise Band - Other.m4a")});
        QVERIFY(press_alternatives(run_section, 0));
        QVERIFY(press(panel->resolve_items[0].btn_download));
        // While it downloads: the other row's item, then this row's again, and Skip Song on it.
        QVERIFY(press_alternatives(run_section, 1));
        QVERIFY(press_alternatives(run_section, 0));
        QVERIFY(press(panel->resolve_items[0].btn_skip));
        SETTLE(started);
        QTRY_COMPARE_WITH_TIMEOUT(status_of(window, 0), QStringLiteral("Done (manual override)"), LONG_WAIT_MS);
        QVERIFY(QFile::exists(file));
        QVERIFY(!window.run_section()->model()->results().value(0).removed);
        QVERIFY2(read_all(m3u8).contains("Noise Band - Static.m4a"), read_all(m3u8).constData());
    } else {
        // An earlier run's pair; this table never wrote a playlist.
        const QByteArray earlier = "#EXTM3U\r\n#EXTPLAYLIST:Road Trip\r\nNoise Band - Static.m4a\r\n";
        out.write(QStringLiteral("Road Trip/Road Trip.m3u8"), earlier);
        out.write(QStringLiteral("Road Trip/Road Trip.m3u"), "\xEF\xBB\xBF" + earlier);
        load_table(window, {downloaded_result(track, file)}, {done_row("Noise Band - Static.m4a")});
        QVERIFY(press_alternatives(run_section, 0));
        QVERIFY(press(panel->resolve_items[0].btn_skip));
        SETTLE(started);
        QVERIFY(!QFile::exists(file)); // the row's own file: the person asked for it
        QCOMPARE(read_all(m3u8), earlier);
        QCOMPARE(read_all(m3u), "\xEF\xBB\xBF" + earlier);
    }
}

QTEST_MAIN(TestResolutionPanel)
#include "test_resolution_panel.moc"
