#include "common/seconds.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

struct SecondsCase {
    const char *name;
    double value;
    QString expected;
    friend void PrintTo(const SecondsCase &c, std::ostream *os) { *os << c.name; }
};

class FormatSeconds : public testing::TestWithParam<SecondsCase> {};

TEST_P(FormatSeconds, WritesShortestPlainDecimal)
{
    EXPECT_EQ(format_seconds(GetParam().value), GetParam().expected);
}

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Seconds, FormatSeconds,
    testing::Values(
        SecondsCase{"zero", 0.0, u"0.0"_s}, SecondsCase{"half", 66.5, u"66.5"_s},
        SecondsCase{"ntsc_rate", 29.97, u"29.97"_s}, SecondsCase{"whole", 74.0, u"74.0"_s},
        // Every digit is needed to read back this very double.
        SecondsCase{"sum_off_by_an_ulp", 0.1 + 0.2, u"0.30000000000000004"_s},
        SecondsCase{"tiny_not_in_exponent_form", 1e-7, u"0.0000001"_s},
        SecondsCase{"huge_not_in_exponent_form", 1e22, u"10000000000000000000000.0"_s},
        SecondsCase{"longest_time_code", 359999.999, u"359999.999"_s},
        SecondsCase{"negative", -0.5, u"-0.5"_s}, SecondsCase{"negative_zero", -0.0, u"-0.0"_s},
        SecondsCase{"nan", nan, u"nan"_s}, SecondsCase{"nan_with_sign_bit", -nan, u"nan"_s},
        SecondsCase{"infinity", infinity, u"inf"_s},
        SecondsCase{"negative_infinity", -infinity, u"-inf"_s}),
    [](const auto &info) { return std::string(info.param.name); });

// The extremes need the longest texts; they must still come back as the same double.
TEST(FormatSeconds, ExtremesReadBackExactly)
{
    for (const double value :
         {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
          std::numeric_limits<double>::min(), 1.0 / 3.0, 2.0 / 3.0 * 1e15}) {
        const QString text = format_seconds(value);
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(text.contains(u'e'));
        bool ok = false;
        EXPECT_EQ(text.toDouble(&ok), value);
        EXPECT_TRUE(ok);
    }
}

} // namespace
} // namespace trimora

namespace trimora {
namespace {

// Two decimals as the keyframe label shows them: exact halves go to the even digit.
TEST(FormatFixed, RoundsTheExactValueHalfToEven)
{
    EXPECT_EQ(format_fixed(4.0, 2), u"4.00"_s);
    EXPECT_EQ(format_fixed(2.002, 2), u"2.00"_s);
    EXPECT_EQ(format_fixed(0.125, 2), u"0.12"_s);
    EXPECT_EQ(format_fixed(0.375, 2), u"0.38"_s);
    // 2.675 is stored just below the half, so it rounds down.
    EXPECT_EQ(format_fixed(2.675, 2), u"2.67"_s);
}

} // namespace
} // namespace trimora
