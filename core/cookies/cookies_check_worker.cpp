/*
 * Runs run_cookie_check on the worker's own thread with the stored request and options. Its atomic
 * stop flag is passed in as the cancel pointer, so request_stop can end a probe from another
 * thread.
 */
#include "core/cookies/cookies_check_worker.h"

namespace tunwick {

CookiesCheckWorker::CookiesCheckWorker(std::optional<QString> cookies_browser, std::optional<QString> cookies_file,
                                       std::optional<QString> yt_dlp_path, QObject *parent)
    : QThread(parent), _request{std::move(cookies_browser), std::move(cookies_file), std::move(yt_dlp_path)}
{ }

void CookiesCheckWorker::set_check_options(const CookieCheckOptions &options)
{
    // _options is read by run() without a lock, so it may only change while no run is active.
    Q_ASSERT(!isRunning());
    _options = options;
}

void CookiesCheckWorker::request_stop()
{
    _stop.store(true);
    requestInterruption();
}

void CookiesCheckWorker::run()
{
    CookieCheckOptions options = _options;
    // This always overrides any cancel pointer in the stored options with the worker's own flag.
    options.cancel = &_stop;
    // run_cookie_check turns every failure into a result; nothing escapes the thread.
    const CookieCheckResult result = run_cookie_check(_request, options);
    Q_EMIT sig_done(result.ok, result.message);
}

} // namespace tunwick
