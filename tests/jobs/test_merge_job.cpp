/*
 * Tests merging from its helper functions up to whole jobs. The first tests pass hand-built or
 * probed stream descriptions, log text and clock times to the helpers and compare the exact lines
 * or choices that come back. The job tests run report_merge_job and then look at three things: the
 * calls the reporter recorded, the file in the outputs folder, and what is left in the temporary
 * folder. The fixture's reporter, outputs, temp and tools are shared within a test, so fake tools
 * must be written before the job starts, and loops clear the reporter before each merge they
 * check.
 */
#include "jobs/extract_job.h"
#include "jobs/merge_job.h"
#include "jobs/stale_workspaces.h"
#include "support/cut_checks.h"
#include "support/fake_tools.h"
#include "support/job_runs.h"
#include "support/media_checks.h"
#include "support/media_fixtures.h"
#include "support/qt_printers.h"
#include "support/recording_reporter.h"
#include "support/stamped_media.h"
#include "support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <stop_token>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace trimora::test {
namespace {

// Gives the last dot and what follows it, in the case it was written: "clip.v2.MOV" gives ".MOV".
// The dot must stay, because the expected format lines and merge_streams use extensions such as
// ".mkv" with it. A name without a dot comes back whole, since lastIndexOf then gives -1 and
// mid(-1) starts at the beginning.
QString extension_of(const QString &name)
{
    return name.mid(name.lastIndexOf(u'.'));
}

// A file with one video stream that has only the properties the check always compared.
MergeFileInfo file(const QString &name, int width, int height, std::optional<double> fps,
                   const QString &codec)
{
    // Profile, pixel format and time base keep their defaults in each file built here. They are
    // therefore equal on both sides, and the expected lines can speak of format, size, rate and
    // codec alone.
    StreamInfo video;
    video.type = u"video"_s;
    video.width = width;
    video.height = height;
    video.fps = fps;
    video.codec = codec;
    return {name, MediaStreams{{video}, 2.0, {}}, extension_of(name)};
}

// The starting point that the stream cases alter one property at a time. The expected texts quote
// these values after "First file:", so changing one here also means changing the texts that name
// it, such as "1/12800 time base" or "320x180".
StreamInfo video_stream()
{
    StreamInfo video;
    video.type = u"video"_s;
    video.codec = u"h264"_s;
    video.profile = u"High"_s;
    video.time_base = u"1/12800"_s;
    video.width = 320;
    video.height = 180;
    video.fps = 25.0;
    video.pixel_format = u"yuv420p"_s;
    return video;
}

// The time base is the inverse of the sample rate, as is usual for audio. A case that alters the
// rate therefore alters both fields, and the check must still report them as one difference.
StreamInfo audio_stream()
{
    StreamInfo audio;
    audio.type = u"audio"_s;
    audio.codec = u"aac"_s;
    audio.profile = u"LC"_s;
    audio.time_base = u"1/48000"_s;
    audio.sample_rate = 48000;
    audio.channels = 2;
    audio.channel_layout = u"stereo"_s;
    return audio;
}

// Carries no profile, size or rate, so a subtitle stream can differ only in its codec in the cases
// below.
StreamInfo subtitle_stream()
{
    StreamInfo subtitle;
    subtitle.type = u"subtitle"_s;
    subtitle.codec = u"subrip"_s;
    subtitle.time_base = u"1/1000"_s;
    return subtitle;
}

// Unlike file(), this takes complete streams of several kinds. Their order in the vector matters,
// because the check compares the order of the kinds as well as the properties.
MergeFileInfo with_streams(const QString &name, std::vector<StreamInfo> streams)
{
    return {name, MediaStreams{std::move(streams), 2.0, {}}, extension_of(name)};
}

// A stream changed by the function.
template <typename Change> StreamInfo changed(StreamInfo stream, Change change)
{
    // The stream was taken by value, so the change touches a copy. That lets one const stream
    // serve as the base of many cases without one case leaking into the next.
    change(stream);
    return stream;
}

// Order is part of what is tested. In the worked example b.mp4 comes before c.mkv, yet the line
// about c.mkv's format leads; b.mp4's size and codec follow, then c.mkv's rate. Files that match
// the first one in everything give no lines.
TEST(MergeCompatibility, ListsFormatLinesFirstThenEachFilesDifferences)
{
    // The rate cases sit on both sides of the 0.01 limit as doubles see it. On paper 29.97 to
    // 29.98 and 49.99 to 50.0 are the same step, but the first comes out slightly above 0.01 and
    // is reported, while the second comes out slightly below and is not. Rounding the rates before
    // comparing them, or using another tolerance, would change these results.
    const struct {
        const char *what;
        std::vector<MergeFileInfo> files;
        QStringList lines;
    } cases[] = {
        {"the worked example",
         {file(u"a.mp4"_s, 640, 360, 29.97, u"h264"_s),
          file(u"b.mp4"_s, 720, 480, 29.97, u"hevc"_s),
          file(u"c.mkv"_s, 640, 360, 25.0, u"h264"_s)},
         {u"- c.mkv: .mkv format (First file: .mp4 format)"_s,
          u"- b.mp4: 720x480 (First file: 640x360)"_s, u"- b.mp4: hevc (First file: h264)"_s,
          u"- c.mkv: 25.0fps (First file: 29.97fps)"_s}},
        {"29.97 and 29.98 lie just over 0.01 apart",
         {file(u"a.mp4"_s, 320, 180, 29.97, u"h264"_s),
          file(u"b.mp4"_s, 320, 180, 29.98, u"h264"_s)},
         {u"- b.mp4: 29.98fps (First file: 29.97fps)"_s}},
        {"49.99 and 50.0 lie just under 0.01 apart",
         {file(u"a.mp4"_s, 320, 180, 49.99, u"h264"_s),
          file(u"b.mp4"_s, 320, 180, 50.0, u"h264"_s)},
         {}},
        {"14.99 and 15.0 lie just under 0.01 apart",
         {file(u"a.mp4"_s, 320, 180, 15.0, u"h264"_s),
          file(u"b.mp4"_s, 320, 180, 14.99, u"h264"_s)},
         {}},
        {"an undefined rate is printed and compared as 0",
         {file(u"a.mp4"_s, 320, 180, 25.0, u"h264"_s),
          file(u"b.mp4"_s, 320, 180, std::nullopt, u"h264"_s),
          file(u"c.mp4"_s, 320, 180, 0.0, u"h264"_s)},
         {u"- b.mp4: 0fps (First file: 25.0fps)"_s, u"- c.mp4: 0.0fps (First file: 25.0fps)"_s}},
        {"only the height differs",
         {file(u"a.mp4"_s, 320, 180, 25.0, u"h264"_s), file(u"b.mp4"_s, 320, 240, 25.0, u"h264"_s)},
         {u"- b.mp4: 320x240 (First file: 320x180)"_s}},
        {"matching files",
         {file(u"a.mp4"_s, 320, 180, 25.0, u"h264"_s), file(u"b.mp4"_s, 320, 180, 25.0, u"h264"_s)},
         {}},
    };
    // The label goes into the failure message, because the cases share one assertion and its line
    // number alone would not tell which one failed.
    for (const auto &c : cases)
        EXPECT_EQ(merge_compatibility_lines(c.files), c.lines) << c.what;
}

// The first file stays the same, with one video, one audio and one subtitle stream, and only the
// second varies. Streams are matched by kind and by their number within that kind, so "audio
// stream 1" means the first audio stream and not the stream at index 1.
TEST(MergeCompatibility, ComparesEveryStreamThatAJoinCopies)
{
    const StreamInfo v = video_stream();
    const StreamInfo a = audio_stream();
    const StreamInfo s = subtitle_stream();
    const MergeFileInfo first = with_streams(u"a.mkv"_s, {v, a, s});
    const struct {
        const char *what;
        std::vector<StreamInfo> second; // b.mkv
        QStringList lines;
    } cases[] = {
        {"the same streams", {v, a, s}, {}},
        {"another sample rate, whose time base follows from it",
         {v,
          changed(a,
                  [](StreamInfo &x) {
                      // Two fields change but one line is expected. Reporting the time base as
                      // well would tell the user the same thing twice, since 1/44100 is merely the
                      // new rate written another way.
                      x.sample_rate = 44100;
                      x.time_base = u"1/44100"_s;
                  }),
          s},
         {u"- b.mkv: audio stream 1: 44100 Hz (First file: 48000 Hz)"_s}},
        {"mono",
         {v,
          changed(a,
                  [](StreamInfo &x) {
                      // Channel count and layout are reported separately, so going from stereo to
                      // mono gives two lines. The count also has its own singular: "1 channel"
                      // against "2 channels".
                      x.channels = 1;
                      x.channel_layout = u"mono"_s;
                  }),
          s},
         {u"- b.mkv: audio stream 1: 1 channel (First file: 2 channels)"_s,
          u"- b.mkv: audio stream 1: mono channel layout (First file: stereo channel layout)"_s}},
        {"another codec, whose profile is no further difference",
         {v,
          changed(a,
                  [](StreamInfo &x) {
                      // A profile has meaning only within its codec. Once the codecs differ, the
                      // empty profile beside "LC" must not add a second line.
                      x.codec = u"mp3"_s;
                      x.profile.clear();
                  }),
          s},
         {u"- b.mkv: audio stream 1: mp3 (First file: aac)"_s}},
        {"another AAC profile",
         {v, changed(a, [](StreamInfo &x) { x.profile = u"HE-AAC"_s; }), s},
         {u"- b.mkv: audio stream 1: HE-AAC profile (First file: LC profile)"_s}},
        {"pixel format and profile of the first video stream, unlabelled",
         {changed(v,
                  [](StreamInfo &x) {
                      // The lines follow the check's own order, pixel format before profile. They
                      // carry no "video stream 1" label, which is kept for audio, subtitles and
                      // further video streams.
                      x.pixel_format = u"yuv422p"_s;
                      x.profile = u"High 4:2:2"_s;
                  }),
          a, s},
         {u"- b.mkv: yuv422p pixel format (First file: yuv420p pixel format)"_s,
          u"- b.mkv: High 4:2:2 profile (First file: High profile)"_s}},
        {"only the time base",
         {changed(v, [](StreamInfo &x) { x.time_base = u"1/90000"_s; }), a, s},
         {u"- b.mkv: 1/90000 time base (First file: 1/12800 time base)"_s}},
        {"another subtitle codec",
         {v, a, changed(s, [](StreamInfo &x) { x.codec = u"ass"_s; })},
         {u"- b.mkv: subtitle stream 1: ass (First file: subrip)"_s}},
        {"a codec that FFprobe does not name",
         {v, a, changed(s, [](StreamInfo &x) { x.codec.clear(); })},
         {u"- b.mkv: subtitle stream 1: unknown (First file: subrip)"_s}},
        {"a second audio stream; the first one is still compared",
         {v, changed(a, [](StreamInfo &x) { x.sample_rate = 44100; }), a, s},
         {u"- b.mkv: video, audio, audio, subtitle streams (First file: video, audio, subtitle "
          u"streams)"_s,
          u"- b.mkv: audio stream 1: 44100 Hz (First file: 48000 Hz)"_s}},
        {"the same kinds in another order",
         {a, v, s},
         {u"- b.mkv: audio, video, subtitle streams (First file: video, audio, subtitle "
          u"streams)"_s}},
        {"a cover picture of its own, which the merged file does not take",
         {v, a, s,
          changed(v,
                  [](StreamInfo &x) {
                      // The attached_picture flag is what keeps this stream out of the comparison.
                      // Without it the extra video stream would show up in the list of kinds, as
                      // it does in the next case.
                      x.codec = u"mjpeg"_s;
                      x.width = 600;
                      x.attached_picture = true;
                  })},
         {}},
        {"a second video stream is labelled",
         {v, a, s,
          changed(v,
                  [](StreamInfo &x) {
                      // Its size differs from the first video stream's, yet no size line is
                      // expected. The stream has no counterpart in the first file, so the line
                      // that lists the kinds is all there is to say about it.
                      x.width = 640;
                      x.height = 360;
                  })},
         {u"- b.mkv: video, audio, subtitle, video streams (First file: video, audio, subtitle "
          u"streams)"_s}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(merge_compatibility_lines({first, with_streams(u"b.mkv"_s, c.second)}), c.lines)
            << c.what;

    // Containers keep time in their own units: another format is one line, not more.
    EXPECT_EQ(
        merge_compatibility_lines(
            {first,
             with_streams(u"b.mp4"_s,
                          {changed(v, [](StreamInfo &x) { x.time_base = u"1/90000"_s; }), a, s})}),
        QStringList{u"- b.mp4: .mp4 format (First file: .mkv format)"_s});

    // Two video streams on both sides: the second one's lines say which stream.
    const StreamInfo wide = changed(v, [](StreamInfo &x) {
        // With two video streams in each file the lists of kinds agree, so the check goes on to
        // compare the second pair. Only there does a video line need the label "video stream 2".
        x.width = 640;
        x.height = 360;
    });
    EXPECT_EQ(merge_compatibility_lines(
                  {with_streams(u"a.mkv"_s, {v, v}), with_streams(u"b.mkv"_s, {v, wide})}),
              QStringList{u"- b.mkv: video stream 2: 640x360 (First file: 320x180)"_s});
}

TEST(MergeCompatibility, BoxTextFramesTheLines)
{
    EXPECT_EQ(incompatible_files_text({u"- b.mp4: hevc (First file: h264)"_s}),
              u"Cannot merge files with different specifications.\n\nThe following files have "
              u"incompatible settings:\n\n- b.mp4: hevc (First file: h264)\n\nAll files must "
              u"have the same format, resolution, frame rate, and video codec.\nPlease use files "
              u"with matching specifications."_s);
}

// The check over pairs of real files whose video matches; before it compared audio,
// FFmpeg joined each refused pair into a broken file and the job reported success.
TEST(MergeCompatibility, PairsMadeByRealEncoders)
{
    const struct {
        QString first;
        QString second;
        QStringList lines;
    } cases[] = {
        {u"av48.mp4"_s,
         u"av44.mp4"_s,
         {u"- av44.mp4: audio stream 1: 44100 Hz (First file: 48000 Hz)"_s}},
        {u"av48.mkv"_s,
         u"av48_mono.mkv"_s,
         {u"- av48_mono.mkv: audio stream 1: 1 channel (First file: 2 channels)"_s,
          u"- av48_mono.mkv: audio stream 1: mono channel layout (First file: stereo channel "
          u"layout)"_s}},
        {u"av48.mkv"_s,
         u"av48_mp3.mkv"_s,
         {u"- av48_mp3.mkv: audio stream 1: mp3 (First file: aac)"_s}},
        {u"mp2_48.ts"_s,
         u"mp2_44.ts"_s,
         {u"- mp2_44.ts: audio stream 1: 44100 Hz (First file: 48000 Hz)"_s}},
        {u"av48.mp4"_s,
         u"av48_422.mp4"_s,
         {u"- av48_422.mp4: yuv422p pixel format (First file: yuv420p pixel format)"_s,
          u"- av48_422.mp4: High 4:2:2 profile (First file: Constrained Baseline profile)"_s}},
        {u"av48.mp4"_s,
         u"av48_two_audio.mp4"_s,
         {u"- av48_two_audio.mp4: video, audio, audio streams (First file: video, audio "
          u"streams)"_s}},
        {u"av48.mp4"_s,
         u"av48_90k.mp4"_s,
         {u"- av48_90k.mp4: 1/90000 time base (First file: 1/12800 time base)"_s}},
        {u"av48.mp4"_s, u"av48_other.mp4"_s, {}},
    };
    for (const auto &c : cases) {
        std::vector<MergeFileInfo> files;
        for (const QString &name : {c.first, c.second}) {
            const std::optional<MediaStreams> media =
                probe_streams(media_fixture(name), test_tools());
            // An assertion that ends the test, because the next line dereferences the optional.
            ASSERT_TRUE(media) << name.toStdString();
            // The bare fixture name is stored instead of its full path, since the name is printed
            // at the start of each expected line.
            files.push_back({name, *media, extension_of(name)});
        }
        EXPECT_EQ(merge_compatibility_lines(files), c.lines) << c.second.toStdString();
    }
}

// Reduces streams to their container indexes in the order given, so an expectation can be written
// as a list such as {3, 4}.
std::vector<int> indexes(const std::vector<InputStream> &streams)
{
    std::vector<int> found;
    for (const InputStream &stream : streams)
        found.push_back(stream.index);
    return found;
}

// Two lists with the same name are checked here. merge.join.left_out holds what the join itself
// skips, while merge.left_out holds what the output will lack. A cover can be in the first and not
// in the second, because it may be added from the first file instead of passing through the join.
TEST(MergeStreams, TheFirstFilesCoverIsAddedAndDataLeftOutUnlessRebuilt)
{
    // H.264, AAC, a timecode track, a data track of another kind and a cover picture.
    MediaStreams first;
    // Only the streams that the check knows are listed here: video, audio and the cover. The two
    // data tracks appear only in layout.streams below, which carries the container indexes 0 to 4
    // that the expectations use.
    first.streams = {video_stream(), audio_stream(),
                     changed(video_stream(), [](StreamInfo &x) { x.attached_picture = true; })};
    first.layout.timecode = u"01:00:00:00"_s;
    // Index 2 has no codec name and index 3 has "bin_data". That difference, together with the
    // timecode set above, lets a .mp4 or .MOV output keep track 2 while track 3 is left out
    // everywhere.
    first.layout.streams = {{0, u"video"_s, u"h264"_s, false, {}},
                            {1, u"audio"_s, u"aac"_s, false, {}},
                            {2, u"data"_s, QString(), false, {}},
                            {3, u"data"_s, u"bin_data"_s, false, {}},
                            {4, u"video"_s, u"mjpeg"_s, true, {}}};
    // For .mp4 the cover at index 4 is added, so the first count is 2: the picture stream and the
    // cover. The .MOV output gets no cover, so index 4 moves to left_out and the count drops to 1.
    // The .mkv and .ts outputs lose the timecode track as well. The capitals in .MOV check that
    // case does not matter.
    const struct {
        QString first_path;
        QString output_extension;
        std::vector<int> covers;
        std::vector<int> left_out;
        StreamCounts counts;
    } cases[] = {
        {u"/v/a.mp4"_s, u".mp4"_s, {4}, {3}, {2, 1, 0}},
        {u"/v/a.mp4"_s, u".MOV"_s, {}, {3, 4}, {1, 1, 0}},
        {u"/v/a.mp4"_s, u".mkv"_s, {}, {2, 3, 4}, {1, 1, 0}},
        {u"/v/a.mp4"_s, u".ts"_s, {}, {2, 3, 4}, {1, 1, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output_extension.toStdString());
        const MergeStreams merge = merge_streams(c.first_path, first, c.output_extension);
        // No file's cover goes through the join.
        EXPECT_EQ(merge.join.left_out, std::vector<int>{4});
        // The source is the first file's path even where no cover is to be added, so covers and
        // not cover_source tells whether there is one.
        EXPECT_EQ(merge.join.cover_source, c.first_path);
        EXPECT_EQ(merge.join.covers, c.covers);
        EXPECT_EQ(indexes(merge.left_out), c.left_out);
        EXPECT_EQ(merge.counts, c.counts);
    }
    // MPEG recordings are joined whole, every stream with them.
    const MergeStreams whole = merge_streams(u"/v/a.ts"_s, first, u".ts"_s);
    EXPECT_TRUE(whole.join.left_out.empty());
    EXPECT_TRUE(whole.join.covers.empty());
    EXPECT_TRUE(whole.left_out.empty());

    // The extension is given in capitals and printed in lower case. A stream without a codec name
    // is described by its index and kind alone.
    EXPECT_EQ(merge_left_out_streams_text({first.layout.streams[2]}, u".MKV"_s),
              u"A merge into a .mkv file cannot carry these streams of the first file, so the "
              u"output has no copy of them:\n- stream #2 (data)"_s);
}

// FFmpeg 5.1's words for a packet it moved forward, in the stream's own units.
QString moved(const QString &stream, qint64 previous, qint64 current)
{
    return u"[mp4 @ 0x55fa5ae02f80] Non-monotonous DTS in output stream %1; previous: %2, "
           u"current: %3; changing to %4. This may result in incorrect timestamps in the output "
           u"file."_s.arg(stream)
               .arg(previous)
               .arg(current)
               .arg(previous + 1);
}

// A run of packets each moved to right after the one before, as at an overlapping join.
QStringList moved_run(const QString &stream, qint64 previous, qint64 current, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(moved(stream, previous + i, current + 512 * i));
    return lines;
}

// A run counts from the fifth moved packet of the same stream onwards, and only its first line is
// returned, which keeps the warning short. A refusal by the muxer counts at once, without any run.
TEST(MergeTiming, OnlyRunsOfMovedPacketsOrRefusedTimestampsCount)
{
    const QString later = u"[vost#0:0/copy @ 0x5581] Non-monotonic DTS; previous: 100, current: "
                          u"50; changing to 101. This may result in incorrect timestamps in "
                          u"the output file."_s;
    // Four more lines follow the first, so this run has exactly the five that are needed. In this
    // form the stream is named by the "vost#0:0" prefix, which has to serve as the key that
    // "output stream 0:0" provides in the older wording.
    QStringList later_run{later};
    for (int i = 1; i < 5; ++i)
        later_run.append(u"[vost#0:0/copy @ 0x5581] Non-monotonic DTS; previous: %1, current: "
                         u"%2; changing to %3."_s.arg(100 + i)
                             .arg(50 + i)
                             .arg(101 + i));
    const QString refused = u"[mp4 @ 0x5600] Application provided invalid, non monotonically "
                            u"increasing dts to muxer in stream 0: 141 >= 139"_s;
    const struct {
        const char *what;
        QStringList log;
        // Two cases show how runs are told apart. Interleaved lines of 0:0 and 0:1 must be counted
        // per stream, or neither would seem to have two lines in a row. Two runs of three on one
        // stream must not make six: after 7002 the first would go on at 7003, but the next line
        // says 9000.
        QStringList lines;
    } cases[] = {
        {"a clean log", {u"frame=  150 fps=0.0 q=-1.0 Lsize=     292kB time=00:00:05.98"_s}, {}},
        {"AAC priming and a B-frame delay at clean joins (measured)",
         {moved(u"0:1"_s, 144384, 144000), moved(u"0:0"_s, 76561, 76049),
          moved(u"0:0"_s, 76562, 76561), moved(u"0:1"_s, 288384, 288000),
          moved(u"0:1"_s, 432384, 432000)},
         {}},
        {"four moved packets in a row are still a clean join",
         moved_run(u"0:0"_s, 7000, 6000, 4),
         {}},
        {"five in a row are not",
         moved_run(u"0:0"_s, 71441, 57873, 5),
         {moved(u"0:0"_s, 71441, 57873)}},
        {"runs of two streams interleaved",
         [] {
             QStringList log;
             const QStringList video = moved_run(u"0:0"_s, 71441, 57873, 6);
             const QStringList audio = moved_run(u"0:1"_s, 251917, 221074, 6);
             // Lines alternate between the streams, so one stream's run is interrupted in the log
             // after each line although it is unbroken in that stream.
             for (int i = 0; i < 6; ++i)
                 log << video[i] << audio[i];
             return log;
         }(),
         {moved(u"0:0"_s, 71441, 57873), moved(u"0:1"_s, 251917, 221074)}},
        {"separate short runs do not add up",
         moved_run(u"0:0"_s, 7000, 6000, 3) + moved_run(u"0:0"_s, 9000, 8000, 3),
         {}},
        {"later FFmpeg releases name the stream in the prefix", later_run, {later}},
        {"the muxer's refusal", {refused}, {refused}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(broken_timing_lines(c.log.join(u'\n')), c.lines) << c.what;
}

// Compares where a file begins with where the one before it ends, pair by pair. One pair that does
// not fit is enough to refuse: in the last case 0.5 + 3.0 meets 3.5, but the third file then
// starts again at 0.5.
TEST(ClocksCarryOn, OnlyWhereEachFileBeginsAsTheOneBeforeEnds)
{
    // Only start and duration vary, so the outcome of each case rests on these two times.
    const auto file = [](double start, double duration) {
        return PieceTiming{start, duration, 0, false, {}};
    };
    // 2^33 / 90 kHz.
    const double wrap = 95443.717689;
    // A plain limit on overlap could not separate these cases. The split recording overlaps by
    // 0.66 s (0.53 + 3.13 = 3.66 against 3.0) and carries on, whereas the cut pieces overlap by
    // only 0.531 s (1.466 + 0.536 = 2.002 against 1.471) and do not. At the wrap, a file that ends
    // at the clock's highest value is followed by one at 0.3, which counts as a small gap.
    const struct {
        const char *what;
        std::vector<PieceTiming> timings;
        bool carry_on;
    } cases[] = {
        {"one file", {file(1.4, 3.0)}, true},
        {"a recording split where packets stored together are shown apart",
         {file(0.53, 3.13), file(3.0, 3.5), file(6.6, 2.0)},
         true},
        {"across the wrap", {file(wrap - 2.0, 2.0), file(0.3, 5.0)}, true},
        {"pieces cut apart, each starting its clock afresh",
         {file(1.466, 0.536), file(1.471, 1.49)},
         false},
        {"a short piece, starting afresh", {file(1.466, 0.3), file(1.471, 1.49)}, false},
        {"a file from much later", {file(1.4, 3.0), file(200.0, 3.0)}, false},
        {"the second pair starts afresh", {file(0.5, 3.0), file(3.5, 3.0), file(0.5, 3.0)}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(clocks_carry_on(c.timings), c.carry_on) << c.what;
}

TEST(MergeOutputPath, JoinsTheNameToTheFolderUnlessItIsAbsolute)
{
    EXPECT_EQ(merge_output_path(u"/out"_s, u"joined.mp4"_s), u"/out/joined.mp4"_s);
    EXPECT_EQ(merge_output_path(u"/out"_s, u"/elsewhere/joined.mp4"_s), u"/elsewhere/joined.mp4"_s);
}

using MergeJobTest = JobTest;

TEST_F(MergeJobTest, JoinsWholeFilesWithOneChapterPerFile)
{
    const QString third = output_file(u"inputs/third.mp4"_s);
    // QFile::copy creates no folders, so the folder must exist before the copy below.
    ASSERT_TRUE(QDir().mkpath(output_file(u"inputs"_s)));
    ASSERT_TRUE(QFile::copy(media_fixture(u"gop2.mp4"_s), third));

    // The third input has the first one's content under another path. That is why the first
    // duration stands twice in the expected chapters, and why two lists of packet hashes are
    // enough to recognise three pieces.
    report_merge_job({{media_fixture(u"gop2.mp4"_s), media_fixture(u"gop2_b.mp4"_s), third},
                      outputs.path(),
                      u"out.mp4"_s,
                      true,
                      {}},
                     reporter, test_tools(tools.path()));

    EXPECT_EQ(reporter.calls,
              (std::vector<ReportedCall>{status_call(u"Merging 3 files..."_s, 0),
                                         status_call(u"Successfully created: out.mp4"_s, 5000)}));
    // The workspace goes after the success text, not before.
    EXPECT_EQ(scratch_at_last_report().size(), 1);
    EXPECT_EQ(temp.entries(), QStringList());
    const MediaFacts &first = fixture_facts(u"gop2.mp4"_s);
    const MediaFacts &second = fixture_facts(u"gop2_b.mp4"_s);
    const MediaFacts output = probe_media(output_file(u"out.mp4"_s));
    EXPECT_EQ(output.chapters, chapters_for({first.duration, second.duration, first.duration}));
    EXPECT_EQ(copied_piece_count({fixture_h264_packet_hashes(u"gop2.mp4"_s),
                                  fixture_h264_packet_hashes(u"gop2_b.mp4"_s)},
                                 h264_packet_hashes(output_file(u"out.mp4"_s))),
              3);
}

TEST_F(MergeJobTest, MovFilesGetNoChapters)
{
    // The fourth value is true, as in the test before, yet the output must have no chapters. The
    // duration is still compared with twice the fixture's, to show that both files went in.
    report_merge_job({{media_fixture(u"gop2.mov"_s), media_fixture(u"gop2.mov"_s)},
                      outputs.path(),
                      u"out.mov"_s,
                      true,
                      {}},
                     reporter, test_tools(tools.path()));

    EXPECT_EQ(reporter.calls,
              (std::vector<ReportedCall>{status_call(u"Merging 2 files..."_s, 0),
                                         status_call(u"Successfully created: out.mov"_s, 5000)}));
    const MediaFacts output = probe_media(output_file(u"out.mov"_s));
    EXPECT_EQ(output.chapters, std::vector<Chapter>{});
    EXPECT_NEAR(output.duration, 2 * fixture_facts(u"gop2.mov"_s).duration, 0.1);
    EXPECT_EQ(temp.entries(), QStringList());
}

// The fixture cut in two where a recorder splits its files: at a 188-byte packet of
// MPEG-TS, at a 2048-byte sector of a program stream. Returns the two halves' paths.
QStringList split_recording(const QString &fixture, const QString &folder)
{
    QFile whole(media_fixture(fixture));
    // EXPECT and not ASSERT, because googletest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const qsizetype unit = fixture.endsWith(u".ts"_s) ? 188 : 2048;
    // Divides and multiplies to round the middle down to a whole unit. For 1,000,000 bytes of .ts,
    // half is 500,000, which holds 2659 packets, so the split falls at 499,892. The two parts then
    // share no byte and miss none.
    const qsizetype split = bytes.size() / 2 / unit * unit;
    QStringList halves;
    for (const auto &[name, part] :
         {std::pair{u"a"_s, bytes.left(split)}, std::pair{u"b"_s, bytes.mid(split)}}) {
        halves << folder + u'/' + name + extension_of(fixture);
        // The QFile is local to the loop body, so each half is closed and flushed before the paths
        // are returned.
        QFile half(halves.back());
        EXPECT_TRUE(half.open(QIODevice::WriteOnly) && half.write(part) == part.size());
    }
    return halves;
}

TEST_F(MergeJobTest, ASplitMpegRecordingIsJoinedByteByByteInAnEmptyWorkspace)
{
    // While FFmpeg runs, the fake lists the temporary folder and the workspaces beside the
    // output: one workspace, nothing in it.
    const QString listing = tools.file(u"listing.txt"_s);
    const QString beside = shell_quote(outputs.path());
    // The nullglob option makes a pattern without matches vanish instead of being echoed as text,
    // which would count as an entry. The redirection overwrites the listing at each run. The last
    // line hands over to the real ffmpeg, so the merge itself still takes place.
    write_logging_tool(tools, u"ffmpeg"_s,
                       u"shopt -s nullglob\nfor entry in \"$TMPDIR\"/* "_s + beside
                           + u"/.trimora-*/ "_s + beside + u"/.trimora-*/*; do "
                           + u"echo \"$entry\"; done > "_s + shell_quote(listing) + u"\n"_s
                           + exec_real_tool_line(u"ffmpeg"_s));
    ASSERT_TRUE(QDir().mkpath(output_file(u"inputs"_s)));
    for (const QString &fixture : {u"gop2.ts"_s, u"gop2.mpg"_s}) {
        SCOPED_TRACE(fixture.toStdString());
        const QStringList halves = split_recording(fixture, output_file(u"inputs"_s));
        const QString name = u"out"_s + extension_of(fixture);
        const QString output = output_file(name);
        reporter.clear();

        report_merge_job({halves, outputs.path(), name, true, {}}, reporter,
                         test_tools(tools.path()));

        EXPECT_EQ(reporter.calls, (std::vector<ReportedCall>{
                                      status_call(u"Merging 2 files..."_s, 0),
                                      status_call(u"Successfully created: "_s + name, 5000)}));
        const std::vector<QStringList> calls = logged_calls(tools, u"ffmpeg"_s);
        // Must hold before calls.back() is used. The join is the last ffmpeg call logged, so it is
        // the one examined.
        ASSERT_FALSE(calls.empty());
        // The hidden output, made empty before the run, is written without truncating it.
        ASSERT_EQ(calls.back().size(), 11);
        EXPECT_EQ(calls.back().mid(0, 10),
                  (QStringList{u"-hide_banner"_s, u"-i"_s, u"concat:"_s + halves.join(u'|'),
                               u"-map"_s, u"0"_s, u"-c"_s, u"copy"_s, u"-truncate"_s, u"0"_s,
                               u"-y"_s}));
        // Only the last argument varies, since it is a hidden name beside the output. It is
        // translated back to the final path for the comparison.
        EXPECT_EQ(final_output_path(calls.back().value(10)), output);
        QStringList listed = read_text_file(listing).split(u'\n', Qt::SkipEmptyParts);
        // The file that names the workspace's owner, and the pipe at which the output's
        // check waits for the join, are all it holds.
        listed.removeIf([](const QString &entry) {
            return entry.endsWith(u'/' + workspace_owner_file_name)
                   || entry.endsWith(u".pipe"_s);
        });
        // The one entry left is the workspace folder itself. A list file or a copy of an input in
        // it would raise the count, so this shows that the halves are read in place.
        EXPECT_EQ(listed.size(), 1) << read_text_file(listing).toStdString();
        EXPECT_EQ(temp.entries(), QStringList());
        // The recording is whole again: the packet cut at the split is joined up too.
        const MediaFacts joined = probe_media(output);
        EXPECT_EQ(joined.packets.size(), fixture_facts(fixture).packets.size());
        EXPECT_NEAR(joined.duration, fixture_facts(fixture).duration, 0.05);
        expect_clean_decode(output);
    }
}

TEST_F(MergeJobTest, MpegFilesWhoseClocksStartAfreshAreLaidEndToEnd)
{
    // Joined byte by byte, FFmpeg would move the second file's clock by its pictures
    // alone, and the sound that the first file holds past its last picture would overlap
    // the second file's.
    for (const QString &fixture : {u"gop2.ts"_s, u"gop2.mpg"_s}) {
        SCOPED_TRACE(fixture.toStdString());
        // The file is joined to itself, so the second clock starts where the first one started and
        // cannot carry on from its end. Sound laid over the join would show in the decode, and a
        // lost stretch in the total duration.
        const QString input = media_fixture(fixture);
        const QString name = u"out"_s + extension_of(fixture);
        reporter.clear();

        report_merge_job({{input, input}, outputs.path(), name, true, {}}, reporter,
                         test_tools(tools.path()));

        EXPECT_EQ(reporter.calls, (std::vector<ReportedCall>{
                                      status_call(u"Merging 2 files..."_s, 0),
                                      status_call(u"Successfully created: "_s + name, 5000)}));
        EXPECT_EQ(temp.entries(), QStringList());
        EXPECT_NEAR(probe_media(output_file(name)).duration, 2 * fixture_facts(fixture).duration,
                    0.1);
        expect_clean_decode(output_file(name));
    }
}

// The job guards itself, whatever its caller checked: every file must be a regular file
// that can be read and that FFprobe reads as a video. A file left out would give a
// shorter merge reported as a success; a pipe would keep the job waiting for ever.
TEST_F(MergeJobTest, FilesThatCannotBeReadAreRefusedBeforeAnythingIsWritten)
{
    const QString fifo = output_file(u"inputs/pipe.mp4"_s);
    // Creates a folder whose name looks like a video, and inputs along with it, which mkfifo needs
    // to exist.
    ASSERT_TRUE(QDir().mkpath(output_file(u"inputs/folder.mp4"_s)));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString missing = output_file(u"inputs/missing.mp4"_s);
    const struct {
        const char *what;
        QString second;
        QString text;
    } cases[] = {
        {"a pipe", fifo, u"Not a regular file (a pipe, a device or a folder): "_s + fifo},
        {"a folder", output_file(u"inputs/folder.mp4"_s),
         u"Not a regular file (a pipe, a device or a folder): "_s
             + output_file(u"inputs/folder.mp4"_s)},
        {"a missing file", missing, u"File not found: "_s + missing},
        {"a file FFprobe cannot read", media_fixture(u"gop2_b.mp4"_s),
         u"Failed to get information from:\ngop2_b.mp4"_s},
    };
    // Only gop2_b.mp4 fails, and the other files go to the real ffprobe. The space in ${@: -1} is
    // needed: without it Bash reads the expression as a default value and not as the last
    // argument.
    tools.write_tool(u"ffprobe"_s,
                     u"if [[ ${@: -1} == */gop2_b.mp4 ]]; then echo 'bad file' >&2; exit 1; fi\n"_s
                         + exec_real_tool_line(u"ffprobe"_s));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reporter.clear();
        // The bad file stands between two good ones, so neither a look at the first file alone nor
        // one at the last would find it.
        report_merge_job({{media_fixture(u"gop2.mp4"_s), c.second, media_fixture(u"gop2.mp4"_s)},
                          outputs.path(),
                          u"out.mp4"_s,
                          true,
                          {}},
                         reporter, test_tools(tools.path()));
        ASSERT_FALSE(reporter.calls.empty());
        EXPECT_EQ(reporter.calls.back(), error_call(u"Error"_s, u"Operation failed:\n"_s + c.text));
        EXPECT_FALSE(QFileInfo::exists(output_file(u"out.mp4"_s)));
    }
    EXPECT_EQ(temp.entries(), QStringList());
}

TEST_F(MergeJobTest, AStopEndsTheProbesOfTheFilesRunningSideBySide)
{
    // Every probe of an input records itself and hangs until it is ended.
    const QString started = tools.file(u"started"_s);
    // The exec makes sleep take over the shell's process ID, so the number written by $$ is that
    // of the process that hangs. Appending lets the probes that run at the same time each add
    // their line.
    tools.write_tool(u"ffprobe"_s, u"if [[ ${@: -1} == */gop2*.mp4 ]]; then echo $$ >> "_s
                                       + shell_quote(started) + u"; exec sleep 60; fi\n"_s
                                       + exec_real_tool_line(u"ffprobe"_s));
    const auto hung = [&] {
        std::vector<pid_t> pids;
        for (const QString &line : read_text_file(started).split(u'\n', Qt::SkipEmptyParts))
            pids.push_back(pid_t(line.toLongLong()));
        return pids;
    };
    std::stop_source stop;
    std::thread job([&] {
        report_merge_job({{media_fixture(u"gop2.mp4"_s), media_fixture(u"gop2_b.mp4"_s)},
                          outputs.path(),
                          u"out.mp4"_s,
                          true,
                          {}},
                         reporter, test_tools(tools.path(), stop.get_token()));
    });
    // Both files are probed at once, each for its streams and beside them for its first
    // picture. Waiting for that is no timing assertion: a stop that came earlier would end
    // the job all the same.
    for (int i = 0; i < 3000 && hung().size() < 4; ++i)
        QThread::msleep(10);
    ASSERT_EQ(hung().size(), 4u);
    stop.request_stop();
    // The job's thread writes to the reporter, so it has to end before the recorded calls are
    // read.
    job.join();

    EXPECT_EQ(reporter.calls, (std::vector<ReportedCall>{status_call(u"Merging 2 files..."_s, 0),
                                                         status_call(u"Cancelled"_s, 5000)}));
    // Signal 0 delivers nothing and only asks whether the process exists. A process that has ended
    // but has not been waited for still exists, so this also requires that the job collected its
    // probes.
    for (pid_t pid : hung())
        EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(temp.entries(), QStringList());
    EXPECT_EQ(folder_entries(outputs.path()), QStringList());
}

TEST_F(MergeJobTest, TimestampsRunningBackwardsAtAJoinGiveAWarningAndKeepTheFile)
{
    // Pieces cut by stream copy pass the check, yet FFmpeg lays the packets that their
    // edit lists hide on top of the piece before.
    const QStringList inputs{media_fixture(u"copy_cut_a.mp4"_s),
                             media_fixture(u"copy_cut_b.mp4"_s)};
    std::vector<MergeFileInfo> infos;
    for (const QString &input : inputs)
        infos.push_back(
            {input, probe_streams(input, test_tools()).value_or(MediaStreams{}), u".mp4"_s});
    // A precondition of the test: if the check refused these files, the job would never reach the
    // join whose warning is examined below.
    ASSERT_EQ(merge_compatibility_lines(infos), QStringList());

    report_merge_job({inputs, outputs.path(), u"out.mp4"_s, false, {}}, reporter,
                     test_tools(tools.path()));

    // Ends the test on any other count, because the next lines index the calls. The status comes
    // first and the warning after it.
    ASSERT_EQ(reporter.calls.size(), 3u);
    EXPECT_EQ(reporter.calls[0], status_call(u"Merging 2 files..."_s, 0));
    EXPECT_EQ(reporter.calls[1], status_call(u"Created with timing problems: out.mp4"_s, 5000));
    EXPECT_EQ(reporter.calls[2].kind, u"warning"_s);
    EXPECT_EQ(reporter.calls[2].title, u"Merge Warning"_s);
    EXPECT_TRUE(reporter.calls[2].text.startsWith(
        u"The merged file was created, but FFmpeg reported timestamps running backwards while "
        u"joining, so out.mp4 may stutter, skip or lose its sound where the files meet:\n\n"_s))
        << reporter.calls[2].text.toStdString();
    // The opening text does not contain "DTS", so finding it shows that FFmpeg's own line was
    // passed on to the user.
    EXPECT_TRUE(reporter.calls[2].text.contains(u"DTS"_s)) << reporter.calls[2].text.toStdString();
    EXPECT_TRUE(QFileInfo::exists(output_file(u"out.mp4"_s)));
    EXPECT_EQ(temp.entries(), QStringList());
}

// The timecode of the file's container or, without one, of its first stream that has one.
QString first_timecode(const FileFacts &facts)
{
    QString timecode = facts.tags.value(u"timecode"_s);
    for (const StreamFacts &stream : facts.streams)
        if (timecode.isEmpty())
            timecode = stream.tags.value(u"timecode"_s);
    return timecode;
}

// Keeps the order of the pictures, so comparing two of these lists reveals a lost, doubled or
// misplaced picture and not just a wrong total.
std::vector<int> stamped_frames(const StampedReading &reading)
{
    std::vector<int> frames;
    for (const StampedFrame &frame : reading.frames)
        frames.push_back(frame.source_frame);
    return frames;
}

// MOV files with timecode tracks, as a camera writes them and as Extract cuts them: a
// concat list shows such a track as a stream of no known type, which FFmpeg refused.
TEST_F(MergeJobTest, TimecodeMovsJoinPictureByPictureUnderTheFirstFilesTimecode)
{
    const struct {
        const char *what;
        QString kind;
        std::vector<TimeRange> parts; // none: the file itself, twice
    } cases[] = {
        {"ProRes and PCM as encoded", u"prores_tc.mov"_s, {}},
        {"parts Extract cut from them", u"prores_tc.mov"_s, {{1.0, 4.0}, {6.0, 9.0}}},
        {"H.264 and AAC as a phone writes them", u"phone.mov"_s, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (const QStringList missing = missing_encoders(c.kind); !missing.isEmpty())
            GTEST_SKIP() << "the local FFmpeg has no encoder "
                         << missing.join(u", "_s).toStdString();
        const StampedSource source = stamped_source(c.kind);
        QStringList inputs{source.path, source.path};
        if (!c.parts.empty()) {
            report_extract_job({source.path, outputs.path(), c.parts, ExtractMode::separate, false},
                               reporter, test_tools(tools.path()));
            // Parts are numbered from 1. They become the merge's inputs, so this case also checks
            // that what Extract writes can be merged again.
            inputs = {extract_part_output_path(source.path, outputs.path(), 1),
                      extract_part_output_path(source.path, outputs.path(), 2)};
        }
        // The extraction used the same reporter, and its calls would otherwise stand before those
        // of the merge.
        reporter.clear();

        report_merge_job({inputs, outputs.path(), u"merged.mov"_s, true, {}}, reporter,
                         test_tools(tools.path()));

        EXPECT_EQ(reporter.calls, (std::vector<ReportedCall>{
                                      status_call(u"Merging 2 files..."_s, 0),
                                      status_call(u"Successfully created: merged.mov"_s, 5000)}));
        const QString merged = output_file(u"merged.mov"_s);
        const FileFacts facts = probe_file(merged);
        const StampedReading reading = read_stamped_media(merged, facts);
        // Built by reading the inputs themselves and putting their pictures one after the other.
        // This holds whichever pictures Extract kept at its cuts, and for a file merged with
        // itself the numbers simply run through twice.
        std::vector<int> expected;
        for (const QString &input : inputs) {
            const std::vector<int> frames =
                stamped_frames(read_stamped_media(input, probe_file(input)));
            expected.insert(expected.end(), frames.begin(), frames.end());
        }
        EXPECT_EQ(stamped_frames(reading), expected);
        expect_clean_decode(merged);
        expect_av_sync(source.reading, reading, source.rate);
        EXPECT_TRUE(facts.stream_list().contains(u"data:"_s)) << "no timecode track";
        // Compared with the first input and not with the source, since a part cut from the middle
        // may carry a timecode of its own.
        EXPECT_EQ(first_timecode(facts), first_timecode(probe_file(inputs.front())));
        EXPECT_EQ(temp.entries(), QStringList());
        // The cases share the outputs folder and the name merged.mov, so it is emptied to keep one
        // case's files from being taken for the next one's.
        for (const QString &file : folder_entries(outputs.path()))
            QFile::remove(output_file(file));
    }
}

TEST_F(MergeJobTest, AFailedJoinIsAnOperationFailure)
{
    // Fails only when one argument is exactly "concat", and passes the other calls on to the real
    // tool. A "concat:" address would not match, so the fake meets the join through a list and not
    // the one byte by byte.
    tools.write_tool(
        u"ffmpeg"_s,
        u"for a in \"$@\"; do if [[ $a == concat ]]; then echo boom >&2; exit 1; fi; done\n"_s
            + exec_real_tool_line(u"ffmpeg"_s));

    report_merge_job({{media_fixture(u"gop2.mp4"_s), media_fixture(u"gop2_b.mp4"_s)},
                      outputs.path(),
                      u"out.mp4"_s,
                      true,
                      {}},
                     reporter, test_tools(tools.path()));

    // The error text carries what ffmpeg wrote to its error output unchanged, including the line
    // break that echo adds after "boom".
    EXPECT_EQ(reporter.calls,
              (std::vector<ReportedCall>{
                  status_call(u"Merging 2 files..."_s, 0),
                  error_call(u"Error"_s, u"Operation failed:\nFailed to merge files:\nboom\n"_s)}));
    // The reverse of a success: here the workspace is already gone when the error is reported,
    // whereas after a successful merge it is still there at the last report.
    EXPECT_EQ(scratch_at_last_report(), QStringList());
}

} // namespace
} // namespace trimora::test
