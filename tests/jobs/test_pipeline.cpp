/*
 * Checks the text files handed to FFmpeg for a join, the life of the folder that holds them, and
 * the cut and join runs themselves. The text tests compare bytes for both platforms' line ends
 * without running anything. The run tests put a recording ffmpeg first, so that one run shows both
 * the exact arguments and a real output to probe. A JobWorkspace has to outlive the join that uses
 * it, because the list and metadata files lie inside it and go when it is destroyed. Failures
 * found before FFmpeg starts arrive as JobFailure, while a finished run reports through
 * ToolResult.
 */
#include "common/paths.h"
#include "jobs/job_failure.h"
#include "jobs/pipeline.h"
#include "jobs/stale_workspaces.h"
#include "support/fake_tools.h"
#include "support/media_checks.h"
#include "support/media_fixtures.h"
#include "support/qt_printers.h"
#include "support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numeric>
#include <vector>

using namespace Qt::StringLiterals;

namespace trimora::test {
namespace {

// The text functions take the platform as a parameter, so Windows line ends are tested on any
// system.
constexpr Platform both_platforms[] = {Platform::Posix, Platform::Windows};

const char *platform_name(Platform platform)
{
    return platform == Platform::Windows ? "Windows" : "Posix";
}

// The lines, each ended by the platform's line end.
QByteArray text_of_lines(const QList<QByteArray> &lines, Platform platform)
{
    // The last line gets its line end too, so an expected text never stops in the middle of a
    // line.
    QByteArray text;
    for (const QByteArray &line : lines)
        text += line + (platform == Platform::Windows ? "\r\n" : "\n");
    return text;
}

// A file that is missing or cannot be opened reads as empty, so a comparison with non-empty text
// fails on it, but an empty result does not prove that the file exists.
QByteArray file_content(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ChapterMetadataText, WritesOneChapterBlockPerDurationInTruncatedMilliseconds)
{
    // Times are running sums cut to whole milliseconds, and a chapter starts where the one before
    // it ends, so no gap or overlap can appear. In doubles 0.1 + 0.2 is slightly more than 0.3 and
    // still gives 300, whereas 1.001 * 1000 is slightly less than 1001 and gives 1000; rounding to
    // nearest would give 1001. Without durations only the header line is left.
    const struct {
        const char *what;
        std::vector<double> durations;
        QList<QByteArray> lines;
    } cases[] = {
        {"the worked example",
         {0.5, 0.25},
         {";FFMETADATA1", "", "[CHAPTER]", "TIMEBASE=1/1000", "START=0", "END=500",
          "title=Chapter 01", "", "[CHAPTER]", "TIMEBASE=1/1000", "START=500", "END=750",
          "title=Chapter 02"}},
        {"0.1 + 0.2 lies just above 0.3",
         {0.1, 0.2},
         {";FFMETADATA1", "", "[CHAPTER]", "TIMEBASE=1/1000", "START=0", "END=100",
          "title=Chapter 01", "", "[CHAPTER]", "TIMEBASE=1/1000", "START=100", "END=300",
          "title=Chapter 02"}},
        {"1.001 * 1000 lies just below 1001",
         {1.001},
         {";FFMETADATA1", "", "[CHAPTER]", "TIMEBASE=1/1000", "START=0", "END=1000",
          "title=Chapter 01"}},
        {"no durations", {}, {";FFMETADATA1"}},
    };
    for (const auto &c : cases)
        for (const Platform platform : both_platforms) {
            SCOPED_TRACE(std::string(c.what) + ", " + platform_name(platform));
            EXPECT_EQ(chapter_metadata_text(c.durations, platform),
                      text_of_lines(c.lines, platform));
        }
}

// Two digits are a minimum width, not a limit: a hundred chapters run from 01 past 99 to 100 with
// nothing cut off.
TEST(ChapterMetadataText, NumbersChaptersWithAtLeastTwoDigits)
{
    const QList<QByteArray> lines =
        chapter_metadata_text(std::vector<double>(100, 1.0), Platform::Posix).split('\n');
    QList<QByteArray> titles;
    for (const QByteArray &line : lines)
        if (line.startsWith("title="))
            titles.append(line);
    // Stops the test here on a wrong count, since the fixed indexes below would otherwise read
    // past the end.
    ASSERT_EQ(titles.size(), 100);
    EXPECT_EQ(titles.front(), "title=Chapter 01");
    EXPECT_EQ(titles[98], "title=Chapter 99");
    EXPECT_EQ(titles.back(), "title=Chapter 100");
    // The text ends with the last title's line end and nothing after it.
    EXPECT_EQ(lines.last(), "");
    // Splitting at line feeds leaves an empty piece after the final one, so the last title is the
    // last but one element.
    EXPECT_EQ(lines[lines.size() - 2], "title=Chapter 100");
}

TEST(ConcatListText, WritesOneQuotedLinePerPath)
{
    // Inside single quotes the concat list takes everything literally, backslashes included, so
    // only the quote itself needs care: it ends the quoted part, adds an escaped quote and opens a
    // new part. The backslashes are doubled here only for C++.
    const struct {
        const char *what;
        QStringList paths;
        QList<QByteArray> lines;
    } cases[] = {
        {"a single quote closes, escapes and reopens",
         {u"/videos/it's here.mp4"_s},
         {"file '/videos/it'\\''s here.mp4'"}},
        {"spaces stay as they are", {u"/my videos/a b.mp4"_s}, {"file '/my videos/a b.mp4'"}},
        {"backslashes stay as they are", {u"C:\\Videos\\a.mp4"_s}, {"file 'C:\\Videos\\a.mp4'"}},
        {"non-ASCII as UTF-8", {u"/v/caf\u00e9.mp4"_s}, {"file '/v/caf\xc3\xa9.mp4'"}},
        {"several paths in order",
         {u"/b.mp4"_s, u"/a.mp4"_s, u"/c.mp4"_s},
         {"file '/b.mp4'", "file '/a.mp4'", "file '/c.mp4'"}},
    };
    for (const auto &c : cases)
        for (const Platform platform : both_platforms) {
            SCOPED_TRACE(std::string(c.what) + ", " + platform_name(platform));
            EXPECT_EQ(concat_list_text(c.paths, platform), text_of_lines(c.lines, platform));
        }
}

// Lengths are matched to paths by position and written with six decimals, so 2.8320219 becomes
// 2.832022. Zero and NaN produce no duration line at all, leaving FFmpeg to find the length
// itself.
TEST(ConcatListText, GivesEachFileItsLengthWhenKnown)
{
    for (const Platform platform : both_platforms) {
        SCOPED_TRACE(platform_name(platform));
        EXPECT_EQ(concat_list_text({u"/a.ts"_s, u"/b.ts"_s}, platform, {2.8320219, 1.5}),
                  text_of_lines(
                      {"file '/a.ts'", "duration 2.832022", "file '/b.ts'", "duration 1.500000"},
                      platform));
        // A length that cannot be right is no length.
        EXPECT_EQ(concat_list_text({u"/a.ts"_s, u"/b.ts"_s}, platform, {0.0, std::nan("")}),
                  text_of_lines({"file '/a.ts'", "file '/b.ts'"}, platform));
    }
}

TEST(ConcatListText, WritesEntriesWithExactMicroseconds)
{
    for (const Platform platform : both_platforms) {
        SCOPED_TRACE(platform_name(platform));
        // These entries carry whole microseconds, so no rounding takes place: 4061000 becomes
        // 4.061000. The value -5 checks the sign, since dividing it by a million as an integer
        // gives 0 and would lose the minus. Fields without a value write no line, and the last
        // entry is just its file.
        EXPECT_EQ(
            concat_list_text({{u"/in/it's.mp4"_s, 4061000, 17021000, 279141000},
                              {u"/in/it's.mp4"_s, std::nullopt, std::nullopt, -5},
                              {u"/in/it's.mp4"_s}},
                             platform),
            text_of_lines({"file '/in/it'\\''s.mp4'", "inpoint 4.061000", "outpoint 17.021000",
                           "duration 279.141000", "file '/in/it'\\''s.mp4'", "duration -0.000005",
                           "file '/in/it'\\''s.mp4'"},
                          platform));
    }
}

TEST(CreateChapterMetadata, WritesTheWholeTextOrReportsFailure)
{
    // The same path is used throughout, so each write meets the file that the previous one left
    // behind.
    const QTemporaryDir dir;
    const QString path = dir.filePath(u"metadata.txt"_s);
    for (const Platform platform : both_platforms) {
        SCOPED_TRACE(platform_name(platform));
        ASSERT_NO_THROW(create_chapter_metadata_from_durations({1.0, 2.0, 3.0}, path, platform));
        // A shorter text replaces a longer one completely.
        ASSERT_NO_THROW(create_chapter_metadata_from_durations({0.5}, path, platform));
        // Comparing the whole content shows that no tail of the three-chapter text remains after
        // the one-chapter text.
        EXPECT_EQ(file_content(path), chapter_metadata_text({0.5}, platform));
    }

    // Permissions do not stop root, but nobody can write a file over a folder.
    const QString taken = dir.filePath(u"taken.txt"_s);
    // A folder of that name makes opening the file fail for every user, root included.
    ASSERT_TRUE(QDir().mkpath(taken));
    EXPECT_THROW(create_chapter_metadata_from_durations({0.5}, taken), JobFailure);
}

TEST(JobWorkspace, IsAPrivateHiddenFolderBesideTheOutputAndGoesWithItsContents)
{
    const QTemporaryDir markers;
    // Gives this test a markers folder of its own, so the counts below include no workspace of
    // another job or program.
    const ScopedEnvironmentVariable data("XDG_DATA_HOME", markers.path());
    const auto marker_files = [] { return QDir(output_markers_folder()).entryList(QDir::Files); };
    const QTemporaryDir outputs;
    const PrivateTempFolder temp; // last, so that it starts empty
    QString folder;
    {
        // Two workspaces beside the same output must not share a folder, as two jobs may write
        // there at once. The inner block ends their lives before the checks on what is left.
        const JobWorkspace workspace(test_context(), outputs.path());
        const JobWorkspace other(test_context(), outputs.path());
        folder = workspace.folder();
        EXPECT_TRUE(QDir::isAbsolutePath(folder)) << folder.toStdString();
        EXPECT_NE(folder, other.folder());
        // Both sides are made canonical, because the temporary path may lead through a symbolic
        // link and then differ in spelling only.
        EXPECT_EQ(QFileInfo(folder).canonicalPath(), QFileInfo(outputs.path()).canonicalFilePath());
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(u".trimora-"_s))
            << folder.toStdString();
        // Compares for equality, so any right for group or others fails the test as much as a
        // missing one for the owner.
        EXPECT_EQ(std::filesystem::status(folder.toStdString()).permissions(),
                  std::filesystem::perms::owner_all);
        // A marker names each, for a later start to find should this program be killed.
        EXPECT_EQ(marker_files().size(), 2);

        // Files of several names and a nested folder show that removal takes the whole tree,
        // whoever put the contents there.
        write_plain_file(folder, u"segment_0000.mp4"_s, "data");
        write_plain_file(folder, u"concat_list.txt"_s, "file 'x'\n");
        ASSERT_TRUE(QDir(folder).mkpath(u"nested/deeper"_s));
        write_plain_file(folder + u"/nested/deeper"_s, u"left.txt"_s, "data");
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(folder_entries(outputs.path()), QStringList());
    EXPECT_EQ(marker_files(), QStringList());
    EXPECT_EQ(temp.entries(), QStringList()) << "nothing goes into the temporary folder";
}

TEST(JobWorkspace, AFolderThatCannotHoldOneFailsTheJobWithTheSystemsWords)
{
    const QTemporaryDir outputs;
    // A file where the output's folder should be.
    const QString not_a_folder = write_plain_file(outputs.path(), u"file"_s, "x");
    // Catches the exception by hand because the message matters, not just the type. Reaching the
    // line after the constructor is itself the failure.
    try {
        const JobWorkspace workspace(test_context(), not_a_folder);
        ADD_FAILURE() << "a workspace was made in " << workspace.folder().toStdString();
    } catch (const JobFailure &e) {
        const QString text = QString::fromUtf8(e.what());
        EXPECT_TRUE(
            text.startsWith(u"Could not create a temporary folder in "_s + not_a_folder + u": "_s))
            << e.what();
        // The text must be longer than its fixed beginning, since the system's wording varies and
        // cannot be compared literally.
        EXPECT_GT(text.size(),
                  (u"Could not create a temporary folder in "_s + not_a_folder + u": "_s).size())
            << "the system's description is missing";
    }
}

TEST(JobWorkspace, NamesSegmentsWithAtLeastFourDigitsAndTheExtensionAsGiven)
{
    const QTemporaryDir outputs;
    const JobWorkspace workspace(test_context(), outputs.path());
    // Four digits are the minimum, so 12345 keeps all five. The extension is appended with its dot
    // and its case untouched, and an empty one adds nothing, not even a dot.
    const struct {
        int index;
        QString extension;
        QString name;
    } cases[] = {
        {0, u".MP4"_s, u"segment_0000.MP4"_s},
        {7, u".mkv"_s, u"segment_0007.mkv"_s},
        {12345, u".mp4"_s, u"segment_12345.mp4"_s},
        {0, u""_s, u"segment_0000"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(workspace.segment_path(c.index, c.extension),
                  QDir(workspace.folder()).filePath(c.name));
}

TEST(JobWorkspace, ContentsThatCannotBeRemovedAreLeftBehindQuietly)
{
    const QTemporaryDir outputs;
    // Held by pointer so that the test can choose the moment of destruction and look at what
    // remains.
    auto workspace = std::make_unique<JobWorkspace>(test_context(), outputs.path());
    const QString folder = workspace->folder();
    const QString stuck = write_plain_file(folder, u"segment_0000.mp4"_s, "data");
    // An immutable file cannot be deleted even by root, which ordinary permissions would not
    // achieve. Where the attribute cannot be set, the condition under test does not arise, so the
    // test is skipped.
    if (!set_immutable(stuck, true))
        GTEST_SKIP() << "chattr +i is not possible here; it needs root and a file system "
                        "that keeps the attribute";
    // Lifts the attribute and clears the folder on every way out of the test. It is declared after
    // the outputs folder and so destroyed before it; in the other order that folder could not be
    // removed either.
    struct Undo {
        QString stuck;
        QString folder;
        ~Undo()
        {
            set_immutable(stuck, false);
            QDir(folder).removeRecursively();
        }
    } undo{stuck, folder};

    // Destruction has to swallow the failed removal: an exception leaving a destructor would
    // normally end the program.
    EXPECT_NO_THROW(workspace.reset());
    EXPECT_TRUE(QFileInfo::exists(stuck));
}

// join_segments and cut_segment through a fake ffmpeg that records its arguments and then
// hands over to the real one, so the outputs are real too.
class PipelineRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The script first writes down its arguments and then runs the real tool with them, so a
        // record exists even when the real run fails.
        tools.write_tool(u"ffmpeg"_s, record_arguments_line(arguments_file) + u"\n"_s
                                          + exec_real_tool_line(u"ffmpeg"_s));
    }

    // The record is made by the first line of the script, so its absence proves that ffmpeg was
    // never started. GoogleTest builds a new fixture for each test, which keeps records of other
    // tests out.
    bool ffmpeg_ran() const { return QFileInfo::exists(arguments_file); }

    // Has to stay above arguments_file, which is initialised from it; members are set up in the
    // order of their declaration.
    FakeToolFolder tools;
    QTemporaryDir outputs;
    const QString arguments_file = tools.file(u"ffmpeg.args"_s);
};

TEST_F(PipelineRunTest, CutSegmentCopiesFromTheKeyframeBeforeTheStart)
{
    const QString input = media_fixture(u"gop2.mp4"_s);
    const QString output = outputs.filePath(u"piece.mp4"_s);
    // Puts a file where the output goes, so the cut succeeds only if the old one is replaced
    // without a question.
    write_plain_file(outputs.path(), u"piece.mp4"_s, "an older file in the way");

    const ToolResult result =
        cut_segment(input, u"0:00:01.5"_s, u"5.0"_s, output, test_tools(tools.path()));

    ASSERT_TRUE(result.success) << result.error.toStdString();
    // Both times stand before -i and are passed on as the caller wrote them, so -to is a position
    // in the input and not a length.
    EXPECT_EQ(read_recorded_arguments(arguments_file),
              (QStringList{u"-ss"_s, u"0:00:01.5"_s, u"-to"_s, u"5.0"_s, u"-i"_s, input, u"-c"_s,
                           u"copy"_s, u"-avoid_negative_ts"_s, u"1"_s, u"-y"_s, output}));
    const MediaFacts cut = probe_media(output);
    ASSERT_FALSE(cut.packets.empty());
    const auto keyframe = fixture_facts(u"gop2.mp4"_s).keyframe_at_or_before(1.5);
    ASSERT_TRUE(keyframe.has_value());
    // The same packet hash shows that the data was copied, not encoded anew, and that the copy
    // begins at the keyframe before 1.5 s.
    EXPECT_EQ(cut.packets.front().hash, keyframe->hash);
    // From 1.5 to 5.0 are only 3.5 s, but the copy cannot start between keyframes and takes in
    // what lies before, which makes about 5.0 s.
    EXPECT_NEAR(cut.duration, 5.0, 0.1);
}

TEST_F(PipelineRunTest, JoinChoosesItsMethodByTheExtension)
{
    // Chapters means the concat list plus a metadata file, list the concat list alone, and
    // protocol the "concat:" input without any list. MP4 and Matroska get chapters when durations
    // are given and MOV does not; the transport stream extensions use the protocol even with
    // durations. Case does not matter in choosing.
    enum class Method { chapters, list, protocol };
    const struct {
        const char *what;
        QStringList fixtures;
        QString extension;
        bool with_durations;
        Method method;
    } cases[] = {
        {"mp4 with durations", {u"gop2.mp4"_s, u"gop2_b.mp4"_s}, u".mp4"_s, true, Method::chapters},
        {"upper-case MP4", {u"Clip.MP4"_s, u"gop2_b.mp4"_s}, u".MP4"_s, true, Method::chapters},
        {"mkv with durations", {u"gop2.mkv"_s, u"gop2.mkv"_s}, u".mkv"_s, true, Method::chapters},
        {"mov with durations", {u"gop2.mov"_s, u"gop2.mov"_s}, u".mov"_s, true, Method::list},
        {"mp4 without durations", {u"gop2.mp4"_s, u"gop2_b.mp4"_s}, u".mp4"_s, false, Method::list},
        {"ts with durations", {u"gop2.ts"_s, u"gop2.ts"_s}, u".ts"_s, true, Method::protocol},
        {"MTS with durations", {u"gop2.ts"_s, u"gop2.ts"_s}, u".MTS"_s, true, Method::protocol},
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QStringList inputs;
        std::vector<double> input_durations;
        for (const QString &fixture : c.fixtures) {
            inputs.append(media_fixture(fixture));
            input_durations.push_back(fixture_facts(fixture).duration);
        }
        // The real lengths are kept apart from the ones passed on, because the joined length is
        // checked even when the join is told none.
        const std::vector<double> durations =
            c.with_durations ? input_durations : std::vector<double>{};
        const QString output = outputs.filePath(u"out%1"_s.arg(++number) + c.extension);
        // A new workspace for each case, so that a metadata file found or missing there belongs to
        // this join and not to an earlier one.
        const JobWorkspace workspace(test_context(), outputs.path());
        const QString list = QDir(workspace.folder()).filePath(u"concat_list.txt"_s);
        const QString metadata = QDir(workspace.folder()).filePath(u"metadata.txt"_s);

        const ToolResult result = join_segments({inputs, output, c.extension, durations}, workspace,
                                                test_tools(tools.path()));

        ASSERT_TRUE(result.success) << result.error.toStdString();
        const MediaFacts joined = probe_media(output);
        QStringList expected;
        QByteArray expected_list;
        // Writes the paths without escaping, which matches only as long as the fixtures' paths
        // contain no single quote.
        for (const QString &input : inputs)
            expected_list += "file '" + input.toUtf8() + "'\n";
        switch (c.method) {
        case Method::chapters:
            // Two inputs, read in turn.
            expected = {u"-hide_banner"_s,
                        u"-f"_s,
                        u"concat"_s,
                        u"-safe"_s,
                        u"0"_s,
                        u"-thread_queue_size"_s,
                        u"0"_s,
                        u"-i"_s,
                        list,
                        u"-thread_queue_size"_s,
                        u"0"_s,
                        u"-i"_s,
                        metadata,
                        u"-map"_s,
                        u"0"_s,
                        u"-map"_s,
                        u"-0:d"_s,
                        u"-ignore_unknown"_s,
                        u"-map_chapters"_s,
                        u"1"_s,
                        u"-c"_s,
                        u"copy"_s,
                        u"-y"_s,
                        output};
            // The workspace is still alive here, so its files can be read after the join. The
            // metadata is the second input, number 1, which is why -map_chapters names 1 while the
            // streams are mapped from 0.
            EXPECT_EQ(file_content(list), expected_list);
            EXPECT_EQ(file_content(metadata), chapter_metadata_text(durations, Platform::Posix));
            EXPECT_EQ(joined.chapters, chapters_for(durations));
            break;
        case Method::list:
            expected = {u"-hide_banner"_s,
                        u"-f"_s,
                        u"concat"_s,
                        u"-safe"_s,
                        u"0"_s,
                        u"-i"_s,
                        list,
                        u"-map"_s,
                        u"0"_s,
                        u"-map"_s,
                        u"-0:d"_s,
                        u"-ignore_unknown"_s,
                        u"-c"_s,
                        u"copy"_s,
                        u"-y"_s,
                        output};
            EXPECT_EQ(file_content(list), expected_list);
            // No metadata file may be written when the method does not use one, and the output
            // then carries no chapters.
            EXPECT_FALSE(QFileInfo::exists(metadata));
            EXPECT_EQ(joined.chapters, std::vector<Chapter>{});
            break;
        case Method::protocol:
            expected = {u"-hide_banner"_s, u"-i"_s, u"concat:"_s + inputs.join(u'|'),
                        u"-map"_s,         u"0"_s,  u"-c"_s,
                        u"copy"_s,         u"-y"_s, output};
            // Only the file that names the workspace's owner.
            EXPECT_EQ(folder_entries(workspace.folder()), QStringList{workspace_owner_file_name});
            break;
        }
        // Matroska is written without its optional CRC-32 elements, which only cost time.
        if (c.extension == u".mkv")
            expected = expected.mid(0, expected.size() - 2) + QStringList{u"-write_crc32"_s, u"0"_s}
                       + expected.mid(expected.size() - 2);
        EXPECT_EQ(read_recorded_arguments(arguments_file), expected);
        // Adds the inputs' own lengths, so a join that dropped or repeated an input would miss by
        // far more than the tolerance.
        EXPECT_NEAR(joined.duration,
                    std::accumulate(input_durations.begin(), input_durations.end(), 0.0), 0.1);
    }
}

// Chapters that were asked for are not left out without a word.
TEST_F(PipelineRunTest, JoinFailsBeforeFFmpegRunsWhenAWorkspaceFileCannotBeWritten)
{
    const QStringList inputs{media_fixture(u"gop2.mp4"_s), media_fixture(u"gop2_b.mp4"_s)};
    const struct {
        QString file;
        QString failure;
    } cases[] = {
        {u"concat_list.txt"_s, u"Could not write the concat list "_s},
        {u"metadata.txt"_s, u"Could not write the chapter file "_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const JobWorkspace workspace(test_context(), outputs.path());
        const QString taken = QDir(workspace.folder()).filePath(c.file);
        // A folder in the file's place makes just this one write fail, while the rest of the
        // workspace stays usable.
        ASSERT_TRUE(QDir().mkpath(taken));
        try {
            // Durations are passed so that the MP4 join needs both files; without them
            // metadata.txt would not be written and its case could not fail.
            join_segments({inputs, outputs.filePath(u"out.mp4"_s), u".mp4"_s, {6.0, 4.0}},
                          workspace, test_tools(tools.path()));
            ADD_FAILURE() << "the join went on";
        } catch (const JobFailure &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(c.failure + taken + u": "_s))
                << e.what();
        }
        // Both files must be ready before the tool starts, so a failed write leaves neither a run
        // nor an output behind.
        EXPECT_FALSE(ffmpeg_ran());
        EXPECT_FALSE(QFileInfo::exists(outputs.filePath(u"out.mp4"_s)));
    }
}

TEST_F(PipelineRunTest, JoinFailsBeforeFFmpegRunsForPathsItCannotExpress)
{
    // Each path breaks the method its extension selects: the protocol input separates files with a
    // bar and has no way to quote one, and a list entry has to fit on a single line. The good
    // first input shows that one bad path is enough to refuse the join.
    const struct {
        const char *what;
        QString path;
        QString extension;
    } cases[] = {
        {"a bar splits the protocol input", u"/videos/a|b.ts"_s, u".ts"_s},
        {"a bar in an upper-case MPG path", u"/videos/a|b.MPG"_s, u".MPG"_s},
        {"a line feed ends a list line", u"/videos/a\nb.mp4"_s, u".mp4"_s},
        {"a carriage return ends a list line", u"/videos/a\rb.mov"_s, u".mov"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const JobWorkspace workspace(test_context(), outputs.path());
        EXPECT_THROW(join_segments({{media_fixture(u"gop2.ts"_s), c.path},
                                    outputs.filePath(u"out"_s + c.extension),
                                    c.extension,
                                    {1.0}},
                                   workspace, test_tools(tools.path())),
                     JobFailure);
        EXPECT_FALSE(ffmpeg_ran());
    }
}

// FFmpeg resolves a relative path in a concat list against the list's own folder, here the
// workspace, so names relative to the current folder would point to the wrong place.
TEST_F(PipelineRunTest, JoinMakesRelativePathsAbsolute)
{
    const QTemporaryDir work;
    ASSERT_TRUE(QDir(work.path()).mkpath(u"sub"_s));
    ASSERT_TRUE(QFile::copy(media_fixture(u"gop2.mp4"_s), work.filePath(u"a.mp4"_s)));
    ASSERT_TRUE(QFile::copy(media_fixture(u"gop2_b.mp4"_s), work.filePath(u"sub/b.mp4"_s)));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    // Read back instead of reusing work.path(), since the system may report the same folder under
    // another spelling, for instance with links resolved.
    const QString current = QDir::currentPath();
    const JobWorkspace workspace(test_context(), outputs.path());
    const QString output = outputs.filePath(u"out.mp4"_s);

    const ToolResult result = join_segments({{u"a.mp4"_s, u"sub/b.mp4"_s}, output, u".mp4"_s},
                                            workspace, test_tools(tools.path()));
    // The current folder belongs to the whole process. It is put back before the first check that
    // could leave the test, so a failure does not affect later tests.
    QDir::setCurrent(previous);

    ASSERT_TRUE(result.success) << result.error.toStdString();
    // No durations were given, so this join goes through the list, and the list shows the paths as
    // FFmpeg gets them.
    EXPECT_EQ(file_content(QDir(workspace.folder()).filePath(u"concat_list.txt"_s)),
              "file '" + current.toUtf8() + "/a.mp4'\nfile '" + current.toUtf8() + "/sub/b.mp4'\n");
    EXPECT_NEAR(probe_media(output).duration, 10.0, 0.1);
}

} // namespace
} // namespace trimora::test
