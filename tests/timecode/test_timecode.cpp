/*
 * Checks the time code conversions on tables of named cases, so that a new input is usually one
 * more row. A row flows through one test body, which calls the function under test and compares
 * its result with the value held in the row. Rows that must be refused share one struct, and their
 * tests check the exception's message as well as its type. The display test also feeds its output
 * back into the validator, tying the two formats together.
 */
#include "common/seconds.h"
#include "support/qt_printers.h"
#include "timecode/timecode.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

// Generic, so that one lambda names the rows of every case struct here. GoogleTest accepts only
// ASCII letters, digits and underscores in these names and needs them unique within a suite, so a
// row name with a blank or hyphen stops the run.
const auto case_name = [](const auto &info) { return std::string(info.param.name); };

struct FormatCase {
    const char *name;
    QString text;
    bool valid;
    // GoogleTest finds this friend by argument-dependent lookup and prints the row's name where it
    // would otherwise dump the struct's bytes.
    friend void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }
};

class ValidateTimeFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(ValidateTimeFormat, AcceptsOnlyTypedTimeCodes)
{
    EXPECT_EQ(validate_time_format(GetParam().text), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Timecode, ValidateTimeFormat,
    testing::Values(FormatCase{"zero_one_digit_hour", u"0:00:00"_s, true},
                    FormatCase{"largest", u"99:59:59.999"_s, true},
                    FormatCase{"last_minute", u"00:59:59"_s, true},
                    FormatCase{"one_fraction_digit", u"1:00:00.5"_s, true},
                    FormatCase{"three_hour_digits", u"100:00:00"_s, false},
                    FormatCase{"one_digit_minutes", u"1:2:03"_s, false},
                    FormatCase{"one_digit_minutes_two_digit_hours", u"01:2:03"_s, false},
                    FormatCase{"one_digit_seconds", u"1:02:3"_s, false},
                    FormatCase{"sixty_minutes", u"00:60:00"_s, false},
                    FormatCase{"sixty_seconds", u"00:00:60"_s, false},
                    FormatCase{"point_without_digits", u"00:00:05."_s, false},
                    FormatCase{"four_fraction_digits", u"00:00:05.1234"_s, false},
                    FormatCase{"comma_for_point", u"00:00:05,5"_s, false},
                    FormatCase{"blank_before", u" 00:00:05"_s, false},
                    FormatCase{"blank_after", u"00:00:05 "_s, false},
                    // A pattern anchored with "$" would let a final newline through.
                    FormatCase{"newline_after", u"00:00:05\n"_s, false},
                    FormatCase{"sign", u"+0:00:05"_s, false},
                    FormatCase{"hours_only", u"5"_s, false},
                    FormatCase{"four_fields", u"0:00:00:05"_s, false},
                    FormatCase{"empty", u""_s, false}, FormatCase{"blank", u"   "_s, false},
                    FormatCase{"full_width_digits", u"\uFF10:\uFF10\uFF10:\uFF10\uFF10"_s, false},
                    FormatCase{"arabic_indic_digits", u"\u0660:\u0660\u0660:\u0660\u0660"_s,
                               false}),
    case_name);

struct SecondsCase {
    const char *name;
    QString text;
    // Compared bit for bit, so the literal must be the very double the conversion yields.
    double seconds;
    friend void PrintTo(const SecondsCase &c, std::ostream *os) { *os << c.name; }
};

class TimeToSeconds : public testing::TestWithParam<SecondsCase> {};

TEST_P(TimeToSeconds, ReadsTheExactDouble)
{
    // Deliberately no tolerance: EXPECT_NEAR would accept a sum rounded in another order.
    EXPECT_EQ(time_to_seconds(GetParam().text), GetParam().seconds);
}

// The prefix makes this suite "Timecode/TimeToSeconds", which keeps it apart from the plain TEST
// below that uses the same suite name. Unlike the validator, the conversion takes one-digit
// fields: "1:2:3" is 3600 + 120 + 3 = 3723.
INSTANTIATE_TEST_SUITE_P(
    Timecode, TimeToSeconds,
    testing::Values(SecondsCase{"zero", u"0:00:00"_s, 0.0},
                    SecondsCase{"one_and_a_half", u"00:00:01.5"_s, 1.5},
                    SecondsCase{"two_fraction_digits", u"00:00:01.05"_s, 1.05},
                    SecondsCase{"three_fraction_digits", u"00:00:01.005"_s, 1.005},
                    SecondsCase{"all_fields", u"01:02:03.5"_s, 3723.5},
                    SecondsCase{"one_digit_fields", u"1:2:3"_s, 3723.0},
                    // Seconds added before minutes would end in ...2219999999998.
                    SecondsCase{"fraction_added_last", u"1:07:00.222"_s, 4020.222},
                    SecondsCase{"many_hour_digits", u"1000:00:00"_s, 3600000.0},
                    // Ranges are the validator's business; reading only needs numbers.
                    SecondsCase{"minutes_past_59", u"0:75:00"_s, 4500.0}),
    case_name);

// The whole seconds are added up as integers and the fraction joins in one addition;
// summing in another order would give a different last bit.
TEST(TimeToSeconds, LargestTimeCodeKeepsItsLastBit)
{
    const double seconds = time_to_seconds(u"99:59:59.999"_s);
    // Built in the same order as the conversion: 356400 + 3540 = 359940 as integers, then one
    // addition of 59.999.
    EXPECT_EQ(seconds, static_cast<double>(99 * 3600 + 59 * 60) + 59.999);
    EXPECT_EQ(format_seconds(seconds), u"359999.999"_s);
}

// Holds no expected message, because each test builds it from its own prefix and the text.
struct RejectCase {
    const char *name;
    QString text;
    friend void PrintTo(const RejectCase &c, std::ostream *os) { *os << c.name; }
};

class TimeToSecondsRejects : public testing::TestWithParam<RejectCase> {};

TEST_P(TimeToSecondsRejects, NamingTheText)
{
    // EXPECT_THROW would check only the type; catching by hand gives access to the message. FAIL
    // returns from the test when nothing is thrown, and an exception of another type escapes to
    // GoogleTest, which reports it as a failure.
    try {
        time_to_seconds(GetParam().text);
        FAIL() << "no exception";
    } catch (const TimecodeError &error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), u"Invalid time format: "_s + GetParam().text);
    }
}

// The rows stop at different stages: a field count other than three, a character outside digits
// and point, a number not read to its end ("05.5.5" stops at the second point), then overflow. In
// the last row the hours give 9223372036854774000 seconds, 1807 below the signed 64-bit limit, and
// 31 minutes add 1860; 30 minutes would still fit.
INSTANTIATE_TEST_SUITE_P(
    Timecode, TimeToSecondsRejects,
    testing::Values(
        RejectCase{"letters", u"abc"_s}, RejectCase{"empty", u""_s},
        RejectCase{"two_fields", u"1:00"_s}, RejectCase{"four_fields", u"1:00:00:00"_s},
        RejectCase{"empty_field", u"1::00"_s}, RejectCase{"negative_hours", u"-1:00:00"_s},
        RejectCase{"signed_seconds", u"0:00:+5"_s}, RejectCase{"blank_around", u" 0:00:05"_s},
        RejectCase{"two_points", u"0:00:05.5.5"_s}, RejectCase{"lone_point", u"0:00:."_s},
        // Text a double parser would take but no one types as seconds.
        RejectCase{"infinite_seconds", u"0:00:inf"_s}, RejectCase{"nan_seconds", u"0:00:nan"_s},
        RejectCase{"exponent_seconds", u"0:00:1e3"_s},
        // Also shows the message is UTF-8.
        RejectCase{"full_width_digit", u"\uFF11:00:00"_s},
        RejectCase{"hours_beyond_64_bits", u"99999999999999999999:00:00"_s},
        RejectCase{"hours_overflow_in_seconds", u"3000000000000000:00:00"_s},
        // Each product fits in 64 bits, their sum does not.
        RejectCase{"sum_overflows", u"2562047788015215:31:00"_s}),
    case_name);

struct MillisecondsCase {
    const char *name;
    QString milliseconds;
    QString display;
    // Whether the validator accepts the display form.
    bool typable;
    friend void PrintTo(const MillisecondsCase &c, std::ostream *os) { *os << c.name; }
};

class MillisecondsToTime : public testing::TestWithParam<MillisecondsCase> {};

TEST_P(MillisecondsToTime, PadsEveryField)
{
    const MillisecondsCase &c = GetParam();
    const QString display = milliseconds_to_time(c.milliseconds);
    EXPECT_EQ(display, c.display);
    EXPECT_EQ(validate_time_format(display), c.typable);
}

// In "every_field", 3723004 / 3600000 gives 1 hour, 3723004 / 60000 = 62 leaves 2 minutes after %
// 60, 3723 seconds leave 3, and 4 milliseconds remain, padded to three digits.
INSTANTIATE_TEST_SUITE_P(
    Timecode, MillisecondsToTime,
    testing::Values(
        MillisecondsCase{"zero", u"0"_s, u"00:00:00.000"_s, true},
        MillisecondsCase{"every_field", u"3723004"_s, u"01:02:03.004"_s, true},
        MillisecondsCase{"last_millisecond_of_minute", u"59999"_s, u"00:00:59.999"_s, true},
        MillisecondsCase{"last_millisecond_of_day", u"86399999"_s, u"23:59:59.999"_s, true},
        MillisecondsCase{"leading_zeros", u"0061000"_s, u"00:01:01.000"_s, true},
        // Too many hours for the typed form, so the display cannot be typed back.
        MillisecondsCase{"hundred_hours", u"360000000"_s, u"100:00:00.000"_s, false}),
    case_name);

class MillisecondsToTimeRejects : public testing::TestWithParam<RejectCase> {};

TEST_P(MillisecondsToTimeRejects, NamingTheText)
{
    try {
        milliseconds_to_time(GetParam().text);
        FAIL() << "no exception";
    } catch (const TimecodeError &error) {
        // A long value is named by its start and its length.
        const QString &text = GetParam().text;
        // The limit of 20 repeats shown_digits in the implementation, so change both together. The
        // 20-digit row is still quoted whole, while the thirty-digit one becomes its first 20
        // digits, an ellipsis and "(30 characters)".
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  u"Invalid milliseconds value: "_s
                      + (text.size() <= 20 ? text
                                           : text.left(20) + u"\u2026 (%1 characters)"_s.arg(
                                                                 text.size())));
    }
}

// The point is refused here because the value is read as an integer. "18446744073709551616" is
// 2^64, one more than an unsigned 64-bit integer holds, so it passes the digit check and fails in
// from_chars.
INSTANTIATE_TEST_SUITE_P(
    Timecode, MillisecondsToTimeRejects,
    testing::Values(RejectCase{"trailing_letter", u"12a"_s}, RejectCase{"empty", u""_s},
                    RejectCase{"negative", u"-5"_s}, RejectCase{"plus_sign", u"+5"_s},
                    RejectCase{"blank_before", u" 5"_s}, RejectCase{"blank_after", u"5 "_s},
                    RejectCase{"fraction", u"1.5"_s}, RejectCase{"exponent", u"1e3"_s},
                    RejectCase{"full_width_digit", u"\uFF15"_s},
                    RejectCase{"one_past_64_bits", u"18446744073709551616"_s},
                    RejectCase{"thirty_digits", u"123456789012345678901234567890"_s}),
    case_name);

} // namespace
} // namespace trimora
