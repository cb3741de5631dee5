#pragma once

#include "common/time_range.h"
#include "tabs/text_list_model.h"

#include <QString>

#include <vector>

namespace trimora {

// A tab's list of ranges: each in seconds, with the times as they were typed, which the
// list shows as "start - end".
class RangeListModel : public TextListModel {
    Q_OBJECT
public:
    struct Entry {
        TimeRange range;
        QString start_text;
        QString end_text;
        bool operator==(const Entry &) const = default;
    };

    using TextListModel::TextListModel;

    const std::vector<Entry> &entries() const { return listed; }
    // The ranges in list order.
    std::vector<TimeRange> ranges() const;
    void append(const Entry &entry);
    void remove(int row);
    void clear();

    // How the list shows an entry.
    static QString text(const Entry &entry);

protected:
    int row_count() const override { return int(listed.size()); }
    QString row_text(int row) const override { return text(listed[size_t(row)]); }

private:
    std::vector<Entry> listed;
};

} // namespace trimora
