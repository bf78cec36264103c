#pragma once

// Which yt-dlp release the python3 of this machine can run. yt-dlp publishes
// "_update_spec" beside each release: lines that pin older Pythons and
// systems to the last release that supports them. It is read here exactly as
// yt-dlp's own updater reads it, against the same kind of identifier
// ("zip Python 3.9.18 (CPython x86_64 64bit) - Linux-… (OpenSSL …, glibc 2.35)"),
// and it only ever chooses among releases: what is installed is still
// verified against yt-dlp's signed SHA2-256SUMS.

#include <QByteArray>
#include <QString>

namespace tunwick {

// The repository whose lines of "_update_spec" count for Tunwick's yt-dlp.
inline const QString YTDLP_REPOSITORY = QStringLiteral("yt-dlp/yt-dlp");

// The release tag that spec caps identifier to, or "" when no line applies.
// "lockV2 {repository} {tag} {pattern}" lines win over "lock {tag} {pattern}"
// lines: when the spec has any lockV2 line, lock lines are ignored. A line
// applies when its pattern matches identifier from its start (Python's
// re.match); the first that does gives the tag. A tag that is no version
// number (a named build) never caps a numbered release, so it is passed over.
QString ytdlp_update_lock(const QByteArray &spec, const QString &identifier,
                          const QString &repository = YTDLP_REPOSITORY);

// What a python3 says about itself.
struct PythonIdentity
{
    bool answered = false;
    bool started = false; // false: there is no such program
    // yt-dlp's system identifier: "Python 3.10.12 (CPython x86_64 64bit) - Linux-…".
    QString system;
    QString version; // "3.10"; "" when the answer names none
    QString error; // why it did not answer
};

// Asks python3 (a path) for yt-dlp's system identifier with a small script,
// within timeout_ms. Never throws.
PythonIdentity probe_python(const QString &python3, int timeout_ms);

// The identifier the zipimport yt-dlp would have on that Python: "zip " + system.
QString zip_identifier(const PythonIdentity &python);

// How a managed yt-dlp that is not simply the latest release is described
// after its version: ", the newest release that runs on Python 3.10" or
// ", its standalone build (yt-dlp_linux), because …"; "" when asset and note
// are both empty (ManagedTool's fields of those names).
QString ytdlp_choice_text(const QString &asset, const QString &note);

} // namespace tunwick
