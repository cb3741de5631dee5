#include "support/qt_printers.h"
#include "support/window_fixture.h"
#include "tabs/range_entries.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using trimora::test::items;
using trimora::test::Window;
using Call = trimora::test::ScriptedDialogs::Call;

namespace {

// Types into a tab's fields and presses its "Add Range" button.
void add(Window &window, const QString &tab, const QString &start, const QString &end)
{
    window.find<QLineEdit>(tab + u"_start"_s)->setText(start);
    window.find<QLineEdit>(tab + u"_end"_s)->setText(end);
    // setText is not an edit by the user; the bound values follow the fields' edits.
    auto &t = *window.trimora;
    (tab == u"extract" ? t.extract_start : t.delete_start).set(start);
    (tab == u"extract" ? t.extract_end : t.delete_end).set(end);
    window.find<QPushButton>(tab + u"_add_range_button"_s)->click();
}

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
    t.extract_listbox->addItem(u"00:00:01 - 00:00:02"_s);
    add(window, u"extract"_s, GetParam().start, GetParam().end);
    EXPECT_EQ(window.dialogs.take(), std::vector<Call>{GetParam().box});
    EXPECT_EQ(items(t.extract_listbox), QStringList{u"00:00:01 - 00:00:02"_s});
    EXPECT_EQ(t.extract_start.value(), GetParam().start);
    EXPECT_EQ(t.extract_end.value(), GetParam().end);
}

const Call both_times{u"warning"_s, u"Warning"_s, u"Please set both start and end times."_s};
const Call not_after{u"error"_s, u"Error"_s, u"End time must be greater than start time."_s};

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
    add(window, u"extract"_s, u"  1:02:03 "_s, u"1:02:10.5"_s);
    EXPECT_EQ(items(t.extract_listbox), QStringList{u"1:02:03 - 1:02:10.5"_s});
    EXPECT_EQ(t.extract_start.value(), QString());
    EXPECT_EQ(window.find<QLineEdit>(u"extract_end"_s)->text(), QString());
    EXPECT_TRUE(window.dialogs.calls().empty());
    // The other tab keeps its own list.
    EXPECT_EQ(t.delete_listbox->count(), 0);
}

TEST(AddRange, TouchingRangesAreAddedWithoutAQuestion)
{
    Window window;
    auto &t = *window.trimora;
    t.delete_listbox->addItem(u"00:00:10 - 00:00:20"_s);
    add(window, u"delete"_s, u"00:00:20"_s, u"00:00:30"_s);
    add(window, u"delete"_s, u"00:00:00"_s, u"00:00:10"_s);
    EXPECT_EQ(items(t.delete_listbox),
              (QStringList{u"00:00:10 - 00:00:20"_s, u"00:00:20 - 00:00:30"_s,
                           u"00:00:00 - 00:00:10"_s}));
    EXPECT_TRUE(window.dialogs.calls().empty());
}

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
    QListWidget *listbox = GetParam().tab == u"extract" ? t.extract_listbox : t.delete_listbox;
    listbox->addItems({u"00:01:00 - 00:02:00"_s, u"00:00:30 - 00:01:30"_s});
    const QStringList before = items(listbox);
    const Call question{u"ask_yes_no"_s, u"Overlapping Range Detected"_s,
                        u"The new range (00:01:10 - 00:01:20) overlaps with an existing range "
                        u"(00:01:00 - 00:02:00).\n\n"_s
                            + GetParam().sentence + u"\n\nDo you want to add it anyway?"_s};

    window.dialogs.answer_yes_no(false);
    add(window, GetParam().tab, u"00:01:10"_s, u"00:01:20"_s);
    EXPECT_EQ(window.dialogs.take(), std::vector<Call>{question});
    EXPECT_EQ(items(listbox), before);
    EXPECT_EQ(window.find<QLineEdit>(GetParam().tab + u"_start"_s)->text(), u"00:01:10"_s);

    window.dialogs.answer_yes_no(true);
    window.find<QPushButton>(GetParam().tab + u"_add_range_button"_s)->click();
    EXPECT_EQ(window.dialogs.take(), std::vector<Call>{question});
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
    window.trimora->extract_listbox->addItem(u"00:00:05 - 00:00:06"_s);
    window.dialogs.answer_yes_no(false);
    add(window, u"extract"_s, u"00:00:05"_s, u"00:00:06"_s);
    EXPECT_EQ(window.dialogs.take().size(), 1u);
}

TEST(RangeEditor, SetCurrentCopiesThePosition)
{
    Window window;
    auto &t = *window.trimora;
    t.extract_end.set(u"typed"_s);
    window.find<QPushButton>(u"extract_start_set_current_button"_s)->click();
    EXPECT_EQ(window.find<QLineEdit>(u"extract_start"_s)->text(), u"00:00:00.000"_s);
    t.current_position.set(u"01:02:05.042"_s);
    window.find<QPushButton>(u"extract_end_set_current_button"_s)->click();
    EXPECT_EQ(t.extract_end.value(), u"01:02:05.042"_s);
    EXPECT_EQ(t.extract_start.value(), u"00:00:00.000"_s);
    window.find<QPushButton>(u"delete_start_set_current_button"_s)->click();
    EXPECT_EQ(t.delete_start.value(), u"01:02:05.042"_s);
}

TEST(RangeEditor, RemoveSelectedAndClearAll)
{
    Window window;
    QListWidget *listbox = window.trimora->delete_listbox;
    listbox->addItems({u"a"_s, u"b"_s, u"c"_s});
    auto *remove = window.find<QPushButton>(u"delete_remove_button"_s);
    remove->click(); // nothing selected
    EXPECT_EQ(listbox->count(), 3);
    listbox->item(1)->setSelected(true);
    remove->click();
    EXPECT_EQ(items(listbox), (QStringList{u"a"_s, u"c"_s}));
    EXPECT_TRUE(listbox->selectedItems().isEmpty());
    window.find<QPushButton>(u"delete_clear_button"_s)->click();
    EXPECT_EQ(listbox->count(), 0);
    EXPECT_TRUE(window.dialogs.calls().empty());
}

TEST(RangeEditor, SeparateFilesGreysTheChapterOptionWithoutChangingIt)
{
    Window window;
    auto &t = *window.trimora;
    auto *chapters = window.find<QCheckBox>(u"extract_chapter_checkbox"_s);
    EXPECT_EQ(t.extract_mode.value(), u"single"_s);
    EXPECT_TRUE(window.find<QRadioButton>(u"extract_single_radio"_s)->isChecked());
    EXPECT_TRUE(chapters->isEnabled());
    chapters->click();
    EXPECT_FALSE(t.add_chapters.value());

    window.find<QRadioButton>(u"extract_multiple_radio"_s)->click();
    EXPECT_EQ(t.extract_mode.value(), u"multiple"_s);
    EXPECT_FALSE(chapters->isEnabled());
    EXPECT_FALSE(t.add_chapters.value());

    window.find<QRadioButton>(u"extract_single_radio"_s)->click();
    EXPECT_TRUE(chapters->isEnabled());
    EXPECT_FALSE(chapters->isChecked());
    EXPECT_TRUE(window.find<QCheckBox>(u"delete_chapter_checkbox"_s)->isChecked());
}

TEST(RangeEditor, ExecuteButtonsAreListedExtractDeleteMerge)
{
    Window window;
    const auto &buttons = window.trimora->execute_buttons;
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->objectName(), u"extract_execute_button"_s);
    EXPECT_EQ(buttons[1]->objectName(), u"delete_execute_button"_s);
    EXPECT_EQ(buttons[2]->objectName(), u"merge_execute_button"_s);
    for (QPushButton *button : buttons)
        EXPECT_EQ(button->text(), u"Execute"_s);
}

} // namespace

TEST(RangeEntries, KeepEntriesOfExactlyTwoPiecesTrimmedInListOrder)
{
    using trimora::TimeRange;
    EXPECT_EQ(trimora::ranges_of_entries({u"0:00:05 - 0:00:06"_s, u" 0:01:00  -  0:02:00 "_s,
                                          u"no range"_s, u"1 - 2 - 3"_s, u"0:00:07-0:00:08"_s,
                                          u"0:00:01 - 0:00:02.5"_s}),
              (std::vector<TimeRange>{{5, 6}, {60, 120}, {1, 2.5}}));
}
