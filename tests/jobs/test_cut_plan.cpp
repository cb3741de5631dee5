#include "jobs/cut_and_join.h"
#include "jobs/cut_plan.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace trimora {

// GoogleTest finds this function through the namespace of its argument, so it cannot move into the
// test namespaces below. last_dts and shown_until are not printed, so pieces that differ only
// there look the same in a failure.
static void PrintTo(const PlannedPiece &piece, std::ostream *os)
{
    *os << '[';
    if (piece.from_file_start)
        *os << "file start";
    else
        *os << "keyframe " << piece.start.pts << " (dts " << piece.start.dts << ')';
    *os << " to ";
    if (piece.end)
        *os << *piece.end;
    else
        *os << "the end";
    *os << ", for the range from " << piece.range_start << ']';
}

namespace test {
namespace {

// Keyframes every `gop` seconds from 0 to below `duration`, each decoded 0.08 s before
// it is shown (two B-frames at 25 fps).
KeyframeIndex every(double gop, double duration)
{
    // every(2, 20) gives 0, 2 and so on up to 18. The duration must be above 0, since front()
    // needs at least one keyframe.
    KeyframeIndex index;
    for (double t = 0; t < duration; t += gop)
        index.keyframes.push_back({t, t - 0.08});
    index.first_in_file = index.keyframes.front();
    return index;
}

// A piece planned for the range from range_start.
PlannedPiece from_start(std::optional<double> end, double range_start)
{
    // start stays empty because a piece from the file's start has no keyframe to begin on. An
    // empty end means that the piece runs to the end of the file.
    return {true, {}, end, std::nullopt, std::nullopt, range_start};
}

PlannedPiece from_keyframe(double pts, std::optional<double> end, double range_start)
{
    // The same subtraction as in every() gives the same double, so the start equals the indexed
    // keyframe exactly.
    return {false, {pts, pts - 0.08}, end, std::nullopt, std::nullopt, range_start};
}

// Once the ends are read: a piece whose keyframe the piece before copies (decoded no later
// than that piece's last needed picture) joins it; one decoded after stays apart.
TEST(JoinDecodedTwice, JoinsAPieceWhoseKeyframeThePieceBeforeCopies)
{
    PlannedPiece first = from_start(5.96, 0);
    first.last_dts = 5.92;
    first.shown_until = 6.0;
    const PlannedPiece next = from_keyframe(6, std::nullopt, 6.5); // decoded at 5.92
    PlannedPiece joined = first;
    joined.end = std::nullopt;
    joined.last_dts = std::nullopt;
    joined.shown_until = std::nullopt;
    EXPECT_EQ(join_decoded_twice({first, next}), (std::vector<PlannedPiece>{joined}));
    first.last_dts = 5.88;
    EXPECT_EQ(join_decoded_twice({first, next}), (std::vector<PlannedPiece>{first, next}));
}

TEST(PlanDelete, KeepsTheComplementFromTheKeyframesBeforeEachDeletionsEnd)
{
    const struct {
        const char *what;
        std::vector<TimeRange> deleted;
        KeyframeIndex index;
        double duration;
        std::vector<PlannedPiece> pieces;
    } cases[] = {
        // What stays of a deletion is the stretch from the keyframe before its end.
        {"10 s groups: 10-18 stays whole, of 33.3-41 only 40-41",
         {{10, 18}, {33.3, 41}},
         every(10, 60),
         60,
         {from_start(33.3, 0), from_keyframe(40, std::nullopt, 41)}},
        {"2 s groups",
         {{5, 8}},
         every(2, 20),
         20,
         {from_start(5, 0), from_keyframe(8, std::nullopt, 8)}},
        {"a deletion from the start",
         {{0, 5}},
         every(2, 20),
         20,
         {from_keyframe(4, std::nullopt, 5)}},
        {"a deletion to the end", {{15, 30}}, every(2, 20), 20, {from_start(15, 0)}},
        {"a deletion inside one group leaves the file whole",
         {{10.5, 11.5}},
         every(2, 20),
         20,
         {from_start(std::nullopt, 0)}},
        {"a deletion ending right after a keyframe",
         {{3, 6.04}},
         every(2, 20),
         20,
         {from_start(3, 0), from_keyframe(6, std::nullopt, 6.04)}},
        // The keyframe 0.04 s after the first piece's end is decoded before that end but
        // shown after it: the first piece needs no picture of it, and one frame goes.
        {"a keyframe decoded before the end of the piece before",
         {{5.96, 6.5}},
         every(2, 20),
         20,
         {from_start(5.96, 0), from_keyframe(6, std::nullopt, 6.5)}},
        {"two deletions whose keyframes fall in one kept piece",
         {{3, 4.5}, {4.6, 5}},
         every(2, 20),
         20,
         {from_start(3, 0), from_keyframe(4, std::nullopt, 4.5)}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(plan_delete(c.deleted, c.index, c.duration), c.pieces) << c.what;
}

TEST(PlanDelete, NeverPlansMoreThanTheInput)
{
    // Whatever is deleted, the pieces follow each other without going back.
    const KeyframeIndex index = every(3, 60);
    // The starts reach 59.8 and the lengths 19.1, so deletions that run past the 60 s of the input
    // are covered as well.
    for (double start = 0; start < 60; start += 1.3)
        for (double length = 0.2; length < 20; length += 2.1) {
            const std::vector<PlannedPiece> pieces =
                plan_delete({{start, start + length}}, index, 60);
            double shown_until = -1;
            for (const PlannedPiece &piece : pieces) {
                EXPECT_GE(piece_start_seconds(piece), shown_until) << start << '+' << length;
                // A piece without an end runs to 60, so a piece planned after it would fail unless
                // it started there or later.
                shown_until = piece.end.value_or(60);
            }
        }
}

TEST(PlanExtract, StartsOnTheKeyframeAtOrBeforeEachStartAndEndsAtTheEnd)
{
    // In the row that becomes one piece, 9.5 goes back to keyframe 8, which the piece ending at 9
    // already shows, so the two run on from 4 to 11. A range starting at 1 goes back to the file's
    // first keyframe and is copied from the file's start, and one ending at 25 of 20 s loses its
    // end.
    const struct {
        const char *what;
        std::vector<TimeRange> ranges;
        // Without merge, each range keeps its own piece even where they overlap: in the last row,
        // 8 to 9 is in both.
        bool merge;
        std::vector<PlannedPiece> pieces;
    } cases[] = {
        {"separate ranges",
         {{5, 8}, {12, 14}},
         true,
         {from_keyframe(4, 8, 5), from_keyframe(12, 14, 12)}},
        {"a range from the start", {{0, 3}}, true, {from_start(3, 0)}},
        {"a range in the first group", {{1, 3}}, true, {from_start(3, 1)}},
        {"a range to the end and past it", {{15, 25}}, true, {from_keyframe(14, std::nullopt, 15)}},
        {"a range whose keyframe the range before shows: one piece",
         {{5, 9}, {9.5, 11}},
         true,
         {from_keyframe(4, 11, 5)}},
        {"overlapping ranges: one piece to the later end",
         {{5, 12}, {6, 9}},
         true,
         {from_keyframe(4, 12, 5)}},
        {"separate files keep every range",
         {{5, 9}, {9.5, 11}},
         false,
         {from_keyframe(4, 9, 5), from_keyframe(8, 11, 9.5)}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(plan_extract(c.ranges, every(2, 20), 20, c.merge), c.pieces) << c.what;
}

TEST(PlanExtract, AStartBeforeTheFirstKnownKeyframeCopiesFromTheFileStart)
{
    KeyframeIndex index;
    index.keyframes = {{0.5, 0.42}, {2.5, 2.42}};
    index.first_in_file = index.keyframes.front();
    // No keyframe lies at or before 0.2, so that piece is copied from the file's start, while 2.6
    // goes back to the keyframe at 2.5.
    EXPECT_EQ(plan_extract({{0.2, 1}, {2.6, 3}}, index, 10, false),
              (std::vector<PlannedPiece>{
                  from_start(1, 0.2), {false, {2.5, 2.42}, 3, std::nullopt, std::nullopt, 2.6}}));
}

TEST(PlanExtract, TheKeyframesAfterJoinsAreThoseOfEveryPieceButTheFirst)
{
    const KeyframeIndex index = every(2.0, 20.0);
    // The starts 0.5, 3 and 9 go back to the keyframes 0, 2 and 8. The first piece follows no
    // join, so only 2 and 8 are expected.
    EXPECT_EQ(keyframes_after_joins(
                  plan_extract({{0.5, 1.0}, {3.0, 5.0}, {9.0, 10.0}}, index, 20.0, true)),
              (std::vector<Keyframe>{{2.0, 1.92}, {8.0, 7.92}}));
    // A single piece has no join.
    EXPECT_TRUE(keyframes_after_joins(plan_extract({{3.0, 5.0}}, index, 20.0, true)).empty());
    // With no pieces there is no first one to leave out, and the result must still be empty.
    EXPECT_TRUE(keyframes_after_joins({}).empty());
}

// Pieces whose starts moved back, as a job moves them to a keyframe that decodes on its
// own: those that now show pictures of a piece before are one with it.
TEST(JoinOverlapping, JoinsMovedPiecesIntoThoseTheyNowOverlap)
{
    PlannedPiece ends_at_8 = from_keyframe(4, 8, 5);
    ends_at_8.last_dts = 7.92;
    PlannedPiece ends_at_14 = from_keyframe(12, 14, 12);
    ends_at_14.last_dts = 13.92;
    ends_at_14.shown_until = 14.04;
    // Only the start moves; the end and range_start stay as planned. Without a keyframe the piece
    // begins at the file's start, with an empty start as from_start gives it.
    const auto moved_to = [](PlannedPiece piece, std::optional<double> keyframe) {
        piece.from_file_start = !keyframe;
        piece.start = keyframe ? Keyframe{*keyframe, *keyframe - 0.08} : Keyframe{};
        return piece;
    };
    // The joined piece keeps start 4 and range_start 5 from the first piece and takes end,
    // last_dts and shown_until from the second.
    PlannedPiece joined = ends_at_8;
    joined.end = 14;
    joined.last_dts = 13.92;
    joined.shown_until = 14.04;
    // A start moved to 6 lies before the first piece's end at 8, so the two join and still begin
    // at 4. Moved to 2, it also becomes the start of the joined piece. At 10 it lies past 8 and
    // both pieces stay as they are.
    const struct {
        const char *what;
        std::vector<PlannedPiece> pieces;
        std::vector<PlannedPiece> joined;
    } cases[] = {
        {"moved into the piece before", {ends_at_8, moved_to(ends_at_14, 6)}, {joined}},
        {"moved before the piece before's keyframe",
         {ends_at_8, moved_to(ends_at_14, 2)},
         {moved_to(joined, 2)}},
        {"moved to the file's start",
         {ends_at_8, moved_to(ends_at_14, std::nullopt)},
         {moved_to(joined, std::nullopt)}},
        {"moved, still after the piece before",
         {ends_at_8, moved_to(ends_at_14, 10)},
         {ends_at_8, moved_to(ends_at_14, 10)}},
        {"moved past two pieces",
         {from_keyframe(2, 3, 2.5), ends_at_8, moved_to(ends_at_14, 0.5)},
         {[&] {
             PlannedPiece all = moved_to(joined, 0.5);
             // The start comes from the last of the three pieces, but range_start from the first,
             // whose range begins at 2.5.
             all.range_start = 2.5;
             return all;
         }()}},
        {"nothing moved", {ends_at_8, ends_at_14}, {ends_at_8, ends_at_14}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(join_overlapping(c.pieces), c.joined) << c.what;
}

TEST(KeyframeIndex, FindsTheLastKeyframeShownAtOrBeforeATime)
{
    KeyframeIndex index;
    // The first call passes its keyframes out of order and the second repeats the one at 4; the
    // index must end up sorted, with that one held once.
    index.add({{4, 3.9}, {0, -0.1}});
    index.add({{2, 1.9}, {4, 3.9}});
    EXPECT_EQ(index.keyframes, (std::vector<Keyframe>{{0, -0.1}, {2, 1.9}, {4, 3.9}}));
    // Before the first keyframe there is nothing to find, a keyframe's own time finds that
    // keyframe, and a time past the last one finds the last.
    EXPECT_EQ(index.at_or_before(-1), std::nullopt);
    EXPECT_EQ(index.at_or_before(0), (Keyframe{0, -0.1}));
    EXPECT_EQ(index.at_or_before(3.99), (Keyframe{2, 1.9}));
    EXPECT_EQ(index.at_or_before(100), (Keyframe{4, 3.9}));
}

// A piece's timing: its length, its pictures' and its sound's spans (streams 0 and 1) and
// where its first picture shows.
PieceTiming timing(double duration, std::vector<StreamSpan> spans, double picture_lead = 0)
{
    return {0, duration, picture_lead, false, std::move(spans)};
}

TEST(PlacePieces, LaysEachPieceWhereTheSoundBeforeEndsUnlessItsPicturesWouldComeTooEarly)
{
    const struct {
        const char *what;
        std::vector<PieceTiming> timings;
        // A length is the largest, over the streams shared with the next piece, of the stream's
        // end here less its beginning there. In the first row sound gives 3.52 - 0.071 = 3.449 and
        // pictures 3.48 - 0.082 = 3.398, so 3.449 counts. In the third, pictures win with 2.0 -
        // 0.1 = 1.9 over 1.5. With no shared stream, or no next piece, it is the whole duration.
        std::vector<double> lengths;
        // Chapters run from first picture to first picture: the length plus the next piece's lead
        // less its own. The first row gives 3.449 + 0.082 = 3.531, then 6.16 - 0.082 = 6.078 for
        // the last piece.
        std::vector<double> chapter_lengths;
    } cases[] = {
        // B-frames put a piece's first picture 0.082 s after its start; its sound begins a
        // moment before the picture. A text track's empty cue from 0 made the piece start
        // there (movtext.mp4): the sound is laid on, the pictures follow 0.051 s later.
        {"sound that begins before the first picture",
         {timing(3.521, {{0, 0, 3.48}, {1, 0, 3.52}}),
          timing(6.16, {{0, 0.082, 6.16}, {1, 0.071, 6.16}}, 0.082)},
         {3.449, 6.16},
         {3.531, 6.078}},
        // A cue that runs on past the end counts for nothing.
        {"a text cue running 1 s past the end",
         {timing(3.5, {{0, 0, 2.54}, {1, 0, 2.56}}), timing(2.0, {{0, 0, 2.0}, {1, 0, 2.0}})},
         {2.56, 2.0},
         {2.56, 2.0}},
        {"sound that stops before the last picture",
         {timing(2.0, {{0, 0, 2.0}, {1, 0, 1.5}}), timing(2.0, {{0, 0.1, 2.0}, {1, 0, 2.0}}, 0.1)},
         {1.9, 2.0},
         {2.0, 1.9}},
        {"nothing shared with the next piece",
         {timing(2.0, {{0, 0, 1.8}}), timing(2.0, {{1, 0, 2.0}}), timing(1.0, {})},
         {2.0, 2.0, 1.0},
         {2.0, 2.0, 1.0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const JoinPlacement placement = place_pieces(c.timings);
        // The loop indexes both results by the expected count, so a wrong size has to end the test
        // here.
        ASSERT_EQ(placement.lengths.size(), c.lengths.size());
        ASSERT_EQ(placement.chapter_lengths.size(), c.chapter_lengths.size());
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            EXPECT_NEAR(placement.lengths[i], c.lengths[i], 1e-9) << i;
            EXPECT_NEAR(placement.chapter_lengths[i], c.chapter_lengths[i], 1e-9) << i;
        }
    }
    EXPECT_TRUE(place_pieces({}).lengths.empty());
}

} // namespace
} // namespace test
} // namespace trimora
