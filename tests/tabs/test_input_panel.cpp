/*
 * Drives the input file and output folder fields through scripted dialogs, typed text and file
 * drops, then reads back the input state and the widgets that show it. Each test builds its own
 * Window, so no state passes from one to the next. Picking or dropping a file sets the path and
 * its folder at once, while the keyframe interval arrives later from a probe in the background.
 * Tests that read a measured interval must therefore wait for the probes first. Typing a path
 * starts no measurement and leaves the folder alone.
 */
#include "support/fake_tools.h"
#include "support/media_fixtures.h"
#include "support/qt_printers.h"
#include "support/window_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace trimora::test;
using trimora::test::drop_files;
using trimora::test::wait_for_probes;
using trimora::test::Window;
using Call = trimora::test::ScriptedDialogs::Call;

namespace {

// Compared character for character with what the dialog receives, so the order of the patterns
// counts too. Qt separates the filters with two semicolons.
const QString video_filters =
    u"Video files (*.mp4 *.mkv *.mpg *.mpeg *.ts *.mov *.avi *.m2ts *.mts *.vob);;"
    u"All files (*.*)"_s;

// Creates an empty file, enough where only the name and existence matter. A failed ASSERT_TRUE
// returns from this helper alone, and the calling test goes on with the failure recorded.
void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST(InputPanel, BrowseSetsInputFolderAndMeasuredInterval)
{
    Window window;
    auto &t = *window.trimora;
    const QString video = trimora::media_fixture(u"gop2.mp4"_s);
    // A folder typed beforehand shows that browsing replaces the output folder rather than only
    // filling an empty one.
    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s),
              u"/somewhere/chosen/before"_s);
    // The answer has to be queued before the click, because the dialog is opened by the click and
    // its call is read right after it.
    window.dialogs.answer_file(video);
    window.find<QPushButton>(u"delete_browse_input_button"_s)->click();

    EXPECT_EQ(window.dialogs.take(),
              (std::vector<Call>{{u"open_file"_s, u"Select Input File"_s, video_filters}}));
    EXPECT_EQ(t.inputs().input_file(), video);
    EXPECT_EQ(t.inputs().output_folder(), QFileInfo(video).absolutePath());
    // The label is filled in when the probe answers, not when the click returns. The macro ends
    // the test here if the helper itself failed fatally.
    ASSERT_NO_FATAL_FAILURE(wait_for_probes(t));
    EXPECT_EQ(widget<QLabel>(t, u"extract_keyframe_label"_s)->text(),
              u"Keyframe Interval: 2.00 sec"_s);
    // Both tabs show the one value.
    EXPECT_EQ(window.find<QLineEdit>(u"extract_input_entry"_s)->text(), video);
    EXPECT_EQ(window.find<QLabel>(u"extract_keyframe_label"_s)->text(),
              u"Keyframe Interval: 2.00 sec"_s);
    // The merge tab has no part in the click on the delete tab, yet its output folder entry
    // follows, as it shows the same shared value.
    EXPECT_EQ(window.find<QLineEdit>(u"merge_output_folder_entry"_s)->text(),
              QFileInfo(video).absolutePath());
}

TEST(InputPanel, TheProbeRunsOffTheWindowThreadAndTheNewestInputWins)
{
    // The probe of slow.mp4 waits until the test lets it answer 7 s; others answer 3 s.
    trimora::FakeToolFolder tools;
    // These two files are the signals between test and script: the script creates the first once
    // it is probing slow.mp4, and the test creates the second to let it answer.
    const QString started = tools.file(u"started"_s);
    const QString release = tools.file(u"release"_s);
    // Builds the end of one case branch: key packets at 0 and at the given second, so 7 gives an
    // interval of 7.00 sec. The closing double semicolon belongs to the shell's case syntax.
    const auto keyframes_at = [](int seconds) {
        return u"  echo '{\"packets\": [{\"pts_time\": \"0\", \"flags\": \"K_\"}, "
               "{\"pts_time\": \"%1\", \"flags\": \"K_\"}]}';;\n"_s.arg(seconds);
    };
    // The script answers a version query at once and otherwise looks at its last argument, the
    // media path. For slow.mp4 it polls for the release file 600 times at 0.05 s, about 30
    // seconds, so it ends even if the test stops early. The helper programs are called by absolute
    // path, which keeps the script independent of PATH.
    tools.write_tool(u"ffprobe"_s,
                     u"[ \"$1\" = -version ] && exit 0\ncase \"${@: -1}\" in *slow*)\n  : > "_s
                         + trimora::shell_quote(started)
                         + u"\n  for i in $(/usr/bin/seq 600); do [ -e "_s
                         + trimora::shell_quote(release) + u" ] && break; /bin/sleep 0.05; done\n"_s
                         + keyframes_at(7) + u"*)\n"_s + keyframes_at(3) + u"esac\n"_s);
    QFile::link(QStandardPaths::findExecutable(u"ffmpeg"_s), tools.file(u"ffmpeg"_s));
    QTemporaryDir scratch;
    touch(scratch.filePath(u"slow.mp4"_s));
    touch(scratch.filePath(u"fast.mp4"_s));

    Window window(tools.path());
    auto &t = *window.trimora;
    // Probes begun with the window must be over before the drop, or the background work seen below
    // might be theirs.
    ASSERT_NO_FATAL_FAILURE(wait_for_probes(t));
    // Puts a visible value in place, so that the dash expected after the drop proves a reset and
    // not just an untouched label.
    t.inputs().keyframe_interval_display().set(u"Keyframe Interval: 2.00 sec"_s);
    t.on_drop_input_file({scratch.filePath(u"slow.mp4"_s)});
    // The handler has returned while the probe runs; the old value is gone.
    EXPECT_EQ(widget<QLabel>(t, u"extract_keyframe_label"_s)->text(), u"Keyframe Interval: -"_s);
    // Once this file exists the slow probe is really running, so the next drop overtakes a probe
    // in progress and not one still waiting to start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(started); }, 10000));
    EXPECT_TRUE(t.has_background_work());

    t.on_drop_input_file({scratch.filePath(u"fast.mp4"_s)});
    // The newer answer must show while the older probe is still held. The limit of 10 seconds is
    // well below the script's 30, so the slow probe cannot have given up by itself in the
    // meantime.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return widget<QLabel>(t, u"extract_keyframe_label"_s)->text()
                   == u"Keyframe Interval: 3.00 sec"_s;
        },
        10000));
    // Only now may the older probe answer 7 s. Waiting for it to finish gives a late answer the
    // chance to overwrite the label, without which the check below would prove nothing.
    trimora::write_plain_file(tools.path(), u"release"_s, {});
    ASSERT_NO_FATAL_FAILURE(wait_for_probes(t));
    EXPECT_EQ(widget<QLabel>(t, u"extract_keyframe_label"_s)->text(),
              u"Keyframe Interval: 3.00 sec"_s)
        << "the older input's answer must not replace the newer one";
    EXPECT_EQ(t.inputs().input_file(), scratch.filePath(u"fast.mp4"_s));
}

TEST(InputPanel, CancelledDialogsChangeNothing)
{
    Window window;
    auto &t = *window.trimora;
    type_into(widget<QLineEdit>(t, u"extract_input_entry"_s), u"/a/b.mp4"_s);
    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s), u"/out"_s);
    // An empty answer stands for a cancelled dialog.
    window.dialogs.answer_file(QString());
    window.dialogs.answer_folder(QString());
    t.browse_input_file();
    t.browse_output_folder();
    // Two recorded calls prove that both dialogs were opened, so the unchanged fields come from
    // the cancelling and not from a browse that never ran.
    EXPECT_EQ(window.dialogs.take().size(), 2u);
    EXPECT_EQ(t.inputs().input_file(), u"/a/b.mp4"_s);
    EXPECT_EQ(t.inputs().output_folder(), u"/out"_s);
    EXPECT_EQ(widget<QLabel>(t, u"extract_keyframe_label"_s)->text(), u"Keyframe Interval: -"_s);
}

TEST(InputPanel, BrowseOutputFolderTakesTheDialogsAnswer)
{
    Window window;
    window.dialogs.answer_folder(u"/tmp/out folder"_s);
    window.find<QPushButton>(u"merge_browse_output_button"_s)->click();
    EXPECT_EQ(window.dialogs.take(),
              (std::vector<Call>{{u"choose_folder"_s, u"Select Output Folder"_s, QString()}}));
    EXPECT_EQ(window.trimora->inputs().output_folder(), u"/tmp/out folder"_s);
}

// One drop and its expected result. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct DropCase {
    const char *name;
    QStringList dropped; // relative to a scratch folder
    QString accepted;    // "" when nothing may change
};

class InputDrop : public testing::TestWithParam<DropCase> {};

TEST_P(InputDrop, TakesOnlyAnExistingVideoDroppedFirst)
{
    QTemporaryDir scratch;
    QDir(scratch.path()).mkdir(u"folder.mkv"_s);
    for (const char *name : {"notes.txt", "Clip.MP4", "my clip.mp4", "a.mp4"})
        touch(scratch.filePath(QString::fromUtf8(name)));

    Window window;
    auto &t = *window.trimora;
    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s), u"/before"_s);
    QStringList paths;
    for (const QString &name : GetParam().dropped)
        paths.append(scratch.filePath(name));
    drop_files(window.find<QLineEdit>(u"delete_input_entry"_s), paths);

    // A refused drop has to leave the folder typed above in place, not just the input empty.
    if (GetParam().accepted.isEmpty()) {
        EXPECT_EQ(t.inputs().input_file(), QString());
        EXPECT_EQ(t.inputs().output_folder(), u"/before"_s);
        EXPECT_EQ(widget<QLabel>(t, u"extract_keyframe_label"_s)->text(),
                  u"Keyframe Interval: -"_s);
    } else {
        EXPECT_EQ(t.inputs().input_file(), scratch.filePath(GetParam().accepted));
        EXPECT_EQ(t.inputs().output_folder(), QDir(scratch.path()).absolutePath());
        // Not a real video: the measurement falls back to four seconds.
        ASSERT_NO_FATAL_FAILURE(wait_for_probes(t));
        EXPECT_EQ(widget<QLabel>(t, u"extract_keyframe_label"_s)->text(),
                  u"Keyframe Interval: 4.00 sec"_s);
        EXPECT_EQ(window.find<QLineEdit>(u"extract_input_entry"_s)->text(),
                  t.inputs().input_file());
    }
}

// The empty first argument leaves out the suite prefix, and the lambda names each test after its
// case. Acceptance goes by existence and by the extension in either case, so even the folder
// called folder.mkv is accepted.
INSTANTIATE_TEST_SUITE_P(
    , InputDrop,
    testing::Values(DropCase{"TextFileFirst", {u"notes.txt"_s, u"a.mp4"_s}, QString()},
                    DropCase{"VideoFirst", {u"a.mp4"_s, u"notes.txt"_s}, u"a.mp4"_s},
                    DropCase{"Missing", {u"gone.mp4"_s}, QString()},
                    DropCase{"UpperCaseExtension", {u"Clip.MP4"_s}, u"Clip.MP4"_s},
                    DropCase{"Spaces", {u"my clip.mp4"_s}, u"my clip.mp4"_s},
                    DropCase{"FolderWithVideoName", {u"folder.mkv"_s}, u"folder.mkv"_s}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(InputPanel, DroppedPathIsStoredInNormalForm)
{
    QTemporaryDir scratch;
    touch(scratch.filePath(u"a.mp4"_s));
    Window window;
    // The doubled slash and the dot segment must both vanish from the stored path, and the output
    // folder is taken from the cleaned form.
    window.trimora->on_drop_input_file({scratch.path() + u"//./a.mp4"_s});
    EXPECT_EQ(window.trimora->inputs().input_file(), scratch.filePath(u"a.mp4"_s));
    EXPECT_EQ(window.trimora->inputs().output_folder(), scratch.path());
}

TEST(InputPanel, SameAsInput)
{
    Window window;
    auto &t = *window.trimora;
    auto *same = window.find<QPushButton>(u"extract_same_as_input_button"_s);

    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s), u"/kept"_s);
    same->click();
    EXPECT_EQ(
        window.dialogs.take(),
        (std::vector<Call>{{u"warning"_s, u"Warning"_s, u"Please select an input file first."_s}}));
    EXPECT_EQ(t.inputs().output_folder(), u"/kept"_s);

    // A bare file name has no folder part, so the result is the current folder, written as a dot.
    // The file need not exist.
    type_into(widget<QLineEdit>(t, u"extract_input_entry"_s), u"clip.mp4"_s);
    same->click();
    EXPECT_EQ(t.inputs().output_folder(), u"."_s);

    // The folder is cleaned as it is derived: /videos//day/./clip.mp4 gives /videos/day.
    type_into(widget<QLineEdit>(t, u"extract_input_entry"_s), u"/videos//day/./clip.mp4"_s);
    window.find<QPushButton>(u"delete_same_as_input_button"_s)->click();
    EXPECT_EQ(t.inputs().output_folder(), u"/videos/day"_s);
}

TEST(InputPanel, TypingAnInputChangesNothingElse)
{
    Window window;
    auto &t = *window.trimora;
    type_into(widget<QLineEdit>(t, u"extract_input_entry"_s), u"/a/first.mp4"_s);
    type_into(widget<QLineEdit>(t, u"extract_output_folder_entry"_s), u"/a"_s);
    t.inputs().keyframe_interval_display().set(u"Keyframe Interval: 2.00 sec"_s);
    auto *entry = window.find<QLineEdit>(u"extract_input_entry"_s);
    // Clearing and then typing key by key passes through an empty path and many partial ones, and
    // none of them may touch the folder or the interval.
    entry->clear();
    QTest::keyClicks(entry, u"/b/second.mp4"_s);
    EXPECT_EQ(t.inputs().input_file(), u"/b/second.mp4"_s);
    EXPECT_EQ(window.find<QLineEdit>(u"delete_input_entry"_s)->text(), u"/b/second.mp4"_s);
    EXPECT_EQ(t.inputs().output_folder(), u"/a"_s);
    EXPECT_EQ(widget<QLabel>(t, u"extract_keyframe_label"_s)->text(),
              u"Keyframe Interval: 2.00 sec"_s);

    // The key lands behind the mirrored text /a, giving /ax, which shows that edits made on
    // another tab also flow back into the shared value.
    QTest::keyClicks(window.find<QLineEdit>(u"delete_output_folder_entry"_s), u"x"_s);
    EXPECT_EQ(t.inputs().output_folder(), u"/ax"_s);
    EXPECT_EQ(window.find<QLineEdit>(u"merge_output_folder_entry"_s)->text(), u"/ax"_s);
}

TEST(InputPanel, EntriesAndListsCarryAccessibleNames)
{
    Window window;
    const std::vector<std::pair<QString, QString>> names{
        {u"extract_input_entry"_s, u"Input File"_s},
        {u"delete_input_entry"_s, u"Input File"_s},
        {u"extract_start"_s, u"Start"_s},
        {u"delete_end"_s, u"End"_s},
        {u"extract_current_position_entry"_s, u"Current Position"_s},
        {u"merge_output_folder_entry"_s, u"Output Folder"_s},
        {u"merge_output_name"_s, u"Output Filename"_s},
        {u"extract_listbox"_s, u"Time Ranges"_s},
        {u"delete_listbox"_s, u"Delete Ranges"_s},
        {u"merge_listbox"_s, u"Files to Merge"_s},
    };
    // The lookup is by object name and the check by accessible name; entries that mirror one value
    // on several tabs carry the same accessible name. A missing widget ends the test before it is
    // dereferenced.
    for (const auto &[object, accessible] : names) {
        QWidget *widget = window.find<QWidget>(object);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->accessibleName(), accessible) << object.toStdString();
    }
    EXPECT_TRUE(window.find<QLineEdit>(u"delete_current_position_entry"_s)->isReadOnly());
}

} // namespace
