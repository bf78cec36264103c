#pragma once

// A run that YouTube limits waits instead of failing its tracks: once the
// slower pace did not help, it waits, then asks for the same track once (a
// probe), with longer waits between probes (10, 20, 40, then 60 minutes)
// until the limit lifts, the person stops the run or the longest wait the
// run allows is used up.

#include <QDateTime>
#include <QString>

#include <chrono>

namespace tunwick {

// TUNWICK_WAIT_SCALE: one factor on every wait of a run ("0.001" makes ten
// minutes 600 ms), so that tests need not wait for minutes; 1 when unset or
// not a positive number.
double wait_scale();

// The wait before probe number `probe` (from 0): 10, 20, 40, then 60 minutes,
// times wait_scale().
std::chrono::milliseconds limit_wait(int probe);

// Why a run waits: YouTube limits the connection, or the run keeps under
// the downloads an hour YouTube allows (see hourly_budget.h).
enum class WaitReason
{
    Limit,
    HourlyBudget,
};

// The reason as the command line's JSON says it: "YouTube limit", "hourly budget".
QString wait_reason_text(WaitReason reason);

// The longest time a run waits out one limit (max_wait_minutes, times wait_scale()).
std::chrono::milliseconds max_limit_wait(int max_wait_minutes);

// What a person reads while the run waits: "YouTube is limiting downloads from
// this connection. Trying again at 15:40 (in 20 min)" (seconds below a minute).
// For the hourly budget: "Keeping under YouTube's hourly limit for this
// connection. Going on at 15:40 (in 12 min)".
QString waiting_text(const QDateTime &until, const QDateTime &now = QDateTime::currentDateTime(),
                     WaitReason reason = WaitReason::Limit);

// The row's detail while it waits: "trying again at 15:40" ("going on at
// 15:40" for the hourly budget).
QString waiting_detail(const QDateTime &until, WaitReason reason = WaitReason::Limit);

// The message of a run that ended because the limit outlasted the longest wait.
QString limit_end_message(int max_wait_minutes, int tracks_left);

} // namespace tunwick
