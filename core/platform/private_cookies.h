#pragma once

// yt-dlp writes its cookie jar back into the file given to "--cookies" when a
// run ends (truncating it first, not atomically), so a user's cookies.txt
// handed to it directly would be rewritten by every download and every cookie
// test, and two runs at once could leave it cut short. Each run gets a
// private copy instead; the user's file is only ever read.

#include <QStringList>

#include <memory>

class QTemporaryDir;

namespace tunwick {

// A cookies.txt export is a few hundred kilobytes at most; a larger file is
// refused before a run and never copied.
inline constexpr qint64 COOKIES_FILE_MAX_BYTES = 8LL * 1024 * 1024;

class PrivateCookieFile
{
public:
    // args: a yt-dlp argument list (with or without the program first). When
    // it names a cookies file ("--cookies FILE" or "--cookies=FILE"), the file
    // is copied into a folder of this run's own, readable by the user only.
    // When no copy can be made (no temporary folder, a full disk, a file that
    // is not a regular one or too large) throws Error: the user's own file
    // never reaches yt-dlp.
    explicit PrivateCookieFile(const QStringList &args);
    // Removes the copy and its folder.
    ~PrivateCookieFile();
    PrivateCookieFile(const PrivateCookieFile &) = delete;
    PrivateCookieFile &operator=(const PrivateCookieFile &) = delete;

    // The arguments with the copy in place of the user's file.
    const QStringList &args() const { return _args; }

private:
    QStringList _args;
    std::unique_ptr<QTemporaryDir> _folder;
};

// Removes the private copies of this process's runs still in progress, for a
// program that ends without waiting for them (a stop that was not obeyed in
// time): no copy of a sign-in value outlives the program.
void remove_cookie_copies_for_exit();

// Removes the private copies (and their folders) of runs whose process is gone,
// in temp_folder (empty: the system's temporary folder). Returns the folder
// names removed.
QStringList remove_stale_cookie_copies(const QString &temp_folder = QString());

} // namespace tunwick
