#pragma once

// One open item of the resolution panel, kept by the panel per table row.

#include "core/model/records.h"
#include "core/run/alternatives_fetch_worker.h"
#include "core/run/single_download_worker.h"

#include <QList>
#include <QPointer>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace tunwick {

struct ResolutionRecord
{
    QFrame *widget = nullptr; // the item's frame inside resolve_items_layout
    Track track;
    QList<Candidate> all_options; // every candidate known for the row
    QList<Candidate> visible_options; // what the combo box shows
    QComboBox *combo = nullptr; // one entry per candidate, the candidate as its data
    QLabel *status_label = nullptr;
    QPushButton *btn_download = nullptr;
    QPushButton *btn_skip = nullptr;
    QPushButton *btn_close = nullptr;
    QPushButton *btn_details = nullptr; // shown while the row has a failure to tell
    int row_idx = -1;
    QPointer<SingleDownloadWorker> download_worker; // null: none running
    QPointer<AlternativesFetchWorker> alt_worker; // null: none running
    bool loaded_more = false; // a wider search has come back, with or without success
};

} // namespace tunwick
