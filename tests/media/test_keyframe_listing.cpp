#include "media/keyframe_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace trimora::test {
namespace {

TEST(PacketListing, ReadsTimesAndFlagsOfEachPacket)
{
    const auto packets = parse_packet_listing(
        R"({"packets": [{"pts_time": "1.5", "dts_time": "1.25", "flags": "K_"},
                        {"pts_time": "1.46", "flags": "__"},
                        {"dts_time": "2.0", "flags": "K_"},
                        {"pts_time": "-4.0", "dts_time": "-4.08", "flags": "KD"},
                        {"pts_time": "N/A", "dts_time": "nan", "flags": "__"}]})");
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), 5u);
    EXPECT_EQ((*packets)[0].pts, 1.5);
    EXPECT_EQ((*packets)[0].dts, 1.25);
    EXPECT_TRUE((*packets)[0].keyframe);
    EXPECT_EQ((*packets)[1].dts, std::nullopt);
    EXPECT_FALSE((*packets)[1].keyframe);
    EXPECT_TRUE((*packets)[3].discarded);
    EXPECT_EQ((*packets)[4].pts, std::nullopt);
    EXPECT_EQ((*packets)[4].dts, std::nullopt);

    // Relative to the start time; hidden and timeless packets are no places to cut.
    EXPECT_EQ(keyframes_of(*packets, 1.0), (std::vector<Keyframe>{{0.5, 0.25}, {1.0, 1.0}}));
}

TEST(PacketListing, RefusesWhatIsNotAPacketList)
{
    EXPECT_EQ(parse_packet_listing("{}")->size(), 0u) << "no packet read";
    EXPECT_EQ(parse_packet_listing(""), std::nullopt);
    EXPECT_EQ(parse_packet_listing(R"({"packets": 3})"), std::nullopt);
    EXPECT_EQ(parse_packet_listing(R"({"packets": [3]})"), std::nullopt);
}

TEST(LargestKeyframeGap, CountsEveryGapAndTheStretchAfterTheLastKeyframe)
{
    const auto packet = [](double pts, bool key) { return ProbedPacket{pts, pts, key, false}; };
    const struct {
        const char *what;
        std::vector<ProbedPacket> packets;
        std::optional<double> gap;
    } cases[] = {
        {"regular", {packet(0, true), packet(1, false), packet(2, true), packet(3, false)}, 2.0},
        // A scene cut right after the first keyframe must not hide the long gap after it.
        {"a scene cut first", {packet(0, true), packet(0.4, true), packet(8.7, true)}, 8.3},
        {"one keyframe", {packet(0, true), packet(2.9, false), packet(1.5, false)}, 2.9},
        {"no keyframe", {packet(0, false)}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto &c : cases) {
        const std::optional<double> gap = largest_keyframe_gap(c.packets);
        ASSERT_EQ(gap.has_value(), c.gap.has_value()) << c.what;
        if (gap) {
            EXPECT_NEAR(*gap, *c.gap, 1e-9) << c.what;
        }
    }
}

} // namespace
} // namespace trimora::test
