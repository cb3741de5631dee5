#pragma once

#include "app/bound_value.h"
#include "tabs/range_tab.h"

#include <QObject>

class QWidget;

namespace trimora {

class StatusLine;

// The Delete tab: the ranges to remove; what is left is joined into one file.
class DeleteTab : public QObject {
    Q_OBJECT
public:
    DeleteTab(QWidget *tab, Dialogs &dialogs, InputPanel &inputs, PlayerLink &player,
              JobRunner &runner, StatusLine &status);

    RangeTab &ranges() { return range_tab; }

    void execute_delete();

private:
    Dialogs &dialogs;
    JobRunner &runner;
    StatusLine &status;
    RangeTab range_tab;
    InputPanel &inputs;
    BoundBool add_chapters{true};
};

} // namespace trimora
