// The window and Tunwick's own tools, used as a person does: Start with the
// machine's old yt-dlp offers the current yt-dlp and Deno and goes on once
// they are in; the Tools row of the Advanced Settings shows what runs and
// updates it; Cancel stops a download that does not come; the tool fields
// say when a path names nothing. Releases come from a loopback server.

#include "core/platform/managed_tools.h"
#include "support/fake_innertube.h"
#include "support/fake_tools.h"
#include "support/release_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/temp_tree.h"
#include "support/widget_driver.h"
#include "ui/main_window.h"
#include "ui/tools_update_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

const ScriptedDialogs::Shown *find_message(const ScriptedDialogs &dialogs, const QString &title)
{
    for (const auto &shown : dialogs.messages)
        if (shown.title == title)
            return &shown;
    return nullptr;
}

ToolsUpdateDialog *open_update_dialog(MainWindow &window)
{
    for (ToolsUpdateDialog *dialog : window.findChildren<ToolsUpdateDialog *>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

} // namespace

class TestWindowTools : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSigningKeys> _keys;
    QByteArray _ytdlp;
    std::unique_ptr<TempTree> _tree;
    std::unique_ptr<ReleaseServer> _server;

    QString tools_dir() const { return _tree->path(QStringLiteral("home/.local/share/tunwick/tools")); }

private Q_SLOTS:
    void initTestCase()
    {
        if (!tool_on_path(QStringLiteral("gpg")) || !QFileInfo(QStringLiteral("/usr/bin/gpgv")).isExecutable())
            QSKIP("gpg and gpgv are needed (scripts/install-deps installs gnupg)");
        if (!tool_on_path(QStringLiteral("yt-dlp")) || !tool_on_path(QStringLiteral("ffmpeg")))
            QSKIP("yt-dlp and ffmpeg are needed");
        _keys = std::make_unique<TestSigningKeys>(1);
        QVERIFY(_keys->is_ready());
        _ytdlp = build_zipapp_ytdlp();
        QVERIFY(!_ytdlp.isEmpty());
    }

    void init()
    {
        _tree = std::make_unique<TempTree>();
        qputenv("HOME", _tree->mkdir(QStringLiteral("home")).toUtf8());
        qunsetenv("YTDLP_BIN");
        qunsetenv("YT_DLP_BIN");
        _server = std::make_unique<ReleaseServer>();
        _server->publish_ytdlp(_ytdlp, *_keys);
        _server->publish_deno(make_zip({{QStringLiteral("deno"), fake_deno_script(QStringLiteral("2.4.0"))}}));
        _server->export_environment(*_keys);
    }

    void cleanup() { _server.reset(); }

    // The machine's yt-dlp is years old: Start offers the current tools, fetches
    // them in a dialog with a progress bar, checks again and runs.
    void stale_yt_dlp_offers_the_tools_and_the_run_goes_on()
    {
        FakeYouTubeService service;
        service.export_environment();
        FakeInnerTube innertube(service);
        const QString csv = _tree->write(QStringLiteral("list.csv"),
                                         "Track name,Artist name,Album,Playlist name,Duration (ms)\n"
                                         "Nothing Like It,Nobody,,Trip,100000\n");
        ScriptedDialogs dialogs;
        // The offer taken (its default is No); every later question takes its default button.
        dialogs.answers = {QMessageBox::Yes};
        MainWindow window;
        window.show();
        QVERIFY(type_into(window.source_section()->ed_csv(), csv));
        QVERIFY(type_into(window.source_section()->ed_out(), _tree->path(QStringLiteral("out"))));

        QVERIFY(press(window.run_section()->btn_start()));
        QTRY_VERIFY_WITH_TIMEOUT(find_message(dialogs, QStringLiteral("Update tools")), 60000);
        const QString offer = find_message(dialogs, QStringLiteral("Update tools"))->text;
        QVERIFY2(offer.contains(QStringLiteral(" days old; YouTube often breaks older versions.")), qPrintable(offer));
        QVERIFY2(offer.endsWith(QStringLiteral("Get the current yt-dlp and Deno (about 48 MB) now?")),
                 qPrintable(offer));
        QVERIFY(open_update_dialog(window) || managed_tool_path(tools_dir(), MANAGED_YTDLP, QStringLiteral("linux")));

        // Installed, checked again without a second offer, and the run went on.
        QTRY_VERIFY_WITH_TIMEOUT(find_message(dialogs, QStringLiteral("Download Summary")), 120000);
        QVERIFY(managed_tool_path(tools_dir(), MANAGED_YTDLP, QStringLiteral("linux")));
        QVERIFY(managed_tool_path(tools_dir(), MANAGED_DENO, QStringLiteral("linux")));
        int offers = 0;
        for (const auto &shown : dialogs.messages)
            offers += shown.title == QLatin1String("Update tools");
        QCOMPARE(offers, 1);
        // The warnings that remain were asked about once more, with Yes as the default answer.
        QVERIFY(find_message(dialogs, QStringLiteral("Preflight warnings")));
        QCOMPARE(find_message(dialogs, QStringLiteral("Preflight warnings"))->default_button, QMessageBox::Yes);
        QCOMPARE(find_message(dialogs, QStringLiteral("Update tools"))->default_button, QMessageBox::No);
        QVERIFY2(!offer.contains(QStringLiteral("tunwick-cli")), qPrintable(offer));
        QCOMPARE(window.run_section()->model()->rowCount(), 1);
    }

    // Advanced Settings: the Tools row names what runs; "Update tools" fetches
    // Tunwick's own copies and the row then names them.
    void tools_row_shows_and_updates_the_tools()
    {
        ScriptedDialogs dialogs;
        MainWindow window;
        window.show();
        QVERIFY(press(window.btn_advanced()));
        ToolPathsSection *tools = window.tool_paths_section();
        QTRY_VERIFY_WITH_TIMEOUT(tools->lbl_tools()->text().startsWith(QStringLiteral("yt-dlp: ")), 60000);
        QVERIFY2(tools->lbl_tools()->text().contains(QStringLiteral("JavaScript runtime: none")),
                 qPrintable(tools->lbl_tools()->text()));

        QVERIFY(press(tools->btn_update_tools()));
        QVERIFY(!tools->btn_update_tools()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(find_message(dialogs, QStringLiteral("Tools updated")), 120000);
        const QString text = find_message(dialogs, QStringLiteral("Tools updated"))->text;
        QVERIFY2(text.startsWith(QStringLiteral("yt-dlp 2023.03.04 installed (") + tools_dir()), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\nDeno 2.4.0 installed (")), qPrintable(text));
        QTRY_VERIFY_WITH_TIMEOUT(
            tools->lbl_tools()->text().contains(QStringLiteral("JavaScript runtime: Deno 2.4.0, managed")), 60000);
        QVERIFY(tools->btn_update_tools()->isEnabled());
    }

    // A release server that never answers: Cancel ends the wait at once, says
    // nothing went wrong, and leaves nothing behind.
    void cancel_stops_a_download_that_does_not_come()
    {
        FakeResponse stalled;
        stalled.stall = true;
        _server->set_ytdlp_file(QStringLiteral("SHA2-256SUMS"), stalled);
        ScriptedDialogs dialogs;
        MainWindow window;
        window.show();
        QVERIFY(press(window.btn_advanced()));
        QVERIFY(press(window.tool_paths_section()->btn_update_tools()));
        QTRY_VERIFY(open_update_dialog(window));
        ToolsUpdateDialog *dialog = open_update_dialog(window);
        QVERIFY(dialog->progress()->isVisible());
        QVERIFY(press(dialog->btn_cancel()));
        QTRY_VERIFY_WITH_TIMEOUT(!open_update_dialog(window), 5000);
        QTRY_VERIFY(window.tool_paths_section()->btn_update_tools()->isEnabled());
        QVERIFY(!find_message(dialogs, QStringLiteral("Tools not updated")));
        QVERIFY(!managed_tool_path(tools_dir(), MANAGED_YTDLP, QStringLiteral("linux")));
        QCOMPARE(QDir(tools_dir() + QStringLiteral("/yt-dlp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // The tool fields: the note and the placeholders say the same, and a path
    // that names nothing says so under its field until it is cleared.
    void tool_fields_say_what_blank_and_missing_mean()
    {
        MainWindow window;
        window.show();
        QVERIFY(press(window.btn_advanced()));
        ToolPathsSection *tools = window.tool_paths_section();
        QVERIFY(tools->ed_ytdlp()->placeholderText().startsWith(QStringLiteral("Blank: Tunwick finds yt-dlp")));
        QVERIFY(tools->ed_ffmpeg()->placeholderText().startsWith(QStringLiteral("Blank: Tunwick finds FFmpeg")));
        auto *state = named<QLabel>(tools, QStringLiteral("lbl_ytdlp_state"));
        QVERIFY(state && state->isHidden());
        QVERIFY(type_into(tools->ed_ytdlp(), _tree->path(QStringLiteral("nowhere/yt-dlp"))));
        QVERIFY(state->isVisible());
        QCOMPARE(state->text(), QStringLiteral("not found — clear this field to use the one Tunwick finds"));
        QVERIFY(press(named<QPushButton>(tools, QStringLiteral("btn_clear_ytdlp"))));
        QVERIFY(state->isHidden());
        QVERIFY(type_into(tools->ed_ytdlp(), fake_tool(QStringLiteral("fake-yt-dlp"))));
        QVERIFY(state->isHidden());
    }
};

QTEST_MAIN(TestWindowTools)
#include "test_window_tools.moc"
