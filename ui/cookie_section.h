#pragma once

// The cookie rows of the advanced settings: which browser profile or
// cookies.txt file yt-dlp receives, and the background test of that choice.

#include "core/cookies/browsers.h"
#include "ui/window_look.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QTimer;

namespace tunwick {

class CookiesCheckWorker;
class ToolPathsSection;

// What the window learns from the computer it runs on. The default describes
// this process; tests pass their own before the window restores its session.
struct WindowEnvironment
{
    // Installed browsers and their profiles. Its platform also decides the
    // Windows-only rules of the cookie test.
    BrowserContext browsers = current_browser_context();
    // Called with every cookie test worker before it starts (tests replace its tools).
    std::function<void(CookiesCheckWorker *)> configure_cookie_worker;
};

class CookieSection : public QWidget
{
    Q_OBJECT

public:
    // The test runs the yt-dlp that tool_paths names, if any.
    CookieSection(const WindowLook &look, WindowEnvironment environment, const ToolPathsSection *tool_paths,
                  QWidget *parent = nullptr);

    WindowEnvironment environment;

    // The cookie source: a browser as yt-dlp takes it ("chrome",
    // "chrome:Profile 1"; nothing when disabled) and the cookies file as typed.
    struct Options
    {
        std::optional<QString> browser;
        QString file_text;

        // The cookies file as an absolute path; nothing when blank.
        std::optional<QString> file() const;
    };
    Options options() const;
    // Shows options without reporting them as changed. The file goes in
    // before the browser, whose profile list is read again: a browser no
    // longer installed leaves the selector as it is, an unknown profile
    // gives the first one. The test of a browser is prepared, not started
    // (see _start_deferred_check); a file alone starts none.
    void set_options(const Options &options);

    // Cookie source chosen, as yt-dlp takes it.
    std::optional<QString> _cookies_browser() const;
    // Refills the profile list for the chosen browser and tests the result.
    // hold_notifications keeps the list's own change handler quiet for the
    // whole call (the session restore fills it without saving); defer_check
    // prepares the test without starting it (see _start_deferred_check).
    void _refresh_profiles(const std::optional<QString> &stored_profile = std::nullopt, bool hold_notifications = false,
                           bool defer_check = false);
    void on_cookies_browser_changed();
    void on_profile_changed();
    void on_cookies_file_changed(const QString &text);
    void on_browse_cookies_file();
    void on_clear_cookies_file();
    void _set_cookie_status(const QString &text, std::optional<bool> ok);
    void _start_cookie_check(bool defer = false);
    // Starts the test the session restore prepared, unless a newer choice
    // has replaced it: the window calls it once it is on screen, so that the
    // probe does not compete with the window's first paint.
    void _start_deferred_check();

    // Closing: first nothing a test reports reaches the section any more, then
    // every test still running is ended or handed over within wait_ms.
    void _stop_listening();
    void _shutdown_cookie_worker(int wait_ms);

    QComboBox *combo_cookies() const { return _combo_cookies; }
    QFrame *profile_panel() const { return _profile_panel; }
    QComboBox *combo_profile() const { return _combo_profile; }
    QLineEdit *ed_cookies_file() const { return _ed_cookies_file; }
    QLabel *lbl_cookie_status() const { return _lbl_cookie_status; }
    // The current cookie test; nullptr before the first.
    CookiesCheckWorker *cookie_check_worker() const { return _cookie_check_worker; }

Q_SIGNALS:
    // A choice changed that the settings keep.
    void sig_changed();

private:
    const ToolPathsSection *_tool_paths;
    QComboBox *_combo_cookies = nullptr;
    QFrame *_profile_panel = nullptr;
    QComboBox *_combo_profile = nullptr;
    QLineEdit *_ed_cookies_file = nullptr;
    QLabel *_lbl_cookie_status = nullptr;
    CookiesCheckWorker *_cookie_check_worker = nullptr; // the current cookie test
    QPointer<CookiesCheckWorker> _deferred_check; // prepared, not started yet
    QTimer *_cookie_check_delay = nullptr; // the pause after typing a cookies path
    // Set as the window starts to close: no test result is shown then.
    bool _closing = false;
};

} // namespace tunwick
