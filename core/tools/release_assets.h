#pragma once

// Where the official releases of yt-dlp and Deno are fetched from: the asset
// of each for this system and the addresses of the files that vouch for it.
// Every address is built from github_origin() (TUNWICK_GITHUB_URL), so tests
// serve the same paths from a loopback server.

#include <QString>

namespace tunwick {

// yt-dlp's stable release program for platform: on Linux the zipimport
// program "yt-dlp" (it runs with the system's python3 and carries the
// challenge-solver scripts), on Windows "yt-dlp.exe", on macOS "yt-dlp_macos".
QString ytdlp_asset_name(const QString &platform);

// Deno's release archive for platform and cpu_arch (QSysInfo's name:
// "x86_64", "arm64"…), "deno-x86_64-unknown-linux-gnu.zip" and the like; ""
// for a system Deno does not build for.
QString deno_asset_name(const QString &platform, const QString &cpu_arch);

// "{origin}/yt-dlp/yt-dlp/releases/latest/download/{file}" and the like.
// Throw Error when TUNWICK_GITHUB_URL is refused (hosts.h: github_origin).
QString ytdlp_release_file_url(const QString &file);
QString deno_release_file_url(const QString &file);
// "{origin}/yt-dlp/yt-dlp/releases/download/{tag}/{file}": a file of one
// release by its tag ("2026.10.21"); the tag must be a release version.
QString ytdlp_tag_file_url(const QString &tag, const QString &file);
// The page of yt-dlp's latest release, which redirects to ".../tag/{version}".
QString ytdlp_latest_release_url();

// yt-dlp's files that vouch for the program: its checksums and their signature.
inline const QString YTDLP_SUMS = QStringLiteral("SHA2-256SUMS");
inline const QString YTDLP_SUMS_SIGNATURE = QStringLiteral("SHA2-256SUMS.sig");

// The list of which Pythons and systems each yt-dlp release still runs on,
// published beside the programs (yt-dlp reads it before updating itself).
inline const QString YTDLP_UPDATE_SPEC = QStringLiteral("_update_spec");
// yt-dlp's standalone Linux x86_64 build: a program of its own with Python
// inside, for a machine whose python3 cannot run the zipimport "yt-dlp".
inline const QString YTDLP_STANDALONE_LINUX = QStringLiteral("yt-dlp_linux");

// Rough sizes of what an update fetches, for the question that offers it.
int estimated_ytdlp_download_mb(const QString &platform);
int estimated_deno_download_mb();

} // namespace tunwick
