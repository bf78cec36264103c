/*
 * Works out what Start asks from a PreflightCheckResult, with no window involved. Every finding
 * loses its terminal update command. The tools offer is attached unless there is none or the tools
 * were just fetched. If the person already declined an offer with the same identity, declined
 * drops the offer and its findings from the warnings.
 */
#include "core/run/run_questions.h"

#include "core/platform/ytdlp_versions.h"
#include "core/run/run_summary.h"

namespace tunwick {

namespace {

QStringList window_texts(const QStringList &findings)
{
    QStringList texts;
    texts.reserve(findings.size());
    for (const QString &finding : findings)
        texts << without_tools_command(finding);
    return texts;
}

QStringList without(const QStringList &findings, const QStringList &removed)
{
    QStringList kept;
    for (const QString &finding : findings)
        if (!removed.contains(finding))
            kept << finding;
    return kept;
}

} // namespace

QString without_tools_command(const QString &finding)
{
    const QString tail = QStringLiteral(": ") + TOOLS_UPDATE_COMMAND;
    if (!finding.endsWith(tail))
        return finding;
    // Back to the end of the sentence before the one that names the command.
    const QString head = finding.left(finding.size() - tail.size());
    // Example: "yt-dlp is old. Update it" followed by the tail gives head "yt-dlp is old. Update
    // it". The last ". " is at index 13, so the result is "yt-dlp is old.". With no ". " the
    // finding comes back whole.
    const qsizetype stop = head.lastIndexOf(QStringLiteral(". "));
    return stop < 0 ? finding : head.left(stop + 1);
}

StartQuestions start_questions(const PreflightCheckResult &checks, const QString &declined_tools,
                               bool after_tools_update)
{
    // The findings the tools would fix; a result that does not name them is about all of its findings.
    const QStringList findings = checks.tools_offer_mb && checks.tools_findings.isEmpty()
        ? checks.errors + checks.warnings
        : checks.tools_findings;
    StartQuestions questions;
    questions.errors = window_texts(checks.errors);
    questions.warnings = window_texts(checks.warnings);
    // Right after a tools update no offer is made, so what the new tools still lack stays in the
    // warnings.
    if (!checks.tools_offer_mb || after_tools_update)
        return questions;
    questions.tools_findings = window_texts(findings);
    questions.tools_offer_mb = checks.tools_offer_mb;
    // An empty declined_tools never matches. Any change in tools_identity makes the offer come
    // back.
    if (!declined_tools.isEmpty() && declined_tools == checks.tools_identity)
        return declined(questions);
    return questions;
}

StartQuestions declined(const StartQuestions &questions)
{
    StartQuestions after = questions;
    // Errors are untouched, so a declined offer never lets a forbidding finding through.
    after.warnings = without(questions.warnings, questions.tools_findings);
    after.tools_offer_mb.reset();
    after.tools_findings.clear();
    return after;
}

QString tools_offer_text(const StartQuestions &questions)
{
    return listed_text(QStringLiteral("yt-dlp needs attention:"), questions.tools_findings)
        + QStringLiteral("\n\nTunwick can fetch its own current yt-dlp and Deno from their official releases, "
                         "verified.\n")
        + tools_offer_question(questions.tools_offer_mb.value_or(0));
}

} // namespace tunwick
