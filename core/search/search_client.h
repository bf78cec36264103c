#pragma once

#include "core/model/records.h"

#include <QList>
#include <QString>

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
};

// Creates a client on the calling thread; tests replace it with an in-memory fake.
using SearchClientFactory = std::function<std::unique_ptr<SearchClient>()>;

} // namespace tunwick
