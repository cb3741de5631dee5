/*
 * Small builders that give the tabs the same spacing, names and sizes. Rows and columns have no
 * spacing of their own, so the gaps come from the spacing that add, add_row, add_list and
 * add_centred put in. add_entry and add_button create a widget and pass it to add, which decides
 * how it shares the row's width. The two size helpers turn characters and lines into pixels with
 * the widget's current font, so a font changed later does not change the size.
 */
#include "tabs/layout.h"

#include "app/bound_value.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

#include <algorithm>

namespace trimora::layout {

// With no spacing of its own, the gap between two widgets is the sum of their padx: 5 and 5 give
// 10. The row has no parent until the caller adds it to a layout.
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

QLineEdit *add_entry(QBoxLayout *row, BoundText &value, const QString &name,
                     const QString &accessible_name, int chars)
{
    auto *entry = new QLineEdit;
    entry->setObjectName(name);
    entry->setAccessibleName(accessible_name);
    set_width_in_chars(entry, chars);
    // Binding joins the entry to the shared value, so several entries can show the same text.
    value.bind(entry);
    add(row, entry, 5);
    return entry;
}

QPushButton *add_button(QBoxLayout *row, const QString &text, const QString &name, int padx)
{
    auto *button = new QPushButton(text);
    button->setObjectName(name);
    add(row, button, padx);
    return button;
}

QListView *add_list(QVBoxLayout *column, QAbstractItemModel *model, const QString &name,
                    const QString &accessible_name, int lines)
{
    auto *list = new QListView;
    list->setObjectName(name);
    list->setAccessibleName(accessible_name);
    // The view does not own the model, which must outlive it. Setting it also creates the
    // selection model that selected_row reads.
    list->setModel(model);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    set_height_in_lines(list, lines);
    column->addSpacing(5);
    column->addWidget(list, 1);
    column->addSpacing(5);
    return list;
}

std::optional<int> selected_row(const QListView *list)
{
    // Lists from add_list allow a single selection, so the first index is the only one.
    const QModelIndexList selected = list->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return std::nullopt;
    return selected.first().row();
}

QVBoxLayout *add_frame(QVBoxLayout *column, QGroupBox *frame, int stretch)
{
    // The outer layout exists only to hold the margin around the frame, and takes the stretch on
    // the frame's behalf.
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
    // With a digit 8 pixels wide and no text margins, 50 characters give at most 50 * 8 + 8 = 408
    // pixels.
    entry->setMaximumWidth(chars * metrics.horizontalAdvance(QLatin1Char('0')) + margins.left()
                           + margins.right() + 8);
    // The minimum is 8 digits but never above the maximum: at 8 pixels a digit, a 5-character
    // entry has both at 48, not a minimum of 64.
    entry->setMinimumWidth(
        std::min(entry->maximumWidth(), 8 * metrics.horizontalAdvance(QLatin1Char('0'))));
    entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void set_height_in_lines(QListView *listbox, int lines)
{
    const QFontMetrics metrics(listbox->font());
    // Only a minimum, so the list can still grow. 12 lines with a line spacing of 16 and a frame
    // of 1 give 12 * 18 + 2 = 218 pixels.
    listbox->setMinimumHeight(lines * (metrics.lineSpacing() + 2) + 2 * listbox->frameWidth());
}

} // namespace trimora::layout
