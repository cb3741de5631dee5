/*
 * Pins the exact FFmpeg arguments built for cutting one piece out of a file, and the helpers those
 * arguments rest on. Each test fills an InputLayout by hand and most pass it through
 * select_streams first, whose result says which streams are mapped, before comparing the argument
 * list or single options of it. No FFmpeg is started and the media paths need not exist; only the
 * output file test touches the disk. Because order and number text are compared literally, a
 * change in how an option is computed or placed shows up here even when FFmpeg would treat both
 * alike.
 */
#include "common/paths.h"
#include "jobs/output_file.h"
#include "jobs/piece_command.h"
#include "support/qt_printers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace trimora::test {
namespace {

// The smallest ordinary input: one picture and one sound stream. The fields are index, kind, codec
// name, whether it is a cover picture, and the time base its timestamps count in. Tests copy and
// extend this layout, so a change here moves the tick counts expected elsewhere.
InputLayout two_streams()
{
    InputLayout layout;
    layout.streams = {{0, u"video"_s, u"h264"_s, false, u"1/1000"_s},
                      {1, u"audio"_s, u"aac"_s, false, u"1/48000"_s}};
    layout.video_rate = u"25/1"_s;
    return layout;
}

TEST(PieceCutArguments, SeeksAheadOfTheKeyframeAndDropsWhatComesBeforeIt)
{
    const InputLayout layout = two_streams();
    const StreamSelection streams = select_streams(layout, u".mkv"_s);
    // Keyframe shown at 12.02 s, decoded at 11.86 s; the input is sought 5 s before. The
    // filters count from there: every picture shown before 12.019 s (5159 ms on) goes, and
    // so does sound before the piece's clock (11.858 s) or ending before its first picture.
    EXPECT_EQ(piece_cut_arguments({u"/v/in.mkv"_s,
                                   {false, {12.02, 11.86}, 14.0, 13.92},
                                   layout,
                                   streams,
                                   u"/w/out.mkv"_s}),
              (QStringList{u"-hide_banner"_s,
                           u"-ss"_s,
                           u"6.859999999999999"_s,
                           u"-i"_s,
                           u"/v/in.mkv"_s,
                           u"-to"_s,
                           u"7.140000000000001"_s,
                           u"-map"_s,
                           u"0:0"_s,
                           u"-map"_s,
                           u"0:1"_s,
                           u"-c"_s,
                           u"copy"_s,
                           u"-bsf:0"_s,
                           u"noise=drop=not(eq(pts\\,nopts))*lt(pts\\,5159)"
                           "+eq(pts\\,nopts)*not(eq(dts\\,nopts))*lt(dts\\,4999)"
                           "+not(eq(dts\\,nopts))*gt(dts\\,7061)"_s,
                           u"-bsf:1"_s,
                           u"noise=drop=not(eq(pts\\,nopts))*lt(pts\\,239904)"
                           "+not(eq(pts\\,nopts))*lt(pts+duration\\,247632)"_s,
                           u"-output_ts_offset"_s,
                           u"-4.997999999999999"_s,
                           u"-map_metadata"_s,
                           u"0"_s,
                           u"-map_chapters"_s,
                           u"-1"_s,
                           u"-avoid_negative_ts"_s,
                           u"1"_s,
                           u"-write_crc32"_s,
                           u"0"_s,
                           u"-y"_s,
                           u"/w/out.mkv"_s}));
}

TEST(PieceCutArguments, AnMp4CountsInTheClocksItsMuxerKeeps)
{
    // A phone's 1/600 s video clock, which the MP4 muxer would otherwise refine to 1/19200
    // behind the filters' backs, and sound counted in samples whatever its clock says.
    InputLayout layout;
    // The sixth value of the sound stream is its sample rate. It wins over the 1/1000 time base:
    // the sound limits below are in 1/48000 s.
    layout.streams = {{0, u"video"_s, u"h264"_s, false, u"1/600"_s},
                      {1, u"audio"_s, u"aac"_s, false, u"1/1000"_s, 48000}};
    const QStringList args = piece_cut_arguments({u"/v/in.mp4"_s,
                                                  {false, {12.0, 12.0}, 14.0, 13.9},
                                                  layout,
                                                  select_streams(layout, u".mp4"_s),
                                                  u"/w/out.mp4"_s});
    // Returns the argument that follows an option. When the option is absent, indexOf gives -1 and
    // the first argument comes back, so the comparison fails with readable text instead of reading
    // out of range.
    const auto after = [&](const QString &option) {
        return args.value(args.indexOf(option) + 1).toStdString();
    };
    // Fixing the track's timescale at the input's 600 keeps the muxer counting in the same ticks
    // as the limits in the filter, which would otherwise be compared with finer timestamps.
    EXPECT_EQ(after(u"-video_track_timescale"_s), "600");
    // Sought to 7 s: 11.999 s is 2999.4 ticks of 1/600 s on, 13.901 s 4140.6; the piece's
    // clock starts at 11.998 s, 239904 samples on.
    EXPECT_EQ(after(u"-bsf:0"_s), "noise=drop=not(eq(pts\\,nopts))*lt(pts\\,2999)"
                                  "+eq(pts\\,nopts)*not(eq(dts\\,nopts))*lt(dts\\,2999)"
                                  "+not(eq(dts\\,nopts))*gt(dts\\,4141)");
    // Sound that ends before the first picture goes too: 11.999 - 7 = 4.999 s, times 48000, is
    // 239952. Tick counts are rounded to the nearest whole, as 2999.4 to 2999 and 4140.6 to 4141
    // show above.
    EXPECT_EQ(after(u"-bsf:1"_s), "noise=drop=not(eq(pts\\,nopts))*lt(pts\\,239904)"
                                  "+not(eq(pts\\,nopts))*lt(pts+duration\\,239952)");
}

// Covers names that FFmpeg would misread if they were passed as typed: a leading dash looks like
// an option and "file:" like a protocol prefix. An absolute path begins with neither.
TEST(PieceCutArguments, ARelativeOutputReachesFFmpegAsAnAbsolutePath)
{
    const InputLayout layout = two_streams();
    for (const QString &name : {u"-odd.mp4"_s, u"file:odd.mp4"_s, u"parts/clip.mp4"_s}) {
        const QStringList args = piece_cut_arguments({u"/v/in.mp4"_s,
                                                      {true, {}, std::nullopt, std::nullopt},
                                                      layout,
                                                      select_streams(layout, u".mp4"_s),
                                                      name});
        // The output has to be the very last argument, directly after -y, since FFmpeg applies
        // output options to the file name that follows them.
        EXPECT_EQ(args.mid(args.size() - 2), (QStringList{u"-y"_s, absolute_path(name)}));
    }
}

// Only an output that is there and empty, as a job's hidden output is before its run, is
// written into without truncating: one that holds bytes must lose them.
TEST(OutputFileArguments, LeaveOnlyAnEmptyOutputUntruncated)
{
    const QTemporaryDir dir;
    const QString empty = dir.filePath(u"empty.mp4"_s);
    const QString full = dir.filePath(u"full.mp4"_s);
    const QString missing = dir.filePath(u"missing.mp4"_s);
    // Opening for writing creates the file, and the unnamed QFile closes it again at the end of
    // the statement, so zero bytes are left on disk.
    QFile(empty).open(QIODevice::WriteOnly);
    QFile written(full);
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.write("bytes");
    written.close();
    // With -truncate 0 FFmpeg opens the existing file without cutting it to zero length. That is
    // harmless here only because there are no old bytes that could remain behind a shorter new
    // output.
    EXPECT_EQ(output_file_arguments(empty), (QStringList{u"-truncate"_s, u"0"_s, u"-y"_s, empty}));
    EXPECT_EQ(output_file_arguments(full), (QStringList{u"-y"_s, full}));
    EXPECT_EQ(output_file_arguments(missing), (QStringList{u"-y"_s, missing}));
    // A folder exists as well but is no empty file, so it gets the plain arguments.
    EXPECT_EQ(output_file_arguments(dir.path()), (QStringList{u"-y"_s, dir.path()}));
}

// With the first field true there is no keyframe to seek to and nothing ahead of it to drop, so
// -ss, the drop filters and the timestamp offset are all absent. Without an end there is no -to
// either. The track timescale of 1000 still comes from the video's 1/1000 time base.
TEST(PieceCutArguments, APieceFromTheFileStartIsNotSought)
{
    const InputLayout layout = two_streams();
    const StreamSelection streams = select_streams(layout, u".mp4"_s);
    // MP4 keeps its pictures on their grid with an edit list instead of shifting them.
    EXPECT_EQ(piece_cut_arguments({u"/v/in.mp4"_s,
                                   {true, {}, std::nullopt, std::nullopt},
                                   layout,
                                   streams,
                                   u"/w/out.mp4"_s}),
              (QStringList{u"-hide_banner"_s, u"-i"_s, u"/v/in.mp4"_s, u"-map"_s, u"0:0"_s,
                           u"-map"_s, u"0:1"_s, u"-c"_s, u"copy"_s, u"-video_track_timescale"_s,
                           u"1000"_s, u"-map_metadata"_s, u"0"_s, u"-map_chapters"_s, u"-1"_s,
                           u"-y"_s, u"/w/out.mp4"_s}));
}

TEST(PieceCutArguments, ATimecodeMovesWithThePieceOrIsLeftOut)
{
    // The timecode counts frames, so moving it needs the layout's video rate of 25/1 as well as
    // the piece's start.
    InputLayout layout = two_streams();
    layout.timecode = u"01:00:00:00"_s;
    const StreamSelection streams = select_streams(layout, u".mov"_s);
    const QStringList moved = piece_cut_arguments({u"/v/in.mov"_s,
                                                   {false, {19.5, 19.5}, 25.0, std::nullopt},
                                                   layout,
                                                   streams,
                                                   u"/w/out.mov"_s});
    // 19.5 s at 25 frames a second is 487.5 frames, rounded to 488: 19 whole seconds are 475
    // frames, which leaves 13.
    EXPECT_TRUE(moved.contains(u"timecode=01:00:19:13"_s)) << moved.join(u' ').toStdString();
    EXPECT_FALSE(moved.contains(u"-write_tmcd"_s));

    layout.timecode = u"01:00:00;00"_s; // drop-frame: not moved, so not written at all
    const QStringList left_out = piece_cut_arguments({u"/v/in.mov"_s,
                                                      {false, {19.5, 19.5}, 25.0, std::nullopt},
                                                      layout,
                                                      streams,
                                                      u"/w/out.mov"_s});
    // Leaving it out takes two steps: the empty value clears the timecode tag that copying the
    // input's metadata would carry over, and -write_tmcd controls whether the MOV muxer makes a
    // timecode track.
    EXPECT_TRUE(left_out.contains(u"timecode="_s));
    EXPECT_TRUE(left_out.contains(u"-write_tmcd"_s));
}

TEST(SelectStreams, KeepsWhatTheContainerCarriesInOrder)
{
    // One stream of each sort that containers treat differently. Stream 6 has an empty codec name
    // and stream 7 is flagged as a cover picture, which is what sets them apart from streams 5 and
    // 0.
    InputLayout layout;
    layout.streams = {
        {0, u"video"_s, u"h264"_s, false, {}},      {1, u"audio"_s, u"aac"_s, false, {}},
        {2, u"subtitle"_s, u"subrip"_s, false, {}}, {3, u"audio"_s, u"ac3"_s, false, {}},
        {4, u"attachment"_s, u"ttf"_s, false, {}},  {5, u"data"_s, u"bin_data"_s, false, {}},
        {6, u"data"_s, QString(), false, {}},       {7, u"video"_s, u"mjpeg"_s, true, {}}};
    // Indexes expected per extension, then the counts of video, audio and subtitle streams
    // written. A cover counts as video, hence two for MP4. Stream 6 is in neither list for the MP4
    // family, as it is not copied and yet not reported as lost; for .mkv and .avi it is reported.
    const struct {
        QString extension;
        std::vector<int> mapped;
        std::vector<int> covers;
        std::vector<int> left_out;
        StreamCounts written;
    } cases[] = {
        {u".mkv"_s, {0, 1, 2, 3, 4}, {}, {5, 6, 7}, {1, 2, 1}},
        // The codec-less data stream is a timecode track, written anew.
        {u".MP4"_s, {0, 1, 2, 3}, {7}, {4, 5}, {2, 2, 1}},
        {u".m4v"_s, {0, 1, 2, 3}, {7}, {4, 5}, {2, 2, 1}},
        {u".mov"_s, {0, 1, 2, 3}, {}, {4, 5, 7}, {1, 2, 1}},
        {u".ts"_s, {0, 1, 2, 3, 5, 6}, {}, {4, 7}, {1, 2, 1}},
        {u".avi"_s, {0, 1, 2, 3}, {}, {4, 5, 6, 7}, {1, 2, 1}},
    };
    for (const auto &c : cases) {
        const StreamSelection selection = select_streams(layout, c.extension);
        std::vector<int> left_out;
        for (const InputStream &stream : selection.left_out)
            left_out.push_back(stream.index);
        EXPECT_EQ(selection.mapped, c.mapped) << c.extension.toStdString();
        EXPECT_EQ(selection.covers, c.covers) << c.extension.toStdString();
        EXPECT_EQ(left_out, c.left_out) << c.extension.toStdString();
        EXPECT_EQ(count_streams(layout, selection), c.written) << c.extension.toStdString();
    }
    // The extension is put in lower case for the message, an empty codec name leaves just the kind
    // in the brackets, and a cover is marked as such.
    EXPECT_EQ(
        left_out_streams_text({layout.streams[4], layout.streams[6], layout.streams[7]}, u".AVI"_s),
        u"A .avi file cannot hold these streams of the input, so the output has no copy "
        "of them:\n- stream #4 (attachment, ttf)\n- stream #6 (data)\n- stream #7 (video, mjpeg, "
        "cover picture)"_s);
}

// FFmpeg drops a cover picture from a run that starts its output after the input's start,
// and a concat list would make it a plain video stream: only a piece from the start that
// is used on its own carries it.
TEST(PieceCutArguments, OnlyAPieceFromTheStartUsedOnItsOwnCarriesTheCover)
{
    InputLayout layout = two_streams();
    layout.streams.push_back({2, u"video"_s, u"mjpeg"_s, true, u"1/90000"_s});
    const StreamSelection streams = select_streams(layout, u".mp4"_s);
    // Ends at 4.0 s but needs no keyframe, so the flag alone decides that this piece starts with
    // the file.
    const PlannedPiece from_start{true, {}, 4.0, std::nullopt};
    const PlannedPiece later{false, {12.02, 11.86}, 14.0, 13.92};
    // Collects the value after each -map. Stopping one short of the end keeps args[i + 1] in
    // range.
    const auto maps = [](const QStringList &args) {
        QStringList mapped;
        for (qsizetype i = 0; i + 1 < args.size(); ++i)
            if (args[i] == u"-map")
                mapped << args[i + 1];
        return mapped;
    };
    // Both conditions are broken one at a time: the second case changes only the use, the third
    // only the piece. A default PieceUse means that the piece is not joined to others.
    const struct {
        const char *what;
        PlannedPiece piece;
        PieceUse use;
        QStringList maps;
    } cases[] = {
        {"from the start, on its own", from_start, {}, {u"0:0"_s, u"0:1"_s, u"0:2"_s}},
        {"from the start, joined", from_start, {true}, {u"0:0"_s, u"0:1"_s}},
        {"later, on its own", later, {}, {u"0:0"_s, u"0:1"_s}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(maps(piece_cut_arguments(
                      {u"/v/in.mp4"_s, c.piece, layout, streams, u"/w/out.mp4"_s, c.use})),
                  c.maps)
            << c.what;
}

// Expects no value, rather than a guess, for a code that cannot be moved exactly. A rate may be
// written as any fraction with a whole quotient, so 50/2 counts as 25 and 2 s are 50 frames. At
// 30/1, a thirtieth of a second is one frame, which carries 00:59:59:29 through seconds and
// minutes to the next hour. Frame 30 does not exist at 25 frames a second, where the last is 24,
// and 0/0 gives no rate to count with.
TEST(ShiftedTimecode, MovesNonDropFrameCodesAtWholeRates)
{
    const struct {
        QString timecode;
        QString rate;
        double seconds;
        std::optional<QString> shifted;
    } cases[] = {
        {u"01:00:00:00"_s, u"25/1"_s, 19.5, u"01:00:19:13"_s},
        {u"00:59:59:29"_s, u"30/1"_s, 1.0 / 30, u"01:00:00:00"_s},
        {u"23:59:59:24"_s, u"25/1"_s, 0.04, u"00:00:00:00"_s}, // a day wraps
        {u"10:00:00:00"_s, u"50/2"_s, 2, u"10:00:02:00"_s},
        {u"01:00:00;00"_s, u"30000/1001"_s, 1, std::nullopt}, // drop-frame
        {u"01:00:00:00"_s, u"30000/1001"_s, 1, std::nullopt},
        {u"01:00:00:30"_s, u"25/1"_s, 1, std::nullopt}, // no such frame
        {u"garbage"_s, u"25/1"_s, 1, std::nullopt},
        {u"01:00:00:00"_s, u"0/0"_s, 1, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shifted_timecode(c.timecode, c.rate, c.seconds), c.shifted)
            << c.timecode.toStdString() << " + " << c.seconds;
}

} // namespace
} // namespace trimora::test
