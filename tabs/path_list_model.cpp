/*
 * Keeps the rows of the merge list and announces every change to attached views. Each change to
 * the paths sits between a begin and an end call, as QAbstractItemModel requires, and rows outside
 * the list are turned away before anything is announced.
 */
#include "tabs/path_list_model.h"

#include "common/paths.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace trimora {

namespace {

std::u32string sort_key(const QString &path)
{
    // Code points, unlike QString's UTF-16 units, put characters above U+FFFF after those from
    // U+E000 to U+FFFF.
    const QList<uint> code_points = file_name(path).toLower().toUcs4();
    return std::u32string(code_points.begin(), code_points.end());
}

} // namespace

void PathListModel::append(const QString &path)
{
    const int row = int(listed.size());
    beginInsertRows({}, row, row);
    listed.append(path);
    endInsertRows();
}

void PathListModel::remove(int row)
{
    if (row < 0 || row >= listed.size())
        return;
    beginRemoveRows({}, row, row);
    listed.removeAt(row);
    endRemoveRows();
}

bool PathListModel::move(int row, int target)
{
    if (row < 0 || row >= listed.size() || target < 0 || target >= listed.size() || row == target)
        return false;
    // beginMoveRows names the row the moved one goes before.
    beginMoveRows({}, row, row, {}, target > row ? target + 1 : target);
    // Moving row 0 to row 2 announces 3 above, but QList::move wants the final index, 2.
    listed.move(row, target);
    endMoveRows();
    return true;
}

void PathListModel::clear()
{
    beginResetModel();
    listed.clear();
    endResetModel();
}

void PathListModel::sort_by_file_name()
{
    // Keys are built once per path, not once per comparison.
    std::vector<std::pair<std::u32string, QString>> keyed;
    for (const QString &path : std::as_const(listed))
        keyed.emplace_back(sort_key(path), path);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    beginResetModel();
    listed.clear();
    for (const auto &item : keyed)
        listed.append(item.second);
    endResetModel();
}

} // namespace trimora
