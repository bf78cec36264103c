#pragma once

// What a person asks about the tools: which yt-dlp runs (version, age and
// where it comes from), Tunwick's own copies, the JavaScript runtime and
// FFmpeg. Shown by "tunwick-cli --tools" and the Tools row of the window's
// Advanced Settings. Asking starts the tools once each ("--version"), so it
// runs off the window's thread.

#include "core/platform/js_runtime.h"
#include "core/platform/managed_tools.h"
#include "core/platform/paths.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

namespace tunwick {

struct ToolsReport
{
    QString ytdlp; // the path in use, INTERNAL_YTDLP, or "" when none is found
    QString ytdlp_version; // "" when it does not tell
    QString ytdlp_source; // "managed", "venv", "PATH", "engine", "YTDLP_BIN", "your choice", "beside Tunwick"
    QString ytdlp_error; // why none is found
    std::optional<qint64> ytdlp_age_days;
    bool ytdlp_stale = false;
    ManagedToolsState managed;
    std::optional<QString> managed_ytdlp;
    std::optional<QString> managed_deno;
    std::optional<JsRuntime> deno;
    bool runtime_needed = false; // the yt-dlp in use needs one (2025.11 on)
    QString ffmpeg;
    QString ffmpeg_version;
    QString ffmpeg_error;
};

// Where the yt-dlp at path comes from, in the words of the report.
QString ytdlp_source(const QString &path, const LocationContext &context, bool override_given);

ToolsReport make_tools_report(const LocationContext &context, const std::optional<QString> &ytdlp_override,
                              const std::optional<QString> &ffmpeg_override, const QDate &today);
ToolsReport make_tools_report(const std::optional<QString> &ytdlp_override = std::nullopt,
                              const std::optional<QString> &ffmpeg_override = std::nullopt);

// The report as lines of text: "yt-dlp: 2026.01.29, 5 days old (managed) …".
QStringList tools_report_lines(const ToolsReport &report);
// The first three lines in short, for the window's row.
QString tools_report_summary(const ToolsReport &report);

} // namespace tunwick
