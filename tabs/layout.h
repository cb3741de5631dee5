#pragma once

#include <QString>

#include <optional>

class QBoxLayout;
class QGroupBox;
class QHBoxLayout;
class QLayout;
class QLineEdit;
class QAbstractItemModel;
class QListView;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace trimora {
class BoundText;
}

namespace trimora::layout {

// Distances are in pixels; "padx" puts that much space on both sides of a widget, as
// the rows of the tabs are laid out.

// A row without spacing of its own, with `above` and `below` around it.
QHBoxLayout *row();
void add(QBoxLayout *row, QWidget *widget, int padx);

// An entry bound to the value, chars characters wide, with the object and accessible
// names, added to the row with 5 on both sides.
QLineEdit *add_entry(QBoxLayout *row, BoundText &value, const QString &name,
                     const QString &accessible_name, int chars);

// A button with the text and object name, added to the row as add() does.
QPushButton *add_button(QBoxLayout *row, const QString &text, const QString &name, int padx);

// A list of single rows over the model, lines high, named and with its accessible name.
QListView *add_list(QVBoxLayout *column, QAbstractItemModel *model, const QString &name,
                    const QString &accessible_name, int lines);

// The row selected in the list, if any.
std::optional<int> selected_row(const QListView *list);

// A titled frame with an inner margin of 10, placed in the tab's column with 10 left and
// right and 5 above and below. The frame's own column is returned.
QVBoxLayout *add_frame(QVBoxLayout *column, QGroupBox *frame, int stretch = 0);

// Puts a row into a frame's column with space above and below it.
void add_row(QVBoxLayout *column, QLayout *row, int above, int below);

// The tab's Execute button, centred with 10 above and below.
void add_centred(QVBoxLayout *column, QWidget *button);

// Widths in characters and heights in lines of the widget's own font.
void set_width_in_chars(QLineEdit *entry, int chars);
void set_height_in_lines(QListView *listbox, int lines);

} // namespace trimora::layout
