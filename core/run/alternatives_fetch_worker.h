#pragma once

// One wider candidate search for one track, on a thread of its own, so that
// the resolution panel can offer more choices than the run kept. Returns only
// candidates whose video id is not excluded.

#include "core/model/records.h"
#include "core/search/search_client.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QThread>

namespace tunwick {

class AlternativesFetchWorker : public QThread
{
    Q_OBJECT

public:
    AlternativesFetchWorker(int row_idx, Track track, QSet<QString> exclude_ids = {}, QObject *parent = nullptr);
    ~AlternativesFetchWorker() override;

    int row_idx() const { return _row_idx; }
    const QSet<QString> &exclude_ids() const { return _exclude_ids; }

    // Test seam: the search client factory, called on the worker's thread
    // (empty: the default YouTube Music client). Set before start.
    void set_search_client_factory(SearchClientFactory factory) { _search_factory = std::move(factory); }

Q_SIGNALS:
    // error is empty on success; on failure it holds the message and options is empty.
    void sig_done(int row, const QList<tunwick::Candidate> &options, const QString &error);

protected:
    void run() override;

private:
    const int _row_idx;
    const Track _track;
    const QSet<QString> _exclude_ids;
    SearchClientFactory _search_factory;
};

} // namespace tunwick
