/*
 * Builds the Merge tab's widgets and carries a list of video files through to one merge job. The
 * dialog and a drop meet in add_merge_candidates, which skips duplicates, sorts the list and has
 * the new files probed in the background, with the results landing in known_probes. execute_merge
 * makes its first refusals on the UI thread and then probes on a worker with a copy of
 * known_probes; finish_execute_merge compares the files, asks the questions and starts the job.
 * Background lambdas work on copies and leave all use of the tab to a second lambda they return.
 * Once processing is set, a path that starts no job has to reset it.
 */
#include "tabs/merge_tab.h"

#include "app/dialogs.h"
#include "app/job_runner.h"
#include "app/status_line.h"
#include "common/paths.h"
#include "media/probe_error.h"
#include "media/stream_probe.h"
#include "tabs/input_panel.h"
#include "tabs/layout.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

using namespace Qt::StringLiterals;

namespace trimora {

MergeTab::MergeTab(QWidget *tab, const TabServices &services)
    : QObject()
    , services(services)
{
    auto *column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *files = new QGroupBox(u"Files to Merge"_s);
    files->setObjectName(u"merge_files_frame"_s);
    QVBoxLayout *inner = layout::add_frame(column, files, 1);
    view = layout::add_list(inner, &model, u"merge_listbox"_s, u"Files to Merge"_s, 12);
    // Drag and drop events of a scrolling view go to its viewport, so both the drop setting and
    // the event filter belong there and not on the view itself.
    view->viewport()->setAcceptDrops(true);
    view->viewport()->installEventFilter(this);

    QHBoxLayout *buttons = layout::row();
    // The handler is a template parameter because every lambda has a type of its own. With this as
    // the context object, the connections end when the tab object is destroyed.
    const auto add_button = [&](const QString &text, const QString &name, auto handler) {
        connect(layout::add_button(buttons, text, name, 5), &QPushButton::clicked, this, handler);
    };
    add_button(u"Add Files..."_s, u"merge_add_files_button"_s, [this] { add_merge_files(); });
    add_button(u"Remove Selected"_s, u"merge_remove_button"_s, [this] { remove_selected(); });
    add_button(u"Move Up"_s, u"merge_move_up_button"_s, [this] { move_item(-1); });
    add_button(u"Move Down"_s, u"merge_move_down_button"_s, [this] { move_item(1); });
    add_button(u"Clear All"_s, u"merge_clear_button"_s, [this] { model.clear(); });
    buttons->addStretch(1);
    layout::add_row(inner, buttons, 5, 5);

    auto *output = new QGroupBox(u"Output Settings"_s);
    output->setObjectName(u"merge_output_frame"_s);
    QVBoxLayout *options = layout::add_frame(column, output);
    auto *chapters = new QCheckBox(u"Add chapters at each file (MP4/MKV only)"_s);
    chapters->setObjectName(u"merge_chapter_checkbox"_s);
    add_chapters.bind(chapters);
    options->addWidget(chapters, 0, Qt::AlignLeft);
    layout::add_row(options, services.inputs.build_output_folder_row(u"merge_"_s, false), 5, 5);

    QHBoxLayout *name_row = layout::row();
    layout::add(name_row, new QLabel(u"Output Filename:"_s), 5);
    layout::add_entry(name_row, output_name, u"merge_output_name"_s, u"Output Filename"_s, 50);
    name_row->addStretch(1);
    layout::add_row(options, name_row, 5, 5);

    auto *execute = new QPushButton(u"Execute"_s);
    execute->setObjectName(u"merge_execute_button"_s);
    connect(execute, &QPushButton::clicked, this, &MergeTab::execute_merge);
    layout::add_centred(column, execute);
    // Registering the button lets the runner switch it off while a job or its checks are under
    // way.
    services.runner.add_execute_button(execute);
}

void MergeTab::add_merge_files()
{
    add_merge_candidates(
        services.dialogs.open_files(u"Select Files to Merge"_s, video_dialog_filters()));
}

void MergeTab::on_drop_merge(const QStringList &paths)
{
    // Non-local drops arrive as empty paths and fall out here. The rest are brought to their
    // normal form because the list compares paths as plain strings when it looks for duplicates.
    QStringList candidates;
    for (const QString &path : paths)
        if (!path.isEmpty() && QFileInfo::exists(path) && is_video_extension(extension(path)))
            candidates.append(normal_form(path));
    add_merge_candidates(candidates);
}

// An empty candidate list passes through without any effect: no probe, no box, no sort and no new
// output name.
void MergeTab::add_merge_candidates(const QStringList &candidates)
{
    // Read before the loop appends anything; afterwards an empty list could no longer be told from
    // a filled one.
    const bool was_empty = model.rowCount() == 0;
    QStringList duplicates;
    QStringList added;
    for (const QString &candidate : candidates) {
        // The check runs against the list as it grows, so a path given twice in one batch counts
        // too: a, b, a on an empty list adds a and b and reports a as a duplicate.
        if (model.contains(candidate)) {
            duplicates.append(file_name(candidate));
        } else {
            model.append(candidate);
            added.append(candidate);
        }
    }
    // Probed now, while the user goes on, so that Execute finds them known. A file that is
    // no regular one could keep the probe waiting, and is left to Execute to refuse.
    QStringList to_probe = added;
    to_probe.removeIf([](const QString &file) { return input_file_problem(file).has_value(); });
    if (!to_probe.isEmpty())
        services.runner.run_in_background(
            [tab = this, to_probe, tools = services.runner.tools()]() -> std::function<void()> {
                // The capture's initialiser does the probing as this inner lambda is created,
                // which is still on the worker. Only keep_probes is left for the UI thread.
                return
                    [tab, probed = probe_and_stamp(to_probe, tools)] { tab->keep_probes(probed); };
            });

    if (!duplicates.isEmpty()) {
        QString text = u"The following files are already in the list and were skipped:\n\n"_s
                       + duplicates.mid(0, 5).join(u'\n');
        // At most five names are shown: seven duplicates give five names and "... and 2 more".
        if (duplicates.size() > 5)
            text += u"\n... and %1 more"_s.arg(duplicates.size() - 5);
        services.dialogs.warning(u"Duplicate Files"_s, text);
    }
    // Sorts the whole list, so an order made with Move Up and Move Down is lost once a new file is
    // added. A batch of duplicates alone leaves it as it was.
    if (!added.isEmpty())
        sort_merge_listbox();
    // Only the first files put into an empty list suggest a name; later additions leave what the
    // user typed. This has to follow the sort, as the name comes from the file now on top: b.MP4
    // and a.MP4 give a_merged.mp4.
    if (was_empty && model.rowCount() > 0) {
        const QString first = model.paths().first();
        output_name.set(stem(first) + u"_merged"_s + extension(first).toLower());
    }
}

void MergeTab::keep_probes(const StampedProbes &probed)
{
    // Only what is listed is kept, so that the probes do not outgrow the list.
    std::erase_if(known_probes, [this](const auto &entry) { return !model.contains(entry.first); });
    // A file may have been removed from the list while its probe ran, so each one is checked
    // again. A newer probe replaces the older one of the same file.
    for (const auto &[file, probe] : probed)
        if (model.contains(file))
            known_probes.insert_or_assign(file, probe);
}

void MergeTab::sort_merge_listbox()
{
    model.sort_by_file_name();
}

void MergeTab::remove_selected()
{
    if (const std::optional<int> row = layout::selected_row(view)) {
        model.remove(*row);
        // With nothing selected, another click on Remove Selected does nothing until the user
        // picks a row.
        view->clearSelection();
    }
}

void MergeTab::move_item(int direction)
{
    const std::optional<int> row = layout::selected_row(view);
    if (!row)
        return;
    const int target = *row + direction;
    // The model refuses a target outside the list: moving row 0 up asks for -1, and the selection
    // then stays as it is.
    if (!model.move(*row, target))
        return;
    // The selection follows the file to its new row, so that repeated clicks keep moving the same
    // file.
    view->clearSelection();
    view->setCurrentIndex(model.index(target));
    view->selectionModel()->select(model.index(target), QItemSelectionModel::Select);
}

void MergeTab::execute_merge()
{
    // This is a public method, so it checks for itself and does not rely on the button being off.
    if (services.runner.processing())
        return;
    if (model.rowCount() < 2) {
        services.dialogs.error(u"Error"_s, u"Please add at least 2 files to merge."_s);
        return;
    }
    const QString folder = services.inputs.output_folder();
    if (folder.isEmpty()) {
        services.dialogs.error(u"Error"_s, u"Please select an output folder."_s);
        return;
    }
    // The trimmed name is also the one the job gets; a name of blanks alone is refused.
    const QString name = output_name.value().trimmed();
    if (name.isEmpty()) {
        services.dialogs.error(u"Error"_s, u"Please enter an output filename."_s);
        return;
    }
    // A copy, so that changes to the list during the probing do not reach this job.
    const QStringList files = model.paths();
    // A pipe or a device would keep the probes below waiting.
    for (const QString &file : std::as_const(files)) {
        if (const std::optional<QString> problem = input_file_problem(file)) {
            services.dialogs.error(u"Error"_s, *problem);
            return;
        }
    }

    // FFmpeg would truncate an input that is also its output before reading it.
    const QString output = merge_output_path(folder, name);
    for (const QString &file : std::as_const(files)) {
        if (same_file(file, output)) {
            services.dialogs.error(u"Error"_s, output_is_merge_input_text(file));
            return;
        }
    }

    // One FFprobe per file can take long on many or slow files: the probes run off the
    // window's thread, and the processing state keeps every Execute button off meanwhile.
    services.runner.set_processing(true);
    services.status.set_message(u"Checking files..."_s, 0);
    services.runner.run_in_background(
        [tab = this, tools = services.runner.tools(), known = known_probes,
         inputs = MergeJobInputs{
             files, folder, name, add_chapters.value(), {}}]() -> std::function<void()> {
            std::vector<MediaStreams> probed;
            qsizetype failed = -1;
            try {
                for (std::optional<MediaStreams> &media :
                     probe_merge_files(inputs.files, tools, known)) {
                    // A file without a video stream counts as failed, just like one that gave no
                    // result.
                    if (!media || !media->video_info()) {
                        // Every earlier file added one entry, so the count is this file's index:
                        // if the second of three fails, probed holds one entry and failed is 1.
                        failed = qsizetype(probed.size()); // the first file that fails
                        break;
                    }
                    probed.push_back(std::move(*media));
                }
            } catch (const ProbeError &e) {
                // FFprobe itself failed: no file is to blame.
                return [tab, problem = QString::fromUtf8(e.what())] {
                    tab->services.runner.set_processing(false);
                    tab->services.status.set_message(StatusLine::ready_text, 0);
                    tab->services.dialogs.error(u"Error"_s, problem);
                };
            }
            return [tab, inputs, probed, failed] {
                tab->finish_execute_merge(inputs, probed, failed);
            };
        });
}

void MergeTab::finish_execute_merge(MergeJobInputs inputs, const std::vector<MediaStreams> &probed,
                                    qsizetype failed_index)
{
    // For the exits that start no job. Errors call it before their box opens, while the questions
    // are asked with processing still set.
    const auto stop = [this] {
        services.runner.set_processing(false);
        services.status.set_message(StatusLine::ready_text, 0);
    };
    // Must come before the loop below: after a failure probed is shorter than files, and indexing
    // both by i would run past its end.
    if (failed_index >= 0) {
        stop();
        services.dialogs.error(u"Error"_s,
                               merge_file_unreadable_text(file_name(inputs.files[failed_index])));
        return;
    }

    std::vector<MergeFileInfo> infos;
    for (qsizetype i = 0; i < inputs.files.size(); ++i)
        infos.push_back(
            {file_name(inputs.files[i]), probed[size_t(i)], extension(inputs.files[i]).toLower()});
    const QStringList differences = merge_compatibility_lines(infos);
    if (!differences.isEmpty()) {
        stop();
        services.dialogs.error(u"Error: Incompatible Files"_s,
                               incompatible_files_text(differences));
        return;
    }

    const QString output_extension = extension(inputs.output_name).toLower();
    // front() exists because execute_merge demands two files. Both extensions are in lower case,
    // so .mp4 inputs and out.MP4 raise no question, but out.mkv does.
    const QString input_extension = infos.front().extension;
    if (output_extension != input_extension
        && !services.dialogs.ask_yes_no(
            u"Extension Mismatch"_s,
            u"Warning: Output file extension ("_s + output_extension
                + u") differs from input files ("_s + input_extension
                + u").\n\nFor lossless merging, it's recommended to use the same format.\n\n"
                  u"Do you want to continue anyway?"_s)) {
        stop();
        return;
    }
    if (QFileInfo::exists(merge_output_path(inputs.output_folder, inputs.output_name))
        && !services.dialogs.ask_yes_no(u"Confirm Overwrite"_s, u"File already exists:\n"_s
                                                                    + inputs.output_name
                                                                    + u"\n\nOverwrite?"_s)) {
        stop();
        return;
    }
    // Made only now, so that a refusal or a "No" leaves no empty folder behind.
    if (!services.inputs.create_output_folder(inputs.output_folder)) {
        stop();
        return;
    }

    // The chapters take each file's duration from the same probe, and the join its timing
    // and first pictures where the probe read them.
    take_merge_probes(inputs, probed);
    services.status.set_message(u"Processing..."_s, 0);
    // inputs is moved into the job, so nothing may use it after this. stop is not called here, as
    // the processing state stays on for the job.
    services.runner.start([job = std::move(inputs)](JobReporter &reporter, const Tools &tools) {
        return run_merge_job(job, reporter, tools);
    });
}

bool MergeTab::eventFilter(QObject *watched, QEvent *event)
{
    // Events that are no file drag or drop go on to the base class, so the list keeps its usual
    // handling of them.
    return take_file_drop(event, [this](const QStringList &paths) { on_drop_merge(paths); })
           || QObject::eventFilter(watched, event);
}

} // namespace trimora
