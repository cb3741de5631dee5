/*
 * Turns the text of listed ranges back into numbers; a result's index matches its entry's index
 * only when no earlier entry was skipped.
 */
#include "tabs/range_entries.h"

#include "timecode/timecode.h"

using namespace Qt::StringLiterals;

namespace trimora {

std::vector<TimeRange> ranges_of_entries(const QStringList &entries)
{
    std::vector<TimeRange> ranges;
    for (const QString &entry : entries) {
        const QStringList pieces = entry.split(u" - "_s);
        if (pieces.size() == 2)
            ranges.push_back(
                {time_to_seconds(pieces[0].trimmed()), time_to_seconds(pieces[1].trimmed())});
    }
    return ranges;
}

} // namespace trimora
