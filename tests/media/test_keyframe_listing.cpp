#include "media/keyframe_index.h"

#include <QByteArray>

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

TEST(PacketListing, ReadsThePacketBytesFromFfprobesHexDump)
{
    const auto packets = parse_packet_listing(
        R"({"packets": [{"pts_time": "9.141", "flags": "K_", "data": "\n00000000: 0000 0005 0606 01c4 8000 0018 4941 88e1  ............IA..\n00000010: 0043 ff                                  .C.\n"}]})");
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), 1u);
    EXPECT_EQ((*packets)[0].data.toHex(), "00000005060601c48000001849418"
                                          "8e10043ff");
}

TEST(HexDump, ReadsLinesInOrderAndRefusesAnythingElse)
{
    const struct {
        const char *what;
        const char *dump;
        QByteArray bytes;
    } cases[] = {
        {"two lines, the last short",
         "\n00000000: 0001 0203 0405 0607 0809 0a0b 0c0d 0e0f  ................\n"
         "00000010: 4a                                       J\n",
         QByteArray::fromHex("000102030405060708090a0b0c0d0e0f4a")},
        // The text column may hold anything, even what looks like hex.
        {"text column of hex digits", "00000000: 4142 4344                                ABCD",
         "ABCD"},
        {"nothing", "", {}},
        {"an offset out of order", "00000010: 0001                                     ..", {}},
        {"no offset", "0001 0203", {}},
        {"not hex", "00000000: 00zz                                     ..", {}},
        {"half a byte", "00000000: 000                                      ..", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_hex_dump(QString::fromLatin1(c.dump)).toHex(), c.bytes.toHex()) << c.what;
}

TEST(OpenGopKeyframe, TellsRecoveryPointsAndCraPicturesFromPicturesThatStartAfresh)
{
    // A length-prefixed unit of the given header byte, or a start-coded one.
    const auto unit = [](char header) -> QByteArray {
        return QByteArray("\0\0\0\3", 4) + header + "ab";
    };
    const auto coded = [](char header) -> QByteArray {
        return QByteArray("\0\0\1", 3) + header + "ab";
    };
    const char h264_sei = 0x06, h264_idr = 0x65, h264_slice = 0x41;
    // HEVC headers: the type in bits 1-6, then a byte with the temporal id.
    const char hevc_cra = 21 << 1, hevc_idr = 20 << 1, hevc_bla = 16 << 1, hevc_sei = 39 << 1;
    const struct {
        const char *what;
        QByteArray packet;
        const char *codec;
        bool depends;
    } cases[] = {
        {"H.264 recovery point", unit(h264_sei) + unit(h264_slice), "h264", true},
        {"H.264 IDR", unit(h264_sei) + unit(h264_idr), "h264", false},
        {"H.264 recovery point, start codes", coded(0x09) + coded(h264_sei) + coded(h264_slice),
         "h264", true},
        {"H.264 IDR, 4-byte start code", QByteArray("\0", 1) + coded(h264_idr), "h264", false},
        {"HEVC CRA", unit(hevc_sei) + unit(hevc_cra), "hevc", true},
        {"HEVC IDR", unit(hevc_idr), "hevc", false},
        {"HEVC BLA", coded(hevc_bla), "hevc", false},
        // A length of 0x00000141 begins like a start code; the lengths still chain up.
        {"a length that looks like a start code",
         QByteArray("\0\0\1\x41", 4) + h264_slice + QByteArray(0x140, 'x'), "h264", true},
        {"other codecs are never asked about", unit(h264_slice), "mpeg2video", false},
        {"unreadable bytes", QByteArray("\x12\x34\x56"), "h264", false},
        {"nothing", {}, "hevc", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(depends_on_earlier_pictures(c.packet, QString::fromLatin1(c.codec)), c.depends)
            << c.what;
}

TEST(LargestKeyframeGap, CountsEveryGapAndTheStretchAfterTheLastKeyframe)
{
    const auto packet = [](double pts, bool key) { return ProbedPacket{pts, pts, key, false, {}}; };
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

TEST(SplitReadListing, SplitsAtEachSeekOrNotAtAll)
{
    // pts, dts; the reads end at 10 s, 20 s and 30 s (B-frames: pts after dts).
    const auto p = [](double pts, double dts) { return ProbedPacket{pts, dts, false, false, {}}; };
    const std::vector<qint64> ends{10'000'000, 20'000'000, 30'000'000};
    const struct {
        const char *what;
        std::vector<ProbedPacket> packets;
        std::optional<std::vector<size_t>> sizes;
    } cases[] = {
        {"each seek lands back on the read before",
         {p(7, 6.9), p(7.1, 7), p(8, 7.9), p(9.9, 8), p(8, 7.9), p(19, 18), p(17, 16.9), p(29, 28)},
         std::vector<size_t>{4, 2, 2}},
        {"each seek lands past the read before",
         {p(8, 7.9), p(12, 12), p(13, 12.5), p(25, 25)},
         std::vector<size_t>{1, 2, 1}},
        // A picture shown exactly at a read's end belongs to the next read.
        {"a time right at the end",
         {p(9.999999, 9), p(10, 9.5), p(20.5, 20.5)},
         std::vector<size_t>{1, 1, 1}},
        // After a seek into a program stream the first P-frame repeats the B-frame's dts.
        {"two equal decode times within a read",
         {p(8, 7.9), p(8.1, 7.9), p(9, 8), p(12, 12), p(25, 25)},
         std::vector<size_t>{3, 1, 1}},
        // After a seek into a program stream FFmpeg guesses the times of the B-frames
        // before the first picture stored with a time, a picture or two ahead of it.
        {"guessed decode times at the start of a read",
         {p(4.17, 4.17), p(4.203, 4.203), p(4.203, 4.203), p(4.337, 4.17), p(4.27, 4.27),
          p(12.1, 12.0), p(12.133, 12.133), p(12.2, 12.067), p(25, 25)},
         std::vector<size_t>{5, 3, 1}},
        {"a packet without times carries on its read",
         {p(8, 8), ProbedPacket{}, p(11, 11), p(21, 21)},
         std::vector<size_t>{2, 1, 1}},
        // Which read a packet belongs to is not certain any more: read them one by one.
        {"a read that showed nothing", {p(8, 8), p(25, 25)}, std::nullopt},
        {"a seek that landed right after the read before, before its end",
         {p(8, 8), p(9, 9), p(21, 21)},
         std::nullopt},
        {"more seeks than reads", {p(8, 8), p(7, 7), p(6, 6), p(5, 5)}, std::nullopt},
        {"past the last read's end", {p(8, 8), p(15, 15), p(25, 25), p(31, 31)}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto reads = split_read_listing(c.packets, ends);
        ASSERT_EQ(reads.has_value(), c.sizes.has_value()) << c.what;
        if (!reads)
            continue;
        std::vector<size_t> sizes;
        for (const auto &read : *reads)
            sizes.push_back(read.size());
        EXPECT_EQ(sizes, *c.sizes) << c.what;
    }
}

} // namespace
} // namespace trimora::test
