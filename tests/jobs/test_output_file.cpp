#include "common/paths.h"
#include "jobs/delete_job.h"
#include "jobs/extract_job.h"
#include "jobs/merge_job.h"
#include "jobs/output_file.h"
#include "jobs/pipeline.h"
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

#include <filesystem>

using namespace Qt::StringLiterals;

namespace trimora::test {
namespace {

// ExtractSingle is a joined extract of one range; ExtractPart is a separate-files extract of two
// ranges in the shared helper.
enum class Job { ExtractSingle, ExtractPart, Delete, Merge };

// The result becomes part of a parameterized test's name, where GoogleTest takes only letters,
// digits and underscores, and each name must be unique in its suite.
std::string job_name(Job job)
{
    switch (job) {
    case Job::ExtractSingle:
        return "ExtractSingle";
    case Job::ExtractPart:
        return "ExtractPart";
    case Job::Delete:
        return "Delete";
    case Job::Merge:
        return "Merge";
    }
    return {};
}

// The name the job gives its output; a separate-files extract writes two parts.
QString output_name(Job job, int part = 1)
{
    // Only ExtractPart looks at the part number, so a caller may ask for part 2 of any job:
    // ExtractPart gives clip_part02.mp4, while Delete still gives clip_deleted.mp4.
    switch (job) {
    case Job::ExtractSingle:
        return u"clip_extracted.mp4"_s;
    case Job::ExtractPart:
        return u"clip_part0%1.mp4"_s.arg(part);
    case Job::Delete:
        return u"clip_deleted.mp4"_s;
    case Job::Merge:
        return u"joined.mp4"_s;
    }
    return {};
}

// Runs a small job of the kind on clip.mp4 (merged with other.mp4) into the folder.
void run_job(Job job, const QString &clip, const QString &other, const QString &folder,
             JobReporter &reporter, const QString &tool_folder)
{
    const Tools tools = test_tools(tool_folder);
    switch (job) {
    case Job::ExtractSingle:
        report_extract_job({clip, folder, {{0.5, 3.0}}, ExtractMode::joined, true}, reporter,
                           tools);
        return;
    case Job::ExtractPart:
        // Two ranges of 1.0 and 1.5 seconds give clip_part01.mp4 and clip_part02.mp4.
        report_extract_job({clip, folder, {{0.5, 1.5}, {2.5, 4.0}}, ExtractMode::separate, false},
                           reporter, tools);
        return;
    case Job::Delete:
        report_delete_job({clip, folder, {{2, 3}}, true}, reporter, tools);
        return;
    case Job::Merge:
        report_merge_job({{clip, other}, folder, output_name(job), true, {}}, reporter, tools);
        return;
    }
}

// An unreadable or absent file gives the same empty array as an empty file. Comparing with a
// non-empty expected value therefore also fails when the file is gone.
QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An existing output the user agreed to replace.
const QByteArray old_output = "an older output, kept until a new one is whole";

// The inputs sit beside the outputs, and each test compares against the state captured in SetUp,
// so nothing may write to them in between.
class OutputFileTest : public JobTest {
protected:
    void SetUp() override
    {
        clip = output_file(u"clip.mp4"_s);
        other = output_file(u"other.mp4"_s);
        ASSERT_TRUE(QFile::copy(media_fixture(u"gop2.mp4"_s), clip));
        ASSERT_TRUE(QFile::copy(media_fixture(u"gop2_b.mp4"_s), other));
        // Taken after the copies and before any job, so that a later comparison shows what the job
        // did.
        clip_bytes = file_bytes(clip);
        other_bytes = file_bytes(other);
    }
    void expect_inputs_untouched() const
    {
        EXPECT_EQ(file_bytes(clip), clip_bytes) << "the input must never change";
        EXPECT_EQ(file_bytes(other), other_bytes) << "the input must never change";
    }
    // The full listing expected after a job with one output. Sorting places the name wherever it
    // belongs: joined.mp4 falls between clip.mp4 and other.mp4. Since the whole list is compared,
    // a leftover file fails the test as well.
    QStringList entries_with(const QString &name) const
    {
        QStringList entries{u"clip.mp4"_s, u"other.mp4"_s, name};
        entries.sort();
        return entries;
    }
    // An empty report stands in when nothing was reported, because back() on an empty vector is
    // undefined. The expectations on kind and text then fail normally.
    ReportedCall last_report() const
    {
        return reporter.calls.empty() ? ReportedCall{} : reporter.calls.back();
    }
    // The chapter test points these two at tagged copies, after which the stored bytes no longer
    // belong to them; expect_inputs_untouched() only fits a test that leaves the paths alone.
    QString clip;
    QString other;
    QByteArray clip_bytes;
    QByteArray other_bytes;
};

// --- what the outputs take from the inputs ---------------------------------------------

// The global tag FFprobe shows for the file, "" without one.
QString format_tag(const QString &file, const QString &key)
{
    // The nw=1 and nk=1 options drop the section wrappers and the key, which leaves the bare value
    // and a line end for trimmed() to remove.
    return QString::fromUtf8(run_real_tool(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s,
                                                          u"format_tags="_s + key, u"-of"_s,
                                                          u"default=nw=1:nk=1"_s, file}))
        .trimmed();
}

// Without the chapter option an output has no chapters at all: the input's own would
// name the input's times. Every output keeps its (first) input's title.
TEST_F(OutputFileTest, WithoutTheChapterOptionNoneOfTheInputsChaptersAndItsTitleStays)
{
    const QString chapters = output_file(u"chapters.txt"_s);
    write_plain_file(outputs.path(), u"chapters.txt"_s,
                     chapter_metadata_text({1.5, 2.5}, current_platform()));
    // Iterating over pointers lets the loop replace the fixture's own paths, so the jobs below
    // read the tagged copies.
    for (QString *input : {&clip, &other}) {
        const QString tagged = output_file(file_name(*input).replace(u".mp4"_s, u"_t.mp4"_s));
        // Input 0 supplies every stream and input 1, the metadata text, supplies the chapters;
        // copying the streams avoids an encode.
        run_real_tool(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-i"_s, *input, u"-i"_s, chapters,
                                    u"-map"_s, u"0"_s, u"-map_chapters"_s, u"1"_s, u"-metadata"_s,
                                    u"title=Harbour walk"_s, u"-c"_s, u"copy"_s, tagged});
        // Without this check the test could pass merely because the inputs had no chapters to
        // begin with.
        ASSERT_EQ(probe_media(tagged).chapters.size(), 2u);
        *input = tagged;
    }
    const QString folder = output_file(u"out"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    const Tools tools = test_tools();
    // The three jobs run while this array is being initialized, in the order written; the loop
    // below only inspects their outcomes.
    const struct {
        const char *job;
        JobOutcome outcome;
    } runs[] = {
        {"extract",
         report_extract_job({clip, folder, {{0.5, 1.5}, {2.5, 3.5}}, ExtractMode::joined, false},
                            reporter, tools)},
        {"delete", report_delete_job({clip, folder, {{1.0, 2.0}}, false}, reporter, tools)},
        {"merge",
         report_merge_job({{clip, other}, folder, u"joined.mp4"_s, false, {}}, reporter, tools)},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.job);
        // A failed job has no file list to look into, so the test stops here rather than follow a
        // null result.
        ASSERT_TRUE(run.outcome.is<JobOutcome::Succeeded>());
        const QString output = run.outcome.as<JobOutcome::Succeeded>()->files.front();
        EXPECT_EQ(probe_media(output).chapters, std::vector<Chapter>{});
        EXPECT_EQ(format_tag(output, u"title"_s), u"Harbour walk"_s);
    }
}

// --- a job whose FFmpeg ends with status 0 without a whole output -------------------------

struct FaultCase {
    // Also the test's name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    Job job;
    // Bash lines run in place of FFmpeg when it writes a job's output: $out is that
    // output, $real the real FFmpeg. Cuts into the workspace and probes run the real one.
    QString fault;
    // Compared as a prefix, so a case can stop before a measured figure: "The output is 0."
    // accepts whatever fraction of a second the shortened file turns out to have.
    QString reason; // the start of what the box says after its prefix; OUTPUT: the output
};

class OutputFault : public OutputFileTest, public testing::WithParamInterface<FaultCase> {};

// The script takes its last argument as the output and picks a branch by file name. The _part02
// pattern has to come first, since that part's hidden name also starts with .trimora- and would
// otherwise get the fault. Other hidden outputs run the fault, and any other name goes straight to
// the real tool. The closing exit 0 means the job can't learn of the fault from the status.
TEST_P(OutputFault, FailsWithTheReasonAndKeepsTheExistingFile)
{
    const FaultCase &c = GetParam();
    const QString truncate = shell_quote(real_tool(u"truncate"_s));
    QString fault = c.fault;
    fault.replace(u"TRUNCATE"_s, truncate);
    // A second part, cut beside the first and dropped when the first fails, is the real
    // tool itself, so that ending it ends the FFmpeg that writes it (as the job's own runs
    // are); the fault's FFmpeg, a child of this script, would go on after it.
    tools.write_tool(u"ffmpeg"_s,
                     u"real="_s + shell_quote(real_tool(u"ffmpeg"_s))
                         + u"\nout=\"${@: -1}\"\ncase \"${out##*/}\" in *_part02.*) exec "
                           u"\"$real\" \"$@\";; .trimora-*) ;; *) exec \"$real\" \"$@\";; esac\n"_s
                         + fault + u"\nexit 0\n"_s);
    // Probes go to the real FFprobe, so the job measures the damaged file as it really is.
    ASSERT_TRUE(QFile::link(real_tool(u"ffprobe"_s), tools.file(u"ffprobe"_s)));
    const QString name = output_name(c.job);
    // For ExtractPart this is part 1, the one that gets the fault; part 2 has no older file.
    write_plain_file(outputs.path(), name, old_output);

    run_job(c.job, clip, other, outputs.path(), reporter, tools.path());

    // A separate-files extract names the part that failed, while a joined extract and a delete
    // share the wording about merging segments.
    const QString prefix = c.job == Job::ExtractPart ? u"Failed to extract part 1:\n"_s
                           : c.job == Job::Merge
                               ? u"Operation failed:\nFailed to merge files:\n"_s
                               : u"Operation failed:\nFailed to merge segments:\n"_s;
    EXPECT_EQ(last_report().kind, u"error"_s);
    EXPECT_EQ(last_report().title, u"Error"_s);
    QString reason = c.reason;
    // The fault's message names the hidden file it was given, yet the final path is expected here,
    // so the job has to translate the name before showing the text.
    reason.replace(u"OUTPUT"_s, output_file(name));
    EXPECT_TRUE(last_report().text.startsWith(prefix + reason)) << last_report().text.toStdString();
    // Checks every report and not just the last, so an early success message can't hide behind the
    // final error.
    for (const ReportedCall &call : reporter.calls)
        EXPECT_FALSE(call.text.contains(u"Success"_s)) << call.text.toStdString();
    EXPECT_EQ(file_bytes(output_file(name)), old_output);
    // For ExtractPart this also shows that the second part was dropped, as clip_part02.mp4 is not
    // in the expected list.
    EXPECT_EQ(folder_entries(outputs.path()), entries_with(name)) << "no temporary file stays";
    EXPECT_EQ(temp.entries(), QStringList());
    expect_inputs_untouched();
}

// The real tool writes a whole file first, which is then cut to 1000 bytes. If the real tool
// itself fails, "|| exit" passes on its status, so that failure isn't mistaken for the fault.
const QString full_disk = u"\"$real\" \"$@\" || exit\nTRUNCATE -s 1000 \"$out\"\n"
                          u"echo \"Error writing trailer of $out: No space left on device\" >&2"_s;
// FFmpeg's text names the file by its final name.
const QString full_disk_reason = u"Error writing trailer of OUTPUT: No space left on device"_s;
// The same cut without a message, which leaves the job only the file itself to judge by.
const QString truncated = u"\"$real\" \"$@\" || exit\nTRUNCATE -s 1000 \"$out\""_s;
// The slice "${@:1:$#-1}" is every argument but the last. With the arguments "-i a -c copy out"
// the call becomes "-i a -c copy -t 0.5 out"; the limit must stand before the output to apply to
// it.
const QString short_output = u"\"$real\" \"${@:1:$#-1}\" -t 0.5 \"$out\""_s;
const QString without_audio = u"\"$real\" \"${@:1:$#-1}\" -an \"$out\""_s;
// The shell's no-op: the script ends with status 0 and no file is created.
const QString unwritten = u":"_s;

// The joined extract goes through all five faults; the other jobs repeat those that exercise their
// own checks and message prefixes.
INSTANTIATE_TEST_SUITE_P(
    , OutputFault,
    testing::Values(
        FaultCase{"FullDisk", Job::ExtractSingle, full_disk, full_disk_reason},
        FaultCase{"Truncated", Job::ExtractSingle, truncated, u"The output could not be read."_s},
        FaultCase{"Short", Job::ExtractSingle, short_output, u"The output is 0."_s},
        FaultCase{"StreamLost", Job::ExtractSingle, without_audio,
                  u"The output has 1 video, 0 audio and 0 subtitle stream(s), expected 1 video, "
                  u"1 audio and 0 subtitle stream(s)."_s},
        FaultCase{"Missing", Job::ExtractSingle, unwritten,
                  u"The output is missing: FFmpeg ended without writing it."_s},
        FaultCase{"PartOnAFullDisk", Job::ExtractPart, full_disk, full_disk_reason},
        FaultCase{"DeleteShort", Job::Delete, short_output, u"The output is 0."_s},
        FaultCase{"MergeShort", Job::Merge, short_output, u"The output is 0."_s},
        FaultCase{"MergeStreamLost", Job::Merge, without_audio,
                  u"The output has 1 video, 0 audio"_s},
        FaultCase{"MergeMissing", Job::Merge, unwritten, u"The output is missing"_s}),
    [](const auto &info) { return std::string(info.param.name); });

// --- a job that succeeds ---------------------------------------------------------------------

class OutputSuccess : public OutputFileTest, public testing::WithParamInterface<Job> {};

TEST_P(OutputSuccess, ReplacesTheExistingFileAndLeavesNoTemporaryFile)
{
    const Job job = GetParam();
    write_logging_tool(tools, u"ffmpeg"_s);
    const QString name = output_name(job);
    const QString existing = write_plain_file(outputs.path(), name, old_output);
    namespace fs = std::filesystem;
    // This is mode 0640. Under the common umask 022 a newly created file would get 0644, so a
    // match at the end shows the mode was carried over from the replaced file.
    const fs::perms permissions =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(existing.toStdU16String(), permissions);

    run_job(job, clip, other, outputs.path(), reporter, tools.path());

    ASSERT_FALSE(reporter.calls.empty());
    EXPECT_EQ(last_report().kind, u"status"_s) << last_report().text.toStdString();
    EXPECT_TRUE(last_report().text.startsWith(u"Success"_s)) << last_report().text.toStdString();
    QStringList expected = entries_with(name);
    // Only part 1 replaces an older file; part 2 is new and has to be added to the listing.
    if (job == Job::ExtractPart) {
        expected.append(output_name(job, 2));
        expected.sort();
    }
    EXPECT_EQ(folder_entries(outputs.path()), expected);
    // The older output is plain text, so a readable duration means it was replaced. The shortest
    // range here is 1.0 second, which leaves room for inexact cuts.
    EXPECT_GT(probe_media(output_file(name)).duration, 0.5);
    EXPECT_EQ(fs::status(output_file(name).toStdU16String()).permissions(), permissions)
        << "a replaced file keeps its permissions";

    // FFmpeg wrote each output as a hidden file beside its final name, with the same
    // extension last. Parts are cut side by side, in either order.
    QStringList finals;
    // The log must hold exactly one call per output: each call adds one entry to the list, which
    // is compared in full below.
    for (const QStringList &call : logged_calls(tools, u"ffmpeg"_s)) {
        const QString written = call.last();
        EXPECT_EQ(QFileInfo(written).absolutePath(), QFileInfo(outputs.path()).absoluteFilePath());
        EXPECT_TRUE(QFileInfo(written).fileName().startsWith(u".trimora-"_s))
            << written.toStdString();
        // Maps the hidden name back to the name the file ends up with, so the comparison needs no
        // knowledge of how the hidden part is made up.
        finals.append(final_output_path(written));
    }
    finals.sort();
    QStringList expected_finals{output_file(name)};
    if (job == Job::ExtractPart)
        expected_finals.append(output_file(output_name(job, 2)));
    EXPECT_EQ(finals, expected_finals);
    expect_inputs_untouched();
}

INSTANTIATE_TEST_SUITE_P(, OutputSuccess,
                         testing::Values(Job::ExtractSingle, Job::ExtractPart, Job::Delete,
                                         Job::Merge),
                         [](const auto &info) { return job_name(info.param); });

// --- an output name that leads to an input -------------------------------------------------

struct ClashCase {
    Job job;
    bool hard_link;
};

class OutputOntoInput : public OutputFileTest, public testing::WithParamInterface<ClashCase> {};

TEST_P(OutputOntoInput, IsRefusedByTheJobBeforeAnythingRuns)
{
    const ClashCase &c = GetParam();
    // The second part, so that every part name is seen to be checked.
    const QString name = output_name(c.job, 2);
    // The merge is linked to its second input, so a check of the first input alone would not be
    // enough.
    const QString target = c.job == Job::Merge ? other : clip;
    const std::filesystem::path link(output_file(name).toStdU16String());
    const std::filesystem::path to(target.toStdU16String());
    // A hard link has a path of its own with nothing to resolve, so comparing resolved paths finds
    // only the symbolic kind. Both kinds must be recognized as the same file.
    if (c.hard_link)
        std::filesystem::create_hard_link(to, link);
    else
        std::filesystem::create_symlink(to, link);
    // Both tools log their calls, so the empty logs below show that the refusal came before even a
    // probe.
    write_logging_tool(tools, u"ffmpeg"_s);
    write_logging_tool(tools, u"ffprobe"_s);

    run_job(c.job, clip, other, outputs.path(), reporter, tools.path());

    const QString text = c.job == Job::Merge ? output_is_merge_input_text(other)
                                             : output_is_input_text(output_file(name));
    // Comparing the whole list also requires that this error is the only report, with no progress
    // before it.
    EXPECT_EQ(reporter.calls,
              (std::vector<ReportedCall>{error_call(u"Error"_s, u"Operation failed:\n"_s + text)}));
    EXPECT_TRUE(logged_calls(tools, u"ffmpeg"_s).empty());
    EXPECT_TRUE(logged_calls(tools, u"ffprobe"_s).empty());
    // The link itself must still be there: a refused job doesn't remove what it found under the
    // output name.
    EXPECT_EQ(folder_entries(outputs.path()), entries_with(name));
    expect_inputs_untouched();
}

INSTANTIATE_TEST_SUITE_P(
    , OutputOntoInput,
    testing::Values(ClashCase{Job::ExtractSingle, true}, ClashCase{Job::ExtractSingle, false},
                    ClashCase{Job::ExtractPart, true}, ClashCase{Job::ExtractPart, false},
                    ClashCase{Job::Delete, true}, ClashCase{Job::Delete, false},
                    ClashCase{Job::Merge, true}, ClashCase{Job::Merge, false}),
    [](const auto &info) {
        return job_name(info.param.job) + (info.param.hard_link ? "HardLink" : "SymbolicLink");
    });

// --- names at the file system's limit --------------------------------------------------------

// A name of exactly that many UTF-8 bytes, most of its characters two bytes long, ending
// with the suffix.
QString name_of_bytes(qsizetype bytes, const QString &suffix)
{
    // Expects a byte count no smaller than the suffix's own; otherwise the suffix comes back alone
    // and too long. For 255 bytes and "_extracted.mp4" (14 bytes), 241 remain: 120 two-byte
    // letters and one x. That is only 135 characters, so a limit counted in characters would let
    // far too much through.
    QString name;
    while (name_length(name + suffix) + 2 <= bytes)
        name.append(u'\u00e9');
    // Adds at most one x, when an odd byte is left over.
    while (name_length(name + suffix) < bytes)
        name.append(u'x');
    return name + suffix;
}

class OutputNameLength : public OutputFileTest, public testing::WithParamInterface<Job> {};

// The hidden name an output is written under is longer than the final one; a final
// name that fits its folder must still be written, and one that does not is refused
// before anything runs.
TEST_P(OutputNameLength, AFinalNameThatFitsIsWrittenAndOneThatDoesNotIsRefused)
{
    const Job job = GetParam();
    // Asked of the actual folder, as the limit depends on the file system the tests run on.
    const qsizetype limit = name_limit(outputs.path());
    // For a merge this is just "ed.mp4", which does no harm because the merge is given its whole
    // name directly.
    const QString suffix = output_name(job).mid(4); // what follows "clip"
    for (const qsizetype length : {limit, limit + 1}) {
        SCOPED_TRACE(length);
        // The second round compares the entire report list, so the first round's reports must be
        // gone.
        reporter.clear();
        // The input's name swaps the suffix for the shorter ".mp4", so it fits even when the
        // output doesn't: with 256 bytes and "_extracted.mp4" the input takes 246.
        const QString final_name = name_of_bytes(length, suffix);
        // The input is named so that the job's output gets the final name.
        const QString input =
            job == Job::Merge
                ? clip
                : output_file(final_name.left(final_name.size() - suffix.size()) + u".mp4"_s);
        // A merge reads clip.mp4 itself, and QFile::copy refuses to overwrite an existing file.
        if (input != clip) {
            ASSERT_TRUE(QFile::copy(clip, input));
        }
        // The merge needs the long name passed in, and the separate extract uses a single range so
        // that only part 1 is written; the remaining jobs derive their name from the input and can
        // use the shared helper.
        switch (job) {
        case Job::Merge:
            report_merge_job({{clip, other}, outputs.path(), final_name, true, {}}, reporter,
                             test_tools(tools.path()));
            break;
        case Job::ExtractPart:
            report_extract_job({input, outputs.path(), {{0.5, 1.5}}, ExtractMode::separate, false},
                               reporter, test_tools(tools.path()));
            break;
        default:
            run_job(job, input, other, outputs.path(), reporter, tools.path());
        }
        ASSERT_FALSE(reporter.calls.empty());
        if (length <= limit) {
            EXPECT_TRUE(last_report().text.startsWith(u"Success"_s))
                << last_report().text.toStdString();
            EXPECT_TRUE(QFileInfo::exists(output_file(final_name)));
        } else {
            // The exact text is expected, including both byte counts and the advice: a merge is
            // told to shorten the output's name, the others the input's.
            EXPECT_EQ(reporter.calls,
                      (std::vector<ReportedCall>{error_call(
                          u"Error"_s,
                          u"Operation failed:\nThe output file name is too long: %1 bytes, where "
                          "its folder takes at most %2:\n%3\n\n%4"_s.arg(length)
                              .arg(limit)
                              .arg(output_file(final_name), job == Job::Merge
                                                                ? shorter_merge_name_advice
                                                                : shorter_input_name_advice))}));
        }
        // Clears the long-named input copy and the output, so the next length starts with only the
        // two original inputs.
        for (const QString &entry : folder_entries(outputs.path()))
            if (entry != u"clip.mp4"_s && entry != u"other.mp4"_s)
                QFile::remove(output_file(entry));
    }
    expect_inputs_untouched();
    EXPECT_EQ(temp.entries(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(, OutputNameLength,
                         testing::Values(Job::ExtractSingle, Job::ExtractPart, Job::Delete,
                                         Job::Merge),
                         [](const auto &info) { return job_name(info.param); });

} // namespace
} // namespace trimora::test
