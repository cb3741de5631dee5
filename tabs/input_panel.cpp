/*
 * Holds one input path, one output folder and one keyframe interval, and builds the fields that
 * show them in several places. The fields are bound to the same values, so nothing here copies
 * text between them. A browsed or dropped file goes through take_input, which sets both paths and
 * starts a probe on a worker thread. The probe's answer comes back to the UI thread and is shown
 * only if no newer input has been taken since. take_file_drop is the shared drag handling, called
 * from event filters.
 */
#include "tabs/input_panel.h"

#include "app/dialogs.h"
#include "app/job_runner.h"
#include "common/paths.h"
#include "common/seconds.h"
#include "media/probes.h"
#include "tabs/layout.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

// ";;" separates the entries of a Qt file dialog. "All files" lets a browsed file have an
// extension that a dropped one may not have.
const QString video_file_filters =
    u"Video files (*.mp4 *.mkv *.mpg *.mpeg *.ts *.mov *.avi *.m2ts *.mts *.vob);;"
    u"All files (*.*)"_s;

// A dropped path is taken when something is there and its name says it is a video.
bool acceptable_drop(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path) && is_video_extension(extension(path));
}

} // namespace

// True means the event is dealt with; an event filter that returns it keeps the event from the
// watched widget.
bool take_file_drop(QEvent *event, const std::function<void(const QStringList &)> &take)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!drag->mimeData()->hasUrls())
            return false;
        // Without this Qt would not deliver the drop that follows.
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!drop->mimeData()->hasUrls())
            return false;
        QStringList paths;
        // Non-local URLs keep their place as empty paths, which are never acceptable.
        for (const QUrl &url : drop->mimeData()->urls())
            paths.append(url.isLocalFile() ? url.toLocalFile() : QString());
        drop->acceptProposedAction();
        // The list is as long as the URL list: a web link followed by a local /v/a.mp4 gives an
        // empty path and then /v/a.mp4.
        take(paths);
        return true;
    }
    default:
        return false;
    }
}

const QString &video_dialog_filters()
{
    return video_file_filters;
}

// Both are kept as references and must outlive the panel.
InputPanel::InputPanel(Dialogs &dialogs, JobRunner &runner)
    : QObject()
    , dialogs(dialogs)
    , runner(runner)
{
}

// The prefix keeps the object names apart when several tabs build this frame from the same panel.
void InputPanel::build_input_frame(QVBoxLayout *column, const QString &prefix)
{
    auto *frame = new QGroupBox(u"Input File"_s);
    frame->setObjectName(prefix + u"input_frame"_s);
    QVBoxLayout *inner = layout::add_frame(column, frame);

    QHBoxLayout *row = layout::row();
    // The filter sees a file drag before the entry does, which would otherwise insert the dropped
    // URL as text.
    layout::add_entry(row, input, prefix + u"input_entry"_s, u"Input File"_s, 70)
        ->installEventFilter(this);
    auto *browse = new QPushButton(u"Browse..."_s);
    browse->setObjectName(prefix + u"browse_input_button"_s);
    connect(browse, &QPushButton::clicked, this, &InputPanel::browse_input_file);
    row->addWidget(browse);
    row->addStretch(1);
    inner->addLayout(row);

    auto *label = new QLabel;
    label->setObjectName(prefix + u"keyframe_label"_s);
    keyframe_interval.bind(label);
    label->setContentsMargins(5, 5, 5, 0);
    inner->addWidget(label, 0, Qt::AlignLeft);
}

// The row comes back without a parent; the caller has to put it into a layout.
QHBoxLayout *InputPanel::build_output_folder_row(const QString &prefix, bool with_same_as_input)
{
    QHBoxLayout *row = layout::row();
    layout::add(row, new QLabel(u"Output Folder:"_s), 5);
    layout::add_entry(row, output, prefix + u"output_folder_entry"_s, u"Output Folder"_s, 50);

    auto *browse = new QPushButton(u"Browse..."_s);
    browse->setObjectName(prefix + u"browse_output_button"_s);
    connect(browse, &QPushButton::clicked, this, &InputPanel::browse_output_folder);
    row->addWidget(browse);

    if (with_same_as_input) {
        auto *same = new QPushButton(u"Same as Input"_s);
        same->setObjectName(prefix + u"same_as_input_button"_s);
        connect(same, &QPushButton::clicked, this, &InputPanel::set_same_folder);
        layout::add(row, same, 5);
    }
    row->addStretch(1);
    return row;
}

// Replaces the output folder too, even one typed by hand, so a different folder has to be chosen
// after the input.
void InputPanel::take_input(const QString &path)
{
    input.set(path);
    output.set(parent_folder(path));
    update_keyframe_interval_display(path);
}

void InputPanel::browse_input_file()
{
    const QString path = dialogs.open_file(u"Select Input File"_s, video_file_filters);
    // An empty path, as from a cancelled dialog, keeps the current input and folder.
    if (!path.isEmpty())
        take_input(path);
}

void InputPanel::on_drop_input_file(const QStringList &paths)
{
    // An unacceptable first path ends the drop: a text file followed by a video changes nothing.
    if (!paths.isEmpty() && acceptable_drop(paths.first()))
        take_input(normal_form(paths.first()));
}

void InputPanel::browse_output_folder()
{
    const QString folder = dialogs.choose_folder(u"Select Output Folder"_s);
    if (!folder.isEmpty())
        output.set(folder);
}

void InputPanel::set_same_folder()
{
    if (input.value().isEmpty()) {
        dialogs.warning(u"Warning"_s, u"Please select an input file first."_s);
        return;
    }
    output.set(parent_folder(input.value()));
}

void InputPanel::update_keyframe_interval_display(const QString &video_path)
{
    // The probe may take seconds or hang; the window stays usable meanwhile, and the old
    // input's value is not shown for the new one.
    const quint64 generation = ++keyframe_generation;
    // Set before the probe starts, so the label is already reset when an answer arrives.
    keyframe_interval.set(u"Keyframe Interval: -"_s);
    // The answer is posted to the UI thread, which the runner stops once the window
    // and this panel go.
    runner.run_in_background([panel = this, generation, video_path, tools = runner.tools()] {
        // Runs on the worker, so it uses only the captured copies and none of the panel's members.
        const double interval = get_keyframe_interval(video_path, tools);
        // Runs on the UI thread, where the counter is also raised, so it needs no lock. With A
        // chosen as generation 1 and B as 2, A's late answer compares 1 with 2 and is dropped.
        return std::function<void()>([panel, generation, interval] {
            if (generation == panel->keyframe_generation)
                panel->keyframe_interval.set(u"Keyframe Interval: "_s + format_fixed(interval, 2)
                                             + u" sec"_s);
        });
    });
}

bool InputPanel::create_output_folder(const QString &folder) const
{
    std::error_code error;
    // A folder that already exists is no error here. The path goes in as UTF-16, so names outside
    // the system's code page survive, and the error_code overload reports a failure instead of
    // throwing.
    std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), error);
    if (!error)
        return true;
    dialogs.error(u"Error"_s, u"Could not create the output folder:\n"_s + folder + u"\n\n"_s
                                  + QString::fromStdString(error.message()));
    return false;
}

bool InputPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Anything that is not a file drag falls through to the base class, which lets the entry
    // handle it as usual.
    return take_file_drop(event, [this](const QStringList &paths) { on_drop_input_file(paths); })
           || QObject::eventFilter(watched, event);
}

} // namespace trimora
