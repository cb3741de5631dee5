#include "jobs/direct_join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace trimora::test {
namespace {

// Twenty seconds of Matroska: pictures every 40 ms, each shown 80 ms after it is decoded,
// a keyframe every 2 s; sound frames of 32 ms.
MeasuredInput twenty_seconds(const QString &container_tb = u"1/1000"_s)
{
    MeasuredInput input;
    input.duration_s = 20.0;
    input.layout.streams = {{0, u"video"_s, u"h264"_s, false, container_tb, 0, true},
                            {1, u"audio"_s, u"aac"_s, false, container_tb, 48000, true}};
    return input;
}

std::vector<ListedPacket> packets_of_twenty_seconds()
{
    std::vector<ListedPacket> packets;
    for (int n = 0; n < 500; ++n) {
        const double dts = n * 0.04;
        packets.push_back({0, dts + 0.08, dts, 0.04, false});
    }
    for (int n = 0; n * 0.032 < 20.0; ++n)
        packets.push_back({1, n * 0.032, n * 0.032, 0.032, false});
    return packets;
}

PlannedPiece piece(double keyframe, double end)
{
    PlannedPiece planned;
    planned.start = {keyframe, keyframe - 0.08};
    planned.end = end;
    planned.last_dts = end - 0.08;
    // The picture decoded last is shown from the end on, until a frame later.
    planned.shown_until = end + 0.04;
    planned.range_start = keyframe;
    return planned;
}

DirectJoinInput two_pieces(const QString &name = u"/in/clip.mkv"_s)
{
    const MeasuredInput input = twenty_seconds();
    return {name, {piece(4.0, 6.0), piece(10.0, 12.0)}, input, {{0, 1}, {}, {}}};
}

TEST(DirectJoin, SuitsMp4AndMatroskaWhosePacketsKeepTheirClock)
{
    const InputLayout layout = twenty_seconds().layout;
    InputLayout two_videos = layout;
    two_videos.streams.push_back({2, u"video"_s, u"h264"_s, false, u"1/1000"_s, 0, false});
    const struct {
        const char *what;
        InputLayout layout;
        std::vector<int> mapped;
        QString extension;
        bool suits;
    } cases[] = {
        {"Matroska", layout, {0, 1}, u".mkv"_s, true},
        {"WebM", layout, {0, 1}, u".WebM"_s, true},
        {"MPEG-TS", layout, {0, 1}, u".ts"_s, false},
        {"AVI", layout, {0, 1}, u".avi"_s, false},
        {"two video streams", two_videos, {0, 1, 2}, u".mkv"_s, false},
        // MP4 counts sound in samples: a clock of milliseconds would be changed.
        {"MP4 sound on a millisecond clock", layout, {0, 1}, u".mp4"_s, false},
        {"MP4 pictures alone", layout, {0}, u".mp4"_s, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(suits_direct_join(c.layout, {c.mapped, {}, {}}, c.extension), c.suits) << c.what;
}

TEST(DirectJoin, PlacesEachPieceWhereThePicturesAndTheSoundBeforeItEnd)
{
    const std::optional<DirectJoin> plan =
        plan_direct_join(two_pieces(), packets_of_twenty_seconds());
    ASSERT_TRUE(plan);
    // The first entry reads from the file's start (its keyframe lies within the seek lead),
    // the second seeks 5 s ahead of its keyframe's decode time; each reads 5 s past where
    // its pieces stop, and the first spans 200 s of the list's clock, more than the whole
    // input.
    ASSERT_EQ(plan->entries.size(), 2u);
    EXPECT_EQ(plan->entries[0],
              (ConcatEntry{u"/in/clip.mkv"_s, std::nullopt, 11'040'000, 204'920'000}));
    EXPECT_EQ(plan->entries[1], (ConcatEntry{u"/in/clip.mkv"_s, 4'920'000, 17'040'000}));
    // The output begins with the first piece's first sound frame (3.968 s). Its sound runs
    // until its last picture stops showing (frames to 6.048 s), and the second piece's sound
    // (from 9.984 s) follows on from there, later than its pictures would need (the last
    // picture before ends at 6.04 s, the keyframe after is at 10 s).
    ASSERT_EQ(plan->chapter_lengths.size(), 2u);
    EXPECT_NEAR(plan->chapter_lengths[0], 10.0 - 3.968 - (9.984 - 6.048), 1e-6);
    EXPECT_NEAR(plan->chapter_lengths[1], 12.064 - 10.0, 1e-6);
    // Each stream is mapped with the filters that pick and place its packets.
    ASSERT_EQ(plan->stream_arguments.size(), 8);
    EXPECT_EQ(plan->stream_arguments.mid(0, 3), (QStringList{u"-map"_s, u"0:0"_s, u"-bsf:0"_s}));
    EXPECT_TRUE(plan->stream_arguments[3].startsWith(u"noise=drop=not("_s));
    EXPECT_TRUE(plan->stream_arguments[3].contains(u",setts=pts="_s));
}

TEST(DirectJoin, IsNotPlannedWherePacketsDoNotAllowIt)
{
    std::vector<ListedPacket> untimed = packets_of_twenty_seconds();
    untimed[120].pts.reset();
    std::vector<ListedPacket> silent = packets_of_twenty_seconds();
    std::erase_if(silent, [](const ListedPacket &p) { return p.stream_index == 1 && p.pts > 9.5; });
    std::vector<ListedPacket> hidden = packets_of_twenty_seconds();
    hidden.front().discarded = true;
    DirectJoinInput from_start = two_pieces(u"/in/clip.mp4"_s);
    from_start.input.layout.streams[1].time_base = u"1/48000"_s;
    from_start.pieces.front().from_file_start = true;
    from_start.streams.mapped = {0};
    const struct {
        const char *what;
        DirectJoinInput join;
        std::vector<ListedPacket> packets;
    } cases[] = {
        {"a packet without a time", two_pieces(), untimed},
        {"no sound where the second piece begins", two_pieces(), silent},
        {"pictures an MP4 hides before a piece from the file's start", from_start, hidden},
        {"no packets read", two_pieces(), {}},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(plan_direct_join(c.join, c.packets)) << c.what;
    EXPECT_TRUE(plan_direct_join(from_start, packets_of_twenty_seconds()));
}

// Pictures shown as they are decoded (no reordering), the rest as before.
std::vector<ListedPacket> unreordered_packets()
{
    std::vector<ListedPacket> packets = packets_of_twenty_seconds();
    for (ListedPacket &packet : packets)
        if (packet.stream_index == 0)
            packet.pts = packet.dts;
    return packets;
}

PlannedPiece unreordered_piece(double keyframe, double end)
{
    PlannedPiece planned = piece(keyframe, end);
    planned.start.dts = keyframe;
    planned.last_dts = end;
    return planned;
}

// What a seek to `from` reads up to `to`, as an MP4 or Matroska file stores the packets
// (by decode time, pictures first): the pictures from the keyframe there, the sound from
// the frame playing then.
std::vector<ListedPacket> read_from(const std::vector<ListedPacket> &packets, double from,
                                    double to)
{
    std::vector<ListedPacket> read;
    for (const ListedPacket &packet : packets)
        if (*packet.pts < to
            && *packet.dts >= (packet.stream_index == 0 ? from - 1e-9 : from - 0.032 + 1e-9))
            read.push_back(packet);
    std::stable_sort(read.begin(), read.end(), [](const ListedPacket &a, const ListedPacket &b) {
        return std::llround(*a.dts * 1e6) < std::llround(*b.dts * 1e6);
    });
    return read;
}

DirectJoinInput two_unreordered_pieces()
{
    DirectJoinInput join = two_pieces();
    join.pieces = {unreordered_piece(4.0, 6.0), unreordered_piece(10.0, 12.0)};
    return join;
}

TEST(DirectJoin, EntriesThatTheirOwnSeeksAndStopsBoundPassThePicturesWhole)
{
    const DirectJoinInput join = two_unreordered_pieces();
    const std::vector<ListedPacket> packets = unreordered_packets();
    // Short pieces: one read of each from its keyframe on.
    const DirectJoinReads reads = direct_join_reads(join);
    ASSERT_EQ(reads.bounds.size(), 2u);
    EXPECT_DOUBLE_EQ(*reads.bounds[0].from, 4.0);
    EXPECT_DOUBLE_EQ(*reads.bounds[1].from, 10.0);
    const std::vector<std::vector<ListedPacket>> bounds{
        read_from(packets, 4.0, *reads.bounds[0].to),
        read_from(packets, 10.0, *reads.bounds[1].to)};

    const std::optional<DirectJoin> plan = plan_direct_join(join, packets, bounds);
    ASSERT_TRUE(plan);
    // Each entry seeks to its keyframe and stops between the last sound frame it keeps
    // (6.016 s, the last that starts before its last picture, 6.0 s, stops showing) and the
    // next picture (6.04 s).
    ASSERT_EQ(plan->entries.size(), 2u);
    EXPECT_EQ(plan->entries[0].inpoint_us, 4'000'000);
    EXPECT_EQ(plan->entries[0].outpoint_us, 6'028'000);
    EXPECT_EQ(plan->entries[1].inpoint_us, 10'000'000);
    EXPECT_EQ(plan->entries[1].outpoint_us, 12'036'000);
    // The pictures' times are moved, none is picked; the sound is still picked.
    ASSERT_EQ(plan->stream_arguments.size(), 8);
    EXPECT_TRUE(plan->stream_arguments[3].startsWith(u"setts=pts="_s));
    EXPECT_TRUE(plan->stream_arguments[7].startsWith(u"noise=drop=not("_s));
    // Placed as a plan without bounds places them.
    const std::optional<DirectJoin> filtered = plan_direct_join(join, packets);
    ASSERT_TRUE(filtered);
    EXPECT_TRUE(filtered->stream_arguments[3].startsWith(u"noise=drop=not("_s));
    EXPECT_EQ(plan->chapter_lengths, filtered->chapter_lengths);
}

TEST(DirectJoin, EntriesAreFilteredWhereTheReadsShowThatSeeksAndStopsDoNotBoundThem)
{
    const DirectJoinInput join = two_unreordered_pieces();
    const std::vector<ListedPacket> packets = unreordered_packets();
    const DirectJoinReads reads = direct_join_reads(join);
    const auto bounds = [&](const std::function<void(std::vector<ListedPacket> &)> &change) {
        std::vector<std::vector<ListedPacket>> read{read_from(packets, 4.0, *reads.bounds[0].to),
                                                    read_from(packets, 10.0, *reads.bounds[1].to)};
        change(read[1]);
        return read;
    };
    const auto first_picture = [](std::vector<ListedPacket> &read) {
        return std::find_if(read.begin(), read.end(),
                            [](const ListedPacket &p) { return p.stream_index == 0; });
    };
    const struct {
        const char *what;
        std::vector<std::vector<ListedPacket>> reads;
    } cases[] = {
        {"the seek lands on the keyframe before",
         bounds([&](auto &read) { read = read_from(packets, 8.0, *reads.bounds[1].to); })},
        {"a picture shown before the keyframe follows it (open GOP)", bounds([&](auto &read) {
             ListedPacket leading = *first_picture(read);
             leading.pts = *leading.pts - 0.08;
             read.insert(first_picture(read) + 1, leading);
         })},
        {"the first sound frame kept lies before the landing", bounds([&](auto &read) {
             std::erase_if(
                 read, [](const ListedPacket &p) { return p.stream_index == 1 && *p.pts < 10.02; });
         })},
        {"sound kept is stored after a picture that is not", bounds([&](auto &read) {
             const auto last_sound =
                 std::find_if(read.rbegin(), read.rend(), [](const ListedPacket &p) {
                     return p.stream_index == 1 && *p.pts < 12.036;
                 });
             std::rotate(last_sound.base() - 1, last_sound.base(), read.end() - 1);
         })},
        {"the read ends before the stop", bounds([](auto &read) {
             std::erase_if(read, [](const ListedPacket &p) { return *p.dts >= 12.0; });
         })},
        {"a read missing", {bounds([](auto &) {}).front()}},
    };
    for (const auto &c : cases) {
        const std::optional<DirectJoin> plan = plan_direct_join(join, packets, c.reads);
        ASSERT_TRUE(plan) << c.what;
        EXPECT_TRUE(plan->stream_arguments[3].startsWith(u"noise=drop=not("_s)) << c.what;
        // Seeking 5 s ahead of the keyframe, as a plan without bounds does.
        EXPECT_EQ(plan->entries[1].inpoint_us, 5'000'000) << c.what;
    }
}

} // namespace
TEST(DirectJoin, ReadsTheSameBeforeTheKeyframesAreKnownWhereTheyLieWithinReach)
{
    // Pieces of a long input planned for ranges from 30-40 s and 60 s to the end, as the
    // index places their keyframes: a little before the ranges, or far before.
    MeasuredInput input = twenty_seconds();
    input.duration_s = 100.0;
    const std::vector<CutStretch> stretches{{30.5, 40.0}, {61.0, std::nullopt}};
    const auto planned = [&](double first_keyframe, double second_keyframe) {
        PlannedPiece first = piece(first_keyframe, 40.0);
        first.range_start = 30.5;
        PlannedPiece second = piece(second_keyframe, 0.0);
        second.end = second.last_dts = second.shown_until = std::nullopt;
        second.range_start = 61.0;
        return DirectJoinInput{u"/in/clip.mkv"_s, {first, second}, input, {{0, 1}, {}, {}}};
    };
    const DirectJoinReads early = early_direct_join_reads(stretches);
    // The read to the end is made once the input's length is known.
    DirectJoinReads in_all = early;
    in_all.timing.push_back(read_to_the_end(0.0, input.duration_s));

    const DirectJoinReads near = direct_join_reads(planned(30.0, 58.0));
    EXPECT_EQ(near, in_all);
    // Each bounded entry then seeks where its range starts, which lands on its keyframe
    // (the short first piece is read once from there past its end).
    ASSERT_EQ(near.bounds.size(), 2u);
    EXPECT_EQ(near.bounds[0].from, 30.5);
    EXPECT_EQ(near.bounds[0].to, 45.0);
    EXPECT_EQ(near.bounds[1].from, 61.0);
    // A keyframe further back than the reads by the points reach is read by its own time.
    const DirectJoinReads far = direct_join_reads(planned(30.0, 45.0));
    EXPECT_NE(far, in_all);
    ASSERT_FALSE(far.bounds.empty());
    EXPECT_EQ(far.bounds.back().from, 45.0);
}

} // namespace trimora::test
