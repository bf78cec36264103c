#pragma once

// Where the application's resources lie and which FFmpeg and yt-dlp to run.
// The inner functions take a LocationContext (platform, environment, folders)
// so that the Windows and macOS rules can be exercised on any system.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tunwick {

// Returned by ytdlp_path instead of a path when the in-process engine is to be
// used. The resolvers only ever return absolute paths or command names found
// on PATH, and this text holds characters that Windows forbids in file names,
// so it cannot be mistaken for a tool the user installed.
inline const QString INTERNAL_YTDLP = QStringLiteral("<internal yt-dlp|engine>");

struct LocationContext
{
    QString platform; // platform identifier ("linux", "win32", "darwin"…)
    QProcessEnvironment environment;
    std::optional<QString> packaged_data_dir; // set in packaged mode only
    std::optional<QString> project_root; // development mode: the project tree
    QString executable_path; // the running program, links resolved
    QString current_dir;
    QString home_dir;
    std::function<bool()> engine_loadable; // the in-process yt-dlp engine test
    // The version of the engine's yt-dlp module; "" (or an Error) when unknown.
    std::function<QString()> engine_version;
    // The version a yt-dlp executable reports; "" when it does not tell.
    std::function<QString(const QString &path)> ytdlp_version;
    // Tunwick's own yt-dlp and Deno (managed_tools.h); empty: none.
    QString tools_dir;
    // Whether the development checkout's .venv and venv may supply yt-dlp:
    // only by the TUNWICK_DEV_VENV build option or environment variable, never
    // by the folder the program was started in.
    bool dev_venv = false;
    // Whether the program runs from the build tree it was compiled in (its
    // real path lies inside it): only then are the compiled-in build and
    // source folders used, for the engine's module, the release keyring,
    // resources, FFmpeg and the checkout's .venv. A copy elsewhere uses none of
    // them. current_location_context tells; a context made by hand stands for
    // a development build.
    bool in_build_tree = true;
};

// The context of this process.
LocationContext current_location_context();

// Whether executable_path, links resolved, lies inside the build tree this
// program was compiled in; false when that folder is gone, or for a build
// that names none.
bool is_in_build_tree(const QString &executable_path);

// Packaged mode is recognised by the installed layout next to the executable:
// <prefix>/share/tunwick beside <prefix>/bin, a macOS bundle's Resources folder,
// or a resources folder beside a Windows executable.
std::optional<QString> detect_packaged_data_dir(const QString &executable_dir, const QString &platform);

QString resource_base(const LocationContext &context);
QString resource_base();
std::optional<QString> splash_image_path(const LocationContext &context);
std::optional<QString> splash_image_path();
std::optional<QString> app_icon_path(const LocationContext &context);
std::optional<QString> app_icon_path();

// "darwin", "linux" or "windows"; throws Error("Unsupported platform: {platform}").
QString platform_key(const QString &platform);
QString platform_key();

// Absolute, links followed as far as they exist, "." and ".." collapsed.
QString resolve_path(const QString &path, const QString &current_dir);
QStringList dedup_paths(const QStringList &paths, const LocationContext &context);

QStringList ffmpeg_candidates(const QString &name, const QString &plat, const LocationContext &context);
QString ffmpeg_packaged_path(const LocationContext &context);
QString ffmpeg_packaged_path();
QString ffmpeg_path(const LocationContext &context);
QString ffmpeg_path();

// Adds the execute bits (octal 111); failures are ignored; nothing on Windows.
void ensure_executable(const QString &path, const QString &platform);

// The yt-dlp executables looked for: Tunwick's own (managed), beside the
// program, and in the known Python environments (ytdlp_venv_dirs),
// de-duplicated. Nothing in the current folder counts: a folder a person
// starts Tunwick in may hold anything.
QStringList ytdlp_candidates(const LocationContext &context);
// The folders of the Python environments that may hold a current yt-dlp:
// .venv and venv in the project root when dev_venv is set, then the README's
// ~/.local/yt-dlp.
QStringList ytdlp_venv_dirs(const LocationContext &context);
// The yt-dlp to run: YTDLP_BIN (or YT_DLP_BIN) when it names one; otherwise
// the newest of the in-process engine's module, the candidates and the
// yt-dlp on PATH, by the versions they report. Among equally new ones the
// engine comes first, then the candidates in order (managed first), then
// PATH. Throws Error "yt-dlp binary not found (venv or system PATH)." when
// there is none.
QString ytdlp_path(const LocationContext &context);
QString ytdlp_path();

// The usual command search: a value with a folder part names one file; a bare
// name is searched along PATH (on Windows with PATHEXT). Unlike a shell on
// Windows it never looks in the current folder first, and relative PATH
// entries (".", "bin") are passed over: both would name the current folder.
std::optional<QString> path_lookup(const QString &value, const LocationContext &context);

// The executable test: exists and may be executed (every existing file on Windows).
bool is_executable_file(const QString &path, const QString &platform);

// Whether path names a Windows batch file (".bat" or ".cmd", any case). Such a
// file is never taken as yt-dlp or FFmpeg: Windows runs it through cmd.exe,
// which parses its arguments again, so a track's title could run a command.
bool is_batch_file(const QString &path);

// Forgets the cached FFmpeg path (tests only).
void reset_ffmpeg_cache_for_tests();

} // namespace tunwick
