/*
 * Decides whether the daily yt-dlp release check is on, learns the latest release from where the
 * latest-release address redirects, and runs the check at most once per interval.
 * run_daily_update_check reads the managed tools state and asks fetch, or the real request, for
 * the version. It then rereads and rewrites that state under update.lock and compares the result
 * with the version in use.
 */
#include "core/tools/update_check.h"

#include "core/platform/hosts.h"
#include "core/platform/http.h"
#include "core/platform/log.h"
#include "core/platform/managed_tools.h"
#include "core/platform/settings.h"
#include "core/platform/ytdlp_versions.h"
#include "core/tools/release_assets.h"

#include <QDir>
#include <QLockFile>
#include <QRegularExpression>
#include <QUrl>

namespace tunwick {

bool update_check_setting()
{
    const SettingsMap settings = load_settings();
    const auto it = settings.find("tools_update_check");
    // A missing or non-boolean value leaves the check on; only an explicit false turns it off.
    return it == settings.end() || !it->is_boolean() || it->get<bool>();
}

QString release_version_from_url(const QString &url)
{
    // The tag must be four digits, then two groups of one or two digits, optionally one more
    // number group, at the very end of the path with an optional trailing slash.
    static const QRegularExpression tag(
        QStringLiteral("/releases/tag/([0-9]{4}\\.[0-9]{1,2}\\.[0-9]{1,2}(?:\\.[0-9]+)?)/?$"));
    // Only the path is matched, so a query or fragment on the address does not stop the match.
    const QRegularExpressionMatch match = tag.match(QUrl(url).path());
    return match.hasMatch() ? match.captured(1) : QString();
}

QString fetch_latest_ytdlp_version(int timeout_ms, QString *error)
{
    const QString refusal = github_origin_refusal();
    if (!refusal.isEmpty()) {
        if (error)
            *error = refusal;
        return {};
    }
    HttpRequest request;
    request.url = QUrl(ytdlp_latest_release_url());
    request.headers = {{"User-Agent", "Tunwick"}};
    // The redirect target is the whole answer, so it must not be followed; the body is capped
    // because nothing of it is used.
    request.follow_redirects = false;
    request.timeout_ms = timeout_ms;
    request.total_timeout_ms = timeout_ms;
    request.max_body_bytes = 64 * 1024;
    const HttpResponse response = http_request(request);
    const QString version = release_version_from_url(response.redirect_to.toString());
    // Status 0 means no response arrived, so the transport's error is kept; any status that came
    // without a tag address is reported by its number.
    if (version.isEmpty() && error) {
        *error = response.status == 0 ? response.error
                                      : QStringLiteral("HTTP %1 without a release address").arg(response.status);
    }
    return version;
}

UpdateCheck run_daily_update_check(const QString &tools_dir, const QString &in_use, const QDateTime &now,
                                   const std::function<QString(QString *error)> &fetch)
{
    UpdateCheck check;
    ManagedToolsState state = read_managed_tools_state(tools_dir);
    // Skips only when the last check is valid, not later than now and younger than the interval: a
    // check 23 hours ago gives 82800 < 86400 and skips, while a time recorded in the future lets
    // the check run.
    if (state.last_update_check.isValid() && state.last_update_check <= now
        && state.last_update_check.secsTo(now) < UPDATE_CHECK_INTERVAL_SECONDS)
        return check;
    check.ran = true;
    check.latest = fetch ? fetch(&check.error) : fetch_latest_ytdlp_version(UPDATE_CHECK_TIMEOUT_MS, &check.error);
    // A failed look counts too: the next one is tomorrow, not at the next start.
    // Recorded under the installer's lock, into the state as it is now, so an
    // update that another Tunwick made meanwhile is not undone.
    QDir().mkpath(tools_dir);
    QLockFile lock(QDir(tools_dir).filePath(QStringLiteral("update.lock")));
    // Stale time 0 means the lock file is never taken as stale; when it cannot be had within one
    // second nothing is recorded, yet the result is still compared and returned.
    lock.setStaleLockTime(0);
    if (lock.tryLock(1000)) {
        state = read_managed_tools_state(tools_dir);
        state.last_update_check = now;
        // An empty result keeps the latest version recorded before.
        if (!check.latest.isEmpty())
            state.latest_ytdlp = check.latest;
        try {
            write_managed_tools_state(tools_dir, state);
        } catch (...) {
            log(QStringLiteral("tools: the update check could not be recorded in %1").arg(tools_dir));
        }
    }
    check.newer = !check.latest.isEmpty() && compare_ytdlp_versions(check.latest, in_use) > 0;
    log(QStringLiteral("tools: update check latest=%1 in_use=%2%3")
            .arg(check.latest.isEmpty() ? QStringLiteral("?") : check.latest, in_use,
                 check.error.isEmpty() ? QString() : QStringLiteral(" error=") + check.error));
    return check;
}

} // namespace tunwick
