#include "ui/cookie_section.h"

#include "core/cookies/cookies_check_worker.h"
#include "core/platform/input_path.h"
#include "core/platform/platform.h"
#include "ui/dialogs.h"
#include "ui/link_label.h"
#include "ui/thread_shutdown.h"
#include "ui/tool_paths_section.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace tunwick {

namespace {

const QString FIREFOX_DOWNLOAD_URL = QStringLiteral("https://www.mozilla.org/firefox/download/");
const QString WINDOWS_CHROMIUM_NOTE = QStringLiteral("On Windows, Chromium cookies require cookies.txt export.");
const QString CHECKING_COOKIES = QStringLiteral("Checking cookies\u2026");
const QString COOKIES_FILE_NOT_FOUND = QStringLiteral("Cookies file not found.");
// The pause after the last keystroke in the cookies path before it is tested.
constexpr int COOKIE_TYPING_PAUSE_MS = 500;
// How long a new test waits for the one it replaces before leaving it running.
constexpr int REPLACED_TEST_WAIT_MS = 200;

// "chrome" → "Chrome".
QString browser_label(const QString &id)
{
    if (id.isEmpty())
        return id;
    return id.left(1).toUpper() + id.mid(1).toLower();
}

// The trimmed text a combo box entry carries as data; empty when it carries
// no text at all.
QString text_data(const QVariant &data)
{
    if (data.typeId() != QMetaType::QString)
        return QString();
    return data.toString().trimmed();
}

} // namespace

CookieSection::CookieSection(const WindowLook &look, WindowEnvironment environment_in,
                             const ToolPathsSection *tool_paths, QWidget *parent)
    : QWidget(parent), environment(std::move(environment_in)), _tool_paths(tool_paths)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(look.px(8));

    auto *browser_row = new QHBoxLayout;
    auto *browser_caption = new QLabel(QStringLiteral("Use browser cookies:"));
    browser_caption->setFont(look.font(1, true));
    _combo_cookies = new QComboBox;
    _combo_cookies->setObjectName(QStringLiteral("combo_cookies"));
    _combo_cookies->setAccessibleName(QStringLiteral("Use browser cookies"));
    browser_caption->setBuddy(_combo_cookies);
    _combo_cookies->setEditable(false);
    _combo_cookies->addItem(QStringLiteral("Disabled"), QString());
    for (const QString &id : list_available_browsers(environment.browsers))
        _combo_cookies->addItem(browser_label(id), id);
    _combo_cookies->setCurrentIndex(0);
    browser_row->addWidget(browser_caption);
    browser_row->addWidget(_combo_cookies, 1);
    layout->addLayout(browser_row);

    _profile_panel = new QFrame;
    _profile_panel->setFrameShape(QFrame::NoFrame);
    auto *profile_row = new QHBoxLayout(_profile_panel);
    profile_row->setContentsMargins(0, 0, 0, 0);
    auto *profile_caption = new QLabel(QStringLiteral("Profile:"));
    profile_caption->setFont(look.font(1, true));
    _combo_profile = new QComboBox;
    _combo_profile->setObjectName(QStringLiteral("combo_profile"));
    _combo_profile->setAccessibleName(QStringLiteral("Profile"));
    profile_caption->setBuddy(_combo_profile);
    _combo_profile->setEditable(false);
    profile_row->addWidget(profile_caption);
    profile_row->addWidget(_combo_profile, 1);
    _profile_panel->hide();
    layout->addWidget(_profile_panel);

    auto *tip =
        new LinkLabel(QStringLiteral("Tip: For reliable cookies on Windows, use Firefox or export a cookies.txt. "
                                     "<a href=\"%1\" style=\"color: #000080; text-decoration: none;\">Get Firefox</a>")
                          .arg(FIREFOX_DOWNLOAD_URL));
    tip->setObjectName(QStringLiteral("lbl_firefox_link"));
    tip->setTextFormat(Qt::RichText);
    tip->setWordWrap(true);
    tip->setFont(QFont(look.retro_family, look.default_pt));
    tip->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Links leave through the dialog seam, which hands them to the system browser.
    tip->setOpenExternalLinks(false);
    connect(tip, &QLabel::linkActivated, this, [](const QString &link) { dialogs().open_url(QUrl(link)); });
    // The tip speaks of Windows only; elsewhere it would only puzzle.
    tip->setVisible(is_windows_platform(environment.browsers.location.platform));
    layout->addWidget(tip);

    auto *file_row = new QHBoxLayout;
    auto *file_caption = new QLabel(QStringLiteral("Cookies file (.txt):"));
    file_caption->setFont(look.font(1, true));
    _ed_cookies_file = new QLineEdit;
    _ed_cookies_file->setObjectName(QStringLiteral("ed_cookies_file"));
    _ed_cookies_file->setAccessibleName(QStringLiteral("Cookies file"));
    file_caption->setBuddy(_ed_cookies_file);
    _ed_cookies_file->setPlaceholderText(QStringLiteral("Optional: Netscape cookies.txt (YouTube domain)"));
    _ed_cookies_file->setFont(look.font(1, false));
    auto *browse_button = new QPushButton(QStringLiteral("Browse..."));
    browse_button->setObjectName(QStringLiteral("btn_browse_cookies_file"));
    browse_button->setFont(look.button_font);
    auto *clear_button = new QPushButton(QStringLiteral("Clear"));
    clear_button->setObjectName(QStringLiteral("btn_clear_cookies_file"));
    clear_button->setFont(look.button_font);
    file_row->addWidget(file_caption);
    file_row->addWidget(_ed_cookies_file, 1);
    file_row->addWidget(browse_button);
    file_row->addWidget(clear_button);
    layout->addLayout(file_row);

    _lbl_cookie_status = new QLabel;
    _lbl_cookie_status->setObjectName(QStringLiteral("lbl_cookie_status"));
    _lbl_cookie_status->setFont(QFont(look.retro_family, std::max(look.default_pt - 1, 8)));
    _lbl_cookie_status->setWordWrap(true);
    _lbl_cookie_status->hide();
    layout->addWidget(_lbl_cookie_status);

    _cookie_check_delay = new QTimer(this);
    _cookie_check_delay->setSingleShot(true);
    _cookie_check_delay->setInterval(COOKIE_TYPING_PAUSE_MS);
    connect(_cookie_check_delay, &QTimer::timeout, this, [this] { _start_cookie_check(); });

    // Connected once the lists are filled, so building them triggers nothing.
    connect(_combo_cookies, &QComboBox::currentIndexChanged, this, [this](int) { on_cookies_browser_changed(); });
    connect(_combo_profile, &QComboBox::currentIndexChanged, this, [this](int) { on_profile_changed(); });
    connect(_ed_cookies_file, &QLineEdit::textChanged, this, &CookieSection::on_cookies_file_changed);
    connect(browse_button, &QPushButton::clicked, this, &CookieSection::on_browse_cookies_file);
    connect(clear_button, &QPushButton::clicked, this, &CookieSection::on_clear_cookies_file);
}

std::optional<QString> CookieSection::_cookies_browser() const
{
    const QString browser = text_data(_combo_cookies->currentData());
    if (browser.isEmpty())
        return std::nullopt;
    // The panel's own shown state: a collapsed section or a window not yet on
    // screen does not change the choice.
    if (!_profile_panel->isHidden() && _combo_profile->count() > 0) {
        const QString profile = text_data(_combo_profile->currentData());
        if (!profile.isEmpty())
            return browser + QLatin1Char(':') + profile;
    }
    return browser;
}

std::optional<QString> CookieSection::Options::file() const
{
    // Absolute as the run or test takes it, whatever the working folder
    // becomes; "~", quotes and a dragged-in file:// address understood.
    const QString path = normalize_input_path(file_text);
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

CookieSection::Options CookieSection::options() const
{
    return Options{_cookies_browser(), _ed_cookies_file->text()};
}

void CookieSection::set_options(const Options &options)
{
    // The file first: the one test that the browser's profile list starts
    // must see the file, which wins over it.
    {
        const QSignalBlocker quiet(_ed_cookies_file);
        _ed_cookies_file->setText(options.file_text);
    }
    const QSignalBlocker quiet(_combo_cookies);
    if (!options.browser || options.browser->isEmpty()) {
        _combo_cookies->setCurrentIndex(0);
        _profile_panel->hide();
        return;
    }
    // Split at the first ":" only: a Firefox profile path may hold a drive letter.
    const QString &stored = *options.browser;
    const qsizetype colon = stored.indexOf(QLatin1Char(':'));
    const QString browser = (colon < 0 ? stored : stored.left(colon)).trimmed();
    std::optional<QString> profile;
    if (colon >= 0 && !stored.mid(colon + 1).trimmed().isEmpty())
        profile = stored.mid(colon + 1).trimmed();
    for (int index = 0; index < _combo_cookies->count(); ++index) {
        const QVariant data = _combo_cookies->itemData(index);
        if (data.typeId() == QMetaType::QString && data.toString() == browser) {
            _combo_cookies->setCurrentIndex(index);
            _refresh_profiles(profile, /*hold_notifications=*/true, /*defer_check=*/true);
            return;
        }
    }
    // A browser no longer installed: the selector keeps its entry.
}

void CookieSection::_refresh_profiles(const std::optional<QString> &stored_profile, bool hold_notifications,
                                      bool defer_check)
{
    const QSignalBlocker hold(hold_notifications ? _combo_profile : nullptr);
    const QString browser = text_data(_combo_cookies->currentData());
    _combo_profile->clear();
    if (browser.isEmpty()) {
        _profile_panel->hide();
        return;
    }
    const QStringList profiles = list_profiles(browser, environment.browsers);
    if (profiles.isEmpty()) {
        if (!CHROMIUM_BROWSER_IDS.contains(browser)) {
            // Firefox without a profile: yt-dlp picks the browser's own default.
            _profile_panel->hide();
            return;
        }
        _combo_profile->addItem(QStringLiteral("Default"), QStringLiteral("Default"));
    } else {
        for (const QString &profile : profiles)
            _combo_profile->addItem(profile, profile);
    }
    _profile_panel->show();
    if (stored_profile) {
        for (int index = 0; index < _combo_profile->count(); ++index) {
            if (_combo_profile->itemData(index).toString() == *stored_profile) {
                _combo_profile->setCurrentIndex(index);
                break;
            }
        }
    }
    _start_cookie_check(defer_check);
}

void CookieSection::on_cookies_browser_changed()
{
    _refresh_profiles();
    Q_EMIT sig_changed();
}

void CookieSection::on_profile_changed()
{
    Q_EMIT sig_changed();
    _start_cookie_check();
}

void CookieSection::on_cookies_file_changed(const QString &text)
{
    Q_UNUSED(text);
    Q_EMIT sig_changed();
    // A path being typed is tested once the typing pauses, not per keystroke.
    _cookie_check_delay->start();
}

void CookieSection::on_browse_cookies_file()
{
    const QString path = dialogs().open_file_name(window(), QStringLiteral("Select cookies.txt"),
                                                  dialog_start_folder(_ed_cookies_file->text()),
                                                  QStringLiteral("Text files (*.txt);;All files (*)"));
    if (path.isEmpty())
        return;
    _ed_cookies_file->setText(path);
    Q_EMIT sig_changed();
    _start_cookie_check();
}

void CookieSection::on_clear_cookies_file()
{
    _ed_cookies_file->clear();
    Q_EMIT sig_changed();
    _start_cookie_check();
}

void CookieSection::_set_cookie_status(const QString &text, std::optional<bool> ok)
{
    _lbl_cookie_status->setVisible(true);
    _lbl_cookie_status->setText(text);
    if (!ok)
        _lbl_cookie_status->setStyleSheet(QStringLiteral("color: #000000"));
    else if (*ok)
        _lbl_cookie_status->setStyleSheet(QStringLiteral("color: #006400"));
    else
        _lbl_cookie_status->setStyleSheet(QStringLiteral("color: #8B0000"));
}

void CookieSection::_start_cookie_check(bool defer)
{
    _cookie_check_delay->stop();
    // A newer choice replaces a test still waiting to start.
    _deferred_check.clear();
    const Options chosen = options();
    const std::optional<QString> browser = chosen.browser;
    const std::optional<QString> file = chosen.file();
    // Nothing to test in a file that is not there (yet): no yt-dlp run, and
    // the result of an earlier test no longer counts.
    if (file && !QFileInfo(*file).isFile()) {
        if (_cookie_check_worker)
            disconnect(_cookie_check_worker, &CookiesCheckWorker::sig_done, this, nullptr);
        _set_cookie_status(COOKIES_FILE_NOT_FOUND, false);
        return;
    }
    if (browser && !file && is_windows_platform(environment.browsers.location.platform)) {
        // yt-dlp cannot decrypt Chromium's app-bound cookies on Windows; the
        // downloads still receive the browser, only the test is left out.
        const QString id = browser->section(QLatin1Char(':'), 0, 0).trimmed().toLower();
        if (CHROMIUM_BROWSER_IDS.contains(id)) {
            _set_cookie_status(WINDOWS_CHROMIUM_NOTE, false);
            return;
        }
    }
    if (!browser && !file) {
        if (_cookie_check_worker)
            disconnect(_cookie_check_worker, &CookiesCheckWorker::sig_done, this, nullptr);
        _lbl_cookie_status->hide();
        return;
    }
    _set_cookie_status(CHECKING_COOKIES, std::nullopt);

    if (CookiesCheckWorker *previous = _cookie_check_worker) {
        // What the replaced test finds no longer describes the choice.
        disconnect(previous, &CookiesCheckWorker::sig_done, this, nullptr);
        // The replaced test may finish on its own; it is never forced to stop.
        previous->quit();
        if (previous->isRunning())
            previous->wait(REPLACED_TEST_WAIT_MS);
        // A running one stays the section's until it ends and then releases
        // itself; a finished one goes now (a second deleteLater is harmless).
        connect(previous, &QThread::finished, previous, &QObject::deleteLater);
        if (!previous->isRunning())
            previous->deleteLater();
    }

    auto *check = new CookiesCheckWorker(browser, file, _tool_paths->options().yt_dlp_override(), this);
    _cookie_check_worker = check;
    connect(check, &CookiesCheckWorker::sig_done, this, [this](bool ok, const QString &message) {
        if (!_closing)
            _set_cookie_status(message, ok);
    });
    if (environment.configure_cookie_worker)
        environment.configure_cookie_worker(check);
    if (defer) {
        _deferred_check = check;
        return;
    }
    check->start();
}

void CookieSection::_start_deferred_check()
{
    CookiesCheckWorker *check = _deferred_check;
    _deferred_check.clear();
    if (check && check == _cookie_check_worker && !_closing)
        check->start();
}

void CookieSection::_stop_listening()
{
    _closing = true;
    for (CookiesCheckWorker *check : findChildren<CookiesCheckWorker *>(Qt::FindDirectChildrenOnly))
        disconnect(check, nullptr, this, nullptr);
}

void CookieSection::_shutdown_cookie_worker(int wait_ms)
{
    // The current test and every replaced one still running: each is told to
    // end its probe, and waited for together within one budget.
    const QList<CookiesCheckWorker *> checks = findChildren<CookiesCheckWorker *>(Qt::FindDirectChildrenOnly);
    for (CookiesCheckWorker *check : checks)
        check->request_stop();
    const QDeadlineTimer deadline(wait_ms);
    for (CookiesCheckWorker *check : checks) {
        if (check->isRunning())
            check->wait(deadline);
        if (check->isRunning())
            detach_running_thread(check);
    }
    _cookie_check_worker = nullptr;
    _deferred_check.clear();
}

} // namespace tunwick
