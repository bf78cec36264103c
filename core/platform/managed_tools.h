#pragma once

// Tunwick's own yt-dlp and Deno: where they live under the data folder and
// which version of each is the current one. core/tools fetches, verifies and
// installs them; whatever runs them (the yt-dlp resolver, the engine, the
// JavaScript runtime of a download) reads the state kept here.
//
// Layout, under the data folder (~/.local/share/tunwick/tools, on Windows
// %APPDATA%\Tunwick\tools):
//
//     tools/state.json                    which folder is current, and the one before
//     tools/yt-dlp/<version>-<hash>/yt-dlp  (yt-dlp.exe on Windows)
//     tools/deno/<version>-<hash>/deno      (deno.exe on Windows)
//
// Each version has a folder of its own and a program is never rewritten in
// place, so a run that started one keeps it while a newer one is installed.

#include <QDateTime>
#include <QString>

#include <optional>

namespace tunwick {

struct SettingsLocation;

inline const QString MANAGED_YTDLP = QStringLiteral("yt-dlp");
inline const QString MANAGED_DENO = QStringLiteral("deno");

// One managed tool as state.json records it.
struct ManagedTool
{
    QString version; // what the program answered to its version question
    QString folder; // its folder's name under tools/<tool>/
    QString sha256; // of the file fetched (yt-dlp's program, Deno's archive)
    QDateTime installed;
    QString previous; // the folder kept for a rollback; "" when none
    // The release file the program came from when it is not the system's
    // usual one: "yt-dlp_linux", yt-dlp's standalone build, which runs as a
    // program of its own and which no Python imports. "" for the usual one.
    QString asset;
    // Why this release and not the newest, in words: "the newest release
    // that runs on Python 3.10"; "" when it is simply the newest.
    QString note;

    bool is_set() const { return !folder.isEmpty(); }
};

struct ManagedToolsState
{
    ManagedTool ytdlp;
    ManagedTool deno;
    QDateTime last_update_check; // the daily look for a newer yt-dlp release
    QString latest_ytdlp; // what that look found
};

// tools/ under the data folder (not created).
QString managed_tools_dir(const SettingsLocation &location);
QString managed_tools_dir();

// The program's file name in its folder: "yt-dlp" or "deno", ".exe" on Windows.
QString managed_program_name(const QString &tool, const QString &platform);

// Whether text may name a version folder: letters, digits, ".", "-" and "_",
// not starting with a dot, at most 64 characters.
bool is_valid_tool_folder(const QString &text);

// state.json, read leniently: anything unusable reads as nothing installed.
ManagedToolsState read_managed_tools_state(const QString &tools_dir);
// Replaces state.json whole (a new file renamed over it); throws Error.
void write_managed_tools_state(const QString &tools_dir, const ManagedToolsState &state);

// The current program of tool ("yt-dlp" or "deno") when state.json names one
// whose file is there, a regular file (no link) inside tools_dir.
std::optional<QString> managed_tool_path(const QString &tools_dir, const QString &tool, const QString &platform);

// The folder of one version of tool.
QString managed_tool_folder(const QString &tools_dir, const QString &tool, const QString &folder);

} // namespace tunwick
