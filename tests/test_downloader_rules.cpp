// The pure rules of the downloads: output names, the outputs of a stem, the
// pacing profiles, the risk texts and the audio filter chain.

#include "core/download/audio_filters.h"
#include "core/download/download_files.h"
#include "core/download/failure_cause.h"
#include "core/download/mitigation.h"
#include "core/model/naming.h"
#include "core/platform/error.h"
#include "support/temp_tree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtTest>

using namespace tunwick;
using tunwick::testing::TempTree;

namespace {

// Builds an AudioProcessingOptions by setting each field from its argument, so passing
// std::nullopt leaves that key unset; this is how rows test a record whose keys are absent rather
// than zero, and enabled is true unless a caller passes otherwise.
AudioProcessingOptions options(std::optional<bool> normalize, std::optional<int> bass, std::optional<int> treble,
                               std::optional<int> volume, std::optional<bool> enabled = true)
{
    AudioProcessingOptions o;
    o.enabled = enabled;
    o.normalize = normalize;
    o.bass_gain = bass;
    o.treble_gain = treble;
    o.volume_gain = volume;
    return o;
}

// Sets the modification time so tests can fix a file order; setFileTime needs an open file, hence
// the ReadWrite open, and a failed QVERIFY here marks the test failed but returns only from this
// helper.
void set_mtime(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

} // namespace

// Each private slot runs as a QtTest case, and a slot ending in _data supplies the named rows that
// the same-named slot fetches with QFETCH, one run per row.
class TestDownloaderRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sanitize_name_rule_data();
    void sanitize_name_rule();
    void output_stem_never_names_a_folder_data();
    void output_stem_never_names_a_folder();
    void output_stem_fits_the_file_system();
    void stem_outputs_data();
    void stem_outputs();
    void cleanup_removes_only_this_stems_outputs();
    void list_downloads_newest_first();
    void replace_file_moves_onto_destination();
    void unique_download_names();

    void batch_mitigation_data();
    void batch_mitigation();
    void risk_detection_data();
    void risk_detection();
    void mitigation_args_data();
    void mitigation_args();
    void failure_cause_data();
    void failure_cause();
    void failure_short_text_cuts_at_a_word_data();
    void failure_short_text_cuts_at_a_word();

    void filter_chain_data();
    void filter_chain();
    void append_audio_filter();
};

void TestDownloaderRules::sanitize_name_rule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("slash") << "AC/DC - Back In Black"
                           << "AC_DC - Back In Black";
    QTest::newRow("question_and_colon") << "What?!: Live"
                                        << "What_!_ Live";
    QTest::newRow("run_of_forbidden") << "a<>|b"
                                      << "a_b";
    QTest::newRow("backslash_star_quote") << "a\\b*c\"d"
                                          << "a_b_c_d";
    QTest::newRow("trimmed") << "  x  "
                             << "x";
    QTest::newRow("only_forbidden") << "<>:\"/\\|?*"
                                    << "_";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("other_punctuation_kept") << "Sigur Rós - Hoppípolla (Live) [2008]."
                                            << "Sigur Rós - Hoppípolla (Live) [2008].";
    QTest::newRow("dollar_percent_kept") << "$HOME 100% Pure"
                                         << "$HOME 100% Pure";
    // What some players split lines at reads as a space; C0 controls keep their "_".
    QTest::newRow("next_line_and_separators") << QStringLiteral("a\u0085b\u2028c\u2029d") << "a b c d";
    // C1 controls U+0080 to U+009F and DEL U+007F read as spaces, unlike the C0 controls that
    // become "_".
    QTest::newRow("c1_and_delete") << QStringLiteral("a\u0080b\u009Fc\u007Fd") << "a b c d";
    // The separators become spaces and are then trimmed with the padding, leaving only "Song".
    QTest::newRow("separators_at_the_ends_trimmed") << QStringLiteral("\u2028 Song \u2029\u0085") << "Song";
    // The line feed is a C0 control and turns into "_", while U+2028 becomes a space, so the two
    // are not merged into one run and the result is "a_ b".
    QTest::newRow("line_feed_then_separator") << QStringLiteral("a\n\u2028b") << "a_ b";
}

// Both sanitize_name and safe_name are checked against the same row, so the two must agree on
// every input.
void TestDownloaderRules::sanitize_name_rule()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(sanitize_name(name), expected);
    QCOMPARE(safe_name(name), expected);
}

// A name made only of "." or ".." would point at the current or parent folder, so each dot becomes
// "_"; padding is trimmed first ("  ..  " gives "__"), three dots are an ordinary name, and an
// empty name keeps an empty stem while the folder falls back to "Playlist".
void TestDownloaderRules::output_stem_never_names_a_folder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("folder");
    QTest::newRow("dot") << "."
                         << "_"
                         << "_";
    QTest::newRow("dotdot") << ".."
                            << "__"
                            << "__";
    QTest::newRow("dotdot_padded") << "  ..  "
                                   << "__"
                                   << "__";
    QTest::newRow("empty") << ""
                           << ""
                           << "Playlist";
    QTest::newRow("three_dots_is_a_name") << "..."
                                          << "..."
                                          << "...";
}

void TestDownloaderRules::output_stem_never_names_a_folder()
{
    QFETCH(QString, name);
    QFETCH(QString, stem);
    QFETCH(QString, folder);
    QCOMPARE(output_stem(name), stem);
    QCOMPARE(playlist_folder_name(name), folder);
}

// "Artist - " is 9 UTF-8 bytes and each 音 is 3, so the emoji starts at byte 240, and the checks
// below require the stem to be a prefix of the input that fits MAX_STEM_BYTES.
void TestDownloaderRules::output_stem_fits_the_file_system()
{
    // 120 three-byte characters and a four-byte emoji around the cut.
    QString base = QStringLiteral("Artist - ");
    for (int i = 0; i < 77; ++i)
        base += QChar(0x97F3); // 音
    base += QStringLiteral("\U0001F3B5 tail");
    const QString stem = output_stem(base);
    QVERIFY(stem.toUtf8().size() <= MAX_STEM_BYTES);
    QVERIFY(base.startsWith(stem));
    // A high surrogate at the end would mean the emoji's surrogate pair was split by the cut.
    QVERIFY(!stem.back().isHighSurrogate());
    // Text holding a broken UTF-16 sequence does not survive the round trip through UTF-8, so
    // equality proves the cut fell on a whole character.
    QCOMPARE(QString::fromUtf8(stem.toUtf8()), stem);
    // Room is left for the longest suffix the downloads write.
    QVERIFY((stem + QStringLiteral(".normalized.m4a")).toUtf8().size() <= 255);
}

// A file is an output when its name is the stem, a dot and a known suffix chain, with the suffix
// compared regardless of case; an extra dotted word ("A - B.C.m4a") marks another track, and "[",
// "]" and "*" in the stem match only themselves, never as a pattern.
void TestDownloaderRules::stem_outputs_data()
{
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("file_name");
    QTest::addColumn<bool>("output");
    const QString s = QStringLiteral("A - B");
    QTest::newRow("final_m4a") << s << "A - B.m4a" << true;
    QTest::newRow("final_mp3") << s << "A - B.mp3" << true;
    QTest::newRow("upper_case_suffix") << s << "A - B.M4A" << true;
    QTest::newRow("tmp") << s << "A - B.tmp" << true;
    QTest::newRow("tmp_with_extension") << s << "A - B.tmp.webm" << true;
    QTest::newRow("normalized") << s << "A - B.normalized.m4a" << true;
    QTest::newRow("webm") << s << "A - B.webm" << true;
    QTest::newRow("opus") << s << "A - B.opus" << true;
    QTest::newRow("unknown_video") << s << "A - B.unknown_video" << true;
    QTest::newRow("part") << s << "A - B.webm.part" << true;
    QTest::newRow("fragment") << s << "A - B.m4a.part-Frag3" << true;
    QTest::newRow("ytdl") << s << "A - B.m4a.ytdl" << true;
    QTest::newRow("other_track_same_prefix") << s << "A - B.C.m4a" << false;
    QTest::newRow("other_track_live") << s << "A - B.Live.mp3" << false;
    QTest::newRow("longer_stem") << s << "A - Bx.m4a" << false;
    QTest::newRow("no_suffix") << s << "A - B" << false;
    QTest::newRow("text_file") << s << "A - B.txt" << false;
    QTest::newRow("brackets_literal_own") << "A [B]"
                                          << "A [B].m4a" << true;
    QTest::newRow("brackets_not_a_pattern") << "A [B]"
                                            << "A B.m4a" << false;
    QTest::newRow("star_not_a_pattern") << "A*"
                                        << "AB.m4a" << false;
}

void TestDownloaderRules::stem_outputs()
{
    // _is_stem_output takes the file name first and the stem second.
    QFETCH(QString, stem);
    QFETCH(QString, file_name);
    QFETCH(bool, output);
    QCOMPARE(_is_stem_output(file_name, stem), output);
}

// Only plain files in the top folder whose names are outputs of "A [B]" may go: the folder named
// like an output, the other track "A [B].Live.m4a", the ".txt" file and the copy inside "sub" must
// all remain.
void TestDownloaderRules::cleanup_removes_only_this_stems_outputs()
{
    TempTree tree;
    for (const char *name : {"A [B].m4a", "A [B].mp3", "A [B].webm.part", "A [B].tmp", "A [B].normalized.m4a",
                             "A [B].Live.m4a", "A B.m4a", "A [B].txt", "other.m4a"})
        tree.write(QString::fromUtf8(name));
    tree.mkdir(QStringLiteral("A [B].webm")); // a folder is never an output
    tree.write(QStringLiteral("sub/A [B].m4a"));

    _cleanup_outputs(tree.path(), QStringLiteral("A [B]"));

    // The listing after cleanup holds exactly the six entries that were not outputs, compared in
    // name order.
    QCOMPARE(QDir(tree.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
             QStringList({"A B.m4a", "A [B].Live.m4a", "A [B].txt", "A [B].webm", "other.m4a", "sub"}));
    QVERIFY(QFile::exists(tree.path(QStringLiteral("sub/A [B].m4a"))));
}

void TestDownloaderRules::list_downloads_newest_first()
{
    TempTree tree;
    // The base lies 100 s in the past, so every time set below, at most 40 s later, is still
    // before now.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-100);
    // The times make the order opus (+30), webm (+20), m4a (+10), while the newest file, "s.X.m4a"
    // at +40, belongs to another track.
    set_mtime(tree.write(QStringLiteral("s.webm")), base.addSecs(20));
    set_mtime(tree.write(QStringLiteral("s.m4a")), base.addSecs(10));
    set_mtime(tree.write(QStringLiteral("s.opus")), base.addSecs(30));
    set_mtime(tree.write(QStringLiteral("s.X.m4a")), base.addSecs(40)); // another track
    tree.mkdir(QStringLiteral("s.ogg"));
    // _list_downloads leaves out both the other track and the folder "s.ogg", and returns full
    // paths, newest first.
    QCOMPARE(_list_downloads(tree.path(), QStringLiteral("s")),
             QStringList({tree.path("s.opus"), tree.path("s.webm"), tree.path("s.m4a")}));
    // _list_named does include "s.X.m4a", the newest file, and puts it first.
    QCOMPARE(_list_named(tree.path(), QStringLiteral("s")).first(), tree.path("s.X.m4a"));
}

// After the replace the source is gone and the destination holds the source's bytes; a source that
// does not exist makes _replace_file throw Error.
void TestDownloaderRules::replace_file_moves_onto_destination()
{
    TempTree tree;
    const QString source = tree.write(QStringLiteral("a.normalized.m4a"), "new");
    const QString destination = tree.write(QStringLiteral("a.m4a"), "old");
    _replace_file(source, destination);
    QVERIFY(!QFile::exists(source));
    QFile file(destination);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("new"));
    QVERIFY_THROWS_EXCEPTION(Error, _replace_file(tree.path("missing"), destination));
}

void TestDownloaderRules::unique_download_names()
{
    // Two calls with the same id must give different names, each still containing the id.
    const QString first = _unique_download_name(QStringLiteral("dQw4w9WgXcQ"));
    const QString second = _unique_download_name(QStringLiteral("dQw4w9WgXcQ"));
    QVERIFY(first != second);
    QVERIFY(first.contains(QLatin1String("dQw4w9WgXcQ")));
    // Only letters, digits, "-" and "_": nothing that yt-dlp expands.
    const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]+$"));
    QVERIFY(plain.match(first).hasMatch());
    // Even input full of "$", "%", "/" and ".." comes out as only letters, digits, "-" and "_",
    // and so does an empty id.
    QVERIFY(plain.match(_unique_download_name(QStringLiteral("$HOME/%(title)s/../x"))).hasMatch());
    QVERIFY(plain.match(_unique_download_name(QString())).hasMatch());
}

// Below 250 tracks the profile is normal; from 250 to 499 it is large-batch only without cookies;
// from 500 on it is aggressive with or without cookies.
void TestDownloaderRules::batch_mitigation_data()
{
    QTest::addColumn<int>("tracks");
    QTest::addColumn<bool>("cookies");
    QTest::addColumn<QString>("label");
    QTest::newRow("small") << 10 << false << "normal";
    QTest::newRow("249_no_cookies") << 249 << false << "normal";
    QTest::newRow("250_no_cookies") << 250 << false << "large-batch";
    QTest::newRow("250_cookies") << 250 << true << "normal";
    QTest::newRow("499_cookies") << 499 << true << "normal";
    QTest::newRow("499_no_cookies") << 499 << false << "large-batch";
    QTest::newRow("500_cookies") << 500 << true << "aggressive";
    QTest::newRow("500_no_cookies") << 500 << false << "aggressive";
}

void TestDownloaderRules::batch_mitigation()
{
    QFETCH(int, tracks);
    QFETCH(bool, cookies);
    QFETCH(QString, label);
    const YouTubeMitigationProfile profile = youtube_batch_mitigation(tracks, cookies);
    QCOMPARE(profile.label, label);
    if (label == QLatin1String("large-batch")) {
        // The large-batch result must equal the whole preset, not just carry its label.
        QCOMPARE(profile, YOUTUBE_MITIGATION_LARGE_BATCH);
        QCOMPARE(profile.warning.value(),
                 QStringLiteral("Large YouTube batch detected. Downloads will be paced to reduce rate-limit risk."));
        QCOMPARE(profile.reason.value(), QStringLiteral("large playlist size"));
        QVERIFY(profile.active());
    } else if (label == QLatin1String("aggressive")) {
        // The aggressive profile waits 6 s between tracks, and its texts speak of a rate-limit
        // response even though here it was chosen from the track count alone.
        QCOMPARE(profile.track_sleep_s, 6.0);
        QCOMPARE(profile.warning.value(),
                 QStringLiteral("YouTube started throttling or blocking requests. Applying slower download pacing "
                                "automatically."));
        QCOMPARE(profile.reason.value(), QStringLiteral("YouTube rate-limit response"));
    } else {
        // A normal profile must be inactive and carry neither warning nor reason.
        QVERIFY(!profile.active());
        QVERIFY(!profile.warning);
        QVERIFY(!profile.reason);
    }
}

// Matching ignores case and accepts both the typographic and the ASCII apostrophe; "429" is
// checked before "too many requests" whatever their order in the text; a bare "HTTP Error 403"
// without "unable to download video data" gives no reason, and empty or absent text gives none.
void TestDownloaderRules::risk_detection_data()
{
    QTest::addColumn<std::optional<QString>>("text");
    QTest::addColumn<std::optional<QString>>("reason");
    const std::optional<QString> bot = QStringLiteral("YouTube asked for bot verification");
    QTest::newRow("typographic_apostrophe_mixed_case")
        << std::optional<QString>(QStringLiteral("ERROR: [youtube] abc: Sign in to confirm you\u2019re not a bot"))
        << bot;
    QTest::newRow("ascii_apostrophe") << std::optional<QString>(
        QStringLiteral("Sign in to confirm you're not a bot. Use --cookies"))
                                      << bot;
    QTest::newRow("confirm_only_typographic")
        << std::optional<QString>(QStringLiteral("Please CONFIRM YOU\u2019RE NOT A BOT")) << bot;
    QTest::newRow("confirm_only_ascii") << std::optional<QString>(QStringLiteral("confirm you're not a bot")) << bot;
    QTest::newRow("429_wins_over_too_many")
        << std::optional<QString>(QStringLiteral("HTTP Error 429: Too Many Requests"))
        << std::optional<QString>(QStringLiteral("YouTube returned HTTP 429"));
    QTest::newRow("too_many_requests") << std::optional<QString>(
        QStringLiteral("Tunnel connection failed: 429 Too Many Requests"))
                                       << std::optional<QString>(QStringLiteral("YouTube is rate limiting requests"));
    QTest::newRow("row_order_not_text_order")
        << std::optional<QString>(QStringLiteral("too many requests, then HTTP Error 429"))
        << std::optional<QString>(QStringLiteral("YouTube returned HTTP 429"));
    QTest::newRow("content_unavailable")
        << std::optional<QString>(QStringLiteral("ERROR: This content isn't available, try again later."))
        << std::optional<QString>(QStringLiteral("YouTube temporarily blocked the session"));
    QTest::newRow("video_data_403") << std::optional<QString>(
        QStringLiteral("ERROR: unable to download video data: HTTP Error 403: Forbidden"))
                                    << std::optional<QString>(QStringLiteral("YouTube rejected the download request"));
    QTest::newRow("bare_403") << std::optional<QString>(QStringLiteral("HTTP Error 403")) << std::optional<QString>();
    QTest::newRow("empty") << std::optional<QString>(QString()) << std::optional<QString>();
    QTest::newRow("absent") << std::optional<QString>() << std::optional<QString>();
}

void TestDownloaderRules::risk_detection()
{
    QFETCH(std::optional<QString>, text);
    QFETCH(std::optional<QString>, reason);
    // detect_youtube_risk takes optional text and answers with an optional reason, std::nullopt
    // meaning no risk was seen.
    QCOMPARE(detect_youtube_risk(text), reason);
}

// Only the disk and permission faults (full disk, permission denied, read-only file system) end
// the run; every YouTube, network, conversion and tagging fault lets the run go on.
void TestDownloaderRules::failure_cause_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("short_text");
    QTest::addColumn<bool>("ends_run");
    // Texts as yt-dlp, FFmpeg, the tagger and the file system give them.
    QTest::newRow("disk full while yt-dlp writes")
        << "yt-dlp failed for m4a: ERROR: unable to write data: [Errno 28] No space left on device"
        << "Disk full" << true;
    // The disk-full line is found even when a later line reports a network failure, and disk full
    // wins.
    QTest::newRow("disk full, later attempt fails on the network")
        << "ERROR: [Errno 28] No space left on device\nERROR: Unable to download webpage: Failed to resolve"
        << "Disk full" << true;
    QTest::newRow("FFmpeg on a full disk") << "failed to produce .m4a: Error writing trailer: No space left on device"
                                           << "Disk full" << true;
    QTest::newRow("permission denied") << "ERROR: unable to open for writing: [Errno 13] Permission denied: '/m/x.part'"
                                       << "Permission denied" << true;
    QTest::newRow("read-only file system") << "ERROR: unable to open for writing: [Errno 30] Read-only file system"
                                           << "Read-only file system" << true;
    QTest::newRow("video unavailable")
        << "yt-dlp failed for m4a: ERROR: [youtube] abcdefghijk: Video unavailable. This video is no longer available "
           "because the YouTube account associated with this video has been terminated."
        << "Video unavailable" << false;
    // The rate limit also begins "Video unavailable": it is YouTube holding the session back.
    QTest::newRow("rate limit that reads as unavailable")
        << "ERROR: [youtube] 8NxoMpXM2oI: Video unavailable. This content isn't available, try again later. The "
           "current session has been rate-limited by YouTube for up to an hour."
        << "YouTube limit" << false;
    QTest::newRow("rate limit, typographic apostrophe")
        << "ERROR: [youtube] x: This content isn\u2019t available, try again later."
        << "YouTube limit" << false;
    QTest::newRow("HTTP 429") << "ERROR: [generic] Unable to download webpage: HTTP Error 429: Too Many Requests"
                              << "YouTube limit" << false;
    QTest::newRow("bot check") << "ERROR: [youtube] x: Sign in to confirm you\u2019re not a bot. Use --cookies"
                               << "Blocked by YouTube \u2014 try cookies" << false;
    QTest::newRow("403 on the media") << "ERROR: unable to download video data: HTTP Error 403: Forbidden"
                                      << "Blocked by YouTube (HTTP 403)" << false;
    QTest::newRow("not available on this app")
        << "ERROR: [youtube] Q1kmXoeeKAE: The following content is not available on this app.. Watch on the latest "
           "version of YouTube."
        << "Blocked by YouTube \u2014 try cookies" << false;
    QTest::newRow("age check") << "ERROR: [youtube] x: Sign in to confirm your age. This video may be inappropriate"
                               << "Needs sign-in \u2014 try cookies" << false;
    QTest::newRow("premium only") << "ERROR: [youtube] x: This video is only available to Music Premium members"
                                  << "Needs sign-in \u2014 try cookies" << false;
    // "Sign in" here belongs to a private video, so the cause is Video unavailable, not Needs
    // sign-in.
    QTest::newRow("private video") << "ERROR: [youtube] x: Private video. Sign in if you've been granted access"
                                   << "Video unavailable" << false;
    // A watch page that answers 404 is not a network fault.
    QTest::newRow("watch page 404")
        << "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404: "
           "'Not Found'>); please report this issue"
        << "Video unavailable (HTTP 404)" << false;
    QTest::newRow("live event") << "ERROR: [youtube] x: This live event will begin in 3 hours."
                                << "Video unavailable" << false;
    QTest::newRow("no audio format") << "ERROR: [youtube] x: Requested format is not available. Use --list-formats"
                                     << "No audio format offered" << false;
    QTest::newRow("DRM") << "ERROR: [youtube] x: This video is DRM protected"
                         << "No audio format offered" << false;
    QTest::newRow("no network")
        << "ERROR: [youtube] x: Unable to download API page: <urlopen error [Errno 101] Network is unreachable>"
        << "No network" << false;
    QTest::newRow("name resolution") << "<urlopen error [Errno -3] Temporary failure in name resolution>"
                                     << "No network" << false;
    QTest::newRow("a dropped connection") << "ERROR: unable to download video data: Connection reset by peer"
                                          << "Network error" << false;
    QTest::newRow("mp3 transcode") << "ffmpeg mp3 transcode failed: Invalid data found when processing input"
                                   << "Conversion failed" << false;
    QTest::newRow("tags cannot be saved") << "Cannot save the tags of 'Band - Song.mp3'"
                                          << "Tagging failed" << false;
    QTest::newRow("stopped") << "/usr/bin/ffmpeg was stopped"
                             << "Stopped" << false;
    // A text matching no rule gives an empty short text, and the test below requires its cause to
    // be Unknown.
    QTest::newRow("unknown") << "ERROR: [youtube] x: Failed to extract any player response"
                             << "" << false;
}

// The cause is Unknown exactly when the short text is empty, and for a known cause
// failure_short_text with its default limit returns the same label.
void TestDownloaderRules::failure_cause()
{
    QFETCH(QString, error);
    QFETCH(QString, short_text);
    QFETCH(bool, ends_run);
    const FailureSummary summary = classify_failure(error);
    // Both the label and the ends_run flag are compared for each row.
    QCOMPARE(summary.short_text, short_text);
    QCOMPARE(summary.ends_run, ends_run);
    QCOMPARE(summary.cause == FailureCause::Unknown, short_text.isEmpty());
    if (!short_text.isEmpty())
        QCOMPARE(failure_short_text(error), short_text);
}

// Only the first line is shown; a text longer than the limit is cut before the word the limit
// falls in and ends in "…" (U+2026), and a single word longer than the limit is cut at the limit
// itself.
void TestDownloaderRules::failure_short_text_cuts_at_a_word_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short stays whole") << "ERROR: something odd" << 80 << "ERROR: something odd";
    QTest::newRow("first line only") << "ERROR: first line\nTraceback (most recent call last):" << 80
                                     << "ERROR: first line";
    // yt-dlp's text cut at 80 characters used to stop at "(caused ".
    QTest::newRow("cut before the word the limit falls in")
        << "ERROR: [youtube] x: Failed to extract any player response; please report this issue (caused by "
           "something)"
        << 80 << "ERROR: [youtube] x: Failed to extract any player response; please report this\u2026";
    QTest::newRow("one long word is cut at the limit")
        << QString(100, QLatin1Char('e')) << 79 << QString(79, QLatin1Char('e')) + QChar(0x2026);
}

void TestDownloaderRules::failure_short_text_cuts_at_a_word()
{
    QFETCH(QString, error);
    QFETCH(int, limit);
    QFETCH(QString, shown);
    QCOMPARE(failure_short_text(error, limit), shown);
}

// No profile and the normal preset give no options; each preset turns into its sleep and rate
// options in a fixed order, and a field left unset or empty adds nothing.
void TestDownloaderRules::mitigation_args_data()
{
    QTest::addColumn<std::optional<YouTubeMitigationProfile>>("profile");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("absent") << std::optional<YouTubeMitigationProfile>() << QStringList();
    QTest::newRow("normal") << std::optional(YOUTUBE_MITIGATION_NONE) << QStringList();
    QTest::newRow("large_batch") << std::optional(YOUTUBE_MITIGATION_LARGE_BATCH)
                                 << QStringList({"--sleep-requests", "0.75", "--sleep-interval", "5",
                                                 "--max-sleep-interval", "10", "--limit-rate", "1.5M"});
    QTest::newRow("aggressive") << std::optional(YOUTUBE_MITIGATION_AGGRESSIVE)
                                << QStringList({"--sleep-requests", "1.25", "--sleep-interval", "8",
                                                "--max-sleep-interval", "15", "--limit-rate", "900K"});
    // A default-constructed profile with only a track pause set has no yt-dlp option to give.
    YouTubeMitigationProfile track_only;
    track_only.label = QStringLiteral("custom");
    track_only.track_sleep_s = 3.0;
    QTest::newRow("track_sleep_only_is_active_but_no_option") << std::optional(track_only) << QStringList();
    YouTubeMitigationProfile requests;
    requests.label = QStringLiteral("custom");
    requests.request_sleep_s = 1.5;
    // An empty limit_rate, not only an absent one, leaves out "--limit-rate".
    requests.limit_rate = QString();
    QTest::newRow("empty_limit_rate") << std::optional(requests) << QStringList({"--sleep-requests", "1.5"});
    YouTubeMitigationProfile precise;
    precise.label = QStringLiteral("custom");
    precise.sleep_interval_s = 1.0 / 3.0;
    precise.max_sleep_interval_s = 1234567.0;
    precise.limit_rate = QStringLiteral("50K");
    // Numbers are printed with six significant digits, like %g: 1/3 gives "0.333333" and 1234567
    // gives "1.23457e+06".
    QTest::newRow("g_format") << std::optional(precise)
                              << QStringList({"--sleep-interval", "0.333333", "--max-sleep-interval", "1.23457e+06",
                                              "--limit-rate", "50K"});
}

void TestDownloaderRules::mitigation_args()
{
    QFETCH(std::optional<YouTubeMitigationProfile>, profile);
    QFETCH(QStringList, args);
    QCOMPARE(build_ytdlp_mitigation_args(profile), args);
    // A profile that paces only between tracks gives no options, yet it must still count as
    // active.
    if (profile && profile->track_sleep_s > 0 && args.isEmpty())
        QVERIFY(profile->active());
}

// No record, a default record, or an enabled record with normalizing off and every gain zero all
// give no chain; otherwise the filters run bass, treble, loudnorm, volume, with zero or unset
// gains left out.
void TestDownloaderRules::filter_chain_data()
{
    QTest::addColumn<std::optional<AudioProcessingOptions>>("processing");
    QTest::addColumn<std::optional<QString>>("chain");
    QTest::newRow("absent") << std::optional<AudioProcessingOptions>() << std::optional<QString>();
    QTest::newRow("empty_record") << std::optional(AudioProcessingOptions()) << std::optional<QString>();
    QTest::newRow("enabled_all_zero") << std::optional(options(false, 0, 0, 0)) << std::optional<QString>();
    QTest::newRow("normalize_only") << std::optional(options(true, 0, 0, 0))
                                    << std::optional<QString>("loudnorm=I=-16:TP=-1.5:LRA=11");
    QTest::newRow("all_in_order")
        << std::optional(options(true, 4, -3, 2))
        << std::optional<QString>(
               "bass=g=4:f=110:w=0.6,treble=g=-3:f=6000:w=0.6,loudnorm=I=-16:TP=-1.5:LRA=11,volume=2dB");
    QTest::newRow("volume_only_negative")
        << std::optional(options(false, 0, 0, -15)) << std::optional<QString>("volume=-15dB");
    QTest::newRow("bass_cut") << std::optional(options(std::nullopt, -4, std::nullopt, std::nullopt))
                              << std::optional<QString>("bass=g=-4:f=110:w=0.6");
    // With enabled unset, a treble gain still yields a filter, so an absent enabled key does not
    // turn processing off.
    QTest::newRow("gain_without_enabled_key")
        << std::optional(options(std::nullopt, std::nullopt, 5, std::nullopt, std::nullopt))
        << std::optional<QString>("treble=g=5:f=6000:w=0.6");
}

void TestDownloaderRules::filter_chain()
{
    QFETCH(std::optional<AudioProcessingOptions>, processing);
    QFETCH(std::optional<QString>, chain);
    QCOMPARE(_audio_filter_chain(processing), chain);
    // _audio_processing_enabled is true exactly when a chain exists.
    QCOMPARE(_audio_processing_enabled(processing), chain.has_value());
}

// With no chain the arguments stay untouched; with a chain "-af" and the chain are appended at the
// end of the list.
void TestDownloaderRules::append_audio_filter()
{
    QStringList args{"ffmpeg", "-y"};
    _append_audio_filter(args, AudioProcessingOptions());
    QCOMPARE(args, QStringList({"ffmpeg", "-y"}));
    _append_audio_filter(args, options(true, 0, 0, 0));
    QCOMPARE(args, QStringList({"ffmpeg", "-y", "-af", "loudnorm=I=-16:TP=-1.5:LRA=11"}));
}

// QTEST_GUILESS_MAIN runs the tests without a GUI application, and including the .moc file is
// required because this .cpp declares a Q_OBJECT class.
QTEST_GUILESS_MAIN(TestDownloaderRules)
#include "test_downloader_rules.moc"
