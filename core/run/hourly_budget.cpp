/*
 * Keeps a rolling one-hour count of downloads and the time of the last rate limit, shared by runs
 * through a small JSON file in the settings folder, or held in memory when the path is empty.
 * Every read goes back to the file, so concurrent runs see each other's downloads; every write
 * takes a lock file, rereads, prunes, changes and replaces the file whole. wait_before_download
 * turns the count into a wait, and run_time_estimate_text into a time estimate. The hour's length
 * is scaled by wait_scale.
 */
#include "core/run/hourly_budget.h"

#include "core/platform/error.h"
#include "core/platform/log.h"
#include "core/platform/safe_file.h"
#include "core/platform/settings.h"
#include "core/run/limit_wait.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QLockFile>

#include <algorithm>
#include <cmath>

namespace tunwick {

namespace {

const QString STATE_FILE = QStringLiteral("download-budget.json");
// A larger file is not read, and the state counts as empty.
constexpr qint64 MAX_STATE_BYTES = 512 * 1024;
// On a lock held longer than this the change is skipped and logged: one download goes uncounted
// rather than the run stalling.
constexpr int LOCK_WAIT_MS = 2000;
// A clock set back leaves downloads "in the future"; beyond this they are dropped.
constexpr qint64 FUTURE_SLACK_MS = 5 * 60 * 1000;

// A search, the download, the conversion and the tags of one track, without
// any pause (seconds, a typical broadband connection).
constexpr double TYPICAL_TRACK_S = 10.0;

QDateTime parse_time(const QJsonValue &value)
{
    QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    // Converted to UTC so that sorting and comparing stay consistent; a text that does not parse
    // gives an invalid time, which the caller drops.
    return time.isValid() ? time.toUTC() : QDateTime();
}

// Only the downloads of the hour before now, oldest first.
void prune(BudgetState &state, const QDateTime &now)
{
    const qint64 hour = budget_hour().count();
    QList<QDateTime> kept;
    for (const QDateTime &time : std::as_const(state.downloads)) {
        const qint64 age = time.msecsTo(now);
        // Keeps ages strictly between minus five minutes and one hour: at scale 1, an entry 59
        // minutes old stays, one 61 minutes old goes, and one 4 minutes in the future stays.
        if (age < hour && age > -FUTURE_SLACK_MS)
            kept.append(time);
    }
    std::sort(kept.begin(), kept.end());
    state.downloads = kept;
}

QByteArray state_bytes(const BudgetState &state)
{
    QJsonArray downloads;
    for (const QDateTime &time : state.downloads)
        downloads.append(time.toUTC().toString(Qt::ISODateWithMs));
    QJsonObject object;
    object.insert(QStringLiteral("downloads"), downloads);
    // An invalid last_limit is left out of the file; reading it back then yields an invalid time.
    if (state.last_limit.isValid())
        object.insert(QStringLiteral("last_limit"), state.last_limit.toUTC().toString(Qt::ISODateWithMs));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString duration_text(double seconds)
{
    // Under an hour, rounded to 5 minutes with 5 the least: 1000 s is 17 min, giving 15 min, and
    // 20 s gives 5 min; 5000 s is 83 min, rounded to 80, giving "1 h 20 min".
    const int minutes = static_cast<int>(std::lround(seconds / 60.0));
    if (minutes < 60) {
        const int rounded = std::max(5, (minutes + 2) / 5 * 5);
        return QStringLiteral("%1 min").arg(rounded);
    }
    const int rounded = (minutes + 5) / 10 * 10;
    const int hours = rounded / 60;
    const int rest = rounded % 60;
    return rest == 0 ? QStringLiteral("%1 h").arg(hours) : QStringLiteral("%1 h %2 min").arg(hours).arg(rest);
}

} // namespace

int hourly_budget(bool using_cookies)
{
    return using_cookies ? SIGNED_IN_HOURLY_BUDGET : GUEST_HOURLY_BUDGET;
}

std::chrono::milliseconds budget_hour()
{
    // At scale 1 this is 3,600,000 ms; prune, wait_before_download and limited_within_hour all use
    // this one length.
    return std::chrono::milliseconds(std::llround(3600000.0 * wait_scale()));
}

QString budget_state_path()
{
    return QDir(settings_dir(current_settings_location())).filePath(STATE_FILE);
}

BudgetState read_budget_state(const QString &path)
{
    BudgetState state;
    // An empty path, a missing, unreadable or oversized file, or text that is not a JSON object
    // all give an empty state.
    if (path.isEmpty())
        return state;
    const FileRead read = read_regular_file(path, MAX_STATE_BYTES);
    if (!read.ok())
        return state;
    const QJsonObject object = QJsonDocument::fromJson(read.bytes).object();
    for (const QJsonValue &value : object.value(QStringLiteral("downloads")).toArray()) {
        const QDateTime time = parse_time(value);
        if (time.isValid())
            state.downloads.append(time);
    }
    std::sort(state.downloads.begin(), state.downloads.end());
    state.last_limit = parse_time(object.value(QStringLiteral("last_limit")));
    return state;
}

DownloadBudget::DownloadBudget(QString path, bool using_cookies)
    : _path(std::move(path)), _budget(hourly_budget(using_cookies))
{ }

BudgetState DownloadBudget::_current() const
{
    // Another run (the window and the command line at once) may have written
    // since: the file, not a copy, is the budget.
    return _path.isEmpty() ? _memory : read_budget_state(_path);
}

int DownloadBudget::used_in_last_hour(const QDateTime &now) const
{
    BudgetState state = _current();
    prune(state, now.toUTC());
    return static_cast<int>(state.downloads.size());
}

std::chrono::milliseconds DownloadBudget::wait_before_download(const QDateTime &now) const
{
    BudgetState state = _current();
    const QDateTime utc = now.toUTC();
    prune(state, utc);
    const qsizetype used = state.downloads.size();
    if (used < _budget)
        return std::chrono::milliseconds(0);
    // The download that must leave the hour for one more to fit.
    const QDateTime leaves = state.downloads.at(used - _budget).addMSecs(budget_hour().count());
    // With a budget of 3 and downloads 0, 10 and 20 minutes ago, the oldest leaves the hour in 40
    // minutes, the wait; at least 1 ms, so any over-budget case returns a positive wait.
    return std::chrono::milliseconds(std::max<qint64>(1, utc.msecsTo(leaves)));
}

bool DownloadBudget::limited_within_hour(const QDateTime &now) const
{
    const QDateTime last = _current().last_limit;
    if (!last.isValid())
        return false;
    const qint64 age = last.msecsTo(now.toUTC());
    // The same window as prune: within the hour, or less than five minutes in the future.
    return age < budget_hour().count() && age > -FUTURE_SLACK_MS;
}

template <typename Change>
void DownloadBudget::_update(Change change)
{
    if (_path.isEmpty()) {
        change(_memory);
        return;
    }
    const QString folder = QFileInfo(_path).absolutePath();
    // A folder that cannot be made, a busy lock or a failed write only loses this one change;
    // nothing is thrown to the caller.
    if (!QDir().mkpath(folder)) {
        log(QStringLiteral("budget: cannot create %1").arg(folder));
        return;
    }
    QLockFile lock(_path + QStringLiteral(".lock"));
    if (!lock.tryLock(LOCK_WAIT_MS)) {
        log(QStringLiteral("budget: %1 is locked by another run; not recorded").arg(_path));
        return;
    }
    // Reread under the lock, so entries another run added since this one last read are kept.
    BudgetState state = read_budget_state(_path);
    change(state);
    try {
        replace_file_contents(_path, state_bytes(state));
    } catch (const Error &error) {
        log(QStringLiteral("budget: not recorded: %1").arg(error.message()));
    }
}

void DownloadBudget::record_download(const QDateTime &now)
{
    const QDateTime utc = now.toUTC();
    _update([&](BudgetState &state) {
        prune(state, utc);
        // Pruning before appending keeps the file to one hour's entries.
        state.downloads.append(utc);
    });
}

void DownloadBudget::record_limit(const QDateTime &now)
{
    const QDateTime utc = now.toUTC();
    _update([&](BudgetState &state) {
        prune(state, utc);
        state.last_limit = utc;
    });
}

QString run_time_estimate_text(int fetch_count, bool using_cookies, const YouTubeMitigationProfile &pace,
                               int used_in_last_hour)
{
    const int budget = hourly_budget(using_cookies);
    // Each track: its own work, the pause after it and yt-dlp's average pause before its download.
    const double per_track =
        TYPICAL_TRACK_S + pace.track_sleep_s + (pace.sleep_interval_s + pace.max_sleep_interval_s) / 2.0;
    const double by_pace = fetch_count * per_track;
    // Beyond one hour's budget, the hours the budget spreads the downloads over.
    const int asked = std::max(0, used_in_last_hour) + fetch_count;
    // The budget caps downloads an hour: 450 asked against a budget of 300 gives 5400 s, an hour
    // and a half, whichever of pace and budget is longer wins.
    const double by_budget = asked > budget ? 3600.0 * asked / budget : 0.0;
    const double seconds = std::max(by_pace, by_budget);
    return QStringLiteral("At the pace YouTube allows (about %1 downloads an hour %2), this takes about %3 for %4 %5.")
        .arg(QLocale(QLocale::English).toString(budget),
             using_cookies ? QStringLiteral("signed in") : QStringLiteral("without cookies"), duration_text(seconds))
        .arg(fetch_count)
        .arg(fetch_count == 1 ? QStringLiteral("track") : QStringLiteral("tracks"));
}

} // namespace tunwick
