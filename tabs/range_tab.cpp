/*
 * Lays out a tab that edits a list of ranges, and checks what its job would start from. build
 * wires the buttons to the methods below; add_range turns the two text fields into one entry of
 * the model, and the view follows the model's signals. check_job reads the input file and folder
 * from the shared input panel and the seconds from the model, so the shown text is never parsed
 * back. build has to run before a removal, because it sets the view that remove_selected asks for
 * the row.
 */
#include "tabs/range_tab.h"

#include "app/dialogs.h"
#include "app/job_runner.h"
#include "app/player_link.h"
#include "tabs/input_panel.h"
#include "tabs/layout.h"
#include "timecode/timecode.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace trimora {

// QObject gets no parent here, so the tab widget does not own this object. services is a copied
// struct of references, so the objects behind it must outlive the tab.
RangeTab::RangeTab(QWidget *tab, Texts texts, const TabServices &services)
    : QObject()
    , tab(tab)
    , texts(std::move(texts))
    , services(services)
{
}

// The panels go into one column in the order of the calls. The finished Execute button is also
// handed to the runner.
void RangeTab::build(const std::function<void(QVBoxLayout *)> &build_options,
                     const std::function<void()> &execute)
{
    const QString &prefix = texts.prefix;
    auto *column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    services.inputs.build_input_frame(column, prefix);
    services.player.build_panel(column, prefix);

    auto *ranges = new QGroupBox(texts.ranges_title);
    ranges->setObjectName(prefix + u"ranges_frame"_s);
    QVBoxLayout *inner = layout::add_frame(column, ranges, 1);

    QHBoxLayout *range_row = layout::row();
    const auto add_time_field = [&](const QString &label, BoundText &value, const QString &name,
                                    const QString &accessible) {
        layout::add(range_row, new QLabel(label), 5);
        layout::add_entry(range_row, value, name, accessible, 15);
        auto *set_current =
            layout::add_button(range_row, u"Set Current"_s, name + u"_set_current_button"_s, 2);
        // value refers to the member start or end, so it is still valid after build returns; the
        // position is read anew at each click.
        connect(set_current, &QPushButton::clicked, this,
                [this, &value] { value.set(services.player.current_position().value()); });
    };
    add_time_field(u"Start:"_s, start, prefix + u"start"_s, u"Start"_s);
    add_time_field(u"End:"_s, end, prefix + u"end"_s, u"End"_s);
    connect(layout::add_button(range_row, u"Add Range"_s, prefix + u"add_range_button"_s, 10),
            &QPushButton::clicked, this, &RangeTab::add_range);
    range_row->addStretch(1);
    layout::add_row(inner, range_row, 5, 5);

    view = layout::add_list(inner, &model, prefix + u"listbox"_s, texts.ranges_title, 8);

    QHBoxLayout *button_row = layout::row();
    connect(layout::add_button(button_row, u"Remove Selected"_s, prefix + u"remove_button"_s, 5),
            &QPushButton::clicked, this, &RangeTab::remove_selected);
    connect(layout::add_button(button_row, u"Clear All"_s, prefix + u"clear_button"_s, 5),
            &QPushButton::clicked, this, &RangeTab::clear);
    button_row->addStretch(1);
    layout::add_row(inner, button_row, 5, 5);

    auto *output = new QGroupBox(u"Output Settings"_s);
    output->setObjectName(prefix + u"output_frame"_s);
    QVBoxLayout *options = layout::add_frame(column, output);
    // Called before the folder row is added, which places the tab's own options above it.
    build_options(options);
    layout::add_row(options, services.inputs.build_output_folder_row(prefix, true), 5, 5);

    auto *execute_button = new QPushButton(u"Execute"_s);
    execute_button->setObjectName(prefix + u"execute_button"_s);
    // The connection keeps its own copy of execute, so the caller's function object may go away,
    // but whatever it captured by reference may not. With this as context, the connection ends
    // when the RangeTab is destroyed.
    connect(execute_button, &QPushButton::clicked, this, execute);
    layout::add_centred(column, execute_button);
    services.runner.add_execute_button(execute_button);
}

// Leaves the model and both fields untouched on every refusal, including a No to the overlap
// question, so the typed times can be corrected.
void RangeTab::add_range()
{
    const QString start_text = start.value().trimmed();
    const QString end_text = end.value().trimmed();
    if (start_text.isEmpty() || end_text.isEmpty()) {
        services.dialogs.warning(u"Warning"_s, u"Please set both start and end times."_s);
        return;
    }
    if (!validate_time_format(start_text)) {
        services.dialogs.error(u"Error"_s, u"Invalid start time format: "_s + start_text
                                               + u"\nExpected format: HH:MM:SS.mmm"_s);
        return;
    }
    if (!validate_time_format(end_text)) {
        services.dialogs.error(u"Error"_s, u"Invalid end time format: "_s + end_text
                                               + u"\nExpected format: HH:MM:SS.mmm"_s);
        return;
    }
    // Keeps both forms: the seconds serve the comparisons and the job, the trimmed texts serve the
    // list and the question. Typing 00:00:05.000 and 00:00:08.000 gives the range 5 to 8 with
    // those two texts beside it. The formats were checked above, before the conversion.
    const RangeListModel::Entry entry{
        {time_to_seconds(start_text), time_to_seconds(end_text)}, start_text, end_text};
    // Equal times are refused too, so no empty range is added here.
    if (entry.range.end <= entry.range.start) {
        services.dialogs.error(u"Error"_s, u"End time must be greater than start time."_s);
        return;
    }
    // ranges() keeps the list's order, so the index found in it also fits entries() below. At most
    // one question is asked, naming a single listed range, and a Yes adds the new one whatever
    // else it overlaps.
    if (const std::optional<size_t> overlapped = first_overlap(model.ranges(), entry.range)) {
        const QString question = u"The new range ("_s + RangeListModel::text(entry)
                                 + u") overlaps with an existing range ("_s
                                 + RangeListModel::text(model.entries()[*overlapped]) + u").\n\n"_s
                                 + texts.overlap_sentence + u"\n\nDo you want to add it anyway?"_s;
        if (!services.dialogs.ask_yes_no(u"Overlapping Range Detected"_s, question))
            return;
    }
    model.append(entry);
    start.set(QString());
    end.set(QString());
}

void RangeTab::remove_selected()
{
    // Without a selected row nothing happens, so a click on the button with nothing selected is
    // harmless.
    if (const std::optional<int> row = layout::selected_row(view)) {
        model.remove(*row);
        // Drops any selection the view moved to a neighbouring row, so a second click does not
        // remove that one as well.
        view->clearSelection();
    }
}

void RangeTab::clear()
{
    model.clear();
}

// The first failing check shows its box and ends the method, so a caller that gets nothing back
// has no message of its own to add. The path is only tested for existence here, not for being a
// readable video.
std::optional<RangeTab::JobStart> RangeTab::check_job() const
{
    const QString input = services.inputs.input_file();
    if (input.isEmpty() || !QFileInfo::exists(input)) {
        services.dialogs.error(u"Error"_s, u"Please select a valid input file."_s);
        return std::nullopt;
    }
    if (model.rowCount() == 0) {
        services.dialogs.error(u"Error"_s, texts.no_range_text);
        return std::nullopt;
    }
    // Taken as entered: a folder of blanks is not empty and passes this check.
    const QString folder = services.inputs.output_folder();
    if (folder.isEmpty()) {
        services.dialogs.error(u"Error"_s, u"Please select an output folder."_s);
        return std::nullopt;
    }
    // The ranges are a copy, so later edits of the list do not reach a job started from them.
    return JobStart{input, folder, model.ranges()};
}

} // namespace trimora
