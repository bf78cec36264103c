#pragma once

// The checks that run before a batch: are yt-dlp and FFmpeg present and do
// they answer, and can the YouTube Music web host be reached. Every finding is
// sorted into errors (the run must not start), warnings (the user may choose to
// go on) and details (facts for the status line). Nothing here keeps state.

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
    QStringList errors;      // findings that forbid the run, in the order found
    QStringList warnings;    // findings that need the user's consent, in the order found
    OrderedTextMap details;  // keys "yt-dlp", "ffmpeg", "network"
    // Set when Tunwick can fix what the yt-dlp check found by fetching its own
    // current yt-dlp and Deno (yt-dlp missing, too old, without a JavaScript
    // runtime, or a newer release out): the rough size of that download in MB.
    std::optional<int> tools_offer_mb;
};

// What the yt-dlp check found that Tunwick's own tools would fix.
struct ToolsNeed
{
    bool ytdlp_missing = false;
    bool ytdlp_stale = false;
    bool runtime_missing = false;
    bool overridden = false;   // a yt-dlp of the person's choosing is in use
    QString version;           // the version of the yt-dlp in use, when known
    QString newer_release;     // set by the daily update check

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
                                          const std::optional<QString> &ffmpeg_override,
                                          bool skip_network = false, bool update_check = false);
PreflightCheckResult run_preflight_checks(const PreflightContext &context,
                                          const std::optional<QString> &yt_dlp_override,
                                          const std::optional<QString> &ffmpeg_override,
                                          bool skip_network = false);

// The single checks, each appending to the collections it is given.
void _check_yt_dlp(QStringList &errors, QStringList &warnings, OrderedTextMap &details,
                   const std::optional<QString> &override_path, const PreflightContext &context,
                   ToolsNeed *need = nullptr);
// The question that offers Tunwick's own tools: "Get the current yt-dlp and
// Deno (about N MB) now?".
QString tools_offer_question(int megabytes);
void _check_ffmpeg(QStringList &errors, QStringList &warnings, OrderedTextMap &details,
                   const std::optional<QString> &override_path, const PreflightContext &context);
void _check_network(QStringList &warnings, OrderedTextMap &details, const PreflightContext &context);

// Exists, is a regular file and passes the executable test of the platform.
bool _valid_executable(const QString &path, const QString &platform);
// The FFmpeg probe's time-out in milliseconds for path on platform.
int _ffmpeg_probe_timeout(const QString &path, const QString &platform);
// Runs path with "-version"; only the exit status of the result matters.
ProcessResult _run_ffmpeg_version(const QString &path, int timeout_ms);

} // namespace tunwick
