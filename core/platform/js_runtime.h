#pragma once

// The JavaScript runtime that a current yt-dlp needs for YouTube's challenges.
// yt-dlp from 2025.11.12 on solves them in an outside runtime and takes Deno
// by itself when it finds one on PATH; Tunwick names the Deno it chose with
// "--js-runtimes deno:PATH", its own (managed) one first. A yt-dlp older than
// that option never gets it: it would stop at an unknown option.

#include "core/platform/paths.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tunwick {

// The first yt-dlp release that knows "--js-runtimes".
inline const QString YTDLP_JS_RUNTIMES_SINCE = QStringLiteral("2025.11.12");
// The oldest Deno that current yt-dlp releases accept.
inline const QString DENO_MIN_VERSION = QStringLiteral("2.3.0");

struct JsRuntime
{
    QString path;
    QString version; // "" when not asked (a Deno on PATH)
    QString source; // "managed" or "PATH"
};

// Tunwick's own Deno when one is installed, else a "deno" on PATH.
std::optional<JsRuntime> find_deno(const LocationContext &context);

// Orders dotted numbers ("2.4.0" against "2.3"): negative, 0 or positive; a
// text without numbers is older than any version.
int compare_dotted_versions(const QString &a, const QString &b);

// The version in what "deno --version" prints ("deno 2.4.0 (stable, …)"), or "".
QString deno_version_from_output(const QString &output);

// Whether a yt-dlp of that version (its own answer to "--version") knows "--js-runtimes".
bool ytdlp_knows_js_runtimes(const QString &version);

// "--js-runtimes" and "deno:{path}" for a yt-dlp program (a path, or
// INTERNAL_YTDLP for the engine) new enough to know the option, when a Deno is
// at hand; nothing otherwise. The program's version comes from the context's
// probes, which keep their answers, so a run asks each yt-dlp once.
QStringList js_runtime_args(const QString &program, const LocationContext &context);
QStringList js_runtime_args(const QString &program);

} // namespace tunwick
