#include "media/input_layout.h"
#include "media/keyframe_index.h"
#include "support/fake_tools.h"
#include "support/media_fixtures.h"
#include "support/stamped_media.h"
#include "support/test_tools.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

// Reads far apart, in a file whose seeks land on keyframes (MP4) and in one whose seeks
// land wherever the clock says (MPEG-TS), find what a listing of the whole file shows,
// and all of them come from one FFprobe run.
// A listing that cannot be split into its reads (here: nothing at all for several reads
// at once, which the real tool does not print) is read again one read at a time.
TEST(ReadKeyframeIndex, FindsWhatTheWholeFileShowsInOneRun)
{
    FakeToolFolder folder;
    const QString log = folder.file(u"runs"_s);
    const QString real = shell_quote(QStandardPaths::findExecutable(u"ffprobe"_s));
    const QString counted_tool = u"echo run >> "_s + shell_quote(log) + u"\n"_s;
    const struct {
        const char *what;
        QString ffprobe;
        int runs;
    } tools_cases[] = {
        {"the real tool", counted_tool + u"exec "_s + real + u" \"$@\"\n"_s, 1},
        {"a listing that cannot be split",
         counted_tool + u"if [[ \"$*\" == *%*,* ]]; then echo '{}'; exit 0; fi\nexec "_s + real
             + u" \"$@\"\n"_s,
         1 + 3},
    };
    const std::vector<double> points{3.1, 17.3, 33.9};
    const std::vector<double> ends{9.05, 24.47, 38.0};

    for (const auto &t : tools_cases) {
        folder.write_tool(u"ffprobe"_s, t.ffprobe);
        const Tools counted = test_tools(folder.path());
        for (const QString &name : {u"bframes40.mp4"_s, u"bframes40.ts"_s}) {
            SCOPED_TRACE(std::string(t.what) + " on " + name.toStdString());
            const QString path = media_fixture(name);
            const double start = probe_input_layout(path, test_tools()).start_time;
            const std::vector<ProbedPacket> all = read_leading_packets(path, 1000, test_tools());
            KeyframeIndex whole;
            whole.add(keyframes_of(all, start));
            ASSERT_GE(whole.keyframes.size(), 5u);

            QFile::remove(log);
            const KeyframeIndex index = read_keyframe_index(path, points, start, counted, ends);
            // Three reads: each point with the ends near it.
            EXPECT_EQ(read_text_file(log).count(u"run"_s), t.runs);
            for (double point : points)
                EXPECT_EQ(index.at_or_before(point), whole.at_or_before(point)) << point;
            for (double end : ends) {
                ASSERT_TRUE(index.piece_ends.count(end)) << end;
                EXPECT_EQ(index.piece_ends.at(end), piece_end_of(all, end, start)) << end;
            }
        }
    }
}

// Cut points close together make one read over most of the file; where each piece ends
// is the same as over the whole listing, for ends near the read's edges and inside it.
TEST(ReadKeyframeIndex, PieceEndsInOneLongReadAreThoseOfTheWholeListing)
{
    const QString path = media_fixture(u"bframes40.mp4"_s);
    const std::vector<ProbedPacket> all = read_leading_packets(path, 1000, test_tools());
    std::vector<double> points;
    std::vector<double> ends;
    for (double at = 0.9; at < 40.0; at += 2.3) {
        points.push_back(at);
        ends.push_back(at + 1.13);
    }
    const KeyframeIndex index = read_keyframe_index(path, points, 0.0, test_tools(), ends);
    for (double end : ends) {
        if (end >= 40.0)
            continue;
        ASSERT_TRUE(index.piece_ends.count(end)) << end;
        EXPECT_EQ(index.piece_ends.at(end), piece_end_of(all, end, 0.0)) << end;
    }
}

// The first runs list the bytes of a few keyframes each, side by side; the next, judged by
// their size, the rest of many small ones at once. The kinds are those of each keyframe read alone.
TEST(ReadKeyframeKinds, ReadsManySmallKeyframesInFewRuns)
{
    FakeToolFolder folder;
    const QString log = folder.file(u"runs"_s);
    folder.write_tool(u"ffprobe"_s, u"echo run >> "_s + shell_quote(log) + u"\nexec "_s
                                        + shell_quote(QStandardPaths::findExecutable(u"ffprobe"_s))
                                        + u" \"$@\"\n"_s);
    const QString path = media_fixture(u"bframes40.mp4"_s);
    KeyframeIndex index;
    index.add(keyframes_of(read_leading_packets(path, 1000, test_tools()), 0.0));
    ASSERT_GE(index.keyframes.size(), 10u);
    std::vector<std::optional<KeyframeKind>> alone;
    for (const Keyframe &keyframe : index.keyframes)
        alone.push_back(
            read_keyframe_kinds(path, u"h264"_s, {keyframe}, 0.0, test_tools()).front());
    EXPECT_EQ(std::count(alone.begin(), alone.end(), std::nullopt), 0);

    const std::vector<std::optional<KeyframeKind>> together =
        read_keyframe_kinds(path, u"h264"_s, index.keyframes, 0.0, test_tools(folder.path()));
    EXPECT_EQ(together, alone);
    // The first four a run shared evenly among the runs side by side (four with many
    // cores, one with few), the rest in one run.
    const qsizetype side_by_side = runs_per_read(usable_cores());
    const qsizetype first = std::min(qsizetype(index.keyframes.size()), 4 * side_by_side);
    const qsizetype per_run = (first + side_by_side - 1) / side_by_side;
    EXPECT_EQ(read_text_file(log).count(u"run"_s),
              (first + per_run - 1) / per_run + (qsizetype(index.keyframes.size()) > first ? 1 : 0));
}

// Each keyframe's bytes print as hex several times their size; many at once must still be
// read whole.
TEST(ReadKeyframeKinds, ReadsTheBytesOfManyBigKeyframes)
{
    const QString path = media_fixture(u"open_gop_grain.mp4"_s);
    KeyframeIndex index;
    index.add(keyframes_of(read_leading_packets(path, 1000, test_tools()), 0.0));
    ASSERT_EQ(index.keyframes.size(), 6u);
    // The first is an IDR picture; the others are recovery points of whole pictures.
    std::vector<std::optional<KeyframeKind>> expected(6, KeyframeKind::open_gop);
    expected.front() = KeyframeKind::starts_clean;
    EXPECT_EQ(read_keyframe_kinds(path, u"h264"_s, index.keyframes, 0.0, test_tools()), expected);
}

// Intra refresh: IDR pictures at 0 and 11 s, recovery points about every 2.4 s between.
// The search for the clean keyframe before one reads a window of packets and the bytes of
// the keyframes in it, the latest first: one FFprobe run, then one round of at most four
// runs side by side here.
TEST(ReadRefreshSurroundings, FindsTheIdrBeforeARecoveryPointInTwoRuns)
{
    FakeToolFolder folder;
    const QString log = folder.file(u"runs"_s);
    folder.write_tool(u"ffprobe"_s, u"echo run >> "_s + shell_quote(log) + u"\nexec "_s
                                        + shell_quote(QStandardPaths::findExecutable(u"ffprobe"_s))
                                        + u" \"$@\"\n"_s);
    const QString path = test::stamped_fixture(u"intra_refresh.mp4"_s);
    KeyframeIndex whole;
    whole.add(keyframes_of(read_leading_packets(path, 1000, test_tools()), 0.0));
    const auto keyframe_at = [&](double seconds) { return whole.at_or_before(seconds).value(); };
    const auto kind_at = [&](double seconds) {
        return read_keyframe_kinds(path, u"h264"_s, {keyframe_at(seconds)}, 0.0, test_tools())
            .front();
    };
    ASSERT_EQ(kind_at(0.0), KeyframeKind::starts_clean);
    ASSERT_EQ(kind_at(11.0), KeyframeKind::starts_clean);

    const struct {
        double after; // the recovery point is the last keyframe at or before this time
        double clean;
        bool first_in_file;
    } cases[] = {
        {16.5, 11.0, false},
        {14.5, 11.0, false},
        {8.0, 0.0, true},
        {3.0, 0.0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.after);
        const Keyframe recovery = keyframe_at(c.after);
        ASSERT_EQ(kind_at(c.after), KeyframeKind::gradual_refresh);
        QFile::remove(log);
        const RefreshSurroundings found =
            read_refresh_surroundings(path, u"h264"_s, recovery, 0.0, test_tools(folder.path()));
        const qsizetype runs = read_text_file(log).count(u"run"_s);
        EXPECT_GE(runs, 2);
        EXPECT_LE(runs, 5);
        EXPECT_EQ(found.clean_before, keyframe_at(c.clean));
        EXPECT_EQ(found.clean_is_first_in_file, c.first_in_file);
        const auto next = std::find_if(whole.keyframes.begin(), whole.keyframes.end(),
                                       [&](const Keyframe &k) { return k.pts > recovery.pts; });
        ASSERT_NE(next, whole.keyframes.end());
        EXPECT_EQ(found.next_keyframe, next->pts);
    }
}

} // namespace
} // namespace trimora
