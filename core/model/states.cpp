/*
 * Maps each track state to the outcome it counts as and to the text a person reads. The texts live
 * in one process-wide table, built from the defaults on first use and replaceable as a whole.
 * track_state_text looks up a state's entry and, when any detail is non-empty, fills the entry's
 * "%n" placeholders from the details in a single pass.
 */
#include "core/model/states.h"

#include <algorithm>

namespace tunwick {

namespace {

// A function-local static, built on the first call; every reader and set_track_state_texts share
// this one array.
TrackStateTexts &table()
{
    static TrackStateTexts texts = default_track_state_texts();
    return texts;
}

// "%n" replaced by the n-th detail in one pass, so that a detail's own "%2"
// stays as it is.
QString with_details(const QString &pattern, const QStringList &details)
{
    QString text;
    text.reserve(pattern.size() + 64);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // Only one digit is read, so placeholders run from %1 to %9. "%0", a number past the
        // details, or a "%" before a non-digit is copied as it stands. "Would download (%1): %2
        // (%3)" with m4a, abc and 0.9 gives "Would download (m4a): abc (0.9)".
        if (c == QLatin1Char('%') && i + 1 < pattern.size() && pattern.at(i + 1).isDigit()) {
            const int n = pattern.at(i + 1).digitValue();
            if (n >= 1 && n <= details.size()) {
                text += details.at(n - 1);
                ++i;
                continue;
            }
        }
        text += c;
    }
    return text;
}

} // namespace

TrackOutcome track_outcome(TrackState state)
{
    switch (state) {
    case TrackState::Done:
    case TrackState::AlreadyDownloaded:
    case TrackState::DoneByHand:
    case TrackState::DoneFromTextSearch:
    case TrackState::DoneLengthDiffers:
    case TrackState::Updated:
        return TrackOutcome::Done;
    case TrackState::NoMatch:
    case TrackState::Removed:
    case TrackState::SkippedByPerson:
        return TrackOutcome::Skipped;
    case TrackState::Failed:
        return TrackOutcome::Failed;
    case TrackState::Queued:
    case TrackState::NotStarted:
    case TrackState::Downloading:
    case TrackState::Tagging:
    case TrackState::Retrying:
    case TrackState::Stopped:
    case TrackState::WouldDownload:
    case TrackState::Waiting:
        break;
    }
    return TrackOutcome::Open;
}

TrackStateTexts default_track_state_texts()
{
    TrackStateTexts texts;
    // A state set without a second text keeps an empty with_details, and track_state_text then
    // shows its plain text even when given details.
    const auto set = [&texts](TrackState state, const char16_t *text, const char16_t *with = u"") {
        texts[static_cast<std::size_t>(state)] = {QString::fromUtf16(text), QString::fromUtf16(with)};
    };
    set(TrackState::Queued, u"Queued");
    set(TrackState::NotStarted, u"Not started");
    set(TrackState::Downloading, u"Downloading…", u"Downloading (%1)…");
    set(TrackState::Tagging, u"Tagging…");
    set(TrackState::Retrying, u"Retrying with YouTube safe mode…");
    set(TrackState::Done, u"Done", u"Done → %1");
    set(TrackState::AlreadyDownloaded, u"Done (already downloaded)", u"Done (already downloaded) → %1");
    set(TrackState::DoneByHand, u"Done (manual override)");
    set(TrackState::NoMatch, u"Skipped (no good match)");
    set(TrackState::Removed, u"Skipped (removed)");
    set(TrackState::Failed, u"Fail", u"Fail: %1");
    set(TrackState::Stopped, u"Stopped");
    set(TrackState::WouldDownload, u"Would download", u"Would download (%1): %2 (%3)");
    set(TrackState::Waiting, u"Waiting (YouTube limit)", u"Waiting (YouTube limit): %1");
    set(TrackState::DoneFromTextSearch, u"Done (from a text search)", u"Done (from a text search) → %1");
    set(TrackState::SkippedByPerson, u"Skipped by you");
    set(TrackState::DoneLengthDiffers, u"Done — length differs", u"Done — length differs (%1)");
    set(TrackState::Updated, u"Updated", u"Updated %1");
    return texts;
}

const TrackStateTexts &track_state_texts()
{
    return table();
}

void set_track_state_texts(const TrackStateTexts &texts)
{
    table() = texts;
}

QString track_state_text(TrackState state, const QStringList &details)
{
    // at() throws std::out_of_range for a value past TRACK_STATE_COUNT.
    const TrackStateText &entry = table().at(static_cast<std::size_t>(state));
    // Done with "song.m4a" gives "Done → song.m4a", while Done with one empty detail, or Tagging
    // with any details, gives the plain text.
    const bool detailed = std::any_of(details.cbegin(), details.cend(), [](const QString &d) { return !d.isEmpty(); });
    if (!detailed || entry.with_details.isEmpty())
        return entry.text;
    return with_details(entry.with_details, details);
}

} // namespace tunwick
