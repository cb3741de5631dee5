/*
 * Holds the ranges behind a list view and announces each insertion, removal and reset to attached
 * views, with the change itself enclosed by the begin and end calls.
 */
#include "tabs/range_list_model.h"

using namespace Qt::StringLiterals;

namespace trimora {

std::vector<TimeRange> RangeListModel::ranges() const
{
    std::vector<TimeRange> ranges;
    for (const Entry &entry : listed)
        ranges.push_back(entry.range);
    return ranges;
}

void RangeListModel::append(const Entry &entry)
{
    const int row = int(listed.size());
    beginInsertRows({}, row, row);
    listed.push_back(entry);
    endInsertRows();
}

void RangeListModel::remove(int row)
{
    // Has to come before beginRemoveRows, since erasing past the end is undefined.
    if (row < 0 || row >= int(listed.size()))
        return;
    beginRemoveRows({}, row, row);
    listed.erase(listed.begin() + row);
    endRemoveRows();
}

void RangeListModel::clear()
{
    beginResetModel();
    listed.clear();
    endResetModel();
}

QString RangeListModel::text(const Entry &entry)
{
    return entry.start_text + u" - "_s + entry.end_text;
}

} // namespace trimora
