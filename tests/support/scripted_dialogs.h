#pragma once

#include "ui/dialogs.h"

#include <QList>
#include <QStringList>

namespace tunwick::testing {

// A dialog provider that answers at once from scripted values and records
// every dialog it was asked for. Installed for its lifetime.
class ScriptedDialogs : public DialogProvider
{
public:
    struct Shown
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButton default_button = QMessageBox::NoButton; // what Enter answers
    };

    ScriptedDialogs() { set_dialog_provider(this); }
    ~ScriptedDialogs() override { set_dialog_provider(nullptr); }

    QMessageBox::StandardButton message(QWidget *, QMessageBox::Icon icon, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons,
                                        QMessageBox::StandardButton default_button) override
    {
        messages.append({icon, title, text, default_button});
        if (!answers.isEmpty())
            return answers.takeFirst();
        return default_button;
    }
    QString open_file_name(QWidget *, const QString &title, const QString &directory, const QString &filter) override
    {
        file_dialogs << title + QLatin1Char('|') + directory + QLatin1Char('|') + filter;
        return next_path;
    }
    QString existing_directory(QWidget *, const QString &title, const QString &directory) override
    {
        file_dialogs << title + QLatin1Char('|') + directory;
        return next_path;
    }
    void open_url(const QUrl &url) override { opened_urls << url; }

    QList<QMessageBox::StandardButton> answers; // taken in order; default button afterwards
    QString next_path; // what the file dialogs return ("" = cancelled)
    QList<Shown> messages;
    QStringList file_dialogs;
    QList<QUrl> opened_urls;
};

} // namespace tunwick::testing
