#pragma once

#include "app/bound_value.h"
#include "common/time_range.h"
#include "tabs/range_list_model.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QListView;
class QVBoxLayout;
class QWidget;

namespace trimora {

class Dialogs;
class InputPanel;
class JobRunner;
class PlayerLink;
class StatusLine;

// The parts of the window that the tabs use.
struct TabServices {
    Dialogs &dialogs;
    InputPanel &inputs;
    PlayerLink &player;
    JobRunner &runner;
    StatusLine &status;
};

// What the Extract and Delete tabs share: the input and player frames, the list of
// ranges with its Start and End fields, the Output Settings frame and the Execute button.
class RangeTab : public QObject {
    Q_OBJECT
public:
    struct Texts {
        QString prefix;       // of the widgets' object names: "extract_", "delete_"
        QString ranges_title; // of the frame and the list
        // The sentence a question about an overlapping range adds.
        QString overlap_sentence;
        QString no_range_text; // the refusal of an Execute without ranges
    };

    RangeTab(QWidget *tab, Texts texts, const TabServices &services);

    // Lays the tab out; build_options adds the tab's own options to Output Settings.
    void build(const std::function<void(QVBoxLayout *)> &build_options,
               const std::function<void()> &execute);

    RangeListModel &list() { return model; }
    const RangeListModel &list() const { return model; }

    // Adds the typed range to the list, asking first when it overlaps a listed one.
    void add_range();
    void remove_selected();
    void clear();

    // What an Execute starts from, after the checks the Extract and Delete handlers
    // share, in their order. Nothing when a box refused the job.
    struct JobStart {
        QString input;
        QString folder;
        std::vector<TimeRange> ranges; // in list order
    };
    std::optional<JobStart> check_job() const;

private:
    QWidget *tab;
    Texts texts;
    TabServices services;
    BoundText start;
    BoundText end;
    RangeListModel model;
    QListView *view = nullptr;
};

} // namespace trimora
