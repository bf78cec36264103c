/*
 * Builds the release file names and download addresses for yt-dlp and Deno from a platform string
 * and a CPU name. Every address puts a fixed repository path after github_origin() and
 * percent-encodes the parts that callers supply.
 */
#include "core/tools/release_assets.h"

#include "core/platform/hosts.h"
#include "core/platform/platform.h"

#include <QUrl>

namespace tunwick {

namespace {

QString release_url(const QString &repository, const QString &file)
{
    // The file name is percent-encoded so that a name with spaces or slashes stays one path
    // segment. The repository comes from the callers here and is inserted as it is.
    return github_origin() + QLatin1Char('/') + repository + QStringLiteral("/releases/latest/download/")
        + QString::fromLatin1(QUrl::toPercentEncoding(file));
}

} // namespace

QString ytdlp_asset_name(const QString &platform)
{
    // Windows is tested first and "darwin" prefixes get the macOS build. Every other platform,
    // Linux included, gets the plain "yt-dlp".
    if (is_windows_platform(platform))
        return QStringLiteral("yt-dlp.exe");
    if (platform.startsWith(QLatin1String("darwin")))
        return QStringLiteral("yt-dlp_macos");
    return QStringLiteral("yt-dlp");
}

QString deno_asset_name(const QString &platform, const QString &cpu_arch)
{
    // Both "arm64" and "aarch64" map to Deno's "aarch64", and any other CPU gives "". Example: a
    // platform beginning "linux" with "arm64" gives "deno-aarch64-unknown-linux-gnu.zip".
    QString arch;
    if (cpu_arch == QLatin1String("x86_64"))
        arch = QStringLiteral("x86_64");
    else if (cpu_arch == QLatin1String("arm64") || cpu_arch == QLatin1String("aarch64"))
        arch = QStringLiteral("aarch64");
    else
        return {};
    QString target;
    // On Windows only x86_64 is accepted.
    if (is_windows_platform(platform)) {
        if (arch != QLatin1String("x86_64"))
            return {};
        target = QStringLiteral("pc-windows-msvc");
    } else if (platform.startsWith(QLatin1String("darwin"))) {
        target = QStringLiteral("apple-darwin");
    } else if (platform.startsWith(QLatin1String("linux"))) {
        target = QStringLiteral("unknown-linux-gnu");
    } else {
        return {};
    }
    return QStringLiteral("deno-%1-%2.zip").arg(arch, target);
}

QString ytdlp_release_file_url(const QString &file)
{
    return release_url(QStringLiteral("yt-dlp/yt-dlp"), file);
}

QString deno_release_file_url(const QString &file)
{
    return release_url(QStringLiteral("denoland/deno"), file);
}

QString ytdlp_tag_file_url(const QString &tag, const QString &file)
{
    // Tag and file are encoded separately, so a slash in either cannot add a path level.
    return github_origin() + QStringLiteral("/yt-dlp/yt-dlp/releases/download/")
        + QString::fromLatin1(QUrl::toPercentEncoding(tag)) + QLatin1Char('/')
        + QString::fromLatin1(QUrl::toPercentEncoding(file));
}

QString ytdlp_latest_release_url()
{
    return github_origin() + QStringLiteral("/yt-dlp/yt-dlp/releases/latest");
}

int estimated_ytdlp_download_mb(const QString &platform)
{
    // Fixed figures for the prompt, not measured from the server.
    if (is_windows_platform(platform))
        return 18;
    if (platform.startsWith(QLatin1String("darwin")))
        return 35;
    return 3;
}

int estimated_deno_download_mb()
{
    return 45;
}

} // namespace tunwick
