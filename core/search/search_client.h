#pragma once

#include "core/model/records.h"
#include "core/platform/error.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace tunwick {

// Why a search could not be made, as opposed to a search the service answered
// (with or without anything useful).
enum class SearchFailureKind
{
    Other, // an answer that could not be read, a refusal other than the ones below, a stop
    Offline, // nothing answered: no connection, the name not found, refused, no answer in time
    RateLimited, // the service limits this connection (HTTP 429)
    ServerError, // the service kept failing (HTTP 5xx after the client's repeat)
};

// The error a client throws for a failed search: the one-line message, and
// what kind of failure it was with the HTTP status (0 without an answer) and
// the reason without the message's lead-in, so that a run can say the cause.
class SearchError : public Error
{
public:
    SearchError(QString message, SearchFailureKind kind, QString reason, int status = 0)
        : Error(std::move(message)), _kind(kind), _reason(std::move(reason)), _status(status)
    { }
    SearchFailureKind kind() const noexcept { return _kind; }
    const QString &reason() const noexcept { return _reason; }
    int status() const noexcept { return _status; }

private:
    SearchFailureKind _kind;
    QString _reason;
    int _status;
};

// The YouTube Music search client as the matching code sees it: anonymous
// keyword search with a result filter ("songs" or "videos") and a limit.
// A failure (network, parsing, refusal) throws tunwick::Error with a one-line
// message; a failed request is a SearchError that says what kind of failure.
class SearchClient
{
public:
    virtual ~SearchClient() = default;
    virtual QList<SearchAnswer> search(const QString &query, const QString &filter, int limit) = 0;
    // A stop flag polled while a request waits: set, the request in flight
    // ends at once and search throws. Not owned. Clients without requests of
    // their own may ignore it.
    virtual void set_cancel_flag(const std::atomic_bool *flag) { (void)flag; }
};

// Creates a client on the calling thread; tests replace it with an in-memory fake.
using SearchClientFactory = std::function<std::unique_ptr<SearchClient>()>;

} // namespace tunwick
