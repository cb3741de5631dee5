/*
 * Checks two ways of keeping long tool output manageable. BoundedCapture takes a stream piece by
 * piece and holds only its head and tail, with a marker line that counts the bytes between them.
 * error_box_text picks from an error text the lines to show and hands back the full text as
 * details when something was cut.
 */
#include "media/tool_output.h"
#include "support/qt_printers.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

QByteArray numbered_lines(int first, int last)
{
    QByteArray bytes;
    for (int i = first; i <= last; ++i)
        bytes += "line " + QByteArray::number(i) + '\n';
    return bytes;
}

TEST(BoundedCapture, KeepsAStreamThatFitsWhole)
{
    // 87 bytes are more than either part of 64 holds, so the text comes back complete only if head
    // and tail join without a gap.
    BoundedCapture capture(64, 64);
    const QByteArray text = numbered_lines(1, 12); // 87 bytes: head and tail hold it
    for (const char byte : text)
        capture.append(QByteArray(1, byte));
    EXPECT_EQ(capture.bytes(), text);
}

TEST(BoundedCapture, KeepsTheFirstAndLastWholeLinesOfALongStreamInBoundedMemory)
{
    BoundedCapture capture(100, 100);
    qsizetype most_held = 0;
    for (int i = 1; i <= 10000; ++i) {
        capture.append(numbered_lines(i, i));
        most_held = std::max(most_held, capture.held_bytes());
    }
    EXPECT_LE(most_held, 100 + 2 * 100 + 16) << "head, twice the tail and one piece at most";

    const QByteArray kept = capture.bytes();
    EXPECT_TRUE(kept.startsWith(QByteArray(numbered_lines(1, 13) + "[... "))) << kept.toStdString();
    EXPECT_TRUE(kept.endsWith(QByteArray("\n" + numbered_lines(9992, 10000))))
        << kept.toStdString();
    const QByteArray gap = kept.mid(kept.indexOf("[..."));
    EXPECT_TRUE(gap.startsWith("[... ")) << kept.toStdString();
    // What is left out is counted exactly.
    const qint64 omitted = gap.mid(5, gap.indexOf(' ', 5) - 5).toLongLong();
    const QByteArray marker_line = gap.left(gap.indexOf('\n') + 1);
    // The marker is no part of the stream, so its length comes off first: with 98894 bytes in and
    // 95 + 91 kept, the marker must say 98708.
    EXPECT_EQ(omitted + kept.size() - marker_line.size(), capture.total_bytes());
    // Every kept line is whole.
    for (const QByteArray &line : kept.split('\n'))
        EXPECT_TRUE(line.isEmpty() || line.startsWith("line ") || line.startsWith("[... "))
            << line.toStdString();
}

const QString banner =
    u"ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers\n"
    u"  built with gcc 12 (Debian 12.2.0-14)\n"
    u"  configuration: --prefix=/usr --extra-version=0+deb12u1\n"
    u"  libavutil      57. 28.100 / 57. 28.100\n"
    u"  libavcodec     59. 37.100 / 59. 37.100\n"_s;

QString lines(int first, int last)
{
    QStringList list;
    for (int i = first; i <= last; ++i)
        list.append(u"warning %1"_s.arg(i));
    return list.join(u'\n') + u'\n';
}

struct BoxCase {
    const char *name;
    QString text;
    QString shown;
    // False also states that nothing was cut: details stay empty when the box shows the full text.
    bool with_details;
};

class ErrorBox : public testing::TestWithParam<BoxCase> {};

TEST_P(ErrorBox, ShowsTheLinesThatSayWhatWentWrong)
{
    const BoxCase &c = GetParam();
    const ErrorBoxText box = error_box_text(c.text);
    EXPECT_EQ(box.text, c.shown);
    EXPECT_EQ(box.details, c.with_details ? c.text : QString());
}

const QString input_lines = u"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':\n"
                            u"  Metadata:\n    major_brand     : isom\n"_s;

// The cases fix the limit at fifteen lines, with the "..." line and a heading counted in: heading,
// dots, twelve warnings and "Disk full" make 15, and so do the dots and warnings 27 to 40.
// Removing the banner alone leaves no dots, but still fills the details.
INSTANTIATE_TEST_SUITE_P(
    , ErrorBox,
    testing::Values(
        BoxCase{"ShortTextStaysAsItIs", u"Failed to merge segments:\nboom\n"_s,
                u"Failed to merge segments:\nboom\n"_s, false},
        BoxCase{"FifteenLinesStay", lines(1, 15), lines(1, 15), false},
        BoxCase{"TheBannerGoes",
                u"Failed to extract segment 1:\n"_s + banner + input_lines
                    + u"clip.mp4: No space left on device\n"_s,
                u"Failed to extract segment 1:\n"_s + input_lines
                    + u"clip.mp4: No space left on device\n"_s,
                true},
        BoxCase{"TheHeadingAndTheLastLinesOfALongText",
                u"Failed to merge segments:\n"_s + banner + lines(1, 60) + u"Disk full\n"_s,
                u"Failed to merge segments:\n...\n"_s + lines(49, 60) + u"Disk full\n"_s, true},
        BoxCase{"TheLastLinesWithoutAHeading", lines(1, 40), u"...\n"_s + lines(27, 40), true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace trimora
