#pragma once

#include "core/cookies/cookie_check.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <optional>

namespace tunwick {

// Tests a cookie source in the background (see run_cookie_check) and reports
// one status text through sig_done, emitted exactly once as the run's last act.
class CookiesCheckWorker : public QThread
{
    Q_OBJECT

public:
    CookiesCheckWorker(std::optional<QString> cookies_browser, std::optional<QString> cookies_file,
                       std::optional<QString> yt_dlp_path, QObject *parent = nullptr);

    const std::optional<QString> &cookies_browser() const { return _request.cookies_browser; }
    const std::optional<QString> &cookies_file() const { return _request.cookies_file; }
    const std::optional<QString> &yt_dlp_path() const { return _request.yt_dlp_path; }

    // Replaces the probe time-out, the yt-dlp resolver or the in-process
    // engine; call before start(). The stop flag is the worker's own.
    void set_check_options(const CookieCheckOptions &options);

    // Kills the running probe; the run then ends with a failure text. Safe to
    // call from any thread.
    void request_stop();

Q_SIGNALS:
    void sig_done(bool ok, const QString &message);

protected:
    void run() override;

private:
    const CookieCheckRequest _request;
    CookieCheckOptions _options;
    std::atomic_bool _stop{false};
};

} // namespace tunwick
