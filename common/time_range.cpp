/*
 * Finds overlaps between time ranges, sorts and merges them, and turns the ranges to delete into
 * the ranges that stay.
 */
#include "common/time_range.h"

#include <algorithm>

namespace trimora {

bool overlaps(const TimeRange &a, const TimeRange &b)
{
    // Strict comparisons, so ranges that only touch do not overlap: 0-5 and 5-8 give false.
    return a.end > b.start && a.start < b.end;
}

std::optional<size_t> first_overlap(const std::vector<TimeRange> &ranges, const TimeRange &range)
{
    for (size_t n = 0; n < ranges.size(); ++n)
        if (overlaps(ranges[n], range))
            return n;
    return std::nullopt;
}

std::vector<TimeRange> sorted_by_start(std::vector<TimeRange> ranges)
{
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const TimeRange &a, const TimeRange &b) { return a.start < b.start; });
    return ranges;
}

std::vector<TimeRange> merged_ranges(std::vector<TimeRange> ranges)
{
    std::vector<TimeRange> merged;
    for (const TimeRange &range : sorted_by_start(std::move(ranges))) {
        // Touching ranges merge too, unlike in overlaps(). The max matters for a nested range: 1-9
        // then 2-3 stays 1-9.
        if (!merged.empty() && range.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, range.end);
        else
            merged.push_back(range);
    }
    return merged;
}

std::vector<TimeRange> compute_keep_ranges(const std::vector<TimeRange> &delete_ranges,
                                           double duration)
{
    std::vector<TimeRange> keep;
    double position = 0.0;
    // Needs delete_ranges sorted by start, as position never moves back. Overlaps are fine:
    // deleting 2-4 and 3-6 from 10 keeps 0-2 and 6-10.
    for (const TimeRange &range : delete_ranges) {
        if (position < range.start)
            keep.push_back({position, range.start});
        position = std::max(position, range.end);
    }
    if (position < duration)
        keep.push_back({position, duration});
    return keep;
}

} // namespace trimora
