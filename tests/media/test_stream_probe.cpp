/*
 * Pins down how a JSON report of ffprobe turns into streams, a layout and a duration, and which
 * reports are refused as a whole. The parser tests hand literal JSON to parse_stream_probe and
 * need no tool; the last test sends fixture files through probe_streams. Two helpers flatten the
 * result into lines of text, so that one comparison covers a whole report and a failure prints
 * readable values.
 */
#include "media/stream_probe.h"
#include "support/fake_tools.h"
#include "support/media_fixtures.h"
#include "support/qt_printers.h"
#include "support/test_tools.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

// The fields of a stream in one comparable text.
QString described(const StreamInfo &s)
{
    // Each arg call fills the lowest-numbered markers still left, so the calls must keep the order
    // of the numbers. QString::number gives six significant digits, which turns 30000/1001 into
    // 29.97. An empty field leaves its spaces, so two in a row in an expected text are meant.
    return u"%1 %2 [%3] %4 %5x%6 %7 %8 %9Hz %10ch %11"_s
        .arg(s.type, s.codec, s.profile, s.time_base)
        .arg(s.width)
        .arg(s.height)
        .arg(s.fps ? QString::number(*s.fps) : u"none"_s, s.pixel_format)
        .arg(s.sample_rate)
        .arg(s.channels)
        .arg(s.channel_layout);
}

std::optional<QStringList> described(const std::optional<MediaStreams> &media)
{
    // Kept apart from a report without streams, which still gives one line, "duration none".
    if (!media)
        return std::nullopt;
    QStringList lines;
    for (const StreamInfo &stream : media->streams)
        lines.append(described(stream));
    // The duration line comes last even when no value is known, so an unreadable duration shows up
    // in the comparison.
    lines.append(u"duration "_s
                 + (media->duration_s ? QString::number(*media->duration_s) : u"none"_s));
    return lines;
}

TEST(StreamProbe, ParsesFFprobesJson)
{
    const struct {
        const char *what;
        QByteArray json;
        // Empty where the whole report must be refused: one malformed number or entry in a stream
        // is enough. A rate of 0/0 is accepted and shown as none, a video without any rate shows
        // 0, and a profile given as the bare number 5 becomes text.
        std::optional<QStringList> streams;
    } cases[] = {
        {"every kind, a data stream left out, numbers quoted or bare",
         R"({"streams": [
              {"index": 0, "codec_name": "h264", "profile": "High", "codec_type": "video",
               "width": 320, "height": 180, "pix_fmt": "yuv420p", "r_frame_rate": "30000/1001",
               "time_base": "1/30000"},
              {"index": 1, "codec_name": "aac", "profile": "LC", "codec_type": "audio",
               "sample_rate": "48000", "channels": 2, "channel_layout": "stereo",
               "r_frame_rate": "0/0", "time_base": "1/48000"},
              {"index": 2, "codec_type": "data", "r_frame_rate": "0/0"},
              {"index": 3, "codec_name": "subrip", "codec_type": "subtitle", "profile": 5,
               "r_frame_rate": "0/0", "time_base": "1/1000"}],
            "format": {"duration": "6.016000"}})",
         QStringList{u"video h264 [High] 1/30000 320x180 29.97 yuv420p 0Hz 0ch "_s,
                     u"audio aac [LC] 1/48000 0x0 none  48000Hz 2ch stereo"_s,
                     u"subtitle subrip [5] 1/1000 0x0 none  0Hz 0ch "_s, u"duration 6.016"_s}},
        {"no streams and no duration", R"({"streams": [], "format": {}})",
         QStringList{u"duration none"_s}},
        {"an unreadable duration only goes missing",
         R"({"streams": [{"codec_type": "video"}], "format": {"duration": "N/A"}})",
         QStringList{u"video  []  0x0 0  0Hz 0ch "_s, u"duration none"_s}},
        {"not JSON", "Invalid data found when processing input", std::nullopt},
        {"streams that are not a list", R"({"streams": {}})", std::nullopt},
        {"a stream that is not an object", R"({"streams": [1]})", std::nullopt},
        {"a width with a fraction", R"({"streams": [{"codec_type": "video", "width": 1.5}]})",
         std::nullopt},
        {"a sample rate that is no number",
         R"({"streams": [{"codec_type": "audio", "sample_rate": "fast"}]})", std::nullopt},
        {"a frame rate that is no fraction",
         R"({"streams": [{"codec_type": "video", "r_frame_rate": "1/2/3"}]})", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(described(parse_stream_probe(c.json)), c.streams) << c.what;
}

TEST(StreamProbe, KnowsCoverPicturesAndEveryStreamByItsIndex)
{
    const std::optional<MediaStreams> media = parse_stream_probe(
        R"({"streams": [
              {"index": 0, "codec_type": "video", "codec_name": "mjpeg",
               "disposition": {"attached_pic": 1}},
              {"index": 1, "codec_type": "video", "codec_name": "h264",
               "disposition": {"attached_pic": 0}, "tags": {"timecode": "01:00:00:00"}},
              {"index": 2, "codec_type": "data", "disposition": {"attached_pic": 0}}],
            "format": {"duration": "4.0"}})");
    ASSERT_TRUE(media);
    // The data stream is dropped here, while the layout below still counts all three.
    ASSERT_EQ(media->streams.size(), 2u);
    EXPECT_TRUE(media->streams[0].attached_picture);
    EXPECT_FALSE(media->streams[1].attached_picture);
    EXPECT_EQ(media->video_info()->video_codec, u"h264"_s) << "a cover is no video to check";
    EXPECT_EQ(media->layout.streams.size(), 3u);
    EXPECT_EQ(media->layout.timecode, u"01:00:00:00"_s);
    // Index 0 is also a video stream, but its attached_pic mark makes it a cover, so the search
    // goes on to index 1.
    EXPECT_EQ(media->layout.first_video_index(), 1);
}

TEST(StreamProbe, FirstVideoStreamAsVideoInfo)
{
    const std::optional<MediaStreams> media = parse_stream_probe(
        R"({"streams": [{"codec_type": "audio", "codec_name": "aac"},
                        {"codec_type": "video", "width": 64, "height": 48,
                         "r_frame_rate": "25/0"}]})");
    ASSERT_TRUE(media);
    const std::optional<VideoInfo> info = media->video_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 64);
    EXPECT_EQ(info->height, 48);
    EXPECT_EQ(info->fps, std::nullopt) << "a zero denominator leaves the rate undefined";
    // VideoInfo replaces a missing codec name, while the StreamInfo of the bare video case above
    // keeps it empty.
    EXPECT_EQ(info->video_codec, u"unknown"_s);
    // Audio alone is a valid report, hence the direct dereference; only the video info is empty.
    EXPECT_FALSE(parse_stream_probe(R"({"streams": [{"codec_type": "audio"}]})")->video_info());
}

TEST(StreamProbe, RealFilesInOneRun)
{
    FakeToolFolder base;
    EXPECT_EQ(
        described(probe_streams(media_fixture(u"av48_two_audio.mp4"_s), test_tools(base.path()))),
        (QStringList{u"video h264 [Constrained Baseline] 1/12800 160x90 25 yuv420p 0Hz 0ch "_s,
                     u"audio aac [LC] 1/48000 0x0 none  48000Hz 2ch stereo"_s,
                     u"audio aac [LC] 1/48000 0x0 none  48000Hz 2ch stereo"_s, u"duration 2"_s}));
    const std::optional<MediaStreams> mkv =
        probe_streams(media_fixture(u"gop2.mkv"_s), test_tools(base.path()));
    ASSERT_TRUE(mkv);
    EXPECT_EQ(mkv->video_info()->video_codec, u"h264"_s);
    // The broken fixture and a path where nothing was written both end in an empty result, not in
    // a list without streams.
    EXPECT_FALSE(probe_streams(media_fixture(u"broken.mp4"_s), test_tools(base.path())));
    EXPECT_FALSE(probe_streams(base.file(u"missing.mp4"_s), test_tools(base.path())));
}

} // namespace
} // namespace trimora
