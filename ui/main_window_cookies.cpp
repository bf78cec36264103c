// The cookie source of the advanced section, as the workers receive it.

#include "ui/cookies_check_worker.h"
#include "ui/main_window.h"

namespace tunwick {

std::optional<QString> MainWindow::_cookies_browser() const
{
    return std::nullopt;
}

std::optional<QString> MainWindow::_cookies_file() const
{
    return std::nullopt;
}

void MainWindow::_shutdown_cookie_worker(int wait_ms)
{
    if (auto *cookie_worker = qobject_cast<CookiesCheckWorker *>(cookie_check_worker))
        cookie_worker->request_stop();
    _shutdown_thread(cookie_check_worker, wait_ms);
    cookie_check_worker = nullptr;
}

} // namespace tunwick
