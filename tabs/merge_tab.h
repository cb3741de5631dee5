#pragma once

#include "app/bound_value.h"
#include "jobs/merge_job.h"
#include "tabs/path_list_model.h"
#include "tabs/range_tab.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class QListView;
class QWidget;

namespace trimora {

// The Merge tab: whole files joined in the listed order into one.
class MergeTab : public QObject {
    Q_OBJECT
public:
    MergeTab(QWidget *tab, const TabServices &services);

    PathListModel &list() { return model; }
    const PathListModel &list() const { return model; }

    void add_merge_files();
    // The dropped local paths; those that are no video files are left out.
    void on_drop_merge(const QStringList &paths);
    void sort_merge_listbox();
    void remove_selected();
    // Moves the selected file one place up (-1) or down (1).
    void move_item(int direction);
    void execute_merge();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void add_merge_candidates(const QStringList &candidates);
    // Keeps the probes of files still listed, as they come back from the background.
    void keep_probes(const StampedProbes &probed);
    // The handler's steps after its probes, back on the UI thread: the check, the
    // questions and the start. failed_index: the first file that could not be probed.
    void finish_execute_merge(MergeJobInputs inputs, const std::vector<MediaStreams> &probed,
                              qsizetype failed_index);

    TabServices services;
    PathListModel model;
    // What the files were found to be as they were added; Execute probes again only those
    // changed since, or not probed yet.
    StampedProbes known_probes;
    QListView *view = nullptr;
    BoundBool add_chapters{true};
    BoundText output_name{QStringLiteral("merged_output.mp4")};
};

} // namespace trimora
