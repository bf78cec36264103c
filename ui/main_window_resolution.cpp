// The resolution panel: rescuing unmatched tracks by hand.

#include "ui/main_window.h"

#include <QFrame>
#include <QLayoutItem>
#include <QVBoxLayout>
#include <QWidget>

namespace tunwick {

void MainWindow::on_open_alternatives(int row)
{
    Q_UNUSED(row);
}

void MainWindow::_clear_resolution_panel()
{
    while (QLayoutItem *item = resolve_items_layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    resolve_box->hide();
}

bool MainWindow::_manual_download_running() const
{
    return false;
}

void MainWindow::_shutdown_resolution_workers(int wait_ms)
{
    Q_UNUSED(wait_ms);
}

} // namespace tunwick
