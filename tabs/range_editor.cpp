/*
 * Builds the widgets of a tab that edits a list of time ranges and handles what they do, for
 * whichever tab passes in its fields, list and handlers. Here the ranges live only as the list
 * widget's text: add_range checks the two fields and writes "start - end", and later overlap
 * checks split that text again. check_range_job hands the same texts on once the input file, the
 * list and the output folder have passed. The builder has to run first, since it creates the list
 * that the other methods are given.
 */
#include "app/dialogs.h"
#include "app/main_window.h"
#include "tabs/layout.h"
#include "timecode/timecode.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace trimora {

// Appends the panels to one column, so the order of the calls is the order on screen. listbox is a
// reference to the caller's pointer, which is filled in here.
void Trimora::build_range_tab(QWidget *tab, const QString &prefix, const QString &ranges_title,
                              QLineEdit *&input_entry, BoundText &start, BoundText &end,
                              QListWidget *&listbox, void (Trimora::*add_range_handler)(),
                              const std::function<void(QVBoxLayout *)> &build_options,
                              void (Trimora::*execute_handler)())
{
    auto *column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    build_input_panel(column, prefix, input_entry);
    build_player_panel(column, prefix);

    auto *ranges = new QGroupBox(ranges_title);
    ranges->setObjectName(prefix + u"ranges_frame"_s);
    QVBoxLayout *inner = layout::add_frame(column, ranges, 1);

    QHBoxLayout *range_row = layout::row();
    const auto add_time_field = [&](const QString &label, BoundText &value, const QString &name,
                                    const QString &accessible) {
        layout::add(range_row, new QLabel(label), 5);
        auto *entry = new QLineEdit;
        entry->setObjectName(name);
        entry->setAccessibleName(accessible);
        layout::set_width_in_chars(entry, 15);
        value.bind(entry);
        layout::add(range_row, entry, 5);
        auto *set_current = new QPushButton(u"Set Current"_s);
        set_current->setObjectName(name + u"_set_current_button"_s);
        // value names the caller's start or end field, not a local, so the handler works after
        // this method returns for as long as that field lives. current_position is read at the
        // click, not now.
        connect(set_current, &QPushButton::clicked, this,
                [this, &value] { value.set(current_position.value()); });
        layout::add(range_row, set_current, 2);
    };
    add_time_field(u"Start:"_s, start, prefix + u"start"_s, u"Start"_s);
    add_time_field(u"End:"_s, end, prefix + u"end"_s, u"End"_s);
    auto *add_button = new QPushButton(u"Add Range"_s);
    add_button->setObjectName(prefix + u"add_range_button"_s);
    connect(add_button, &QPushButton::clicked, this, add_range_handler);
    layout::add(range_row, add_button, 10);
    range_row->addStretch(1);
    layout::add_row(inner, range_row, 5, 5);

    listbox = new QListWidget;
    listbox->setObjectName(prefix + u"listbox"_s);
    listbox->setAccessibleName(ranges_title);
    listbox->setSelectionMode(QAbstractItemView::SingleSelection);
    layout::set_height_in_lines(listbox, 8);
    inner->addSpacing(5);
    inner->addWidget(listbox, 1);
    inner->addSpacing(5);

    QHBoxLayout *button_row = layout::row();
    auto *remove = new QPushButton(u"Remove Selected"_s);
    remove->setObjectName(prefix + u"remove_button"_s);
    // A copy of the pointer for the handlers below: listbox is a reference to the caller's
    // variable, while the buttons should keep to the widget made here.
    QListWidget *list = listbox;
    connect(remove, &QPushButton::clicked, this, [this, list] { remove_selected(list); });
    layout::add(button_row, remove, 5);
    auto *clear = new QPushButton(u"Clear All"_s);
    clear->setObjectName(prefix + u"clear_button"_s);
    connect(clear, &QPushButton::clicked, list, &QListWidget::clear);
    layout::add(button_row, clear, 5);
    button_row->addStretch(1);
    layout::add_row(inner, button_row, 5, 5);

    auto *output = new QGroupBox(u"Output Settings"_s);
    output->setObjectName(prefix + u"output_frame"_s);
    QVBoxLayout *options = layout::add_frame(column, output);
    // Runs before the folder row is added, so the tab's own options stand above it.
    build_options(options);
    layout::add_row(options, build_output_folder_row(prefix, true), 5, 5);

    auto *execute = new QPushButton(u"Execute"_s);
    execute->setObjectName(prefix + u"execute_button"_s);
    connect(execute, &QPushButton::clicked, this, execute_handler);
    layout::add_centred(column, execute);
    execute_buttons.append(execute);
}

// Every refusal returns before the list or the fields change, so the user can correct what was
// typed. The fields are emptied only once the range is listed.
void Trimora::add_range(BoundText &start_field, BoundText &end_field, QListWidget *listbox,
                        const QString &overlap_sentence)
{
    const QString start = start_field.value().trimmed();
    const QString end = end_field.value().trimmed();
    if (start.isEmpty() || end.isEmpty()) {
        dialogs.warning(u"Warning"_s, u"Please set both start and end times."_s);
        return;
    }
    if (!validate_time_format(start)) {
        dialogs.error(u"Error"_s, u"Invalid start time format: "_s + start
                                      + u"\nExpected format: HH:MM:SS.mmm"_s);
        return;
    }
    if (!validate_time_format(end)) {
        dialogs.error(u"Error"_s,
                      u"Invalid end time format: "_s + end + u"\nExpected format: HH:MM:SS.mmm"_s);
        return;
    }
    // Converted only after both formats have passed. Equal times are refused below as well, so a
    // range added here has a length above zero.
    const double start_s = time_to_seconds(start);
    const double end_s = time_to_seconds(end);
    if (end_s <= start_s) {
        dialogs.error(u"Error"_s, u"End time must be greater than start time."_s);
        return;
    }

    for (int i = 0; i < listbox->count(); ++i) {
        // An entry that does not split into two pieces takes no part in the overlap check.
        const QStringList pieces = listbox->item(i)->text().split(u" - "_s);
        if (pieces.size() != 2)
            continue;
        const QString listed_start = pieces[0].trimmed();
        const QString listed_end = pieces[1].trimmed();
        // Ranges that only touch count as apart: against a listed 5 to 10 seconds, a new 10 to 15
        // passes because 10 >= 10, while 8 to 12 fails both tests and leads to the question.
        const bool apart =
            end_s <= time_to_seconds(listed_start) || start_s >= time_to_seconds(listed_end);
        if (apart)
            continue;
        const QString question = u"The new range ("_s + start + u" - "_s + end
                                 + u") overlaps with an existing range ("_s + listed_start
                                 + u" - "_s + listed_end + u").\n\n"_s + overlap_sentence
                                 + u"\n\nDo you want to add it anyway?"_s;
        if (!dialogs.ask_yes_no(u"Overlapping Range Detected"_s, question))
            return;
        // One Yes is enough: the question names the first overlapping entry in list order, and
        // later entries are not looked at.
        break;
    }

    listbox->addItem(start + u" - "_s + end);
    start_field.set(QString());
    end_field.set(QString());
}

// Stops at the first check that fails, so the user sees one box at a time, and an empty optional
// means that the box has already been shown.
std::optional<Trimora::RangeJobStart> Trimora::check_range_job(QListWidget *listbox,
                                                               const QString &no_range_text)
{
    const QString input = input_file.value();
    if (input.isEmpty() || !QFileInfo::exists(input)) {
        dialogs.error(u"Error"_s, u"Please select a valid input file."_s);
        return std::nullopt;
    }
    if (listbox->count() == 0) {
        dialogs.error(u"Error"_s, no_range_text);
        return std::nullopt;
    }
    // Used as entered, blanks included.
    const QString folder = output_folder.value();
    if (folder.isEmpty()) {
        dialogs.error(u"Error"_s, u"Please select an output folder."_s);
        return std::nullopt;
    }
    // Copied out, so the job's entries do not change when the list widget is edited later.
    QStringList entries;
    for (int i = 0; i < listbox->count(); ++i)
        entries.append(listbox->item(i)->text());
    return RangeJobStart{input, folder, entries};
}

void Trimora::toggle_extract_chapters()
{
    // Only the enabled state changes; the box keeps its tick when the mode is no longer "single".
    extract_chapter_checkbox->setEnabled(extract_mode.value() == u"single");
}

void Trimora::remove_selected(QListWidget *listbox)
{
    const QList<QListWidgetItem *> selected = listbox->selectedItems();
    if (selected.isEmpty())
        return;
    // takeItem detaches the item and leaves its ownership to the caller, hence the delete. The
    // list allows a single selection, so first() is all of it.
    delete listbox->takeItem(listbox->row(selected.first()));
    listbox->clearSelection();
}

} // namespace trimora
