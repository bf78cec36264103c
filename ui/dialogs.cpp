/*
 * Implements the default dialog provider and the helpers built on it. dialogs() returns the
 * provider given to set_dialog_provider, or a file-scope default when none is set. Because of
 * this, show_information, show_warning and show_critical reach whichever provider is installed at
 * call time. The default message() builds its box through make_message_box and runs it modally.
 * dialog_start_folder turns a field's text into the folder a file dialog opens in.
 */
#include "ui/dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTextDocument>

namespace tunwick {

namespace {

DialogProvider default_provider;
// Not owned; null means dialogs() falls back to default_provider.
DialogProvider *installed_provider = nullptr;

} // namespace

QMessageBox::StandardButton DialogProvider::message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                                    const QString &text, QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton default_button)
{
    const std::unique_ptr<QMessageBox> box = make_message_box(parent, icon, title, text, buttons, default_button);
    // exec() returns the standard button that was pressed; the unique_ptr destroys the box once it
    // returns.
    return static_cast<QMessageBox::StandardButton>(box->exec());
}

std::unique_ptr<QMessageBox> make_message_box(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                              const QString &text, QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton default_button)
{
    auto box = std::make_unique<QMessageBox>(icon, title, QString(), buttons, parent);
    // Before the text: a title such as "<img src=…>" is shown as written.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setDefaultButton(default_button);
    return box;
}

QString plain_tooltip(const QString &text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

QString DialogProvider::open_file_name(QWidget *parent, const QString &title, const QString &directory,
                                       const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, title, directory, filter);
}

QString DialogProvider::existing_directory(QWidget *parent, const QString &title, const QString &directory)
{
    return QFileDialog::getExistingDirectory(parent, title, directory);
}

void DialogProvider::open_url(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

DialogProvider &dialogs()
{
    return installed_provider ? *installed_provider : default_provider;
}

void set_dialog_provider(DialogProvider *provider)
{
    installed_provider = provider;
}

QString dialog_start_folder(const QString &field_text, bool names_folder)
{
    const QString text = field_text.trimmed();
    if (text.isEmpty())
        return QString();
    const QFileInfo named(text);
    // The || binds before ?:, so names_folder or an existing folder keeps the whole path;
    // "/m/a.mp3" otherwise gives "/m".
    QString folder = names_folder || named.isDir() ? named.absoluteFilePath() : named.absolutePath();
    // cleanPath removes "." and ".." parts and doubled separators from the returned folder.
    if (QFileInfo(folder).isDir())
        return QDir::cleanPath(folder);
    // A relative path says little about where the person means: the dialog chooses.
    if (named.isRelative())
        return QString();
    // A file or folder still to be made: the nearest folder above it that exists.
    for (QString above = QFileInfo(folder).absolutePath(); above != folder;
         folder = above, above = QFileInfo(folder).absolutePath()) {
        // Walks upward one parent at a time. With only "/h/u" on disk, folder "/h/u/new/sub" tries
        // "/h/u/new", then returns "/h/u".
        if (QFileInfo(above).isDir())
            return QDir::cleanPath(above);
    }
    // The walk reached the root, whose parent is itself, without finding a folder.
    return QString();
}

void show_information(QWidget *parent, const QString &title, const QString &text)
{
    dialogs().message(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void show_warning(QWidget *parent, const QString &title, const QString &text)
{
    dialogs().message(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void show_critical(QWidget *parent, const QString &title, const QString &text)
{
    dialogs().message(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

} // namespace tunwick
