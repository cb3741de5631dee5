#pragma once

#include <optional>
#include <vector>

namespace trimora {

// A stretch of the input in seconds.
struct TimeRange {
    double start;
    double end;
    bool operator==(const TimeRange &) const = default;
};

// Whether the two share more than an end point.
bool overlaps(const TimeRange &a, const TimeRange &b);

// The index of the first of the ranges that the range overlaps.
std::optional<size_t> first_overlap(const std::vector<TimeRange> &ranges, const TimeRange &range);

// Ordered by start; ranges with equal starts keep their order.
std::vector<TimeRange> sorted_by_start(std::vector<TimeRange> ranges);

// Ordered by start, with ranges that overlap or touch made one.
std::vector<TimeRange> merged_ranges(std::vector<TimeRange> ranges);

// Everything before, between and after the delete ranges (sorted by start), walking
// them with the running maximum of their ends; nothing of zero length, not clipped.
std::vector<TimeRange> compute_keep_ranges(const std::vector<TimeRange> &delete_ranges,
                                           double duration);

} // namespace trimora
