#pragma once

// The texts that end a run and the questions asked before one, shared by the
// window and the command-line program so that both say the same.

#include "core/download/mitigation.h"
#include "core/model/records.h"
#include "core/run/preflight.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tunwick {

// How a run's tracks ended, as the summary and tunwick-cli's done event
// count them. Every track of the run counts once.
struct RunCounts
{
    qsizetype requested = 0; // the tracks the run was started with
    qsizetype new_files = 0; // downloaded by this run
    qsizetype updated = 0; // an earlier run's file brought up to date without a download
    qsizetype kept = 0; // an earlier run's file stands for it (moved to a new "Files in" too)
    qsizetype failed = 0;
    qsizetype skipped_no_match = 0;
    qsizetype skipped_by_person = 0;
    qsizetype departed = 0; // recorded tracks the playlist no longer lists (not among requested)
    qsizetype not_started = 0; // not finished either way: never reached, stopped, not started

    // The tracks finished one way or another: a file (new, updated or kept).
    qsizetype done() const { return new_files + updated + kept; }
    qsizetype skipped() const { return skipped_no_match + skipped_by_person; }
};

// The counts of a run: each result by its state (Done and its kinds are new,
// AlreadyDownloaded kept, NoMatch and SkippedByPerson skipped, …); whatever
// of requested has no finished result is not started. departed is carried.
RunCounts run_counts(qsizetype requested, const QList<TrackResult> &results, qsizetype departed = 0);

// The counts of the lists sig_done carries, every done track a new file,
// the rest of requested (0: the processed ones) not started; with results,
// the done tracks whose results say kept or updated count so instead.
RunCounts run_counts(qsizetype requested, const QList<Track> &done, const QList<SkippedTrack> &skipped,
                     const QList<FailedTrack> &failed, const QList<TrackResult> &results = {});

// The summary's counts and examples (see below) from a run's counts.
QString run_summary_text(const RunCounts &counts, const QList<SkippedTrack> &skipped, const QList<FailedTrack> &failed,
                         const QList<TrackResult> &length_differs = {});

// The "Download Summary" of a run: the counts, the pending tracks when the
// run ended early, up to five examples of skipped and of failed tracks (each
// failure by its short cause, "Disk full", "Video unavailable", …), and a
// hint at the resolution panel when tracks were skipped. requested is the
// number of tracks the run was started with; 0 counts the processed ones.
// Tracks the person skipped on an earlier run (SkippedTrack::by_person) are
// counted on a line of their own ("Skipped by you"), and length_differs, the
// results whose new file plays much longer than the track, are listed with
// both lengths and a pointer to Alternatives.
QString run_summary_text(qsizetype requested, const QList<Track> &done, const QList<SkippedTrack> &skipped,
                         const QList<FailedTrack> &failed, const QList<TrackResult> &length_differs = {});

// head followed by one " - item" line per item.
QString listed_text(const QString &head, const QStringList &items);

// The warning of a starting pacing profile with its reason ("Reason: Large
// playlist size."), without the question; empty for a profile without warning.
QString youtube_risk_warning_text(const YouTubeMitigationProfile &profile);

// The preflight details as one status line: "key: value" pairs sorted by key,
// joined with "; ".
QString preflight_details_text(const OrderedTextMap &details);

} // namespace tunwick
