/*
 * Drives the real main window through its widgets and checks what its Extract, Delete and Merge
 * handlers do: refuse with an error box, ask a question, or run a job. A test fills the entries
 * and lists, queues answers in the scripted dialogs, clicks an execute button and compares the
 * dialog calls, the status text and the files left in a temporary folder. Early refusals are there
 * when the click returns, while jobs and merge checks need a wait that runs the event loop before
 * their results are read. Where timing, failures or the number of runs matter, shell scripts in a
 * folder of fake tools stand before the real FFmpeg and FFprobe.
 */
#include "media/tool_runner.h"
#include "support/fake_tools.h"
#include "support/folder_view.h"
#include "support/media_checks.h"
#include "support/media_fixtures.h"
#include "support/qt_printers.h"
#include "support/test_tools.h"
#include "support/window_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace trimora::test;
using trimora::test::Window;
using Call = trimora::test::ScriptedDialogs::Call;

namespace {

// An entry left empty and a path that does not exist are expected to give the same text, so both
// refusal cases share it.
const QString not_valid_input = u"Please select a valid input file."_s;

// Gives a test its own copy of a fixture under a name it chooses, because the names of the outputs
// are derived from the input's name. QFile::copy does not overwrite, so a target that already
// exists records a failure here.
QString copy_fixture(const QTemporaryDir &folder, const QString &fixture, const QString &name)
{
    const QString target = folder.filePath(name);
    // EXPECT and not ASSERT, since an ASSERT returns without a value and so cannot stand in a
    // function that returns the path.
    EXPECT_TRUE(QFile::copy(trimora::media_fixture(fixture), target)) << name.toStdString();
    return target;
}

// Makes an empty file, enough for tests that end before any tool would read the video. Opening
// with WriteOnly also empties a file that exists, so this must not be used on a copied fixture
// that is still needed.
void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// Runs the button's handler before it returns, so whatever the handler does directly can be
// checked on the next line. QPushButton::click does nothing on a disabled button; a test of what a
// handler does while the buttons are off has to call the handler itself.
void click(Window &window, const QString &name)
{
    window.find<QPushButton>(name)->click();
}

// The chapter titles of a file, as FFprobe reads them.
QStringList chapter_titles(const QString &path)
{
    // Takes FFprobe from the search path and not from the window's tool folder, so a result is
    // read by the real program even in tests that give the window scripted tools, and this run
    // does not appear in their logs.
    const trimora::ToolRun run =
        trimora::run_tool({QStandardPaths::findExecutable(u"ffprobe"_s), u"-v"_s, u"error"_s,
                           u"-show_chapters"_s, u"-of"_s, u"json"_s, path},
                          trimora::test_tools());
    EXPECT_TRUE(run.succeeded()) << run.standard_error.toStdString();
    QStringList titles;
    // JSON without a "chapters" array turns into an empty one here, so a file without chapters
    // gives an empty list.
    const QJsonArray chapters =
        QJsonDocument::fromJson(run.standard_output.toUtf8()).object()[u"chapters"_s].toArray();
    // A chapter without a title still adds an empty string, so the length of the list is the
    // number of chapters.
    for (const QJsonValue &chapter : chapters)
        titles.append(chapter[u"tags"_s][u"title"_s].toString());
    return titles;
}

// Runs the event loop until the window no longer reports a job, for at most 120 seconds; it
// returns at once when none is running. The ASSERT leaves only this helper, so callers wrap the
// call in ASSERT_NO_FATAL_FAILURE to stop their own test as well.
void wait_for_job(Window &window)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.trimora->is_processing(); }, 120000))
        << "the job did not end";
}

// True only when the buttons of all three tabs are on. A false result therefore means that at
// least one is off, not that all of them are.
bool all_execute_buttons_enabled(const Window &window)
{
    for (const QString &tab : {u"extract"_s, u"delete"_s, u"merge"_s})
        if (!window.find<QPushButton>(tab + u"_execute_button"_s)->isEnabled())
            return false;
    return true;
}

// --- refusals -----------------------------------------------------------------------

struct RefusalCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and made of
    // letters, digits or underscores. The test also compares it to pick out the empty-input case.
    const char *name;
    QString tab; // "extract" or "delete"
    // When false, the entry gets the path of a file that was never made.
    bool input_exists;
    bool with_range;
    // Taken relative to the test's temporary folder, where it must not exist beforehand: the test
    // checks that the refusal did not make it.
    QString folder; // "" for none
    QString message;
};

class ExecuteRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(ExecuteRefusal, ShowsItsErrorAndStartsNothing)
{
    QTemporaryDir work;
    const QString video = work.filePath(u"clip.mp4"_s);
    touch(video);
    Window window;
    auto &t = *window.trimora;
    const RefusalCase &c = GetParam();
    type_into(widget<QLineEdit>(t, u"extract_input_entry"_s),
              c.input_exists ? video : work.filePath(u"gone.mp4"_s));
    // The entry is first filled with a valid path and then emptied, so the case also covers a
    // window that has already seen a good input. The name is a char pointer; comparing it with a
    // std::string compares the text and not the addresses.
    if (c.name == std::string("EmptyInput"))
        type_into(widget<QLineEdit>(t, u"extract_input_entry"_s), QString());
    // Puts the range straight into the list, because the buttons' own checks are not the subject
    // here and the video is an empty file.
    if (c.with_range)
        list_range(range_list(t, c.tab), u"00:00:01"_s, u"00:00:02"_s);
    // Typed in every case, with an empty text for "NoFolder", so that the outcome does not depend
    // on what the entry held after the input was typed.
    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s),
              c.folder.isEmpty() ? QString() : work.filePath(c.folder));

    click(window, c.tab + u"_execute_button"_s);
    // The whole list of calls is compared, so a second box or a question after the error would
    // fail the test too.
    EXPECT_EQ(window.dialogs.take(), (std::vector<Call>{{u"error"_s, u"Error"_s, c.message}}));
    EXPECT_FALSE(t.is_processing());
    EXPECT_EQ(t.status().text(), u"Ready"_s);
    // The refusal has to come before the step that makes the output folder, or a failed start
    // would leave an empty folder behind.
    if (!c.folder.isEmpty()) {
        EXPECT_FALSE(QFileInfo::exists(work.filePath(c.folder)));
    }
}

// With an empty prefix the tests are named after the suite alone, and the lambda appends the
// case's name. The two tabs word the missing range differently, which is why each has its own
// case.
INSTANTIATE_TEST_SUITE_P(
    , ExecuteRefusal,
    testing::Values(RefusalCase{"EmptyInput", u"extract"_s, true, true, u"out"_s, not_valid_input},
                    RefusalCase{"MissingInput", u"delete"_s, false, true, u"out"_s,
                                not_valid_input},
                    RefusalCase{"NoRangeExtract", u"extract"_s, true, false, u"out"_s,
                                u"Please add at least one time range."_s},
                    RefusalCase{"NoRangeDelete", u"delete"_s, true, false, u"out"_s,
                                u"Please add at least one time range to delete."_s},
                    RefusalCase{"NoFolder", u"extract"_s, true, true, QString(),
                                u"Please select an output folder."_s}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Execute, AFolderThatCannotBeCreatedIsReportedAndStartsNothing)
{
    QTemporaryDir work;
    const QString video = work.filePath(u"clip.mp4"_s);
    touch(video);
    Window window;
    auto &t = *window.trimora;
    type_into(widget<QLineEdit>(t, u"extract_input_entry"_s), video);
    list_range(range_list(t, u"extract"_s), u"00:00:01"_s, u"00:00:02"_s);
    // The parent of this path is a regular file, so making the folder fails whatever rights the
    // user has.
    const QString folder = video + u"/out"_s; // below a file
    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s), folder);
    click(window, u"extract_execute_button"_s);
    const std::vector<Call> calls = window.dialogs.take();
    // An ASSERT, because the next lines index the first call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].title, u"Error"_s);
    // Only the fixed beginning is compared, since the description after it comes from the system
    // and its wording can differ.
    EXPECT_TRUE(
        calls[0].text.startsWith(u"Could not create the output folder:\n"_s + folder + u"\n\n"_s))
        << calls[0].text.toStdString();
    // The 2 stands for the two line breaks after the folder. A text of exactly this length would
    // end there with no description, so it has to be longer by at least one character.
    EXPECT_GT(calls[0].text.size(),
              QString(u"Could not create the output folder:\n"_s + folder).size() + 2)
        << "the system's description follows";
    EXPECT_FALSE(t.is_processing());
}

TEST(Execute, EveryHandlerReturnsAtOnceWhileAJobRuns)
{
    Window window;
    auto &t = *window.trimora;
    // Puts the window into its busy state without a job, which keeps the test free of timing.
    t.set_processing_state(true);
    EXPECT_FALSE(all_execute_buttons_enabled(window));
    // Called directly because a click on a disabled button would never reach them. This window has
    // no input and no files, so a handler that went past its first check would show an error box;
    // no dialog call at all shows that it returned early.
    t.execute_extract();
    t.execute_delete();
    t.execute_merge();
    EXPECT_TRUE(window.dialogs.calls().empty());
    // The window's fixture reports a failure if the window still counts as processing when the
    // test ends, so the state has to be put back.
    t.set_processing_state(false);
}

// --- overwrite questions --------------------------------------------------------------

TEST(Execute, ExtractOverwriteQuestionListsOnlyExistingPartsInPartOrder)
{
    // Three ranges give three part names, of which the first and third exist, so the question must
    // leave out clip_part02.mp4. Each end is made from the last digit of its start plus one:
    // "00:00:05" gives 5 + 1, so the range ends at "00:00:06".
    QTemporaryDir work;
    const QString video = work.filePath(u"clip.mp4"_s);
    touch(video);
    touch(work.filePath(u"clip_part01.mp4"_s));
    touch(work.filePath(u"clip_part03.mp4"_s));
    Window window;
    auto &t = *window.trimora;
    type_into(widget<QLineEdit>(t, u"extract_input_entry"_s), video);
    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s), work.path());
    // Listed out of order: the parts are numbered after sorting by start.
    for (const QString &start : {u"00:00:05"_s, u"00:00:01"_s, u"00:00:03"_s})
        list_range(range_list(t, u"extract"_s), start,
                   u"00:00:0%1"_s.arg(start.right(1).toInt() + 1));
    window.find<QRadioButton>(u"extract_multiple_radio"_s)->click();

    // The answer has to be queued before the click, since the question is asked while the click is
    // still being handled.
    window.dialogs.answer_yes_no(false);
    click(window, u"extract_execute_button"_s);
    EXPECT_EQ(window.dialogs.take(),
              (std::vector<Call>{{u"ask_yes_no"_s, u"Confirm Overwrite"_s,
                                  u"The following files already exist:\n\nclip_part01.mp4\n"
                                  u"clip_part03.mp4\n\nOverwrite?"_s}}));
    EXPECT_FALSE(t.is_processing());
    EXPECT_EQ(t.status().text(), u"Ready"_s);
}

TEST(Execute, SingleFileOverwriteQuestionsNamedAfterTheTabs)
{
    QTemporaryDir work;
    // The capital letters matter: the output names must keep both the base name and the extension
    // as the input spells them, giving "Clip_extracted.MP4".
    const QString video = work.filePath(u"Clip.MP4"_s);
    touch(video);
    touch(work.filePath(u"Clip_extracted.MP4"_s));
    touch(work.filePath(u"Clip_deleted.MP4"_s));
    Window window;
    auto &t = *window.trimora;
    type_into(widget<QLineEdit>(t, u"extract_input_entry"_s), video);
    const QString folder = work.filePath(u"new/folder"_s);
    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s), work.path());
    list_range(range_list(t, u"extract"_s), u"00:00:01"_s, u"00:00:02"_s);
    // Both tabs work on the one input entry and the one output folder entry, so a range in each
    // list is enough to make both ready to run.
    list_range(range_list(t, u"delete"_s), u"00:00:01"_s, u"00:00:02"_s);

    // One answer for each of the two clicks below, taken in turn.
    window.dialogs.answer_yes_no(false);
    window.dialogs.answer_yes_no(false);
    click(window, u"extract_execute_button"_s);
    click(window, u"delete_execute_button"_s);
    EXPECT_EQ(window.dialogs.take(),
              (std::vector<Call>{{u"ask_yes_no"_s, u"Confirm Overwrite"_s,
                                  u"File already exists:\nClip_extracted.MP4\n\nOverwrite?"_s},
                                 {u"ask_yes_no"_s, u"Confirm Overwrite"_s,
                                  u"File already exists:\nClip_deleted.MP4\n\nOverwrite?"_s}}));
    EXPECT_FALSE(t.is_processing());

    // A missing folder is created before anything is asked.
    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s), folder);
    // With an empty list the click ends at the check for ranges, which comes before the folder is
    // made, so "new/folder" must still be missing afterwards.
    range_list(t, u"extract"_s).clear();
    click(window, u"extract_execute_button"_s);
    EXPECT_EQ(window.dialogs.take().size(), 1u); // "Please add at least one time range."
    EXPECT_FALSE(QFileInfo::exists(folder)) << "refused before the folder step";
}

// --- an output name that leads to the input -------------------------------------------------

struct OntoInputCase {
    const char *name;
    QString tab; // "extract" or "delete"
    // Picks the one-file-per-range mode, in which the output names carry part numbers.
    bool separate;
    QString output_name; // made a link to the input
    // A symbolic link can be followed to the input's path. A hard link is an equal second name for
    // the same file, so comparing resolved paths would not reveal it; the file's identity has to
    // be compared.
    bool hard_link;
};

class OutputOntoInput : public testing::TestWithParam<OntoInputCase> {};

TEST_P(OutputOntoInput, IsRefusedBeforeAnyQuestionAndLeavesTheInput)
{
    const OntoInputCase &c = GetParam();
    QTemporaryDir work;
    // No real video is needed, as the refusal comes before any tool reads the input. A known text
    // makes it easy to see at the end whether a single byte changed.
    const QByteArray bytes = "the input's bytes, which no job may touch";
    const QString video = trimora::write_plain_file(work.path(), u"clip.mp4"_s, bytes);
    const QString output = work.filePath(c.output_name);
    const std::filesystem::path link(output.toStdU16String());
    if (c.hard_link)
        std::filesystem::create_hard_link(video.toStdU16String(), link);
    else
        std::filesystem::create_symlink(video.toStdU16String(), link);
    Window window;
    auto &t = *window.trimora;
    type_into(widget<QLineEdit>(t, u"extract_input_entry"_s), video);
    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s), work.path());
    list_range(range_list(t, c.tab), u"00:00:01"_s, u"00:00:02"_s);
    // The second range is what brings clip_part02.mp4 into play when separate files are chosen;
    // with one range that linked name would never be an output.
    list_range(range_list(t, c.tab), u"00:00:03"_s, u"00:00:04"_s);
    if (c.separate)
        window.find<QRadioButton>(u"extract_multiple_radio"_s)->click();

    click(window, c.tab + u"_execute_button"_s);
    // The output name does exist, yet the expected list holds no overwrite question: a user who
    // answered yes to it would lose the input. The message names the output path, not the input it
    // leads to.
    EXPECT_EQ(window.dialogs.take(),
              (std::vector<Call>{{u"error"_s, u"Error"_s,
                                  u"The output file is the input file:\n"_s + output
                                      + u"\n\nPlease choose another output folder, so that the "
                                        u"input is not overwritten."_s}}));
    EXPECT_FALSE(t.is_processing());
    EXPECT_EQ(t.status().text(), u"Ready"_s);
    // Reads through the input's own name. Writing through either kind of link would have changed
    // these bytes.
    QFile input(video);
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));
    EXPECT_EQ(input.readAll(), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    , OutputOntoInput,
    testing::Values(
        OntoInputCase{"ExtractHardLink", u"extract"_s, false, u"clip_extracted.mp4"_s, true},
        OntoInputCase{"ExtractSymbolicLink", u"extract"_s, false, u"clip_extracted.mp4"_s, false},
        // Every part name is checked, not only the first.
        OntoInputCase{"ExtractPartHardLink", u"extract"_s, true, u"clip_part02.mp4"_s, true},
        OntoInputCase{"ExtractPartSymbolicLink", u"extract"_s, true, u"clip_part02.mp4"_s, false},
        OntoInputCase{"DeleteHardLink", u"delete"_s, false, u"clip_deleted.mp4"_s, true},
        OntoInputCase{"DeleteSymbolicLink", u"delete"_s, false, u"clip_deleted.mp4"_s, false}),
    [](const auto &info) { return std::string(info.param.name); });

// --- whole jobs through the window --------------------------------------------------------

void add_range(Window &window, const QString &tab, const QString &start, const QString &end)
{
    // Adds a range as a user does, through the two entries and the button, so the window's own
    // checks apply, unlike with list_range. The entries are cleared first because the key events
    // would otherwise add to the text that is already there.
    auto *start_entry = window.find<QLineEdit>(tab + u"_start"_s);
    auto *end_entry = window.find<QLineEdit>(tab + u"_end"_s);
    start_entry->clear();
    end_entry->clear();
    QTest::keyClicks(start_entry, start);
    QTest::keyClicks(end_entry, end);
    click(window, tab + u"_add_range_button"_s);
}

TEST(ExecuteEndToEnd, ExtractIntoOneFileWithChapters)
{
    QTemporaryDir work;
    const QString video = copy_fixture(work, u"gop2.mp4"_s, u"my clip.mp4"_s);
    Window window;
    auto &t = *window.trimora;
    // No output folder is typed in this test, yet the result is expected beside the video:
    // dropping a file has to set the folder as well.
    trimora::test::drop_files(window.find<QLineEdit>(u"extract_input_entry"_s), {video});
    // The label gets its final text from a probe that runs beside the window, so it must not be
    // read before the probe has ended.
    ASSERT_NO_FATAL_FAILURE(trimora::test::wait_for_probes(t));
    EXPECT_EQ(widget<QLabel>(t, u"extract_keyframe_label"_s)->text(),
              u"Keyframe Interval: 2.00 sec"_s);
    // The later range is added first, so the list is not in the order of time when the job starts.
    add_range(window, u"extract"_s, u"0:00:03"_s, u"0:00:04"_s);
    add_range(window, u"extract"_s, u"0:00:00.5"_s, u"0:00:01.5"_s);
    ASSERT_EQ(range_list(t, u"extract"_s).rowCount(), 2);

    click(window, u"extract_execute_button"_s);
    // Checked right after the click, before the wait runs the event loop and the end of the job
    // can change the state.
    EXPECT_TRUE(t.is_processing());
    EXPECT_FALSE(all_execute_buttons_enabled(window));
    ASSERT_NO_FATAL_FAILURE(wait_for_job(window));
    EXPECT_TRUE(window.dialogs.take().empty());
    EXPECT_EQ(t.status().text(), u"Successfully created: my clip_extracted.mp4"_s);
    EXPECT_TRUE(t.status().revert_timer().isActive()) << "the success text reverts to Ready";
    EXPECT_TRUE(all_execute_buttons_enabled(window));
    // Two ranges joined into one file are expected to give one chapter each.
    EXPECT_EQ(chapter_titles(work.filePath(u"my clip_extracted.mp4"_s)),
              (QStringList{u"Chapter 01"_s, u"Chapter 02"_s}));
    EXPECT_EQ(range_list(t, u"extract"_s).rowCount(), 2) << "the list stays as it was";
}

TEST(ExecuteEndToEnd, ExtractSeparateFiles)
{
    QTemporaryDir work;
    const QString video = copy_fixture(work, u"Clip.MP4"_s, u"Clip.MP4"_s);
    Window window;
    auto &t = *window.trimora;
    type_into(widget<QLineEdit>(t, u"extract_input_entry"_s), video);
    // This folder does not exist yet, so the job also has to make it.
    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s), work.filePath(u"parts"_s));
    add_range(window, u"extract"_s, u"0:00:01"_s, u"0:00:02"_s);
    add_range(window, u"extract"_s, u"0:00:04"_s, u"0:00:05"_s);
    window.find<QRadioButton>(u"extract_multiple_radio"_s)->click();
    click(window, u"extract_execute_button"_s);
    ASSERT_NO_FATAL_FAILURE(wait_for_job(window));
    EXPECT_TRUE(window.dialogs.take().empty());
    EXPECT_EQ(t.status().text(), u"Successfully extracted 2 file(s)."_s);
    // QDir sorts by name unless told otherwise, so the order is fixed. Comparing the complete list
    // also shows that no other visible file was left beside the parts.
    EXPECT_EQ(QDir(work.filePath(u"parts"_s)).entryList(QDir::Files),
              (QStringList{u"Clip_part01.MP4"_s, u"Clip_part02.MP4"_s}));
}

TEST(ExecuteEndToEnd, DeleteJoinsWhatIsLeft)
{
    QTemporaryDir work;
    const QString video = copy_fixture(work, u"long12.mp4"_s, u"talk.mp4"_s);
    Window window;
    auto &t = *window.trimora;
    type_into(widget<QLineEdit>(t, u"extract_input_entry"_s), video);
    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s), work.path());
    // Index 1 is the Delete tab. The input and the output folder are still typed into the entries
    // named after the Extract tab, which both tabs share.
    window.find<QTabWidget>(u"notebook"_s)->setCurrentIndex(1);
    add_range(window, u"delete"_s, u"0:00:04"_s, u"0:00:06"_s);
    click(window, u"delete_execute_button"_s);
    ASSERT_NO_FATAL_FAILURE(wait_for_job(window));
    EXPECT_TRUE(window.dialogs.take().empty());
    EXPECT_EQ(t.status().text(), u"Successfully created: talk_deleted.mp4"_s);
    // Taking 4 to 6 s out of the 12 s video leaves 0 to 4 s and 6 to 12 s, and each of the two
    // remaining pieces becomes a chapter.
    EXPECT_EQ(chapter_titles(work.filePath(u"talk_deleted.mp4"_s)),
              (QStringList{u"Chapter 01"_s, u"Chapter 02"_s}));
}

// A deletion wholly past the end is refused with a box; one that runs past it deletes
// to the end, and the success text says so.
TEST(ExecuteEndToEnd, DeleteRangesAreCheckedAgainstTheLengthOfTheVideo)
{
    QTemporaryDir work;
    const QString video = copy_fixture(work, u"long12.mp4"_s, u"talk.mp4"_s);
    Window window;
    auto &t = *window.trimora;
    type_into(widget<QLineEdit>(t, u"extract_input_entry"_s), video);
    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s), work.path());
    window.find<QTabWidget>(u"notebook"_s)->setCurrentIndex(1);
    // The range is well formed, so it can be added; that it lies beyond the video's 12 s is found
    // only after the job has started. That is why the test waits for a job here and the text
    // begins with "Operation failed:".
    add_range(window, u"delete"_s, u"0:10:00"_s, u"0:11:00"_s);
    click(window, u"delete_execute_button"_s);
    ASSERT_NO_FATAL_FAILURE(wait_for_job(window));
    const std::vector<Call> calls = window.dialogs.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, u"error"_s);
    // The range was typed as "0:10:00" but is reported with two-digit hours and milliseconds, so
    // the text must be built from the times and not from what was typed.
    EXPECT_TRUE(calls[0].text.startsWith(
        u"Operation failed:\nThe range 00:10:00.000 - 00:11:00.000 starts at or after the end "
        "of the video, which is 00:00:12."_s))
        << calls[0].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(work.filePath(u"talk_deleted.mp4"_s)));

    // The refused range stays in the list until it is removed, and would make the second run fail
    // in the same way.
    range_list(t, u"delete"_s).clear();
    // This one starts inside the video, so it is shortened to 10 to 12 s and the first 10 s
    // remain. The first run left no output, so no overwrite question is expected either.
    add_range(window, u"delete"_s, u"0:00:10"_s, u"0:11:00"_s);
    click(window, u"delete_execute_button"_s);
    ASSERT_NO_FATAL_FAILURE(wait_for_job(window));
    EXPECT_TRUE(window.dialogs.take().empty());
    EXPECT_TRUE(t.status().text().startsWith(
        u"Successfully created: talk_deleted.mp4 (the range 00:00:10.000 - 00:11:00.000 was cut "
        "at the video's end, 00:00:12."_s))
        << t.status().text().toStdString();
}

TEST(ExecuteEndToEnd, MergeWithAChapterPerFile)
{
    QTemporaryDir work;
    const QString a = copy_fixture(work, u"gop2.mp4"_s, u"a.mp4"_s);
    const QString b = copy_fixture(work, u"gop2_b.mp4"_s, u"b.mp4"_s);
    Window window;
    auto &t = *window.trimora;
    ASSERT_NO_FATAL_FAILURE(trimora::test::wait_before_adding_merge_files(*window.trimora));
    // Chosen as b and then a, while the proposed name below is "a_merged.mp4": the name must not
    // simply follow the order in which the files were picked.
    window.dialogs.answer_files({b, a});
    click(window, u"merge_add_files_button"_s);
    // Drops the calls made while the files were being added, so that the empty list expected after
    // the job speaks of the merge alone.
    window.dialogs.take();
    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s), work.filePath(u"merged"_s));
    EXPECT_EQ(widget<QLineEdit>(t, u"merge_output_name"_s)->text(), u"a_merged.mp4"_s);
    click(window, u"merge_execute_button"_s);
    ASSERT_NO_FATAL_FAILURE(wait_for_job(window));
    EXPECT_TRUE(window.dialogs.take().empty());
    EXPECT_EQ(t.status().text(), u"Successfully created: a_merged.mp4"_s);
    EXPECT_EQ(chapter_titles(work.filePath(u"merged/a_merged.mp4"_s)),
              (QStringList{u"Chapter 01"_s, u"Chapter 02"_s}));
}

// Tools for a window whose cuts misbehave: FFmpeg runs the shell text on_cut for every
// cut and is the real one otherwise (the version check, the join), beside the real FFprobe.
void write_cut_faking_tools(const trimora::FakeToolFolder &tools, const QString &on_cut)
{
    // The script looks through its arguments for -map_chapters, which marks a run as a cut, and
    // runs on_cut when it is found. The text has to leave the script with exit or exec; otherwise
    // control reaches the last line and the real FFmpeg makes the cut after all.
    tools.write_tool(u"ffmpeg"_s, u"for a in \"$@\"; do [ \"$a\" = -map_chapters ] && {\n"_s
                                      + on_cut + u"\n}; done\nexec /usr/bin/ffmpeg \"$@\"\n"_s);
    // The window is pointed at this folder for its tools, so FFprobe has to be found there too; a
    // link to the real one will do.
    QFile::link(QStandardPaths::findExecutable(u"ffprobe"_s), tools.file(u"ffprobe"_s));
}

// Lists one second of the video on the Extract tab, with the output folder given.
void list_one_second(Window &window, const QString &video, const QString &folder)
{
    type_into(widget<QLineEdit>(*window.trimora, u"extract_input_entry"_s), video);
    type_into(widget<QLineEdit>(*window.trimora, u"extract_output_folder_entry"_s), folder);
    add_range(window, u"extract"_s, u"0:00:01"_s, u"0:00:02"_s);
}

TEST(ExecuteEndToEnd, AFailingJobShowsItsErrorAndEnablesTheButtonsAgain)
{
    QTemporaryDir work;
    const QString video = copy_fixture(work, u"gop2.mp4"_s, u"clip.mp4"_s);
    // Declared before the window, so it is destroyed after it: the scripts are still there while
    // the window finishes its work.
    trimora::FakeToolFolder tools;
    write_cut_faking_tools(tools, u"echo boom >&2; exit 1"_s);

    Window window(tools.path());
    auto &t = *window.trimora;
    list_one_second(window, video, work.path());
    click(window, u"extract_execute_button"_s);
    ASSERT_NO_FATAL_FAILURE(wait_for_job(window));
    // What the script wrote to its error stream must reach the user unchanged, down to the final
    // line break.
    EXPECT_EQ(window.dialogs.take(),
              (std::vector<Call>{{u"error"_s, u"Error"_s,
                                  u"Operation failed:\nFailed to merge segments:\nboom\n"_s}}));
    // A failed job leaves the last progress text in the status line instead of going back to
    // "Ready".
    EXPECT_EQ(t.status().text(), u"Extracting segment 1/1..."_s);
    EXPECT_TRUE(all_execute_buttons_enabled(window));
}

TEST(ExecuteEndToEnd, AHangingCutCanBeCancelledFromTheStatusBar)
{
    QTemporaryDir work;
    const QString video = copy_fixture(work, u"gop2.mp4"_s, u"clip.mp4"_s);
    trimora::FakeToolFolder tools;
    // The script writes its own process number and then replaces itself with sleep by exec, which
    // keeps that number. The file therefore names the very process that has to be gone after the
    // cancel.
    const QString pid_file = tools.file(u"pid"_s);
    // Every cut hangs.
    write_cut_faking_tools(tools,
                           u"echo $$ > "_s + trimora::shell_quote(pid_file) + u"; exec sleep 60"_s);

    Window window(tools.path());
    auto &t = *window.trimora;
    list_one_second(window, video, work.filePath(u"out"_s));
    auto *cancel = window.find<QPushButton>(u"cancel_button"_s);
    auto *progress = window.find<QProgressBar>(u"progress_bar"_s);
    // The button and the bar belong to a running job, so they are checked three times: hidden
    // before it, shown as soon as the click returns, and hidden again at the end.
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_FALSE(progress->isVisible());

    click(window, u"extract_execute_button"_s);
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_TRUE(progress->isVisible());
    // The window answers while the cut hangs: this wait runs its event loop.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return trimora::read_text_file(pid_file).trimmed().toLongLong() > 0; }, 60000));
    // Reached only once the process number can be read: a file that is still empty converts to 0
    // and keeps the wait going. From here on a cut is certain to be running, so the cancel has
    // something to stop.
    EXPECT_TRUE(t.is_processing());
    cancel->click();
    ASSERT_NO_FATAL_FAILURE(wait_for_job(window));

    EXPECT_TRUE(window.dialogs.take().empty());
    EXPECT_EQ(t.status().text(), u"Cancelled"_s);
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(all_execute_buttons_enabled(window));
    // Signal 0 sends nothing and only asks whether the process exists. A process that has ended
    // but was not yet collected by its parent would still count, so -1 shows that the cut was both
    // stopped and waited for.
    EXPECT_EQ(::kill(pid_t(trimora::read_text_file(pid_file).trimmed().toLongLong()), 0), -1);
    // Hidden entries are listed as well, so a temporary file with a leading dot would be noticed.
    // A folder that does not exist gives an empty list too, so both outcomes are accepted.
    EXPECT_EQ(QDir(work.filePath(u"out"_s))
                  .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList());
}

TEST(ExecuteEndToEnd, ALongToolErrorShowsItsLastLinesAndKeepsTheWholeForDetails)
{
    QTemporaryDir work;
    const QString video = copy_fixture(work, u"gop2.mp4"_s, u"clip.mp4"_s);
    trimora::FakeToolFolder tools;
    // The run that copies the piece into the output fails after FFmpeg's banner and forty
    // lines of warnings.
    write_cut_faking_tools(
        tools, u"  printf 'ffmpeg version 5.1\\n  built with gcc\\n  configuration: --x\\n' >&2\n"
               u"  for i in $(/usr/bin/seq 40); do echo \"warning $i\" >&2; done\n"
               u"  echo 'out.mp4: No space left on device' >&2; exit 1"_s);

    Window window(tools.path());
    list_one_second(window, video, work.path());
    click(window, u"extract_execute_button"_s);
    ASSERT_NO_FATAL_FAILURE(wait_for_job(window));
    const std::vector<Call> calls = window.dialogs.take();
    ASSERT_EQ(calls.size(), 1u);
    // The "..." stands for the output left out between the heading and the last lines.
    QStringList shown{u"Operation failed:"_s, u"Failed to merge segments:"_s, u"..."_s};
    // The script prints 44 lines: three of banner, forty warnings and the error. The box keeps the
    // last 13, which are warnings 29 to 40 and the error itself, so the line that explains the
    // failure is not lost.
    for (int i = 29; i <= 40; ++i)
        shown.append(u"warning %1"_s.arg(i));
    shown.append(u"out.mp4: No space left on device"_s);
    EXPECT_EQ(calls[0].title, u"Error"_s);
    EXPECT_EQ(calls[0].text, shown.join(u'\n') + u'\n');
    // The details start with the banner, the first thing to be dropped from the box.
    EXPECT_TRUE(calls[0].details.startsWith(u"Failed to merge segments:\nffmpeg version 5.1\n"_s))
        << calls[0].details.toStdString();
    // The line breaks on both sides make sure this is "warning 1" itself and not the beginning of
    // "warning 10".
    EXPECT_TRUE(calls[0].details.contains(u"\nwarning 1\n"_s));
}

// --- the merge handler's checks ------------------------------------------------------------

// Waits until the merge handler's probes have ended and it has refused, asked or started.
void wait_for_merge_checks(Window &window)
{
    // A window that is checking counts as processing and shows "Checking files...". The wait ends
    // when either changes: a refusal or a question answered no ends the processing, while a
    // started job replaces the text. A refusal made during the click satisfies it at once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !window.trimora->is_processing()
                   || window.trimora->status().text() != u"Checking files..."_s;
        },
        60000))
        << "the merge checks did not end";
}

// A window ready to merge two copied fixtures, a and b, into the folder that holds them. Tests
// then spoil one thing at a time and call execute().
struct MergeWindow {
    explicit MergeWindow(const QString &first = u"gop2.mp4"_s,
                         const QString &second = u"gop2_b.mp4"_s, const QString &tools = {})
        : window(tools)
    {
        // The copy keeps the fixture's extension, since the merge checks compare extensions:
        // "gop2.mp4" becomes "a.mp4" and a ".mkv" fixture would become "a.mkv".
        a = copy_fixture(work, first, u"a"_s + first.mid(first.lastIndexOf(u'.')));
        b = copy_fixture(work, second, u"b"_s + second.mid(second.lastIndexOf(u'.')));
        // Added to the list itself and not through the Add Files button, so no file dialog is
        // involved and no call of one has to be taken away first.
        window.trimora->merge().list().append(a);
        window.trimora->merge().list().append(b);
        type_into(widget<QLineEdit>(*window.trimora, u"extract_output_folder_entry"_s),
                  work.path());
    }
    // Suits tests that expect a refusal or a question. It may return while a started merge is
    // still running; a test that needs the finished file clicks the button and uses wait_for_job.
    void execute()
    {
        click(window, u"merge_execute_button"_s);
        wait_for_merge_checks(window);
    }
    // Declared before the window so that it is destroyed after it, and the inputs stay in place
    // while the window ends its probes.
    QTemporaryDir work;
    Window window;
    QString a;
    QString b;
};

TEST(MergeChecks, OneFileIsRefusedWhateverElseIsWrong)
{
    MergeWindow m;
    auto &t = *m.window.trimora;
    // Leaves one file in the list. The folder and the name are then emptied as well, and the
    // single error expected shows that the number of files is checked first.
    t.merge().list().remove(1);
    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s), QString());
    type_into(widget<QLineEdit>(t, u"merge_output_name"_s), QString());
    m.execute();
    EXPECT_EQ(
        m.window.dialogs.take(),
        (std::vector<Call>{{u"error"_s, u"Error"_s, u"Please add at least 2 files to merge."_s}}));
}

TEST(MergeChecks, BlankNameAndMissingFileLeaveNoFolderBehind)
{
    MergeWindow m;
    auto &t = *m.window.trimora;
    // Blanks alone have to count as no name, so the text must be trimmed before it is checked.
    type_into(widget<QLineEdit>(t, u"merge_output_name"_s), u"   "_s);
    m.execute();
    EXPECT_EQ(m.window.dialogs.take(),
              (std::vector<Call>{{u"error"_s, u"Error"_s, u"Please enter an output filename."_s}}));

    // The blanks around this valid name must not matter; the run gets past the name check and
    // stops at the missing file.
    type_into(widget<QLineEdit>(t, u"merge_output_name"_s), u" out.mp4 "_s);
    const QString folder = m.work.filePath(u"not/yet"_s);
    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s), folder);
    t.merge().list().append(m.work.filePath(u"gone.mp4"_s));
    m.execute();
    EXPECT_EQ(m.window.dialogs.take(),
              (std::vector<Call>{{u"error"_s, u"Error"_s,
                                  u"File not found: "_s + m.work.filePath(u"gone.mp4"_s)}}));
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the folder is made only for a job that starts";

    // A question answered no leaves no folder either.
    t.merge().list().remove(2);
    // The .mkv name against .mp4 inputs brings up the question about the extension, which gives
    // the test something to answer no to.
    type_into(widget<QLineEdit>(t, u"merge_output_name"_s), u"out.mkv"_s);
    m.window.dialogs.answer_yes_no(false);
    m.execute();
    ASSERT_EQ(m.window.dialogs.take().size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(MergeChecks, AnOutputThatIsOneOfTheInputsIsRefusedWhateverItsSpelling)
{
    MergeWindow m;
    auto &t = *m.window.trimora;
    const QString link = m.work.filePath(u"link.mp4"_s);
    ASSERT_TRUE(QFile::link(m.b, link));
    std::filesystem::create_hard_link(m.b.toStdU16String(),
                                      m.work.filePath(u"hard.mp4"_s).toStdU16String());
    // The contents of b are kept because three of the names tried below lead to that file.
    const QByteArray before = [&] {
        QFile f(m.b);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    // Five ways to name an input: its plain name, a path with a redundant "./", a symbolic link, a
    // hard link and an absolute path. No comparison of the typed texts would catch them all.
    for (const QString &name : {u"a.mp4"_s, u"./b.mp4"_s, u"link.mp4"_s, u"hard.mp4"_s, m.a}) {
        type_into(widget<QLineEdit>(t, u"merge_output_name"_s), name);
        m.execute();
        const std::vector<Call> calls = m.window.dialogs.take();
        // These names exist on disk, so a check made too late would show an overwrite question
        // first; one call of the kind "error" rules that out.
        ASSERT_EQ(calls.size(), 1u) << name.toStdString();
        EXPECT_EQ(calls[0].kind, u"error"_s);
        EXPECT_TRUE(calls[0].text.startsWith(u"The output file is one of the files to merge:\n"_s))
            << calls[0].text.toStdString();
        EXPECT_FALSE(t.is_processing());
    }
    QFile f(m.b);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

// The same folder seen through a FUSE mount shows its files under other device numbers:
// a merge into it would have replaced an input after "Overwrite?".
TEST(MergeChecks, AnOutputThatIsAnInputSeenThroughAnotherViewIsRefused)
{
    MergeWindow m;
    auto &t = *m.window.trimora;
    const trimora::test::FolderView view(m.work.path());
    // Mounting depends on the machine, so the test is skipped and not failed where no such view
    // can be made.
    if (!view.mounted())
        GTEST_SKIP() << "no FUSE view: " << view.why().toStdString();
    const QByteArray before = [&] {
        QFile f(m.b);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    type_into(widget<QLineEdit>(t, u"merge_output_name"_s), view.file(u"b.mp4"_s));
    // A yes is waiting so that, if the question were asked after all, the merge would go ahead and
    // the comparison of b's bytes would show the damage.
    m.window.dialogs.answer_yes_no(true);
    m.execute();
    const std::vector<Call> calls = m.window.dialogs.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, u"error"_s);
    EXPECT_TRUE(calls[0].text.startsWith(u"The output file is one of the files to merge:\n"_s))
        << calls[0].text.toStdString();
    QFile f(m.b);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

// A pipe in the list kept the check's FFprobe waiting for a writer.
TEST(MergeChecks, AFileThatIsNoRegularFileIsRefusedAtOnce)
{
    MergeWindow m;
    auto &t = *m.window.trimora;
    const QString fifo = m.work.filePath(u"pipe.mp4"_s);
    // The pipe is never opened by a writer, so a program that opened it to read would block. It
    // bears the right extension so that nothing but its type speaks against it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    t.merge().list().append(fifo);
    m.execute();
    EXPECT_EQ(
        m.window.dialogs.take(),
        (std::vector<Call>{{u"error"_s, u"Error"_s,
                            u"Not a regular file (a pipe, a device or a folder): "_s + fifo}}));
    EXPECT_FALSE(t.is_processing());
}

TEST(MergeChecks, FilesThatCannotBeProbedOrDifferAreRefused)
{
    MergeWindow m;
    auto &t = *m.window.trimora;
    const QString audio = copy_fixture(m.work, u"audio_only.m4a"_s, u"sound.m4a"_s);
    const QString mkv = copy_fixture(m.work, u"gop2.mkv"_s, u"c.mkv"_s);
    // The list is now a, b, the audio file and the .mkv. Two of them are unfit for different
    // reasons, but the failed probe is reported alone, because files can only be compared once all
    // of them have been read.
    t.merge().list().append(audio);
    t.merge().list().append(mkv);
    m.execute();
    EXPECT_EQ(m.window.dialogs.take(),
              (std::vector<Call>{
                  {u"error"_s, u"Error"_s, u"Failed to get information from:\nsound.m4a"_s}}));

    // Removes the audio file, which moves c.mkv into its place. The comparison now takes place,
    // with the first file as the measure for the others.
    t.merge().list().remove(2);
    m.execute();
    EXPECT_EQ(m.window.dialogs.take(),
              (std::vector<Call>{
                  {u"error"_s, u"Error: Incompatible Files"_s,
                   u"Cannot merge files with different specifications.\n\nThe following files "
                   u"have incompatible settings:\n\n- c.mkv: .mkv format (First file: .mp4 "
                   u"format)\n\nAll files must have the same format, resolution, frame rate, "
                   u"and video codec.\nPlease use files with matching specifications."_s}}));
    EXPECT_FALSE(t.is_processing());
}

TEST(MergeChecks, AudioThatDiffersIsRefusedBeforeFFmpegRunsAndNothingIsWritten)
{
    // These two fixtures differ in the sample rate of their audio, 48000 against 44100 Hz, and are
    // expected to match in everything that is compared besides.
    MergeWindow m(u"av48.mp4"_s, u"av44.mp4"_s);
    auto &t = *m.window.trimora;
    type_into(widget<QLineEdit>(t, u"merge_output_name"_s), u"joined.mp4"_s);
    m.execute();
    EXPECT_EQ(m.window.dialogs.take(),
              (std::vector<Call>{
                  {u"error"_s, u"Error: Incompatible Files"_s,
                   u"Cannot merge files with different specifications.\n\nThe following files "
                   u"have incompatible settings:\n\n- b.mp4: audio stream 1: 44100 Hz (First "
                   u"file: 48000 Hz)\n\nAll files must have the same format, resolution, frame "
                   u"rate, and video codec.\nPlease use files with matching specifications."_s}}));
    EXPECT_FALSE(t.is_processing());
    EXPECT_TRUE(all_execute_buttons_enabled(m.window));
    EXPECT_EQ(t.status().text(), u"Ready"_s);
    // Just the two inputs: neither the joined file nor an unfinished one may be left after the
    // refusal.
    EXPECT_EQ(QDir(m.work.path()).entryList(QDir::Files), (QStringList{u"a.mp4"_s, u"b.mp4"_s}));
}

TEST(MergeChecks, TheProbesRunOnAWorkerWhileExecuteStaysOff)
{
    trimora::FakeToolFolder tools;
    // While this file is missing, each probe sleeps in steps of 0.05 s, at most 600 times. After
    // about 30 s it goes on by itself, so a test that fails early does not leave probes hanging
    // for good.
    const QString gate = tools.file(u"gate"_s);
    // Each probe appends its last argument, which is the path of the file it reads, so one line
    // stands for one probe.
    const QString calls = tools.file(u"probes.log"_s);
    // Every probe but the start-up version check logs itself and waits for the gate.
    tools.write_tool(
        u"ffprobe"_s,
        u"if [ \"$1\" != -version ]; then\n  echo \"${@: -1}\" >> "_s + trimora::shell_quote(calls)
            + u"\n  for i in $(seq 600); do [ -e "_s + trimora::shell_quote(gate)
            + u" ] && break; /bin/sleep 0.05; done\nfi\nexec "_s
            + trimora::shell_quote(QStandardPaths::findExecutable(u"ffprobe"_s)) + u" \"$@\"\n"_s);
    QFile::link(QStandardPaths::findExecutable(u"ffmpeg"_s), tools.file(u"ffmpeg"_s));
    MergeWindow m(u"gop2.mp4"_s, u"gop2_b.mp4"_s, tools.path());
    auto &t = *m.window.trimora;
    type_into(widget<QLineEdit>(t, u"merge_output_name"_s), u"joined.mp4"_s);

    // Sorted because the probes run side by side and may write their lines in any order.
    const auto probed_files = [&] {
        QStringList files = trimora::read_text_file(calls).split(u'\n', Qt::SkipEmptyParts);
        files.sort();
        return files;
    };
    // A plain click and not m.execute(), which would wait for the checks to end while the gate
    // still holds them back.
    click(m.window, u"merge_execute_button"_s);
    // The click has returned while the probes of both files (their streams, and beside
    // them their first pictures), run side by side, wait at the gate.
    ASSERT_TRUE(QTest::qWaitFor([&] { return probed_files().size() == 4; }, 20000));
    EXPECT_TRUE(t.is_processing());
    EXPECT_FALSE(all_execute_buttons_enabled(m.window));
    EXPECT_EQ(t.status().text(), u"Checking files..."_s);
    // The handlers are called directly because their buttons are off. They must return without a
    // dialog and without starting more probes.
    t.execute_merge();
    t.execute_extract();
    // Gives a wrongly started probe time to write its line before the log is compared again.
    QTest::qWait(100);
    EXPECT_TRUE(m.window.dialogs.calls().empty());
    EXPECT_EQ(probed_files(), (QStringList{m.a, m.a, m.b, m.b})) << "a second start probed again";

    tools.write_file(u"gate"_s);
    ASSERT_NO_FATAL_FAILURE(wait_for_job(m.window));
    EXPECT_TRUE(m.window.dialogs.take().empty());
    EXPECT_EQ(t.status().text(), u"Successfully created: joined.mp4"_s);
    // Two probes of each file for the check: its streams, with the packets by which the
    // join lays the files and their chapters end to end, and its first picture; then one
    // of the new file before it took its name (its streams, and where its packets end).
    const QStringList probed = trimora::read_text_file(calls).split(u'\n', Qt::SkipEmptyParts);
    // Two probes for each of the two inputs and one for the result. A larger number would mean
    // that the merge read files again which the checks had already read.
    ASSERT_EQ(probed.size(), 5) << probed.join(u'\n').toStdString();
    // The first four are sorted for the same reason as above. The fifth needs no sorting, because
    // the joined file cannot be probed before the checks are over.
    QStringList files = probed.mid(0, 4);
    files.sort();
    EXPECT_EQ(files, (QStringList{m.a, m.a, m.b, m.b}));
    // The new file is probed while it still has a temporary name, so the logged path has to be
    // turned into the final one before it can be compared.
    EXPECT_EQ(trimora::test::final_output_path(trimora::test::probed_file(probed[4])),
              m.work.filePath(u"joined.mp4"_s));
    EXPECT_EQ(chapter_titles(m.work.filePath(u"joined.mp4"_s)),
              (QStringList{u"Chapter 01"_s, u"Chapter 02"_s}));
}

// The end of a stream's last packet in seconds, as FFprobe reads the file.
double stream_end_s(const QString &path, const QString &stream)
{
    // The output is one line per packet without a section name: its time, a comma and its
    // duration, for example "3.96,0.04", which ends at 4.00 s. The stream is an FFmpeg specifier
    // such as "v:0".
    const trimora::ToolRun run =
        trimora::run_tool({QStandardPaths::findExecutable(u"ffprobe"_s), u"-v"_s, u"error"_s,
                           u"-select_streams"_s, stream, u"-show_entries"_s,
                           u"packet=pts_time,duration_time"_s, u"-of"_s, u"csv=p=0"_s, path},
                          trimora::test_tools());
    EXPECT_TRUE(run.succeeded()) << run.standard_error.toStdString();
    double end = 0;
    for (const QString &line : run.standard_output.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u',');
        // Takes the largest end and not that of the last line, since packets are listed in the
        // order of the file, where reordered pictures need not come in the order of their times.
        // Lines with fewer than two fields are passed over, and a stream without packets gives 0.
        if (fields.size() >= 2)
            end = std::max(end, fields[0].toDouble() + fields[1].toDouble());
    }
    return end;
}

// Files are probed as they are added; Execute probes again only a file changed since, and
// then the merged file.
TEST(MergeChecks, ExecuteTakesTheProbesOfAddedFilesThatHaveNotChanged)
{
    trimora::FakeToolFolder tools;
    trimora::test::write_logging_tool(tools, u"ffprobe"_s);
    QFile::link(QStandardPaths::findExecutable(u"ffmpeg"_s), tools.file(u"ffmpeg"_s));
    QTemporaryDir work;
    const QString a = copy_fixture(work, u"gop2.mp4"_s, u"a.mp4"_s);
    const QString b = copy_fixture(work, u"gop2_b.mp4"_s, u"b.mp4"_s);
    Window window(tools.path());
    auto &t = *window.trimora;
    // What each probe read, in the order they started.
    const auto probed_files = [&] {
        QStringList files;
        for (const QStringList &call : trimora::test::logged_calls(tools, u"ffprobe"_s))
            files.append(trimora::test::probed_file(call.last()));
        return files;
    };
    ASSERT_NO_FATAL_FAILURE(trimora::test::wait_before_adding_merge_files(*window.trimora));
    trimora::test::write_logging_tool(tools, u"ffprobe"_s); // the start-up check left out
    window.dialogs.answer_files({b, a});
    click(window, u"merge_add_files_button"_s);
    window.dialogs.take();
    // The probes of added files are background work and not a job, so wait_for_job would return at
    // once here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.has_background_work(); }, 20000));
    QStringList added = probed_files();
    added.sort();
    // Each added file is probed twice, before Execute has been clicked at all.
    EXPECT_EQ(added, (QStringList{a, a, b, b}));
    EXPECT_FALSE(t.is_processing()) << "the probes leave the Execute buttons on";

    // b is written again, with the same bytes.
    trimora::test::write_logging_tool(tools, u"ffprobe"_s);
    // The file has to be removed first because QFile::copy refuses to replace one. The new copy
    // holds the same bytes, so what makes it count as changed cannot be its content.
    ASSERT_TRUE(QFile::remove(b));
    copy_fixture(work, u"gop2_b.mp4"_s, u"b.mp4"_s);
    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s), work.path());
    type_into(widget<QLineEdit>(t, u"merge_output_name"_s), u"joined.mp4"_s);
    click(window, u"merge_execute_button"_s);
    ASSERT_NO_FATAL_FAILURE(wait_for_job(window));
    EXPECT_TRUE(window.dialogs.take().empty());
    EXPECT_EQ(t.status().text(), u"Successfully created: joined.mp4"_s);
    const QStringList probed = probed_files();
    // Two probes for b, which was replaced, and one for the joined file. None for a: its results
    // from when it was added are used again.
    ASSERT_EQ(probed.size(), 3) << probed.join(u'\n').toStdString();
    EXPECT_EQ(probed.mid(0, 2), (QStringList{b, b}));
    EXPECT_EQ(trimora::test::final_output_path(probed[2]), work.filePath(u"joined.mp4"_s));
    EXPECT_EQ(chapter_titles(work.filePath(u"joined.mp4"_s)),
              (QStringList{u"Chapter 01"_s, u"Chapter 02"_s}));
}

TEST(MergeChecks, FilesThatDifferOnlyInBitRateAndMetadataMergeInStep)
{
    MergeWindow m(u"av48.mp4"_s, u"av48_other.mp4"_s);
    auto &t = *m.window.trimora;
    type_into(widget<QLineEdit>(t, u"merge_output_name"_s), u"joined.mp4"_s);
    // The finished file is measured below, so this waits for the whole job and not just for the
    // checks.
    click(m.window, u"merge_execute_button"_s);
    ASSERT_NO_FATAL_FAILURE(wait_for_job(m.window));
    EXPECT_TRUE(m.window.dialogs.take().empty());
    EXPECT_EQ(t.status().text(), u"Successfully created: joined.mp4"_s);
    const QString output = m.work.filePath(u"joined.mp4"_s);
    const double video_s = stream_end_s(output, u"v:0"_s);
    // The two inputs together last about 4 s; a join that lost one of them or left a long gap
    // would fall outside the tolerance.
    EXPECT_NEAR(video_s, 4.0, 0.1);
    // Tighter than the check of the length, because this is about audio and video staying
    // together: if they drifted apart at the join, their ends would differ.
    EXPECT_NEAR(stream_end_s(output, u"a:0"_s), video_s, 0.05);
}

TEST(MergeChecks, ExtensionAndOverwriteQuestions)
{
    MergeWindow m;
    auto &t = *m.window.trimora;
    // Trimmed, this name has no extension, which the warning shows as empty brackets. It is a
    // question and not an error, so the user may go on.
    type_into(widget<QLineEdit>(t, u"merge_output_name"_s), u" out "_s);
    m.window.dialogs.answer_yes_no(false);
    m.execute();
    EXPECT_EQ(m.window.dialogs.take(),
              (std::vector<Call>{
                  {u"ask_yes_no"_s, u"Extension Mismatch"_s,
                   u"Warning: Output file extension () differs from input files (.mp4).\n\nFor "
                   u"lossless merging, it's recommended to use the same format.\n\nDo you want "
                   u"to continue anyway?"_s}}));

    // The same extension in another case asks nothing about it.
    touch(m.work.filePath(u"Out.MP4"_s));
    // The file exists and its extension differs from the inputs' in case alone, so the overwrite
    // question is the one call expected. A question about the extension would come as an extra
    // call and fail the comparison.
    type_into(widget<QLineEdit>(t, u"merge_output_name"_s), u" Out.MP4 "_s);
    m.window.dialogs.answer_yes_no(false);
    m.execute();
    EXPECT_EQ(m.window.dialogs.take(),
              (std::vector<Call>{{u"ask_yes_no"_s, u"Confirm Overwrite"_s,
                                  u"File already exists:\nOut.MP4\n\nOverwrite?"_s}}));
    // Answering no must end the checking state completely, with "Ready" in place of "Checking
    // files...".
    EXPECT_FALSE(t.is_processing());
    EXPECT_EQ(t.status().text(), u"Ready"_s);
}

} // namespace
