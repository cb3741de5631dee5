/*
 * Checks overlap, first-overlap search, sorting and merging on small literal ranges. A shared end
 * point sets them apart: it is no overlap, yet merging joins it. The tests share no state, and
 * failed comparisons print ranges through PrintTo.
 */
#include "common/time_range.h"

#include <gtest/gtest.h>

#include <ostream>

namespace trimora {

// Stays outside the unnamed namespace so that GoogleTest finds it by argument-dependent lookup.
void PrintTo(const TimeRange &range, std::ostream *os)
{
    *os << range.start << "-" << range.end;
}

namespace {

TEST(TimeRanges, OverlapNeedsMoreThanAnEndPoint)
{
    const struct {
        TimeRange a, b;
        bool expected;
    } cases[] = {
        {{0, 5}, {5, 8}, false},   // touching
        {{5, 8}, {0, 5}, false},
        {{0, 5}, {4.999, 8}, true},
        {{2, 3}, {0, 10}, true},   // inside
        {{0, 10}, {2, 3}, true},
        {{0, 1}, {2, 3}, false},
        {{1, 4}, {1, 4}, true},    // the same
    };
    for (const auto &c : cases) {
        EXPECT_EQ(overlaps(c.a, c.b), c.expected) << c.a.start << "-" << c.a.end << " and "
                                                  << c.b.start << "-" << c.b.end;
        EXPECT_EQ(overlaps(c.b, c.a), c.expected);
    }
}

TEST(TimeRanges, FirstOverlapIsTheFirstListed)
{
    const std::vector<TimeRange> listed{{10, 20}, {0, 5}, {4, 12}};
    // All three ranges overlap 3-11; index 0 wins by list position, although 0-5 starts earlier.
    EXPECT_EQ(first_overlap(listed, {3, 11}), 0u);
    EXPECT_EQ(first_overlap(listed, {1, 2}), 1u);
    EXPECT_EQ(first_overlap(listed, {20, 30}), std::nullopt);
    EXPECT_EQ(first_overlap({}, {0, 1}), std::nullopt);
}

TEST(TimeRanges, SortingKeepsTheOrderOfEqualStarts)
{
    // 1-9 must stay before 1-2: comparing ends as well would swap them.
    EXPECT_EQ(sorted_by_start({{5, 6}, {1, 9}, {1, 2}, {0, 3}}),
              (std::vector<TimeRange>{{0, 3}, {1, 9}, {1, 2}, {5, 6}}));
}

TEST(TimeRanges, MergingJoinsOverlappingAndTouchingRanges)
{
    // In the chain, 0-5 and 6-9 meet only through 4-7, so the end grows 5, 7, 9; with 2-3 inside
    // 0-10 it must stay 10.
    const struct {
        const char *what;
        std::vector<TimeRange> ranges;
        std::vector<TimeRange> expected;
    } cases[] = {
        {"none", {}, {}},
        {"apart, out of order", {{5, 6}, {0, 1}}, {{0, 1}, {5, 6}}},
        {"touching", {{0, 5}, {5, 8}}, {{0, 8}}},
        {"one inside another", {{0, 10}, {2, 3}, {12, 13}}, {{0, 10}, {12, 13}}},
        {"a chain", {{4, 7}, {0, 5}, {6, 9}}, {{0, 9}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(merged_ranges(c.ranges), c.expected) << c.what;
}

} // namespace
} // namespace trimora
