/*
 * Builds the controls for cutting time ranges out of one input and starts the job that does it.
 * The constructor gives range_tab.build two callbacks: one adds the option widgets, the other
 * calls execute_extract. The two radio buttons write `separate`, which then decides the chapter
 * box's state, which output names are checked and the job's mode. execute_extract runs its checks
 * and questions first, and turns the processing state on only when none of them has ended it.
 */
#include "tabs/extract_tab.h"

#include "app/dialogs.h"
#include "app/job_runner.h"
#include "app/status_line.h"
#include "common/paths.h"
#include "jobs/extract_job.h"
#include "jobs/output_file.h"
#include "tabs/input_panel.h"
#include "tabs/layout.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace trimora {

ExtractTab::ExtractTab(QWidget *tab, const TabServices &services)
    : QObject()
    , tab(tab)
    , services(services)
    , range_tab(tab,
                {u"extract_"_s, u"Time Ranges"_s,
                 u"This may result in duplicate content in the output."_s,
                 u"Please add at least one time range."_s},
                services)
{
    range_tab.build(
        [this](QVBoxLayout *options) {
            auto *single = new QRadioButton(u"Merge into single file"_s);
            single->setObjectName(u"extract_single_radio"_s);
            // Matches the initial `separate = false`; the two must agree, since nothing reads the
            // button itself.
            single->setChecked(true);
            auto *multiple = new QRadioButton(u"Save as separate files"_s);
            multiple->setObjectName(u"extract_multiple_radio"_s);
            // `this->tab` is the member: plain `tab` would name the constructor's parameter, which
            // this lambda does not capture.
            auto *group = new QButtonGroup(this->tab);
            group->addButton(single);
            group->addButton(multiple);
            // clicked, unlike toggled, is not emitted by setChecked, so code that checks a button
            // must also set `separate`. It also keeps toggle_extract_chapters from running while
            // chapter_checkbox is still null.
            connect(single, &QRadioButton::clicked, this, [this] {
                separate = false;
                toggle_extract_chapters();
            });
            connect(multiple, &QRadioButton::clicked, this, [this] {
                separate = true;
                toggle_extract_chapters();
            });

            chapter_checkbox = new QCheckBox(u"Add chapters at each segment (MP4/MKV only)"_s);
            chapter_checkbox->setObjectName(u"extract_chapter_checkbox"_s);
            add_chapters.bind(chapter_checkbox);

            options->addWidget(single, 0, Qt::AlignLeft);
            QHBoxLayout *indented = layout::row();
            layout::add(indented, chapter_checkbox, 30);
            indented->addStretch(1);
            options->addLayout(indented);
            options->addWidget(multiple, 0, Qt::AlignLeft);
        },
        [this] { execute_extract(); });
}

void ExtractTab::toggle_extract_chapters()
{
    // The box is only greyed out: its tick is kept for a return to one file, and execute_extract
    // passes the value on in either mode.
    chapter_checkbox->setEnabled(!separate);
}

void ExtractTab::execute_extract()
{
    if (services.runner.processing())
        return;
    const std::optional<RangeTab::JobStart> start = range_tab.check_job();
    if (!start)
        return;
    const QString &input = start->input;
    const QString &folder = start->folder;
    // The number of parts: 3 ranges give the output names of parts 1 to 3.
    const int count = int(start->ranges.size());

    // FFmpeg would empty the input before reading it when an output name leads to it.
    if (const std::optional<QString> clash =
            output_onto_input(extract_output_paths(input, folder, separate, count), input)) {
        services.dialogs.error(u"Error"_s, output_is_input_text(*clash));
        return;
    }

    // All the names already taken are gathered first, so that one question covers them, however
    // many parts exist.
    if (separate) {
        QStringList existing;
        for (int n = 1; n <= count; ++n) {
            const QString path = extract_part_output_path(input, folder, n);
            if (QFileInfo::exists(path))
                existing.append(file_name(path));
        }
        if (!existing.isEmpty()
            && !services.dialogs.ask_yes_no(u"Confirm Overwrite"_s,
                                            u"The following files already exist:\n\n"_s
                                                + existing.join(u'\n') + u"\n\nOverwrite?"_s))
            return;
    } else {
        const QString path = extract_single_output_path(input, folder);
        if (QFileInfo::exists(path)
            && !services.dialogs.ask_yes_no(u"Confirm Overwrite"_s, u"File already exists:\n"_s
                                                                        + file_name(path)
                                                                        + u"\n\nOverwrite?"_s))
            return;
    }
    // Comes after the questions, so that a "No" creates no folder.
    if (!services.inputs.create_output_folder(folder))
        return;

    services.runner.set_processing(true);
    services.status.set_message(u"Processing..."_s, 0);
    // The job gets the ranges by start time and not in list order: 40-50 listed before 10-20 is
    // handed over as 10-20, 40-50.
    ExtractJobInputs job{input, folder, sorted_by_start(start->ranges),
                         separate ? ExtractMode::separate : ExtractMode::joined,
                         add_chapters.value()};
    services.runner.start([job = std::move(job)](JobReporter &reporter, const Tools &tools) {
        return run_extract_job(job, reporter, tools);
    });
}

} // namespace trimora
