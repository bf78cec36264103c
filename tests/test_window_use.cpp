// The window as a person uses it: every control reached through its widget
// (mouse clicks, typed text, picked entries, keys), one whole run from typing
// the paths to rescuing a track by hand with the real yt-dlp and FFmpeg, a
// layout that never crushes the table, and fields found by their names.

#include "core/cookies/cookies_check_worker.h"
#include "core/platform/settings.h"
#include "core/search/ytmusic_match.h"
#include "support/fake_innertube.h"
#include "support/fake_tools.h"
#include "support/pipeline_fixture.h"
#include "support/run_table.h"
#include "support/scripted_dialogs.h"
#include "support/temp_tree.h"
#include "support/widget_driver.h"
#include "ui/main_window.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTableView>
#include <QToolButton>
#include <QUrlQuery>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

// Three minutes: the wait for a summary or a status in the two slots that drive the real yt-dlp
// and FFmpeg. The other waits in this file run from 5 to 60 seconds.
constexpr int LONG_WAIT_MS = 180000;

// Returns the first message with that title, or null, so the result works directly as the
// condition of QTRY_VERIFY and qWaitFor loops. The pointer addresses an entry of dialogs.messages,
// so it has to be looked up again after that list is cleared, as the rerun slot does before each
// new Start.
const ScriptedDialogs::Shown *find_message(const ScriptedDialogs &dialogs, const QString &title)
{
    for (const auto &shown : dialogs.messages)
        if (shown.title == title)
            return &shown;
    return nullptr;
}

// Reads the settings afresh on each call, so it sees what the window has just stored. A missing
// key gives the marker <absent>, which the Clear rows compare against. A string value comes back
// as its text and any other value as its dump, so a stored boolean false reads "false" and a gain
// of 3 reads "3", the forms stored_is is given.
QString stored_text(const char *key)
{
    const SettingsMap settings = load_settings();
    const auto it = settings.find(key);
    if (it == settings.end())
        return QStringLiteral("<absent>");
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

// A file that cannot be opened yields the marker <missing> rather than an empty read, and the
// marker then shows in the failure message of the comparison that uses it.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Text of the Status column of one row of the run table. The slots compare it with exact status
// strings such as "Skipped (no good match)" or "Done (manual override)".
QString status_of(const MainWindow &window, int row)
{
    return cell_text(window.run_section(), row, TrackTableModel::STATUS_COLUMN);
}

// Activates the first link of a rich-text label with the keyboard, as a
// person tabbing to it and pressing Enter would.
bool activate_link(QLabel *label)
{
    // No key is sent unless the label passes usable(); a missing or unusable label gives false. A
    // true result only says the keys went out. Whether a link opened is for the row's effect to
    // find in the scripted dialogs' opened URLs.
    if (!usable(label))
        return false;
    // Focus is set first so that the key clicks reach the label. The Tab is sent to the label
    // itself and moves onto its first link, and Return follows that link.
    label->setFocus(Qt::TabFocusReason);
    QTest::keyClick(label, Qt::Key_Tab);
    QTest::keyClick(label, Qt::Key_Return);
    return true;
}

// Everything a person can operate in the window: buttons, fields, lists,
// sliders and links.
QList<QWidget *> interactive_widgets(QWidget *root)
{
    // Every descendant is looked at, hidden ones included, so controls in closed sections and in a
    // resolution panel that is not showing count as well. every_control_has_a_row relies on this
    // to require a wiring row even for controls nobody has opened.
    QList<QWidget *> found;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        // Children whose object name starts with qt_ are Qt's own internal parts, not controls
        // placed by the window.
        if (widget->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const auto *label = qobject_cast<QLabel *>(widget);
        // A label counts only when its text holds an anchor tag, so captions and status lines are
        // left out and the link labels are kept.
        const bool link = label && label->text().contains(QLatin1String("<a "));
        // Only the direct parent is tested. A widget whose parent is a combo box or an item view
        // is skipped, while one nested a level deeper under such a control is still counted.
        if (qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget)
            || qobject_cast<QComboBox *>(widget) || qobject_cast<QSlider *>(widget) || link) {
            // The line edit inside an editable list, the corner button of the table: parts of another control.
            if (qobject_cast<QComboBox *>(widget->parentWidget())
                || qobject_cast<QAbstractItemView *>(widget->parentWidget()))
                continue;
            found << widget;
        }
    }
    return found;
}

} // namespace

// Each slot gets a fresh TempTree from init, and the table-driven slots reach it through _tree.
// The members build the fake machine with Firefox and a small CSV inside that tree.
class TestWindowUse : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempTree> _tree;

    // A made-up computer with Firefox (two profiles) and a cookie test that
    // answers at once through a stand-in yt-dlp.
    WindowEnvironment environment_with_firefox()
    {
        // Two Firefox profiles in the fake home. The combo_cookies row expects the stored choice
        // to end with a.main, the first profile listed. The combo_profile row picks b.work, the
        // second.
        _tree->write(QStringLiteral("machine/.mozilla/firefox/profiles.ini"),
                     "[Profile0]\nName=main\nPath=Profiles/a.main\n[Profile1]\nName=work\nPath=Profiles/b.work\n");
        WindowEnvironment environment;
        // The browser lookup is pointed at linux, at the fake home and at an empty process
        // environment rather than the test process's own, so it looks in the tree and not on the
        // machine running the tests.
        environment.browsers.location = LocationContext{};
        environment.browsers.location.platform = QStringLiteral("linux");
        environment.browsers.location.home_dir = _tree->path(QStringLiteral("machine"));
        environment.browsers.location.environment = QProcessEnvironment();
        // Applications are looked up under the fake home as well, in a folder that nothing here
        // creates.
        environment.browsers.system_applications_dir = _tree->path(QStringLiteral("machine/Applications"));
        // Runs for each cookie check worker the window creates. Its yt-dlp resolves to the cookie
        // probe script in the test tools directory, a path fixed at compile time, so checking a
        // cookies file is answered by that script and the machine's yt-dlp is not run.
        environment.configure_cookie_worker = [](CookiesCheckWorker *check) {
            CookieCheckOptions options;
            options.resolve_ytdlp = [] { return QStringLiteral(TUNWICK_TEST_TOOLS_DIR "/fake_ytdlp_cookie_probe.sh"); };
            check->set_check_options(options);
        };
        return environment;
    }

    // Writes a two-track CSV into the tree, named list.csv unless told otherwise, and returns its
    // full path. Both rows belong to the playlist Trip, with lengths of 200000 and 180000 ms.
    QString small_csv(const QString &name = QStringLiteral("list.csv"))
    {
        return _tree->write(name,
                            "Track name,Artist name,Album,Playlist name,Duration (ms)\n"
                            "Song One,Band,Album,Trip,200000\n"
                            "Song Two,Band,Album,Trip,180000\n");
    }

private Q_SLOTS:
    // Runs before each slot and before each data row of every_control_is_wired. Every run
    // therefore starts from an empty tree with HOME pointing into it, so anything the window keeps
    // under the home directory starts out empty.
    void init()
    {
        _tree = std::make_unique<TempTree>();
        qputenv("HOME", _tree->mkdir(QStringLiteral("home")).toUtf8());
        // Skip Song's trash, too.
        qputenv("XDG_DATA_HOME", _tree->mkdir(QStringLiteral("home/.local/share")).toUtf8());
    }

    // Supplies one data row per key of wiring_table, so every_control_is_wired runs once per
    // control, each time after a fresh init.
    void every_control_is_wired_data();
    void every_control_is_wired();
    // Builds a finished run and opens its resolution item before walking the window, then fails
    // with a list of every operable control that has no row in wiring_table.
    void every_control_has_a_row();
    void run_and_rescue_through_the_widgets();
    void rerun_against_a_refusing_service_keeps_every_file();
    void open_sections_never_crush_the_table();
    void nothing_overlaps_at_the_smallest_size();
    void fields_are_found_by_their_names();
};

namespace {

// One row of the wiring table: what a person does with the control, and what
// they then see (a dialog, a changed state, a saved setting). Both return
// false with the reason in `why`.
struct Wiring
{
    // Performs the person's action through the widgets. It returns false when a control could not
    // be found, pressed or typed into, or did not appear in time, and the slot then fails before
    // effect runs.
    std::function<bool(MainWindow &, ScriptedDialogs &, TempTree &)> use;
    // Checks what followed the action. On false, why holds the reason from the first expect that
    // failed.
    std::function<bool(MainWindow &, ScriptedDialogs &, TempTree &, QString &why)> effect;
};

// Presses the toggle only when it is not checked yet, so a section opened earlier in the same row
// stays open rather than closing again. A toggle that cannot be found gives false.
bool open_section(MainWindow &window, const char *toggle)
{
    auto *button = named<QToolButton>(&window, QLatin1String(toggle));
    return button && (button->isChecked() || press(button));
}

// Writes why only on failure. When checks are chained with &&, evaluation stops at the first false
// one, so the reason reported belongs to that check and no later check overwrites it.
bool expect(bool condition, QString &why, const QString &text)
{
    if (!condition)
        why = text;
    return condition;
}

// The reason names the title that never appeared, for example: no dialog "Missing CSV".
bool has_message(const ScriptedDialogs &dialogs, const QString &title, QString &why)
{
    return expect(find_message(dialogs, title), why, QStringLiteral("no dialog \"%1\"").arg(title));
}

// The reason carries what was actually stored, for example "format stored as <absent>" when a
// choice never reached the settings.
bool stored_is(const char *key, const QString &value, QString &why)
{
    const QString stored = stored_text(key);
    return expect(stored == value, why, QStringLiteral("%1 stored as %2").arg(QLatin1String(key), stored));
}

// Every search for the two tracks of finish_skipped_run answers with two poor
// matches of the right length: candidates, but none confident.
void answer_poorly(FakeInnerTube &innertube)
{
    // Mirrors the rows of finish_skipped_run's CSV: the same titles, the artist Band, the playlist
    // Trip and 200000 ms, which is 3:20. Every query that _query_variants makes from these fields
    // gets answers under both the songs and the videos filter.
    for (const QString &title : {QStringLiteral("Song One"), QStringLiteral("Song Two")}) {
        Track track;
        track.title = title;
        track.artists = QStringLiteral("Band");
        track.playlist = QStringLiteral("Trip");
        track.duration_ms = 200000;
        // n counts up for each title across all of its queries and both filters, so each query and
        // filter pair of that title gets its own base id.
        int n = 0;
        for (const QString &query : _query_variants(track)) {
            for (const QString &filter : {QStringLiteral("songs"), QStringLiteral("videos")}) {
                // Eleven characters, as video ids are.
                const QString id = QStringLiteral("poor%1x%2")
                                       .arg(title.size(), 2, 10, QLatin1Char('0'))
                                       .arg(++n, 3, 10, QLatin1Char('0'));
                // For "Song One" (8 characters) the first pair gives n = 1 and the base
                // poor08x001. The suffixes make poor08x001a and poor08x001b, eleven characters
                // each. Both answers carry another title and another artist, with lengths of 3:20
                // and 3:21 against the track's 3:20.
                innertube.add_answers(query, filter,
                                      {FakeAnswer{id + QLatin1Char('a'),
                                                  QStringLiteral("Quite Another Tune"),
                                                  {Artist{QStringLiteral("Somebody Else"), std::nullopt}},
                                                  QString(),
                                                  QStringLiteral("3:20"),
                                                  QString()},
                                       FakeAnswer{id + QLatin1Char('b'),
                                                  QStringLiteral("Yet Another Tune"),
                                                  {Artist{QStringLiteral("Nobody"), std::nullopt}},
                                                  QString(),
                                                  QStringLiteral("3:21"),
                                                  QString()}});
            }
        }
    }
}

// A finished run of two tracks whose only answers are poor matches: both rows
// skipped, each with one candidate. Stand-in tools, no download.
bool finish_skipped_run(MainWindow &window, ScriptedDialogs &dialogs, TempTree &tree)
{
    // Returns false at once if the CSV or output field cannot be typed into or Start cannot be
    // pressed. Both rows of this CSV have no album and 200000 ms, and the output folder is out
    // under the tree.
    if (!type_into(window.source_section()->ed_csv(),
                   tree.write(QStringLiteral("skip.csv"),
                              "Track name,Artist name,Album,Playlist name,Duration (ms)\n"
                              "Song One,Band,,Trip,200000\nSong Two,Band,,Trip,200000\n"))
        || !type_into(window.source_section()->ed_out(), tree.path(QStringLiteral("out")))
        || !press(window.run_section()->btn_start()))
        return false;
    // Waits up to a minute, processing events meanwhile, for the summary dialog that ends a run.
    // The rows' statuses are not checked here, so callers that need skipped rows depend on the
    // answers set up before the call.
    return QTest::qWaitFor([&] { return find_message(dialogs, QStringLiteral("Download Summary")) != nullptr; }, 60000);
}

// Built on the first call and kept in a function-level static, so every_control_is_wired_data,
// every_control_is_wired and every_control_has_a_row all see the same rows. Keys are object names,
// and the map's sorted order is the order in which the data rows run. No row captures test state:
// the window, dialogs and tree are passed in on each call.
std::map<QString, Wiring> &wiring_table()
{
    static std::map<QString, Wiring> table;
    if (!table.empty())
        return table;
    // Builds a row for a section toggle. The use presses the named tool button. The effect checks,
    // through the given MainWindow member function, that the panel is visible and that the toggle
    // now reads its open text ending in ▾.
    const auto toggle_row = [](const char *toggle, QFrame *(MainWindow::*panel)() const, const QString &open_text) {
        return Wiring{[toggle](MainWindow &w, ScriptedDialogs &, TempTree &) {
                          return press(named<QToolButton>(&w, QLatin1String(toggle)));
                      },
                      [panel, open_text, toggle](MainWindow &w, ScriptedDialogs &, TempTree &, QString &why) {
                          return expect((w.*panel)()->isVisible()
                                            && named<QToolButton>(&w, QLatin1String(toggle))->text() == open_text,
                                        why, QStringLiteral("section not shown"));
                      }};
    };
    table[QStringLiteral("btn_help")] =
        toggle_row("btn_help", &MainWindow::help_panel, QStringLiteral("How to export CSV ▾"));
    table[QStringLiteral("btn_equalizer")] =
        toggle_row("btn_equalizer", &MainWindow::equalizer_panel, QStringLiteral("EQUALIZER ▾"));
    table[QStringLiteral("btn_advanced")] =
        toggle_row("btn_advanced", &MainWindow::advanced_panel, QStringLiteral("Advanced Settings ▾"));
    // The effect wants exactly one opened URL, on the export service's host, so a second open or
    // an open of another site fails the row.
    table[QStringLiteral("lbl_export_link")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &) {
            return activate_link(named<QLabel>(&w, QStringLiteral("lbl_export_link")));
        },
        [](MainWindow &, ScriptedDialogs &d, TempTree &, QString &why) {
            return expect(d.opened_urls.size() == 1 && d.opened_urls[0].host() == QLatin1String("www.tunemymusic.com"),
                          why, QStringLiteral("export service not opened"));
        }};
    // The CSV written here holds only the letter x. The row shows that a path typed by hand is
    // taken up: the effect waits for the output complaint, not the CSV one.
    table[QStringLiteral("ed_csv")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &t) {
            return type_into(w.source_section()->ed_csv(), t.write(QStringLiteral("typed.csv"), "x"))
                && press(w.run_section()->btn_start());
        },
        // The typed file is what Start checks: past "Missing CSV", stopped at the empty output.
        [](MainWindow &, ScriptedDialogs &d, TempTree &, QString &why) {
            return has_message(d, QStringLiteral("Missing Output"), why);
        }};
    // The scripted file dialog hands back next_path when Browse asks for a file, so pressing
    // Browse fills the field without a real dialog. The effect compares the field with the tree
    // path and the stored csv_path with next_path, which name the same file.
    table[QStringLiteral("btn_browse_csv")] = {
        [](MainWindow &w, ScriptedDialogs &d, TempTree &t) {
            d.next_path = t.write(QStringLiteral("picked.csv"), "x");
            return press(named<QPushButton>(&w, QStringLiteral("btn_browse_csv")));
        },
        [](MainWindow &w, ScriptedDialogs &d, TempTree &t, QString &why) {
            return expect(w.source_section()->ed_csv()->text() == t.path(QStringLiteral("picked.csv")), why,
                          QStringLiteral("not filled"))
                && stored_is("csv_path", d.next_path, why)
                && expect(w.run_section()->btn_clear()->isEnabled(), why, "Clear off");
        }};
    // A CSV with only the title and artist columns is enough here. every_control_is_wired makes
    // the stubbed checks report "yt-dlp missing" for this row alone, and that is the "Preflight
    // errors" dialog the effect waits up to 10 seconds for.
    table[QStringLiteral("ed_out")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &t) {
            return type_into(w.source_section()->ed_csv(),
                             t.write(QStringLiteral("a.csv"), "Track name,Artist name\nSong,Band\n"))
                && type_into(w.source_section()->ed_out(), t.path(QStringLiteral("typed-out")))
                && press(w.run_section()->btn_start());
        },
        // Past "Missing Output": the checks ran and found errors.
        [](MainWindow &, ScriptedDialogs &d, TempTree &, QString &why) {
            return expect(QTest::qWaitFor([&] { return find_message(d, QStringLiteral("Preflight errors")); }, 10000),
                          why, QStringLiteral("no preflight"));
        }};
    // mkdir returns the new folder's path, which the scripted dialog then hands back to Browse.
    // The effect compares both the field and the stored output_dir with it.
    table[QStringLiteral("btn_browse_out")] = {
        [](MainWindow &w, ScriptedDialogs &d, TempTree &t) {
            d.next_path = t.mkdir(QStringLiteral("picked-out"));
            return press(named<QPushButton>(&w, QStringLiteral("btn_browse_out")));
        },
        [](MainWindow &w, ScriptedDialogs &d, TempTree &, QString &why) {
            return expect(w.source_section()->ed_out()->text() == d.next_path, why, QStringLiteral("not filled"))
                && stored_is("output_dir", d.next_path, why);
        }};
    // The folder is typed rather than browsed before Open is pressed. The effect wants exactly one
    // opened URL: that folder as a local file URL.
    table[QStringLiteral("btn_open_output")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &t) {
            return type_into(w.source_section()->ed_out(), t.mkdir(QStringLiteral("shown")))
                && press(named<QPushButton>(&w, QStringLiteral("btn_open_output")));
        },
        [](MainWindow &, ScriptedDialogs &d, TempTree &t, QString &why) {
            return expect(d.opened_urls == QList<QUrl>{QUrl::fromLocalFile(t.path(QStringLiteral("shown")))}, why,
                          QStringLiteral("folder not opened"));
        }};
    // Pressing mp3 must turn m4a off, since the two are exclusive, and the stored format must read
    // mp3.
    table[QStringLiteral("rb_mp3")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &) { return press(w.source_section()->rb_mp3()); },
        [](MainWindow &w, ScriptedDialogs &, TempTree &, QString &why) {
            return expect(!w.source_section()->rb_m4a()->isChecked(), why, "m4a still on")
                && stored_is("format", "mp3", why);
        }};
    // mp3 is pressed first so that pressing m4a is a real change of format. The stored m4a then
    // comes from that press and not from the starting state.
    table[QStringLiteral("rb_m4a")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &) {
            return press(w.source_section()->rb_mp3()) && press(w.source_section()->rb_m4a());
        },
        [](MainWindow &, ScriptedDialogs &, TempTree &, QString &why) { return stored_is("format", "m4a", why); }};
    // Builds a row for a plain checkbox from a SourceSection member function pointer and its
    // starting state. The effect only asks that one press flipped the box. The rows below assume
    // M3U8 starts off and plain M3U and album art start on.
    const auto check_row = [](QCheckBox *(SourceSection::*box)() const, bool initially) {
        return Wiring{
            [box](MainWindow &w, ScriptedDialogs &, TempTree &) { return press((w.source_section()->*box)()); },
            [box, initially](MainWindow &w, ScriptedDialogs &, TempTree &, QString &why) {
                return expect((w.source_section()->*box)()->isChecked() != initially, why,
                              QStringLiteral("not toggled"));
            }};
    };
    table[QStringLiteral("cb_m3u8")] = check_row(&SourceSection::cb_m3u8, false);
    table[QStringLiteral("cb_m3u_plain")] = check_row(&SourceSection::cb_m3u_plain, true);
    table[QStringLiteral("cb_album_art")] = check_row(&SourceSection::cb_album_art, true);
    // The skip box starts checked: one press must clear it and store the boolean false.
    table[QStringLiteral("cb_skip_downloaded")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &) { return press(w.source_section()->cb_skip_downloaded()); },
        [](MainWindow &w, ScriptedDialogs &, TempTree &, QString &why) {
            return expect(!w.source_section()->cb_skip_downloaded()->isChecked(), why, QStringLiteral("not toggled"))
                && stored_is("skip_downloaded", "false", why);
        }};
    // The library options: pressed or chosen, they are stored at once.
    table[QStringLiteral("cb_replaygain")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &) { return press(w.source_section()->cb_replaygain()); },
        [](MainWindow &w, ScriptedDialogs &, TempTree &, QString &why) {
            // Read back two ways: library_options must report the option on after one press, and
            // the stored boolean must read true through stored_text's dump.
            return expect(w.source_section()->library_options().replaygain, why, QStringLiteral("not toggled"))
                && stored_is("replaygain", "true", why);
        }};
    table[QStringLiteral("cb_lyrics")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &) { return press(w.source_section()->cb_lyrics()); },
        [](MainWindow &w, ScriptedDialogs &, TempTree &, QString &why) {
            return expect(w.source_section()->library_options().lyrics, why, QStringLiteral("not toggled"))
                && stored_is("lyrics", "true", why);
        }};
    // The entry is chosen by its shown text. The effect wants the ArtistAlbum layout and the
    // stored key artist-album.
    table[QStringLiteral("combo_layout")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &) {
            return choose(w.source_section()->combo_layout(), QStringLiteral("Artist / Album folders"));
        },
        [](MainWindow &w, ScriptedDialogs &, TempTree &, QString &why) {
            return expect(w.source_section()->library_options().layout == FolderLayout::ArtistAlbum, why,
                          QStringLiteral("not chosen"))
                && stored_is("folder_layout", "artist-album", why);
        }};
    // With both fields still empty, Start stops at its first check, the missing CSV.
    table[QStringLiteral("btn_start")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &) { return press(w.run_section()->btn_start()); },
        [](MainWindow &, ScriptedDialogs &d, TempTree &, QString &why) {
            return has_message(d, QStringLiteral("Missing CSV"), why);
        }};
    table[QStringLiteral("btn_stop")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &t) {
            // Fifty rows of one second each, all in the playlist Many. The row needs the run to
            // still be going when Stop becomes usable; the use waits up to 10 seconds for that and
            // then presses Stop.
            QStringList rows;
            for (int i = 0; i < 50; ++i)
                rows << QStringLiteral("Song %1,Band,,Many,1000").arg(i);
            const QString csv = t.write(QStringLiteral("many.csv"),
                                        "Track name,Artist name,Album,Playlist name,Duration (ms)\n"
                                            + rows.join(QLatin1Char('\n')).toUtf8());
            return type_into(w.source_section()->ed_csv(), csv)
                && type_into(w.source_section()->ed_out(), t.path(QStringLiteral("out")))
                && press(w.run_section()->btn_start())
                && QTest::qWaitFor([&] { return usable(w.run_section()->btn_stop()); }, 10000)
                && press(w.run_section()->btn_stop());
        },
        [](MainWindow &w, ScriptedDialogs &d, TempTree &, QString &why) {
            // After Stop the run still ends with a summary, and the status line must read the
            // stopped message. On a mismatch the reason is the text actually shown.
            return expect(QTest::qWaitFor([&] { return find_message(d, QStringLiteral("Download Summary")); }, 60000),
                          why, QStringLiteral("no summary"))
                && expect(w.run_section()->lbl_log()->text() == QLatin1String("Stopped (partial results saved)."), why,
                          w.run_section()->lbl_log()->text());
        }};
    // While YouTube limits the connection the run waits (a minute here);
    // "Try now" asks for the track at once.
    table[QStringLiteral("btn_try_now")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &t) {
            // The fake yt-dlp is driven through the process environment: each of its runs is
            // logged under try-now-runs, and runs print a 429 error naming vidOne00001, the id
            // every_control_is_wired gives Song One for this row.
            qputenv("FAKE_YTDLP_LOG", t.mkdir(QStringLiteral("try-now-runs")).toUtf8());
            qputenv("FAKE_YTDLP_STDERR", "ERROR: [youtube] vidOne00001: HTTP Error 429: Too Many Requests");
            // The third run (the one Try now asks for) gets through.
            qputenv("FAKE_YTDLP_SUCCEED_AT", "3");
            // At this scale the wait is the minute mentioned above, longer than the effect's 20
            // seconds, so the run can only end in time if Try now cuts the wait short. The effect
            // sets the scale back to 0.0005 afterwards.
            qputenv("TUNWICK_WAIT_SCALE", "0.1");
            const QString csv = t.write(QStringLiteral("limited.csv"),
                                        "Track name,Artist name,Album,Playlist name,Duration (ms)\n"
                                        "Song One,Band,,Trip,200000\n");
            // The fake yt-dlp path is typed under Advanced, which is closed again before the CSV
            // and output are typed. The use then waits up to 30 seconds for Try now to appear
            // before pressing it.
            return press(w.btn_advanced())
                && type_into(w.tool_paths_section()->ed_ytdlp(), fake_tool(QStringLiteral("fake-yt-dlp")))
                && press(w.btn_advanced()) && type_into(w.source_section()->ed_csv(), csv)
                && type_into(w.source_section()->ed_out(), t.path(QStringLiteral("out")))
                && press(w.run_section()->btn_start())
                && QTest::qWaitFor([&] { return w.run_section()->btn_try_now()->isVisible(); }, 30000)
                && press(w.run_section()->btn_try_now());
        },
        [](MainWindow &w, ScriptedDialogs &d, TempTree &t, QString &why) {
            // The run ends long before its minute of waiting would have.
            const bool ended =
                QTest::qWaitFor([&] { return find_message(d, QStringLiteral("Download Summary")) != nullptr; }, 20000);
            // Its own try, the one at the slower pace, and the one Try now asked for.
            const qsizetype runs = recorded_runs(t.path(QStringLiteral("try-now-runs"))).size();
            // These variables are process-wide, so they are removed here, before the checks and
            // whatever their result, and later rows run without them. The wait scale is set back
            // to 0.0005 rather than removed.
            qunsetenv("FAKE_YTDLP_LOG");
            qunsetenv("FAKE_YTDLP_STDERR");
            qunsetenv("FAKE_YTDLP_SUCCEED_AT");
            qputenv("TUNWICK_WAIT_SCALE", "0.0005");
            return expect(ended, why, QStringLiteral("still waiting"))
                && expect(runs == 3, why, QStringLiteral("%1 yt-dlp runs").arg(runs))
                && expect(!w.run_section()->btn_try_now()->isVisible(), why, QStringLiteral("countdown still shown"));
        }};
    // Browse is pressed first so a CSV path is both shown and stored. Clear must then empty the
    // field and remove csv_path, which stored_text reports as <absent>.
    table[QStringLiteral("btn_clear")] = {[](MainWindow &w, ScriptedDialogs &d, TempTree &t) {
                                              d.next_path = t.write(QStringLiteral("c.csv"), "x");
                                              return press(named<QPushButton>(&w, QStringLiteral("btn_browse_csv")))
                                                  && press(w.run_section()->btn_clear());
                                          },
                                          [](MainWindow &w, ScriptedDialogs &, TempTree &, QString &why) {
                                              return expect(w.source_section()->ed_csv()->text().isEmpty(), why,
                                                            QStringLiteral("CSV kept"))
                                                  && stored_is("csv_path", "<absent>", why);
                                          }};
    // The row's "Alternatives" button, drawn in the table's Actions column.
    table[QStringLiteral("btn_alternatives")] = {
        [](MainWindow &w, ScriptedDialogs &d, TempTree &t) {
            // Row 0 is Song One. The effect wants the panel's box showing, with an item keyed by
            // that row.
            return finish_skipped_run(w, d, t) && press_alternatives(w.run_section(), 0);
        },
        [](MainWindow &w, ScriptedDialogs &, TempTree &, QString &why) {
            return expect(w.resolution_panel()->resolve_box()->isVisible()
                              && w.resolution_panel()->resolve_items.contains(0),
                          why, QStringLiteral("no item"));
        }};
    // Builds a row for a control inside the resolution item, found by object name under the
    // panel's box. A combo box gets up to 20 seconds to hold more than one entry before its second
    // entry (index 1) is chosen. Any other control is pressed as a button. The effect receives
    // only the window and the reason.
    const auto item_row = [](const char *control, std::function<bool(MainWindow &, QString &)> effect) {
        return Wiring{[control](MainWindow &w, ScriptedDialogs &d, TempTree &t) {
                          if (!finish_skipped_run(w, d, t) || !press_alternatives(w.run_section(), 0))
                              return false;
                          QWidget *item = w.resolution_panel()->resolve_box();
                          if (auto *combo = named<QComboBox>(item, QLatin1String(control)))
                              return QTest::qWaitFor([&] { return combo->count() > 1; }, 20000) && choose(combo, 1);
                          return press(named<QPushButton>(item, QLatin1String(control)));
                      },
                      [effect](MainWindow &w, ScriptedDialogs &, TempTree &, QString &why) { return effect(w, why); }};
    };
    // The item's list must now show the second entry, the one chosen.
    table[QStringLiteral("combo_resolution_options")] =
        item_row("combo_resolution_options", [](MainWindow &w, QString &why) {
            return expect(w.resolution_panel()->resolve_items.value(0).combo->currentIndex() == 1, why,
                          QStringLiteral("not chosen"));
        });
    // Open: the chosen match's page in the browser (the second of the list).
    table[QStringLiteral("btn_resolution_open")] = {
        [](MainWindow &w, ScriptedDialogs &d, TempTree &t) {
            // The same steps as item_row's list case, followed by Open, so the opened URL can be
            // matched against a known candidate.
            if (!finish_skipped_run(w, d, t) || !press_alternatives(w.run_section(), 0))
                return false;
            QWidget *item = w.resolution_panel()->resolve_box();
            auto *combo = named<QComboBox>(item, QStringLiteral("combo_resolution_options"));
            return combo && QTest::qWaitFor([&] { return combo->count() > 1; }, 20000) && choose(combo, 1)
                && press(named<QPushButton>(item, QStringLiteral("btn_resolution_open")));
        },
        [](MainWindow &w, ScriptedDialogs &d, TempTree &, QString &why) {
            // The second entry's data holds a Candidate. Its videoId must be non-empty and must
            // equal the v parameter of the single opened URL, whose path must be /watch.
            const QVariant chosen = w.resolution_panel()->resolve_items.value(0).combo->itemData(1);
            const QString video_id = chosen.value<Candidate>().videoId;
            return expect(!video_id.isEmpty() && d.opened_urls.size() == 1, why, QStringLiteral("nothing opened"))
                && expect(d.opened_urls[0].path() == QLatin1String("/watch")
                              && QUrlQuery(d.opened_urls[0]).queryItemValue(QStringLiteral("v")) == video_id,
                          why, d.opened_urls[0].toString());
        }};
    // Download on a skipped row queues it by hand. The status line names the track artist first,
    // as Band — Song One.
    table[QStringLiteral("btn_resolution_download")] =
        item_row("btn_resolution_download", [](MainWindow &w, QString &why) {
            return expect(w.run_section()->lbl_log()->text()
                              == QStringLiteral("Manual download queued: Band — Song One"),
                          why, w.run_section()->lbl_log()->text());
        });
    // Skip reports the same track in the status line, in the same artist-first form.
    table[QStringLiteral("btn_resolution_skip")] = item_row("btn_resolution_skip", [](MainWindow &w, QString &why) {
        return expect(w.run_section()->lbl_log()->text() == QStringLiteral("Skipped track: Band — Song One"), why,
                      w.run_section()->lbl_log()->text());
    });
    // Every search of this row's run is refused (see every_control_is_wired): the
    // rows are skipped with the search's error, which Details gives whole.
    table[QStringLiteral("btn_resolution_details")] = {
        [](MainWindow &w, ScriptedDialogs &d, TempTree &t) {
            // The use opens the item and presses Details without choosing any candidate.
            return finish_skipped_run(w, d, t) && press_alternatives(w.run_section(), 0)
                && press(named<QPushButton>(w.resolution_panel()->resolve_box(),
                                            QStringLiteral("btn_resolution_details")));
        },
        [](MainWindow &w, ScriptedDialogs &d, TempTree &, QString &why) {
            // The error comes from the model's result for row 0. The dialog must start with artist
            // and title on a line of their own and end with that whole error. A missing dialog or
            // an empty error fails the row.
            const auto *shown = find_message(d, QStringLiteral("Details"));
            const QString error = w.run_section()->model()->results().value(0).error.value_or(QString());
            return expect(shown && !error.isEmpty(), why, QStringLiteral("no details"))
                && expect(shown->text.startsWith(QStringLiteral("Band — Song One\n")) && shown->text.endsWith(error),
                          why, shown->text);
        }};
    // Close must remove the item from resolve_items and hide the panel's box.
    table[QStringLiteral("btn_resolution_close")] = item_row("btn_resolution_close", [](MainWindow &w, QString &why) {
        return expect(w.resolution_panel()->resolve_items.isEmpty()
                          && !w.resolution_panel()->resolve_box()->isVisible(),
                      why, QStringLiteral("item stays"));
    });
    // The equalizer starts off. The first press must relabel the box, enable the bass slider and
    // store true.
    table[QStringLiteral("cb_eq_enabled")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &) {
            return open_section(w, "btn_equalizer") && press(w.equalizer_section()->cb_eq_enabled());
        },
        [](MainWindow &w, ScriptedDialogs &, TempTree &, QString &why) {
            return expect(w.equalizer_section()->cb_eq_enabled()->text() == QLatin1String("Equalizer ON")
                              && w.equalizer_section()->slider_bass()->isEnabled(),
                          why, QStringLiteral("controls off"))
                && stored_is("eq_enabled", "true", why);
        }};
    // The equalizer is switched on before normalize is pressed. Only the stored value is checked
    // here.
    table[QStringLiteral("cb_eq_normalize")] = {[](MainWindow &w, ScriptedDialogs &, TempTree &) {
                                                    return open_section(w, "btn_equalizer")
                                                        && press(w.equalizer_section()->cb_eq_enabled())
                                                        && press(w.equalizer_section()->cb_eq_normalize());
                                                },
                                                [](MainWindow &, ScriptedDialogs &, TempTree &, QString &why) {
                                                    return stored_is("eq_normalize", "true", why);
                                                }};
    // Builds a row for a gain slider and its value label. The equalizer is opened and switched on,
    // and the slider is moved to 3. The effect wants "+3 dB" in the label and 3 under the given
    // settings key.
    const auto slider_row = [](QSlider *(EqualizerSection::*slider)() const,
                               QLabel *(EqualizerSection::*value_label)() const, const char *key) {
        return Wiring{[slider](MainWindow &w, ScriptedDialogs &, TempTree &) {
                          return open_section(w, "btn_equalizer") && press(w.equalizer_section()->cb_eq_enabled())
                              && slide((w.equalizer_section()->*slider)(), 3);
                      },
                      [value_label, key](MainWindow &w, ScriptedDialogs &, TempTree &, QString &why) {
                          return expect((w.equalizer_section()->*value_label)()->text() == QLatin1String("+3 dB"), why,
                                        "label")
                              && stored_is(key, "3", why);
                      }};
    };
    table[QStringLiteral("slider_volume")] =
        slider_row(&EqualizerSection::slider_volume, &EqualizerSection::lbl_volume_value, "eq_volume_gain");
    table[QStringLiteral("slider_bass")] =
        slider_row(&EqualizerSection::slider_bass, &EqualizerSection::lbl_bass_value, "eq_bass_gain");
    table[QStringLiteral("slider_treble")] =
        slider_row(&EqualizerSection::slider_treble, &EqualizerSection::lbl_treble_value, "eq_treble_gain");
    // Adds three rows per tool: its field, Browse and Clear. The last two are named from id, so
    // ytdlp gives btn_browse_ytdlp and btn_clear_ytdlp. The lambda captures the table by reference
    // and is only called while the table is being built.
    const auto tool_rows = [&](const char *id, QLineEdit *(ToolPathsSection::*field)() const, const char *key) {
        const QString browse = QStringLiteral("btn_browse_") + QLatin1String(id);
        const QString clear = QStringLiteral("btn_clear_") + QLatin1String(id);
        // The field's key is chosen by comparing id with ytdlp; any other id gives ed_ffmpeg.
        table[QLatin1String(id == QLatin1String("ytdlp") ? "ed_ytdlp" : "ed_ffmpeg")] = {
            [field](MainWindow &w, ScriptedDialogs &, TempTree &) {
                // The effect only checks that the typed path is stored as typed; nothing exists at
                // /opt/tool.
                return open_section(w, "btn_advanced")
                    && type_into((w.tool_paths_section()->*field)(), QStringLiteral("/opt/tool"));
            },
            [key](MainWindow &, ScriptedDialogs &, TempTree &, QString &why) {
                return stored_is(key, "/opt/tool", why);
            }};
        // The scripted dialog answers Browse with /opt/picked, and that is the path the effect
        // expects stored.
        table[browse] = {[browse](MainWindow &w, ScriptedDialogs &d, TempTree &) {
                             d.next_path = QStringLiteral("/opt/picked");
                             return open_section(w, "btn_advanced") && press(named<QPushButton>(&w, browse));
                         },
                         [key](MainWindow &, ScriptedDialogs &, TempTree &, QString &why) {
                             return stored_is(key, "/opt/picked", why);
                         }};
        // A path is typed first so Clear has something to clear. The effect wants the field empty
        // and the key removed.
        table[clear] = {[field, clear](MainWindow &w, ScriptedDialogs &, TempTree &) {
                            return open_section(w, "btn_advanced")
                                && type_into((w.tool_paths_section()->*field)(), QStringLiteral("/opt/x"))
                                && press(named<QPushButton>(&w, clear));
                        },
                        [field, key](MainWindow &w, ScriptedDialogs &, TempTree &, QString &why) {
                            return expect((w.tool_paths_section()->*field)()->text().isEmpty(), why, "kept")
                                && stored_is(key, "<absent>", why);
                        }};
    };
    tool_rows("ytdlp", &ToolPathsSection::ed_ytdlp, "yt_dlp_path");
    tool_rows("ffmpeg", &ToolPathsSection::ed_ffmpeg, "ffmpeg_path");
    // The update check starts on, so one press must store false.
    table[QStringLiteral("cb_update_check")] = {[](MainWindow &w, ScriptedDialogs &, TempTree &) {
                                                    return open_section(w, "btn_advanced")
                                                        && press(w.tool_paths_section()->cb_update_check());
                                                },
                                                [](MainWindow &, ScriptedDialogs &, TempTree &, QString &why) {
                                                    return stored_is("tools_update_check", "false", why);
                                                }};
    // The tests' release server (TUNWICK_GITHUB_URL) answers nothing: the update says so.
    table[QStringLiteral("btn_update_tools")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &) {
            return open_section(w, "btn_advanced") && press(w.tool_paths_section()->btn_update_tools());
        },
        [](MainWindow &, ScriptedDialogs &d, TempTree &, QString &why) {
            // Waits up to a minute, processing events, for the failure dialog. No other outcome of
            // the update is checked.
            const bool said =
                QTest::qWaitFor([&] { return find_message(d, QStringLiteral("Tools not updated")) != nullptr; }, 60000);
            return expect(said, why, QStringLiteral("no dialog \"Tools not updated\""));
        }};
    // Choosing Firefox must show the profile list. The stored choice must start with firefox: and
    // end with a.main, the first profile written in profiles.ini.
    table[QStringLiteral("combo_cookies")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &) {
            return open_section(w, "btn_advanced")
                && choose(w.cookie_section()->combo_cookies(), QStringLiteral("Firefox"));
        },
        [](MainWindow &w, ScriptedDialogs &, TempTree &, QString &why) {
            return expect(w.cookie_section()->combo_profile()->isVisible(), why, QStringLiteral("no profiles"))
                && expect(stored_text("cookies_browser").startsWith(QLatin1String("firefox:"))
                              && stored_text("cookies_browser").endsWith(QLatin1String("a.main")),
                          why, stored_text("cookies_browser"));
        }};
    // The b.work entry is found by the end of its text and chosen by index. The stored choice must
    // then end with b.work.
    table[QStringLiteral("combo_profile")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &) {
            return open_section(w, "btn_advanced")
                && choose(w.cookie_section()->combo_cookies(), QStringLiteral("Firefox"))
                && choose(w.cookie_section()->combo_profile(),
                          w.cookie_section()->combo_profile()->findText(QStringLiteral("b.work"), Qt::MatchEndsWith));
        },
        [](MainWindow &, ScriptedDialogs &, TempTree &, QString &why) {
            return expect(stored_text("cookies_browser").endsWith(QLatin1String("b.work")), why,
                          stored_text("cookies_browser"));
        }};
    // The file holds only the Netscape header line. Besides the stored path, the cookie status
    // label must show within 5 seconds, once the probe script from environment_with_firefox has
    // answered.
    table[QStringLiteral("ed_cookies_file")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &t) {
            return open_section(w, "btn_advanced")
                && type_into(w.cookie_section()->ed_cookies_file(),
                             t.write(QStringLiteral("cookies.txt"), "# Netscape HTTP Cookie File\n"));
        },
        [](MainWindow &w, ScriptedDialogs &, TempTree &t, QString &why) {
            return stored_is("cookies_file", t.path(QStringLiteral("cookies.txt")), why)
                && expect(QTest::qWaitFor([&] { return w.cookie_section()->lbl_cookie_status()->isVisible(); }, 5000),
                          why, "no status");
        }};
    // The same result as typing, reached through the scripted Browse dialog. Only the field and
    // the stored path are checked.
    table[QStringLiteral("btn_browse_cookies_file")] = {
        [](MainWindow &w, ScriptedDialogs &d, TempTree &t) {
            d.next_path = t.write(QStringLiteral("picked.txt"), "# Netscape HTTP Cookie File\n");
            return open_section(w, "btn_advanced")
                && press(named<QPushButton>(&w, QStringLiteral("btn_browse_cookies_file")));
        },
        [](MainWindow &w, ScriptedDialogs &d, TempTree &, QString &why) {
            return expect(w.cookie_section()->ed_cookies_file()->text() == d.next_path, why, "not filled")
                && stored_is("cookies_file", d.next_path, why);
        }};
    // The typed path does not exist. Clear must empty the field and remove cookies_file from the
    // settings.
    table[QStringLiteral("btn_clear_cookies_file")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &) {
            return open_section(w, "btn_advanced")
                && type_into(w.cookie_section()->ed_cookies_file(), QStringLiteral("/tmp/none.txt"))
                && press(named<QPushButton>(&w, QStringLiteral("btn_clear_cookies_file")));
        },
        [](MainWindow &w, ScriptedDialogs &, TempTree &, QString &why) {
            return expect(w.cookie_section()->ed_cookies_file()->text().isEmpty(), why, "kept")
                && stored_is("cookies_file", "<absent>", why);
        }};
    // This link shows only on win32, so every_control_is_wired switches the platform for this row.
    // The effect wants exactly one URL opened, on the Firefox site's host.
    table[QStringLiteral("lbl_firefox_link")] = {
        [](MainWindow &w, ScriptedDialogs &, TempTree &) {
            return open_section(w, "btn_advanced")
                && activate_link(named<QLabel>(&w, QStringLiteral("lbl_firefox_link")));
        },
        [](MainWindow &, ScriptedDialogs &d, TempTree &, QString &why) {
            return expect(d.opened_urls.size() == 1 && d.opened_urls[0].host() == QLatin1String("www.mozilla.org"), why,
                          QStringLiteral("Firefox page not opened"));
        }};
    // Every row that follows each control's name is in place before the first caller sees the
    // table.
    return table;
}

} // namespace

// One data row per table key, named after the control so that a failure names it.
void TestWindowUse::every_control_is_wired_data()
{
    QTest::addColumn<QString>("control");
    for (const auto &[name, wiring] : wiring_table())
        QTest::newRow(qPrintable(name)) << name;
}

void TestWindowUse::every_control_is_wired()
{
    QFETCH(QString, control);
    // at() rather than operator[], so an unknown name would throw instead of inserting an empty
    // row. The names come from the table itself.
    const Wiring &wiring = wiring_table().at(control);
    // The service answers every search with one poor match (a skipped row with
    // a candidate) and serves nothing to download.
    FakeYouTubeService service;
    service.export_environment();
    FakeInnerTube innertube(service);
    // Every row runs against these poor answers, so any run a row starts ends with its tracks
    // skipped unless a row adds answers below.
    answer_poorly(innertube);
    // For the Details row the fake answers searches with a 400 error response instead, so the
    // skipped rows carry an error for Details to show.
    if (control == QLatin1String("btn_resolution_details"))
        innertube.fail(QString(), QString(), FakeInnerTube::error_response(400));
    // For Try now, the search "Song One Band" under songs gets a confident match, vidOne00001, so
    // that track goes to the fake yt-dlp and meets the 429 the row's use sets up.
    if (control == QLatin1String("btn_try_now"))
        innertube.add_answers(QStringLiteral("Song One Band"), QStringLiteral("songs"),
                              {FakeAnswer{QStringLiteral("vidOne00001"),
                                          QStringLiteral("Song One"),
                                          {Artist{QStringLiteral("Band"), QStringLiteral("UCband")}},
                                          QStringLiteral("Album"),
                                          QStringLiteral("3:20"),
                                          QString()}});
    ScriptedDialogs dialogs;
    WindowEnvironment environment = environment_with_firefox();
    // The cookie tip speaks of Windows and shows only there.
    if (control == QLatin1String("lbl_firefox_link"))
        environment.browsers.location.platform = QStringLiteral("win32");
    // The window is declared after the service and the innertube fake, so it is destroyed before
    // them at the end of the slot.
    MainWindow window(environment);
    RunController *controller = window.run_controller();
    // Replaces the window's preflight checks. Only the ed_out row gets an error, and every other
    // row passes with no findings, so no row depends on the tools of the machine running the
    // tests.
    controller->preflight_runner = [control](const auto &, const auto &) {
        PreflightCheckResult result;
        if (control == QLatin1String("ed_out"))
            result.errors << QStringLiteral("yt-dlp missing");
        return result;
    };
    // Each worker's sleep function pauses for 20 ms, whatever length the pipeline asks for.
    controller->configure_worker = [](PipelineWorker *worker) {
        worker->set_sleep_function([](double) { QThread::msleep(20); });
    };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The use and the effect run in turn against the same window, dialogs and tree. The effect's
    // reason becomes the failure message.
    QVERIFY2(wiring.use(window, dialogs, *_tree), "the control could not be used as a person would");
    QString why;
    QVERIFY2(wiring.effect(window, dialogs, *_tree, why), qPrintable(why));
    window.close();
}

void TestWindowUse::every_control_has_a_row()
{
    // A control without a row here is a control nobody has tried: add its row above.
    ScriptedDialogs dialogs;
    MainWindow window(environment_with_firefox());
    RunController *controller = window.run_controller();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Also the row's button and an item of the resolution panel.
    FakeYouTubeService service;
    service.export_environment();
    FakeInnerTube innertube(service);
    answer_poorly(innertube);
    // Checks stubbed to pass and sleeps made instant, so the run only waits on the poor searches
    // before its summary.
    controller->preflight_runner = [](const auto &, const auto &) { return PreflightCheckResult{}; };
    controller->configure_worker = [](PipelineWorker *worker) { worker->set_sleep_function([](double) {}); };
    QVERIFY(finish_skipped_run(window, dialogs, *_tree));
    QVERIFY(press_alternatives(window.run_section(), 0));

    QStringList missing;
    // interactive_widgets includes hidden controls, so those of closed sections count too. An
    // unnamed control is listed by class name and text, since it could never have a row of its
    // own.
    for (QWidget *widget : interactive_widgets(&window)) {
        if (widget->objectName().isEmpty())
            missing << QStringLiteral("(unnamed %1 \"%2\")")
                           .arg(QLatin1String(widget->metaObject()->className()), widget->property("text").toString());
        else if (!wiring_table().count(widget->objectName()))
            missing << widget->objectName();
    }
    // A name can come up more than once, for example when several widgets share one object name,
    // so each missing name is listed only once.
    missing.removeDuplicates();
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    window.close();
}

void TestWindowUse::run_and_rescue_through_the_widgets()
{
    if (!tool_on_path(QStringLiteral("yt-dlp")) || !tool_on_path(QStringLiteral("ffmpeg")))
        QSKIP("yt-dlp and ffmpeg are needed");
    PipelineFixture fixture;
    QVERIFY(fixture.is_ready());
    // The five fixture tracks are rows 0 to 4; the track added below is row 5.
    fixture.add_five_tracks();
    // A sixth track whose only answers are poor: skipped, rescued by hand from its alternatives.
    fixture.add_track({QStringLiteral("Quiet Field"), QStringLiteral("Hush Duo"), QString(), QString(),
                       PipelineFixture::Video::NoMatch});
    // One poor answer for every query and filter of the sixth track: another title and artist,
    // 3:20 long, against the track's 200000 ms.
    const QList<FakeAnswer> poor = {FakeAnswer{QStringLiteral("fieldRec001"),
                                               QStringLiteral("Field Recording"),
                                               {Artist{QStringLiteral("Tape Club"), std::nullopt}},
                                               QString(),
                                               QStringLiteral("3:20"),
                                               QString()}};
    Track quiet;
    quiet.title = QStringLiteral("Quiet Field");
    quiet.artists = QStringLiteral("Hush Duo");
    quiet.playlist = fixture.playlist();
    quiet.duration_ms = 200000;
    for (const QString &query : _query_variants(quiet))
        for (const QString &filter : {QStringLiteral("songs"), QStringLiteral("videos")})
            fixture.innertube().add_answers(query, filter, poor);
    // The poor match's watch page serves the fixture's clip as m4a audio, so downloading that
    // match by hand can succeed even though the run skipped the track.
    fixture.service().add_watch_audio(QStringLiteral("fieldRec001"), read_file_bytes(fixture.clip_path()),
                                      QStringLiteral("m4a"), "audio/mp4");
    TempTree runs;
    QList<QByteArray> set_names;
    // The fixture's yt-dlp variables go into the process environment, and their names are kept so
    // the end of the slot can remove them.
    for (const auto &[name, value] : fixture.ytdlp_environment(runs.path())) {
        set_names << name.toLatin1();
        qputenv(name.toLatin1().constData(), value.toUtf8());
    }
    const QString csv = fixture.write_csv();
    const QString out = _tree->path(QStringLiteral("Music"));

    ScriptedDialogs dialogs;
    // Should the real checks warn (a slow machine), the person goes on.
    dialogs.answers = {QMessageBox::Yes};
    MainWindow window; // the real checks: the network check reaches the loopback service
    SourceSection *source = window.source_section();
    RunSection *run_section = window.run_section();
    ResolutionPanel *panel = window.resolution_panel();
    // Sleeps made instant; the preflight checks are not replaced here.
    window.run_controller()->configure_worker = [](PipelineWorker *worker) {
        worker->set_sleep_function([](double) {});
    };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QVERIFY(type_into(source->ed_csv(), csv));
    QVERIFY(type_into(source->ed_out(), out));
    // The fixture's yt-dlp program is typed under Advanced, which is closed again before M3U8 is
    // switched on (it starts off) and Start is pressed.
    QVERIFY(press(window.btn_advanced()));
    QVERIFY(type_into(window.tool_paths_section()->ed_ytdlp(), PipelineFixture::ytdlp_program()));
    QVERIFY(press(window.btn_advanced()));
    QVERIFY(press(source->cb_m3u8()));
    QVERIFY(press(run_section->btn_start()));
    // The checks run off the window's thread: Start waits, the status line says why.
    QVERIFY(!run_section->btn_start()->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return find_message(dialogs, QStringLiteral("Download Summary")); }, LONG_WAIT_MS));

    const QList<PipelineFixture::Row> &rows = fixture.rows();
    // Six tracks, so the bar ends at 6. Rows 0, 3 and 4 download, rows 1 and 5 are skipped and row
    // 2 fails, which matches the summary's counts of 3, 2 and 1.
    QCOMPARE(run_section->lbl_log()->text(), QStringLiteral("All tasks finished."));
    QCOMPARE(run_section->progress()->value(), 6);
    // The finished name is the fixture's stem for that row with the .m4a extension.
    QCOMPARE(status_of(window, 0), QStringLiteral("Done → ") + PipelineFixture::stem(rows[0]) + ".m4a");
    QCOMPARE(status_of(window, 1), QStringLiteral("Skipped (no good match)"));
    QVERIFY(status_of(window, 2).startsWith(QStringLiteral("Fail: ")));
    // A failure is cut in its cell; the tooltip keeps it whole.
    QVERIFY(cell_tooltip(run_section, 2, 2).size() > status_of(window, 2).size());
    QCOMPARE(status_of(window, 5), QStringLiteral("Skipped (no good match)"));
    const auto *summary = find_message(dialogs, QStringLiteral("Download Summary"));
    QVERIFY(
        summary->text.startsWith(QStringLiteral("Tracks requested: 6\nDownloaded: 3\nSkipped (no confident match): 2\n"
                                                "Failed (errors): 1\n")));

    // Rescue the sixth track: its Alternatives, the poor match, Download.
    run_section->table()->scrollToBottom();
    // The earlier scrollToBottom brings row 5's button into view for this press.
    QVERIFY(press_alternatives(run_section, 5));
    QVERIFY(panel->resolve_box()->isVisible());
    auto *combo = named<QComboBox>(panel->resolve_box(), QStringLiteral("combo_resolution_options"));
    // The list is polled for up to 30 seconds until an entry contains Field Recording. That entry
    // is then chosen by its index, whatever position it has.
    QVERIFY(QTest::qWaitFor([&] { return combo->findText(QStringLiteral("Field Recording"), Qt::MatchContains) >= 0; },
                            30000));
    QVERIFY(choose(combo, combo->findText(QStringLiteral("Field Recording"), Qt::MatchContains)));
    QVERIFY(press(named<QPushButton>(panel->resolve_box(), QStringLiteral("btn_resolution_download"))));
    // The manual download goes through the real yt-dlp and FFmpeg, hence the long wait. The file
    // lands in the playlist's folder under Music.
    QVERIFY(
        QTest::qWaitFor([&] { return status_of(window, 5) == QLatin1String("Done (manual override)"); }, LONG_WAIT_MS));
    const QString folder = QDir(out).filePath(fixture.playlist());
    QVERIFY(QFile::exists(QDir(folder).filePath(PipelineFixture::stem(rows[5]) + ".m4a")));

    // Skip Song on the first downloaded row: its file goes, and so do its playlist lines.
    run_section->table()->scrollToTop();
    // The earlier scrollToTop brings row 0's button into view.
    QVERIFY(press_alternatives(run_section, 0));
    QVERIFY(press(named<QPushButton>(panel->resolve_box(), QStringLiteral("btn_resolution_skip"))));
    QCOMPARE(status_of(window, 0), QStringLiteral("Skipped (removed)"));
    QVERIFY(!QFile::exists(QDir(folder).filePath(PipelineFixture::stem(rows[0]) + ".m4a")));

    // The M3U8 must name rows 3, 4 and 5 with .m4a, with the rescued row 5 after row 4. The plain
    // M3U, whose option is on from the start, must exist as well.
    const QByteArray m3u8 = read_all(QDir(folder).filePath(fixture.playlist() + QStringLiteral(".m3u8")));
    QVERIFY2(!m3u8.contains(PipelineFixture::stem(rows[0]).toUtf8()), m3u8.constData());
    for (int row : {3, 4, 5})
        QVERIFY2(m3u8.contains((PipelineFixture::stem(rows[row]) + QStringLiteral(".m4a")).toUtf8()), m3u8.constData());
    QVERIFY(m3u8.indexOf(PipelineFixture::stem(rows[4]).toUtf8())
            < m3u8.indexOf(PipelineFixture::stem(rows[5]).toUtf8()));
    QVERIFY(QFile::exists(QDir(folder).filePath(fixture.playlist() + QStringLiteral(".m3u"))));

    // For a look at the finished run: TUNWICK_TEST_SCREENSHOT_DIR=/tmp/shots.
    const QString shots = qEnvironmentVariable("TUNWICK_TEST_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        window.grab().save(shots + QStringLiteral("/window-run-and-rescue.png"));
    window.close();
    // The fixture's variables are removed only here, at the end of the slot.
    for (const QByteArray &name : set_names)
        qunsetenv(name.constData());
}

void TestWindowUse::rerun_against_a_refusing_service_keeps_every_file()
{
    if (!tool_on_path(QStringLiteral("yt-dlp")) || !tool_on_path(QStringLiteral("ffmpeg")))
        QSKIP("yt-dlp and ffmpeg are needed");
    // The fixture's playlist is named Again, which is also the folder under Music that the files
    // land in.
    PipelineFixture fixture(QStringLiteral("Again"));
    QVERIFY(fixture.is_ready());
    // Both tracks come with a matching video that has audio, so the first run downloads both.
    fixture.add_track({QStringLiteral("Static Dawn"), QStringLiteral("Noise Band"), QStringLiteral("Hiss"),
                       QStringLiteral("noiseDawn01"), PipelineFixture::Video::Audio});
    fixture.add_track({QStringLiteral("Brown Hum"), QStringLiteral("Hum Trio"), QStringLiteral("Low End"),
                       QStringLiteral("brownHum001"), PipelineFixture::Video::Audio});
    TempTree runs;
    QList<QByteArray> set_names;
    for (const auto &[name, value] : fixture.ytdlp_environment(runs.path())) {
        set_names << name.toLatin1();
        qputenv(name.toLatin1().constData(), value.toUtf8());
    }
    const QString out = _tree->path(QStringLiteral("Music"));
    const QString folder = QDir(out).filePath(QStringLiteral("Again"));

    ScriptedDialogs dialogs;
    MainWindow window;
    SourceSection *source = window.source_section();
    RunSection *run_section = window.run_section();
    RunController *controller = window.run_controller();
    // Checks stubbed to pass and sleeps made instant, so only searching and downloading take time.
    controller->preflight_runner = [](const auto &, const auto &) { return PreflightCheckResult{}; };
    controller->configure_worker = [](PipelineWorker *worker) { worker->set_sleep_function([](double) {}); };
    window.show();
    QVERIFY(type_into(source->ed_csv(), fixture.write_csv()));
    QVERIFY(type_into(source->ed_out(), out));
    QVERIFY(press(source->cb_m3u8()));
    QVERIFY(press(window.btn_advanced()));
    QVERIFY(type_into(window.tool_paths_section()->ed_ytdlp(), PipelineFixture::ytdlp_program()));
    QVERIFY(press(run_section->btn_start()));
    QVERIFY(QTest::qWaitFor([&] { return find_message(dialogs, QStringLiteral("Download Summary")); }, LONG_WAIT_MS));
    // Names and bytes of the first run's files are kept for the two reruns to compare against.
    const QStringList first_files = file_names(folder);
    QCOMPARE(first_files.size(), 5); // two tracks, both playlists and the record of the downloads
    QMap<QString, QByteArray> bytes;
    for (const QString &name : first_files)
        bytes.insert(name, read_all(QDir(folder).filePath(name)));

    // Run again as it is: both tracks are there already, nothing is searched or fetched.
    dialogs.messages.clear();
    // Only the second run's requests stay, and the loop below checks that none went to the search
    // API under /youtubei/ or to a watch page.
    fixture.service().clear_requests();
    // The old summary was cleared from dialogs.messages just before, so the wait below can only
    // find this run's summary.
    QVERIFY(press(run_section->btn_start()));
    QVERIFY(QTest::qWaitFor([&] { return find_message(dialogs, QStringLiteral("Download Summary")); }, LONG_WAIT_MS));
    QCOMPARE(status_of(window, 0), QStringLiteral("Done (already downloaded) → Noise Band - Static Dawn.m4a"));
    QCOMPARE(status_of(window, 1), QStringLiteral("Done (already downloaded) → Hum Trio - Brown Hum.m4a"));
    for (const FakeRequest &request : fixture.service().requests())
        QVERIFY2(!request.path.startsWith(QLatin1String("/youtubei/"))
                     && !request.path.startsWith(QLatin1String("/watch")),
                 qPrintable(request.path));
    // The same names and the same bytes: the second run rewrote nothing.
    QCOMPARE(file_names(folder), first_files);
    for (const QString &name : first_files)
        QVERIFY2(read_all(QDir(folder).filePath(name)) == bytes.value(name), qPrintable(name));

    // The service now refuses every download (a bot check), and the person
    // runs the playlist again, this time asking for every track anew.
    QVERIFY(press(window.source_section()->cb_skip_downloaded()));
    // Cleared again, for the same reason as before the second run.
    dialogs.messages.clear();
    // FAKE_YTDLP_FOR names both tracks by video id and by title, separated by |, and the error
    // text is the bot check naming noiseDawn01.
    qputenv("FAKE_YTDLP_FOR", "noiseDawn01|brownHum001|Static Dawn|Brown Hum");
    qputenv("FAKE_YTDLP_STDERR", "ERROR: [youtube] noiseDawn01: Sign in to confirm you're not a bot");
    QVERIFY(press(run_section->btn_start()));
    QVERIFY(QTest::qWaitFor([&] { return find_message(dialogs, QStringLiteral("Download Summary")); }, LONG_WAIT_MS));
    // A bot check is YouTube's limit: the run waits it out (shrunk for the
    // tests), then leaves the track for a later run instead of failing it.
    QCOMPARE(status_of(window, 0), QStringLiteral("Not started"));
    // Nothing kept from the first run is deleted or changed by the refused run.
    QCOMPARE(file_names(folder), first_files);
    for (const QString &name : first_files)
        QVERIFY2(read_all(QDir(folder).filePath(name)) == bytes.value(name), qPrintable(name));
    window.close();
    for (const QByteArray &name : set_names)
        qunsetenv(name.constData());
}

void TestWindowUse::open_sections_never_crush_the_table()
{
    ScriptedDialogs dialogs;
    MainWindow window(environment_with_firefox());
    RunSection *run_section = window.run_section();
    // 980 by 640 before showing. The same size is asked for again once the sections are open, so
    // the window cannot simply grow to fit them.
    window.resize(980, 640);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Three rows' height, from the vertical header's default section size; the table's viewport
    // must keep at least this much with every section open.
    const int rows_height = 3 * run_section->table()->verticalHeader()->defaultSectionSize();
    for (QToolButton *toggle : {window.btn_help(), window.btn_equalizer(), window.btn_advanced()})
        QVERIFY(press(toggle));
    EqualizerSection *equalizer = window.equalizer_section();
    QVERIFY(press(equalizer->cb_eq_enabled()));
    // Choosing Firefox adds the profile row to the open Advanced section.
    QVERIFY(choose(window.cookie_section()->combo_cookies(), QStringLiteral("Firefox")));
    window.resize(980, 640);
    // The scroll area is polled for, since it shows only after the layout settles. processEvents
    // then lets the last layout pass finish before heights are read.
    QTRY_VERIFY(window.sections_scroll()->isVisible());
    QCoreApplication::processEvents();
    QVERIFY2(run_section->table()->viewport()->height() >= rows_height,
             qPrintable(QStringLiteral("table viewport %1 px for rows of %2 px")
                            .arg(run_section->table()->viewport()->height())
                            .arg(rows_height)));
    // The sections scroll instead of being cut.
    QVERIFY(window.sections_scroll()->verticalScrollBar()->maximum() > 0);
    // The controls below the sections keep their full height.
    QVERIFY(run_section->btn_start()->height() >= run_section->btn_start()->minimumSizeHint().height());
    QVERIFY(run_section->progress()->isVisible() && run_section->progress()->height() > 0);

    // Closing them all gives the room back to the table.
    for (QToolButton *toggle : {window.btn_help(), window.btn_equalizer(), window.btn_advanced()})
        QVERIFY(press(toggle));
    // With every section closed, their scroll area hides again.
    QVERIFY(!window.sections_scroll()->isVisible());

    // Disabled equalizer labels are painted grey, not black.
    QVERIFY(press(window.btn_equalizer()));
    // The equalizer was switched on earlier in this slot, so this press switches it off, which
    // disables its labels.
    QVERIFY(press(equalizer->cb_eq_enabled()));
    QVERIFY(!equalizer->lbl_bass()->isEnabled());
    // Every pixel of the label's grab is compared with pure black, and one such pixel fails the
    // slot.
    const QImage shot = equalizer->lbl_bass()->grab().toImage();
    bool any_black = false;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            any_black = any_black || shot.pixelColor(x, y) == QColor(Qt::black);
    QVERIFY(!any_black);
    window.close();
}

namespace {

// The controls a person sees, each where the window put it: buttons, fields,
// lists, labels with something to say, the table, the progress bar and the
// scrolling areas, but not the parts of another control (the table's cells,
// a list's own field) nor what scrolls inside the sections' area (the area
// itself is checked). The resolution panel's item is checked.
QList<QWidget *> placed_controls(MainWindow &window)
{
    // Only visible widgets are kept.
    QList<QWidget *> found;
    for (QWidget *widget : window.centralWidget()->findChildren<QWidget *>()) {
        if (!widget->isVisible())
            continue;
        bool part_of_another = false;
        // Walks every ancestor up to the central widget. A widget inside a combo box, or inside
        // any scroll area except the resolution panel, counts as part of another control, so the
        // sections' contents are skipped while the panel's item is kept.
        for (QWidget *up = widget->parentWidget(); up && up != window.centralWidget(); up = up->parentWidget())
            part_of_another = part_of_another || qobject_cast<QComboBox *>(up)
                || (qobject_cast<QAbstractScrollArea *>(up) && up != window.resolution_panel());
        if (part_of_another)
            continue;
        const auto *label = qobject_cast<QLabel *>(widget);
        // A label counts only when it has text or a picture.
        if (qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget)
            || qobject_cast<QComboBox *>(widget) || qobject_cast<QProgressBar *>(widget)
            || qobject_cast<QAbstractScrollArea *>(widget)
            || (label && (!label->text().isEmpty() || !label->pixmap().isNull())))
            found << widget;
    }
    return found;
}

QString describe(QWidget *widget, const QRect &rect)
{
    // Gives, for example, QPushButton "btn_start" at 12,480 100x32. An unnamed widget shows its
    // text property instead of a name.
    return QStringLiteral("%1 \"%2\" at %3,%4 %5x%6")
        .arg(QLatin1String(widget->metaObject()->className()),
             widget->objectName().isEmpty() ? widget->property("text").toString() : widget->objectName())
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// Every pair of controls lies apart, and every control inside the window;
// those of the resolution panel inside its view, not scrolled away.
QStringList overlaps(MainWindow &window)
{
    QStringList problems;
    const QList<QWidget *> controls = placed_controls(window);
    // The panel's viewport as a rectangle in window coordinates, mapped from its top-left corner.
    const QRect panel_view(window.resolution_panel()->viewport()->mapTo(&window, QPoint(0, 0)),
                           window.resolution_panel()->viewport()->size());
    for (qsizetype i = 0; i < controls.size(); ++i) {
        QWidget *a = controls.at(i);
        // Each control's rectangle is mapped into window coordinates, so every comparison below
        // uses one frame.
        const QRect ra(a->mapTo(&window, QPoint(0, 0)), a->size());
        if (!window.rect().contains(ra))
            problems << QStringLiteral("outside the window: ") + describe(a, ra);
        // Only descendants of the resolution panel must lie inside its viewport.
        if (window.resolution_panel()->isAncestorOf(a) && !panel_view.contains(ra))
            problems << QStringLiteral("scrolled out of the panel: ") + describe(a, ra);
        // Squeezed below the height it needs to be read.
        if (a->height() < std::min(a->minimumSizeHint().height(), a->sizeHint().height()))
            problems << QStringLiteral("squeezed: ") + describe(a, ra);
        // Each pair is tested once, j after i. A widget and its ancestor are skipped, since one
        // always contains the other.
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            QWidget *b = controls.at(j);
            if (a->isAncestorOf(b) || b->isAncestorOf(a))
                continue;
            const QRect rb(b->mapTo(&window, QPoint(0, 0)), b->size());
            // QRect::intersects is false for rectangles that only touch, so controls side by side
            // with no gap are not reported.
            if (ra.intersects(rb))
                problems << describe(a, ra) + QStringLiteral(" over ") + describe(b, rb);
        }
    }
    return problems;
}

} // namespace

void TestWindowUse::nothing_overlaps_at_the_smallest_size()
{
    // A run of two tracks: the first matched and refused by YouTube (a long
    // failure), the second skipped with candidates.
    FakeYouTubeService service;
    service.export_environment();
    FakeInnerTube innertube(service);
    answer_poorly(innertube);
    // Only Song One gets a confident match, vidOne00001, so it reaches the fake yt-dlp and its
    // 403, while Song Two keeps the poor answers and is skipped.
    innertube.add_answers(QStringLiteral("Song One Band"), QStringLiteral("songs"),
                          {FakeAnswer{QStringLiteral("vidOne00001"),
                                      QStringLiteral("Song One"),
                                      {Artist{QStringLiteral("Band"), QStringLiteral("UCband")}},
                                      QStringLiteral("Album"),
                                      QStringLiteral("3:20"),
                                      QString()}});
    const QString runs = _tree->mkdir(QStringLiteral("runs"));
    qputenv("FAKE_YTDLP_LOG", runs.toUtf8());
    qputenv("FAKE_YTDLP_STDERR", "ERROR: unable to download video data: HTTP Error 403: Forbidden");
    ScriptedDialogs dialogs;
    MainWindow window(environment_with_firefox());
    RunSection *run_section = window.run_section();
    window.run_controller()->preflight_runner = [](const auto &, const auto &) { return PreflightCheckResult{}; };
    window.run_controller()->configure_worker = [](PipelineWorker *worker) {
        worker->set_sleep_function([](double) {});
    };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The minimum size is fixed at 760 by 520. The resize may be applied later, so the size is
    // polled rather than read at once.
    QCOMPARE(window.minimumSize(), QSize(760, 520));
    window.resize(window.minimumSize());
    QTRY_COMPARE(window.size(), QSize(760, 520));
    QStringList problems = overlaps(window);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

    QVERIFY(press(window.btn_advanced()));
    QVERIFY(type_into(window.tool_paths_section()->ed_ytdlp(), fake_tool(QStringLiteral("fake-yt-dlp"))));
    QVERIFY(press(window.btn_advanced()));
    // finish_skipped_run writes its own two-track CSV, so its tracks are the Song One and Song Two
    // answered above.
    QVERIFY(finish_skipped_run(window, dialogs, *_tree));
    qunsetenv("FAKE_YTDLP_LOG");
    qunsetenv("FAKE_YTDLP_STDERR");
    // The 403 appears in the Status column as a shortened cause, not as the raw yt-dlp text.
    QCOMPARE(status_of(window, 0), QStringLiteral("Fail: Blocked by YouTube (HTTP 403)"));

    // The failed row's alternatives: the panel opens with its whole item in view.
    QVERIFY(press_alternatives(run_section, 0));
    // The failed row's item must offer Details in a usable state before the window is shrunk
    // again.
    QVERIFY(usable(named<QPushButton>(window.resolution_panel(), QStringLiteral("btn_resolution_details"))));
    window.resize(window.minimumSize());
    QTRY_COMPARE(window.size(), window.minimumSize());
    QCOMPARE(window.width(), 760);
    // The panel lays itself out anew once its scroll bar's room is known: the first frame may still show it.
    QTRY_VERIFY_WITH_TIMEOUT(overlaps(window).isEmpty(), 2000);
    // Computed again only so that the failure message can list the problems.
    problems = overlaps(window);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    // The Actions column keeps its button whole, the Status column the failure's cause.
    QTableView *table = run_section->table();
    // Column 3 (Actions) must be as wide as its index's size hint, and column 2 (Status) wider
    // than the failure text in the table's font.
    QVERIFY(table->columnWidth(3) >= table->sizeHintForIndex(run_section->model()->index(0, 3)).width());
    QVERIFY(table->columnWidth(2) > table->fontMetrics().horizontalAdvance(status_of(window, 0)));

    // Every section open as well: they keep a few lines, the rest scrolls.
    for (QToolButton *toggle : {window.btn_help(), window.btn_equalizer(), window.btn_advanced()})
        QVERIFY(press(toggle));
    window.resize(window.minimumSize());
    QTRY_COMPARE(window.size(), window.minimumSize());
    problems = overlaps(window);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    // With every section open, their area keeps at least _px(72) of height.
    QVERIFY(window.sections_scroll()->height() >= window._px(72));

    // The full bar's text reads light on the navy fill.
    QCOMPARE(run_section->progress()->value(), run_section->progress()->maximum());
    // The bar is grabbed after the run, when it is full.
    const QImage bar = run_section->progress()->grab().toImage();
    // Counts pixels with lightness above 200 (out of 255) in the middle third of the width,
    // leaving out _px(4) rows at the top and bottom. More than 10 are needed.
    int light = 0;
    // Inside the bevel, whose top and left edges are white themselves.
    for (int y = window._px(4); y < bar.height() - window._px(4); ++y)
        for (int x = bar.width() / 3; x < 2 * bar.width() / 3; ++x)
            light += bar.pixelColor(x, y).lightness() > 200 ? 1 : 0;
    QVERIFY2(light > 10, qPrintable(QString::number(light)));

    // For a look: TUNWICK_TEST_SCREENSHOT_DIR=/tmp/shots.
    const QString shots = qEnvironmentVariable("TUNWICK_TEST_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        window.grab().save(shots + QStringLiteral("/smallest-size.png"));
    window.close();
}

void TestWindowUse::fields_are_found_by_their_names()
{
    ScriptedDialogs dialogs;
    MainWindow window(environment_with_firefox());
    SourceSection *source = window.source_section();
    RunSection *run_section = window.run_section();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(press(window.btn_advanced()));
    QVERIFY(press(window.btn_equalizer()));
    QVERIFY(choose(window.cookie_section()->combo_cookies(), QStringLiteral("Firefox")));
    // The names expected for each field, list and slider. Firefox is chosen and both sections are
    // opened beforehand so that the profile list and the sliders are shown.
    const QStringList names = {QStringLiteral("CSV"),
                               QStringLiteral("Output"),
                               QStringLiteral("yt-dlp path"),
                               QStringLiteral("FFmpeg path"),
                               QStringLiteral("Use browser cookies"),
                               QStringLiteral("Profile"),
                               QStringLiteral("Cookies file"),
                               QStringLiteral("Output Gain"),
                               QStringLiteral("Bass"),
                               QStringLiteral("Treble")};
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&window);
    QVERIFY(root);
    // Every field, list and slider, walked as a screen reader walks the window.
    QStringList found;
    // A std::function rather than a plain lambda, so that the walk can call itself through the
    // captured reference.
    std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface *child = node->child(i);
            if (!child)
                continue;
            const QAccessible::Role role = child->role();
            if (role == QAccessible::EditableText || role == QAccessible::Slider)
                found << child->text(QAccessible::Name);
            // A list announces its current entry as its text; its own name is the widget's.
            if (role == QAccessible::ComboBox && child->object())
                found << static_cast<QWidget *>(child->object())->accessibleName();
            walk(child);
        }
    };
    walk(root);
    for (const QString &name : names)
        QVERIFY2(found.contains(name),
                 qPrintable(name + QStringLiteral(" not among: ") + found.join(QStringLiteral(", "))));

    // Tab follows the layout: CSV, its Browse button, Output, Choose, Open, the formats.
    QStringList order;
    // Starting at ed_csv, six names are recorded along the focus chain, skipping widgets that take
    // no focus or are hidden.
    QWidget *widget = source->ed_csv();
    for (int i = 0; i < 6; ++i) {
        order << widget->objectName();
        widget = widget->nextInFocusChain();
        while (widget->focusPolicy() == Qt::NoFocus || !widget->isVisible())
            widget = widget->nextInFocusChain();
    }
    QCOMPARE(
        order,
        (QStringList{QStringLiteral("ed_csv"), QStringLiteral("btn_browse_csv"), QStringLiteral("ed_out"),
                     QStringLiteral("btn_browse_out"), QStringLiteral("btn_open_output"), QStringLiteral("rb_m4a")}));

    // The status line gives a long message whole as its tooltip.
    QVERIFY(type_into(source->ed_csv(), _tree->write(QStringLiteral("a.csv"), "Track name,Artist name\nSong,Band\n")));
    QVERIFY(type_into(source->ed_out(), _tree->path(QStringLiteral("o"))));
    // 315 characters: 15 of text and 300 x's.
    const QString long_error = QStringLiteral("yt-dlp missing ") + QString(300, QLatin1Char('x'));
    // Captures long_error by reference. It is called during the Start below, while long_error
    // still exists.
    window.run_controller()->preflight_runner = [&](const auto &, const auto &) {
        PreflightCheckResult result;
        result.warnings << long_error;
        return result;
    };
    dialogs.answers = {QMessageBox::No}; // the warning is enough; no run
    QVERIFY(press(run_section->btn_start()));
    QTRY_VERIFY(find_message(dialogs, QStringLiteral("Preflight warnings")));
    // The tooltip equals the text, so the whole message is kept even when the line shows less.
    QCOMPARE(run_section->lbl_log()->toolTip(), run_section->lbl_log()->text());
    // Declining the warning must enable Start again, with no run begun.
    QVERIFY(run_section->btn_start()->isEnabled());
    window.close();
}

QTEST_MAIN(TestWindowUse)
#include "test_window_use.moc"
