/*
 * These tests cover the media probes on two levels. The ProbeTest cases run whole probes, either
 * with the real tools on fixture files or with shell fakes written into the base folder, and
 * compare the results, the error texts and the exact arguments passed. The later cases feed text
 * straight to the parsers and need no tool at all. The keyframe and video info probes answer a
 * failure with a fallback or an empty result, while the duration probe throws, so the helpers at
 * the top turn both kinds of outcome into values that can be compared.
 */
#include "common/paths.h"
#include "media/input_layout.h"
#include "media/probes.h"
#include "media/stream_probe.h"
#include "media/tool_runner.h"
#include "support/fake_tools.h"
#include "support/media_fixtures.h"
#include "support/qt_printers.h"
#include "support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

// Tests append the expected reason to this, so a DurationError is compared as a whole message. The
// error for unreadable streams does not start with it.
const std::string duration_prefix = "Failed to get video duration: ";

using InfoFields = std::tuple<int, int, std::optional<double>, QString>;

// Flattens the info into a tuple so that one EXPECT_EQ covers the four fields. No info at all
// stays distinct from info whose frame rate is undefined: the first is an empty outer optional,
// the second a tuple with an empty third element.
std::optional<InfoFields> fields(const std::optional<VideoInfo> &info)
{
    if (!info)
        return std::nullopt;
    return InfoFields{info->width, info->height, info->fps, info->video_codec};
}

// The message of the DurationError the call throws, or "" when it throws none.
template <typename Call> std::string duration_error_of(Call call)
{
    // Another exception type is not caught here and fails the test that made the call.
    try {
        call();
    } catch (const DurationError &error) {
        return error.what();
    }
    return {};
}

// The real tools come from the search path; the base folder is empty unless a test puts
// fakes there.
class ProbeTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so a fake written by one test does not
    // reach the next.
    FakeToolFolder base;
};

TEST_F(ProbeTest, KeyframeIntervalOfRealFiles)
{
    const struct {
        QString fixture;
        double seconds;
    } cases[] = {
        {u"gop2.mp4"_s, 2.0},
        // The stretch after the only keyframe counts: it is the least the gap can be.
        {u"single_keyframe.mp4"_s, 2.96},
        {u"broken.mp4"_s, fallback_keyframe_interval_s},
        {u"audio_only.m4a"_s, fallback_keyframe_interval_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture.toStdString());
        // With no fakes in the base folder, the lookup falls through to the real ffprobe. An
        // unreadable file and one without video both yield the fallback instead of an error.
        EXPECT_DOUBLE_EQ(get_keyframe_interval(media_fixture(c.fixture), test_tools(base.path())),
                         c.seconds);
    }
}

TEST_F(ProbeTest, VideoInfoOfRealFiles)
{
    EXPECT_EQ(fields(get_video_info(media_fixture(u"gop2.mp4"_s), test_tools(base.path()))),
              (InfoFields{320, 180, 25.0, u"h264"_s}));
    // A readable file without a video stream gives the same empty result as a file that cannot be
    // read.
    EXPECT_EQ(fields(get_video_info(media_fixture(u"audio_only.m4a"_s), test_tools(base.path()))),
              std::nullopt);
    EXPECT_EQ(fields(get_video_info(media_fixture(u"broken.mp4"_s), test_tools(base.path()))),
              std::nullopt);
}

TEST_F(ProbeTest, DurationOfRealFiles)
{
    EXPECT_NEAR(get_video_duration(media_fixture(u"gop2.mp4"_s), test_tools(base.path())), 6.0,
                0.1);

    const std::string error = duration_error_of(
        [&] { get_video_duration(media_fixture(u"broken.mp4"_s), test_tools(base.path())); });
    // The reason comes from the real tool and its wording may vary, so only the prefix is
    // compared, and then that something follows it.
    EXPECT_TRUE(error.starts_with(duration_prefix)) << error;
    EXPECT_GT(error.size(), duration_prefix.size()) << "no reason given";
}

TEST_F(ProbeTest, WithoutTheToolsEveryProbeFallsBack)
{
    const QString video = media_fixture(u"gop2.mp4"_s);
    // Declared before the variable that names it, so the folder is destroyed after that variable
    // and exists for as long as PATH points to it.
    const FakeToolFolder empty_folder;
    const ScopedEnvironmentVariable search_path("PATH", empty_folder.path());

    EXPECT_DOUBLE_EQ(get_keyframe_interval(video, test_tools(base.path())),
                     fallback_keyframe_interval_s);
    EXPECT_EQ(fields(get_video_info(video, test_tools(base.path()))), std::nullopt);
    // A missing tool is told to the caller only by the duration probe; the two above hide it
    // behind their ordinary fallback results.
    EXPECT_EQ(duration_error_of([&] { get_video_duration(video, test_tools(base.path())); }),
              duration_prefix
                  + "FFprobe not found. Please ensure FFmpeg is installed and in "
                    "your system PATH.");
}

TEST_F(ProbeTest, ProbesRunTheirExactCommands)
{
    // The fakes record their arguments and hand over to the real tools, so the results
    // stay real.
    for (const QString &tool : {u"ffmpeg"_s, u"ffprobe"_s}) {
        // The absolute path is written into the fake, so the hand-over does not depend on how the
        // script's own search path is set.
        const QString real = QStandardPaths::findExecutable(tool);
        ASSERT_FALSE(real.isEmpty()) << tool.toStdString() << " is not on the search path";
        // The quoted "$@" keeps each argument one word, even with spaces in it. Because exec
        // replaces the shell, the output and exit status that the probe sees are those of the real
        // tool.
        base.write_tool(tool, record_arguments_line(base.file(tool + u".args"_s)) + u"\nexec "_s
                                  + shell_quote(real) + u" \"$@\""_s);
    }
    const QString video = media_fixture(u"gop2.mp4"_s);
    const QString ffmpeg_args = base.file(u"ffmpeg.args"_s);
    const QString ffprobe_args = base.file(u"ffprobe.args"_s);

    EXPECT_DOUBLE_EQ(get_keyframe_interval(video, test_tools(base.path())), 2.0);
    // The ffmpeg fake would have left its record on any call, so a missing file proves that it was
    // not run.
    EXPECT_FALSE(QFile::exists(ffmpeg_args)) << "nothing is decoded for the keyframe interval";
    // The interval "%+60.0" limits reading to the first 60 seconds, which bounds the work on long
    // videos. The record holds just the latest ffprobe run, so it has to be read before the next
    // probe starts.
    EXPECT_EQ(read_recorded_arguments(ffprobe_args),
              (QStringList{u"-v"_s, u"error"_s, u"-select_streams"_s, u"v:0"_s, u"-show_entries"_s,
                           u"packet=pts_time,dts_time,flags"_s, u"-of"_s, u"json=compact=1"_s,
                           u"-read_intervals"_s, u"%+60.0"_s, video}));

    EXPECT_EQ(fields(get_video_info(video, test_tools(base.path()))),
              (InfoFields{320, 180, 25.0, u"h264"_s}));
    EXPECT_EQ(read_recorded_arguments(ffprobe_args),
              (QStringList{u"-v"_s, u"error"_s, u"-select_streams"_s, u"v:0"_s, u"-show_entries"_s,
                           u"stream=width,height,r_frame_rate,codec_name"_s, u"-of"_s, u"json"_s,
                           video}));

    EXPECT_NEAR(get_video_duration(video, test_tools(base.path())), 6.0, 0.1);
    // These output options leave a bare number without section lines or a key, the form that
    // parse_duration_output reads.
    EXPECT_EQ(read_recorded_arguments(ffprobe_args),
              (QStringList{u"-v"_s, u"error"_s, u"-show_entries"_s, u"format=duration"_s, u"-of"_s,
                           u"default=noprint_wrappers=1:nokey=1"_s, video}));
}

TEST_F(ProbeTest, KeyframeIntervalFromOutputTheRealToolCannotBeMadeToPrint)
{
    // In the first case the interval is 3.5 - 1.0 = 2.5. The last one prints well-formed JSON but
    // exits with status 1.
    const struct {
        const char *what;
        QString body;
        double seconds;
    } cases[] = {
        {"keyframes 2.5 s apart",
         u"echo '{\"packets\": [{\"pts_time\": \"1.0\", \"flags\": \"K_\"}, "
         "{\"pts_time\": \"3.5\", \"flags\": \"K_\"}]}'"_s,
         2.5},
        {"not a packet list", u"echo 'pts_time:1 pts_time:3'"_s, fallback_keyframe_interval_s},
        {"a failed run", u"echo '{\"packets\": []}'; exit 1"_s, fallback_keyframe_interval_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        base.write_tool(u"ffprobe"_s, c.body);
        // The fake ignores its arguments, so in.mp4 need not exist.
        EXPECT_DOUBLE_EQ(get_keyframe_interval(u"in.mp4"_s, test_tools(base.path())), c.seconds);
    }
}

// A job reads its input's streams and duration in one run, with the duration probe's
// failures.
TEST_F(ProbeTest, InputLayoutAndDurationInOneRun)
{
    // This fixture starts later than zero, so the start time comparison below cannot pass merely
    // because both sides kept a default of 0.
    const QString video = media_fixture(u"gop2.ts"_s);
    const MeasuredInput measured = measure_input_file(video, test_tools(base.path()));
    const InputLayout layout = probe_input_layout(video, test_tools(base.path()));
    EXPECT_DOUBLE_EQ(measured.duration_s, get_video_duration(video, test_tools(base.path())));
    EXPECT_GT(measured.layout.start_time, 0.0);
    EXPECT_EQ(measured.layout.start_time, layout.start_time);
    EXPECT_EQ(measured.layout.streams, layout.streams);
    EXPECT_EQ(measured.layout.video_rate, layout.video_rate);

    // The first three cases fail on the duration and carry its prefix. In the last the duration is
    // readable but "streams" is a number, so the message speaks of the streams instead.
    const struct {
        const char *what;
        QString body;
        std::string error;
    } cases[] = {
        {"a failed run", u"echo boom >&2; exit 1"_s, duration_prefix + "boom\n"},
        {"no duration", u"echo '{\"format\": {}, \"streams\": []}'"_s,
         duration_prefix + "FFprobe printed no duration."},
        {"no description", u"echo 'not json'"_s,
         duration_prefix + "FFprobe reported no duration (\"not json\")."},
        {"streams that cannot be read",
         u"echo '{\"format\": {\"duration\": \"6.0\"}, \"streams\": 3}'"_s,
         "Could not read the streams of the video: FFprobe printed no description."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        base.write_tool(u"ffprobe"_s, c.body);
        // Stays empty when nothing is thrown, which then differs from each expected text and fails
        // the case.
        std::string error;
        try {
            measure_input_file(video, test_tools(base.path()));
        } catch (const std::exception &e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
    }
}

// A relative name reaches FFprobe as an absolute path, so that "-lead.mp4" is no option.
TEST_F(ProbeTest, DurationFailuresWithoutAnErrorMessageNameTheCommand)
{
    // The fake fails without writing to standard error, so the message has to be built from the
    // command line and the exit status. The tool appears in it with the full path that write_tool
    // returned.
    const QString ffprobe = base.write_tool(u"ffprobe"_s, u"exit 1"_s);
    EXPECT_EQ(duration_error_of([&] { get_video_duration(u"in.mp4"_s, test_tools(base.path())); }),
              duration_prefix + "The command \"" + ffprobe.toStdString()
                  + " -v error -show_entries format=duration -of "
                    "default=noprint_wrappers=1:nokey=1 "
                  + absolute_path(u"in.mp4"_s).toStdString()
                  + "\" exited with status 1 without an "
                    "error message.");
}

TEST_F(ProbeTest, RelativeNamesThatLookLikeOptionsOrProtocolsAreReadAsFiles)
{
    // The current folder belongs to the whole process. Moving it into the base folder lets the
    // copies be opened by their bare names.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(base.path()));
    // A leading dash looks like an option, while "file:" and "concat:" are protocol prefixes to
    // FFmpeg; "concat:x|y.mp4" would otherwise mean the two inputs x and y.mp4.
    for (const QString &name : {u"-lead.mp4"_s, u"file:odd.mp4"_s, u"concat:x|y.mp4"_s}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(QFile::copy(media_fixture(u"gop2.mp4"_s), base.file(name)));
        EXPECT_NEAR(get_video_duration(name, test_tools()), 6.0, 0.1);
        EXPECT_TRUE(get_video_info(name, test_tools()).has_value());
        EXPECT_DOUBLE_EQ(get_keyframe_interval(name, test_tools()), 2.0);
        const std::optional<MediaStreams> media = probe_streams(name, test_tools());
        ASSERT_TRUE(media.has_value());
        EXPECT_EQ(media->streams.size(), 2u);
    }
    QDir::setCurrent(previous);
}

TEST(ParseFrameRate, RoundsQuotientsToHundredthsAndKeepsPlainNumbers)
{
    using Rate = std::optional<std::optional<double>>;
    // The outer optional tells whether the text could be read, the inner one whether the rate has
    // a value. Building in place gives a filled outer with an empty inner, the result for a zero
    // denominator; plain nullopt would mean unreadable text.
    const Rate undefined{std::in_place};
    // Quotients are rounded: 30000/1001 is 29.97002..., so 29.97. The exact half 5/8 = 0.625 goes
    // to the even 0.62 and 3/8 = 0.375 to 0.38. A number without a slash keeps its digits, as
    // 29.997 shows. The last quotient overflows to infinity and is refused.
    const struct {
        QString text;
        Rate rate;
    } cases[] = {
        {u"100/3"_s, 33.33},
        {u"200/3"_s, 66.67},
        {u"25/1"_s, 25.0},
        {u"5/8"_s, 0.62},
        {u"3/8"_s, 0.38},
        {u"30000/1001"_s, 29.97},
        {u"0/0"_s, undefined},
        {u"30/0"_s, undefined},
        {u"29.997"_s, 29.997},
        {u"1/2/3"_s, std::nullopt},
        {u"a/1"_s, std::nullopt},
        {u""_s, std::nullopt},
        // No tool output means these; a rate must stay a finite number.
        {u"nan"_s, std::nullopt},
        {u"2/inF"_s, std::nullopt},
        {u"1e308/1e-308"_s, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_frame_rate(c.text), c.rate) << c.text.toStdString();
}

TEST(RoundToHundredths, RoundsTheExactValueWithHalvesToEven)
{
    // 0.625 and 0.375 are exact in binary, so they are true halves and go to the even neighbour.
    // 0.615 is not: multiplying it by 100 first would round up to exactly 61.5 and then give 0.62,
    // so the decision has to rest on the stored value.
    const struct {
        double value;
        double rounded;
    } cases[] = {
        {0.625, 0.62},
        {0.375, 0.38},
        {-0.625, -0.62},
        {100.0 / 3, 33.33},
        {2.5, 2.5},
        // 0.615 is stored a little below the half.
        {0.615, 0.61},
    };
    for (const auto &c : cases)
        EXPECT_EQ(round_to_hundredths(c.value), c.rounded) << c.value;
}

TEST(ParseVideoInfo, ReadsTheFirstStreamOrNothing)
{
    // Absent fields get defaults: size 0, rate 0.0, codec "unknown". A field of the wrong type or
    // a malformed rate such as "1/2/3" rejects the whole description, while "30/0" keeps it and
    // leaves just the rate empty. Streams after the first are ignored.
    const struct {
        QByteArray json;
        std::optional<InfoFields> info;
    } cases[] = {
        {R"({"streams":[{"codec_name":"h264","width":320,"height":180,"r_frame_rate":"25/1"}]})",
         InfoFields{320, 180, 25.0, u"h264"_s}},
        {R"({"streams":[{"codec_name":"vp9","width":2,"height":4,"r_frame_rate":"100/3"},
                        {"codec_name":"h264"}]})",
         InfoFields{2, 4, 33.33, u"vp9"_s}},
        {R"({"streams":[{"codec_name":"h264","width":320,"height":180}]})",
         InfoFields{320, 180, 0.0, u"h264"_s}},
        {R"({"streams":[{"width":320,"height":180,"r_frame_rate":"25/1"}]})",
         InfoFields{320, 180, 25.0, u"unknown"_s}},
        {R"({"streams":[{"codec_name":"h264","r_frame_rate":"25/1"}]})",
         InfoFields{0, 0, 25.0, u"h264"_s}},
        {R"({"streams":[{"codec_name":"h264","r_frame_rate":"30/0"}]})",
         InfoFields{0, 0, std::nullopt, u"h264"_s}},
        {R"({"streams":[{"codec_name":"h264","r_frame_rate":"1/2/3"}]})", std::nullopt},
        {R"({"streams":[{"codec_name":"h264","width":"320"}]})", std::nullopt},
        {R"({"streams":[]})", std::nullopt},
        {R"({"programs":[]})", std::nullopt},
        {R"({"streams":null})", std::nullopt},
        {R"({"streams":{}})", std::nullopt},
        {R"({"streams":[1]})", std::nullopt},
        {R"([{"streams":[]}])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fields(parse_video_info(c.json)), c.info) << c.json.toStdString();
}

TEST(ParseDurationOutput, ReadsOneFiniteNumber)
{
    // White space around the number is dropped, also from the text quoted in the error: "N/A\n" is
    // reported as "N/A". Blank output has a message of its own because there is nothing to quote.
    // "inf" is refused since a duration must be finite.
    const struct {
        QString output;
        std::optional<double> seconds;
        std::string error;
    } cases[] = {
        {u" 12.5 \n"_s, 12.5, {}},
        {u"6.016000\n"_s, 6.016, {}},
        {u"N/A\n"_s, std::nullopt, R"(FFprobe reported no duration ("N/A").)"},
        {u"12.5s"_s, std::nullopt, R"(FFprobe reported no duration ("12.5s").)"},
        {u"inf"_s, std::nullopt, R"(FFprobe reported no duration ("inf").)"},
        {u""_s, std::nullopt, "FFprobe printed no duration."},
        {u" \n"_s, std::nullopt, "FFprobe printed no duration."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        if (c.seconds) {
            EXPECT_EQ(parse_duration_output(c.output), *c.seconds);
        } else {
            // A call that throws nothing yields "" here and so fails the comparison.
            EXPECT_EQ(duration_error_of([&] { parse_duration_output(c.output); }),
                      duration_prefix + c.error);
        }
    }
}

TEST(IsMpegStreamFormat, KnowsTheProgramAndTransportStreamExtensionsInAnyCase)
{
    // The extension is expected with its leading dot; "ts" alone does not count.
    const struct {
        QString extension;
        bool mpeg;
    } cases[] = {
        {u".mpg"_s, true}, {u".vob"_s, true},  {u".mpeg"_s, true}, {u".ts"_s, true},
        {u".mts"_s, true}, {u".m2ts"_s, true}, {u".TS"_s, true},   {u".M2TS"_s, true},
        {u".Vob"_s, true}, {u".mp4"_s, false}, {u".mkv"_s, false}, {u"ts"_s, false},
        {u""_s, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_mpeg_stream_format(c.extension), c.mpeg) << c.extension.toStdString();
}

} // namespace
} // namespace trimora
