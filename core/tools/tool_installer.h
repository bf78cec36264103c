#pragma once

// Fetching, verifying and installing Tunwick's own yt-dlp and Deno
// (managed_tools.h has the layout). Nothing fetched runs before it is
// verified, and nothing replaces the tools in use until the new copy has
// answered its version question:
//
// yt-dlp: SHA2-256SUMS and its signature SHA2-256SUMS.sig (gpgv, yt-dlp's
//   release key), then the program, whose SHA-256 must be its line of the sums.
// Deno:   "<asset>.sha256sum", then the archive, whose SHA-256 must match;
//   only its single "deno" entry is unpacked, and "deno --version" must
//   answer a version of at least DENO_MIN_VERSION.
//
// Every file is size-capped and time-limited, fetched into a folder of its
// own beside the versions (tools/<tool>/tunwick-staging-….partial), and the
// checked folder is renamed to its version's name; state.json then names it,
// with the folder before it kept for a rollback. After that switch the new
// program must answer once more, else the previous one is current again. Any
// failure leaves the tools as they were and says what did not match. An
// update only goes forward: a release older than the installed one is refused.
//
// Which yt-dlp: the latest release's "_update_spec" (update_spec.h) is read
// against the python3 that would run the zipimport program. When it pins that
// Python to an older release, that release is installed, verified by its own
// signed SHA2-256SUMS; when that release cannot be had, or there is no python3
// that answers, Linux x86_64 gets yt-dlp's standalone build "yt-dlp_linux"
// from the latest release's signed list instead. "_update_spec" only chooses:
// when SHA2-256SUMS lists it, its sum must match, and nothing it names is
// installed unless the signed sums vouch for it.

#include "core/tools/release_verify.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tunwick {

struct ToolsUpdateOptions
{
    QString tools_dir;
    QString platform;
    QString cpu_arch;
    std::optional<QString> gpgv;
    // The python3 that would run the zipimport yt-dlp (whose first line is
    // "#!/usr/bin/env python3"); "" for the first python3 on PATH.
    QString python3;
    TrustedKey key;
    bool ytdlp = true;
    bool deno = true;
    // Longest wait for the next piece of data, and for a whole file.
    int idle_timeout_ms = 30000;
    int total_timeout_ms = 15 * 60 * 1000;
    // Largest files taken: the lists of sums and signatures, yt-dlp's
    // program, Deno's archive, and Deno unpacked.
    qint64 max_small_bytes = 256 * 1024;
    qint64 max_ytdlp_bytes = 200LL * 1024 * 1024;
    qint64 max_deno_archive_bytes = 300LL * 1024 * 1024;
    qint64 max_deno_bytes = 600LL * 1024 * 1024;
    // How long a new program may take to answer its version question.
    int version_timeout_ms = 60000;
    // How long python3 may take to say which Python it is.
    int python_timeout_ms = 15000;
};

// The options for this process and system.
ToolsUpdateOptions current_tools_update_options();

// Progress of one file: what is being fetched ("yt-dlp", "Deno"), the bytes
// so far and the total (-1 unknown). Answering false cancels the update.
struct ToolsUpdateProgress
{
    QString what;
    qint64 received = 0;
    qint64 total = -1;
};
using ToolsUpdateProgressFn = std::function<bool(const ToolsUpdateProgress &)>;

struct ToolUpdateOutcome
{
    bool attempted = false;
    bool ok = false;
    bool changed = false; // a new version was installed; false: already current, or failed
    QString version; // the current version afterwards
    QString path; // the current program afterwards
    QString error; // why it failed
    // yt-dlp when it is not simply the latest release: the release file it
    // came from when that is not the usual program ("yt-dlp_linux"), and why
    // ("the newest release that runs on Python 3.10").
    QString asset;
    QString note;
};

struct ToolsUpdateResult
{
    bool ok = false; // every tool asked for is current now
    bool cancelled = false;
    ToolUpdateOutcome ytdlp;
    ToolUpdateOutcome deno;
    // One line per tool: "yt-dlp 2026.01.29 installed", "Deno 2.4.0 already current",
    // "yt-dlp not updated: the signature of SHA2-256SUMS does not match …",
    // "Installed yt-dlp 2026.10.21, the newest release that runs on Python 3.10 (…)".
    QStringList lines;
};

// Fetches and installs what options ask for. Never throws; runs on any thread
// (not the window's: it blocks). Two updates at once, of two processes, wait
// for each other through a lock file in tools_dir.
ToolsUpdateResult update_tools(const ToolsUpdateOptions &options, const ToolsUpdateProgressFn &progress = {});

} // namespace tunwick
