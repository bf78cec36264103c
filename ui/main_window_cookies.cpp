// The cookie rows of the advanced section: which browser profile or
// cookies.txt file yt-dlp receives, and the background test of that choice.

#include "core/platform/platform.h"
#include "ui/cookies_check_worker.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/thread_shutdown.h"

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

void MainWindow::_build_cookie_rows()
{
    auto *browser_row = new QHBoxLayout;
    auto *browser_caption = new QLabel(QStringLiteral("Use browser cookies:"));
    browser_caption->setFont(_font(1, true));
    combo_cookies = new QComboBox;
    combo_cookies->setAccessibleName(QStringLiteral("Use browser cookies"));
    browser_caption->setBuddy(combo_cookies);
    combo_cookies->setEditable(false);
    combo_cookies->addItem(QStringLiteral("Disabled"), QString());
    for (const QString &id : list_available_browsers(environment.browsers))
        combo_cookies->addItem(browser_label(id), id);
    combo_cookies->setCurrentIndex(0);
    browser_row->addWidget(browser_caption);
    browser_row->addWidget(combo_cookies, 1);
    advanced_layout->addLayout(browser_row);

    profile_panel = new QFrame;
    profile_panel->setFrameShape(QFrame::NoFrame);
    auto *profile_row = new QHBoxLayout(profile_panel);
    profile_row->setContentsMargins(0, 0, 0, 0);
    auto *profile_caption = new QLabel(QStringLiteral("Profile:"));
    profile_caption->setFont(_font(1, true));
    combo_profile = new QComboBox;
    combo_profile->setAccessibleName(QStringLiteral("Profile"));
    profile_caption->setBuddy(combo_profile);
    combo_profile->setEditable(false);
    profile_row->addWidget(profile_caption);
    profile_row->addWidget(combo_profile, 1);
    profile_panel->hide();
    advanced_layout->addWidget(profile_panel);

    auto *tip = new QLabel(QStringLiteral("Tip: For reliable cookies on Windows, use Firefox or export a cookies.txt. "
                                          "<a href=\"%1\" style=\"color: #000080; text-decoration: none;\">Get Firefox</a>")
                               .arg(FIREFOX_DOWNLOAD_URL));
    tip->setObjectName(QStringLiteral("lbl_firefox_link"));
    tip->setTextFormat(Qt::RichText);
    tip->setWordWrap(true);
    tip->setFont(QFont(retro_family, default_pt));
    tip->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Links leave through the dialog seam, which hands them to the system browser.
    tip->setOpenExternalLinks(false);
    connect(tip, &QLabel::linkActivated, this, [](const QString &link) { dialogs().open_url(QUrl(link)); });
    advanced_layout->addWidget(tip);

    auto *file_row = new QHBoxLayout;
    auto *file_caption = new QLabel(QStringLiteral("Cookies file (.txt):"));
    file_caption->setFont(_font(1, true));
    ed_cookies_file = new QLineEdit;
    ed_cookies_file->setAccessibleName(QStringLiteral("Cookies file"));
    file_caption->setBuddy(ed_cookies_file);
    ed_cookies_file->setPlaceholderText(QStringLiteral("Optional: Netscape cookies.txt (YouTube domain)"));
    ed_cookies_file->setFont(_font(1, false));
    auto *browse_button = new QPushButton(QStringLiteral("Browse..."));
    browse_button->setObjectName(QStringLiteral("btn_browse_cookies_file"));
    browse_button->setFont(_button_font);
    auto *clear_button = new QPushButton(QStringLiteral("Clear"));
    clear_button->setObjectName(QStringLiteral("btn_clear_cookies_file"));
    clear_button->setFont(_button_font);
    file_row->addWidget(file_caption);
    file_row->addWidget(ed_cookies_file, 1);
    file_row->addWidget(browse_button);
    file_row->addWidget(clear_button);
    advanced_layout->addLayout(file_row);

    lbl_cookie_status = new QLabel;
    lbl_cookie_status->setFont(QFont(retro_family, std::max(default_pt - 1, 8)));
    lbl_cookie_status->setWordWrap(true);
    lbl_cookie_status->hide();
    advanced_layout->addWidget(lbl_cookie_status);

    _cookie_check_delay = new QTimer(this);
    _cookie_check_delay->setSingleShot(true);
    _cookie_check_delay->setInterval(COOKIE_TYPING_PAUSE_MS);
    connect(_cookie_check_delay, &QTimer::timeout, this, &MainWindow::_start_cookie_check);

    // Connected once the lists are filled, so building them triggers nothing.
    connect(combo_cookies, &QComboBox::currentIndexChanged, this, [this](int) { on_cookies_browser_changed(); });
    connect(combo_profile, &QComboBox::currentIndexChanged, this, [this](int) { on_profile_changed(); });
    connect(ed_cookies_file, &QLineEdit::textChanged, this, &MainWindow::on_cookies_file_changed);
    connect(browse_button, &QPushButton::clicked, this, &MainWindow::on_browse_cookies_file);
    connect(clear_button, &QPushButton::clicked, this, &MainWindow::on_clear_cookies_file);
}

std::optional<QString> MainWindow::_cookies_browser() const
{
    const QString browser = text_data(combo_cookies->currentData());
    if (browser.isEmpty())
        return std::nullopt;
    // The panel's own shown state: a collapsed section or a window not yet on
    // screen does not change the choice.
    if (!profile_panel->isHidden() && combo_profile->count() > 0) {
        const QString profile = text_data(combo_profile->currentData());
        if (!profile.isEmpty())
            return browser + QLatin1Char(':') + profile;
    }
    return browser;
}

std::optional<QString> MainWindow::_cookies_file() const
{
    const QString text = ed_cookies_file->text().trimmed();
    // Absolute as the run or test takes it, whatever the working folder becomes.
    return text.isEmpty() ? std::nullopt : std::optional<QString>(QFileInfo(text).absoluteFilePath());
}

void MainWindow::_refresh_profiles(const std::optional<QString> &stored_profile, bool hold_notifications)
{
    const QSignalBlocker hold(hold_notifications ? combo_profile : nullptr);
    const QString browser = text_data(combo_cookies->currentData());
    combo_profile->clear();
    if (browser.isEmpty()) {
        profile_panel->hide();
        return;
    }
    const QStringList profiles = list_profiles(browser, environment.browsers);
    if (profiles.isEmpty()) {
        if (!CHROMIUM_BROWSER_IDS.contains(browser)) {
            // Firefox without a profile: yt-dlp picks the browser's own default.
            profile_panel->hide();
            return;
        }
        combo_profile->addItem(QStringLiteral("Default"), QStringLiteral("Default"));
    } else {
        for (const QString &profile : profiles)
            combo_profile->addItem(profile, profile);
    }
    profile_panel->show();
    if (stored_profile) {
        for (int index = 0; index < combo_profile->count(); ++index) {
            if (combo_profile->itemData(index).toString() == *stored_profile) {
                combo_profile->setCurrentIndex(index);
                break;
            }
        }
    }
    _start_cookie_check();
}

void MainWindow::on_cookies_browser_changed()
{
    _refresh_profiles();
    _persist_settings();
}

void MainWindow::on_profile_changed()
{
    _persist_settings();
    _start_cookie_check();
}

void MainWindow::on_cookies_file_changed(const QString &text)
{
    Q_UNUSED(text);
    _persist_settings();
    // A path being typed is tested once the typing pauses, not per keystroke.
    _cookie_check_delay->start();
}

void MainWindow::on_browse_cookies_file()
{
    const QString path = dialogs().open_file_name(this, QStringLiteral("Select cookies.txt"), QString(),
                                                  QStringLiteral("Text files (*.txt);;All files (*)"));
    if (path.isEmpty())
        return;
    ed_cookies_file->setText(path);
    _persist_settings();
    _start_cookie_check();
}

void MainWindow::on_clear_cookies_file()
{
    ed_cookies_file->clear();
    _persist_settings();
    _start_cookie_check();
}

void MainWindow::_set_cookie_status(const QString &text, std::optional<bool> ok)
{
    lbl_cookie_status->setVisible(true);
    lbl_cookie_status->setText(text);
    if (!ok)
        lbl_cookie_status->setStyleSheet(QStringLiteral("color: #000000"));
    else if (*ok)
        lbl_cookie_status->setStyleSheet(QStringLiteral("color: #006400"));
    else
        lbl_cookie_status->setStyleSheet(QStringLiteral("color: #8B0000"));
}

void MainWindow::_start_cookie_check()
{
    _cookie_check_delay->stop();
    const std::optional<QString> browser = _cookies_browser();
    const std::optional<QString> file = _cookies_file();
    // Nothing to test in a file that is not there (yet): no yt-dlp run, and
    // the result of an earlier test no longer counts.
    if (file && !QFileInfo(*file).isFile()) {
        if (cookie_check_worker)
            disconnect(cookie_check_worker, &CookiesCheckWorker::sig_done, this, nullptr);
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
        if (cookie_check_worker)
            disconnect(cookie_check_worker, &CookiesCheckWorker::sig_done, this, nullptr);
        lbl_cookie_status->hide();
        return;
    }
    _set_cookie_status(CHECKING_COOKIES, std::nullopt);

    if (CookiesCheckWorker *previous = cookie_check_worker) {
        // What the replaced test finds no longer describes the choice.
        disconnect(previous, &CookiesCheckWorker::sig_done, this, nullptr);
        // The replaced test may finish on its own; it is never forced to stop.
        previous->quit();
        if (previous->isRunning())
            previous->wait(REPLACED_TEST_WAIT_MS);
        // A running one stays the window's until it ends and then releases
        // itself; a finished one goes now (a second deleteLater is harmless).
        connect(previous, &QThread::finished, previous, &QObject::deleteLater);
        if (!previous->isRunning())
            previous->deleteLater();
    }

    auto *check = new CookiesCheckWorker(browser, file, _yt_dlp_override(), this);
    cookie_check_worker = check;
    connect(check, &CookiesCheckWorker::sig_done, this,
            [this](bool ok, const QString &message) {
                if (!_closing)
                    _set_cookie_status(message, ok);
            });
    if (environment.configure_cookie_worker)
        environment.configure_cookie_worker(check);
    check->start();
}

void MainWindow::_shutdown_cookie_worker(int wait_ms)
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
    cookie_check_worker = nullptr;
}

} // namespace tunwick
