#include "media/input_layout.h"
#include "media/probes.h"
#include "media/stream_probe.h"
#include "support/media_fixtures.h"
#include "support/test_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

TEST(ParsePieceTiming, RunsFromTheFirstPacketToTheEndOfTheLastOneOverEveryStream)
{
    const struct {
        const char *what;
        QByteArray json;
        double duration;
        double lead;
        bool hides_pictures = false;
    } cases[] = {
        // An MPEG-TS piece: its format duration ends with the last picture's time, but the
        // sound runs on for another packet.
        {"sound ending after the last picture",
         R"({"packets":[{"stream_index":1,"pts_time":"1.511978","duration_time":"0.024000"},
                        {"stream_index":0,"pts_time":"1.522000","duration_time":"0.040000"},
                        {"stream_index":0,"pts_time":"4.282000","duration_time":"0.040000"},
                        {"stream_index":1,"pts_time":"4.319978","duration_time":"0.024000"}],
             "streams":[{"index":0,"codec_type":"video"},{"index":1,"codec_type":"audio"}],
             "format":{"duration":"2.810022"}})",
         2.832, 0.010022, false},
        {"packets in stored order, pictures shown out of it",
         R"({"packets":[{"stream_index":0,"pts_time":"0.080000","duration_time":"0.040000"},
                        {"stream_index":0,"pts_time":"0.200000","duration_time":"0.040000"},
                        {"stream_index":0,"pts_time":"0.120000","duration_time":"0.040000"}],
             "streams":[{"index":0,"codec_type":"video"}],"format":{"duration":"9"}})",
         0.16, 0, false},
        {"packets without a time, hidden sound and a cover picture count for nothing",
         R"({"packets":[{"stream_index":1,"pts_time":"0.400000","duration_time":"0.100000",
                         "flags":"KD"},
                        {"stream_index":1,"pts_time":"0.500000","duration_time":"0.100000"},
                        {"stream_index":0,"pts_time":"N/A","duration_time":"0.040000"},
                        {"stream_index":1,"pts_time":"1.000000","duration_time":"0.100000"}],
             "streams":[{"index":0,"codec_type":"video","disposition":{"attached_pic":1}},
                        {"index":1,"codec_type":"audio"}],"format":{"duration":"9"}})",
         0.6, 0, false},
        {"pictures hidden by an edit list",
         R"({"packets":[{"stream_index":0,"pts_time":"-4.000000","duration_time":"0.040000",
                         "flags":"KD"},
                        {"stream_index":0,"pts_time":"0.000000","duration_time":"0.040000",
                         "flags":"__"}],
             "streams":[{"index":0,"codec_type":"video"}],"format":{"duration":"9"}})",
         0.04, 0, true},
        // The piece of an already cut MP4 that begins at the file's start: its first
        // seconds read hold only the lead-in its edit list hides.
        {"only hidden pictures in the first seconds read: from the container's start",
         R"({"packets":[{"stream_index":0,"pts_time":"-7.320000","duration_time":"0.040000",
                         "flags":"KD"},
                        {"stream_index":0,"pts_time":"-4.320000","duration_time":"0.040000",
                         "flags":"_D"},
                        {"stream_index":1,"pts_time":"7.040000","duration_time":"0.021333",
                         "flags":"K_"},
                        {"stream_index":0,"pts_time":"7.080000","duration_time":"0.040000",
                         "flags":"__"},
                        {"stream_index":0,"pts_time":"10.000000","duration_time":"0.040000",
                         "flags":"__"}],
             "streams":[{"index":0,"codec_type":"video"},{"index":1,"codec_type":"audio"}],
             "format":{"start_time":"0.000000","duration":"10.044000"}})",
         10.04, 0, true},
        {"no packets: the format's duration",
         R"({"streams":[{"index":0,"codec_type":"video"}],"format":{"duration":"12.5"}})", 12.5, 0,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const PieceTiming timing = parse_piece_timing(c.json);
        EXPECT_EQ(timing.hides_pictures, c.hides_pictures);
        EXPECT_NEAR(timing.duration_s, c.duration, 1e-9);
        EXPECT_NEAR(timing.picture_lead_s, c.lead, 1e-9);
    }
    EXPECT_THROW(parse_piece_timing(R"({"streams":[]})"), DurationError);
    EXPECT_THROW(parse_piece_timing("not json"), DurationError);
}

TEST(ParseLastPacketEnd, TheLatestEndOfAPacketThatIsShown)
{
    EXPECT_EQ(parse_last_packet_end(u"5.944308,0.023220,K_\n5.960000,0.040000,__\n"
                                    u"5.900000,0.040000,__\n"_s),
              std::optional(6.0));
    // Hidden packets, packets without a time and junk count for nothing.
    EXPECT_EQ(parse_last_packet_end(u"1.0,0.5,K_\n9.0,1.0,_D\nN/A,0.04,__\nnonsense\n"
                                    u"1e308,1e308,__\n2.0,N/A,__\n"_s),
              std::optional(2.0));
    EXPECT_EQ(parse_last_packet_end(u""_s), std::nullopt);
}

// Packets as FFprobe lists them in CSV: a hidden packet with side data ends its line with
// that section's empty field, and a blank line follows it.
TEST(ParseStreamPacketListing, ReadsEveryLineAndRefusesTextThatIsNoWholeListing)
{
    const auto parsed = parse_stream_packet_listing("1,-0.023220,-0.023220,0.023220,KD,\n\n"
                                                    "0,0.000000,N/A,0.040000,K_\r\n"
                                                    "1,0.023220,0.023220,N/A,__\n");
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->size(), 3u);
    const auto fields = [](const ListedPacket &p) {
        return std::tuple(p.stream_index, p.pts, p.dts, p.duration, p.discarded);
    };
    EXPECT_EQ(fields((*parsed)[0]), std::tuple(1, std::optional(-0.02322), std::optional(-0.02322),
                                               std::optional(0.02322), true));
    EXPECT_EQ(fields((*parsed)[1]), std::tuple(0, std::optional(0.0), std::optional<double>(),
                                               std::optional(0.04), false));
    EXPECT_EQ(fields((*parsed)[2]), std::tuple(1, std::optional(0.02322), std::optional(0.02322),
                                               std::optional<double>(), false));
    const auto nothing = parse_stream_packet_listing("");
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->empty());
    for (const char *broken : {"0,1.0,1.0,0.04\n", "x,1.0,1.0,0.04,K_\n", "0,1.0,1.0,abc,K_\n",
                               "0,1.0,1.0,0.04,K_\n[... 1234 bytes left out ...]\n",
                               "0,1e999,1.0,0.04,K_\n", "-1,1.0,1.0,0.04,K_\n"})
        EXPECT_FALSE(parse_stream_packet_listing(broken).has_value()) << broken;
}

TEST(ParsePieceTiming, CountsFromTheFormatsStartAndGivesThePicturesAndTheSoundTheirSpans)
{
    // A piece of an MP4 with a text track: the muxer starts the track with an empty cue
    // at 0, before the sound and the first picture.
    const PieceTiming movtext = parse_piece_timing(
        R"({"packets":[{"stream_index":2,"pts_time":"0.000000","duration_time":"0.162001"},
                       {"stream_index":0,"pts_time":"0.082031","duration_time":"0.040000"},
                       {"stream_index":1,"pts_time":"0.071000","duration_time":"0.021333"},
                       {"stream_index":0,"pts_time":"0.242031","duration_time":"0.040000"},
                       {"stream_index":1,"pts_time":"0.092333","duration_time":"0.021333"},
                       {"stream_index":2,"pts_time":"0.162001","duration_time":"1.500000"}],
            "streams":[{"index":0,"codec_type":"video"},{"index":1,"codec_type":"audio"},
                       {"index":2,"codec_type":"subtitle"}],
            "format":{"start_time":"0.000000","duration":"1.662001"}})");
    EXPECT_EQ(movtext.start_s, 0.0);
    EXPECT_NEAR(movtext.duration_s, 1.662001, 1e-9);
    EXPECT_NEAR(movtext.picture_lead_s, 0.082031, 1e-9);
    ASSERT_EQ(movtext.spans.size(), 2u);
    EXPECT_EQ(movtext.spans[0].stream_index, 0);
    EXPECT_NEAR(movtext.spans[0].begin_s, 0.082031, 1e-9);
    EXPECT_NEAR(movtext.spans[0].end_s, 0.282031, 1e-9);
    EXPECT_EQ(movtext.spans[1].stream_index, 1);
    EXPECT_NEAR(movtext.spans[1].begin_s, 0.071, 1e-9);
    EXPECT_NEAR(movtext.spans[1].end_s, 0.113666, 1e-9);

    // Two sound tracks whose frames end apart: the join lines up the one a player plays,
    // the default track, else the first.
    const QByteArray two_tracks =
        R"({"packets":[{"stream_index":0,"pts_time":"0.082000","duration_time":"0.040000"},
                       {"stream_index":1,"pts_time":"0.066000","duration_time":"2.538000"},
                       {"stream_index":2,"pts_time":"0.061000","duration_time":"2.560000"}],
            "streams":[{"index":0,"codec_type":"video"},
                       {"index":1,"codec_type":"audio","disposition":{"default":DEFAULT1}},
                       {"index":2,"codec_type":"audio","disposition":{"default":DEFAULT2}}],
            "format":{"start_time":"0.061000","duration":"2.56"}})";
    for (const auto &[defaults, played] :
         {std::pair{std::pair{"1", "0"}, 1}, std::pair{std::pair{"0", "1"}, 2},
          std::pair{std::pair{"0", "0"}, 1}}) {
        QByteArray json = two_tracks;
        json.replace("DEFAULT1", defaults.first).replace("DEFAULT2", defaults.second);
        const PieceTiming timing = parse_piece_timing(json);
        ASSERT_EQ(timing.spans.size(), 2u);
        EXPECT_EQ(timing.spans[1].stream_index, played) << defaults.first << defaults.second;
    }

    // FFmpeg counts a file from its start time, where the concat demuxer places it.
    const PieceTiming late = parse_piece_timing(
        R"({"packets":[{"stream_index":0,"pts_time":"1.500000","duration_time":"0.040000"}],
            "streams":[{"index":0,"codec_type":"video"}],
            "format":{"start_time":"1.400000","duration":"0.14"}})");
    EXPECT_NEAR(late.start_s, 1.4, 1e-9);
    EXPECT_NEAR(late.duration_s, 0.14, 1e-9);
    EXPECT_NEAR(late.picture_lead_s, 0.1, 1e-9);
    ASSERT_EQ(late.spans.size(), 1u);
    EXPECT_NEAR(late.spans[0].begin_s, 0.1, 1e-9);
}

TEST(ProbePieceTiming, ReadsTheStartAndTheEndOfALongFile)
{
    // Twelve seconds, planned as such: the read skips the middle and still finds the end.
    const PieceTiming whole = probe_piece_timing(media_fixture(u"long12.mp4"_s), 2.0, test_tools());
    const PieceTiming ends = probe_piece_timing(media_fixture(u"long12.mp4"_s), 12.0, test_tools());
    EXPECT_GT(whole.duration_s, 11.9);
    EXPECT_DOUBLE_EQ(ends.duration_s, whole.duration_s);
    EXPECT_DOUBLE_EQ(ends.picture_lead_s, whole.picture_lead_s);
}

// The timing read with a file's streams equals the one read apart, on every container
// that allows it; a file cut short, whose packets end before its declared length, one that
// starts late (its declared length counts from 0) and an MPEG file are timed apart.
TEST(ProbeStreamsAndTiming, ReadsTheTimingWithTheStreamsWhereTheLastKeyframeCanBeSoughtTo)
{
    const struct {
        QString fixture;
        bool timed;
    } cases[] = {
        {u"gop2.mp4"_s, true},   {u"gop2_b.mp4"_s, true},  {u"gop2_late.mp4"_s, false},
        {u"gop2.mov"_s, true},   {u"gop2_tc.mov"_s, true}, {u"gop2.mkv"_s, true},
        {u"long12.mp4"_s, true}, {u"long12.mkv"_s, true},  {u"half12.mp4"_s, false},
        {u"half12.mkv"_s, false}, {u"gop2.ts"_s, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture.toStdString());
        const QString path = media_fixture(c.fixture);
        const std::optional<MediaStreams> media = probe_streams_and_timing(path, test_tools());
        ASSERT_TRUE(media.has_value());
        const std::optional<MediaStreams> alone = probe_streams(path, test_tools());
        ASSERT_TRUE(alone.has_value());
        EXPECT_EQ(media->streams.size(), alone->streams.size());
        EXPECT_EQ(media->duration_s, alone->duration_s);
        ASSERT_EQ(media->timing.has_value(), c.timed);
        if (!c.timed)
            continue;
        const PieceTiming apart = probe_piece_timing(path, *media->duration_s, test_tools());
        EXPECT_DOUBLE_EQ(media->timing->start_s, apart.start_s);
        EXPECT_DOUBLE_EQ(media->timing->duration_s, apart.duration_s);
        EXPECT_DOUBLE_EQ(media->timing->picture_lead_s, apart.picture_lead_s);
        EXPECT_EQ(media->timing->hides_pictures, apart.hides_pictures);
        EXPECT_EQ(media->timing->spans, apart.spans);
    }
}

// Packets as a list of (stream, pts in microseconds), for comparing listings.
std::vector<std::pair<int, qint64>> keys(const std::vector<ListedPacket> &packets)
{
    std::vector<std::pair<int, qint64>> listed;
    for (const ListedPacket &packet : packets)
        listed.emplace_back(packet.stream_index, packet.pts ? std::llround(*packet.pts * 1e6) : -1);
    return listed;
}

// Each read listed apart in one run shows what it shows listed alone, also where a
// timecode track's only sample comes again after every seek.
TEST(ListStreamPacketsApart, EachReadShowsWhatItShowsAlone)
{
    for (const QString &name : {u"gop2_b.mp4"_s, u"gop2_tc.mov"_s}) {
        const QString path = media_fixture(name);
        const std::vector<PacketRead> together{{std::nullopt, 1.0}, {3.2, 3.5}};
        const std::vector<PacketRead> apart{{2.0, 2.6}, {2.04, 2.3}, {0.04, 0.3}};
        const auto alone = [&](const PacketRead &read) {
            const auto listed = list_stream_packets(path, {read}, test_tools());
            return listed ? keys(*listed) : std::vector<std::pair<int, qint64>>{};
        };
        const size_t streams = name.endsWith(u".mov"_s) ? 3 : 2;
        const std::optional<PacketsApart> listed =
            list_stream_packets_apart(path, together, {apart[0], apart[1]}, streams, test_tools());
        ASSERT_TRUE(listed) << name.toStdString();
        EXPECT_EQ(keys(listed->first), alone(together[0])) << name.toStdString();
        EXPECT_EQ(keys(listed->together), alone(together[1])) << name.toStdString();
        ASSERT_EQ(listed->apart.size(), 2u);
        for (size_t i = 0; i < 2; ++i)
            EXPECT_EQ(keys(listed->apart[i]), alone(apart[i])) << name.toStdString() << i;
        // A read apart that lands on the file's start cannot be told from the marker.
        EXPECT_FALSE(
            list_stream_packets_apart(path, together, {apart[0], apart[2]}, streams, test_tools()))
            << name.toStdString();
    }
}

} // namespace
} // namespace trimora
