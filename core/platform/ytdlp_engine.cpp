// The in-process yt-dlp engine's side in the program: which yt_dlp to import,
// the locks around every call, the log, and loading the interpreter's module
// (ytdlp_interpreter.h) on first use. A build without the engine never loads
// anything, so the yt-dlp resolver never returns the engine's marker.
//
// Locks, always taken in this order: the run mutex (one run at a time), then
// the load mutex (the module, start-up, imports, the entry choice). The
// interpreter's own lock is taken inside the module and never held between
// calls. The state is never destroyed: a worker thread may still be inside a
// run when the process ends, and the module is never unloaded.

#include "core/platform/ytdlp_engine.h"

#include "core/platform/error.h"
#include "core/platform/log.h"
#include "core/platform/managed_tools.h"
#include "core/platform/paths.h"
#include "core/platform/ytdlp_interpreter.h"
#include "core/platform/ytdlp_versions.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <optional>

namespace tunwick {

namespace {

const QString LOAD_FAILURE = QStringLiteral("yt-dlp engine could not be loaded: ");
const QString STOPPED_TEXT = QStringLiteral("ERROR: stopped: Tunwick is ending the run");

// Set once for good by stop_ytdlp_engine(); read without any lock.
std::atomic_bool engine_stopped{false};

#ifdef TUNWICK_HAS_YTDLP_ENGINE

struct LoadedEntry
{
    void *callable = nullptr; // kept for the life of the process
    QString error; // why it could not be loaded
};

struct EngineState
{
    QMutex run_mutex;
    QMutex load_mutex;
    bool start_tried = false;
    QString start_error;
    const YtdlpInterpreter *interpreter = nullptr;
    // The same once it runs, for a stop from any thread without the locks.
    std::atomic<const YtdlpInterpreter *> started{nullptr};
    YtdlpEngineEntry entry;
    QHash<QString, LoadedEntry> loaded; // by module, function and search path
    std::optional<QString> module_folder; // where yt_dlp comes from; looked for once, on first need
    std::optional<LocationContext> context; // this process's folders, read on first need
};

EngineState &engine_state()
{
    static EngineState *const state = new EngineState;
    return *state;
}

// Where the program, its module and Tunwick's own yt-dlp lie: read once, on
// the engine's first use. Needs the load mutex.
const LocationContext &engine_context()
{
    EngineState &state = engine_state();
    if (!state.context)
        state.context = current_location_context();
    return *state.context;
}

QString entry_key(const YtdlpEngineEntry &entry)
{
    return entry.module + QLatin1Char('\n') + entry.function + QLatin1Char('\n') + entry.search_path;
}

// yt-dlp's own module comes from the newest at hand ahead of the system's,
// which is often years old: Tunwick's own yt-dlp on Linux (the release's
// zipimport program, a zip of the yt_dlp package that Python imports as it
// is), or one installed in a Python environment made with this Python (the
// README's ~/.local/yt-dlp). Of equally new ones Tunwick's own wins. Never
// anything from the current folder. Other entries (tests' stand-ins) and
// entries with a search path stay as they are. Needs the load mutex.
YtdlpEngineEntry effective_entry(const YtdlpEngineEntry &entry)
{
    EngineState &state = engine_state();
    if (entry.module != QLatin1String("yt_dlp") || !entry.search_path.isEmpty())
        return entry;
    if (!state.module_folder) {
        const LocationContext &context = engine_context();
        QList<YtdlpOffer> offers;
        if (context.platform.startsWith(QLatin1String("linux"))) {
            // A standalone build (state.json names its asset) is a program, not a zip to import.
            const ManagedTool managed_entry = read_managed_tools_state(context.tools_dir).ytdlp;
            const auto managed = managed_tool_path(context.tools_dir, MANAGED_YTDLP, context.platform);
            if (managed && managed_entry.asset.isEmpty())
                offers << YtdlpOffer{*managed, managed_entry.version};
        }
        const QString site =
            ytdlp_venv_site_packages(ytdlp_venv_dirs(context), ytdlp_engine_python_version(), context.platform);
        if (!site.isEmpty())
            offers << YtdlpOffer{site, ytdlp_package_version(site + QStringLiteral("/yt_dlp"))};
        const int newest = newest_ytdlp(offers);
        state.module_folder = newest < 0 ? QString() : offers[newest].path;
        if (!state.module_folder->isEmpty())
            log(QStringLiteral("yt-dlp engine: yt_dlp from %1").arg(*state.module_folder));
    }
    YtdlpEngineEntry effective = entry;
    effective.search_path = *state.module_folder;
    return effective;
}

// Loads the interpreter's module and starts the interpreter; "" when it runs,
// else the reason. Its symbols are made global, as the python3 program has
// them, for the interpreter's own extension modules (ssl, zlib…) that expect
// to find them there. Needs the load mutex.
QString start_interpreter()
{
    EngineState &state = engine_state();
    const QString path = ytdlp_engine_module_path(engine_context());
    if (path.isEmpty())
        return QStringLiteral("this program is neither installed nor in its build tree, so it has no module");
    if (!QFileInfo(path).isFile())
        return QStringLiteral("its module is not installed (%1)").arg(QDir::toNativeSeparators(path));
    QLibrary library(path);
    library.setLoadHints(QLibrary::ExportExternalSymbolsHint);
    const auto entry = reinterpret_cast<YtdlpInterpreterFunction>(library.resolve(YTDLP_INTERPRETER_SYMBOL));
    if (!entry)
        return library.errorString();
    const YtdlpInterpreter *interpreter = entry();
    if (!interpreter || interpreter->abi != YTDLP_INTERPRETER_ABI
        || interpreter->python_version() != ytdlp_engine_python_version())
        return QStringLiteral("its module %1 belongs to another build").arg(QDir::toNativeSeparators(path));
    const QString error =
        interpreter->start(QStringLiteral(TUNWICK_PYTHON_HOME), QStringLiteral(TUNWICK_PYTHON_EXECUTABLE));
    if (error.isEmpty()) {
        state.interpreter = interpreter;
        state.started.store(interpreter);
        // A stop that came while it started still holds.
        if (engine_stopped.load())
            interpreter->set_stopped(true);
    }
    return error;
}

// The entry's callable, starting the interpreter and importing its module on
// first use; the answer, good or bad, is kept. Needs the load mutex.
LoadedEntry load_entry(const YtdlpEngineEntry &requested)
{
    EngineState &state = engine_state();
    const YtdlpEngineEntry entry = effective_entry(requested);
    if (!state.start_tried) {
        state.start_tried = true;
        state.start_error = start_interpreter();
        if (!state.start_error.isEmpty())
            log(LOAD_FAILURE + state.start_error);
    }
    if (!state.start_error.isEmpty())
        return {nullptr, state.start_error};
    const QString key = entry_key(entry);
    const auto known = state.loaded.constFind(key);
    if (known != state.loaded.constEnd())
        return *known;

    LoadedEntry loaded;
    loaded.callable = state.interpreter->load(entry.module, entry.function, entry.search_path, &loaded.error);
    if (!loaded.callable)
        log(LOAD_FAILURE + loaded.error);
    state.loaded.insert(key, loaded);
    return loaded;
}

#else

const QString NO_ENGINE = QStringLiteral("this build carries no in-process engine");

#endif

} // namespace

QString ytdlp_engine_module_path(const LocationContext &context)
{
#ifdef TUNWICK_HAS_YTDLP_ENGINE
    const QString name = QStringLiteral(TUNWICK_ENGINE_MODULE_NAME);
    if (!context.packaged_data_dir)
        return context.in_build_tree ? QStringLiteral(TUNWICK_ENGINE_BUILD_MODULE) : QString();
    // The program's own folder, by text: the rules of every platform hold on any.
    const QString program_dir = QDir::fromNativeSeparators(context.executable_path).section(QLatin1Char('/'), 0, -2);
    QString relative;
    if (context.platform.startsWith(QLatin1String("win")))
        relative = name;
    else if (context.platform.startsWith(QLatin1String("darwin"))
             && context.packaged_data_dir->endsWith(QLatin1String("/Resources")))
        relative = QStringLiteral("../PlugIns/") + name;
    else
        relative = QStringLiteral("../%1/tunwick/%2").arg(QStringLiteral(TUNWICK_ENGINE_LIBDIR), name);
    return QDir::cleanPath(program_dir + QLatin1Char('/') + relative);
#else
    Q_UNUSED(context);
    return {};
#endif
}

#ifdef TUNWICK_HAS_YTDLP_ENGINE

bool ytdlp_engine_built()
{
    return true;
}

QString ytdlp_engine_python_version()
{
    return QStringLiteral(TUNWICK_PYTHON_VERSION);
}

bool ytdlp_engine_available()
{
    EngineState &state = engine_state();
    QMutexLocker lock(&state.load_mutex);
    return load_entry(state.entry).callable != nullptr;
}

QString ytdlp_engine_version()
{
    EngineState &state = engine_state();
    QMutexLocker lock(&state.load_mutex);
    const LoadedEntry loaded = load_entry(state.entry);
    if (!loaded.callable)
        throw Error(loaded.error);
    QString error;
    const QString version = state.interpreter->version(state.entry.module, &error);
    if (version.isEmpty())
        throw Error(error);
    return version;
}

EngineRun _run_ytdlp_module(const QStringList &args, const QString &working_directory)
{
    EngineState &state = engine_state();
    QMutexLocker run_lock(&state.run_mutex);
    if (engine_stopped.load()) {
        EngineRun run;
        run.status = 1;
        run.err = STOPPED_TEXT;
        return run;
    }
    LoadedEntry loaded;
    {
        QMutexLocker load_lock(&state.load_mutex);
        loaded = load_entry(state.entry);
    }
    if (!loaded.callable) {
        EngineRun run;
        run.status = 1;
        run.err = LOAD_FAILURE + loaded.error;
        return run;
    }
    return state.interpreter->run(loaded.callable, args, working_directory);
}

void _set_ytdlp_engine_stopped(bool stopped)
{
    engine_stopped.store(stopped);
    if (const YtdlpInterpreter *interpreter = engine_state().started.load())
        interpreter->set_stopped(stopped);
}

void _set_ytdlp_engine_entry(const YtdlpEngineEntry &entry)
{
    EngineState &state = engine_state();
    QMutexLocker lock(&state.load_mutex);
    state.entry = entry;
}

#else

bool ytdlp_engine_built()
{
    return false;
}

QString ytdlp_engine_python_version()
{
    return {};
}

bool ytdlp_engine_available()
{
    return false;
}

QString ytdlp_engine_version()
{
    throw Error(NO_ENGINE);
}

EngineRun _run_ytdlp_module(const QStringList &args, const QString &working_directory)
{
    Q_UNUSED(args);
    Q_UNUSED(working_directory);
    EngineRun run;
    run.status = 1;
    run.err = LOAD_FAILURE + NO_ENGINE;
    return run;
}

void _set_ytdlp_engine_entry(const YtdlpEngineEntry &entry)
{
    Q_UNUSED(entry);
}

void _set_ytdlp_engine_stopped(bool stopped)
{
    engine_stopped.store(stopped);
}

#endif

void stop_ytdlp_engine()
{
    _set_ytdlp_engine_stopped(true);
}

bool ytdlp_engine_stopped()
{
    return engine_stopped.load();
}

} // namespace tunwick
