#pragma once

#include <QMessageBox>
#include <QString>
#include <QUrl>

#include <memory>

class QWidget;

namespace tunwick {

// The one seam through which the window opens modal dialogs and hands URLs to
// the desktop. The default provider shows real dialogs; tests install one that
// answers at once, so no modal loop ever blocks a test.
class DialogProvider
{
public:
    virtual ~DialogProvider() = default;

    virtual QMessageBox::StandardButton message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                                const QString &text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton default_button);
    virtual QString open_file_name(QWidget *parent, const QString &title, const QString &directory,
                                   const QString &filter);
    virtual QString existing_directory(QWidget *parent, const QString &title, const QString &directory);
    virtual void open_url(const QUrl &url);
};

// The message box the default provider shows: text is plain text, never
// markup, since it carries names from the person's files (titles, artists,
// playlist names, paths).
std::unique_ptr<QMessageBox> make_message_box(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                              const QString &text, QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton default_button);

// text as a tooltip shows it, character for character. A tooltip is read as
// rich text when Qt::mightBeRichText says so ("<b>x</b>" would show a bold
// "x"): such a text comes back escaped, as one paragraph that keeps its line
// breaks; any other text comes back as it is.
QString plain_tooltip(const QString &text);

// The provider in use; never null.
DialogProvider &dialogs();

// Installs provider (not owned); nullptr restores the default one.
void set_dialog_provider(DialogProvider *provider);

// Where a file dialog opens for a field holding field_text: the folder of
// the file it names (or, with names_folder, that folder itself), else the
// nearest folder above it that exists; empty (the dialog's own choice) for
// an empty field or a relative path with nothing of it on disk.
QString dialog_start_folder(const QString &field_text, bool names_folder = false);

void show_information(QWidget *parent, const QString &title, const QString &text);
void show_warning(QWidget *parent, const QString &title, const QString &text);
void show_critical(QWidget *parent, const QString &title, const QString &text);

} // namespace tunwick
