#pragma once

#include "app/bound_value.h"
#include "tabs/range_tab.h"

#include <QObject>

class QCheckBox;
class QWidget;

namespace trimora {

// The Extract tab: the ranges to keep, joined into one file or saved one file each.
class ExtractTab : public QObject {
    Q_OBJECT
public:
    ExtractTab(QWidget *tab, const TabServices &services);

    RangeTab &ranges() { return range_tab; }

    bool separate_files() const { return separate; }
    // The chapter box counts only for a joined file.
    void toggle_extract_chapters();
    void execute_extract();

private:
    QWidget *tab;
    TabServices services;
    RangeTab range_tab;
    bool separate = false;
    BoundBool add_chapters{true};
    QCheckBox *chapter_checkbox = nullptr;
};

} // namespace trimora
