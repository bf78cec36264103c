#pragma once

// The playlist export checked as Start and tunwick-cli check it before
// anything else: what the path names, whether the bytes are text a
// spreadsheet saved as UTF-8, whether it has the columns of a known export.
// A fault reads as one plain sentence, then the details (the reader's own
// words among them).

#include "core/import/csv_import.h"
#include "core/platform/input_path.h"

#include <optional>

namespace tunwick {

// A playlist export larger than this is not read (a list of 100 000 tracks
// is some 20 MB).
inline constexpr qint64 CSV_MAX_BYTES = 256LL * 1024 * 1024;

struct CsvCheck
{
    std::optional<InputProblem> problem; // absent: table holds the export
    bool not_found = false; // the problem is that nothing is there
    PlaylistTable table;
    // Read, but not as UTF-8: the sentence that says how (Windows-1252).
    std::optional<QString> warning;
};

// Checks and reads the export at path (absolute). Never throws; never waits
// on a FIFO. The sentences:
// - "CSV file not found: {path}" (only when nothing is there);
// - "The CSV path is {a folder | a FIFO (named pipe) | a device | a socket}, not a file: {path}";
// - "Tunwick cannot read the CSV file: {path}";
// - "The CSV file is larger than 256 MB: {path}";
// - "The CSV file is empty: {path}";
// - "The CSV file is not UTF-8 at line {n}; save it as \"CSV UTF-8\" and try again."
//   (only when it is neither UTF-16 with its byte-order mark nor Windows-1252:
//   those are read, Windows-1252 with a warning);
// - "The CSV file has no title or artist column: export the playlist with
//   TuneMyMusic or Exportify, or give it \"Title\" and \"Artist\" columns."
//   (the details list the columns found and the layouts read).
CsvCheck check_csv_file(const QString &path);

} // namespace tunwick
