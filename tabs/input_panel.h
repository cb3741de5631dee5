#pragma once

#include "app/bound_value.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QHBoxLayout;
class QVBoxLayout;

namespace trimora {

class Dialogs;
class JobRunner;

// The filters of the dialogs that choose video files.
const QString &video_dialog_filters();

// The input file and output folder that every tab shares, with the input's keyframe
// interval: each tab shows them in fields of its own, all bound to the same values.
class InputPanel : public QObject {
    Q_OBJECT
public:
    InputPanel(Dialogs &dialogs, JobRunner &runner);

    // The "Input File" frame of a tab, whose entry takes dropped files.
    void build_input_frame(QVBoxLayout *column, const QString &prefix);
    // The "Output Folder:" row; the Extract and Delete tabs have "Same as Input" too.
    QHBoxLayout *build_output_folder_row(const QString &prefix, bool with_same_as_input);

    QString input_file() const { return input.value(); }
    // The text every tab's "Keyframe Interval" label shows.
    BoundText &keyframe_interval_display() { return keyframe_interval; }
    // The output folder as entered, blanks included.
    QString output_folder() const { return output.value(); }

    void browse_input_file();
    // The dropped local paths, in their order; only the first one is looked at.
    void on_drop_input_file(const QStringList &paths);
    void browse_output_folder();
    void set_same_folder();
    // Makes the folder a job writes into, with its parents; an error box says why not.
    bool create_output_folder(const QString &folder) const;
    // Measures on a worker; the label shows "-" until the newest input's answer comes.
    void update_keyframe_interval_display(const QString &video_path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void take_input(const QString &path);

    Dialogs &dialogs;
    JobRunner &runner;
    BoundText input;
    BoundText output;
    BoundText keyframe_interval{QStringLiteral("Keyframe Interval: -")};
    // Counts the inputs chosen, so that the answer of an older input's probe is dropped.
    quint64 keyframe_generation = 0;
};

// A drop target's handling of file drags: a drag of files is accepted, and a drop hands
// take the dropped local paths in their order, non-local ones as empty paths. False for
// any other event.
bool take_file_drop(QEvent *event, const std::function<void(const QStringList &)> &take);

} // namespace trimora
