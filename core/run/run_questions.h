#pragma once

// What Start asks once the checks of the tools and the network are back,
// worked out from their result without any window: the offer of Tunwick's
// own tools, the errors that stop the run and the warnings a person may go
// on despite. A finding is asked about once: the offer lists what the tools
// would fix, and a declined offer takes those findings out of the warnings,
// then and at every later Start until the tools change.

#include "core/run/preflight.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tunwick {

struct StartQuestions
{
    // "Update tools": the size of the fetch in MB, and the findings it would fix.
    std::optional<int> tools_offer_mb;
    QStringList tools_findings;
    // "Preflight errors": the run cannot start.
    QStringList errors;
    // "Preflight warnings": what is left to ask about once the offer is declined (or not made).
    QStringList warnings;

    bool offers_tools() const { return tools_offer_mb.has_value(); }
};

// checks: what the checks found. declined_tools: the tools_identity of an
// offer the person declined before ("" for none). after_tools_update: these
// checks ran right after the tools were fetched, which is never offered again
// (what the new tools still lack is asked about as a warning). Every text is
// in the form a window shows (without_tools_command).
StartQuestions start_questions(const PreflightCheckResult &checks, const QString &declined_tools,
                               bool after_tools_update);

// The questions once the offer was declined: its findings leave the warnings.
StartQuestions declined(const StartQuestions &questions);

// finding without the terminal command that fetches Tunwick's own tools
// (TOOLS_UPDATE_COMMAND, ending "… Update it: tunwick-cli --update-tools"),
// which a window does with its own button: the sentence that names it is
// dropped. Any other finding comes back as it is.
QString without_tools_command(const QString &finding);

// The text of the offer: "yt-dlp needs attention:", each finding on a line
// of its own after " - ", a word on where the tools come from and
// tools_offer_question.
QString tools_offer_text(const StartQuestions &questions);

} // namespace tunwick
