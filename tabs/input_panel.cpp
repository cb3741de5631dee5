#include "app/dialogs.h"
#include "app/main_window.h"
#include "common/paths.h"
#include "common/seconds.h"
#include "media/probes.h"
#include "tabs/layout.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

const QString video_file_filters =
    u"Video files (*.mp4 *.mkv *.mpg *.mpeg *.ts *.mov *.avi *.m2ts *.mts *.vob);;"
    u"All files (*.*)"_s;

// A dropped path is taken when something is there and its name says it is a video.
bool acceptable_drop(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path) && is_video_extension(extension(path));
}

QStringList dropped_paths(const QMimeData *mime)
{
    QStringList paths;
    // Non-local URLs keep their place as empty paths, which are never acceptable.
    for (const QUrl &url : mime->urls())
        paths.append(url.isLocalFile() ? url.toLocalFile() : QString());
    return paths;
}

} // namespace

const QString &video_dialog_filters()
{
    return video_file_filters;
}

void Trimora::build_input_panel(QVBoxLayout *column, const QString &prefix, QLineEdit *&entry)
{
    auto *frame = new QGroupBox(u"Input File"_s);
    frame->setObjectName(prefix + u"input_frame"_s);
    QVBoxLayout *inner = layout::add_frame(column, frame);

    QHBoxLayout *row = layout::row();
    entry = new QLineEdit;
    entry->setObjectName(prefix + u"input_entry"_s);
    entry->setAccessibleName(u"Input File"_s);
    layout::set_width_in_chars(entry, 70);
    input_file.bind(entry);
    entry->installEventFilter(this);
    layout::add(row, entry, 5);
    auto *browse = new QPushButton(u"Browse..."_s);
    browse->setObjectName(prefix + u"browse_input_button"_s);
    connect(browse, &QPushButton::clicked, this, &Trimora::browse_input_file);
    row->addWidget(browse);
    row->addStretch(1);
    inner->addLayout(row);

    auto *label = new QLabel;
    label->setObjectName(prefix + u"keyframe_label"_s);
    keyframe_interval_display.bind(label);
    label->setContentsMargins(5, 5, 5, 0);
    inner->addWidget(label, 0, Qt::AlignLeft);
}

void Trimora::build_player_panel(QVBoxLayout *column, const QString &prefix)
{
    auto *frame = new QGroupBox(u"MPC-BE Control"_s);
    frame->setObjectName(prefix + u"player_frame"_s);
    QVBoxLayout *inner = layout::add_frame(column, frame);

    QHBoxLayout *row = layout::row();
    layout::add(row, new QLabel(u"Current Position:"_s), 5);
    auto *position = new QLineEdit;
    position->setObjectName(prefix + u"current_position_entry"_s);
    position->setAccessibleName(u"Current Position"_s);
    position->setReadOnly(true);
    layout::set_width_in_chars(position, 15);
    current_position.bind(position);
    layout::add(row, position, 5);

    auto *get_position = new QPushButton(u"Get Position from MPC-BE"_s);
    get_position->setObjectName(prefix + u"get_position_button"_s);
    connect(get_position, &QPushButton::clicked, this, &Trimora::get_mpc_position);
    layout::add(row, get_position, 5);

    auto *auto_detect = new QCheckBox(u"Auto-detect on pause"_s);
    auto_detect->setObjectName(prefix + u"auto_detect_checkbox"_s);
    auto_detect_enabled.bind(auto_detect);
    // clicked comes after toggled, so the bound value has changed by then.
    connect(auto_detect, &QCheckBox::clicked, this, &Trimora::toggle_auto_detect);
    layout::add(row, auto_detect, 10);
    row->addStretch(1);
    inner->addLayout(row);
}

QHBoxLayout *Trimora::build_output_folder_row(const QString &prefix, bool with_same_as_input)
{
    QHBoxLayout *row = layout::row();
    layout::add(row, new QLabel(u"Output Folder:"_s), 5);
    auto *entry = new QLineEdit;
    entry->setObjectName(prefix + u"output_folder_entry"_s);
    entry->setAccessibleName(u"Output Folder"_s);
    layout::set_width_in_chars(entry, 50);
    output_folder.bind(entry);
    layout::add(row, entry, 5);

    auto *browse = new QPushButton(u"Browse..."_s);
    browse->setObjectName(prefix + u"browse_output_button"_s);
    connect(browse, &QPushButton::clicked, this, &Trimora::browse_output_folder);
    row->addWidget(browse);

    if (with_same_as_input) {
        auto *same = new QPushButton(u"Same as Input"_s);
        same->setObjectName(prefix + u"same_as_input_button"_s);
        connect(same, &QPushButton::clicked, this, &Trimora::set_same_folder);
        layout::add(row, same, 5);
    }
    row->addStretch(1);
    return row;
}

void Trimora::browse_input_file()
{
    const QString path = dialogs.open_file(u"Select Input File"_s, video_file_filters);
    if (path.isEmpty())
        return;
    input_file.set(path);
    output_folder.set(parent_folder(path));
    update_keyframe_interval_display(path);
}

void Trimora::on_drop_input_file(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    const QString &path = paths.first();
    if (!acceptable_drop(path))
        return;
    const QString normal = normal_form(path);
    input_file.set(normal);
    output_folder.set(parent_folder(normal));
    update_keyframe_interval_display(normal);
}

void Trimora::browse_output_folder()
{
    const QString folder = dialogs.choose_folder(u"Select Output Folder"_s);
    if (!folder.isEmpty())
        output_folder.set(folder);
}

void Trimora::set_same_folder()
{
    const QString input = input_file.value();
    if (input.isEmpty()) {
        dialogs.warning(u"Warning"_s, u"Please select an input file first."_s);
        return;
    }
    output_folder.set(parent_folder(input));
}

void Trimora::update_keyframe_interval_display(const QString &video_path)
{
    // The probe may take seconds or hang; the window stays usable meanwhile, and the old
    // input's value is not shown for the new one.
    const quint64 generation = ++keyframe_generation;
    keyframe_interval_display.set(u"Keyframe Interval: -"_s);
    run_in_background([window = this, generation, video_path, tools = tools] {
        const double interval = get_keyframe_interval(video_path, tools);
        return std::function<void()>([window, generation, interval] {
            if (generation == window->keyframe_generation)
                window->keyframe_interval_display.set(u"Keyframe Interval: "_s
                                                      + format_fixed(interval, 2) + u" sec"_s);
        });
    });
}

bool Trimora::handle_drop(QObject *watched, QEvent *event)
{
    const bool on_input = watched == extract_input_entry || watched == delete_input_entry;
    const bool on_merge_list = merge_listbox && watched == merge_listbox->viewport();
    if (!on_input && !on_merge_list)
        return false;

    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!drag->mimeData()->hasUrls())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!drop->mimeData()->hasUrls())
            return false;
        const QStringList paths = dropped_paths(drop->mimeData());
        drop->acceptProposedAction();
        if (on_input)
            on_drop_input_file(paths);
        else
            on_drop_merge(paths);
        return true;
    }
    default:
        return false;
    }
}

} // namespace trimora
