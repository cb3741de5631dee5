#pragma once

#include "app/bound_value.h"
#include "tabs/range_tab.h"

#include <QObject>

class QCheckBox;
class QWidget;

namespace trimora {

class StatusLine;

// The Extract tab: the ranges to keep, joined into one file or saved one file each.
class ExtractTab : public QObject {
    Q_OBJECT
public:
    ExtractTab(QWidget *tab, Dialogs &dialogs, InputPanel &inputs, PlayerLink &player,
               JobRunner &runner, StatusLine &status);

    RangeTab &ranges() { return range_tab; }

    bool separate_files() const { return separate; }
    // The chapter box counts only for a joined file.
    void toggle_extract_chapters();
    void execute_extract();

private:
    QWidget *tab;
    Dialogs &dialogs;
    JobRunner &runner;
    StatusLine &status;
    RangeTab range_tab;
    InputPanel &inputs;
    bool separate = false;
    BoundBool add_chapters{true};
    QCheckBox *chapter_checkbox = nullptr;
};

} // namespace trimora
