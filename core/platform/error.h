#pragma once

#include <QString>

#include <exception>

namespace tunwick {

// The program's ordinary error: one message text, shown to the user as it stands.
class Error : public std::exception
{
public:
    explicit Error(QString message) : _message(std::move(message)), _utf8(_message.toUtf8()) { }
    const QString &message() const noexcept { return _message; }
    const char *what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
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

} // namespace tunwick
