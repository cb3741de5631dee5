/*
 * Keeps one text or flag in step with the widgets bound to it. A user's edit enters through set(),
 * which stores the value before it emits changed, and that signal updates the other widgets. An
 * equal value emits nothing, so the exchange ends there.
 */
#include "app/bound_value.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

namespace trimora {

BoundText::BoundText(const QString &initial, QObject *parent)
    : QObject(parent)
    , text(initial)
{
}

void BoundText::set(const QString &value)
{
    if (value == text)
        return;
    text = value;
    Q_EMIT changed(text);
}

void BoundText::bind(QLineEdit *entry)
{
    entry->setText(text);
    // textEdited fires for user edits only, so setting the text from here never loops.
    connect(entry, &QLineEdit::textEdited, this, &BoundText::set);
    connect(this, &BoundText::changed, entry, [entry](const QString &value) {
        // The entry being typed in already holds the value; setText would move its cursor to the
        // end.
        if (entry->text() != value)
            entry->setText(value);
    });
}

void BoundText::bind(QLabel *label)
{
    label->setText(text);
    connect(this, &BoundText::changed, label, &QLabel::setText);
}

BoundBool::BoundBool(bool initial, QObject *parent)
    : QObject(parent)
    , flag(initial)
{
}

void BoundBool::set(bool value)
{
    if (value == flag)
        return;
    flag = value;
    Q_EMIT changed(flag);
}

void BoundBool::bind(QAbstractButton *check_button)
{
    check_button->setChecked(flag);
    // Unlike textEdited, toggled fires for setChecked too; the equality test in set() ends that
    // echo.
    connect(check_button, &QAbstractButton::toggled, this, &BoundBool::set);
    connect(this, &BoundBool::changed, check_button, [check_button](bool value) {
        if (check_button->isChecked() != value)
            check_button->setChecked(value);
    });
}

} // namespace trimora
