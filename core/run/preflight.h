#pragma once

// The checks that run before a batch: are yt-dlp and FFmpeg present and do
// they answer, and can the YouTube Music web host be reached. Every finding is
// sorted into errors (the run must not start), warnings (the user may choose to
// go on) and details (facts for the status line). Nothing here keeps state.

#include "core/platform/input_path.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tunwick {

// A map from text to text that remembers the order in which keys were first
// set; setting a key again replaces its value in place.
class OrderedTextMap
{
public:
    using Item = QPair<QString, QString>;

    void set(const QString &key, const QString &value);
    bool contains(const QString &key) const;
    // The value of key, or fallback when the key is not set.
    QString value(const QString &key, const QString &fallback = QString()) const;
    QStringList keys() const;
    const QList<Item> &items() const { return _items; }
    qsizetype size() const { return _items.size(); }
    bool is_empty() const { return _items.isEmpty(); }

    bool operator==(const OrderedTextMap &other) const { return _items == other._items; }
    bool operator!=(const OrderedTextMap &other) const { return !(*this == other); }

private:
    QList<Item> _items;
};

struct PreflightCheckResult
{
    QStringList errors; // findings that forbid the run, in the order found
    QStringList warnings; // findings that need the user's consent, in the order found
    OrderedTextMap details; // keys "yt-dlp", "ffmpeg", "network"
    // Set when Tunwick can fix what the yt-dlp check found by fetching its own
    // current yt-dlp and Deno (yt-dlp missing, too old, without a JavaScript
    // runtime, or a newer release out): the rough size of that download in MB.
    std::optional<int> tools_offer_mb;
    // With an offer: the errors and warnings above (as written there) that
    // the offer is about, from the yt-dlp check and the look for a newer
    // release, and what they describe (the yt-dlp in use, its version and
    // what it lacks), so that a declined offer is kept until the tools change.
    QStringList tools_findings;
    QString tools_identity;
};

// What the yt-dlp check found that Tunwick's own tools would fix.
struct ToolsNeed
{
    bool ytdlp_missing = false;
    bool ytdlp_stale = false;
    bool runtime_missing = false;
    bool overridden = false; // a yt-dlp of the person's choosing is in use
    QString version; // the version of the yt-dlp in use, when known
    QString newer_release; // set by the daily update check

    bool any() const { return ytdlp_missing || ytdlp_stale || runtime_missing || !newer_release.isEmpty(); }
};

inline constexpr int PREFLIGHT_PROBE_TIMEOUT_MS = 5000;
// An FFmpeg inside a packaged macOS application's temporary unpack folder can
// take long on its first start while the system verifies it.
inline constexpr int PREFLIGHT_UNPACKED_FFMPEG_TIMEOUT_MS = 20000;
inline constexpr int NETWORK_CHECK_TIMEOUT_MS = 5000;

// What the checks depend on, so that tests can set the PATH, the platform, the
// in-process engine and shorter time-outs.
struct PreflightContext
{
    LocationContext location;
    int ytdlp_timeout_ms = PREFLIGHT_PROBE_TIMEOUT_MS;
    // The FFmpeg probe's time-out for a path; empty means _ffmpeg_probe_timeout.
    std::function<int(const QString &path)> ffmpeg_timeout_ms;
    int network_timeout_ms = NETWORK_CHECK_TIMEOUT_MS;
    // The in-process yt-dlp engine's version text; throws Error with the reason.
    std::function<QString()> engine_version;
    // The day that yt-dlp's age is counted to; invalid: the current date.
    QDate today;
    // The daily look for a newer yt-dlp release (update_check.h): whether it
    // may run, and what asks the release server (empty: the real request).
    bool update_check = false;
    std::function<QString(QString *error)> fetch_latest_ytdlp;
};

// The context of this process.
PreflightContext current_preflight_context();

// Runs the yt-dlp, FFmpeg and (unless skip_network) network checks in that
// order. An override is the path the user typed, or no value. Never throws.
// update_check: the daily look for a newer yt-dlp release may run (the
// person's setting; never for a yt-dlp of their choosing).
PreflightCheckResult run_preflight_checks(const std::optional<QString> &yt_dlp_override,
                                          const std::optional<QString> &ffmpeg_override, bool skip_network = false,
                                          bool update_check = false);
PreflightCheckResult run_preflight_checks(const PreflightContext &context,
                                          const std::optional<QString> &yt_dlp_override,
                                          const std::optional<QString> &ffmpeg_override, bool skip_network = false);

// The checks of the person's own inputs, which run before the tools are
// asked about; each gives the one problem it finds, or none. Paths are
// absolute. Neither writes anything but a scratch file of ours, removed at once.
//
// The output folder can be written, and so can the run's playlist folder
// inside it when it is already there; a missing output folder is fine when
// the folder it would be made in can be written (it is made when the run
// starts). The sentences: "Output is a file, not a folder.", "Tunwick cannot
// write to this folder: {folder}", "Tunwick cannot create the output folder:
// {folder}", "The playlist folder is a file, not a folder: {folder}".
std::optional<InputProblem> check_output_folder(const QString &output_folder, const QString &playlist_folder);

// The cookies.txt file is there, a readable file of at most
// COOKIES_FILE_MAX_BYTES, text, and in the Netscape format that yt-dlp reads
// (its first line "# Netscape HTTP Cookie File" or "# HTTP Cookie File").
// The sentence names the person's file: "Cookies file not found: {path}",
// "The cookies file is {a folder | …}, not a file: {path}", "Tunwick cannot
// read the cookies file: {path}", "The cookies file is larger than 8 MB: {path}",
// "The cookies file is not a text file: {path}", "The cookies file is not in
// Netscape format: {path}".
std::optional<InputProblem> check_cookies_file(const QString &path);

// Why a file cannot be made in folder (creating and removing a scratch file
// of ours), or nothing when it can.
std::optional<QString> _write_failure(const QString &folder);

// The single checks, each appending to the collections it is given.
void _check_yt_dlp(QStringList &errors, QStringList &warnings, OrderedTextMap &details,
                   const std::optional<QString> &override_path, const PreflightContext &context,
                   ToolsNeed *need = nullptr);
// The question that offers Tunwick's own tools: "Get the current yt-dlp and
// Deno (about N MB) now?".
QString tools_offer_question(int megabytes);
void _check_ffmpeg(QStringList &errors, QStringList &warnings, OrderedTextMap &details,
                   const std::optional<QString> &override_path, const PreflightContext &context);
// YouTube Music not reached at all (refused, the name not found, no answer in
// time) is an error that stops the run: "No connection to YouTube Music:
// {reason}"; an HTTP error answer is a warning.
void _check_network(QStringList &errors, QStringList &warnings, OrderedTextMap &details,
                    const PreflightContext &context);

// Exists, is a regular file and passes the executable test of the platform.
bool _valid_executable(const QString &path, const QString &platform);
// The FFmpeg probe's time-out in milliseconds for path on platform.
int _ffmpeg_probe_timeout(const QString &path, const QString &platform);
// Runs path with "-version"; only the exit status of the result matters.
ProcessResult _run_ffmpeg_version(const QString &path, int timeout_ms);

} // namespace tunwick
