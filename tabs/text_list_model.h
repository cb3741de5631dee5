#pragma once

#include <QAbstractListModel>
#include <QString>

namespace trimora {

// A list whose rows show one text each, to the eye and to screen readers alike.
class TextListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const final
    {
        return parent.isValid() ? 0 : row_count();
    }
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const final
    {
        if (!index.isValid() || index.row() >= row_count())
            return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return row_text(index.row());
        return {};
    }

protected:
    virtual int row_count() const = 0;
    virtual QString row_text(int row) const = 0;
};

} // namespace trimora
