/*
 * Pins the exact wording of two questions asked before a job goes on with keyframes that may show
 * broken pictures. Each test passes counts, names or durations to a plain function and compares
 * the returned text with the full sentences expected, so a change of wording, plural or rounding
 * there needs the same change here. No media is cut or joined, and the tests share no state.
 */
#include "jobs/cut_and_join.h"
#include "jobs/merge_job.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace trimora::test {
namespace {

// The expected texts have three forms, depending on movable: equal to pieces offers to move them
// all, 0 only asks whether to continue, and a number between tells the two groups apart. Each form
// is tried in singular and plural.
TEST(BrokenPicturesQuestion, SaysHowLongAndOffersTheCompleteKeyframeBefore)
{
    const struct {
        int pieces;
        // How many of the pieces have an earlier complete keyframe to start from; with 3 pieces
        // and 1 movable, 3 - 1 = 2 are reported as having none.
        int movable;
        // 2.44 becomes 2.5, yet 2.4000000000000004 must stay 2.4, so floating-point noise does not
        // add a tenth.
        double broken_s;
        // Is 0 where no piece can move, and the text then mentions no earlier start.
        double earlier_s;
        QString text;
    } cases[] = {
        // Bounds are rounded up to tenths.
        {1, 1, 2.44, 6.0,
         u"1 piece of \"a.mp4\" starts on a keyframe from which the picture is only rebuilt over "
         "the next pictures (intra refresh): it would begin with up to 2.5 s of broken "
         "pictures.\n\nStart it at the last complete keyframe before it instead? It then begins "
         "up to 6.0 s before its range."_s},
        {2, 2, 2.4000000000000004, 8.5,
         u"2 pieces of \"a.mp4\" start on keyframes from which the picture is only rebuilt over "
         "the next pictures (intra refresh): they would begin with up to 2.4 s of broken "
         "pictures.\n\nStart them at the last complete keyframe before each instead? They then "
         "begin up to 8.5 s before their ranges."_s},
        {1, 0, 1.2, 0,
         u"1 piece of \"a.mp4\" starts on a keyframe from which the picture is only rebuilt over "
         "the next pictures (intra refresh), and no keyframe before it decodes on its own: it "
         "will begin with up to 1.2 s of broken pictures.\n\nContinue anyway?"_s},
        {3, 0, 2.0, 0,
         u"3 pieces of \"a.mp4\" start on keyframes from which the picture is only rebuilt over "
         "the next pictures (intra refresh), and no keyframe before them decodes on its own: "
         "they will begin with up to 2.0 s of broken pictures.\n\nContinue anyway?"_s},
        {3, 1, 2.0, 4.01,
         u"3 pieces of \"a.mp4\" start on keyframes from which the picture is only rebuilt over "
         "the next pictures (intra refresh): they would begin with up to 2.0 s of broken "
         "pictures. 2 of them have no keyframe before them that decodes on its own.\n\nStart the "
         "other one at the last complete keyframe before it instead? It then begins up to 4.1 s "
         "before its range."_s},
        {3, 2, 2.0, 4.0,
         u"3 pieces of \"a.mp4\" start on keyframes from which the picture is only rebuilt over "
         "the next pictures (intra refresh): they would begin with up to 2.0 s of broken "
         "pictures. 1 of them has no keyframe before it that decodes on its own.\n\nStart the "
         "other 2 at the last complete keyframe before each instead? They then begin up to 4.0 s "
         "before their ranges."_s},
    };
    // EXPECT_EQ lets the remaining cases run after a mismatch, and the streamed counts tell which
    // case it was.
    for (const auto &c : cases)
        EXPECT_EQ(broken_pictures_question(u"a.mp4"_s, c.pieces, c.movable, c.broken_s, c.earlier_s)
                      .toStdString(),
                  c.text.toStdString())
            << c.pieces << " pieces, " << c.movable << " movable";
}

TEST(MergeOpenGopQuestion, NamesTheOneFileOrCountsThem)
{
    EXPECT_EQ(merge_open_gop_question({u"b.mp4"_s}).toStdString(),
              "1 file after the first, \"b.mp4\", starts on a keyframe that depends on pictures "
              "before it (open GOP). After the join, the pictures that follow may show broken or "
              "out of order.\n\nContinue anyway?");
    // With two files the names give way to the count, and "join" becomes "joins".
    EXPECT_EQ(merge_open_gop_question({u"b.mp4"_s, u"c.mp4"_s}).toStdString(),
              "2 files after the first start on keyframes that depend on pictures before them "
              "(open GOP). After the joins, the pictures that follow may show broken or out of "
              "order.\n\nContinue anyway?");
}

} // namespace
} // namespace trimora::test
