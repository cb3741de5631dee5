#pragma once

#include <QString>

class QBoxLayout;
class QGroupBox;
class QHBoxLayout;
class QLayout;
class QLineEdit;
class QListView;
class QVBoxLayout;
class QWidget;

namespace trimora {

// The filters of the dialogs that choose video files.
const QString &video_dialog_filters();

} // namespace trimora

namespace trimora::layout {

// Distances are in pixels; "padx" puts that much space on both sides of a widget, as
// the rows of the tabs are laid out.

// A row without spacing of its own, with `above` and `below` around it.
QHBoxLayout *row();
void add(QBoxLayout *row, QWidget *widget, int padx);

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
