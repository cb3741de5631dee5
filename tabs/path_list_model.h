#pragma once

#include "tabs/text_list_model.h"

#include <QString>
#include <QStringList>

namespace trimora {

// The Merge tab's files, as paths in the order they are joined.
class PathListModel : public TextListModel {
    Q_OBJECT
public:
    using TextListModel::TextListModel;

    const QStringList &paths() const { return listed; }
    bool contains(const QString &path) const { return listed.contains(path); }
    void append(const QString &path);
    void remove(int row);
    // Moves the path at row to target; false when either is outside the list.
    bool move(int row, int target);
    void clear();
    // Orders the paths by their file names' lower-case form, code point by code point;
    // equal names keep their order.
    void sort_by_file_name();

protected:
    int row_count() const override { return int(listed.size()); }
    QString row_text(int row) const override { return listed[row]; }

private:
    QStringList listed;
};

} // namespace trimora
