#include "tabs/layout.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QListView>

#include <algorithm>

namespace trimora::layout {

QHBoxLayout *row()
{
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

void add(QBoxLayout *row, QWidget *widget, int padx)
{
    row->addSpacing(padx);
    // An entry takes the space before the row's closing stretch, up to its width in
    // characters, and gives it back first when the window is too narrow.
    row->addWidget(widget, qobject_cast<QLineEdit *>(widget) ? 1000 : 0);
    row->addSpacing(padx);
}

QVBoxLayout *add_frame(QVBoxLayout *column, QGroupBox *frame, int stretch)
{
    auto *outer = new QVBoxLayout;
    outer->setContentsMargins(10, 5, 10, 5);
    outer->addWidget(frame);
    column->addLayout(outer, stretch);

    auto *inner = new QVBoxLayout(frame);
    inner->setContentsMargins(10, 10, 10, 10);
    inner->setSpacing(0);
    return inner;
}

void add_row(QVBoxLayout *column, QLayout *row, int above, int below)
{
    column->addSpacing(above);
    column->addLayout(row);
    column->addSpacing(below);
}

void add_centred(QVBoxLayout *column, QWidget *button)
{
    column->addSpacing(10);
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addSpacing(10);
}

void set_width_in_chars(QLineEdit *entry, int chars)
{
    // A character is the width of the digit zero, as toolkits that size entries in
    // characters count it; the frame and text margins come on top.
    const QFontMetrics metrics(entry->font());
    const QMargins margins = entry->textMargins();
    entry->setMaximumWidth(chars * metrics.horizontalAdvance(QLatin1Char('0')) + margins.left()
                           + margins.right() + 8);
    entry->setMinimumWidth(
        std::min(entry->maximumWidth(), 8 * metrics.horizontalAdvance(QLatin1Char('0'))));
    entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void set_height_in_lines(QListView *listbox, int lines)
{
    const QFontMetrics metrics(listbox->font());
    listbox->setMinimumHeight(lines * (metrics.lineSpacing() + 2) + 2 * listbox->frameWidth());
}

} // namespace trimora::layout
