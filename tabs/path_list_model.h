#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

namespace trimora {

// The Merge tab's files, as paths in the order they are joined.
class PathListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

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

private:
    QStringList listed;
};

} // namespace trimora
