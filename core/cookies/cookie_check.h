#pragma once

// The cookie test: runs yt-dlp against one fixed video with the chosen cookie
// source and tells whether the cookies work and belong to a signed-in account.
// Blocking; the cookie check worker runs it on its own thread.

#include "core/platform/process.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

namespace tunwick {

inline constexpr int COOKIE_PROBE_TIMEOUT_MS = 12000;
inline constexpr int COOKIE_MESSAGE_MAX_CHARS = 160;
inline const QString COOKIE_PROBE_VIDEO_ID = QStringLiteral("dQw4w9WgXcQ");

// The watch address of the probe video and the account feed address, on the
// YouTube web host.
QString cookie_probe_watch_url();
QString cookie_probe_feed_url();

// The cookie source under test; an absent or blank text means not set.
struct CookieCheckRequest
{
    std::optional<QString> cookies_browser; // browser id, optionally ":" and a profile identifier
    std::optional<QString> cookies_file; // Netscape cookies.txt path; wins over the browser
    std::optional<QString> yt_dlp_path; // the path typed by the user; absent: ytdlp_path()
};

struct CookieCheckResult
{
    bool ok = false;
    QString message;
};

// Runs yt-dlp in-process with an argument list (the command without the
// program); the result's exit status and two outputs are used as a process's.
using YtdlpEngineRunner = std::function<ProcessResult(const QStringList &args)>;

struct CookieCheckOptions
{
    int probe_timeout_ms = COOKIE_PROBE_TIMEOUT_MS;
    std::function<QString()> resolve_ytdlp; // unset: ytdlp_path()
    YtdlpEngineRunner run_engine; // unset: the build's own engine
    const std::atomic_bool *cancel = nullptr; // set: the running probe is killed
};

// The build's in-process engine (_run_ytdlp_module) in the form of a process
// result. An engine that cannot be loaded answers with status 1 and the reason
// on standard error.
ProcessResult run_builtin_ytdlp_engine(const QStringList &args);

// The whole test, from the yt-dlp lookup to the one result text. Never throws.
CookieCheckResult run_cookie_check(const CookieCheckRequest &request, const CookieCheckOptions &options = {});

} // namespace tunwick
