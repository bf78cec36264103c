// What Start asks once the tools are checked: the offer of Tunwick's own
// tools once, with No as the default; a declined offer kept until the tools
// change or the window restarts; the warnings it listed never asked again;
// no terminal command in the window. The questions as a table, then the
// window answering them.

#include "core/platform/ytdlp_versions.h"
#include "core/run/run_questions.h"
#include "support/fake_innertube.h"
#include "support/scripted_dialogs.h"
#include "support/temp_tree.h"
#include "support/widget_driver.h"
#include "ui/main_window.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace tunwick;
using namespace tunwick::testing;

// Lets PreflightCheckResult be a QTest data column, so questions() can fetch a whole result by
// value.
Q_DECLARE_METATYPE(tunwick::PreflightCheckResult)

namespace {

// A path under the program's own tools folder; the rows in window_texts show that warnings for it
// end with the update command that the window strips.
const QString OWN_YTDLP = QStringLiteral("/home/me/.local/share/tunwick/tools/yt-dlp/2023.03.04/yt-dlp");
// A fixed day passed to the checks, so the age in the stale warning does not depend on when the
// tests run.
const QDate TODAY(2025, 12, 1);

// The checks' own texts: a stale yt-dlp of Tunwick's, one without Deno, the
// person's own yt-dlp in a virtual environment, and the network.
QString stale()
{
    // Takes the first warning only; QList::value gives an empty string instead of failing when the
    // list is empty.
    return ytdlp_version_warnings(OWN_YTDLP, QStringLiteral("2023.03.04"), TODAY, true, QStringLiteral("linux"))
        .value(0);
}
QString no_deno()
{
    return ytdlp_version_warnings(OWN_YTDLP, QStringLiteral("2025.11.12"), TODAY, false, QStringLiteral("linux"))
        .value(0);
}
const QString NETWORK = QStringLiteral("Could not reach https://music.youtube.com: connection refused");
const QString MISSING = QStringLiteral("yt-dlp not found");

// STALE_SHOWN and NO_DENO_SHOWN are stale() and no_deno() as without_tools_command leaves them,
// which window_texts checks row by row.
const QString STALE_SHOWN = QStringLiteral("yt-dlp 2023.03.04 is 1,003 days old; YouTube often breaks older versions.");
const QString NO_DENO_SHOWN =
    QStringLiteral("yt-dlp 2025.11.12 needs a JavaScript runtime for YouTube and finds no Deno.");

// Builds the result the preflight check would give. The identity names the tools found;
// questions_data passes an empty identity only in its "nothing to offer" row.
PreflightCheckResult checks(const QStringList &errors, const QStringList &warnings, const QStringList &findings,
                            const QString &identity)
{
    PreflightCheckResult result;
    result.errors = errors;
    result.warnings = warnings;
    result.tools_findings = findings;
    result.tools_identity = identity;
    // An offer size is set only when there is an identity; the 48 here is the "about 48 MB" in the
    // offer text checked in questions().
    if (!identity.isEmpty())
        result.tools_offer_mb = 48;
    return result;
}

// Starts at index from, so passing the message count taken before a Start counts only what that
// Start showed.
int count_titled(const ScriptedDialogs &dialogs, const QString &title, qsizetype from = 0)
{
    int count = 0;
    for (qsizetype i = from; i < dialogs.messages.size(); ++i)
        count += dialogs.messages[i].title == title;
    return count;
}

// Searches from the newest message back; nullptr when none has the title, which the QTRY_VERIFY in
// accepted_offer_that_fails_is_not_asked_again reads as not yet.
const ScriptedDialogs::Shown *last_titled(const ScriptedDialogs &dialogs, const QString &title)
{
    for (qsizetype i = dialogs.messages.size() - 1; i >= 0; --i)
        if (dialogs.messages[i].title == title)
            return &dialogs.messages[i];
    return nullptr;
}

} // namespace

class TestStartQuestions : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempTree> _tree;

    // A window whose checks answer with *result, on a one-track CSV.
    void fill_in(MainWindow &window, const std::shared_ptr<PreflightCheckResult> &result)
    {
        // The lambda copies the shared pointer and reads *result at each Start, so a test can
        // change the checks between Starts by assigning through its own pointer.
        window.run_controller()->preflight_runner = [result](const auto &, const auto &) { return *result; };
        window.run_controller()->configure_worker = [](PipelineWorker *worker) {
            // The worker's pauses return at once, so each run ends quickly.
            worker->set_sleep_function([](double) {});
        };
        window.show();
        // A header row and one track, enough for Start to begin a run.
        QVERIFY(type_into(window.source_section()->ed_csv(),
                          _tree->write(QStringLiteral("one.csv"),
                                       "Track name,Artist name,Album,Playlist name,Duration (ms)\n"
                                       "Song One,Band,,Trip,200000\n")));
        QVERIFY(type_into(window.source_section()->ed_out(), _tree->path(QStringLiteral("out"))));
    }

    // Start, and wait until Start is given back (the run ended, or never began).
    static bool start_and_settle(MainWindow &window)
    {
        if (!press(window.run_section()->btn_start()))
            return false;
        // Both must hold, so the wait covers a run that started and ended as well as a Start that
        // stopped at its questions; it gives up after 60 seconds.
        return QTest::qWaitFor(
            [&] { return !window.run_controller()->worker() && window.run_section()->btn_start()->isEnabled(); },
            60000);
    }

private Q_SLOTS:
    void init()
    {
        // Each test function gets a fresh tree, and HOME and XDG_DATA_HOME point into it, so
        // anything that reads them finds folders inside the tree.
        _tree = std::make_unique<TempTree>();
        qputenv("HOME", _tree->mkdir(QStringLiteral("home")).toUtf8());
        qputenv("XDG_DATA_HOME", _tree->mkdir(QStringLiteral("home/.local/share")).toUtf8());
    }

    // Each row pairs a finding with what without_tools_command must return. The user's pip command
    // and the network text pass unchanged, and a text that is nothing but "Run: " and the command
    // is kept whole.
    void window_texts_data()
    {
        QTest::addColumn<QString>("finding");
        QTest::addColumn<QString>("shown");
        QTest::newRow("stale, Tunwick's command") << stale() << STALE_SHOWN;
        QTest::newRow("no Deno, Tunwick's command") << no_deno() << NO_DENO_SHOWN;
        const QString pip = QStringLiteral("yt-dlp 2023.03.04 is 1,003 days old; YouTube often breaks older "
                                           "versions. Update it: /venv/bin/pip install -U \"yt-dlp[default]\"");
        QTest::newRow("the person's pip stays") << pip << pip;
        QTest::newRow("network") << NETWORK << NETWORK;
        const QString bare = QStringLiteral("Run: ") + TOOLS_UPDATE_COMMAND;
        QTest::newRow("nothing before the command") << bare << bare;
    }

    void window_texts()
    {
        QFETCH(QString, finding);
        QFETCH(QString, shown);
        QCOMPARE(without_tools_command(finding), shown);
    }

    // Each row gives the checks, the identity declined before, and whether the checks come right
    // after a fetch. It also gives the offer's findings, and the errors and warnings left once the
    // offer is declined.
    void questions_data()
    {
        QTest::addColumn<PreflightCheckResult>("result");
        QTest::addColumn<QString>("declined_tools");
        QTest::addColumn<bool>("after_update");
        QTest::addColumn<QStringList>("offered"); // the offer's findings; empty: no offer
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QStringList>("warnings"); // asked once the offer is declined, or without one
        // No identity gives no offer, and the network warning is asked on its own.
        QTest::newRow("nothing to offer") << checks({}, {NETWORK}, {}, {}) << QString() << false << QStringList{}
                                          << QStringList{} << QStringList{NETWORK};
        QTest::newRow("stale: offered, the network left")
            << checks({}, {stale(), NETWORK}, {stale()}, "a") << QString() << false << QStringList{STALE_SHOWN}
            << QStringList{} << QStringList{NETWORK};
        QTest::newRow("stale and no Deno: one offer")
            << checks({}, {stale(), no_deno()}, {stale(), no_deno()}, "a") << QString() << false
            << QStringList{STALE_SHOWN, NO_DENO_SHOWN} << QStringList{} << QStringList{};
        // A declined identity equal to the current one suppresses the offer and also drops the
        // stale warning it listed; the network warning still stands.
        QTest::newRow("declined before, same tools: nothing asked")
            << checks({}, {stale(), NETWORK}, {stale()}, "a") << "a" << false << QStringList{} << QStringList{}
            << QStringList{NETWORK};
        QTest::newRow("declined before, tools changed: offered")
            << checks({}, {no_deno()}, {no_deno()}, "b") << "a" << false << QStringList{NO_DENO_SHOWN} << QStringList{}
            << QStringList{};
        // Right after a fetch there is no offer, but the stale warning is still asked, without its
        // command.
        QTest::newRow("right after the fetch: warnings only")
            << checks({}, {stale(), NETWORK}, {stale()}, "a") << QString() << true << QStringList{} << QStringList{}
            << QStringList{STALE_SHOWN, NETWORK};
        // A missing yt-dlp is both offered and kept as an error after the offer is declined.
        QTest::newRow("missing yt-dlp: offered, still an error")
            << checks({MISSING}, {NETWORK}, {MISSING}, "a") << QString() << false << QStringList{MISSING}
            << QStringList{MISSING} << QStringList{NETWORK};
        // With no findings named but an identity given, the offer lists every warning, here the
        // stale one.
        QTest::newRow("findings not named: all of them offered")
            << checks({}, {stale()}, {}, "a") << QString() << false << QStringList{STALE_SHOWN} << QStringList{}
            << QStringList{};
    }

    void questions()
    {
        QFETCH(PreflightCheckResult, result);
        QFETCH(QString, declined_tools);
        QFETCH(bool, after_update);
        QFETCH(QStringList, offered);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, warnings);
        // declined() gives the questions left after No: no offer, and warnings without the
        // findings the offer listed.
        const StartQuestions asked = start_questions(result, declined_tools, after_update);
        QCOMPARE(asked.offers_tools(), !offered.isEmpty());
        QCOMPARE(asked.tools_findings, offered);
        const StartQuestions after = declined(asked);
        QVERIFY(!after.offers_tools());
        QCOMPARE(after.errors, errors);
        QCOMPARE(after.warnings, warnings);
        // Only an offer has a text to check; QVERIFY2 prints the whole text when its closing lines
        // differ.
        if (asked.offers_tools())
            QVERIFY2(tools_offer_text(asked).endsWith(QStringLiteral("\n\nTunwick can fetch its own current yt-dlp and "
                                                                     "Deno from their official releases, verified.\n"
                                                                     "Get the current yt-dlp and Deno (about 48 MB) "
                                                                     "now?")),
                     qPrintable(tools_offer_text(asked)));
    }

    // Declined: asked once, the network warning alone after it, and at the
    // next Start nothing about the same tools; new tools or a new window ask again.
    void declined_offer_is_kept_until_the_tools_change_data()
    {
        QTest::addColumn<bool>("network_warning");
        QTest::newRow("with a network warning") << true;
        QTest::newRow("the offer alone") << false;
    }

    void declined_offer_is_kept_until_the_tools_change()
    {
        QFETCH(bool, network_warning);
        // A fake YouTube service, its environment exported, with an InnerTube fake over it, so a
        // Start that goes on can run through to its Download Summary.
        FakeYouTubeService service;
        service.export_environment();
        FakeInnerTube innertube(service);
        QStringList warnings{stale()};
        if (network_warning)
            warnings << NETWORK;
        // The identity is the one a later Start compares against; it stays the same until the test
        // assigns new checks.
        auto result = std::make_shared<PreflightCheckResult>(checks({}, warnings, {stale()}, "old yt-dlp"));
        ScriptedDialogs dialogs;
        {
            MainWindow window;
            fill_in(window, result);
            // The scripted answers for this Start, in order: No, then Yes.
            dialogs.answers = {QMessageBox::No, QMessageBox::Yes};
            QVERIFY(start_and_settle(window));
            // QList::value gives an empty Shown when nothing was shown, so the comparisons below
            // fail rather than crash.
            const ScriptedDialogs::Shown &offer = dialogs.messages.value(0);
            QCOMPARE(offer.title, QStringLiteral("Update tools"));
            QCOMPARE(offer.default_button, QMessageBox::No);
            QCOMPARE(offer.text.section(QLatin1Char('\n'), 0, 1),
                     QStringLiteral("yt-dlp needs attention:\n - ") + STALE_SHOWN);
            QCOMPARE(count_titled(dialogs, QStringLiteral("Update tools")), 1);
            // The warnings question appears only for the network text; the stale warning went away
            // with the declined offer.
            QCOMPARE(count_titled(dialogs, QStringLiteral("Preflight warnings")), network_warning ? 1 : 0);
            if (network_warning)
                QCOMPARE(last_titled(dialogs, QStringLiteral("Preflight warnings"))->text,
                         QStringLiteral("Warnings detected:\n - ") + NETWORK + QStringLiteral("\n\nContinue anyway?"));
            QCOMPARE(count_titled(dialogs, QStringLiteral("Download Summary")), 1);

            // The same tools at the next Start: the offer and its warning are not asked again.
            qsizetype seen = dialogs.messages.size();
            dialogs.answers = {QMessageBox::Yes};
            QVERIFY(start_and_settle(window));
            // Counting from seen takes only this Start's messages.
            QCOMPARE(count_titled(dialogs, QStringLiteral("Update tools"), seen), 0);
            QCOMPARE(count_titled(dialogs, QStringLiteral("Preflight warnings"), seen), network_warning ? 1 : 0);
            QCOMPARE(count_titled(dialogs, QStringLiteral("Download Summary"), seen), 1);

            // Other tools (Deno now missing): offered again.
            *result = checks({}, {no_deno()}, {no_deno()}, "no runtime");
            seen = dialogs.messages.size();
            // One answer is enough here: no_deno() is the only warning and the offer lists it, so
            // after No there is nothing left to warn about.
            dialogs.answers = {QMessageBox::No};
            QVERIFY(start_and_settle(window));
            QCOMPARE(count_titled(dialogs, QStringLiteral("Update tools"), seen), 1);
            QCOMPARE(count_titled(dialogs, QStringLiteral("Preflight warnings"), seen), 0);
            // The window is closed and destroyed at the end of the block; the new window below
            // shows that a declined offer is not kept beyond its window.
            window.close();
        }
        // A new window asks again.
        MainWindow again;
        fill_in(again, result);
        const qsizetype seen = dialogs.messages.size();
        dialogs.answers = {QMessageBox::No};
        QVERIFY(start_and_settle(again));
        QCOMPARE(count_titled(dialogs, QStringLiteral("Update tools"), seen), 1);
        // Across every message of the test, no text shows the update command.
        for (const ScriptedDialogs::Shown &shown : dialogs.messages)
            QVERIFY2(!shown.text.contains(TOOLS_UPDATE_COMMAND), qPrintable(shown.text));
    }

    // Yes, but the fetch fails: said once, and the warnings the offer listed
    // are not asked about again.
    void accepted_offer_that_fails_is_not_asked_again()
    {
        auto result = std::make_shared<PreflightCheckResult>(checks({}, {stale(), NETWORK}, {stale()}, "old"));
        ScriptedDialogs dialogs;
        // Yes to the offer, OK to its failure, No to the warnings left.
        dialogs.answers = {QMessageBox::Yes, QMessageBox::Ok, QMessageBox::No};
        MainWindow window;
        fill_in(window, result);
        QVERIFY(press(window.run_section()->btn_start()));
        // Waits for the warnings question rather than for Start, because the No given to it
        // cancels the run.
        QTRY_VERIFY_WITH_TIMEOUT(last_titled(dialogs, QStringLiteral("Preflight warnings")), 60000);
        QStringList titles;
        for (const ScriptedDialogs::Shown &shown : dialogs.messages)
            titles << shown.title;
        // Exactly three messages in this order; the stale warning is not asked again after the
        // failed fetch.
        QCOMPARE(titles, (QStringList{"Update tools", "Tools not updated", "Preflight warnings"}));
        QCOMPARE(last_titled(dialogs, QStringLiteral("Preflight warnings"))->text,
                 QStringLiteral("Warnings detected:\n - ") + NETWORK + QStringLiteral("\n\nContinue anyway?"));
        QTRY_VERIFY(window.run_section()->btn_start()->isEnabled());
        // No to the warnings cancels the Start, and the log label says so.
        QCOMPARE(window.run_section()->lbl_log()->text(), QStringLiteral("Start cancelled after preflight warnings."));
    }
};

QTEST_MAIN(TestStartQuestions)
#include "test_start_questions.moc"
