/*
 * Builds the tool settings: two path fields for yt-dlp and FFmpeg, a tools report line, an update
 * button and a daily-check box. Each path field shows a warning under it as soon as its text names
 * no existing file, and any change emits sig_changed. The report is made on a worker thread from
 * the current overrides; it is refreshed when the section is shown and after an update dialog
 * finishes. At most one report thread runs at a time, and a refresh asked for meanwhile is done
 * once it ends.
 */
#include "ui/tool_paths_section.h"

#include "core/tools/tools_report.h"
#include "ui/dialogs.h"
#include "ui/thread_shutdown.h"
#include "ui/tools_update_dialog.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QThread>
#include <QVBoxLayout>

#include <memory>

namespace tunwick {

namespace {

// Shown under a path field whose trimmed text is not empty and names nothing on disk.
const QString NOT_FOUND = QStringLiteral("not found — clear this field to use the one Tunwick finds");

} // namespace

ToolPathsSection::ToolPathsSection(const WindowLook &look, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(look.px(8));

    auto *note = new QLabel(QStringLiteral("These overrides are optional. Leave a field blank and Tunwick finds "
                                           "the tool itself."));
    note->setWordWrap(true);
    layout->addWidget(note);

    // Builds one labelled path row and writes the new field and warning label through field and
    // state into the caller's members; browse and clear are the slots for its two buttons.
    const auto path_row = [this, &look, layout](const QString &caption, const QString &id, const QString &placeholder,
                                                QLineEdit **field, QLabel **state, void (ToolPathsSection::*browse)(),
                                                void (ToolPathsSection::*clear)()) {
        auto *row = new QHBoxLayout;
        auto *label = new QLabel(caption);
        label->setFont(look.font(1, true));
        *field = new QLineEdit;
        (*field)->setObjectName(QStringLiteral("ed_") + id);
        // "yt-dlp path:" → "yt-dlp path", as screen readers announce the field.
        (*field)->setAccessibleName(caption.chopped(1));
        // The label's mnemonic moves the focus to the field.
        label->setBuddy(*field);
        (*field)->setPlaceholderText(placeholder);
        (*field)->setFont(look.font(1, false));
        auto *browse_button = new QPushButton(QStringLiteral("Browse…"));
        browse_button->setFont(look.button_font);
        auto *clear_button = new QPushButton(QStringLiteral("Clear"));
        clear_button->setFont(look.button_font);
        // Object names come from id, e.g. "btn_browse_ytdlp", "ed_ytdlp" and "lbl_ytdlp_state", so
        // they can be looked up by name.
        browse_button->setObjectName(QStringLiteral("btn_browse_") + id);
        clear_button->setObjectName(QStringLiteral("btn_clear_") + id);
        row->addWidget(label);
        row->addWidget(*field, 1);
        row->addWidget(browse_button);
        row->addWidget(clear_button);
        layout->addLayout(row);
        // Under the field: a path that names nothing says so at once.
        *state = new QLabel;
        (*state)->setObjectName(QStringLiteral("lbl_") + id + QStringLiteral("_state"));
        (*state)->setWordWrap(true);
        (*state)->hide();
        layout->addWidget(*state);
        // The widgets themselves are captured, not the pointers to the members, so the lambda does
        // not depend on those members later.
        QLineEdit *edit = *field;
        QLabel *shown = *state;
        // Runs on every text change, whether typed or set by setText, so the warning follows the
        // text at once.
        connect(*field, &QLineEdit::textChanged, this, [this, edit, shown] {
            _show_path_state(edit, shown);
            Q_EMIT sig_changed();
        });
        connect(browse_button, &QPushButton::clicked, this, browse);
        connect(clear_button, &QPushButton::clicked, this, clear);
    };
    // yt-dlp first, then FFmpeg; each call fills its own field and warning label members.
    path_row(QStringLiteral("yt-dlp path:"), QStringLiteral("ytdlp"),
             QStringLiteral("Blank: Tunwick finds yt-dlp (its own, the engine, ~/.local/yt-dlp, PATH)"), &_ed_ytdlp,
             &_lbl_ytdlp_state, &ToolPathsSection::on_browse_ytdlp, &ToolPathsSection::on_clear_ytdlp);
    path_row(QStringLiteral("FFmpeg path:"), QStringLiteral("ffmpeg"),
             QStringLiteral("Blank: Tunwick finds FFmpeg (bundled, or on PATH)"), &_ed_ffmpeg, &_lbl_ffmpeg_state,
             &ToolPathsSection::on_browse_ffmpeg, &ToolPathsSection::on_clear_ffmpeg);

    // The Tools row.
    auto *tools_row = new QHBoxLayout;
    auto *tools_caption = new QLabel(QStringLiteral("Tools:"));
    tools_caption->setFont(look.font(1, true));
    tools_caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Stays until the first report thread ends and replaces it.
    _lbl_tools = new QLabel(QStringLiteral("Reading the tools…"));
    _lbl_tools->setObjectName(QStringLiteral("lbl_tools"));
    _lbl_tools->setWordWrap(true);
    // The report text can be selected with the mouse, so it can be copied.
    _lbl_tools->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _btn_update_tools = new QPushButton(QStringLiteral("Update tools"));
    _btn_update_tools->setObjectName(QStringLiteral("btn_update_tools"));
    _btn_update_tools->setFont(look.button_font);
    _btn_update_tools->setToolTip(QStringLiteral("Fetch Tunwick's own current yt-dlp and Deno from their official "
                                                 "releases, verified"));
    tools_row->addWidget(tools_caption);
    tools_row->addWidget(_lbl_tools, 1);
    tools_row->addWidget(_btn_update_tools, 0, Qt::AlignTop);
    layout->addLayout(tools_row);
    _cb_update_check = new QCheckBox(QStringLiteral("Look for a newer yt-dlp once a day when a run starts"));
    _cb_update_check->setObjectName(QStringLiteral("cb_update_check"));
    // The daily check starts ticked until set_options loads a stored choice.
    _cb_update_check->setChecked(true);
    layout->addWidget(_cb_update_check);
    connect(_btn_update_tools, &QPushButton::clicked, this, &ToolPathsSection::on_update_tools);
    // Ticking or unticking the box counts as a change of settings, like editing a path.
    connect(_cb_update_check, &QCheckBox::toggled, this, [this] { Q_EMIT sig_changed(); });
}

// The report thread has this as its parent; handing it over moves it off the widget, so a running
// thread is not deleted with the section.
ToolPathsSection::~ToolPathsSection()
{
    // The report's probes end within seconds: never destroyed while they run.
    if (_report_thread && _report_thread->isRunning())
        detach_running_thread(_report_thread);
}

void ToolPathsSection::_show_path_state(QLineEdit *field, QLabel *state)
{
    // Blank or whitespace-only text hides the warning. A relative path is checked against the
    // current working folder.
    const QString text = field->text().trimmed();
    const bool missing = !text.isEmpty() && !QFileInfo::exists(text);
    state->setText(missing ? NOT_FOUND : QString());
    state->setVisible(missing);
}

void ToolPathsSection::on_browse_ytdlp()
{
    const QString path = dialogs().open_file_name(window(), QStringLiteral("Select yt-dlp executable"), QString(),
                                                  QStringLiteral("Executables (*.exe *.bat *.cmd);;All files (*)"));
    // An empty result means the dialog was cancelled, so the field keeps its text.
    if (path.isEmpty())
        return;
    _ed_ytdlp->setText(path);
    Q_EMIT sig_changed();
}

void ToolPathsSection::on_clear_ytdlp()
{
    // Clearing also fires textChanged, which hides the warning.
    _ed_ytdlp->clear();
    Q_EMIT sig_changed();
}

void ToolPathsSection::on_browse_ffmpeg()
{
    const QString path = dialogs().open_file_name(window(), QStringLiteral("Select FFmpeg executable"), QString(),
                                                  QStringLiteral("Executables (*.exe);;All files (*)"));
    if (path.isEmpty())
        return;
    _ed_ffmpeg->setText(path);
    Q_EMIT sig_changed();
}

void ToolPathsSection::on_clear_ffmpeg()
{
    _ed_ffmpeg->clear();
    Q_EMIT sig_changed();
}

// Does nothing while an update dialog is already open.
void ToolPathsSection::on_update_tools()
{
    ToolsUpdateDialog *dialog = _open_tools_update();
    if (!dialog)
        return;
    // This second handler shows the result to the user; the one connected in _open_tools_update
    // re-enables the button and refreshes the report.
    connect(dialog, &ToolsUpdateDialog::sig_finished, this, [this](bool ok, bool cancelled, const QStringList &lines) {
        // A cancelled update shows no message box.
        if (cancelled)
            return;
        const QString text = lines.join(QLatin1Char('\n'));
        if (ok)
            show_information(window(), QStringLiteral("Tools updated"), text);
        else
            show_warning(window(), QStringLiteral("Tools not updated"), text);
    });
}

ToolsUpdateDialog *ToolPathsSection::_open_tools_update()
{
    // Only one update dialog at a time: while _update_dialog holds one, the call returns nullptr.
    if (_update_dialog)
        return nullptr;
    auto *dialog = new ToolsUpdateDialog(window());
    _update_dialog = dialog;
    _btn_update_tools->setEnabled(false);
    // After any finish the button works again and the report is read anew, so it shows the tools
    // just fetched.
    connect(dialog, &ToolsUpdateDialog::sig_finished, this, [this] {
        _btn_update_tools->setEnabled(true);
        _refresh_tools_report();
    });
    dialog->start();
    return dialog;
}

void ToolPathsSection::_refresh_tools_report()
{
    // A request made while a report runs is only marked; several of them lead to a single rerun.
    if (_report_thread) {
        _report_again = true; // once the one running ends
        return;
    }
    // Shared by the worker and the finished handler, so the text outlives whichever of the two
    // ends first.
    auto summary = std::make_shared<QString>();
    // The overrides are read here on the widget's thread; the worker gets copies and never touches
    // the widgets.
    const Options chosen = options();
    const std::optional<QString> ytdlp = chosen.yt_dlp_override();
    const std::optional<QString> ffmpeg = chosen.ffmpeg_override();
    QThread *thread = QThread::create([summary, ytdlp, ffmpeg] {
        // Any exception becomes a fixed message, so the label always receives some text.
        try {
            *summary = tools_report_summary(make_tools_report(ytdlp, ffmpeg));
        } catch (...) {
            *summary = QStringLiteral("The tools could not be read.");
        }
    });
    thread->setParent(this);
    _report_thread = thread;
    // Because this is the context object, the handler runs on the widget's thread even though
    // finished comes from the worker.
    connect(thread, &QThread::finished, this, [this, thread, summary] {
        thread->deleteLater();
        // Cleared before a rerun, so the recursive call below starts a new thread instead of
        // marking again.
        _report_thread.clear();
        _lbl_tools->setText(*summary);
        Q_EMIT sig_tools_report(*summary);
        if (_report_again) {
            _report_again = false;
            // The rerun reads the options as they are now, which may differ from those of the
            // thread that just ended.
            _refresh_tools_report();
        }
    });
    thread->start();
}

void ToolPathsSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Every show starts a refresh, or marks one if a report is still running.
    _refresh_tools_report();
}

namespace {

std::optional<QString> trimmed_path(const QString &text)
{
    const QString trimmed = text.trimmed();
    // "  " gives no override; " /usr/bin/ffmpeg " gives "/usr/bin/ffmpeg".
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

std::optional<QString> ToolPathsSection::Options::yt_dlp_override() const
{
    return trimmed_path(yt_dlp_path);
}

std::optional<QString> ToolPathsSection::Options::ffmpeg_override() const
{
    return trimmed_path(ffmpeg_path);
}

ToolPathsSection::Options ToolPathsSection::options() const
{
    Options options;
    // The field text is kept untrimmed; only the override accessors trim it.
    options.yt_dlp_path = _ed_ytdlp->text();
    options.ffmpeg_path = _ed_ffmpeg->text();
    options.update_check = _cb_update_check->isChecked();
    return options;
}

void ToolPathsSection::set_options(const Options &options)
{
    // The three blockers keep the loaded values from emitting sig_changed, as if the user had
    // edited them.
    const QSignalBlocker quiet_ytdlp(_ed_ytdlp);
    const QSignalBlocker quiet_ffmpeg(_ed_ffmpeg);
    const QSignalBlocker quiet_check(_cb_update_check);
    _ed_ytdlp->setText(options.yt_dlp_path);
    _ed_ffmpeg->setText(options.ffmpeg_path);
    _cb_update_check->setChecked(options.update_check);
}

} // namespace tunwick
