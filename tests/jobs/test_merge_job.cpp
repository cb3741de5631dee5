#include "jobs/merge_job.h"
#include "jobs/stale_workspaces.h"
#include "support/fake_tools.h"
#include "support/media_checks.h"
#include "support/media_fixtures.h"
#include "support/qt_printers.h"
#include "support/recording_reporter.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace trimora::test {
namespace {

MergeFileInfo file(const QString &name, int width, int height, std::optional<double> fps,
                   const QString &codec)
{
    return {name, VideoInfo{width, height, fps, codec}, name.mid(name.lastIndexOf(u'.'))};
}

TEST(MergeCompatibility, ListsFormatLinesFirstThenEachFilesDifferences)
{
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
    for (const auto &c : cases)
        EXPECT_EQ(merge_compatibility_lines(c.files), c.lines) << c.what;
}

TEST(MergeCompatibility, BoxTextFramesTheLines)
{
    EXPECT_EQ(incompatible_files_text({u"- b.mp4: hevc (First file: h264)"_s}),
              u"Cannot merge files with different specifications.\n\nThe following files have "
              u"incompatible settings:\n\n- b.mp4: hevc (First file: h264)\n\nAll files must "
              u"have the same format, resolution, frame rate, and video codec.\nPlease use files "
              u"with matching specifications."_s);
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
    ASSERT_TRUE(QDir().mkpath(output_file(u"inputs"_s)));
    ASSERT_TRUE(QFile::copy(media_fixture(u"gop2.mp4"_s), third));

    run_merge_job({{media_fixture(u"gop2.mp4"_s), media_fixture(u"gop2_b.mp4"_s), third},
                   outputs.path(),
                   u"out.mp4"_s,
                   true},
                  reporter, tools.path());

    EXPECT_EQ(reporter.calls,
              (std::vector<ReportedCall>{status_call(u"Merging 3 files..."_s, 0),
                                         status_call(u"Successfully created: out.mp4"_s, 5000)}));
    // The workspace goes after the success text, not before.
    EXPECT_EQ(temp_entries_at_last_report().size(), 1);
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
    run_merge_job({{media_fixture(u"gop2.mov"_s), media_fixture(u"gop2.mov"_s)},
                   outputs.path(),
                   u"out.mov"_s,
                   true},
                  reporter, tools.path());

    EXPECT_EQ(reporter.calls,
              (std::vector<ReportedCall>{status_call(u"Merging 2 files..."_s, 0),
                                         status_call(u"Successfully created: out.mov"_s, 5000)}));
    const MediaFacts output = probe_media(output_file(u"out.mov"_s));
    EXPECT_EQ(output.chapters, std::vector<Chapter>{});
    EXPECT_NEAR(output.duration, 2 * fixture_facts(u"gop2.mov"_s).duration, 0.1);
    EXPECT_EQ(temp.entries(), QStringList());
}

TEST_F(MergeJobTest, MpegStreamsAreJoinedByTheConcatProtocolInAnEmptyWorkspace)
{
    // While FFmpeg runs, the fake lists the temporary folder: one workspace, nothing in it.
    const QString listing = tools.file(u"listing.txt"_s);
    write_logging_tool(tools, u"ffmpeg"_s,
                       u"shopt -s nullglob\nfor entry in \"$TMPDIR\"/* \"$TMPDIR\"/*/*; do "
                       u"echo \"$entry\"; done > "_s
                           + shell_quote(listing) + u"\n"_s + exec_real_tool_line(u"ffmpeg"_s));
    for (const QString &fixture : {u"gop2.ts"_s, u"gop2.mpg"_s}) {
        SCOPED_TRACE(fixture.toStdString());
        const QString input = media_fixture(fixture);
        const QString name = u"out"_s + fixture.mid(fixture.indexOf(u'.'));
        const QString output = output_file(name);
        reporter.clear();

        run_merge_job({{input, input}, outputs.path(), name, true}, reporter, tools.path());

        EXPECT_EQ(reporter.calls, (std::vector<ReportedCall>{
                                      status_call(u"Merging 2 files..."_s, 0),
                                      status_call(u"Successfully created: "_s + name, 5000)}));
        const std::vector<QStringList> calls = logged_calls(tools, u"ffmpeg"_s);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), (QStringList{u"-i"_s, u"concat:"_s + input + u"|"_s + input,
                                             u"-c"_s, u"copy"_s, u"-y"_s, output}));
        QStringList listed = read_text_file(listing).split(u'\n', Qt::SkipEmptyParts);
        // The file that names the workspace's owner is all it holds.
        listed.removeIf(
            [](const QString &entry) { return entry.endsWith(u'/' + workspace_owner_file_name); });
        EXPECT_EQ(listed.size(), 1) << read_text_file(listing).toStdString();
        EXPECT_EQ(temp.entries(), QStringList());
        EXPECT_NEAR(probe_media(output).duration, 2 * fixture_facts(fixture).duration, 0.1);
    }
}

TEST_F(MergeJobTest, ADurationThatCannotBeMeasuredOnlyDropsTheChapters)
{
    tools.write_tool(u"ffprobe"_s,
                     u"if [[ ${@: -1} == */gop2_b.mp4 ]]; then echo 'bad file' >&2; exit 1; fi\n"_s
                         + exec_real_tool_line(u"ffprobe"_s));

    run_merge_job({{media_fixture(u"gop2.mp4"_s), media_fixture(u"gop2_b.mp4"_s),
                    media_fixture(u"gop2.mp4"_s)},
                   outputs.path(),
                   u"out.mp4"_s,
                   true},
                  reporter, tools.path());

    EXPECT_EQ(reporter.calls,
              (std::vector<ReportedCall>{status_call(u"Merging 3 files..."_s, 0),
                                         status_call(u"Successfully created: out.mp4"_s, 5000)}));
    const MediaFacts output = probe_media(output_file(u"out.mp4"_s));
    EXPECT_EQ(output.chapters, std::vector<Chapter>{});
    EXPECT_NEAR(output.duration,
                2 * fixture_facts(u"gop2.mp4"_s).duration + fixture_facts(u"gop2_b.mp4"_s).duration,
                0.1);
    EXPECT_EQ(temp.entries(), QStringList());
}

TEST_F(MergeJobTest, AFailedJoinIsAnOperationFailure)
{
    tools.write_tool(
        u"ffmpeg"_s,
        u"for a in \"$@\"; do if [[ $a == concat ]]; then echo boom >&2; exit 1; fi; done\n"_s
            + exec_real_tool_line(u"ffmpeg"_s));

    run_merge_job({{media_fixture(u"gop2.mp4"_s), media_fixture(u"gop2_b.mp4"_s)},
                   outputs.path(),
                   u"out.mp4"_s,
                   true},
                  reporter, tools.path());

    EXPECT_EQ(reporter.calls,
              (std::vector<ReportedCall>{
                  status_call(u"Merging 2 files..."_s, 0),
                  error_call(u"Error"_s, u"Operation failed:\nFailed to merge files:\nboom\n"_s)}));
    EXPECT_EQ(temp_entries_at_last_report(), QStringList());
}

} // namespace
} // namespace trimora::test
