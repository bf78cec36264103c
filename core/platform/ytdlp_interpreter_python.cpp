// The in-process yt-dlp engine's interpreter: CPython embedded in a module of
// its own (ytdlp_interpreter.h). Which yt-dlp to import, the locks around the
// calls and the log stay with the engine in the program.
//
// The GIL is taken by each call that needs it and never held between calls,
// and never while the caller's locks are waited for. Nothing here is ever
// destroyed: a worker thread may still be inside a run when the process ends,
// and the interpreter is never finalised.

// Python.h first, as its documentation asks; Qt's "slots" keyword must not
// reach it.
#define PY_SSIZE_T_CLEAN
#pragma push_macro("slots")
#undef slots
#include <Python.h>
#pragma pop_macro("slots")

#include "core/platform/ytdlp_engine_script.h"
#include "core/platform/ytdlp_interpreter.h"

#include <QFileInfo>

#include <climits>
#include <string>

namespace tunwick {

namespace {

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

// The engine script's functions, set once by start().
struct ScriptFunctions
{
    PyObject *load = nullptr;
    PyObject *run = nullptr;
    PyObject *version = nullptr;
    PyObject *stop = nullptr;
    PyObject *finish = nullptr;
    PyObject *stopped = nullptr; // the exception a stop raises in the running thread
};

// The thread inside run(), 0 when none. Read and written with the GIL held, so
// that a stop never raises its exception in a thread whose run has ended.
unsigned long running_thread = 0;

ScriptFunctions &script_functions()
{
    static ScriptFunctions *const functions = new ScriptFunctions;
    return *functions;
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
// sys.executable names a Python, never this program).
QString start(const QString &home, const QString &executable)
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
    ScriptFunctions &functions = script_functions();
    QString error;
    {
        PyObject *module = PyImport_AddModule("_tunwick_ytdlp_engine"); // borrowed
        PyObject *globals = module ? PyModule_GetDict(module) : nullptr; // borrowed
        PyRef done(globals ? PyRun_String(YTDLP_ENGINE_SCRIPT, Py_file_input, globals, globals) : nullptr);
        if (!done) {
            error = take_python_error();
        } else {
            functions.load = PyDict_GetItemString(globals, "load");
            functions.run = PyDict_GetItemString(globals, "run");
            functions.version = PyDict_GetItemString(globals, "version");
            functions.stop = PyDict_GetItemString(globals, "stop");
            functions.finish = PyDict_GetItemString(globals, "finish");
            functions.stopped = PyDict_GetItemString(globals, "Stopped");
            for (PyObject *function : {functions.load, functions.run, functions.version, functions.stop,
                                       functions.finish, functions.stopped})
                Py_XINCREF(function);
            if (!functions.load || !functions.run || !functions.version || !functions.stop || !functions.finish
                || !functions.stopped)
                error = QStringLiteral("the engine's helper functions are missing");
        }
    } // references released while the GIL is still held
    PyEval_SaveThread();
    return error;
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

QString python_version()
{
    return QStringLiteral("%1.%2").arg(PY_MAJOR_VERSION).arg(PY_MINOR_VERSION);
}

void *load(const QString &module_name, const QString &function_name, const QString &search_path, QString *error)
{
    GilHold gil;
    PyRef module(py_text(module_name));
    PyRef function(py_text(function_name));
    PyRef folder(py_text(search_path));
    PyRef answer(module && function && folder ? PyObject_CallFunctionObjArgs(script_functions().load, module.get(),
                                                                             function.get(), folder.get(), nullptr)
                                              : nullptr);
    if (!answer) {
        *error = take_python_error();
        return nullptr;
    }
    if (!PyTuple_Check(answer.get()) || PyTuple_GET_SIZE(answer.get()) != 2) {
        *error = QStringLiteral("unexpected answer of the engine's loader");
        return nullptr;
    }
    PyObject *callable = PyTuple_GET_ITEM(answer.get(), 0);
    if (callable == Py_None) {
        *error = text_of(PyTuple_GET_ITEM(answer.get(), 1));
        return nullptr;
    }
    Py_INCREF(callable);
    return callable;
}

QString version(const QString &module_name, QString *error)
{
    GilHold gil;
    PyRef module(py_text(module_name));
    PyRef answer(module ? PyObject_CallFunctionObjArgs(script_functions().version, module.get(), nullptr) : nullptr);
    if (!answer) {
        *error = take_python_error();
        return {};
    }
    if (!PyTuple_Check(answer.get()) || PyTuple_GET_SIZE(answer.get()) != 2) {
        *error = QStringLiteral("unexpected answer of the engine's version query");
        return {};
    }
    const QString text = text_of(PyTuple_GET_ITEM(answer.get(), 0));
    if (text.isEmpty())
        *error = text_of(PyTuple_GET_ITEM(answer.get(), 1));
    return text;
}

EngineRun run(void *entry, const QStringList &args, const QString &working_directory)
{
    EngineRun run;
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
    const unsigned long this_thread = PyThread_get_thread_ident();
    running_thread = this_thread;
    PyRef answer(built && folder ? PyObject_CallFunctionObjArgs(script_functions().run, static_cast<PyObject *>(entry),
                                                                argv.get(), folder.get(), nullptr)
                                 : nullptr);
    // A stop that came as the run ended is dropped here, before any more
    // Python runs on this thread.
    running_thread = 0;
    PyThreadState_SetAsyncExc(this_thread, nullptr);
    const QString raised = answer ? QString() : take_python_error();
    // The streams and the current folder, should the stop have cut the
    // run's own clean-up short.
    PyRef finished(PyObject_CallObject(script_functions().finish, nullptr));
    if (!finished)
        PyErr_Clear();
    if (!answer) {
        run.status = 1;
        run.err = QStringLiteral("yt-dlp engine failed: ") + raised;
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

void set_stopped(bool stopped)
{
    GilHold gil;
    PyRef done(PyObject_CallFunctionObjArgs(script_functions().stop, stopped ? Py_True : Py_False, nullptr));
    if (!done)
        PyErr_Clear();
    if (stopped && running_thread != 0)
        PyThreadState_SetAsyncExc(running_thread, script_functions().stopped);
}

} // namespace

} // namespace tunwick

extern "C" Q_DECL_EXPORT const tunwick::YtdlpInterpreter *tunwick_ytdlp_interpreter()
{
    static const tunwick::YtdlpInterpreter interpreter{tunwick::YTDLP_INTERPRETER_ABI,
                                                       tunwick::python_version,
                                                       tunwick::start,
                                                       tunwick::load,
                                                       tunwick::version,
                                                       tunwick::run,
                                                       tunwick::set_stopped};
    return &interpreter;
}
