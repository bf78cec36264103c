#pragma once

#include <QString>
#include <QStringList>

namespace tunwick {

// Whether this build carries an in-process yt-dlp engine that can be loaded.
// A build without one always answers false.
bool ytdlp_engine_available();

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
// "-o" name is meant relative to working_directory (the child-process runs use
// it as their current folder), so an engine must resolve it against that folder
// itself rather than change the process-wide current folder.
EngineRun _run_ytdlp_module(const QStringList &args, const QString &working_directory = {});

} // namespace tunwick
