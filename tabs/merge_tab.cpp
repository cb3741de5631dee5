#include "app/dialogs.h"
#include "app/main_window.h"
#include "common/paths.h"
#include "media/probe_error.h"
#include "media/stream_probe.h"
#include "tabs/layout.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

// File names ordered by their lower-case form, code point by code point.
std::u32string sort_key(const QString &path)
{
    const QList<uint> code_points = file_name(path).toLower().toUcs4();
    return std::u32string(code_points.begin(), code_points.end());
}

} // namespace

void Trimora::build_merge_tab()
{
    auto *column = new QVBoxLayout(merge_tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *files = new QGroupBox(u"Files to Merge"_s);
    files->setObjectName(u"merge_files_frame"_s);
    QVBoxLayout *inner = layout::add_frame(column, files, 1);
    merge_listbox = new QListWidget;
    merge_listbox->setObjectName(u"merge_listbox"_s);
    merge_listbox->setAccessibleName(u"Files to Merge"_s);
    merge_listbox->setSelectionMode(QAbstractItemView::SingleSelection);
    merge_listbox->viewport()->setAcceptDrops(true);
    merge_listbox->viewport()->installEventFilter(this);
    layout::set_height_in_lines(merge_listbox, 12);
    inner->addSpacing(5);
    inner->addWidget(merge_listbox, 1);
    inner->addSpacing(5);

    QHBoxLayout *buttons = layout::row();
    const auto add_button = [&](const QString &text, const QString &name, auto handler) {
        auto *button = new QPushButton(text);
        button->setObjectName(name);
        connect(button, &QPushButton::clicked, this, handler);
        layout::add(buttons, button, 5);
    };
    add_button(u"Add Files..."_s, u"merge_add_files_button"_s, [this] { add_merge_files(); });
    add_button(u"Remove Selected"_s, u"merge_remove_button"_s,
               [this] { remove_selected(merge_listbox); });
    add_button(u"Move Up"_s, u"merge_move_up_button"_s, [this] { move_item(merge_listbox, -1); });
    add_button(u"Move Down"_s, u"merge_move_down_button"_s,
               [this] { move_item(merge_listbox, 1); });
    add_button(u"Clear All"_s, u"merge_clear_button"_s, [this] { merge_listbox->clear(); });
    buttons->addStretch(1);
    layout::add_row(inner, buttons, 5, 5);

    auto *output = new QGroupBox(u"Output Settings"_s);
    output->setObjectName(u"merge_output_frame"_s);
    QVBoxLayout *options = layout::add_frame(column, output);
    auto *chapters = new QCheckBox(u"Add chapters at each file (MP4/MKV only)"_s);
    chapters->setObjectName(u"merge_chapter_checkbox"_s);
    add_chapters_merge.bind(chapters);
    options->addWidget(chapters, 0, Qt::AlignLeft);
    layout::add_row(options, build_output_folder_row(u"merge_"_s, false), 5, 5);

    QHBoxLayout *name_row = layout::row();
    layout::add(name_row, new QLabel(u"Output Filename:"_s), 5);
    auto *name = new QLineEdit;
    name->setObjectName(u"merge_output_name"_s);
    name->setAccessibleName(u"Output Filename"_s);
    layout::set_width_in_chars(name, 50);
    merge_output_name.bind(name);
    layout::add(name_row, name, 5);
    name_row->addStretch(1);
    layout::add_row(options, name_row, 5, 5);

    auto *execute = new QPushButton(u"Execute"_s);
    execute->setObjectName(u"merge_execute_button"_s);
    connect(execute, &QPushButton::clicked, this, &Trimora::execute_merge);
    layout::add_centred(column, execute);
    execute_buttons.append(execute);
}

void Trimora::add_merge_files()
{
    add_merge_candidates(dialogs.open_files(u"Select Files to Merge"_s, video_dialog_filters()));
}

void Trimora::on_drop_merge(const QStringList &paths)
{
    QStringList candidates;
    for (const QString &path : paths)
        if (!path.isEmpty() && QFileInfo::exists(path) && is_video_extension(extension(path)))
            candidates.append(normal_form(path));
    add_merge_candidates(candidates);
}

void Trimora::add_merge_candidates(const QStringList &candidates)
{
    const bool was_empty = merge_listbox->count() == 0;
    QSet<QString> listed;
    for (int i = 0; i < merge_listbox->count(); ++i)
        listed.insert(merge_listbox->item(i)->text());

    QStringList duplicates;
    int added = 0;
    for (const QString &candidate : candidates) {
        if (listed.contains(candidate)) {
            duplicates.append(file_name(candidate));
        } else {
            merge_listbox->addItem(candidate);
            ++added;
        }
    }

    if (!duplicates.isEmpty()) {
        QString text = u"The following files are already in the list and were skipped:\n\n"_s
                       + duplicates.mid(0, 5).join(u'\n');
        if (duplicates.size() > 5)
            text += u"\n... and %1 more"_s.arg(duplicates.size() - 5);
        dialogs.warning(u"Duplicate Files"_s, text);
    }
    if (added > 0)
        sort_merge_listbox();
    if (was_empty && merge_listbox->count() > 0) {
        const QString first = merge_listbox->item(0)->text();
        merge_output_name.set(stem(first) + u"_merged"_s + extension(first).toLower());
    }
}

void Trimora::sort_merge_listbox()
{
    std::vector<std::pair<std::u32string, QString>> items;
    for (int i = 0; i < merge_listbox->count(); ++i) {
        const QString text = merge_listbox->item(i)->text();
        items.emplace_back(sort_key(text), text);
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    merge_listbox->clear();
    for (const auto &item : items)
        merge_listbox->addItem(item.second);
}

void Trimora::move_item(QListWidget *listbox, int direction)
{
    const QList<QListWidgetItem *> selected = listbox->selectedItems();
    if (selected.isEmpty())
        return;
    const int index = listbox->row(selected.first());
    const int target = index + direction;
    if (target < 0 || target >= listbox->count())
        return;
    QListWidgetItem *item = listbox->takeItem(index);
    listbox->insertItem(target, item);
    listbox->clearSelection();
    listbox->setCurrentItem(item);
    item->setSelected(true);
}

void Trimora::execute_merge()
{
    if (is_processing)
        return;
    if (merge_listbox->count() < 2) {
        dialogs.error(u"Error"_s, u"Please add at least 2 files to merge."_s);
        return;
    }
    const QString folder = output_folder.value();
    if (folder.isEmpty()) {
        dialogs.error(u"Error"_s, u"Please select an output folder."_s);
        return;
    }
    const QString name = merge_output_name.value().trimmed();
    if (name.isEmpty()) {
        dialogs.error(u"Error"_s, u"Please enter an output filename."_s);
        return;
    }
    QStringList files;
    for (int i = 0; i < merge_listbox->count(); ++i)
        files.append(merge_listbox->item(i)->text());
    // A pipe or a device would keep the probes below waiting.
    for (const QString &file : std::as_const(files)) {
        if (const std::optional<QString> problem = input_file_problem(file)) {
            dialogs.error(u"Error"_s, *problem);
            return;
        }
    }

    // FFmpeg would truncate an input that is also its output before reading it.
    const QString output = merge_output_path(folder, name);
    for (const QString &file : std::as_const(files)) {
        if (same_file(file, output)) {
            dialogs.error(u"Error"_s, output_is_merge_input_text(file));
            return;
        }
    }

    // One FFprobe per file can take long on many or slow files: the probes run off the
    // window's thread, and the processing state keeps every Execute button off meanwhile.
    set_processing_state(true);
    set_status_message(u"Checking files..."_s, 0);
    run_in_background(
        [window = this, tools = tools,
         inputs = MergeJobInputs{
             files, folder, name, add_chapters_merge.value(), {}}]() -> std::function<void()> {
            std::vector<MediaStreams> probed;
            qsizetype failed = -1;
            try {
                for (std::optional<MediaStreams> &media : probe_merge_files(inputs.files, tools)) {
                    if (!media || !media->video_info()) {
                        failed = qsizetype(probed.size()); // the first file that fails
                        break;
                    }
                    probed.push_back(std::move(*media));
                }
            } catch (const ProbeError &e) {
                // FFprobe itself failed: no file is to blame.
                return [window, problem = QString::fromUtf8(e.what())] {
                    window->set_processing_state(false);
                    window->set_status_message(ready_text, 0);
                    window->dialogs.error(u"Error"_s, problem);
                };
            }
            return [window, inputs, probed, failed] {
                window->finish_execute_merge(inputs, probed, failed);
            };
        });
}

void Trimora::finish_execute_merge(MergeJobInputs inputs, const std::vector<MediaStreams> &probed,
                                   qsizetype failed_index)
{
    const auto stop = [this] {
        set_processing_state(false);
        set_status_message(ready_text, 0);
    };
    if (failed_index >= 0) {
        stop();
        dialogs.error(u"Error"_s, merge_file_unreadable_text(file_name(inputs.files[failed_index])));
        return;
    }

    std::vector<MergeFileInfo> infos;
    for (qsizetype i = 0; i < inputs.files.size(); ++i)
        infos.push_back(
            {file_name(inputs.files[i]), probed[size_t(i)], extension(inputs.files[i]).toLower()});
    const QStringList differences = merge_compatibility_lines(infos);
    if (!differences.isEmpty()) {
        stop();
        dialogs.error(u"Error: Incompatible Files"_s, incompatible_files_text(differences));
        return;
    }

    const QString output_extension = extension(inputs.output_name).toLower();
    const QString input_extension = infos.front().extension;
    if (output_extension != input_extension
        && !dialogs.ask_yes_no(
            u"Extension Mismatch"_s,
            u"Warning: Output file extension ("_s + output_extension
                + u") differs from input files ("_s + input_extension
                + u").\n\nFor lossless merging, it's recommended to use the same format.\n\n"
                  u"Do you want to continue anyway?"_s)) {
        stop();
        return;
    }
    if (QFileInfo::exists(merge_output_path(inputs.output_folder, inputs.output_name))
        && !dialogs.ask_yes_no(u"Confirm Overwrite"_s, u"File already exists:\n"_s
                                                           + inputs.output_name
                                                           + u"\n\nOverwrite?"_s)) {
        stop();
        return;
    }
    // Made only now, so that a refusal or a "No" leaves no empty folder behind.
    if (!create_output_folder(inputs.output_folder)) {
        stop();
        return;
    }

    // The chapters take each file's duration from the same probe.
    for (const MediaStreams &media : probed)
        inputs.durations.push_back(media.duration_s);
    inputs.first_file = probed.front();
    set_status_message(u"Processing..."_s, 0);
    do_merge_process(std::move(inputs));
}

void Trimora::do_merge_process(MergeJobInputs inputs)
{
    start_job([inputs = std::move(inputs)](JobReporter &reporter, const Tools &tools) {
        return run_merge_job(inputs, reporter, tools);
    });
}

} // namespace trimora
