#pragma once

// The embedded Python interpreter behind the in-process yt-dlp engine. It is a
// module of its own, loaded by ytdlp_engine.cpp on the engine's first use, so
// that a program that never runs yt-dlp in-process (a window that is only
// opened, a dry run) never loads Python. The module exports one C function,
// YTDLP_INTERPRETER_SYMBOL, that returns its table of functions; both sides are
// built together, and YTDLP_INTERPRETER_ABI tells a stale module apart.
//
// The caller serialises start and load (one thread at a time, start first and
// once); version, run and stop take the interpreter lock themselves.

#include "core/platform/ytdlp_engine.h"

#include <QString>
#include <QStringList>

namespace tunwick {

inline constexpr int YTDLP_INTERPRETER_ABI = 2;
inline constexpr char YTDLP_INTERPRETER_SYMBOL[] = "tunwick_ytdlp_interpreter";

struct YtdlpInterpreter
{
    int abi = YTDLP_INTERPRETER_ABI;
    // The Python the module embeds, as major.minor.
    QString (*python_version)() = nullptr;
    // Starts the interpreter; home and executable name the Python whose
    // library it uses (either may be empty). "" once it runs, else the reason.
    QString (*start)(const QString &home, const QString &executable) = nullptr;
    // Imports module (search_path first on the module search path when not
    // empty) and returns its function, kept for the life of the process; null
    // with the reason in *error when it cannot.
    void *(*load)(const QString &module, const QString &function, const QString &search_path, QString *error) = nullptr;
    // The module's version text; "" with the reason in *error.
    QString (*version)(const QString &module, QString *error) = nullptr;
    // One run of a loaded entry with yt-dlp's arguments (ytdlp_engine.h).
    EngineRun (*run)(void *entry, const QStringList &args, const QString &working_directory) = nullptr;
    // true stops the engine, from any thread: the run in progress ends within
    // moments (its sockets are shut down, its child processes killed and an
    // exception is raised in its thread) and every later run ends at once
    // with status 1. false lets runs start again (tests). Takes the
    // interpreter lock; the running thread lets it go while it waits.
    void (*set_stopped)(bool stopped) = nullptr;
};

using YtdlpInterpreterFunction = const YtdlpInterpreter *(*)();

} // namespace tunwick
