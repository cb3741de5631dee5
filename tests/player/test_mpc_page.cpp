#include "player/mpc_page.h"
#include "support/qt_printers.h"
#include "support/stand_in_player.h"
#include "timecode/timecode.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

const auto case_name = [](const auto &info) { return std::string(info.param.name); };

QString page(const std::string &state, const std::string &position)
{
    return QString::fromStdString(test::variables_page(state, position));
}

struct ParseCase {
    const char *name;
    QString page;
    std::optional<QString> expected;
    friend void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }
};

class ParsePosition : public testing::TestWithParam<ParseCase> {};

TEST_P(ParsePosition, TakesFirstParagraphOfDigitsOnly)
{
    EXPECT_EQ(parse_position_digits(GetParam().page), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    MpcPage, ParsePosition,
    testing::Values(
        ParseCase{"player_page", page("2", "83042"), u"83042"_s},
        ParseCase{"zero", page("1", "0"), u"0"_s},
        ParseCase{"thirty_digits", page("1", "123456789012345678901234567890"),
                  u"123456789012345678901234567890"_s},
        // Only the paragraph's exact opening and digits up to its end fit.
        ParseCase{"minus_then_digits", uR"(<p id="position">-5</p><p id="position">7</p>)"_s,
                  u"7"_s},
        ParseCase{"fraction_then_digits", uR"(<p id="position">12.5</p>x<p id="position">12</p>)"_s,
                  u"12"_s},
        ParseCase{"blank_before_then_digits",
                  uR"(<p id="position"> 12</p><p id="position">34</p>)"_s, u"34"_s},
        ParseCase{"blank_after", uR"(<p id="position">12 </p>)"_s, std::nullopt},
        ParseCase{"empty", uR"(<p id="position"></p>)"_s, std::nullopt},
        ParseCase{"first_of_two", uR"(<p id="position">1</p><p id="position">2</p>)"_s, u"1"_s},
        ParseCase{"full_width_digits", u"<p id=\"position\">\uFF11\uFF12</p>"_s, std::nullopt},
        ParseCase{"other_quotes", u"<p id='position'>12</p>"_s, std::nullopt},
        ParseCase{"no_paragraph", page("1", "5").remove(uR"(<p id="position">5</p>)"_s),
                  std::nullopt},
        ParseCase{"not_html", u"position 12"_s, std::nullopt}),
    case_name);

class ParseState : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseState, TakesFirstParagraphWithoutMarkupTrimmed)
{
    EXPECT_EQ(parse_state(GetParam().page), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    MpcPage, ParseState,
    testing::Values(ParseCase{"playing", page("2", "5"), u"2"_s},
                    ParseCase{"paused", page("1", "5"), u"1"_s},
                    ParseCase{"blanks_around", page(" 1 ", "5"), u"1"_s},
                    ParseCase{"tabs_and_line_ends_around", page("\t\r\n1\r\n", "5"), u"1"_s},
                    ParseCase{"line_break_inside", page("Play\r\ning", "5"), u"Play\r\ning"_s},
                    ParseCase{"other_text", page("Stopped", "5"), u"Stopped"_s},
                    ParseCase{"empty", page("", "5"), std::nullopt},
                    ParseCase{"blank", page(" \t ", "5"), std::nullopt},
                    // An empty paragraph does not fit; a later one that fits counts.
                    ParseCase{"empty_then_filled", uR"(<p id="state"></p><p id="state">2</p>)"_s,
                              u"2"_s},
                    ParseCase{"markup_inside", uR"(<p id="state"><b>1</b></p>)"_s, std::nullopt},
                    ParseCase{"no_paragraph", page("1", "5").remove(uR"(<p id="state">1</p>)"_s),
                              std::nullopt}),
    case_name);

TEST(MpcPage, ZeroPositionIsStartOfVideo)
{
    const std::optional<QString> digits = parse_position_digits(page("1", "0"));
    ASSERT_TRUE(digits);
    EXPECT_EQ(milliseconds_to_time(*digits), u"00:00:00.000"_s);
}

} // namespace
} // namespace trimora
