#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace tunwick {

// Why something failed, in the terms a run decides by (core/download/failure_cause.h
// gives each its short text and what it means for the run).
enum class FailureCause
{
    Unknown,
    DiskFull,
    PermissionDenied,
    ReadOnlyFileSystem,
    Stopped,
    VideoUnavailable,
    Blocked,
    SignInRequired,
    NoAudioFormat,
    Network,
    ConversionFailed,
    TaggingFailed,
    CookiesUnusable,
    RateLimited, // YouTube limits this connection for a while ("try again later", HTTP 429)
    Offline, // no network at all: no name resolves, no route, the connection refused
};

// The program's ordinary error: one message text, shown to the user as it
// stands, and, where the code that raises it knows, why it failed. A run
// decides by that cause, never by the message's wording.
class Error : public std::exception
{
public:
    explicit Error(QString message) : _message(std::move(message)), _utf8(_message.toUtf8()) { }
    Error(QString message, std::optional<FailureCause> cause)
        : _message(std::move(message)), _utf8(_message.toUtf8()), _cause(cause)
    { }
    const QString &message() const noexcept { return _message; }
    const char *what() const noexcept override { return _utf8.constData(); }
    std::optional<FailureCause> cause() const noexcept { return _cause; }

private:
    QString _message;
    QByteArray _utf8;
    std::optional<FailureCause> _cause;
};

// A value the caller handed in cannot be used (a CSV that cannot be read, say).
class ValueError : public Error
{
public:
    using Error::Error;
};

// A file the caller named does not exist; the message is the path.
class FileNotFoundError : public Error
{
public:
    using Error::Error;
};

// The error kind of the download functions: one message text and nothing else.
class DownloadError : public Error
{
public:
    using Error::Error;
};

// The message of a caught error: ours, a standard exception's what(), or
// "unknown error" for anything else.
QString error_message(const std::exception_ptr &error);

// The cause a caught Error carries; none for an Error without one or any other exception.
std::optional<FailureCause> error_cause(const std::exception_ptr &error);

// The cause of a failed write or create of our own by its errno: a full disk
// (ENOSPC, EDQUOT), a refusal (EACCES, EPERM) or a read-only file system
// (EROFS); none for any other.
std::optional<FailureCause> errno_failure_cause(int error);

} // namespace tunwick
