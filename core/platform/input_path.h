#pragma once

// Paths as people give them: typed or pasted into a field ("~/Music", a path
// in quotes as a file manager's "Copy as path" gives it), dragged in from a
// file manager (a file:// address), or on a command line, relative to the
// folder it was started in. All of them become one absolute path before
// anything is checked or written. And what a person may need to hear about an
// input before a run starts: one plain sentence, then the details.

#include "core/platform/safe_file.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace tunwick {

// A reason not to start with the inputs given: one sentence that names the
// cause, then what else helps (the file, a tool's own words), possibly empty.
struct InputProblem
{
    QString sentence;
    QString details;

    // The sentence, then a blank line and the details when there are any.
    QString text() const;
    bool operator==(const InputProblem &) const = default;
};

// What a relative path or "~" means; the platform decides the path rules.
struct InputPathContext
{
    QString platform; // platform identifier ("linux", "win32", "darwin"…)
    QString home; // the user's home folder
    QString working_folder; // the folder a relative path starts from
};

// This process's platform, home folder and current folder.
InputPathContext current_input_path_context();

// The absolute, clean path that text names ("/" separators):
// - white space around it, then one pair of matching quotes ("…" or '…'), go;
// - a file: address becomes its local path, percent escapes decoded
//   ("file:///C:/My%20Music" is "C:/My Music" on Windows);
// - "~" alone or followed by a separator is the home folder;
// - a relative path is taken from the working folder (on Windows a path that
//   begins with one separator, from the working folder's drive).
// Text that is empty after trimming gives "".
QString normalize_input_path(const QString &text, const InputPathContext &context);
QString normalize_input_path(const QString &text);

// The same rules on a command-line argument in the file system's own bytes
// (POSIX): quotes, "~" and relative paths; the bytes themselves are kept.
QByteArray normalize_input_path_bytes(const QByteArray &raw, const QByteArray &home, const QByteArray &working_folder);

// A name that is not valid UTF-8 cannot pass through a QString and come out
// as the same bytes (Qt decodes file names as UTF-8 and puts U+FFFD in place
// of what does not decode). Such a path given on a command line is reached
// through a link of ours instead: a private folder holds a link with a
// readable name that points at the deepest part of the path that exists, in
// its own bytes; the rest of the path, not there yet, follows the link by
// name. The links go with this object (POSIX only; elsewhere file names are
// always Unicode).
class LocalPathAliases
{
public:
    LocalPathAliases();
    ~LocalPathAliases();
    LocalPathAliases(const LocalPathAliases &) = delete;
    LocalPathAliases &operator=(const LocalPathAliases &) = delete;

    // A path Qt can use for the absolute path raw: raw itself when it is valid
    // UTF-8 (or when no link can be made), else a path through a new link.
    QString path_for(const QByteArray &raw);

private:
    std::unique_ptr<QTemporaryDir> _folder;
    int _count = 0;
};

// What a path that a person gave names, a link followed to what it points at.
enum class InputKind
{
    Missing,
    File,
    Folder,
    Fifo,
    Device,
    Socket,
};
InputKind input_kind(const QString &path);
// "a folder", "a FIFO (named pipe)", "a device", "a socket"; "a file" and "missing".
QString input_kind_text(InputKind kind);

// Reads a file a person chose (a CSV export, a cookies.txt): a link is
// followed, since the person chose it, but only a regular file is opened,
// never waiting on a FIFO, and no more than max_bytes are read.
FileRead read_input_file(const QString &path, qint64 max_bytes);

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF), and where the first byte that is not lies (-1: none).
bool is_valid_utf8(const QByteArray &bytes);
qsizetype first_invalid_utf8_offset(QByteArrayView bytes);

} // namespace tunwick
