// The window runs a batch: Start's checks, the live table, the summary, Stop,
// Clear and closing during a download, against the loopback fake service with
// the real search client, real FFmpeg and a stand-in yt-dlp.

#include "core/platform/settings.h"
#include "support/fake_innertube.h"
#include "support/fake_tools.h"
#include "support/renamed_state_texts.h"
#include "support/run_table.h"
#include "support/scripted_dialogs.h"
#include "support/temp_tree.h"
#include "support/widget_driver.h"
#include "ui/main_window.h"
#include "ui/thread_shutdown.h"

#include <QBuffer>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QSlider>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <optional>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

// Encodes a width by height image as JPEG bytes in memory at quality 90. Each channel of a pixel
// is computed from its coordinates, so the picture is not one flat colour. For example, pixel (10,
// 3) gets red 70, green 15 and blue 30. The full run serves these bytes as the first track's
// thumbnail, and the test later expects them to turn into that row's icon.
QByteArray jpeg_bytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, (x * y) % 256));
    // QBuffer writes into the QByteArray it wraps. The buffer must be open for writing before
    // QImage::save can put the encoded bytes into it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// Builds the text of an export with the five header columns the window reads, then one line per
// row. Fields are joined with bare commas and are never quoted, so a field must not hold a comma,
// a quote or a line break. For example, {{"A", "B", "", "P", "1000"}} adds "A,B,,P,1000\n" after
// the header.
QString csv_of(const QList<QStringList> &rows)
{
    QString text = QStringLiteral("Track name,Artist name,Album,Playlist name,Duration (ms)\n");
    for (const QStringList &row : rows)
        text += row.join(QLatin1Char(',')) + QLatin1Char('\n');
    return text;
}

// The checks' answer with no errors and no warnings, so Start goes on without a preflight dialog.
// It carries one detail entry for yt-dlp.
PreflightCheckResult clean_preflight()
{
    PreflightCheckResult result;
    result.details.set(QStringLiteral("yt-dlp"), QStringLiteral("fake"));
    return result;
}

// Returns the first recorded message box with this exact title, or nullptr when none was shown.
// The pointer points into dialogs.messages, so hold it only while that list is neither cleared nor
// grown.
const ScriptedDialogs::Shown *find_message(const ScriptedDialogs &dialogs, const QString &title)
{
    for (const auto &shown : dialogs.messages)
        if (shown.title == title)
            return &shown;
    return nullptr;
}

// A search that waits until the test lets it go, then finds nothing.
class HeldSearch : public SearchClient
{
public:
    // A search client whose every call blocks until the test hands out a permit.
    explicit HeldSearch(QSemaphore &release) : _release(release) { }
    // Runs on the worker's thread. Each call takes one permit from the semaphore and then returns
    // no answers, so the track ends up as no match. status_colours releases 100 permits at the
    // end, enough for this search and any that follow it in the run.
    QList<SearchAnswer> search(const QString &, const QString &, int) override
    {
        _release.acquire();
        return {};
    }

private:
    // A reference, not a copy. The semaphore must outlive the client, and every client made by the
    // factory shares the same one.
    QSemaphore &_release;
};

} // namespace

// Qt Test runs each private slot as a test case. A slot with a _data partner runs once per data
// row, and init runs before each case.
class TestWindowRun : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempTree> _tree;

private Q_SLOTS:
    // Each case gets a fresh temporary tree. The tree object is replaced here, and the old tree is
    // released with it.
    void init()
    {
        _tree = std::make_unique<TempTree>();
        // HOME points into the tree, so the settings read and written by the window
        // (home/.local/share/tunwick/settings.json, as the first case writes it) belong to this
        // case alone.
        qputenv("HOME", _tree->mkdir(QStringLiteral("home")).toUtf8());
    }

    // Choices restored into sections that were never opened: Start takes
    // them, a save keeps them, and opening the sections shows them.
    void unopened_sections_keep_their_restored_choices()
    {
        // The settings file is written before the window is built, so the window restores it while
        // it is being constructed. The file has no eq_enabled key, yet the settings saved below
        // are expected to hold it as true.
        _tree->write(QStringLiteral("home/.local/share/tunwick/settings.json"),
                     "{\"yt_dlp_path\": \"/opt/yt/yt-dlp\", \"ffmpeg_path\": \"/opt/ff/ffmpeg\", "
                     "\"tools_update_check\": false, \"eq_bass_gain\": 5, \"eq_normalize\": true}");
        ScriptedDialogs dialogs;
        MainWindow window;
        // Neither section exists yet, since their buttons have not been pressed. The restored
        // choices therefore live outside any widget until the sections are opened.
        QVERIFY(!window.tool_paths_section() && !window.equalizer_section());
        // The checks are handed the tools Start found; they stop the run there.
        std::optional<QString> checked_yt_dlp;
        std::optional<QString> checked_ffmpeg;
        // Captures, by reference, the two tool paths Start hands to the checks. The error it
        // returns makes Start stop at the "Preflight errors" box before any worker is made.
        window.run_controller()->preflight_runner = [&](const std::optional<QString> &yt_dlp,
                                                        const std::optional<QString> &ffmpeg) {
            checked_yt_dlp = yt_dlp;
            checked_ffmpeg = ffmpeg;
            PreflightCheckResult result;
            result.errors << QStringLiteral("stopped by the test");
            return result;
        };
        window.show();
        SourceSection *source = window.source_section();
        QVERIFY(type_into(source->ed_csv(),
                          _tree->write(QStringLiteral("one.csv"),
                                       csv_of({{"Song One", "Band", "Album", "Trip", "200000"}}).toUtf8())));
        QVERIFY(type_into(source->ed_out(), _tree->mkdir(QStringLiteral("out"))));
        QVERIFY(press(window.run_section()->btn_start()));
        QTRY_VERIFY(find_message(dialogs, QStringLiteral("Preflight errors")));
        // Start found the restored paths even though no field on screen held them.
        QCOMPARE(checked_yt_dlp, std::optional<QString>(QStringLiteral("/opt/yt/yt-dlp")));
        QCOMPARE(checked_ffmpeg, std::optional<QString>(QStringLiteral("/opt/ff/ffmpeg")));

        // Any save writes them again as they were restored.
        QVERIFY(press(source->rb_mp3()));
        // Each default passed to value() is the opposite of the value the check expects. A key
        // that went missing from the saved file therefore fails its check instead of passing by
        // chance. For example, tools_update_check defaults to true but must read false.
        const SettingsMap stored = load_settings();
        QCOMPARE(stored.value("yt_dlp_path", std::string()), std::string("/opt/yt/yt-dlp"));
        QCOMPARE(stored.value("ffmpeg_path", std::string()), std::string("/opt/ff/ffmpeg"));
        QCOMPARE(stored.value("tools_update_check", true), false);
        QCOMPARE(stored.value("eq_enabled", false), true);
        QCOMPARE(stored.value("eq_normalize", false), true);
        QCOMPARE(stored.value("eq_bass_gain", 0), 5);
        QCOMPARE(stored.value("format", std::string()), std::string("mp3"));

        // Opening the equalizer builds its section, and the section must show the restored values.
        QVERIFY(press(window.btn_equalizer()));
        const EqualizerSection *equalizer = window.equalizer_section();
        QVERIFY(equalizer->cb_eq_enabled()->isChecked());
        QVERIFY(equalizer->cb_eq_normalize()->isChecked());
        QCOMPARE(equalizer->slider_bass()->value(), 5);
        // A gain of 5 is shown with its sign and unit, as "+5 dB".
        QCOMPARE(equalizer->lbl_bass_value()->text(), QStringLiteral("+5 dB"));
        // The bass slider is expected to be usable, together with the checked enable box.
        QVERIFY(equalizer->slider_bass()->isEnabled());
        QVERIFY(press(window.btn_advanced()));
        // The tool paths section only exists after its button has been pressed.
        const ToolPathsSection *tools = window.tool_paths_section();
        QCOMPARE(tools->ed_ytdlp()->text(), QStringLiteral("/opt/yt/yt-dlp"));
        QCOMPARE(tools->ed_ffmpeg()->text(), QStringLiteral("/opt/ff/ffmpeg"));
        QVERIFY(!tools->cb_update_check()->isChecked());
    }

    // Two rows for the full run: once with the texts as shipped, and once with RenamedStateTexts
    // in place. Every check that goes by the state (colours, results, summary, playlist) must come
    // out the same in both.
    void full_run_fills_table_and_summary_data()
    {
        QTest::addColumn<bool>("renamed");
        QTest::newRow("texts_as_shipped") << false;
        // The rows' colours, the summary and the playlists go by the tracks'
        // states: other words for the states change none of them.
        QTest::newRow("texts_renamed") << true;
    }

    void full_run_fills_table_and_summary()
    {
        QFETCH(bool, renamed);
        // Built only for the renamed row, and kept alive until the function returns. The status
        // texts expected below switch on the same flag.
        std::optional<RenamedStateTexts> renamed_texts;
        if (renamed)
            renamed_texts.emplace();
        FakeYouTubeService service;
        service.export_environment();
        FakeInnerTube innertube(service);
        const QString clip = _tree->path(QStringLiteral("clip.m4a"));
        // A one-second AAC noise clip, made with the real FFmpeg. fake-yt-dlp hands this clip over
        // as the downloaded media.
        QVERIFY(make_noise_clip(clip, 1.0, {QStringLiteral("-c:a"), QStringLiteral("aac")}));
        // Row one and row three get search answers below, but row two gets none, so row two must
        // end as no match. The durations line up with the answers: 200000 ms is 3:20 and 180000 ms
        // is 3:00.
        const QList<QStringList> rows = {{"Song One", "Band", "Album", "Trip", "200000"},
                                         {"Nothing Like It", "Nobody", "", "Trip", "100000"},
                                         {"Song Three", "Band", "Album", "Trip", "180000"}};
        const QString csv = _tree->write(QStringLiteral("list.csv"), csv_of(rows).toUtf8());
        // Answers are keyed by the query text (title and artist joined) and by the filter. Only
        // the "songs" filter answers for these two tracks.
        innertube.add_answers(QStringLiteral("Song One Band"), QStringLiteral("songs"),
                              {FakeAnswer{QStringLiteral("vid00000001"),
                                          QStringLiteral("Song One"),
                                          {Artist{QStringLiteral("Band"), QStringLiteral("UCband")}},
                                          QStringLiteral("Album"),
                                          QStringLiteral("3:20"),
                                          QString()}});
        innertube.add_answers(QStringLiteral("Song Three Band"), QStringLiteral("songs"),
                              {FakeAnswer{QStringLiteral("vid00000003"),
                                          QStringLiteral("Song Three"),
                                          {Artist{QStringLiteral("Band"), QStringLiteral("UCband")}},
                                          QStringLiteral("Album"),
                                          QStringLiteral("3:00"),
                                          QString()}});
        // The thumbnail is looked up by video id and size name. A small JPEG is enough for it to
        // become the row's icon.
        service.add_thumbnail(QStringLiteral("vid00000001"), QStringLiteral("maxresdefault"), jpeg_bytes(120, 90));

        // The stand-in yt-dlp delivers the clip on its first run (track one)
        // and fails every later run (track three fails after all its attempts).
        const QString runs = _tree->mkdir(QStringLiteral("runs"));
        qputenv("FAKE_YTDLP_LOG", runs.toUtf8());
        qputenv("FAKE_YTDLP_SUCCEED_AT", "1");
        qputenv("FAKE_YTDLP_MEDIA", clip.toUtf8());
        qputenv("FAKE_YTDLP_EXT", "m4a");
        // The error text every failing run writes. Row three's cause "Video unavailable" is read
        // from this text.
        qputenv("FAKE_YTDLP_STDERR", "ERROR: [youtube] vid00000003: Video unavailable");
        const QString ffmpeg_runs = _tree->mkdir(QStringLiteral("ffmpeg-runs"));
        // fake-ffmpeg records the arguments of each of its runs under this folder, and
        // recorded_runs reads them back.
        qputenv("FAKE_FFMPEG_LOG", ffmpeg_runs.toUtf8());

        ScriptedDialogs dialogs;
        MainWindow window;
        SourceSection *source = window.source_section();
        RunSection *run_section = window.run_section();
        RunController *controller = window.run_controller();
        controller->preflight_runner = [](const auto &, const auto &) { return clean_preflight(); };
        // Every sleep the worker asks for returns at once, so retries and pacing add no real time
        // to the test.
        controller->configure_worker = [](PipelineWorker *worker) { worker->set_sleep_function([](double) {}); };
        window.show();
        QVERIFY(type_into(source->ed_csv(), csv));
        const QString out = _tree->path(QStringLiteral("out"));
        QVERIFY(type_into(source->ed_out(), out));
        // The advanced section is opened only to type the two tool paths and is then closed again.
        // The paths must still reach the run after it closes.
        QVERIFY(press(window.btn_advanced()));
        ToolPathsSection *tool_paths = window.tool_paths_section();
        QVERIFY(type_into(tool_paths->ed_ytdlp(), fake_tool(QStringLiteral("fake-yt-dlp"))));
        QVERIFY(type_into(tool_paths->ed_ffmpeg(), fake_tool(QStringLiteral("fake-ffmpeg"))));
        QVERIFY(press(window.btn_advanced()));
        // Turns on the .m3u8 playlist, which is checked below at out/Trip/Trip.m3u8.
        QVERIFY(press(source->cb_m3u8()));
        QVERIFY(press(window.btn_equalizer()));
        EqualizerSection *equalizer = window.equalizer_section();
        QVERIFY(press(equalizer->cb_eq_enabled()));
        // A bass gain of 4, with the equalizer enabled, must show up as an -af filter in one of
        // the conversions.
        QVERIFY(slide(equalizer->slider_bass(), 4));
        QVERIFY(press(window.btn_equalizer()));

        QVERIFY(press(run_section->btn_start()));
        // The worker is made when Start's checks pass. The loop spins until it exists.
        QTRY_VERIFY(controller->worker());
        QVERIFY(!run_section->btn_start()->isEnabled());
        QVERIFY(run_section->btn_stop()->isEnabled());
        // The table is filled from the CSV when the run starts, with one row per track.
        QCOMPARE(run_section->model()->rowCount(), 3);
        // Column 1 shows "Artist — Title".
        QCOMPARE(cell_text(run_section, 1, 1), QStringLiteral("Nobody — Nothing Like It"));
        // The title's tooltip gives the row's details from the export.
        QCOMPARE(cell_tooltip(run_section, 0, 1), QStringLiteral("Band — Song One\nAlbum: Album"));
        // A row's action stays off until that row has finished.
        QVERIFY(!run_section->_row_action_is_enabled(0));
        QCOMPARE(run_section->progress()->maximum(), 3);
        // Clear cannot be pressed while a run is in progress.
        QVERIFY(!press(run_section->btn_clear()));
        QCOMPARE(run_section->model()->rowCount(), 3);

        // The whole three-track run, retries included, gets up to two minutes.
        QTRY_VERIFY_WITH_TIMEOUT(find_message(dialogs, QStringLiteral("Download Summary")), 120000);
        // The worker is dropped at the end of the run, and Start is enabled again.
        QVERIFY(!controller->worker());
        QVERIFY(run_section->btn_start()->isEnabled());
        QCOMPARE(run_section->lbl_log()->text(), QStringLiteral("All tasks finished."));
        QCOMPARE(run_section->progress()->value(), 3);
        // Column 2 is the status. The renamed texts add a mark and capitals, but the arrow and the
        // file name stay the same.
        QCOMPARE(cell_text(run_section, 0, 2),
                 renamed ? QStringLiteral("× DONE → Band - Song One.m4a")
                         : QStringLiteral("Done → Band - Song One.m4a"));
        // A finished track colours both its status and its title green.
        QCOMPARE(cell_colour(run_section, 0, 2), GREEN);
        QCOMPARE(cell_colour(run_section, 0, 1), GREEN);
        QCOMPARE(cell_text(run_section, 1, 2),
                 renamed ? QStringLiteral("× SKIPPED (NO GOOD MATCH)") : QStringLiteral("Skipped (no good match)"));
        QCOMPARE(cell_colour(run_section, 1, 1), YELLOW);
        QCOMPARE(cell_text(run_section, 2, 2),
                 renamed ? QStringLiteral("× FAIL: Video unavailable") : QStringLiteral("Fail: Video unavailable"));
        QCOMPARE(cell_colour(run_section, 2, 2), RED);
        // The stored states are the same for both data rows, whatever words are shown.
        QCOMPARE(run_section->model()->results().value(0).state, TrackState::Done);
        QCOMPARE(run_section->model()->results().value(1).state, TrackState::NoMatch);
        QCOMPARE(run_section->model()->results().value(2).state, TrackState::Failed);
        // After the run, every row's action is enabled, including the skipped and failed ones.
        for (int row = 0; row < 3; ++row)
            QVERIFY(run_section->_row_action_is_enabled(row));
        // The cover became the row's icon and is not kept in the stored record.
        QVERIFY(row_icon(run_section, 0).cacheKey() != window.look().default_track_icon.cacheKey());
        // The cover's bytes are dropped from the stored result once they have become the icon.
        QVERIFY(!run_section->model()->results().value(0).cover_bytes);
        // The last playlist name comes from the CSV's Playlist name column.
        QCOMPARE(controller->last_playlist_name.value_or(QString()), QStringLiteral("Trip"));

        const auto *summary = find_message(dialogs, QStringLiteral("Download Summary"));
        // Only the start of the summary is compared up to the opening bracket, because the failure
        // cause comes next. The counts are 3 requested, then 1 each for downloaded, skipped and
        // failed.
        QVERIFY(summary->text.startsWith(
            QStringLiteral("Tracks requested: 3\nDownloaded: 1\nSkipped (no confident match): 1\nFailed (errors): 1\n\n"
                           "Skipped examples:\n - Nobody — Nothing Like It (No confident match)\n\nFailed downloads:\n "
                           "- Band — Song Three (")));
        QVERIFY(summary->text.endsWith(QStringLiteral(
            "\n\nReview alternative matches below to rescue skipped songs without rerunning the pipeline.")));

        // The playlists were rewritten from the table in the batch's form, with the real file.
        QFile m3u8(out + QStringLiteral("/Trip/Trip.m3u8"));
        QVERIFY(m3u8.open(QIODevice::ReadOnly));
        QCOMPARE(m3u8.readAll(),
                 QByteArray("#EXTM3U\n#EXTPLAYLIST:Trip\n#EXTINF:200,Band - Song One\n"
                            "#EXTALBUM:Album\nBand - Song One.m4a\n"));
        // The equalizer reached the conversion: an AAC re-encode with the filter chain.
        bool filtered = false;
        // The conversion counts as filtered if any recorded FFmpeg run has an -af argument.
        for (const QStringList &run : recorded_runs(ffmpeg_runs))
            filtered = filtered || run.contains(QStringLiteral("-af"));
        QVERIFY(filtered);
        // The tool override reached the worker.
        QVERIFY(!recorded_runs(runs).isEmpty());
        // The end of the run saved the paths, since Start allowed it.
        QVERIFY(QString::fromStdString(load_settings().dump()).contains(QStringLiteral("output_dir")));

        // For a look at the finished run: TUNWICK_TEST_SCREENSHOT_DIR=/tmp/shots.
        const QString shots = qEnvironmentVariable("TUNWICK_TEST_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            window.resize(980, 640);
            window.grab().save(shots + QStringLiteral("/finished-run.png"));
        }

        // Clear after the run: the table and CSV field empty, the output folder stays (and stays stored).
        QVERIFY(press(run_section->btn_clear()));
        QCOMPARE(run_section->model()->rowCount(), 0);
        QVERIFY(source->ed_csv()->text().isEmpty());
        QCOMPARE(source->ed_out()->text(), out);
        const std::string stored = load_settings().dump();
        // The CSV path is removed from the stored settings as well, while the output folder is
        // kept.
        QVERIFY(stored.find("csv_path") == std::string::npos);
        QVERIFY(stored.find("output_dir") != std::string::npos);
        // The fake tools read these variables from the environment, so they are removed to keep
        // them out of later cases.
        for (const char *name : {"FAKE_YTDLP_LOG", "FAKE_YTDLP_SUCCEED_AT", "FAKE_YTDLP_MEDIA", "FAKE_YTDLP_EXT",
                                 "FAKE_YTDLP_STDERR", "FAKE_FFMPEG_LOG"})
            qunsetenv(name);
    }

    // Each row describes one way Start can refuse: what is typed, what the checks return, and the
    // single box and status line expected. "CSV" and "FOLDER" are placeholders that start_checks
    // swaps for a real file or folder in the tree. An empty status means the status line must stay
    // empty.
    void start_checks_data()
    {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        // An empty CSV field is refused before any file check.
        QTest::newRow("no csv") << ""
                                << "out" << QStringList{} << QStringList{} << "Missing CSV"
                                << "Please choose a valid CSV file."
                                << "";
        // The file is never created. The text is matched only up to the path that follows it.
        QTest::newRow("missing csv") << "missing.csv"
                                     << "out" << QStringList{} << QStringList{} << "Missing CSV"
                                     << "CSV file not found: "
                                     << "";
        // An output field of spaces only counts as no output.
        QTest::newRow("no output") << "CSV"
                                   << "  " << QStringList{} << QStringList{} << "Missing Output"
                                   << "Please choose an output folder."
                                   << "";
        // The checks' errors are listed one per line, each after " - ".
        QTest::newRow("preflight errors")
            << "CSV"
            << "out" << QStringList{"yt-dlp missing", "ffmpeg missing"} << QStringList{} << "Preflight errors"
            << "Preflight failed due to:\n - yt-dlp missing\n - ffmpeg missing"
            << "Preflight errors detected. Resolve dependencies and try again.";
        // One warning leads to a Yes/No question. The No queued by the test cancels the run.
        QTest::newRow("preflight warnings refused")
            << "CSV"
            << "out" << QStringList{} << QStringList{"slow network"} << "Preflight warnings"
            << "Warnings detected:\n - slow network\n\nContinue anyway?"
            << "Start cancelled after preflight warnings.";
        // Checked before the tools: the status line still has nothing to say.
        QTest::newRow("folder as csv") << "FOLDER"
                                       << "out" << QStringList{} << QStringList{} << "CSV Error"
                                       << "The CSV path is a folder, not a file: "
                                       << "";
    }

    // Each row must end with exactly one message box, no worker, Start enabled again and an empty
    // table.
    void start_checks()
    {
        QFETCH(QString, csv);
        QFETCH(QString, out);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, warnings);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, status);
        // "CSV" becomes a valid one-row export. "FOLDER" becomes a folder named like a CSV file.
        // Any other non-empty name becomes a path in the tree that does not exist.
        if (csv == QLatin1String("CSV"))
            csv = _tree->write(QStringLiteral("a.csv"), csv_of({{"A", "B", "", "P", "1000"}}).toUtf8());
        else if (csv == QLatin1String("FOLDER"))
            csv = _tree->mkdir(QStringLiteral("folder.csv"));
        else if (!csv.isEmpty())
            csv = _tree->path(csv);
        ScriptedDialogs dialogs;
        MainWindow window;
        SourceSection *source = window.source_section();
        RunSection *run_section = window.run_section();
        RunController *controller = window.run_controller();
        // The lambda captures errors and warnings by reference. It stays valid because the window,
        // and the run it controls, end with this function.
        controller->preflight_runner = [&](const auto &, const auto &) {
            PreflightCheckResult result;
            result.errors = errors;
            result.warnings = warnings;
            result.details.set(QStringLiteral("yt-dlp"), QStringLiteral("2023.03.04"));
            result.details.set(QStringLiteral("ffmpeg"), QStringLiteral("7.0"));
            result.details.set(QStringLiteral("network"), QStringLiteral("ok"));
            return result;
        };
        // Warnings are refused by the person (Enter would go on: Yes is the default).
        if (!warnings.isEmpty())
            dialogs.answers << QMessageBox::No;
        window.show();
        QVERIFY(type_into(source->ed_csv(), csv));
        QVERIFY(type_into(source->ed_out(), out));
        QVERIFY(press(run_section->btn_start()));
        // Exactly one box is shown. Its text is compared with startsWith because some texts end
        // with a path that differs from run to run.
        QTRY_COMPARE(dialogs.messages.size(), 1);
        if (!warnings.isEmpty())
            QCOMPARE(dialogs.messages[0].default_button, QMessageBox::Yes);
        QVERIFY(!controller->worker());
        QVERIFY(run_section->btn_start()->isEnabled());
        QCOMPARE(dialogs.messages[0].title, title);
        QVERIFY2(dialogs.messages[0].text.startsWith(text), qPrintable(dialogs.messages[0].text));
        QCOMPARE(run_section->lbl_log()->text(), status);
        QCOMPARE(run_section->model()->rowCount(), 0);
    }

    // Nothing answers at YouTube Music's address: the real checks stop the
    // run with that error, and offer no tools before it, however old the
    // machine's yt-dlp is.
    void unreachable_service_stops_at_the_checks()
    {
        // Points the real checks at a loopback address where nothing is listening, so the
        // connection is refused at once. The variable is set before the window is built and stays
        // set after this case.
        qputenv("TUNWICK_YTMUSIC_URL", "http://127.0.0.1:9");
        const QString csv = _tree->write(QStringLiteral("a.csv"), csv_of({{"A", "B", "", "P", "1000"}}).toUtf8());
        const QString out = _tree->path(QStringLiteral("out"));
        ScriptedDialogs dialogs;
        MainWindow window;
        RunSection *run_section = window.run_section();
        window.show();
        QVERIFY(type_into(window.source_section()->ed_csv(), csv));
        QVERIFY(type_into(window.source_section()->ed_out(), out));
        QVERIFY(press(run_section->btn_start()));
        // With no preflight_runner set, the real checks run, and they get up to a minute.
        QTRY_VERIFY_WITH_TIMEOUT(find_message(dialogs, QStringLiteral("Preflight errors")), 60000);
        QCOMPARE(dialogs.messages.size(), 1);
        const QString text = dialogs.messages[0].text;
        QVERIFY2(text.startsWith(QStringLiteral("Preflight failed due to:\n")), qPrintable(text));
        // The error names both the host and the port that refused the connection.
        QVERIFY2(text.contains(
                     QStringLiteral("\n - No connection to YouTube Music: the connection to 127.0.0.1:9 was refused")),
                 qPrintable(text));
        QVERIFY(!window.run_controller()->worker());
        QVERIFY(run_section->btn_start()->isEnabled());
        QCOMPARE(run_section->model()->rowCount(), 0);
        // Failed checks leave the output folder uncreated.
        QVERIFY(!QFileInfo::exists(out));
    }

    // 500 tracks in one playlist must trigger the risk question before any worker starts. The
    // queued No cancels the run.
    void risk_warning_for_large_batch()
    {
        QList<QStringList> rows;
        for (int i = 0; i < 500; ++i)
            rows << QStringList{QStringLiteral("Song %1").arg(i), QStringLiteral("Band"), QString(),
                                QStringLiteral("Big"), QStringLiteral("1000")};
        ScriptedDialogs dialogs;
        dialogs.answers = {QMessageBox::No};
        MainWindow window;
        SourceSection *source = window.source_section();
        RunSection *run_section = window.run_section();
        RunController *controller = window.run_controller();
        controller->preflight_runner = [](const auto &, const auto &) { return PreflightCheckResult{}; };
        window.show();
        QVERIFY(type_into(source->ed_csv(), _tree->write(QStringLiteral("big.csv"), csv_of(rows).toUtf8())));
        QVERIFY(type_into(source->ed_out(), _tree->path(QStringLiteral("out"))));
        QVERIFY(press(run_section->btn_start()));
        QTRY_VERIFY(find_message(dialogs, QStringLiteral("YouTube risk warning")));
        QVERIFY(!controller->worker());
        QVERIFY(run_section->btn_start()->isEnabled());
        const auto *risk = find_message(dialogs, QStringLiteral("YouTube risk warning"));
        // The expected text is built from the same profile function the window uses, for 500
        // tracks with false as its second argument. The profile must have both a warning and a
        // reason.
        const YouTubeMitigationProfile profile = youtube_batch_mitigation(500, false);
        QVERIFY(profile.warning && profile.reason);
        // The reason is shown with a capital first letter and the rest in lower case: "ABC def"
        // would read "Abc def".
        const QString reason = profile.reason->left(1).toUpper() + profile.reason->mid(1).toLower();
        QCOMPARE(risk->text,
                 *profile.warning + QStringLiteral("\n\nReason: ") + reason
                     + QStringLiteral(".\n\nAt the pace YouTube allows (about 250 downloads an hour without "
                                      "cookies), this takes about 3 h 50 min for 500 tracks.\n\nContinue with "
                                      "automatic throttling enabled?"));
        QCOMPARE(run_section->lbl_log()->text(), QStringLiteral("Start cancelled after YouTube risk warning."));
    }

    // The export is replaced while the checks run. The run must keep to the tracks read when Start
    // was pressed.
    void csv_changed_during_the_checks_leaves_the_run_as_started()
    {
        FakeYouTubeService service;
        service.export_environment();
        FakeInnerTube innertube(service); // no answers: every track is skipped
        const QString csv = _tree->write(QStringLiteral("mix.csv"),
                                         csv_of({{QStringLiteral("Song A"), QStringLiteral("Band"), QString(),
                                                  QStringLiteral("Mix"), QStringLiteral("1000")},
                                                 {QStringLiteral("Song B"), QStringLiteral("Band"), QString(),
                                                  QStringLiteral("Mix"), QStringLiteral("1000")}})
                                             .toUtf8());
        ScriptedDialogs dialogs;
        MainWindow window;
        SourceSection *source = window.source_section();
        RunSection *run_section = window.run_section();
        RunController *controller = window.run_controller();
        // The person saves another export over the file while the tools are checked.
        controller->preflight_runner = [&](const auto &, const auto &) {
            // This runs inside the checks, after Start has read the CSV, and overwrites the file
            // with a single different track.
            QFile file(csv);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(csv_of({{QStringLiteral("Other Song"), QStringLiteral("Someone"), QString(),
                                    QStringLiteral("Other List"), QStringLiteral("1000")}})
                               .toUtf8());
            return PreflightCheckResult{};
        };
        controller->configure_worker = [](PipelineWorker *worker) { worker->set_sleep_function([](double) {}); };
        window.show();
        QVERIFY(type_into(source->ed_csv(), csv));
        const QString out = _tree->path(QStringLiteral("out"));
        QVERIFY(type_into(source->ed_out(), out));
        QVERIFY(press(run_section->btn_start()));
        QTRY_VERIFY_WITH_TIMEOUT(find_message(dialogs, QStringLiteral("Download Summary")), 60000);

        // The run went through the tracks the table shows, into their playlist's folder.
        const QString summary = find_message(dialogs, QStringLiteral("Download Summary"))->text;
        // Two tracks requested, and both skipped, since the service has no answers. These are the
        // tracks of the original file.
        QVERIFY2(
            summary.startsWith(QStringLiteral("Tracks requested: 2\nDownloaded: 0\nSkipped (no confident match): 2\n"
                                              "Failed (errors): 0\n")),
            qPrintable(summary));
        QVERIFY2(!summary.contains(QLatin1String("Other Song")), qPrintable(summary));
        QCOMPARE(run_section->model()->rowCount(), 2);
        QCOMPARE(cell_text(run_section, 1, 1), QStringLiteral("Band — Song B"));
        QCOMPARE(cell_text(run_section, 1, 2), QStringLiteral("Skipped (no good match)"));
        // The playlist folder is named after the original export, and nothing is created for the
        // replacing file.
        QVERIFY(QFileInfo(QDir(out).filePath(QStringLiteral("Mix"))).isDir());
        QVERIFY(!QFileInfo::exists(QDir(out).filePath(QStringLiteral("Other List"))));
    }

    void stop_after_third_of_ten()
    {
        FakeYouTubeService service;
        service.export_environment();
        FakeInnerTube innertube(service); // no answers: every track is skipped
        QList<QStringList> rows;
        for (int i = 0; i < 10; ++i)
            rows << QStringList{QStringLiteral("Song %1").arg(i), QStringLiteral("Band"), QString(),
                                QStringLiteral("Ten"), QStringLiteral("1000")};
        ScriptedDialogs dialogs;
        MainWindow window;
        SourceSection *source = window.source_section();
        RunSection *run_section = window.run_section();
        RunController *controller = window.run_controller();
        controller->preflight_runner = [](const auto &, const auto &) { return PreflightCheckResult{}; };
        // The run holds still as the third track reports, until Stop has been pressed.
        QSemaphore third_reported;
        // A two-semaphore handshake. The worker signals that it has reached the third row, then
        // blocks until the GUI thread has pressed Stop.
        QSemaphore stop_pressed;
        controller->configure_worker = [&](PipelineWorker *worker) {
            worker->set_sleep_function([](double) {});
            QObject::connect(
                worker, &PipelineWorker::sig_row_status, worker,
                [&](int row) {
                    // Rows are zero-based, so row 2 is the third track.
                    if (row == 2) {
                        third_reported.release();
                        stop_pressed.acquire();
                    }
                },
                Qt::DirectConnection);
        };
        window.show();
        QVERIFY(type_into(source->ed_csv(), _tree->write(QStringLiteral("ten.csv"), csv_of(rows).toUtf8())));
        QVERIFY(type_into(source->ed_out(), _tree->path(QStringLiteral("out"))));
        QVERIFY(press(run_section->btn_start()));
        // qWaitFor keeps the event loop running while it polls, so the window goes on taking the
        // worker's reports until the handshake arrives.
        QVERIFY(QTest::qWaitFor([&] { return third_reported.tryAcquire(); }, 60000));
        QVERIFY(press(run_section->btn_stop()));
        QCOMPARE(run_section->lbl_log()->text(), QStringLiteral("Stopping…"));
        // Once is enough: Stop waits greyed out for the track in progress.
        QVERIFY(!run_section->btn_stop()->isEnabled());
        QVERIFY(!run_section->btn_start()->isEnabled());
        // Lets the blocked worker go on. It finishes the third row and then sees Stop before
        // starting the fourth.
        stop_pressed.release();
        QTRY_VERIFY_WITH_TIMEOUT(find_message(dialogs, QStringLiteral("Download Summary")), 60000);
        QCOMPARE(run_section->lbl_log()->text(), QStringLiteral("Stopped (partial results saved)."));
        const QString summary = find_message(dialogs, QStringLiteral("Download Summary"))->text;
        // Rows 0 to 2 were skipped, so 3 are counted, and the other 10 − 3 = 7 tracks are pending.
        QVERIFY2(
            summary.startsWith(QStringLiteral("Tracks requested: 10\nDownloaded: 0\nSkipped (no confident match): 3\n"
                                              "Failed (errors): 0\nPending (not processed): 7\n")),
            qPrintable(summary));
        // The rows the run never reached say so.
        QCOMPARE(cell_text(run_section, 2, 2), QStringLiteral("Skipped (no good match)"));
        for (int row = 3; row < 10; ++row)
            QCOMPARE(cell_text(run_section, row, 2), QStringLiteral("Not started"));
        QVERIFY(run_section->btn_start()->isEnabled());
        QVERIFY(!run_section->btn_stop()->isEnabled());
        // A row that was never started offers no action, while a row that was skipped does.
        QVERIFY(!run_section->_row_action_is_enabled(3));
        QVERIFY(run_section->_row_action_is_enabled(2));
    }

    void table_follows_the_run_until_the_person_scrolls_away()
    {
        FakeYouTubeService service;
        service.export_environment();
        FakeInnerTube innertube(service); // no answers: every track is skipped
        QList<QStringList> rows;
        for (int i = 0; i < 40; ++i)
            rows << QStringList{QStringLiteral("Song %1").arg(i), QStringLiteral("Band"), QString(),
                                QStringLiteral("Forty"), QStringLiteral("1000")};
        ScriptedDialogs dialogs;
        MainWindow window;
        SourceSection *source = window.source_section();
        RunSection *run_section = window.run_section();
        QTableView *table = run_section->table();
        RunController *controller = window.run_controller();
        controller->preflight_runner = [](const auto &, const auto &) { return PreflightCheckResult{}; };
        // The run holds still as the row `hold_at` reports, until the test lets it go on.
        std::atomic<int> hold_at{25};
        QSemaphore reached;
        QSemaphore go_on;
        controller->configure_worker = [&](PipelineWorker *worker) {
            worker->set_sleep_function([](double) {});
            QObject::connect(
                worker, &PipelineWorker::sig_row_status, worker,
                [&](int row) {
                    if (row == hold_at.load()) {
                        reached.release();
                        go_on.acquire();
                    }
                },
                Qt::DirectConnection);
        };
        // True when the whole row lies inside the viewport. For example, with a 300 px viewport
        // and 30 px rows, a row whose top is at 270 fits (270 + 30 ≤ 300), but one at 280 does
        // not.
        const auto in_view = [table](int row) {
            const int top = table->rowViewportPosition(row);
            return top >= 0 && top + table->rowHeight(row) <= table->viewport()->height();
        };
        window.show();
        QVERIFY(type_into(source->ed_csv(), _tree->write(QStringLiteral("forty.csv"), csv_of(rows).toUtf8())));
        QVERIFY(type_into(source->ed_out(), _tree->path(QStringLiteral("out"))));
        QVERIFY(press(run_section->btn_start()));

        // The table has followed the run to its 26th row, and the status line names it.
        QVERIFY(QTest::qWaitFor([&] { return reached.tryAcquire(); }, 60000));
        // Row 25 is the 26th track. By then, rows 0 to 24 (25 tracks) have been skipped and none
        // matched.
        QTRY_VERIFY(run_section->lbl_log()->text().startsWith(QStringLiteral("Track 26 of 40: Band — Song 25")));
        QVERIFY2(run_section->lbl_log()->text().endsWith(QStringLiteral(" | Matched: 0 | Skipped: 25")),
                 qPrintable(run_section->lbl_log()->text()));
        QVERIFY(in_view(25));
        // Row 0 has scrolled out of view, which shows the table really moved with the run.
        QVERIFY(!in_view(0));

        // The person goes back to the top: the table stays there while the run goes on.
        QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
        QVERIFY(in_view(0));
        // Set before the release, so the worker holds again at row 30 and not at a row that has
        // already gone by.
        hold_at = 30;
        go_on.release();
        QVERIFY(QTest::qWaitFor([&] { return reached.tryAcquire(); }, 60000));
        QTRY_VERIFY(run_section->lbl_log()->text().startsWith(QStringLiteral("Track 31 of 40: Band — Song 30")));
        QVERIFY(in_view(0));
        QVERIFY(!in_view(30));

        // Back at the row in progress, the table follows again.
        for (int i = 0; i < 30; ++i)
            QTest::keyClick(table, Qt::Key_Down);
        QVERIFY(in_view(30));
        hold_at = 35;
        go_on.release();
        QVERIFY(QTest::qWaitFor([&] { return reached.tryAcquire(); }, 60000));
        QTRY_VERIFY(run_section->lbl_log()->text().startsWith(QStringLiteral("Track 36 of 40: Band — Song 35")));
        QVERIFY(in_view(35));

        QVERIFY(press(run_section->btn_stop()));
        QCOMPARE(run_section->lbl_log()->text(), QStringLiteral("Stopping…"));
        // -1 matches no row, so the rest of the run goes on without holding.
        hold_at = -1;
        go_on.release();
        QTRY_VERIFY_WITH_TIMEOUT(find_message(dialogs, QStringLiteral("Download Summary")), 60000);
        // Stop takes effect after row 35, so rows 36 to 39 were never started.
        QCOMPARE(cell_text(run_section, 35, 2), QStringLiteral("Skipped (no good match)"));
        QCOMPARE(cell_text(run_section, 36, 2), QStringLiteral("Not started"));
        QCOMPARE(cell_text(run_section, 39, 2), QStringLiteral("Not started"));
    }

    // YouTube limits the connection: the row waits, the run section counts
    // down with "Try now", and pressing it asks at once.
    void a_limit_is_waited_with_try_now()
    {
        FakeYouTubeService service;
        service.export_environment();
        FakeInnerTube innertube(service);
        innertube.add_answers(QStringLiteral("Song One Band"), QStringLiteral("songs"),
                              {FakeAnswer{QStringLiteral("vidOne00001"),
                                          QStringLiteral("Song One"),
                                          {Artist{QStringLiteral("Band"), QStringLiteral("UCband")}},
                                          QStringLiteral("Album"),
                                          QStringLiteral("3:20"),
                                          QString()}});
        const QString runs = _tree->mkdir(QStringLiteral("limit-runs"));
        qputenv("FAKE_YTDLP_LOG", runs.toUtf8());
        // Its own try and the one at the slower pace meet the limit; the third run gets the track.
        qputenv("FAKE_YTDLP_SUCCEED_AT", "3");
        qputenv("FAKE_YTDLP_STDERR",
                "ERROR: [youtube] vidOne00001: Video unavailable. This content isn't "
                "available, try again later. The current session has been rate-limited by "
                "YouTube for up to an hour.");
        const QString clip = _tree->path(QStringLiteral("limit-clip.m4a"));
        QVERIFY(make_noise_clip(clip, 1.0, {QStringLiteral("-c:a"), QStringLiteral("aac")}));
        qputenv("FAKE_YTDLP_MEDIA", clip.toUtf8());
        qputenv("FAKE_YTDLP_EXT", "m4a");
        // The first wait is a minute: far longer than the test waits for the track.
        const QByteArray scale = qgetenv("TUNWICK_WAIT_SCALE");
        qputenv("TUNWICK_WAIT_SCALE", "0.1");
        ScriptedDialogs dialogs;
        MainWindow window;
        SourceSection *source = window.source_section();
        RunSection *run_section = window.run_section();
        window.run_controller()->preflight_runner = [](const auto &, const auto &) { return PreflightCheckResult{}; };
        window.run_controller()->configure_worker = [](PipelineWorker *worker) {
            worker->set_sleep_function([](double) {});
        };
        window.show();
        QVERIFY(type_into(source->ed_csv(),
                          _tree->write(QStringLiteral("limited.csv"),
                                       csv_of({{"Song One", "Band", "Album", "Trip", "200000"}}).toUtf8())));
        QVERIFY(type_into(source->ed_out(), _tree->path(QStringLiteral("limited-out"))));
        QVERIFY(press(window.btn_advanced()));
        QVERIFY(type_into(window.tool_paths_section()->ed_ytdlp(), fake_tool(QStringLiteral("fake-yt-dlp"))));
        QVERIFY(press(window.btn_advanced()));
        // The button is hidden while nothing is being waited for.
        QVERIFY(!run_section->btn_try_now()->isVisible());
        QVERIFY(press(run_section->btn_start()));

        QTRY_VERIFY_WITH_TIMEOUT(run_section->btn_try_now()->isVisible(), 30000);
        QVERIFY2(run_section->lbl_wait()->text().startsWith(
                     QStringLiteral("YouTube is limiting downloads from this connection. Trying again at ")),
                 qPrintable(run_section->lbl_wait()->text()));
        // The wait text is set as plain text, so nothing in it is read as markup.
        QCOMPARE(run_section->lbl_wait()->textFormat(), Qt::PlainText);
        // The row shows the wait together with the time of the next try.
        QVERIFY(cell_text(run_section, 0, 2).startsWith(QStringLiteral("Waiting (YouTube limit): trying again at ")));
        QVERIFY(run_section->btn_stop()->isEnabled());
        QElapsedTimer pressed;
        pressed.start();
        QVERIFY(press(run_section->btn_try_now()));
        QTRY_VERIFY_WITH_TIMEOUT(find_message(dialogs, QStringLiteral("Download Summary")), 30000);
        // The summary arrived well within the time limit after the press, which shows Try now cut
        // the wait short.
        QVERIFY2(pressed.elapsed() < 30000, qPrintable(QString::number(pressed.elapsed())));
        qunsetenv("FAKE_YTDLP_LOG");
        qunsetenv("FAKE_YTDLP_SUCCEED_AT");
        qunsetenv("FAKE_YTDLP_STDERR");
        qunsetenv("FAKE_YTDLP_MEDIA");
        qunsetenv("FAKE_YTDLP_EXT");
        qputenv("TUNWICK_WAIT_SCALE", scale);

        QVERIFY(!run_section->btn_try_now()->isVisible());
        QCOMPARE(cell_text(run_section, 0, 2), QStringLiteral("Done → Band - Song One.m4a"));
        QCOMPARE(recorded_runs(runs).size(), 3);
        window.close();
    }

    // Each row pairs an error text from fake-yt-dlp with the cause the row should show. An empty
    // cause means no known cause: the row must then show the error's first words, cut at a word
    // boundary.
    void failed_rows_read_their_cause_data()
    {
        // What the stand-in yt-dlp says, and the cause the row and the summary show.
        QTest::addColumn<QString>("error_text");
        QTest::addColumn<QString>("cause");
        QTest::newRow("video unavailable")
            << "ERROR: [youtube] vidOne00001: Video unavailable. This video has been removed by the uploader"
            << "Video unavailable";
        // (YouTube's limit is no failure: the run waits, see a_limit_is_waited_with_try_now.)
        QTest::newRow("blocked") << "ERROR: unable to download video data: HTTP Error 403: Forbidden"
                                 << "Blocked by YouTube (HTTP 403)";
        QTest::newRow("disk full") << "ERROR: unable to write data: [Errno 28] No space left on device"
                                   << "Disk full";
        // Unknown: the first words, cut between two words.
        QTest::newRow("unknown and long")
            << "ERROR: [youtube] vidOne00001: Failed to extract any player response; please report this issue on "
               "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template (caused by x)"
            << "";
    }

    void failed_rows_read_their_cause()
    {
        QFETCH(QString, error_text);
        QFETCH(QString, cause);
        FakeYouTubeService service;
        service.export_environment();
        FakeInnerTube innertube(service);
        innertube.add_answers(QStringLiteral("Song One Band"), QStringLiteral("songs"),
                              {FakeAnswer{QStringLiteral("vidOne00001"),
                                          QStringLiteral("Song One"),
                                          {Artist{QStringLiteral("Band"), QStringLiteral("UCband")}},
                                          QStringLiteral("Album"),
                                          QStringLiteral("3:20"),
                                          QString()}});
        qputenv("FAKE_YTDLP_LOG", _tree->mkdir(QStringLiteral("runs")).toUtf8());
        qputenv("FAKE_YTDLP_STDERR", error_text.toUtf8());
        ScriptedDialogs dialogs;
        MainWindow window;
        SourceSection *source = window.source_section();
        RunSection *run_section = window.run_section();
        window.run_controller()->preflight_runner = [](const auto &, const auto &) { return PreflightCheckResult{}; };
        window.run_controller()->configure_worker = [](PipelineWorker *worker) {
            worker->set_sleep_function([](double) {});
        };
        window.show();
        QVERIFY(type_into(source->ed_csv(),
                          _tree->write(QStringLiteral("one.csv"),
                                       csv_of({{"Song One", "Band", "Album", "Trip", "200000"}}).toUtf8())));
        QVERIFY(type_into(source->ed_out(), _tree->path(QStringLiteral("out"))));
        QVERIFY(press(window.btn_advanced()));
        QVERIFY(type_into(window.tool_paths_section()->ed_ytdlp(), fake_tool(QStringLiteral("fake-yt-dlp"))));
        QVERIFY(press(window.btn_advanced()));
        QVERIFY(press(run_section->btn_start()));
        QTRY_VERIFY_WITH_TIMEOUT(find_message(dialogs, QStringLiteral("Download Summary")), 120000);
        qunsetenv("FAKE_YTDLP_LOG");
        qunsetenv("FAKE_YTDLP_STDERR");

        // The whole error: on hover, and in the row's details.
        const QString whole = run_section->model()->results().value(0).error.value_or(QString());
        QVERIFY2(whole.contains(error_text), qPrintable(whole));
        QCOMPARE(cell_tooltip(run_section, 0, 2), whole);
        QCOMPARE(cell_colour(run_section, 0, 2), RED);
        const QString cell_shown = cell_text(run_section, 0, 2);
        QString shown = cell_shown;
        QVERIFY(shown.startsWith(QStringLiteral("Fail: ")));
        // Removes the 6 characters of "Fail: ", leaving only the cause.
        shown.remove(0, 6);
        if (!cause.isEmpty()) {
            QCOMPARE(shown, cause);
        } else {
            // Never cut inside a word: what is shown ends where a word of the error ends.
            QVERIFY2(shown.endsWith(QChar(0x2026)) && shown.size() <= 80, qPrintable(shown));
            shown.chop(1);
            // The shown text, without its ellipsis, must be the start of the error, and the
            // error's next character must be a space. For example, "ERROR: [youtube] vidOne00001:
            // Failed…" passes only if a space follows "Failed" in the full error.
            QVERIFY2(whole.startsWith(shown) && whole.at(shown.size()) == QLatin1Char(' '), qPrintable(shown));
        }
        const QString summary = find_message(dialogs, QStringLiteral("Download Summary"))->text;
        // The summary gives the same cause as the cell, inside brackets after the track's name.
        QVERIFY2(summary.contains(QStringLiteral("Failed downloads:\n - Band — Song One (") + cell_shown.mid(6)
                                  + QStringLiteral(")")),
                 qPrintable(summary));

        // Opens the alternatives panel for row 0, where the Details button lives.
        QVERIFY(press_alternatives(run_section, 0));
        QVERIFY(press(named<QPushButton>(window.resolution_panel(), QStringLiteral("btn_resolution_details"))));
        const auto *details = find_message(dialogs, QStringLiteral("Details"));
        QVERIFY(details);
        // The details box shows the track, then the short cause, a blank line and the full error.
        QCOMPARE(details->text,
                 QStringLiteral("Band — Song One\n") + cell_shown.mid(6) + QStringLiteral("\n\n") + whole);
        window.close();
    }

    void summary_lists_five_and_counts_the_rest()
    {
        ScriptedDialogs dialogs;
        MainWindow window;
        RunController *controller = window.run_controller();
        // The table of a run of 40 tracks.
        window.run_section()->_fill_rows(QList<Track>(40));
        const auto track = [](const QString &title, const QString &artists) {
            Track t;
            t.title = title;
            t.artists = artists;
            return t;
        };
        QList<SkippedTrack> skipped;
        for (int i = 0; i < 12; ++i)
            skipped.append({track(QStringLiteral("T%1").arg(i), QStringLiteral("A")), QString(), {}});
        QList<FailedTrack> failed{{track(QStringLiteral("F"), QStringLiteral("B")), QString(200, QLatin1Char('e'))}};
        const QString text = controller->_summary_text({}, skipped, failed);
        // Only the first five skipped tracks are listed (T0 to T4). The other 12 − 5 = 7 are
        // counted on one line.
        QVERIFY(text.contains(QStringLiteral(" - A — T4 (No confident match)\n - … 7 more\n")));
        QVERIFY(!text.contains(QStringLiteral("T5")));
        // A long error without a known cause: its first 79 characters and an ellipsis, 80 in all.
        QVERIFY(text.contains(QStringLiteral(" - B — F (") + QString(79, QLatin1Char('e')) + QStringLiteral("…)")));
        // Pending is whatever is neither skipped nor failed: 40 − 12 − 1 = 27.
        QVERIFY(text.contains(QStringLiteral("Pending (not processed): 27")));
        // A fatal run of 40 tracks: nothing processed, everything pending.
        QCOMPARE(controller->_summary_text({}, {}, {}),
                 QStringLiteral("Tracks requested: 40\nDownloaded: 0\nSkipped (no confident match): 0\n"
                                "Failed (errors): 0\nPending (not processed): 40"));
    }

    void status_colours()
    {
        // A run started with Start whose search holds still, so the statuses
        // below reach the window through the worker's own signal, as a run's do.
        QSemaphore release;
        ScriptedDialogs dialogs;
        MainWindow window;
        SourceSection *source = window.source_section();
        RunSection *run_section = window.run_section();
        RunController *controller = window.run_controller();
        // Set in configure_worker, on the thread that builds the worker, and polled below until it
        // is set.
        PipelineWorker *running = nullptr;
        controller->preflight_runner = [](const auto &, const auto &) { return PreflightCheckResult{}; };
        controller->configure_worker = [&](PipelineWorker *worker) {
            running = worker;
            worker->set_sleep_function([](double) {});
            // Each search client the worker makes blocks on the shared semaphore. The run
            // therefore stays in progress while the test sends its own statuses.
            worker->set_search_client_factory([&release] { return std::make_unique<HeldSearch>(release); });
        };
        window.show();
        QVERIFY(type_into(source->ed_csv(),
                          _tree->write(QStringLiteral("one.csv"), csv_of({{"T", "A", "", "P", "1000"}}).toUtf8())));
        QVERIFY(type_into(source->ed_out(), _tree->path(QStringLiteral("out"))));
        QVERIFY(press(run_section->btn_start()));
        QTRY_VERIFY(running);
        // Emits the worker's signal from the test's thread. The short wait gives any queued
        // delivery time to reach the table before the next check.
        const auto report = [&](int row, TrackState state, const QString &detail) {
            Q_EMIT running->sig_row_status(row, state, detail);
            QTest::qWait(50);
        };
        report(0, TrackState::Failed, QStringLiteral("boom"));
        QTRY_COMPARE(cell_colour(run_section, 0, 1), RED);
        // A downloading status after a failure: uncoloured status, the title stays red.
        report(0, TrackState::Downloading, QStringLiteral("m4a"));
        QTRY_COMPARE(cell_text(run_section, 0, 2), QStringLiteral("Downloading (m4a)…"));
        // An invalid colour means the cell has no colour of its own.
        QVERIFY(!cell_colour(run_section, 0, 2).isValid());
        QCOMPARE(cell_colour(run_section, 0, 1), RED);
        // The state decides, not the words: a detail that reads like a failure is none.
        report(0, TrackState::Downloading, QStringLiteral("Fail"));
        QTRY_COMPARE(cell_text(run_section, 0, 2), QStringLiteral("Downloading (Fail)…"));
        QVERIFY(!cell_colour(run_section, 0, 2).isValid());
        // Row 5 is outside the one-row table, so the report must neither add rows nor touch row 0.
        report(5, TrackState::Done, QStringLiteral("x")); // outside the table: ignored
        QCOMPARE(run_section->model()->rowCount(), 1);
        QVERIFY(press(run_section->btn_stop()));
        // Releases enough permits for the held search, and any later one, to return so that the
        // stopped run can end.
        release.release(100);
        QTRY_VERIFY_WITH_TIMEOUT(find_message(dialogs, QStringLiteral("Download Summary")), 60000);
    }

    void closing_during_a_download_never_destroys_the_running_thread()
    {
        FakeYouTubeService service;
        service.export_environment();
        FakeInnerTube innertube(service);
        ScriptedDialogs dialogs;
        // The count of detached threads still running before the window exists. The case passes
        // once the count is back to this value.
        const int detached_before = detached_threads_running();
        {
            MainWindow window;
            // The first yt-dlp run sleeps 4 seconds, longer than close waits, so the thread is
            // still running when the window goes away.
            QVERIFY(start_slow_download(window, innertube, 4));
            window.close(); // waits up to 3 s, then stops waiting
            QVERIFY(!window.run_controller()->worker());
        } // the window is destroyed; the worker, if still running, is not
        // The detached thread ends by itself once the slow run finishes, and the count returns to
        // its earlier value.
        QTRY_COMPARE_WITH_TIMEOUT(detached_threads_running(), detached_before, 60000);
    }

    void closing_as_the_run_ends_shows_and_saves_nothing()
    {
        FakeYouTubeService service;
        service.export_environment();
        FakeInnerTube innertube(service);
        ScriptedDialogs dialogs;
        MainWindow window;
        // The run ends while the window waits for it on closing.
        QVERIFY(start_slow_download(window, innertube, 1));
        // The settings file as it was before closing, or empty when there is none yet. It must be
        // byte for byte the same afterwards.
        const QByteArray settings_before = [] {
            QFile file(settings_path());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        window.close();
        QVERIFY(!window.run_controller()->worker());
        // Gives any report still queued from the worker time to be delivered, so that a late
        // summary box or save would show up in the checks below.
        QTest::qWait(300); // whatever the worker reported is delivered now
        QVERIFY(!find_message(dialogs, QStringLiteral("Download Summary")));
        QVERIFY(dialogs.messages.isEmpty());
        QFile after(settings_path());
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), settings_before);
        // The one-track run targets playlist "S", and no playlist file may be written for it.
        QVERIFY(!QFile::exists(_tree->path(QStringLiteral("out/S/S.m3u"))));
        // Nothing keeps the program alive: no window is left open, no message box among them.
        for (QWidget *top : QApplication::topLevelWidgets())
            QVERIFY2(!top->isVisible(), top->metaObject()->className());
    }

private:
    // Starts a one-track run through the window whose first yt-dlp run takes
    // `seconds` and whose later runs fail at once; returns once that first run
    // has begun.
    bool start_slow_download(MainWindow &window, FakeInnerTube &innertube, int seconds)
    {
        // The answer is keyed by "Slow Song Band", the title and artist of the one-row CSV written
        // below.
        innertube.add_answers(QStringLiteral("Slow Song Band"), QStringLiteral("songs"),
                              {FakeAnswer{QStringLiteral("vidslow0001"),
                                          QStringLiteral("Slow Song"),
                                          {Artist{QStringLiteral("Band"), QStringLiteral("UCband")}},
                                          QString(),
                                          QStringLiteral("0:01"),
                                          QString()}});
        // An empty file that the script creates on its first run. Its appearance tells the test
        // that yt-dlp has started.
        const QString marker = _tree->path(QStringLiteral("slow-once"));
        // The script sleeps only when the marker is missing, so only the first run is slow. Every
        // run, the first included, then writes an error and exits with status 1.
        const QString slow = _tree->write(QStringLiteral("slow-yt-dlp"),
                                          QStringLiteral("#!/bin/sh\nif [ ! -e '%1' ]; then : > '%1'; sleep %2; fi\n"
                                                         "echo 'ERROR: gave up' >&2\nexit 1\n")
                                              .arg(marker, QString::number(seconds))
                                              .toUtf8(),
                                          true);
        RunController *controller = window.run_controller();
        SourceSection *source = window.source_section();
        controller->preflight_runner = [](const auto &, const auto &) { return PreflightCheckResult{}; };
        controller->configure_worker = [](PipelineWorker *worker) { worker->set_sleep_function([](double) {}); };
        window.show();
        // The steps are chained with &&, so the first one that fails stops the rest and the result
        // is false. The last step waits up to 20 seconds for the marker, that is, for the first
        // yt-dlp run to begin.
        return type_into(
                   source->ed_csv(),
                   _tree->write(QStringLiteral("slow.csv"), csv_of({{"Slow Song", "Band", "", "S", "1000"}}).toUtf8()))
            && type_into(source->ed_out(), _tree->path(QStringLiteral("out"))) && press(window.btn_advanced())
            && type_into(window.tool_paths_section()->ed_ytdlp(), slow) && press(window.run_section()->btn_start())
            && QTest::qWaitFor([&] { return QFile::exists(marker); }, 20000);
    }
};

QTEST_MAIN(TestWindowRun)
#include "test_window_run.moc"
