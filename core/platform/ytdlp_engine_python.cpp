// The in-process yt-dlp engine as an embedded CPython interpreter.
//
// Locks, always taken in this order and never while holding the interpreter
// lock (GIL): the run mutex (one run at a time), then the load mutex (start-up,
// imports, the entry choice), then the GIL. Outside a call no thread holds the
// GIL. The state is never destroyed: a worker thread may still be inside a run
// when the process ends, and the interpreter is never finalised.

// Python.h first, as its documentation asks; Qt's "slots" keyword must not
// reach it.
#define PY_SSIZE_T_CLEAN
#pragma push_macro("slots")
#undef slots
#include <Python.h>
#pragma pop_macro("slots")

#include "core/platform/error.h"
#include "core/platform/log.h"
#include "core/platform/managed_tools.h"
#include "core/platform/paths.h"
#include "core/platform/ytdlp_engine.h"
#include "core/platform/ytdlp_engine_script.h"
#include "core/platform/ytdlp_versions.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <climits>
#include <optional>
#include <string>

namespace tunwick {

namespace {

const QString LOAD_FAILURE = QStringLiteral("yt-dlp engine could not be loaded: ");

// An owned reference, released on scope exit (with the GIL held).
class PyRef
{
public:
    explicit PyRef(PyObject *object = nullptr) : _object(object) { }
    ~PyRef() { Py_XDECREF(_object); }
    PyRef(const PyRef &) = delete;
    PyRef &operator=(const PyRef &) = delete;
    PyObject *get() const { return _object; }
    explicit operator bool() const { return _object != nullptr; }

private:
    PyObject *_object;
};

// Holds the GIL for the calling thread while it lives.
class GilHold
{
public:
    GilHold() : _state(PyGILState_Ensure()) { }
    ~GilHold() { PyGILState_Release(_state); }
    GilHold(const GilHold &) = delete;
    GilHold &operator=(const GilHold &) = delete;

private:
    PyGILState_STATE _state;
};

struct LoadedEntry
{
    PyObject *callable = nullptr; // kept for the life of the process
    QString error; // why it could not be loaded
};

struct EngineState
{
    QMutex run_mutex;
    QMutex load_mutex;
    bool start_tried = false;
    QString start_error;
    PyObject *load_function = nullptr;
    PyObject *run_function = nullptr;
    PyObject *version_function = nullptr;
    YtdlpEngineEntry entry;
    QHash<QString, LoadedEntry> loaded; // by module, function and search path
    std::optional<QString> module_folder; // where yt_dlp comes from; looked for once, on first need
};

EngineState &engine_state()
{
    static EngineState *const state = new EngineState;
    return *state;
}

// Text of a str or bytes object; lone surrogates and bad bytes never fail.
QString text_of(PyObject *object)
{
    if (!object)
        return {};
    if (PyBytes_Check(object))
        return QString::fromUtf8(PyBytes_AS_STRING(object), PyBytes_GET_SIZE(object));
    PyRef text(PyUnicode_Check(object) ? (Py_INCREF(object), object) : PyObject_Str(object));
    if (!text) {
        PyErr_Clear();
        return {};
    }
    PyRef bytes(PyUnicode_AsEncodedString(text.get(), "utf-8", "backslashreplace"));
    if (!bytes) {
        PyErr_Clear();
        return {};
    }
    return QString::fromUtf8(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()));
}

// The pending Python error as text; clears it. Needs the GIL.
QString take_python_error()
{
#if PY_VERSION_HEX >= 0x030C0000
    PyRef value(PyErr_GetRaisedException());
#else
    PyObject *type = nullptr;
    PyObject *raw_value = nullptr;
    PyObject *traceback = nullptr;
    PyErr_Fetch(&type, &raw_value, &traceback);
    PyErr_NormalizeException(&type, &raw_value, &traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    PyRef value(raw_value);
#endif
    const QString text = text_of(value.get());
    return text.isEmpty() ? QStringLiteral("unknown Python error") : text;
}

PyObject *py_text(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return PyUnicode_DecodeUTF8(utf8.constData(), utf8.size(), "surrogateescape");
}

bool set_config_path(PyConfig &config, wchar_t **field, const QString &path)
{
    const std::wstring wide = path.toStdWString();
    return !PyStatus_Exception(PyConfig_SetString(&config, field, wide.c_str()));
}

QString status_text(const PyStatus &status)
{
    const QString message = QString::fromUtf8(status.err_msg ? status.err_msg : "Python start-up failed");
    return status.func ? QStringLiteral("%1: %2").arg(QString::fromUtf8(status.func), message) : message;
}

// Starts the interpreter. Its own signal handlers stay out (interrupts stay
// the application's), the environment's PYTHON* variables are ignored, and
// text is UTF-8 whatever the locale, as Qt has it for file names. Where the
// build's interpreter lies on disk, its prefix and executable name the home,
// so the engine sees that interpreter's library and packages (and
// sys.executable names a Python, never this program). Needs the load mutex.
QString start_interpreter()
{
    if (Py_IsInitialized())
        return QStringLiteral("another Python interpreter already runs in this process");

    PyPreConfig preconfig;
    PyPreConfig_InitPythonConfig(&preconfig);
    preconfig.parse_argv = 0;
    preconfig.use_environment = 0;
    preconfig.configure_locale = 0;
    preconfig.coerce_c_locale = 0;
    preconfig.coerce_c_locale_warn = 0;
    preconfig.utf8_mode = 1;
    PyStatus status = Py_PreInitialize(&preconfig);
    if (PyStatus_Exception(status))
        return status_text(status);

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.parse_argv = 0;
    config.use_environment = 0;
    config.install_signal_handlers = 0;
    config.configure_c_stdio = 0;
    config.pathconfig_warnings = 0;
#if PY_VERSION_HEX >= 0x030B0000
    config.safe_path = 1;
#endif
    // sys.argv[0] names the program in yt-dlp's usage and option errors.
    bool configured = !PyStatus_Exception(PyWideStringList_Append(&config.argv, L"yt-dlp"));
    const QString home = QStringLiteral(TUNWICK_PYTHON_HOME);
    const QString executable = QStringLiteral(TUNWICK_PYTHON_EXECUTABLE);
    if (configured && !home.isEmpty() && QFileInfo(home).isDir())
        configured = set_config_path(config, &config.home, home);
    if (configured && !executable.isEmpty() && QFileInfo(executable).isFile())
        configured = set_config_path(config, &config.program_name, executable);
    if (!configured) {
        PyConfig_Clear(&config);
        return QStringLiteral("cannot set the Python configuration");
    }
    status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
        return status_text(status);

    // This thread now holds the GIL: set up the helper functions, then let go.
    EngineState &state = engine_state();
    QString error;
    {
        PyObject *module = PyImport_AddModule("_tunwick_ytdlp_engine"); // borrowed
        PyObject *globals = module ? PyModule_GetDict(module) : nullptr; // borrowed
        PyRef done(globals ? PyRun_String(YTDLP_ENGINE_SCRIPT, Py_file_input, globals, globals) : nullptr);
        if (!done) {
            error = take_python_error();
        } else {
            state.load_function = PyDict_GetItemString(globals, "load");
            state.run_function = PyDict_GetItemString(globals, "run");
            state.version_function = PyDict_GetItemString(globals, "version");
            Py_XINCREF(state.load_function);
            Py_XINCREF(state.run_function);
            Py_XINCREF(state.version_function);
            if (!state.load_function || !state.run_function || !state.version_function)
                error = QStringLiteral("the engine's helper functions are missing");
        }
    } // references released while the GIL is still held
    PyEval_SaveThread();
    return error;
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
        const LocationContext context = current_location_context();
        QList<YtdlpOffer> offers;
        if (context.platform.startsWith(QLatin1String("linux"))) {
            if (const auto managed = managed_tool_path(context.tools_dir, MANAGED_YTDLP, context.platform))
                offers << YtdlpOffer{*managed, read_managed_tools_state(context.tools_dir).ytdlp.version};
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

// The entry's callable, importing its module on first use; the answer, good
// or bad, is kept. Needs the load mutex.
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
    {
        GilHold gil;
        PyRef module(py_text(entry.module));
        PyRef function(py_text(entry.function));
        PyRef search_path(py_text(entry.search_path));
        PyRef answer(module && function && search_path ? PyObject_CallFunctionObjArgs(
                         state.load_function, module.get(), function.get(), search_path.get(), nullptr)
                                                       : nullptr);
        if (!answer) {
            loaded.error = take_python_error();
        } else if (!PyTuple_Check(answer.get()) || PyTuple_GET_SIZE(answer.get()) != 2) {
            loaded.error = QStringLiteral("unexpected answer of the engine's loader");
        } else if (PyTuple_GET_ITEM(answer.get(), 0) == Py_None) {
            loaded.error = text_of(PyTuple_GET_ITEM(answer.get(), 1));
        } else {
            loaded.callable = PyTuple_GET_ITEM(answer.get(), 0);
            Py_INCREF(loaded.callable);
        }
    }
    if (!loaded.callable)
        log(LOAD_FAILURE + loaded.error);
    state.loaded.insert(key, loaded);
    return loaded;
}

// Status from an int object: values outside int count as a failure.
int status_of(PyObject *object)
{
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(object, &overflow);
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return 1;
    }
    if (overflow != 0 || value < INT_MIN || value > INT_MAX)
        return 1;
    return static_cast<int>(value);
}

} // namespace

bool ytdlp_engine_built()
{
    return true;
}

QString ytdlp_engine_python_version()
{
    return QStringLiteral("%1.%2").arg(PY_MAJOR_VERSION).arg(PY_MINOR_VERSION);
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
    GilHold gil;
    PyRef module(py_text(state.entry.module));
    PyRef answer(module ? PyObject_CallFunctionObjArgs(state.version_function, module.get(), nullptr) : nullptr);
    if (!answer)
        throw Error(take_python_error());
    if (!PyTuple_Check(answer.get()) || PyTuple_GET_SIZE(answer.get()) != 2)
        throw Error(QStringLiteral("unexpected answer of the engine's version query"));
    const QString version = text_of(PyTuple_GET_ITEM(answer.get(), 0));
    if (version.isEmpty())
        throw Error(text_of(PyTuple_GET_ITEM(answer.get(), 1)));
    return version;
}

EngineRun _run_ytdlp_module(const QStringList &args, const QString &working_directory)
{
    EngineState &state = engine_state();
    QMutexLocker run_lock(&state.run_mutex);
    LoadedEntry loaded;
    {
        QMutexLocker load_lock(&state.load_mutex);
        loaded = load_entry(state.entry);
    }
    EngineRun run;
    if (!loaded.callable) {
        run.status = 1;
        run.err = LOAD_FAILURE + loaded.error;
        return run;
    }

    GilHold gil;
    PyRef argv(PyList_New(args.size()));
    bool built = static_cast<bool>(argv);
    for (qsizetype i = 0; built && i < args.size(); ++i) {
        PyObject *arg = py_text(args.at(i));
        built = arg != nullptr;
        if (built)
            PyList_SET_ITEM(argv.get(), i, arg); // steals the reference
    }
    PyRef folder(working_directory.isEmpty() ? (Py_INCREF(Py_None), Py_None) : py_text(working_directory));
    PyRef answer(built && folder ? PyObject_CallFunctionObjArgs(state.run_function, loaded.callable, argv.get(),
                                                                folder.get(), nullptr)
                                 : nullptr);
    if (!answer) {
        run.status = 1;
        run.err = QStringLiteral("yt-dlp engine failed: ") + take_python_error();
        return run;
    }
    if (!PyTuple_Check(answer.get()) || PyTuple_GET_SIZE(answer.get()) != 4) {
        run.status = 1;
        run.err = QStringLiteral("yt-dlp engine failed: unexpected answer of the engine's runner");
        return run;
    }
    run.status = status_of(PyTuple_GET_ITEM(answer.get(), 0));
    run.out = text_of(PyTuple_GET_ITEM(answer.get(), 1));
    run.err = text_of(PyTuple_GET_ITEM(answer.get(), 2));
    PyObject *failure = PyTuple_GET_ITEM(answer.get(), 3);
    if (failure != Py_None)
        run.err = (run.err + QLatin1Char('\n') + text_of(failure)).trimmed();
    return run;
}

void _set_ytdlp_engine_entry(const YtdlpEngineEntry &entry)
{
    EngineState &state = engine_state();
    QMutexLocker lock(&state.load_mutex);
    state.entry = entry;
}

} // namespace tunwick
