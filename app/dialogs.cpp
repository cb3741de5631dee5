#include "app/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace trimora {

void QtDialogs::error(const QString &title, const QString &text)
{
    QMessageBox::critical(parent, title, text);
}

void QtDialogs::error(const QString &title, const QString &text, const QString &details)
{
    if (details.isEmpty()) {
        error(title, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.setDetailedText(details);
    box.exec();
}

void QtDialogs::warning(const QString &title, const QString &text)
{
    QMessageBox::warning(parent, title, text);
}

bool QtDialogs::ask_yes_no(const QString &title, const QString &text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No)
           == QMessageBox::Yes;
}

QString QtDialogs::open_file(const QString &title, const QString &filters)
{
    return QFileDialog::getOpenFileName(parent, title, QString(), filters);
}

QStringList QtDialogs::open_files(const QString &title, const QString &filters)
{
    return QFileDialog::getOpenFileNames(parent, title, QString(), filters);
}

QString QtDialogs::choose_folder(const QString &title)
{
    return QFileDialog::getExistingDirectory(parent, title);
}

} // namespace trimora
