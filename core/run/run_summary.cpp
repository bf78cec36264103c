/*
 * Turns a run's finished tracks into counts, and formats the summary, warning and status texts
 * shown after or before a run. The results form of run_counts tallies each TrackResult by its
 * state. The list form builds on it: it takes the skip and failure numbers from the lists, and
 * uses the results only to split the done tracks into kept, updated and new. Either form's counts
 * feed run_summary_text, which lays them out as lines and adds up to five examples each of
 * no-match skips, failures and length differences. The remaining helpers format short texts and
 * share no state.
 */
#include "core/run/run_summary.h"

#include "core/download/failure_cause.h"
#include "core/run/fetch_and_tag.h"

#include <algorithm>

namespace tunwick {

namespace {

// "large playlist size" → "Large playlist size", "HTTP 429" → "Http 429": only the first letter stays upper case.
QString capitalised(const QString &text)
{
    // An empty text comes back unchanged.
    if (text.isEmpty())
        return text;
    // Everything after the first character is lowered, so acronyms such as "HTTP" lose their case
    // too.
    return text.left(1).toUpper() + text.mid(1).toLower();
}

} // namespace

// finished is raised for every result and lowered again for states outside the list, so
// not_started is requested minus the results that ended. Example: requested 10 with 4 Done and 2
// still queued gives new_files 4 and not_started 6.
RunCounts run_counts(qsizetype requested, const QList<TrackResult> &results, qsizetype departed)
{
    RunCounts counts;
    counts.requested = requested;
    counts.departed = departed;
    qsizetype finished = 0;
    for (const TrackResult &result : results) {
        ++finished;
        switch (result.state) {
        case TrackState::Done:
        case TrackState::DoneByHand:
        case TrackState::DoneFromTextSearch:
        case TrackState::DoneLengthDiffers:
            ++counts.new_files;
            break;
        case TrackState::Updated:
            ++counts.updated;
            break;
        case TrackState::AlreadyDownloaded:
            ++counts.kept;
            break;
        case TrackState::Failed:
            ++counts.failed;
            break;
        case TrackState::NoMatch:
            ++counts.skipped_no_match;
            break;
        case TrackState::SkippedByPerson:
        case TrackState::Removed:
            ++counts.skipped_by_person;
            break;
        default:
            --finished; // stopped, not started, still queued: not finished either way
            break;
        }
    }
    // Clamped at zero, so it never goes negative: when finished results outnumber requested, as in
    // the by-state tally below with requested 0, not_started stays 0.
    counts.not_started = std::max<qsizetype>(0, requested - finished);
    return counts;
}

QString run_summary_text(qsizetype requested, const QList<Track> &done, const QList<SkippedTrack> &all_skipped,
                         const QList<FailedTrack> &failed, const QList<TrackResult> &length_differs)
{
    // No results reach run_counts here, so every done track counts as a new file, and neither the
    // Updated nor the Kept line appears.
    return run_summary_text(run_counts(requested, done, all_skipped, failed), all_skipped, failed, length_differs);
}

RunCounts run_counts(qsizetype requested, const QList<Track> &done, const QList<SkippedTrack> &skipped,
                     const QList<FailedTrack> &failed, const QList<TrackResult> &results)
{
    RunCounts counts;
    counts.failed = failed.size();
    for (const SkippedTrack &entry : skipped)
        ++(entry.by_person ? counts.skipped_by_person : counts.skipped_no_match);
    const qsizetype processed = done.size() + skipped.size() + failed.size();
    // A requested of zero stands for the processed tracks, which leaves not_started at 0. Example:
    // 3 done, 1 skipped and 1 failed, with requested 8, gives not_started 3.
    counts.requested = requested == 0 ? processed : requested;
    counts.not_started = std::max<qsizetype>(0, counts.requested - processed);
    // This tally is used only for its kept and updated counts; its failed, skipped and not_started
    // counts are ignored.
    const RunCounts by_state = run_counts(0, results);
    // Each count is capped by what done leaves, so a results list longer than done never drives
    // new_files below zero. Example: 4 done whose results say 3 kept and 2 updated give kept 3,
    // updated 1 and new_files 0.
    counts.kept = std::min(by_state.kept, done.size());
    counts.updated = std::min(by_state.updated, done.size() - counts.kept);
    counts.new_files = done.size() - counts.kept - counts.updated;
    return counts;
}

QString run_summary_text(const RunCounts &counts, const QList<SkippedTrack> &all_skipped,
                         const QList<FailedTrack> &failed, const QList<TrackResult> &length_differs)
{
    QList<SkippedTrack> skipped; // for want of a match: the examples
    for (const SkippedTrack &entry : all_skipped) {
        if (!entry.by_person)
            skipped.append(entry);
    }
    // The requested, downloaded, no-match and failed lines always appear, even at zero; every
    // other count appears only when it is above zero.
    QStringList lines{QStringLiteral("Tracks requested: %1").arg(counts.requested),
                      QStringLiteral("Downloaded: %1").arg(counts.new_files)};
    if (counts.updated > 0)
        lines << QStringLiteral("Updated: %1").arg(counts.updated);
    if (counts.kept > 0)
        lines << QStringLiteral("Kept (already downloaded): %1").arg(counts.kept);
    lines << QStringLiteral("Skipped (no confident match): %1").arg(counts.skipped_no_match)
          << QStringLiteral("Failed (errors): %1").arg(counts.failed);
    if (counts.skipped_by_person > 0)
        lines << QStringLiteral("Skipped by you: %1").arg(counts.skipped_by_person);
    if (!length_differs.isEmpty())
        lines << QStringLiteral("Length differs: %1").arg(length_differs.size());
    if (counts.not_started > 0)
        lines << QStringLiteral("Pending (not processed): %1").arg(counts.not_started);
    // Each example block opens with a blank line and lists the first five entries, then " - … N
    // more" for the rest. Seven skips show five entries and "… 2 more".
    if (!skipped.isEmpty()) {
        lines << QString() << QStringLiteral("Skipped examples:");
        for (const SkippedTrack &entry : skipped.mid(0, 5))
            lines << QStringLiteral(" - %1 — %2 (%3)")
                         .arg(entry.track.artists, entry.track.title,
                              entry.reason.isEmpty() ? QStringLiteral("No confident match") : entry.reason);
        if (skipped.size() > 5)
            lines << QStringLiteral(" - … %1 more").arg(skipped.size() - 5);
    }
    if (!failed.isEmpty()) {
        lines << QString() << QStringLiteral("Failed downloads:");
        // A failure with no error text reads "Unknown error"; any other error is shortened by
        // failure_short_text to its cause.
        for (const FailedTrack &entry : failed.mid(0, 5))
            lines << QStringLiteral(" - %1 — %2 (%3)")
                         .arg(entry.track.artists, entry.track.title,
                              entry.error.isEmpty() ? QStringLiteral("Unknown error")
                                                    : failure_short_text(entry.error));
        if (failed.size() > 5)
            lines << QStringLiteral(" - … %1 more").arg(failed.size() - 5);
    }
    if (!length_differs.isEmpty()) {
        lines << QString() << QStringLiteral("Length differs (the file against the track):");
        for (const TrackResult &entry : length_differs.mid(0, 5)) {
            // An entry without its length data shows "?" in place of both lengths.
            const QString lengths =
                entry.length_differs ? length_differs_detail(*entry.length_differs) : QStringLiteral("?");
            lines << QStringLiteral(" - %1 — %2 (%3)").arg(entry.track.artists, entry.track.title, lengths);
        }
        if (length_differs.size() > 5)
            lines << QStringLiteral(" - … %1 more").arg(length_differs.size() - 5);
    }
    // The hints come after all example blocks, so they end the text. The resolution hint follows
    // only no-match skips, never skips by the person.
    if (!skipped.isEmpty())
        lines << QString()
              << QStringLiteral(
                     "Review alternative matches below to rescue skipped songs without rerunning the pipeline.");
    if (!length_differs.isEmpty())
        lines << QString()
              << QStringLiteral("A file whose length differs may be another recording: Alternatives on its row "
                                "offers other videos.");
    // Lines are joined with single newlines; the text has no trailing newline.
    return lines.join(QLatin1Char('\n'));
}

// With no items the text is the head alone.
QString listed_text(const QString &head, const QStringList &items)
{
    QString text = head;
    for (const QString &item : items)
        text += QStringLiteral("\n - ") + item;
    return text;
}

QString youtube_risk_warning_text(const YouTubeMitigationProfile &profile)
{
    // A profile without a warning yields empty text even when it has a reason.
    if (!profile.warning)
        return {};
    QString text = *profile.warning;
    // The reason follows after a blank line, with its case forced by capitalised and a full stop
    // appended.
    if (profile.reason)
        text += QStringLiteral("\n\nReason: ") + capitalised(*profile.reason) + QLatin1Char('.');
    return text;
}

QString preflight_details_text(const OrderedTextMap &details)
{
    // A copy of the items is sorted by key, so the line reads the same whatever order the details
    // were added in.
    QList<OrderedTextMap::Item> items = details.items();
    std::sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList parts;
    for (const auto &[key, value] : items)
        parts << key + QStringLiteral(": ") + value;
    return parts.join(QStringLiteral("; "));
}

} // namespace tunwick
