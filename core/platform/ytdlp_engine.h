#pragma once

// The in-process yt-dlp engine: yt-dlp's own entry point run inside the
// application, in an embedded Python interpreter, with exactly the arguments
// that the yt-dlp executable takes. It saves the interpreter's start-up and
// yt-dlp's import on every run, and works where the yt_dlp package is
// installed but no yt-dlp executable is on PATH.
//
// The interpreter is a module of its own (ytdlp_interpreter.h): it is loaded and
// started once, on first use, and lives as long as the process.
// Runs are serialised: one at a time, each with its own output buffers. Between
// runs no thread holds the interpreter, so the rest of the application keeps
// running. The interpreter installs no signal handlers of its own.

#include <QString>
#include <QStringList>

namespace tunwick {

struct LocationContext;

// Whether this build carries the engine at all.
bool ytdlp_engine_built();

// The Python the engine embeds, as major.minor ("3.11"); "" without an engine.
// yt_dlp is imported from a Python environment made with this Python
// (ytdlp_venv_dirs) before the system's own.
QString ytdlp_engine_python_version();

// Where the interpreter's module lies: an installed program's beside its
// libraries (<prefix>/<libdir>/tunwick, a Windows program's folder, a macOS
// bundle's PlugIns), a program run from its build tree the one that build made.
// "" when this build carries no engine, or for a program that is neither
// installed nor in its build tree (a copy). Never the current folder or PATH.
QString ytdlp_engine_module_path(const LocationContext &context);

// Whether the engine can be loaded: the interpreter starts and yt-dlp's module
// imports. The first call does both; the answer is kept.
bool ytdlp_engine_available();

// The version text of the loaded yt-dlp module; throws tunwick::Error with the
// reason when it cannot be read.
QString ytdlp_engine_version();

// What one run of the in-process engine produced.
struct EngineRun
{
    int status = 1;
    QString out;
    QString err;
};

// Runs the in-process engine with exactly the arguments the yt-dlp executable
// takes (the command without its program). Every way the engine can end becomes
// a status and texts; the application never exits because of it. A relative
// "-o" name is meant relative to working_directory, which the run takes as the
// process's current folder while it lasts (the child-process runs use it as
// their current folder). Blocks while another run is in progress.
EngineRun _run_ytdlp_module(const QStringList &args, const QString &working_directory = {});

// Stops the engine for good (the program is ending): a run in progress ends
// within moments with a failure status, as a killed yt-dlp process would, and
// every later run fails at once without running. Safe from any thread; does
// nothing to an engine that was never started. cancel_all_processes() calls it.
void stop_ytdlp_engine();
bool ytdlp_engine_stopped();
// stop_ytdlp_engine() for true; false lets runs start again (tests only).
void _set_ytdlp_engine_stopped(bool stopped);

// Which module and function the engine runs, and an extra folder for the
// module search. Tests put a stand-in for yt-dlp here.
struct YtdlpEngineEntry
{
    QString module = QStringLiteral("yt_dlp");
    QString function = QStringLiteral("main");
    QString search_path; // empty: none
};
void _set_ytdlp_engine_entry(const YtdlpEngineEntry &entry);

} // namespace tunwick
