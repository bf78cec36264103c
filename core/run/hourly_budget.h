#pragma once

// Downloads an hour across runs. YouTube lets one connection fetch about 300
// videos an hour as a guest (about 2,000 signed in) and then limits it for up
// to an hour; Tunwick keeps below that. The window and the command line share
// one small state file in the data folder: when downloads happened in the
// last hour and when YouTube last limited the connection. Before each
// download a run that already holds the hour's budget waits until the oldest
// download leaves the hour, and a run that starts within an hour of a limit
// starts at the slowest pace.

#include "core/download/mitigation.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>

namespace tunwick {

// Downloads an hour the run keeps to: below YouTube's known limits.
inline constexpr int GUEST_HOURLY_BUDGET = 250;
inline constexpr int SIGNED_IN_HOURLY_BUDGET = 1500;

int hourly_budget(bool using_cookies);

// One hour, times wait_scale() (tests shrink it with every other wait).
std::chrono::milliseconds budget_hour();

// The state file in the data folder: "download-budget.json".
QString budget_state_path();

struct BudgetState
{
    QList<QDateTime> downloads; // UTC, oldest first, only those of the last hour
    QDateTime last_limit; // UTC; invalid: none known
};

// The state in path. Anything unreadable (missing, a link, too large, not our
// JSON) reads as an empty state: the budget is a courtesy, never a reason a
// run cannot start.
BudgetState read_budget_state(const QString &path);

class DownloadBudget
{
public:
    // path empty: the state lives in memory, for this run only.
    DownloadBudget(QString path, bool using_cookies);

    int budget() const { return _budget; }

    // Downloads in the hour before now.
    int used_in_last_hour(const QDateTime &now) const;

    // How long to wait before the next download so that the last hour holds
    // fewer than the budget; zero when it already does.
    std::chrono::milliseconds wait_before_download(const QDateTime &now) const;

    // YouTube limited the connection less than an hour before now.
    bool limited_within_hour(const QDateTime &now) const;

    // A download is about to ask YouTube for a video / YouTube limited the
    // connection. Written at once, under the file's lock; a failure to write
    // is logged and the run goes on.
    void record_download(const QDateTime &now);
    void record_limit(const QDateTime &now);

private:
    BudgetState _current() const;
    template <typename Change>
    void _update(Change change);

    QString _path;
    int _budget;
    BudgetState _memory;
};

// How long fetch_count tracks take at the starting pace and the hourly
// budget: "At the pace YouTube allows (about 250 downloads an hour without
// cookies), this takes about 2 h 30 min for 620 tracks."
QString run_time_estimate_text(int fetch_count, bool using_cookies, const YouTubeMitigationProfile &pace,
                               int used_in_last_hour = 0);

} // namespace tunwick
