/*
 * Drives the merge tab of a real window and checks its file list, its proposed output name and its
 * message boxes. A test builds its own Window, adds files through a scripted file dialog or a
 * drop, presses the tab's buttons, then reads the rows from the list model and the name from its
 * line edit. The scripted dialogs record the boxes that were opened, so the tests can also prove
 * that nothing else popped up.
 */
#include "support/qt_printers.h"
#include "support/window_fixture.h"

#include <QDir>
#include <QFile>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace trimora::test;
using trimora::test::drop_files;
using trimora::test::items;
using trimora::test::Window;
using Call = trimora::test::ScriptedDialogs::Call;

namespace {

// Expects the file dialog to be the only box, so the paths must not repeat files already listed,
// which would add a warning. A failed ASSERT here returns from this helper only; the calling test
// carries on.
void add_by_dialog(Window &window, const QStringList &paths)
{
    ASSERT_NO_FATAL_FAILURE(trimora::test::wait_before_adding_merge_files(*window.trimora));
    // The answer has to be in place before the click, because the click is what opens the dialog.
    window.dialogs.answer_files(paths);
    window.find<QPushButton>(u"merge_add_files_button"_s)->click();
    const std::vector<Call> calls = window.dialogs.take();
    ASSERT_EQ(calls.size(), 1u) << "no box beyond the dialog";
    EXPECT_EQ(calls.front(),
              (Call{u"open_files"_s, u"Select Files to Merge"_s,
                    u"Video files (*.mp4 *.mkv *.mpg *.mpeg *.ts *.mov *.avi *.m2ts *.mts "
                    u"*.vob);;All files (*.*)"_s}));
}

TEST(MergeList, SortsByFileNameIgnoringCaseAndProposesAName)
{
    Window window;
    auto &t = *window.trimora;
    add_by_dialog(window, {u"/v/b.mp4"_s, u"/w/A.mp4"_s, u"/v/c.MP4"_s});
    // Sorting by full path would put /v/b.mp4 first; the folder does not count.
    EXPECT_EQ(items(t.merge().list()), (QStringList{u"/w/A.mp4"_s, u"/v/b.mp4"_s, u"/v/c.MP4"_s}));
    // The proposal comes from the first row after sorting, not from b.mp4, the first file chosen.
    EXPECT_EQ(widget<QLineEdit>(t, u"merge_output_name"_s)->text(), u"A_merged.mp4"_s);

    // Plain text order, not numeric; an underscore before letters.
    add_by_dialog(window, {u"/v/clip2.mp4"_s, u"/v/clip10.mp4"_s, u"/v/_first.mp4"_s});
    // The underscore (0x5F) lies between upper and lower case in ASCII, so it precedes "A" only if
    // names compare in lower case.
    EXPECT_EQ(items(t.merge().list()).mid(0, 2), (QStringList{u"/v/_first.mp4"_s, u"/w/A.mp4"_s}));
    // At the first differing character "1" is less than "2", so clip10 precedes clip2.
    EXPECT_LT(items(t.merge().list()).indexOf(u"/v/clip10.mp4"_s),
              items(t.merge().list()).indexOf(u"/v/clip2.mp4"_s));
    EXPECT_EQ(widget<QLineEdit>(t, u"merge_output_name"_s)->text(), u"A_merged.mp4"_s)
        << "only an empty list proposes";
}

// Names that differ only in case tie, and a tie keeps the order given: comparing case or folder
// would put /one/X.mp4 first.
TEST(MergeList, EqualNamesInOtherFoldersAreBothListedInTheirOrder)
{
    Window window;
    add_by_dialog(window, {u"/two/x.mp4"_s, u"/one/X.mp4"_s});
    EXPECT_EQ(items(window.trimora->merge().list()),
              (QStringList{u"/two/x.mp4"_s, u"/one/X.mp4"_s}));
}

struct ProposalCase {
    // Becomes the suffix of the test name, so it must be unique and made of letters and digits.
    const char *name;
    QString file;
    QString proposal;
};

class NameProposal : public testing::TestWithParam<ProposalCase> {};

// An empty list alone triggers the proposal; text already typed does not hold it back.
TEST_P(NameProposal, ReplacesATypedNameWhenTheListWasEmpty)
{
    Window window;
    type_into(widget<QLineEdit>(*window.trimora, u"merge_output_name"_s), u"typed.mkv"_s);
    add_by_dialog(window, {GetParam().file});
    EXPECT_EQ(widget<QLineEdit>(*window.trimora, u"merge_output_name"_s)->text(),
              GetParam().proposal);
}

// Only the last suffix is split off and lower-cased, while the stem keeps its dots and capitals.
// Without a suffix, none is added.
INSTANTIATE_TEST_SUITE_P(
    , NameProposal,
    testing::Values(ProposalCase{"InnerDots", u"/v/Trip.Part1.MP4"_s, u"Trip.Part1_merged.mp4"_s},
                    ProposalCase{"NoExtension", u"/v/capture"_s, u"capture_merged"_s},
                    ProposalCase{"UpperCase", u"/v/Holiday.MKV"_s, u"Holiday_merged.mkv"_s}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MergeList, DuplicatesAreNamedFiveAtMostAndChangeNothing)
{
    Window window;
    auto &t = *window.trimora;
    QStringList seven;
    for (int i = 1; i <= 7; ++i)
        seven.append(u"/v/f%1.mp4"_s.arg(i));
    add_by_dialog(window, seven);
    // A manual order that a sort would undo.
    select_row(widget<QListView>(t, u"merge_listbox"_s), 0);
    // Moves f1 below f2, giving f2, f1, f3 and so on.
    window.find<QPushButton>(u"merge_move_down_button"_s)->click();
    const QStringList manual = items(t.merge().list());
    type_into(widget<QLineEdit>(t, u"merge_output_name"_s), u"mine.mp4"_s);

    window.dialogs.answer_files(seven);
    // Called directly because add_by_dialog would fail on the second box, the duplicate warning.
    t.add_merge_files();
    const std::vector<Call> calls = window.dialogs.take();
    ASSERT_EQ(calls.size(), 2u);
    // Seven duplicates give five names without folders, and 7 - 5 = 2 are only counted.
    EXPECT_EQ(calls[1], (Call{u"warning"_s, u"Duplicate Files"_s,
                              u"The following files are already in the list and were skipped:\n\n"
                              u"f1.mp4\nf2.mp4\nf3.mp4\nf4.mp4\nf5.mp4\n... and 2 more"_s}));
    // With nothing new added, the list is not sorted again.
    EXPECT_EQ(items(t.merge().list()), manual);
    EXPECT_EQ(widget<QLineEdit>(t, u"merge_output_name"_s)->text(), u"mine.mp4"_s);
}

TEST(MergeList, MovesAtTheEndsDoNothingAndAnAdditionResorts)
{
    Window window;
    auto &t = *window.trimora;
    add_by_dialog(window, {u"/v/a.mp4"_s, u"/v/b.mp4"_s, u"/v/c.mp4"_s});
    auto *up = window.find<QPushButton>(u"merge_move_up_button"_s);
    auto *down = window.find<QPushButton>(u"merge_move_down_button"_s);

    up->click(); // nothing selected
    select_row(widget<QListView>(t, u"merge_listbox"_s), 0);
    up->click(); // already first
    EXPECT_EQ(items(t.merge().list()), (QStringList{u"/v/a.mp4"_s, u"/v/b.mp4"_s, u"/v/c.mp4"_s}));
    EXPECT_TRUE(row_selected(widget<QListView>(t, u"merge_listbox"_s), 0));

    down->click();
    EXPECT_EQ(items(t.merge().list()), (QStringList{u"/v/b.mp4"_s, u"/v/a.mp4"_s, u"/v/c.mp4"_s}));
    // The selection follows the moved file from row 0 to row 1, so repeated clicks keep moving the
    // same file.
    EXPECT_TRUE(row_selected(widget<QListView>(t, u"merge_listbox"_s), 1));

    add_by_dialog(window, {u"/v/d.mp4"_s});
    EXPECT_EQ(items(t.merge().list()),
              (QStringList{u"/v/a.mp4"_s, u"/v/b.mp4"_s, u"/v/c.mp4"_s, u"/v/d.mp4"_s}));
    // The addition re-sorts b, a, c with d into a, b, c, d and drops the selection.
    EXPECT_TRUE(
        widget<QListView>(t, u"merge_listbox"_s)->selectionModel()->selectedIndexes().isEmpty());
}

TEST(MergeList, RemoveAndClearLeaveTheNameAlone)
{
    Window window;
    auto &t = *window.trimora;
    add_by_dialog(window, {u"/v/a.mp4"_s, u"/v/b.mp4"_s});
    select_row(widget<QListView>(t, u"merge_listbox"_s), 1);
    window.find<QPushButton>(u"merge_remove_button"_s)->click();
    EXPECT_EQ(items(t.merge().list()), QStringList{u"/v/a.mp4"_s});
    window.find<QPushButton>(u"merge_clear_button"_s)->click();
    EXPECT_EQ(t.merge().list().rowCount(), 0);
    EXPECT_EQ(widget<QLineEdit>(t, u"merge_output_name"_s)->text(), u"a_merged.mp4"_s);

    // After clearing, the next addition proposes again.
    add_by_dialog(window, {u"/v/z.mkv"_s});
    // The old a_merged.mp4 was still in the field, so the empty list decides, not an empty name.
    EXPECT_EQ(widget<QLineEdit>(t, u"merge_output_name"_s)->text(), u"z_merged.mkv"_s);
}

TEST(MergeList, DropsTakeExistingVideosInNormalFormAndSkipTheRestSilently)
{
    // Declared before the window, so the folder is deleted only after the window is gone.
    QTemporaryDir scratch;
    for (const char *name : {"b.mp4", "a.mkv", "notes.txt"}) {
        QFile file(scratch.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    Window window;
    auto &t = *window.trimora;
    ASSERT_NO_FATAL_FAILURE(trimora::test::wait_before_adding_merge_files(t));
    // Each path tests one rule: "/./" must be normalized away, notes.txt has the wrong type, and
    // gone.mp4 was never created. Dropping b before a shows that drops are sorted too.
    drop_files(widget<QListView>(t, u"merge_listbox"_s)->viewport(),
               {scratch.path() + u"/./b.mp4"_s, scratch.filePath(u"notes.txt"_s),
                scratch.filePath(u"gone.mp4"_s), scratch.filePath(u"a.mkv"_s)});
    EXPECT_EQ(items(t.merge().list()),
              (QStringList{scratch.filePath(u"a.mkv"_s), scratch.filePath(u"b.mp4"_s)}));
    EXPECT_EQ(widget<QLineEdit>(t, u"merge_output_name"_s)->text(), u"a_merged.mkv"_s);

    // A drop of nothing acceptable changes nothing and says nothing.
    drop_files(widget<QListView>(t, u"merge_listbox"_s)->viewport(),
               {scratch.filePath(u"notes.txt"_s)});
    EXPECT_EQ(t.merge().list().rowCount(), 2);
    // Nothing was taken from the record in this test, so this covers both drops.
    EXPECT_TRUE(window.dialogs.calls().empty());
}

} // namespace
