#pragma once

// Which yt-dlp is current: versions, where the newer ones live (Python
// environments made for them), how to update one, and what a current yt-dlp
// still needs. yt-dlp is numbered by its release date ("2025.10.22"; nightly
// builds add a time, "2025.10.22.232816"), and YouTube changes often enough
// that an old release stops working: the newest yt-dlp at hand is the one to run.

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

namespace tunwick {

// A yt-dlp older than this many days draws a preflight warning.
inline constexpr int YTDLP_STALE_DAYS = 90;
// Releases from this month on need a JavaScript runtime (deno or node) for YouTube.
inline const QDate YTDLP_JS_RUNTIME_SINCE = QDate(2025, 11, 1);

// Orders two versions: negative when a is older than b, 0 when they are the
// same, positive when a is newer. A text that is no version ("", "unknown")
// is older than every version and the same as any other such text.
int compare_ytdlp_versions(const QString &a, const QString &b);

// The release date of a version; invalid for a text that is no version.
QDate ytdlp_version_date(const QString &version);

// One yt-dlp that could be run, and the version it reports ("" when unknown).
struct YtdlpOffer
{
    QString path;
    QString version;
};

// The index of the newest offer; among equally new ones the first, so the
// order of offers breaks ties. -1 for an empty list.
int newest_ytdlp(const QList<YtdlpOffer> &offers);

// The yt_dlp package folder's parent (site-packages) of the newest yt-dlp
// installed in one of venv_dirs with a Python of python_version ("3.11"),
// or "" when there is none. A module made for another Python cannot be
// imported by ours, so environments of other Pythons do not count.
QString ytdlp_venv_site_packages(const QStringList &venv_dirs, const QString &python_version, const QString &platform);

// The version a yt_dlp package folder holds (its version.py), or "".
QString ytdlp_package_version(const QString &package_dir);

// The version a yt-dlp executable prints for "--version"; "" when it does
// not answer with one within timeout_ms. The answer is kept for the life of
// the process, per file (path, size and modification time): an update is
// noticed, and a known file costs one look at the disk.
QString probe_ytdlp_version(const QString &path, int timeout_ms = 10000);

// The command that fetches Tunwick's own current yt-dlp and Deno.
inline const QString TOOLS_UPDATE_COMMAND = QStringLiteral("tunwick-cli --update-tools");

// How to update the yt-dlp at path (INTERNAL_YTDLP for the in-process engine's
// module): the pip of the environment it lives in; Tunwick's own copy, the
// system's package and the engine's module on Linux by TOOLS_UPDATE_COMMAND
// (elsewhere the README's recipe); else yt-dlp's own updater.
QString ytdlp_update_hint(const QString &path, const QString &platform);

// How to get a JavaScript runtime (Deno) that yt-dlp can use on platform.
QString js_runtime_hint(const QString &platform);

// The preflight warnings for the yt-dlp at path that reports version, on the
// day today: one when it is older than YTDLP_STALE_DAYS ("yt-dlp 2023.03.04
// is 1,018 days old; …"), and one when it needs a JavaScript runtime and
// js_runtime_found (a Deno, Tunwick's own or on PATH) is false.
QStringList ytdlp_version_warnings(const QString &path, const QString &version, const QDate &today,
                                   bool js_runtime_found, const QString &platform);

} // namespace tunwick
