/*
 * Holds parse_position_digits and parse_state against a plain scan of the same decoded page. Each
 * check first tests the form of what the parser returned and then compares it with what
 * first_paragraph finds, so a parser that misses a paragraph fails just as one that invents it.
 * Neither check changes the page, so their order does not matter.
 */
#include "fuzz_check.h"
#include "player/mpc_page.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

using namespace Qt::StringLiterals;
using namespace trimora;

namespace {

const QString position_open = u"<p id=\"position\">"_s;
const QString state_open = u"<p id=\"state\">"_s;
const QString paragraph_close = u"</p>"_s;

// QChar::isDigit would also take digits of other scripts, such as U+0663, so the range is compared
// directly.
bool is_ascii_digit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The content of the first paragraph opened by the tag whose characters all pass the
// test, with at least one of them, and that is closed right after them. A plain scan,
// to hold the parsers' regular expressions against.
template <typename Accept>
std::optional<QString> first_paragraph(const QString &page, const QString &open, Accept accept)
{
    // A rejected opening does not end the search: with one position paragraph holding x and a
    // later one holding 12, the first stops with end equal to begin and the second gives 12.
    for (qsizetype at = page.indexOf(open); at >= 0; at = page.indexOf(open, at + 1)) {
        const qsizetype begin = at + open.size();
        qsizetype end = begin;
        while (end < page.size() && accept(page[end]))
            ++end;
        // The run takes as many characters as accept allows, so the closing tag must begin right
        // where it stopped; 12 followed by a space is rejected. At the end of the page the slice
        // is empty and the test fails.
        if (end > begin && QStringView(page).sliced(end).startsWith(paragraph_close))
            return page.sliced(begin, end - begin);
    }
    return std::nullopt;
}

void check_position(const QString &page)
{
    const std::optional<QString> digits = parse_position_digits(page);
    if (digits) {
        require(!digits->isEmpty() && std::all_of(digits->begin(), digits->end(), is_ascii_digit),
                [&]() -> QString {
                    return u"position "_s + quoted(*digits) + u" is not ASCII digits"_s;
                });
        require(page.contains(position_open + *digits + paragraph_close), [&]() -> QString {
            return u"position "_s + quoted(*digits) + u" is not a paragraph of the page"_s;
        });
    }
    const std::optional<QString> expected = first_paragraph(page, position_open, is_ascii_digit);
    require(digits == expected, [&]() -> QString {
        return u"position "_s + (digits ? quoted(*digits) : u"none"_s) + u" where the page has "_s
               + (expected ? quoted(*expected) : u"none"_s);
    });
}

void check_state(const QString &page)
{
    const std::optional<QString> state = parse_state(page);
    if (state) {
        require(!state->isEmpty() && *state == state->trimmed() && !state->contains(u'<'),
                [&]() -> QString { return u"state "_s + quoted(*state); });
    }
    const std::optional<QString> paragraph =
        first_paragraph(page, state_open, [](QChar c) { return c != u'<'; });
    // The scan also finds a paragraph of blanks, which counts as no state. Later paragraphs are
    // not tried then, so a blank one before a filled one still expects none.
    std::optional<QString> expected;
    if (paragraph && !paragraph->trimmed().isEmpty())
        expected = paragraph->trimmed();
    require(state == expected, [&]() -> QString {
        return u"state "_s + (state ? quoted(*state) : u"none"_s) + u" where the page has "_s
               + (expected ? quoted(*expected) : u"none"_s);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString page = fuzz_text(data, size);
    check_position(page);
    check_state(page);
    return 0;
}
