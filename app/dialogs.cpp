/*
 * Shows the program's message boxes and file pickers. Errors, warnings and questions go through
 * show_box, which lets bounded_box_text shorten the message and move the longer text into the
 * details. The calls block until the user answers, so they belong on the UI thread; a job's worker
 * reaches them through closures posted there.
 */
#include "app/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

// chars must be at least 1. A cut text ends in an ellipsis on top of the kept part, so it can be
// chars + 1 units long.
QString cut(const QString &text, qsizetype chars)
{
    if (text.size() <= chars)
        return text;
    // Never half of a character written as two UTF-16 units.
    qsizetype keep = chars;
    // With chars 300 and a pair at indexes 299 and 300, index 299 is a high surrogate, so 299
    // units stay.
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + u'\u2026';
}

// A box of the kind, its text bounded; returns the button pressed.
QMessageBox::StandardButton show_box(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                     const QString &text, const QString &details,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton default_button)
{
    const BoxText bounded = bounded_box_text(text, details);
    QMessageBox box(icon, title, bounded.text, buttons, parent);
    box.setDefaultButton(default_button);
    if (!bounded.details.isEmpty())
        box.setDetailedText(bounded.details);
    return QMessageBox::StandardButton(box.exec());
}

} // namespace

BoxText bounded_box_text(const QString &text, const QString &details)
{
    QStringList lines = text.split(u'\n');
    bool cut_any = lines.size() > box_lines;
    if (lines.size() > box_lines) {
        // A text of 45 lines becomes its first 40 and a line with just the ellipsis.
        lines.resize(box_lines);
        lines.append(u"\u2026"_s);
    }
    for (QString &line : lines) {
        const QString shown = cut(line, box_line_chars);
        // cut() returns a fitting line unchanged, so any difference means something was lost.
        cut_any = cut_any || shown != line;
        line = shown;
    }
    if (!cut_any)
        return {text, cut(details, box_details_chars)};
    // The message comes first, so the given details are what the size limit drops first.
    const QString whole = details.isEmpty() ? text : text + u"\n\n"_s + details;
    return {lines.join(u'\n'), cut(whole, box_details_chars)};
}

void QtDialogs::error(const QString &title, const QString &text)
{
    error(title, text, {});
}

void QtDialogs::error(const QString &title, const QString &text, const QString &details)
{
    show_box(parent, QMessageBox::Critical, title, text, details, QMessageBox::Ok, QMessageBox::Ok);
}

void QtDialogs::warning(const QString &title, const QString &text)
{
    show_box(parent, QMessageBox::Warning, title, text, {}, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtDialogs::ask_yes_no(const QString &title, const QString &text)
{
    // No is the default button, so pressing Enter without thinking does not agree.
    return show_box(parent, QMessageBox::Question, title, text, {},
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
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
