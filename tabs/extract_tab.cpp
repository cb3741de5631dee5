#include "app/dialogs.h"
#include "app/main_window.h"
#include "common/paths.h"
#include "jobs/output_file.h"
#include "tabs/layout.h"
#include "tabs/range_entries.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace trimora {

void Trimora::build_extract_tab()
{
    build_range_tab(
        extract_tab, u"extract_"_s, u"Time Ranges"_s, extract_input_entry, extract_start,
        extract_end, extract_listbox, &Trimora::add_extract_range,
        [this](QVBoxLayout *options) {
            auto *single = new QRadioButton(u"Merge into single file"_s);
            single->setObjectName(u"extract_single_radio"_s);
            auto *multiple = new QRadioButton(u"Save as separate files"_s);
            multiple->setObjectName(u"extract_multiple_radio"_s);
            auto *group = new QButtonGroup(extract_tab);
            group->addButton(single);
            group->addButton(multiple);
            const auto show_mode = [single, multiple](const QString &mode) {
                single->setChecked(mode == u"single");
                multiple->setChecked(mode == u"multiple");
            };
            show_mode(extract_mode.value());
            connect(&extract_mode, &BoundText::changed, single, show_mode);
            connect(single, &QRadioButton::clicked, this, [this] {
                extract_mode.set(u"single"_s);
                toggle_extract_chapters();
            });
            connect(multiple, &QRadioButton::clicked, this, [this] {
                extract_mode.set(u"multiple"_s);
                toggle_extract_chapters();
            });

            extract_chapter_checkbox =
                new QCheckBox(u"Add chapters at each segment (MP4/MKV only)"_s);
            extract_chapter_checkbox->setObjectName(u"extract_chapter_checkbox"_s);
            add_chapters.bind(extract_chapter_checkbox);

            options->addWidget(single, 0, Qt::AlignLeft);
            QHBoxLayout *indented = layout::row();
            layout::add(indented, extract_chapter_checkbox, 30);
            indented->addStretch(1);
            options->addLayout(indented);
            options->addWidget(multiple, 0, Qt::AlignLeft);
        },
        &Trimora::execute_extract);
}

void Trimora::add_extract_range()
{
    add_range(extract_start, extract_end, extract_listbox,
              u"This may result in duplicate content in the output."_s);
}

void Trimora::execute_extract()
{
    if (is_processing)
        return;
    const std::optional<RangeJobStart> start =
        check_range_job(extract_listbox, u"Please add at least one time range."_s);
    if (!start)
        return;
    const QString &input = start->input;
    const QString &folder = start->folder;

    std::vector<TimeRange> ranges = sorted_by_start(ranges_of_entries(start->entries));
    const ExtractMode mode =
        extract_mode.value() == u"multiple" ? ExtractMode::separate : ExtractMode::joined;

    // FFmpeg would empty the input before reading it when an output name leads to it.
    if (const std::optional<QString> clash = output_onto_input(
            extract_output_paths(input, folder, mode == ExtractMode::separate, int(ranges.size())),
            input)) {
        dialogs.error(u"Error"_s, output_is_input_text(*clash));
        return;
    }

    if (mode == ExtractMode::separate) {
        QStringList existing;
        for (int n = 1; n <= int(ranges.size()); ++n) {
            const QString path = extract_part_output_path(input, folder, n);
            if (QFileInfo::exists(path))
                existing.append(file_name(path));
        }
        if (!existing.isEmpty()
            && !dialogs.ask_yes_no(u"Confirm Overwrite"_s,
                                   u"The following files already exist:\n\n"_s
                                       + existing.join(u'\n') + u"\n\nOverwrite?"_s))
            return;
    } else {
        const QString path = extract_single_output_path(input, folder);
        if (QFileInfo::exists(path)
            && !dialogs.ask_yes_no(u"Confirm Overwrite"_s, u"File already exists:\n"_s
                                                               + file_name(path)
                                                               + u"\n\nOverwrite?"_s))
            return;
    }
    if (!create_output_folder(folder))
        return;

    set_processing_state(true);
    set_status_message(u"Processing..."_s, 0);
    do_extract_process({input, folder, std::move(ranges), mode, add_chapters.value()});
}

void Trimora::do_extract_process(ExtractJobInputs inputs)
{
    start_job([inputs = std::move(inputs)](JobReporter &reporter, const Tools &tools) {
        return run_extract_job(inputs, reporter, tools);
    });
}

} // namespace trimora
