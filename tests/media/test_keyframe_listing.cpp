#include "media/keyframe_index.h"

#include <QByteArray>
#include <QtEndian>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

using namespace Qt::StringLiterals;

namespace trimora {

static void PrintTo(KeyframeKind kind, std::ostream *os)
{
    switch (kind) {
    case KeyframeKind::starts_clean:
        *os << "starts_clean";
        return;
    case KeyframeKind::open_gop:
        *os << "open_gop";
        return;
    case KeyframeKind::gradual_refresh:
        *os << "gradual_refresh";
        return;
    }
}

namespace test {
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

// Each case is tried as MP4 and Matroska store a packet (each unit after its 4-byte
// length) and as MPEG-TS does (each after a start code, the first a 4-byte one).
TEST(KeyframeKindOfPacket, TellsIdrRecoveryPointsAndRefreshesApartInBothStorings)
{
    const auto bytes = [](std::initializer_list<int> values) {
        QByteArray array;
        for (int value : values)
            array.append(char(value));
        return array;
    };
    // H.264 units: the header byte, then the payload as stored (escaped).
    const QByteArray idr = bytes({0x65, 0x88, 0x84, 0x00, 0x2b});
    // First slices: first_mb_in_slice 0, then slice_type 7 (I), 5 (P), 6 (B), 4 (SI).
    const QByteArray i_slice = bytes({0x41, 0x88, 0x21});
    const QByteArray p_slice = bytes({0x41, 0x9a, 0x21});
    const QByteArray b_slice = bytes({0x41, 0x9c, 0x21});
    const QByteArray si_slice = bytes({0x41, 0x94, 0x21});
    // first_mb_in_slice 1, slice_type 7: the type runs into the second byte.
    const QByteArray i_slice_mb1 = bytes({0x41, 0x42, 0x00, 0x80});
    // Recovery points (SEI payload type 6): recovery_frame_cnt 21 (x264's intra refresh
    // at 320 pixels across), and 0 with exact_match_flag set (x264's open GOP).
    const QByteArray refresh_sei = bytes({0x06, 0x06, 0x02, 0x0b, 0x44, 0x80});
    const QByteArray open_sei = bytes({0x06, 0x06, 0x01, 0xc4, 0x80});
    // A message of 4 bytes (00 00 01 aa, stored escaped as 00 00 03 01 aa) before the
    // recovery point: read unescaped, the sizes lead to it.
    const QByteArray escaped_sei =
        bytes({0x06, 0x05, 0x04, 0x00, 0x00, 0x03, 0x01, 0xaa, 0x06, 0x02, 0x0b, 0x44, 0x80});
    // A message of type 260 (ff 05) and 257 bytes (ff 02) before the recovery point.
    const QByteArray long_sei = bytes({0x06, 0xff, 0x05, 0xff, 0x02}) + QByteArray(257, 'x')
                                + bytes({0x06, 0x02, 0x0b, 0x44, 0x80});
    // A recovery point whose size runs past the unit's end.
    const QByteArray cut_sei = bytes({0x06, 0x06, 0x05, 0x0b, 0x44});
    const QByteArray aud = bytes({0x09, 0xf0});
    // HEVC units: the type in bits 1-6 of the first header byte, then the temporal id.
    const auto hevc = [&](int type) { return bytes({type << 1, 0x01, 0xaf, 0x11}); };

    using enum KeyframeKind;
    const struct {
        const char *what;
        std::vector<QByteArray> units;
        const char *codec;
        KeyframeKind kind;
    } cases[] = {
        {"H.264 IDR", {aud, open_sei, idr}, "h264", starts_clean},
        {"H.264 intra refresh: recovery later, P slice",
         {refresh_sei, p_slice},
         "h264",
         gradual_refresh},
        {"H.264 recovery later, I slice", {refresh_sei, i_slice}, "h264", gradual_refresh},
        {"H.264 open GOP: recovery at once, I slice", {open_sei, i_slice}, "h264", open_gop},
        {"H.264 no recovery point, I slice", {aud, i_slice}, "h264", open_gop},
        {"H.264 no recovery point, SI slice", {si_slice}, "h264", open_gop},
        {"H.264 no recovery point, P slice", {p_slice}, "h264", gradual_refresh},
        {"H.264 recovery at once, B slice", {open_sei, b_slice}, "h264", gradual_refresh},
        {"H.264 I slice from macroblock 1", {open_sei, i_slice_mb1}, "h264", open_gop},
        {"H.264 escaped bytes before the recovery point",
         {escaped_sei, i_slice},
         "h264",
         gradual_refresh},
        {"H.264 long message before the recovery point",
         {long_sei, i_slice},
         "h264",
         gradual_refresh},
        {"H.264 recovery point cut short", {cut_sei, i_slice}, "h264", open_gop},
        {"H.264 slice header cut short", {open_sei, bytes({0x41})}, "h264", open_gop},
        {"H.264 no slice at all", {aud, refresh_sei}, "h264", starts_clean},
        {"HEVC IDR", {hevc(39), hevc(19)}, "hevc", starts_clean},
        {"HEVC IDR without leading pictures", {hevc(20)}, "hevc", starts_clean},
        {"HEVC BLA", {hevc(16)}, "hevc", starts_clean},
        {"HEVC CRA", {hevc(32), hevc(39), hevc(21)}, "hevc", open_gop},
        {"HEVC trailing picture", {hevc(39), hevc(1)}, "hevc", gradual_refresh},
        {"other codecs are never asked about", {p_slice}, "mpeg2video", starts_clean},
    };
    for (const auto &c : cases) {
        QByteArray with_lengths;
        QByteArray with_start_codes;
        for (const QByteArray &unit : c.units) {
            QByteArray length(4, 0);
            qToBigEndian<quint32>(quint32(unit.size()), length.data());
            with_lengths += length + unit;
            with_start_codes +=
                (with_start_codes.isEmpty() ? QByteArray("\0\0\0\1", 4) : QByteArray("\0\0\1", 3))
                + unit;
        }
        const QString codec = QString::fromLatin1(c.codec);
        EXPECT_EQ(keyframe_kind(with_lengths, codec), c.kind) << c.what << ", with lengths";
        EXPECT_EQ(keyframe_kind(with_start_codes, codec), c.kind) << c.what << ", start codes";
    }
    // A length of 0x00000141 begins like a start code; the lengths still chain up.
    EXPECT_EQ(keyframe_kind(QByteArray("\0\0\1\x41", 4) + QByteArray(p_slice).append(0x13e, 'x'),
                            u"h264"_s),
              gradual_refresh);
    for (const QByteArray &unreadable : {QByteArray("\x12\x34\x56"), QByteArray(),
                                         QByteArray("\0\0\0\x09\x41", 5), QByteArray("\0\0\1", 3)})
        EXPECT_EQ(keyframe_kind(unreadable, u"h264"_s), starts_clean) << unreadable.toHex().data();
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
} // namespace test
} // namespace trimora
