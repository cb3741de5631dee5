/*
 * Checks, with tables of cases, two judgements on whether an output is whole. The first takes the
 * text of an FFmpeg run and must give back the lines that tell of a failed write; the second takes
 * the probed streams and the plan and must give back a problem text, or nothing. Both tests call
 * the function directly on made-up values, so the rows need no media file. The tests hold no logic
 * beyond comparing the result with the row, so a new case is simply a new row.
 */
#include "jobs/output_file.h"
#include "media/stream_probe.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace trimora::test {
namespace {

// The name becomes the end of the GoogleTest name, so it must be unique in its table and hold
// nothing but letters, digits and underscores.
struct FailureLinesCase {
    const char *name;
    QString output;
    // The expected lines without surrounding spaces, in the order they first appear, a repeated
    // line once; empty when the text shows no failure.
    QStringList lines;
};

class OutputFailureLines : public testing::TestWithParam<FailureLinesCase> {};

TEST_P(OutputFailureLines, KeepOnlyTheLinesThatSayTheOutputIsNotWhole)
{
    // Whole lists are compared, so a line too many, a lost line or a changed order fails the case
    // just as a wrong text does.
    EXPECT_EQ(output_failure_lines(GetParam().output), GetParam().lines);
}

// FullDiskTrailer pins down trimming and repeats: of its five lines two remain, the
// av_interleaved_write_frame() line once and the trailer line without its outer spaces.
// WordsInNamesAndTags has fifteen lines, several with failure words in a path or title, and just
// the last one may be returned. OtherWriteErrors expects all four of its lines back, among them
// one that starts in lower case and has no tag in brackets.
INSTANTIATE_TEST_SUITE_P(
    , OutputFailureLines,
    testing::Values(
        FailureLinesCase{"CleanRun",
                         u"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\n"
                         u"frame=  150 fps=0.0 q=-1.0 Lsize=     300kB time=00:00:06.00\n"_s,
                         {}},
        // Warnings of joins that still end whole are no failures.
        FailureLinesCase{"HarmlessWarnings",
                         u"[mp4 @ 0x5] Non-monotonous DTS in output stream 0:1; previous: 10, "
                         u"current: 5; changing to 11. This may result in incorrect timestamps.\n"
                         u"[mp4 @ 0x5] Timestamps are unset in a packet for stream 0.\n"
                         u"[h264 @ 0x6] Invalid NAL unit size (0 > 12).\n"_s,
                         {}},
        // FFmpeg 5.1 on a full disk: exit status 0, and a file without its index.
        FailureLinesCase{"FullDiskTrailer",
                         u"frame=  150 fps=0.0\n"
                         u"av_interleaved_write_frame(): No space left on device\n"
                         u"  Error writing trailer of /out/a.mp4: No space left on device  \n"
                         u"frame=  150 fps=0.0\n"
                         u"av_interleaved_write_frame(): No space left on device\n"_s,
                         {u"av_interleaved_write_frame(): No space left on device"_s,
                          u"Error writing trailer of /out/a.mp4: No space left on device"_s}},
        // The wording of FFmpeg 6 and later.
        FailureLinesCase{"NewerWording",
                         u"[out#0/matroska @ 0x1] Error submitting a packet to the muxer: Disk "
                         u"quota exceeded\n[out#0/matroska @ 0x1] Error writing trailer: Disk "
                         u"quota exceeded\n[out#0/matroska @ 0x1] Error closing file: Disk quota "
                         u"exceeded\n"_s,
                         {u"[out#0/matroska @ 0x1] Error submitting a packet to the muxer: Disk "
                          u"quota exceeded"_s,
                          u"[out#0/matroska @ 0x1] Error writing trailer: Disk quota exceeded"_s,
                          u"[out#0/matroska @ 0x1] Error closing file: Disk quota exceeded"_s}},
        // Names, tags and chapter titles in FFmpeg's description of its files are the
        // user's words, not FFmpeg's; a failure after that description still counts.
        FailureLinesCase{"WordsInNamesAndTags",
                         u"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/v/Conversion failed.mp4':\n"
                         u"  Metadata:\n"
                         u"    title           : Input/output error\n"
                         u"  Chapters:\n"
                         u"    Chapter #0:0: start 0.000000, end 5.000000\n"
                         u"      Metadata:\n"
                         u"        title           : Error writing\n"
                         u"  Stream #0:0[0x1](und): Video: h264 (High)\n"
                         u"Output #0, mp4, to '/o/No space left on device.mp4':\n"
                         u"  Metadata:\n"
                         u"    title           : Input/output error\n"
                         u"Stream mapping:\n"
                         u"  Stream #0:0 -> #0:0 (copy)\n"
                         u"frame=  150 fps=0.0 q=-1.0 Lsize=     300kB time=00:00:06.00\n"
                         u"[mp4 @ 0x5] /o/No space left on device.mp4: Input/output error\n"_s,
                         {u"[mp4 @ 0x5] /o/No space left on device.mp4: Input/output error"_s}},
        FailureLinesCase{"OtherWriteErrors",
                         u"[mpegts @ 0x2] a.ts: Input/output error\nfile too large\n"
                         u"Could not write header for output file #0\nConversion failed!\n"_s,
                         {u"[mpegts @ 0x2] a.ts: Input/output error"_s, u"file too large"_s,
                          u"Could not write header for output file #0"_s,
                          u"Conversion failed!"_s}}),
    [](const auto &info) { return std::string(info.param.name); });

// Fills in just the stream types and the length; the other fields of each stream keep their
// defaults. An empty duration stands for a file that could be read but whose length could not.
MediaStreams streams_of(const QStringList &types, std::optional<double> duration_s)
{
    MediaStreams media;
    for (const QString &type : types) {
        StreamInfo stream;
        stream.type = type;
        media.streams.push_back(stream);
    }
    media.duration_s = duration_s;
    return media;
}

struct ProblemCase {
    const char *name;
    // Empty means the output could not be read at all, which differs from a MediaStreams that was
    // read and holds no streams.
    std::optional<MediaStreams> probed;
    ExpectedOutput expected;
    // Empty means the output passes; otherwise the exact text is compared.
    std::optional<QString> problem;
};

class OutputProblem : public testing::TestWithParam<ProblemCase> {};

TEST_P(OutputProblem, ComparesStreamsAndLengthWithThePlan)
{
    EXPECT_EQ(output_problem(GetParam().probed, GetParam().expected), GetParam().problem);
}

// In the order video, audio, subtitle, as the StreamLost message below spells out.
const StreamCounts video_and_audio{1, 1, 0};

// The rows fix the tolerance for the length: against 6.0 s, 5.01 s is 0.99 s short and passes,
// while 4.9 s is 1.1 s short and is a problem. Too long is accepted, as 9.5 s shows. Streams are
// compared by their number per type and not by their order, so audio before video passes. An
// unknown length is a problem just when the plan names one: NoLength fails, NothingKnownToCompare
// does not. A file that could not be read is a problem even with an empty plan.
INSTANTIATE_TEST_SUITE_P(
    , OutputProblem,
    testing::Values(ProblemCase{"AsPlanned", streams_of({u"video"_s, u"audio"_s}, 6.02),
                                ExpectedOutput{video_and_audio, 6.0}, std::nullopt},
                    ProblemCase{"LessThanASecondShort", streams_of({u"audio"_s, u"video"_s}, 5.01),
                                ExpectedOutput{video_and_audio, 6.0}, std::nullopt},
                    // A subtitle cue that begins before the end may run on past it.
                    ProblemCase{"Longer", streams_of({u"video"_s, u"subtitle"_s}, 9.5),
                                ExpectedOutput{StreamCounts{1, 0, 1}, 6.0}, std::nullopt},
                    ProblemCase{"NothingKnownToCompare", streams_of({}, std::nullopt),
                                ExpectedOutput{}, std::nullopt},
                    ProblemCase{"Unreadable", std::nullopt, ExpectedOutput{},
                                u"The output could not be read."_s},
                    ProblemCase{
                        "StreamLost", streams_of({u"video"_s}, 6.0),
                        ExpectedOutput{video_and_audio, 6.0},
                        u"The output has 1 video, 0 audio and 0 subtitle stream(s), expected 1 "
                        u"video, 1 audio and 0 subtitle stream(s)."_s},
                    ProblemCase{"TooShort", streams_of({u"video"_s, u"audio"_s}, 2.5),
                                ExpectedOutput{video_and_audio, 6.0},
                                u"The output is 2.5 s long, expected 6.0 s."_s},
                    ProblemCase{"JustOverASecondShort", streams_of({u"video"_s, u"audio"_s}, 4.9),
                                ExpectedOutput{video_and_audio, 6.0},
                                u"The output is 4.9 s long, expected 6.0 s."_s},
                    ProblemCase{"NoLength", streams_of({u"video"_s, u"audio"_s}, std::nullopt),
                                ExpectedOutput{video_and_audio, 6.0},
                                u"The output's length could not be read."_s}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace trimora::test
