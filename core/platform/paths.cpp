/*
 * Finds, from where the program runs, the files it needs: the resource folder, splash image and
 * icon, FFmpeg and yt-dlp. current_location_context gathers the platform, environment, executable
 * path, folders and version probes into one LocationContext. Every search takes such a context, so
 * the same rules can run for another platform or environment. Searches start at the packaged data
 * folder or build tree, then go beside the executable, and reach PATH last, where relative entries
 * are skipped. The FFmpeg result is kept in a process-wide cache under a mutex, while yt-dlp is
 * chosen as the newest of the engine, the managed program and nearby programs.
 */
#include "core/platform/paths.h"

#include "core/platform/error.h"
#include "core/platform/log.h"
#include "core/platform/managed_tools.h"
#include "core/platform/platform.h"
#include "core/platform/ytdlp_engine.h"
#include "core/platform/ytdlp_versions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace tunwick {

namespace {

// The process-wide FFmpeg path; reads and writes happen under this lock.
std::mutex ffmpeg_cache_mutex;
// Empty until ffmpeg_packaged_path stores a result, and reset_ffmpeg_cache_for_tests empties it
// again. It may hold a path that names no file; ffmpeg_packaged_path checks it with is_tool_file
// before using it.
QString ffmpeg_cache;

QString cached_ffmpeg()
{
    std::lock_guard<std::mutex> lock(ffmpeg_cache_mutex);
    return ffmpeg_cache;
}

void store_ffmpeg(const QString &path)
{
    std::lock_guard<std::mutex> lock(ffmpeg_cache_mutex);
    ffmpeg_cache = path;
}

// Renders a list for the log as ['a', 'b']; quotes inside a path are written as they are.
QString path_list_text(const QStringList &paths)
{
    QStringList quoted;
    for (const QString &path : paths)
        quoted << QLatin1Char('\'') + path + QLatin1Char('\'');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// "" when the program's path is unknown: never the current folder in its place.
QString executable_dir(const LocationContext &context)
{
    if (context.executable_path.isEmpty())
        return {};
    return QFileInfo(context.executable_path).absolutePath();
}

// cleanPath folds "..", "." and doubled separators: "/opt/app/bin" joined with "../share/tunwick"
// gives "/opt/app/share/tunwick".
QString join(const QString &folder, const QString &rest)
{
    return QDir::cleanPath(folder + QLatin1Char('/') + rest);
}

// An empty path counts as missing rather than being handed to QFileInfo.
bool exists(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

// A tool is a file: a folder named "ffmpeg" in the working folder is not one.
bool is_tool_file(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// The packaged data folder takes the place of the project root when there is one; "" when neither
// is known.
QString project_root(const LocationContext &context)
{
    if (context.packaged_data_dir)
        return *context.packaged_data_dir;
    return context.project_root.value_or(QString());
}

} // namespace

// On Windows the answer is the executable's own folder when it holds a "resources" folder. On
// "darwin…" platforms it is ../Resources beside the executable when that exists. Then, on every
// platform but Windows, an installed layout's ../share/tunwick is tried, so /usr/bin gives
// /usr/share/tunwick. Otherwise nullopt.
std::optional<QString> detect_packaged_data_dir(const QString &executable_dir, const QString &platform)
{
    const QDir dir(executable_dir);
    if (is_windows_platform(platform)) {
        if (QFileInfo(dir.filePath(QStringLiteral("resources"))).isDir())
            return QDir::cleanPath(executable_dir);
        return std::nullopt;
    }
    if (platform.startsWith(QLatin1String("darwin"))) {
        const QString bundle = QDir::cleanPath(dir.filePath(QStringLiteral("../Resources")));
        if (QFileInfo(bundle).isDir())
            return bundle;
    }
    const QString installed = QDir::cleanPath(dir.filePath(QStringLiteral("../share/tunwick")));
    if (QFileInfo(installed).isDir())
        return installed;
    return std::nullopt;
}

// Canonical paths are compared, so links and ".." cannot place a program inside the tree by name
// alone. A tree that does not resolve, or resolves to "/", counts as no tree. The added "/" keeps
// a program in "/build2/x" from matching the tree "/build". Without TUNWICK_BUILD_DIR compiled in,
// the answer is always false.
bool is_in_build_tree(const QString &executable_path)
{
#ifdef TUNWICK_BUILD_DIR
    if (executable_path.isEmpty())
        return false;
    const QString program = QFileInfo(executable_path).canonicalFilePath();
    const QString tree = QFileInfo(QStringLiteral(TUNWICK_BUILD_DIR)).canonicalFilePath();
    if (program.isEmpty() || tree.isEmpty() || tree == QLatin1String("/"))
        return false;
    return program.startsWith(tree + QLatin1Char('/'));
#else
    Q_UNUSED(executable_path);
    return false;
#endif
}

// Probes the live process once. project_root is set only for a build-tree program without packaged
// data. The three probes are stored as callables and run only when a search calls them.
LocationContext current_location_context()
{
    LocationContext context;
    context.platform = platform_identifier();
    context.environment = QProcessEnvironment::systemEnvironment();
    QString exe;
    if (QCoreApplication::instance())
        exe = QCoreApplication::applicationFilePath();
#ifdef Q_OS_LINUX
    // With no QCoreApplication, or an empty answer from it, Linux still names the running
    // executable through /proc/self/exe.
    if (exe.isEmpty())
        exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#endif
    const QString canonical = QFileInfo(exe).canonicalFilePath();
    // canonicalFilePath is empty when the file cannot be resolved; the raw path is kept then.
    context.executable_path = canonical.isEmpty() ? exe : canonical;
    context.current_dir = QDir::currentPath();
    context.home_dir = QDir::homePath();
    context.packaged_data_dir =
        detect_packaged_data_dir(QFileInfo(context.executable_path).absolutePath(), context.platform);
    // A program copied out of its build tree is neither installed nor a
    // development build: the folders compiled into it may since be gone, or
    // made again by someone else.
    context.in_build_tree = is_in_build_tree(context.executable_path);
    if (!context.packaged_data_dir && context.in_build_tree)
        context.project_root = QStringLiteral(TUNWICK_SOURCE_DIR);
    // The settings location decides this path, whether or not the folder exists yet.
    context.tools_dir = managed_tools_dir();
#ifdef TUNWICK_DEV_VENV
    context.dev_venv = true;
#else
    // Any value except "" and "0" turns development venvs on, including "false".
    const QString dev_venv = context.environment.value(QStringLiteral("TUNWICK_DEV_VENV"));
    context.dev_venv = !dev_venv.isEmpty() && dev_venv != QLatin1String("0");
#endif
    context.engine_loadable = [] { return ytdlp_engine_available(); };
    context.engine_version = [] { return ytdlp_engine_version(); };
    context.ytdlp_version = [](const QString &path) { return probe_ytdlp_version(path); };
    return context;
}

// With packaged data, the first that exists of data/resources, resources beside the executable,
// and data itself; data when none does. Otherwise resources under the project root, or beside the
// executable when there is no root.
QString resource_base(const LocationContext &context)
{
    if (context.packaged_data_dir) {
        const QString data = *context.packaged_data_dir;
        const QStringList tries = {join(data, QStringLiteral("resources")),
                                   join(executable_dir(context), QStringLiteral("resources")), data};
        for (const QString &candidate : tries)
            if (exists(candidate))
                return candidate;
        return data;
    }
    // Found from the program, never from the folder it was started in.
    return join(context.project_root.value_or(executable_dir(context)), QStringLiteral("resources"));
}

QString resource_base()
{
    return resource_base(current_location_context());
}

std::optional<QString> splash_image_path(const LocationContext &context)
{
    const QString base = resource_base(context);
    // The small splash is preferred; the first name that exists wins.
    for (const char *name : {"splash_small.png", "splash.png"}) {
        const QString path = join(base, QLatin1String(name));
        if (exists(path))
            return path;
    }
    return std::nullopt;
}

std::optional<QString> splash_image_path()
{
    return splash_image_path(current_location_context());
}

// Within the resource base, .ico files come before .png. On Windows an icon named after the
// executable is also tried: "C:/App/tunwick.exe" gives "C:/App/tunwick.ico". dot > 0 keeps a name
// that starts with its only dot whole.
std::optional<QString> app_icon_path(const LocationContext &context)
{
    const QString base = resource_base(context);
    QStringList candidates;
    for (const char *name : {"app.ico", "icon.ico", "app.png", "icon.png"})
        candidates << join(base, QLatin1String(name));
    if (is_windows_platform(context.platform) && !context.executable_path.isEmpty()) {
        // An icon beside the executable and named after it.
        const QFileInfo exe(context.executable_path);
        const QString file = exe.fileName();
        const int dot = file.lastIndexOf(QLatin1Char('.'));
        const QString stem = dot > 0 ? file.left(dot) : file;
        candidates << join(exe.absolutePath(), stem + QStringLiteral(".ico"));
    }
    for (const QString &candidate : candidates)
        if (exists(candidate))
            return candidate;
    return std::nullopt;
}

std::optional<QString> app_icon_path()
{
    return app_icon_path(current_location_context());
}

// Maps identifiers by prefix ("darwin…", "linux…") or by is_windows_platform. Any other platform
// throws Error, and ffmpeg_packaged_path lets that Error through.
QString platform_key(const QString &platform)
{
    if (platform.startsWith(QLatin1String("darwin")))
        return QStringLiteral("darwin");
    if (platform.startsWith(QLatin1String("linux")))
        return QStringLiteral("linux");
    if (is_windows_platform(platform))
        return QStringLiteral("windows");
    throw Error(QStringLiteral("Unsupported platform: %1").arg(platform));
}

QString platform_key()
{
    return platform_key(platform_identifier());
}

// Makes the path absolute against current_dir, then climbs to the nearest ancestor that exists. It
// canonicalizes that part, following links, and puts the missing names back as written. If /home/a
// links to /data/a and "out" does not exist, "out/new.mp3" from /home/a gives
// "/data/a/out/new.mp3". The climb stops at the root, whose parent is itself.
QString resolve_path(const QString &path, const QString &current_dir)
{
    const QString absolute = QDir::cleanPath(QDir(current_dir).absoluteFilePath(path));
    // Follow links as far as the path exists; keep the rest as written.
    QString existing = absolute;
    QStringList rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        const QString parent = info.path();
        if (parent == existing)
            break;
        rest.prepend(info.fileName());
        existing = parent;
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = existing;
    for (const QString &part : rest)
        resolved = join(resolved, part);
    return QDir::cleanPath(resolved);
}

// Keeps each resolved path at its first place in the list. On Windows the comparison ignores case,
// so "C:/FFmpeg" and "c:/ffmpeg" count once.
QStringList dedup_paths(const QStringList &paths, const LocationContext &context)
{
    const Qt::CaseSensitivity cs = is_windows_platform(context.platform) ? Qt::CaseInsensitive : Qt::CaseSensitive;

    const bool windows = is_windows_platform(context.platform);
    QStringList result;
    for (const QString &path : paths) {
        // A drive path is absolute on Windows even when the rules run elsewhere.
        const bool drive_path = windows && path.size() > 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter();
        const QString resolved = drive_path ? QDir::cleanPath(path) : resolve_path(path, context.current_dir);
        if (!result.contains(resolved, cs))
            result << resolved;
    }
    return result;
}

// The search order is: the packaged data folder; the executable's folder; that folder's parent
// (only for installed or build-tree programs); the resource base and its parent; the project root;
// the bare name beside the executable; then Windows install folders. For platform "linux" the tail
// is "ffmpeg/linux/ffmpeg". The list is deduplicated and logged.
QStringList ffmpeg_candidates(const QString &name, const QString &plat, const LocationContext &context)
{
    const QString tail = QStringLiteral("ffmpeg/") + plat + QLatin1Char('/') + name;
    const QString resources_tail = QStringLiteral("resources/") + tail;
    QStringList list;
    if (context.packaged_data_dir)
        list << join(*context.packaged_data_dir, tail) << join(*context.packaged_data_dir, resources_tail);
    if (!context.executable_path.isEmpty()) {
        const QString exe_dir = executable_dir(context);
        list << join(exe_dir, tail) << join(exe_dir, resources_tail);
        // The folder above the program's is its own only in an installed layout
        // or a build tree; above a copied program lies anybody's (/tmp).
        if (context.packaged_data_dir || context.in_build_tree)
            list << join(exe_dir, QStringLiteral("../") + tail)
                 << join(exe_dir, QStringLiteral("../") + resources_tail);
    }
    const QString base = resource_base(context);
    // Only an absolute base is searched, so nothing here is looked up relative to the current
    // folder.
    if (QDir::isAbsolutePath(base))
        list << join(base, tail) << join(QFileInfo(base).absolutePath(), tail);
    const QString root = project_root(context);
    if (!root.isEmpty())
        list << join(root, resources_tail) << join(root, tail);
    if (!context.executable_path.isEmpty())
        list << join(executable_dir(context), name);
    if (is_windows_platform(context.platform)) {
        list << QStringLiteral("C:/ffmpeg/bin/") + name << QStringLiteral("C:/ffmpeg/") + name
             << QStringLiteral("C:/ProgramData/chocolatey/bin/") + name
             << join(context.home_dir, QStringLiteral("scoop/apps/ffmpeg/current/") + name);
        const QString program_files = context.environment.value(QStringLiteral("ProgramFiles"));
        if (!program_files.isEmpty())
            list << join(program_files, QStringLiteral("ffmpeg/bin/") + name)
                 << join(program_files, QStringLiteral("FFmpeg/bin/") + name);
        // ProgramFilesX86 is read only when ProgramFiles(x86) is empty.
        QString x86 = context.environment.value(QStringLiteral("ProgramFiles(x86)"));
        if (x86.isEmpty())
            x86 = context.environment.value(QStringLiteral("ProgramFilesX86"));
        if (!x86.isEmpty())
            list << join(x86, QStringLiteral("ffmpeg/bin/") + name) << join(x86, QStringLiteral("FFmpeg/bin/") + name);
    }
    const QStringList unique = dedup_paths(list, context);
    log(QStringLiteral("ffmpeg search candidates: ") + path_list_text(unique));
    return unique;
}

// A cached path is reused while it still names a file. Otherwise the candidates are tried, then
// the fallbacks, then PATH. When nothing is found, the first fallback, which names no file, is
// returned and cached; a later call searches again, and ffmpeg_path checks that the file exists.
QString ffmpeg_packaged_path(const LocationContext &context)
{
    const QString cached = cached_ffmpeg();
    if (!cached.isEmpty() && is_tool_file(cached))
        return cached;

    const QString plat = platform_key(context.platform);
    const QString name =
        is_windows_platform(context.platform) ? QStringLiteral("ffmpeg.exe") : QStringLiteral("ffmpeg");
    log(QStringLiteral("Resolving ffmpeg for platform=") + plat);

    for (const QString &candidate : ffmpeg_candidates(name, plat, context)) {
        if (is_tool_file(candidate)) {
            log(QStringLiteral("ffmpeg found at ") + candidate);
            store_ffmpeg(candidate);
            return candidate;
        }
        // FFmpeg placed directly in the ffmpeg folder instead of its platform sub-folder.
        const QFileInfo info(candidate);
        const QFileInfo parent(info.absolutePath());
        // When a candidate sits in the platform folder (compared in lower case), its name is also
        // tried one folder up: a missing "X/ffmpeg/linux/ffmpeg" leads to "X/ffmpeg/ffmpeg".
        if (parent.fileName().toLower() == plat) {
            const QString grandparent = parent.absolutePath();
            if (QFileInfo::exists(grandparent)) {
                const QString direct = join(grandparent, name);
                if (is_tool_file(direct)) {
                    log(QStringLiteral("ffmpeg found via parent fallback at ") + direct);
                    store_ffmpeg(direct);
                    return direct;
                }
            }
        }
    }

    // Besides a last search, these fallbacks supply the path that is returned when every search
    // fails: their first entry.
    const QString tail = QStringLiteral("ffmpeg/") + plat + QLatin1Char('/') + name;
    const QString base = resource_base(context);
    QStringList fallbacks;
    if (QDir::isAbsolutePath(base))
        fallbacks << base + QLatin1Char('/') + tail << QFileInfo(base).absolutePath() + QLatin1Char('/') + tail;
    const QString root = project_root(context);
    if (!root.isEmpty())
        fallbacks << root + QStringLiteral("/resources/") + tail;
    if (fallbacks.isEmpty())
        fallbacks << QStringLiteral("/nonexistent/") + tail; // nothing known: a path that names nothing
    log(QStringLiteral("ffmpeg fallback candidates: ") + path_list_text(fallbacks));

    for (const QString &candidate : dedup_paths(fallbacks, context)) {
        if (is_tool_file(candidate)) {
            log(QStringLiteral("ffmpeg found via fallback at ") + candidate);
            store_ffmpeg(candidate);
            return candidate;
        }
    }
    if (const auto found = path_lookup(name, context)) {
        log(QStringLiteral("ffmpeg found via PATH at ") + *found);
        store_ffmpeg(*found);
        return *found;
    }
    // is_tool_file fails on this cached path, so the next call does not reuse it and searches
    // again.
    log(QStringLiteral("ffmpeg not found; returning first fallback ") + fallbacks.first());
    store_ffmpeg(fallbacks.first());
    return fallbacks.first();
}

QString ffmpeg_packaged_path()
{
    return ffmpeg_packaged_path(current_location_context());
}

// FFMPEG_BIN counts only when path_lookup finds it as an executable; otherwise it is passed over
// without a word. The packaged result must exist once resolved; it then gets execute bits and is
// returned. Next comes "ffmpeg" on PATH, and Error when none is found.
QString ffmpeg_path(const LocationContext &context)
{
    const QString override_value = context.environment.value(QStringLiteral("FFMPEG_BIN"));
    if (!override_value.isEmpty() && path_lookup(override_value, context))
        return override_value;
    const QString packaged = ffmpeg_packaged_path(context);
    if (QFileInfo::exists(resolve_path(packaged, context.current_dir))) {
        ensure_executable(packaged, context.platform);
        return packaged;
    }
    if (const auto found = path_lookup(QStringLiteral("ffmpeg"), context))
        return *found;
    throw Error(QStringLiteral("ffmpeg binary not found (packaged or system)."));
}

QString ffmpeg_path()
{
    return ffmpeg_path(current_location_context());
}

// Adds execute for owner, group and others to the existing bits. Nothing happens on Windows or for
// a missing file.
void ensure_executable(const QString &path, const QString &platform)
{
    if (is_windows_platform(platform))
        return;
    QFile file(path);
    if (!file.exists())
        return;
    const QFileDevice::Permissions wanted =
        file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    file.setPermissions(wanted); // a refusal is ignored
}

// Case and surrounding white space are ignored: " RUN.CMD " counts as a batch file.
bool is_batch_file(const QString &path)
{
    const QString lower = path.trimmed().toLower();
    return lower.endsWith(QLatin1String(".bat")) || lower.endsWith(QLatin1String(".cmd"));
}

// On Windows any existing non-folder counts, since execute bits decide nothing there. Elsewhere
// the execute permission decides.
bool is_executable_file(const QString &path, const QString &platform)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return false;
    return is_windows_platform(platform) || info.isExecutable();
}

// On Windows the extensions come from PATHEXT (".COM;.EXE;.BAT;.CMD" when unset) with .bat and
// .cmd removed. A value without one of the remaining extensions is tried with each: "ffmpeg"
// becomes "ffmpeg.com" and then "ffmpeg.exe". A value with a folder part is tested against
// current_dir and returned as given. A bare name is searched in the absolute PATH folders in
// order, and the cleaned full path is returned.
std::optional<QString> path_lookup(const QString &value, const LocationContext &context)
{
    if (value.isEmpty())
        return std::nullopt;
    const bool windows = is_windows_platform(context.platform);
    QStringList extensions;
    if (windows) {
        QString pathext = context.environment.value(QStringLiteral("PATHEXT"));
        if (pathext.isEmpty())
            pathext = QStringLiteral(".COM;.EXE;.BAT;.CMD");
        for (const QString &ext : pathext.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // cmd.exe re-reads a batch file's arguments: a title could run a command.
            if (!is_batch_file(ext))
                extensions << ext.toLower();
        }
    }
    QStringList names{value};
    if (windows) {
        const QString lower = value.toLower();
        const bool has_ext = std::any_of(extensions.cbegin(), extensions.cend(),
                                         [&](const QString &ext) { return lower.endsWith(ext); });
        if (!has_ext) {
            names.clear();
            for (const QString &ext : extensions)
                names << value + ext;
        }
    }
    // A "/" marks a folder part everywhere; on Windows a "\" or ":" does too, as in "C:ffmpeg".
    const bool has_folder = value.contains(QLatin1Char('/'))
        || (windows && (value.contains(QLatin1Char('\\')) || value.contains(QLatin1Char(':'))));
    if (has_folder) {
        for (const QString &name : names) {
            const QString absolute = QDir(context.current_dir).absoluteFilePath(name);
            if (is_executable_file(absolute, context.platform))
                return name;
        }
        return std::nullopt;
    }
    const QChar separator = windows ? QLatin1Char(';') : QLatin1Char(':');
    const QStringList folders = context.environment.value(QStringLiteral("PATH")).split(separator, Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        // A Windows entry such as "C:\tools" counts as absolute even when the rules run on another
        // platform, where QDir would not take it so.
        const bool drive_path = windows && folder.size() > 2 && folder.at(1) == QLatin1Char(':');
        if (!QDir::isAbsolutePath(folder) && !drive_path)
            continue; // ".", "bin": the current folder under another name
        for (const QString &name : names) {
            const QString candidate = QDir(folder).filePath(name);
            if (is_executable_file(candidate, context.platform))
                return QDir::cleanPath(candidate);
        }
    }
    return std::nullopt;
}

// The project's .venv and venv are searched only in development mode with a known root.
// ~/.local/yt-dlp is searched whenever the home folder is known.
QStringList ytdlp_venv_dirs(const LocationContext &context)
{
    QStringList dirs;
    const QString root = context.dev_venv ? project_root(context) : QString();
    if (!root.isEmpty())
        dirs << join(root, QStringLiteral(".venv")) << join(root, QStringLiteral("venv"));
    if (!context.home_dir.isEmpty())
        dirs << join(context.home_dir, QStringLiteral(".local/yt-dlp"));
    dirs.removeDuplicates();
    return dirs;
}

// The managed program comes first, then one beside the executable, then the venvs. Nothing is
// checked for existence here; ytdlp_path does that.
QStringList ytdlp_candidates(const LocationContext &context)
{
    const bool windows = is_windows_platform(context.platform);
    const QString name = windows ? QStringLiteral("yt-dlp.exe") : QStringLiteral("yt-dlp");
    QStringList list;
    if (const auto managed = managed_tool_path(context.tools_dir, MANAGED_YTDLP, context.platform))
        list << *managed;
    if (!context.executable_path.isEmpty())
        list << join(executable_dir(context), name);
    for (const QString &venv : ytdlp_venv_dirs(context))
        list << join(venv, windows ? QStringLiteral("Scripts/yt-dlp.exe") : QStringLiteral("bin/yt-dlp"));
    return dedup_paths(list, context);
}

namespace {

// These three wrappers turn a missing probe or an exception into "not loadable" or "", so one
// failing probe does not stop the search.
bool engine_loads(const LocationContext &context)
{
    try {
        return context.engine_loadable && context.engine_loadable();
    } catch (...) {
        return false;
    }
}

QString engine_version_of(const LocationContext &context)
{
    try {
        return context.engine_version ? context.engine_version() : QString();
    } catch (...) {
        return QString();
    }
}

QString executable_version_of(const LocationContext &context, const QString &path)
{
    try {
        return context.ytdlp_version ? context.ytdlp_version(path) : QString();
    } catch (...) {
        return QString();
    }
}

} // namespace

// YTDLP_BIN, else YT_DLP_BIN, is used when it names an existing file relative to current_dir
// (returned cleaned, with native separators) or an executable path_lookup finds. A value equal to
// INTERNAL_YTDLP goes on to the normal choice. There, newest_ytdlp picks among the engine, the
// existing executable candidates and PATH's yt-dlp, and a negative answer means none, which raises
// Error.
QString ytdlp_path(const LocationContext &context)
{
    QString value = context.environment.value(QStringLiteral("YTDLP_BIN"));
    if (value.isEmpty())
        value = context.environment.value(QStringLiteral("YT_DLP_BIN"));
    if (!value.isEmpty() && value != INTERNAL_YTDLP) {
        const QFileInfo info(QDir(context.current_dir).absoluteFilePath(value));
        if (info.exists() && info.isFile())
            return QDir::toNativeSeparators(QDir::cleanPath(value));
        if (path_lookup(value, context))
            return value;
    }

    // Every yt-dlp at hand, the engine first so that it wins a tie: it saves
    // yt-dlp's start-up on every run.
    QList<YtdlpOffer> offers;
    if (engine_loads(context))
        offers << YtdlpOffer{INTERNAL_YTDLP, engine_version_of(context)};
    QStringList candidates;
    for (const QString &candidate : ytdlp_candidates(context)) {
        try {
            const QFileInfo info(candidate);
            if (info.exists() && info.isFile() && is_executable_file(candidate, context.platform)) {
                candidates << candidate;
                offers << YtdlpOffer{candidate, executable_version_of(context, candidate)};
            }
        } catch (...) {
            // An entry that cannot be tested is passed over.
        }
    }
    if (const auto found = path_lookup(QStringLiteral("yt-dlp"), context)) {
        // The candidates were already resolved by dedup_paths, so resolving the PATH hit keeps the
        // same program from being offered and asked twice.
        if (!candidates.contains(resolve_path(*found, context.current_dir)))
            offers << YtdlpOffer{*found, executable_version_of(context, *found)};
    }
    const int newest = newest_ytdlp(offers);
    if (newest < 0)
        throw Error(QStringLiteral("yt-dlp binary not found (venv or system PATH)."));
    const QString chosen = offers[newest].path;
    // Only a nearby candidate gets execute bits added; the engine marker and a program from PATH
    // are left as they are.
    if (candidates.contains(chosen))
        ensure_executable(chosen, context.platform);
    return chosen;
}

QString ytdlp_path()
{
    return ytdlp_path(current_location_context());
}

// Empties the cache, so the next ffmpeg_packaged_path call searches from the start.
void reset_ffmpeg_cache_for_tests()
{
    store_ffmpeg(QString());
}

} // namespace tunwick
