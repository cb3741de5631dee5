/*
 * Fills a shared range tab with one chapter option and a start action, and turns the tab's state
 * into a delete job. The start action goes through its checks in order, each able to end it, and
 * only then marks the runner as processing and hands it the job.
 */
#include "tabs/delete_tab.h"

#include "app/dialogs.h"
#include "app/job_runner.h"
#include "app/status_line.h"
#include "common/paths.h"
#include "jobs/delete_job.h"
#include "jobs/output_file.h"
#include "tabs/input_panel.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace trimora {

DeleteTab::DeleteTab(QWidget *tab, const TabServices &services)
    : QObject()
    , services(services)
    , range_tab(tab,
                {u"delete_"_s, u"Delete Ranges"_s, u"This may result in unexpected output."_s,
                 u"Please add at least one time range to delete."_s},
                services)
{
    range_tab.build(
        [this](QVBoxLayout *options) {
            auto *chapters = new QCheckBox(u"Add chapters at each segment (MP4/MKV only)"_s);
            chapters->setObjectName(u"delete_chapter_checkbox"_s);
            add_chapters.bind(chapters);
            options->addWidget(chapters, 0, Qt::AlignLeft);
        },
        [this] { execute_delete(); });
}

void DeleteTab::execute_delete()
{
    // While a job is being processed, a further start ends here without a message.
    if (services.runner.processing())
        return;
    const std::optional<RangeTab::JobStart> start = range_tab.check_job();
    if (!start)
        return;
    const QString &input = start->input;
    const QString &folder = start->folder;

    const QString output = delete_output_path(input, folder);
    // FFmpeg would empty the input before reading it when the output name leads to it.
    if (same_file(output, input)) {
        services.dialogs.error(u"Error"_s, output_is_input_text(output));
        return;
    }
    // Asked only after the same-file check, so the user is never offered to overwrite the input
    // itself.
    if (QFileInfo::exists(output)
        && !services.dialogs.ask_yes_no(u"Confirm Overwrite"_s, u"File already exists:\n"_s
                                                                    + file_name(output)
                                                                    + u"\n\nOverwrite?"_s))
        return;
    // Comes after the overwrite question, so declining it creates no folder.
    if (!services.inputs.create_output_folder(folder))
        return;

    // Set once no early return is left, since a return after it would leave the runner marked as
    // processing with no job started.
    services.runner.set_processing(true);
    services.status.set_message(u"Processing..."_s, 0);
    DeleteJobInputs job{input, folder, start->ranges, add_chapters.value()};
    // The closure owns its inputs and captures neither the tab nor its widgets, so later edits
    // there don't reach this job.
    services.runner.start([job = std::move(job)](JobReporter &reporter, const Tools &tools) {
        return run_delete_job(job, reporter, tools);
    });
}

} // namespace trimora
