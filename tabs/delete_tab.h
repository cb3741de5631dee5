#pragma once

#include "app/bound_value.h"
#include "tabs/range_tab.h"

#include <QObject>

class QWidget;

namespace trimora {

// The Delete tab: the ranges to remove; what is left is joined into one file.
class DeleteTab : public QObject {
    Q_OBJECT
public:
    DeleteTab(QWidget *tab, const TabServices &services);

    RangeTab &ranges() { return range_tab; }

    void execute_delete();

private:
    TabServices services;
    RangeTab range_tab;
    BoundBool add_chapters{true};
};

} // namespace trimora
