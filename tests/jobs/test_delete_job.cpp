/*
 * Checks the ranges and the file name a delete job works out, then runs whole jobs on small
 * videos. The job tests put scripts in the place of FFmpeg or FFprobe that log, copy or fail
 * before or after the real tool runs, call report_delete_job, and compare the recorded reports,
 * the tool's log and what is left in the folders. The fixture's reporter is shared by the rounds
 * of a loop, so it is cleared before each job.
 */
#include "common/seconds.h"
#include "jobs/delete_job.h"
#include "support/fake_tools.h"
#include "support/job_runs.h"
#include "support/media_checks.h"
#include "support/media_fixtures.h"
#include "support/qt_printers.h"
#include "support/recording_reporter.h"
#include "support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace trimora {

// Found by argument-dependent lookup, so it has to live beside the type.
static void PrintTo(const TimeRange &range, std::ostream *os)
{
    *os << '[' << range.start << ", " << range.end << ']';
}

namespace test {
namespace {

// The deletions are given in order of their start here; a job given them out of order is tested
// below. Overlapping or touching ones leave no empty range between them: 10-20 and 20-30 of 60 s
// keep 0-10 and 30-60. A deletion at 120 s of a 100 s video keeps 0-120, since a kept range runs
// to the next deletion's start without regard to the duration.
TEST(ComputeKeepRanges, KeepsEverythingBetweenTheDeleteRanges)
{
    const struct {
        const char *what;
        std::vector<TimeRange> deleted;
        double duration;
        std::vector<TimeRange> kept;
    } cases[] = {
        {"one range in the middle", {{10, 20}}, 60, {{0, 10}, {20, 60}}},
        {"overlapping ranges act as one", {{10, 20}, {15, 30}}, 60, {{0, 10}, {30, 60}}},
        {"touching ranges act as one", {{10, 20}, {20, 30}}, 60, {{0, 10}, {30, 60}}},
        {"a range inside the one before", {{10, 40}, {15, 20}}, 60, {{0, 10}, {40, 60}}},
        {"from the start", {{0, 10}}, 60, {{10, 60}}},
        {"past the end", {{50, 200}}, 100, {{0, 50}}},
        {"wholly after the end, not clipped", {{120, 130}}, 100, {{0, 120}}},
        {"exactly everything", {{0, 100}}, 100, {}},
        {"more than everything in pieces", {{0, 40}, {30, 150}}, 100, {}},
        {"nothing to delete", {}, 100, {{0, 100}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compute_keep_ranges(c.deleted, c.duration), c.kept) << c.what;
}

TEST(DeleteOutputPath, KeepsTheStemAndTheCaseOfTheExtension)
{
    EXPECT_EQ(delete_output_path(u"/in/Clip.MP4"_s, u"/out"_s), u"/out/Clip_deleted.MP4"_s);
    // Only the last suffix counts as the extension, so the dot inside the stem stays.
    EXPECT_EQ(delete_output_path(u"/in/my.clip.mkv"_s, u"/out"_s), u"/out/my.clip_deleted.mkv"_s);
}

using DeleteJobTest = JobTest;

TEST_F(DeleteJobTest, CopiesWhatIsKeptStraightIntoTheOutputWithOneChapterPerPiece)
{
    // Twelve seconds with a keyframe every 2 s, under a name with an upper-case extension.
    const QString input = output_file(u"input/Clip.MP4"_s);
    // QFile::copy makes no folders, so the input's folder has to be there first.
    ASSERT_TRUE(QDir().mkpath(output_file(u"input"_s)));
    ASSERT_TRUE(QFile::copy(media_fixture(u"long12.mp4"_s), input));
    const struct {
        const char *what;
        std::vector<TimeRange> deleted;
        // The deletions end on keyframes or past the video's end, so no pictures come back before
        // a cut: without 4-6 s, 0-4 and 6-12 stay (4 and 6 s); without 8-20 s as well, 0-4 and 6-8
        // (4 and 2 s).
        std::vector<double> kept; // the lengths of the pieces
        QString note;             // what the success text adds
    } cases[] = {
        {"one range", {{4, 6}}, {4.0, 6.0}, {}},
        {"ranges out of order, the last past the end",
         {{8, 20}, {4, 6}},
         {4.0, 2.0},
         u" (the range 00:00:08.000 - 00:00:20.000 was cut at the video's end, 00:00:12.000)"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case: the single call expected below has to be this case's own.
        write_logging_tool(tools, u"ffmpeg"_s);
        reporter.clear();

        report_delete_job({input, outputs.path(), c.deleted, true}, reporter,
                          test_tools(tools.path()));

        ASSERT_FALSE(reporter.calls.empty());
        EXPECT_EQ(reporter.calls.front(), status_call(u"Detecting keyframe interval..."_s, 0));
        EXPECT_EQ(reporter.calls.back(),
                  status_call(u"Successfully created: Clip_deleted.MP4"_s + c.note, 5000));
        // A range cut at the video's end is mentioned in the success text only, never as a warning
        // of its own.
        for (const ReportedCall &call : reporter.calls)
            EXPECT_EQ(call.kind, u"status"_s) << call.text.toStdString();
        const std::vector<QStringList> calls = logged_calls(tools, u"ffmpeg"_s);
        // The one FFmpeg run is the join itself, so no piece was written to a file of its own
        // first.
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_EQ(logged_joins(calls).size(), 1u);
        // The workspace goes after the success text, not before.
        EXPECT_EQ(scratch_at_last_report().size(), 1);
        // Once the job has returned, its workspace is gone as well.
        EXPECT_EQ(temp.entries(), QStringList());

        const MediaFacts output = probe_media(output_file(u"Clip_deleted.MP4"_s));
        EXPECT_TRUE(chapters_near(output.chapters, chapters_at_pieces(output, c.kept), 50));
        // 10 s in the first case and 6 s in the second.
        EXPECT_NEAR(output.duration, c.kept[0] + c.kept[1], 0.1);
    }
}

TEST_F(DeleteJobTest, DeletingEverythingWritesNothing)
{
    // One range that covers the video alone, and two that do so only together.
    const std::vector<TimeRange> cases[] = {
        {{0, 100}},
        {{0, 3}, {2, 50}},
    };
    // Set up once, before the loop, so that the check of the log at the end covers both cases.
    write_logging_tool(tools, u"ffmpeg"_s);
    for (const auto &deleted : cases) {
        reporter.clear();
        // Having nothing left is an outcome of its own, not a failure.
        EXPECT_TRUE(report_delete_job({media_fixture(u"gop2.mp4"_s), outputs.path(), deleted, true},
                                      reporter, test_tools(tools.path()))
                        .is<JobOutcome::NothingLeft>());
        EXPECT_EQ(
            reporter.calls,
            (std::vector<ReportedCall>{
                status_call(u"Detecting keyframe interval..."_s, 0),
                warning_call(u"Warning"_s,
                             u"All video content would be deleted. No output file created."_s)}));
        // A workspace made before the warning would still exist while it is given.
        EXPECT_EQ(scratch_at_last_report(), QStringList());
        EXPECT_EQ(folder_entries(outputs.path()), QStringList());
    }
    // Neither case may have got as far as cutting a piece.
    EXPECT_EQ(logged_cuts(logged_calls(tools, u"ffmpeg"_s)), std::vector<LoggedCut>{});
}

TEST_F(DeleteJobTest, MpegTransportStreamPiecesAreJoinedByAListThatSaysHowLongEachIs)
{
    // The transport stream's own reading of a piece's length leaves out its last packets,
    // so each piece is placed where the list says it ends.
    const QString kept_list = tools.file(u"list.txt"_s);
    // The list lies in the workspace, which is gone when the job returns, so the script copies it
    // aside before it hands over to the real FFmpeg.
    write_logging_tool(tools, u"ffmpeg"_s,
                       u"for a; do [[ $a == */concat_list.txt ]] && cp \"$a\" "_s
                           + shell_quote(kept_list) + u"; done\n"_s
                           + exec_real_tool_line(u"ffmpeg"_s));
    const QString output = output_file(u"gop2_deleted.ts"_s);

    report_delete_job({media_fixture(u"gop2.ts"_s), outputs.path(), {{2, 3}}, true}, reporter,
                      test_tools(tools.path()));

    ASSERT_FALSE(reporter.calls.empty());
    EXPECT_EQ(reporter.calls.back(), status_call(u"Successfully created: gop2_deleted.ts"_s, 5000));
    ASSERT_EQ(logged_joins(logged_calls(tools, u"ffmpeg"_s)).size(), 1u);
    QFile list(kept_list);
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = list.readAll().trimmed().split('\n');
    // Two lines for each of the two pieces: the file, then its duration.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith("/segment_0000.ts'")) << lines[0].toStdString();
    EXPECT_TRUE(lines[2].endsWith("/segment_0001.ts'")) << lines[2].toStdString();
    double listed = 0;
    for (const QByteArray &line : {lines[1], lines[3]}) {
        ASSERT_TRUE(line.startsWith("duration ")) << line.toStdString();
        // Skips the nine characters of "duration " and its space. Text that is no number would
        // count as 0 and show in the comparison below.
        listed += line.mid(9).toDouble();
    }
    EXPECT_NEAR(probe_media(output).duration, listed, 0.05);
    EXPECT_EQ(temp.entries(), QStringList());
}

TEST_F(DeleteJobTest, FailuresAreReportedAndTheWorkspaceGoes)
{
    // What a job reports that fails in the run that copies both pieces into the output.
    const auto failed_join = [](const QString &reason) {
        // The status names segment 1 of 2 although it is the join that fails: the run that copies
        // the pieces reports its progress in those words.
        return std::vector<ReportedCall>{
            status_call(u"Detecting keyframe interval..."_s, 0),
            status_call(u"Extracting segment 1/2..."_s, 0),
            error_call(u"Error"_s, u"Operation failed:\nFailed to merge segments:\n"_s + reason)};
    };
    const struct {
        const char *what;
        QString tool;
        // Shell text, or the word "link". The scripts for the join look through their arguments
        // and fail only at "concat" or at a file whose name begins with ".trimora-"; other runs go
        // on to the real tool.
        QString body;
        std::vector<ReportedCall> calls;
        // Tells the file's fault from the tool's: a probe that exits with an error blames the
        // input, one that is killed or missing blames the tool, and whatever goes wrong in the
        // join is an operation failure.
        FailureKind kind;
    } cases[] = {
        {"the input's duration cannot be measured",
         u"ffprobe"_s,
         u"echo 'bad file' >&2\nexit 1"_s,
         {status_call(u"Detecting keyframe interval..."_s, 0),
          error_call(u"Error"_s, u"Failed to get video duration. The file may be corrupted.\n\n"
                                 u"Failed to get video duration: bad file\n"_s)},
         FailureKind::input_length_unreadable},
        // A probe that crashed says nothing of the file; FFmpeg's killed run is named so.
        {"the duration probe crashes",
         u"ffprobe"_s,
         u"echo 'reading' >&2\nkill -SEGV $$"_s,
         {status_call(u"Detecting keyframe interval..."_s, 0),
          error_call(u"Error"_s, u"Failed to get video duration: FFprobe was ended by signal "
                                 u"11.\n\nreading\n"_s)},
         FailureKind::input_tool_failed},
        // "link": the tool is a link to nothing, which is no fault of the file.
        {"FFprobe beside the program is a dangling link",
         u"ffprobe"_s,
         u"link"_s,
         {status_call(u"Detecting keyframe interval..."_s, 0),
          error_call(u"Error"_s, u"Failed to get video duration: FFprobe not found. Please "
                                 u"ensure FFmpeg is installed and in your system PATH."_s)},
         FailureKind::input_tool_failed},
        {"the join is killed", u"ffmpeg"_s,
         u"for a in \"$@\"; do if [[ $a == concat ]]; then echo 'frame=1' >&2; kill -KILL $$; "
         u"fi; done\n"_s
             + exec_real_tool_line(u"ffmpeg"_s),
         failed_join(u"FFmpeg was ended by signal 9.\n\nframe=1\n"_s), FailureKind::operation},
        {"the output check's probe crashes", u"ffprobe"_s,
         u"for a in \"$@\"; do if [[ ${a##*/} == .trimora-* ]]; then kill -SEGV $$; fi; done\n"_s
             + exec_real_tool_line(u"ffprobe"_s),
         failed_join(u"The output could not be checked: FFprobe was ended by signal 11."_s),
         FailureKind::operation},
        {"the join fails", u"ffmpeg"_s,
         u"for a in \"$@\"; do if [[ $a == concat ]]; then echo boom >&2; exit 1; fi; done\n"_s
             + exec_real_tool_line(u"ffmpeg"_s),
         failed_join(u"boom\n"_s), FailureKind::operation},
    };
    int number = 0;
    for (const auto &c : cases) {
        // Each case gets a folder of its own, so no fake tool of an earlier case is still there.
        SCOPED_TRACE(c.what);
        // Not a FakeToolFolder: that would be made in the watched temporary folder.
        const QString fakes = tools.file(u"case%1"_s.arg(++number));
        ASSERT_TRUE(QDir().mkpath(fakes));
        if (c.body == u"link") {
            // The link's target is never created, so the tool's name exists but cannot be run.
            ASSERT_TRUE(
                QFile::link(QDir(fakes).filePath(u"nowhere"_s), QDir(fakes).filePath(c.tool)));
        } else {
            write_fake_tool(fakes, c.tool, c.body);
        }
        reporter.clear();

        const JobOutcome outcome =
            report_delete_job({media_fixture(u"gop2.mp4"_s), outputs.path(), {{2, 3}}, true},
                              reporter, test_tools(fakes));

        // The expected lists stop at the first segment's status, so later progress is left out
        // before comparing.
        EXPECT_EQ(up_to_first_segment(reporter.calls), c.calls);
        const auto *failed = outcome.as<JobOutcome::Failed>();
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->kind, c.kind);
        // Unlike after a success, the workspace has to be gone by the time the error is reported.
        EXPECT_EQ(scratch_at_last_report(), QStringList());
        EXPECT_EQ(folder_entries(outputs.path()), QStringList());
    }
}

// The run that copies the pieces dies once it has written the whole output: what it wrote
// is no output, however whole it looks.
TEST_F(DeleteJobTest, ARunKilledAfterWritingLeavesNoOutput)
{
    // The real tool runs as a child, not by exec, so that the script can still kill itself
    // afterwards; a failure of the tool is passed on by the bare exit. The closing exit 0 is
    // needed because the loop's last test leaves a non-zero status in runs without "concat".
    tools.write_tool(u"ffmpeg"_s, shell_quote(real_tool(u"ffmpeg"_s))
                                      + u" \"$@\" || exit\n"
                                        u"for a in \"$@\"; do [[ $a == concat ]] && kill -KILL $$; "
                                        u"done\nexit 0\n"_s);
    ASSERT_TRUE(QFile::link(real_tool(u"ffprobe"_s), tools.file(u"ffprobe"_s)));

    const JobOutcome outcome =
        report_delete_job({media_fixture(u"gop2.mp4"_s), outputs.path(), {{2, 3}}, true},
                          reporter, test_tools(tools.path()));

    const auto *failed = outcome.as<JobOutcome::Failed>();
    ASSERT_NE(failed, nullptr);
    ASSERT_FALSE(reporter.calls.empty());
    // The box shows the end of FFmpeg's long log; the whole is in the details.
    const ReportedCall &box = reporter.calls.back();
    EXPECT_EQ(box.kind, u"error"_s);
    EXPECT_TRUE(box.text.startsWith(u"Operation failed:\nFailed to merge segments:\n"_s))
        << box.text.toStdString();
    // Where there are no details, the box holds the whole text, so the signal is looked for there.
    EXPECT_TRUE((box.details.isEmpty() ? box.text : box.details)
                    .contains(u"FFmpeg was ended by signal 9."_s))
        << box.details.toStdString();
    // FFmpeg had finished writing, yet nothing may appear in the output folder, under a temporary
    // name or the final one.
    EXPECT_EQ(folder_entries(outputs.path()), QStringList());
    EXPECT_EQ(temp.entries(), QStringList());
}

} // namespace
} // namespace test
} // namespace trimora
