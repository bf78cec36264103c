/*
 * Turns a caught exception or an errno into what the program reports and decides by: a message
 * text and, where known, a FailureCause.
 */
#include "core/platform/error.h"

#include <cerrno>

namespace tunwick {

QString error_message(const std::exception_ptr &error)
{
    try {
        // Rethrowing lets the catch clauses pick the kind. Error comes first, so its QString
        // message is kept rather than read back through what().
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

std::optional<FailureCause> error_cause(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.cause();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<FailureCause> errno_failure_cause(int error)
{
    switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return FailureCause::DiskFull;
    case EACCES:
    case EPERM:
        return FailureCause::PermissionDenied;
    case EROFS:
        return FailureCause::ReadOnlyFileSystem;
    default:
        return std::nullopt;
    }
}

} // namespace tunwick
