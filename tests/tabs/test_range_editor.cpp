/*
 * Exercises the time range fields, lists and buttons of the extract and delete tabs. A range goes
 * from two text fields through trimming, format checks, the order check and the overlap question
 * into the list of its own tab. A refusal or a "no" leaves fields and list as they were, while
 * success appends the range and clears the fields. Tests put existing ranges straight into the
 * model with list_range, so only the range under test passes through the checks, and answers to
 * questions must be queued before the click that asks them.
 */
#include "support/qt_printers.h"
#include "support/window_fixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace trimora::test;
using trimora::RangeListModel;
using trimora::test::items;
using trimora::test::list_range;
using trimora::test::range_list;
using trimora::test::select_row;
using trimora::test::type_into;
using trimora::test::Window;
using Call = trimora::test::ScriptedDialogs::Call;

namespace {

// Types into a tab's fields and presses its "Add Range" button.
void add(Window &window, const QString &tab, const QString &start, const QString &end)
{
    // The tab is the prefix of the object names: "extract" leads to extract_start, extract_end and
    // extract_add_range_button.
    type_into(window.find<QLineEdit>(tab + u"_start"_s), start);
    type_into(window.find<QLineEdit>(tab + u"_end"_s), end);
    window.find<QPushButton>(tab + u"_add_range_button"_s)->click();
}

// Raw field texts and the single box they must lead to.
struct RefusalCase {
    const char *name;
    QString start;
    QString end;
    Call box;
};

class AddRangeRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(AddRangeRefusal, ShowsItsBoxAndChangesNothing)
{
    Window window;
    auto &t = *window.trimora;
    // With one range already listed, an unchanged list can be told from one that was emptied.
    list_range(range_list(t, u"extract"_s), u"00:00:01"_s, u"00:00:02"_s);
    add(window, u"extract"_s, GetParam().start, GetParam().end);
    EXPECT_EQ(window.dialogs.take(), std::vector<Call>{GetParam().box});
    EXPECT_EQ(items(range_list(t, u"extract"_s)), QStringList{u"00:00:01 - 00:00:02"_s});
    // The fields must keep the raw text, blanks included, so that the user can correct it. For "
    // 00:60:00 " the box shows the trimmed form while the field does not change.
    EXPECT_EQ(window.find<QLineEdit>(u"extract_start"_s)->text(), GetParam().start);
    EXPECT_EQ(window.find<QLineEdit>(u"extract_end"_s)->text(), GetParam().end);
}

const Call both_times{u"warning"_s, u"Warning"_s, u"Please set both start and end times."_s};
const Call not_after{u"error"_s, u"Error"_s, u"End time must be greater than start time."_s};

// The order of the checks shows in the boxes: empty after trimming comes first, then the start's
// format, then the end's, then their order. Minutes need two digits and must stay below 60, hence
// 1:2:03 and 00:60:00 are refused. Times are compared by value, so 00:00:10 and 00:00:10.000 are
// the same instant, and an equal end is not enough.
INSTANTIATE_TEST_SUITE_P(
    , AddRangeRefusal,
    testing::Values(
        RefusalCase{"EmptyStart", QString(), u"00:00:05"_s, both_times},
        RefusalCase{"OnlyBlanks", u"   "_s, u"  "_s, both_times},
        RefusalCase{"InvalidStart",
                    u"1:2:03"_s,
                    u"00:00:05"_s,
                    {u"error"_s, u"Error"_s,
                     u"Invalid start time format: 1:2:03\nExpected format: HH:MM:SS.mmm"_s}},
        RefusalCase{"InvalidEnd",
                    u"00:00:01"_s,
                    u" 00:60:00 "_s,
                    {u"error"_s, u"Error"_s,
                     u"Invalid end time format: 00:60:00\nExpected format: HH:MM:SS.mmm"_s}},
        // When both are wrong only the start is named.
        RefusalCase{"BothInvalid",
                    u"x"_s,
                    u"y"_s,
                    {u"error"_s, u"Error"_s,
                     u"Invalid start time format: x\nExpected format: HH:MM:SS.mmm"_s}},
        RefusalCase{"SameInstantWrittenTwoWays", u"00:00:10"_s, u"00:00:10.000"_s, not_after},
        RefusalCase{"EndBeforeStart", u"00:00:10"_s, u"00:00:09.999"_s, not_after}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AddRange, KeepsTheTypedFormTrimmedAndClearsTheFields)
{
    Window window;
    auto &t = *window.trimora;
    // An hour of one digit is valid. The list shows 1:02:10.5 as typed, not padded to two hour
    // digits and three decimals.
    add(window, u"extract"_s, u"  1:02:03 "_s, u"1:02:10.5"_s);
    EXPECT_EQ(items(range_list(t, u"extract"_s)), QStringList{u"1:02:03 - 1:02:10.5"_s});
    EXPECT_EQ(window.find<QLineEdit>(u"extract_start"_s)->text(), QString());
    EXPECT_EQ(window.find<QLineEdit>(u"extract_end"_s)->text(), QString());
    EXPECT_TRUE(window.dialogs.calls().empty());
    // The other tab keeps its own list.
    EXPECT_EQ(range_list(t, u"delete"_s).rowCount(), 0);
}

TEST(AddRange, TouchingRangesAreAddedWithoutAQuestion)
{
    Window window;
    auto &t = *window.trimora;
    list_range(range_list(t, u"delete"_s), u"00:00:10"_s, u"00:00:20"_s);
    // Ranges that share only an end point do not overlap: 20 to 30 and 0 to 10 both touch 10 to
    // 20. The list also keeps the order of adding and does not sort by start.
    add(window, u"delete"_s, u"00:00:20"_s, u"00:00:30"_s);
    add(window, u"delete"_s, u"00:00:00"_s, u"00:00:10"_s);
    EXPECT_EQ(items(range_list(t, u"delete"_s)),
              (QStringList{u"00:00:10 - 00:00:20"_s, u"00:00:20 - 00:00:30"_s,
                           u"00:00:00 - 00:00:10"_s}));
    EXPECT_TRUE(window.dialogs.calls().empty());
}

// The two tabs ask the same question except for one sentence on the consequence.
struct OverlapCase {
    const char *name;
    QString tab;
    QString sentence;
};

class Overlap : public testing::TestWithParam<OverlapCase> {};

TEST_P(Overlap, AsksOnceNamingTheFirstOverlapInListOrder)
{
    Window window;
    auto &t = *window.trimora;
    RangeListModel &listbox = range_list(t, GetParam().tab);
    // Both listed ranges overlap the new one of 70 to 80 seconds: the first runs from 60 to 120,
    // the second from 30 to 90. The second starts earlier, so naming the first proves that list
    // order decides and not time.
    list_range(listbox, u"00:01:00"_s, u"00:02:00"_s);
    list_range(listbox, u"00:00:30"_s, u"00:01:30"_s);
    const QStringList before = items(listbox);
    const Call question{u"ask_yes_no"_s, u"Overlapping Range Detected"_s,
                        u"The new range (00:01:10 - 00:01:20) overlaps with an existing range "
                        u"(00:01:00 - 00:02:00).\n\n"_s
                            + GetParam().sentence + u"\n\nDo you want to add it anyway?"_s};

    window.dialogs.answer_yes_no(false);
    add(window, GetParam().tab, u"00:01:10"_s, u"00:01:20"_s);
    // One recorded call for two overlaps: the question is not repeated for the second range.
    EXPECT_EQ(window.dialogs.take(), std::vector<Call>{question});
    EXPECT_EQ(items(listbox), before);
    EXPECT_EQ(window.find<QLineEdit>(GetParam().tab + u"_start"_s)->text(), u"00:01:10"_s);

    window.dialogs.answer_yes_no(true);
    // No retyping is needed, because the "no" left both fields filled. The same input must ask
    // again, as the earlier answer is not remembered.
    window.find<QPushButton>(GetParam().tab + u"_add_range_button"_s)->click();
    EXPECT_EQ(window.dialogs.take(), std::vector<Call>{question});
    // After a "yes" the new range goes to the end of the list and is not merged with those it
    // overlaps.
    EXPECT_EQ(items(listbox), before + QStringList{u"00:01:10 - 00:01:20"_s});
}

INSTANTIATE_TEST_SUITE_P(
    , Overlap,
    testing::Values(OverlapCase{"Extract", u"extract"_s,
                                u"This may result in duplicate content in the output."_s},
                    OverlapCase{"Delete", u"delete"_s, u"This may result in unexpected output."_s}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AddRange, AnIdenticalRangeOverlaps)
{
    Window window;
    list_range(range_list(*window.trimora, u"extract"_s), u"00:00:05"_s, u"00:00:06"_s);
    // The answer is queued because the equal range is not dropped silently but leads to the
    // ordinary question.
    window.dialogs.answer_yes_no(false);
    add(window, u"extract"_s, u"00:00:05"_s, u"00:00:06"_s);
    EXPECT_EQ(window.dialogs.take().size(), 1u);
}

TEST(RangeEditor, SetCurrentCopiesThePosition)
{
    Window window;
    auto &t = *window.trimora;
    type_into(window.find<QLineEdit>(u"extract_end"_s), u"typed"_s);
    // Before a position is set, the button copies the starting value of zero. Only the start field
    // changes, though the end holds text that is not a time.
    window.find<QPushButton>(u"extract_start_set_current_button"_s)->click();
    EXPECT_EQ(window.find<QLineEdit>(u"extract_start"_s)->text(), u"00:00:00.000"_s);
    t.player().current_position().set(u"01:02:05.042"_s);
    EXPECT_EQ(window.find<QLineEdit>(u"delete_current_position_entry"_s)->text(),
              u"01:02:05.042"_s);
    window.find<QPushButton>(u"extract_end_set_current_button"_s)->click();
    EXPECT_EQ(window.find<QLineEdit>(u"extract_end"_s)->text(), u"01:02:05.042"_s);
    // The start still shows the earlier position after the player has moved on, so the button
    // copies the value once and does not bind the field to it.
    EXPECT_EQ(window.find<QLineEdit>(u"extract_start"_s)->text(), u"00:00:00.000"_s);
    window.find<QPushButton>(u"delete_start_set_current_button"_s)->click();
    EXPECT_EQ(window.find<QLineEdit>(u"delete_start"_s)->text(), u"01:02:05.042"_s);
}

TEST(RangeEditor, RemoveSelectedAndClearAll)
{
    Window window;
    RangeListModel &listed = range_list(*window.trimora, u"delete"_s);
    // Makes three ranges of half a second each, such as 00:00:01 to 00:00:01.5.
    for (const QString &start : {u"00:00:01"_s, u"00:00:03"_s, u"00:00:05"_s})
        list_range(listed, start, start + u".5"_s);
    auto *view = window.find<QListView>(u"delete_listbox"_s);
    auto *remove = window.find<QPushButton>(u"delete_remove_button"_s);
    remove->click(); // nothing selected
    EXPECT_EQ(listed.rowCount(), 3);
    select_row(view, 1);
    remove->click();
    EXPECT_EQ(items(*view->model()),
              (QStringList{u"00:00:01 - 00:00:01.5"_s, u"00:00:05 - 00:00:05.5"_s}));
    // The ranges in seconds must lose the same row as the displayed text. Halves are exact in
    // binary, so comparing doubles for equality works here.
    EXPECT_EQ(listed.ranges(), (std::vector<trimora::TimeRange>{{1, 1.5}, {5, 5.5}}));
    // With no selection left, a second click on the button cannot remove the row that moved up.
    EXPECT_TRUE(view->selectionModel()->selectedIndexes().isEmpty());
    window.find<QPushButton>(u"delete_clear_button"_s)->click();
    EXPECT_EQ(listed.rowCount(), 0);
    EXPECT_TRUE(window.dialogs.calls().empty());
}

TEST(RangeEditor, SeparateFilesGreysTheChapterOptionWithoutChangingIt)
{
    Window window;
    auto &t = *window.trimora;
    auto *chapters = window.find<QCheckBox>(u"extract_chapter_checkbox"_s);
    EXPECT_FALSE(t.extract().separate_files());
    EXPECT_TRUE(window.find<QRadioButton>(u"extract_single_radio"_s)->isChecked());
    EXPECT_TRUE(chapters->isEnabled());
    // Switches the option off, away from its checked starting state, so a reset to the default
    // during the mode changes below would be noticed.
    chapters->click();
    EXPECT_FALSE(chapters->isChecked());

    window.find<QRadioButton>(u"extract_multiple_radio"_s)->click();
    EXPECT_TRUE(t.extract().separate_files());
    EXPECT_FALSE(window.find<QRadioButton>(u"extract_single_radio"_s)->isChecked());
    EXPECT_FALSE(chapters->isEnabled());
    // Disabling must not alter the user's choice, which has to be there unchanged when the single
    // file mode comes back.
    EXPECT_FALSE(chapters->isChecked());

    window.find<QRadioButton>(u"extract_single_radio"_s)->click();
    EXPECT_TRUE(chapters->isEnabled());
    EXPECT_FALSE(chapters->isChecked());
    // The delete tab's option is separate and still has its checked starting state after all the
    // clicks on the extract tab.
    EXPECT_TRUE(window.find<QCheckBox>(u"delete_chapter_checkbox"_s)->isChecked());
}

TEST(RangeEditor, ExecuteButtonsAreListedExtractDeleteMerge)
{
    Window window;
    // The buttons all show the same text, so only their object names tell them apart.
    const QList<QPushButton *> buttons = {window.find<QPushButton>(u"extract_execute_button"_s),
                                          window.find<QPushButton>(u"delete_execute_button"_s),
                                          window.find<QPushButton>(u"merge_execute_button"_s)};
    EXPECT_EQ(buttons[0]->objectName(), u"extract_execute_button"_s);
    EXPECT_EQ(buttons[1]->objectName(), u"delete_execute_button"_s);
    EXPECT_EQ(buttons[2]->objectName(), u"merge_execute_button"_s);
    for (QPushButton *button : buttons)
        EXPECT_EQ(button->text(), u"Execute"_s);
}

} // namespace

