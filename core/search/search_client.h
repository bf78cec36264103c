#pragma once

#include "core/model/records.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace tunwick {

// The YouTube Music search client as the matching code sees it: anonymous
// keyword search with a result filter ("songs" or "videos") and a limit.
// A failure (network, parsing, refusal) throws tunwick::Error with a one-line message.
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
