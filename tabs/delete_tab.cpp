#include "app/dialogs.h"
#include "app/main_window.h"
#include "common/paths.h"
#include "jobs/output_file.h"
#include "tabs/layout.h"
#include "tabs/range_entries.h"
#include "timecode/timecode.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace trimora {

void Trimora::build_delete_tab()
{
    build_range_tab(
        delete_tab, u"delete_"_s, u"Delete Ranges"_s, delete_input_entry, delete_start, delete_end,
        delete_listbox, &Trimora::add_delete_range,
        [this](QVBoxLayout *options) {
            auto *chapters = new QCheckBox(u"Add chapters at each segment (MP4/MKV only)"_s);
            chapters->setObjectName(u"delete_chapter_checkbox"_s);
            add_chapters_delete.bind(chapters);
            options->addWidget(chapters, 0, Qt::AlignLeft);
        },
        &Trimora::execute_delete);
}

void Trimora::add_delete_range()
{
    add_range(delete_start, delete_end, delete_listbox, u"This may result in unexpected output."_s);
}

void Trimora::execute_delete()
{
    if (is_processing)
        return;
    const std::optional<RangeJobStart> start =
        check_range_job(delete_listbox, u"Please add at least one time range to delete."_s);
    if (!start)
        return;
    const QString &input = start->input;
    const QString &folder = start->folder;

    const QString output = delete_output_path(input, folder);
    // FFmpeg would empty the input before reading it when the output name leads to it.
    if (same_file(output, input)) {
        dialogs.error(u"Error"_s, output_is_input_text(output));
        return;
    }
    if (QFileInfo::exists(output)
        && !dialogs.ask_yes_no(u"Confirm Overwrite"_s, u"File already exists:\n"_s
                                                           + file_name(output)
                                                           + u"\n\nOverwrite?"_s))
        return;
    if (!create_output_folder(folder))
        return;

    // The job sorts them.
    std::vector<TimeRange> ranges = ranges_of_entries(start->entries);

    set_processing_state(true);
    set_status_message(u"Processing..."_s, 0);
    do_delete_process({input, folder, std::move(ranges), add_chapters_delete.value()});
}

void Trimora::do_delete_process(DeleteJobInputs inputs)
{
    start_job([inputs = std::move(inputs)](JobReporter &reporter, const Tools &tools) {
        return run_delete_job(inputs, reporter, tools);
    });
}

} // namespace trimora
