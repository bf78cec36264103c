#pragma once

// The daily look for a newer yt-dlp release: one small request when a run
// starts, at most once a day, never during a run and never installing
// anything by itself. What it finds is offered; installing is the person's
// choice (tool_installer.h).

#include <QDateTime>
#include <QString>

#include <functional>

namespace tunwick {

inline constexpr int UPDATE_CHECK_INTERVAL_SECONDS = 24 * 60 * 60;
inline constexpr int UPDATE_CHECK_TIMEOUT_MS = 5000;

// The person's setting (settings.json "tools_update_check", the window's
// check box): false turns the daily look off for the window and tunwick-cli.
bool update_check_setting();

// The version of yt-dlp's latest release: its page redirects to
// ".../releases/tag/{version}", so the redirect alone answers and no page is
// read. "" (with error set) when it cannot be told.
QString fetch_latest_ytdlp_version(int timeout_ms, QString *error = nullptr);

// The release version in a ".../releases/tag/{version}" address, or "".
QString release_version_from_url(const QString &url);

struct UpdateCheck
{
    bool ran = false; // due, and the request was made
    QString latest; // the release found; "" when not found
    QString error;
    bool newer = false; // latest is newer than the version in use
};

// When the last check (state.json in tools_dir) is at least a day before now,
// asks fetch for the latest version, records the check and compares with
// in_use (yt-dlp's own version answer). fetch is fetch_latest_ytdlp_version
// unless a test gives another.
UpdateCheck run_daily_update_check(const QString &tools_dir, const QString &in_use, const QDateTime &now,
                                   const std::function<QString(QString *error)> &fetch = {});

} // namespace tunwick
