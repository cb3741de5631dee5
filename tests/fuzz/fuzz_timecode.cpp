/*
 * Checks the time code functions against each other, reading one decoded text in two ways.
 * check_conversion takes it as a time code and ties validate_time_format to time_to_seconds.
 * check_display takes it as a count of milliseconds, with digits_value as a second reading, and
 * sends the resulting display back through both functions.
 */
#include "fuzz_check.h"
#include "timecode/timecode.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

using namespace Qt::StringLiterals;
using namespace trimora;

namespace {

// The value of text made of ASCII digits only, or nothing when it is empty, holds
// anything else or does not fit in 64 bits.
std::optional<quint64> digits_value(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Both steps can overflow: for 18446744073709551616 the last multiplication still fits,
        // and only adding the 6 goes past 64 bits.
        if (qMulOverflow(value, quint64{10}, &value)
            || qAddOverflow(value, static_cast<quint64>(c.unicode() - u'0'), &value))
            return std::nullopt;
    }
    return value;
}

void check_conversion(const QString &text)
{
    // The implication runs one way: a valid text must convert, but a text that converts need not
    // be valid and is then held only to a finite result that is not negative.
    const bool valid = validate_time_format(text);
    try {
        const double seconds = time_to_seconds(text);
        require(std::isfinite(seconds) && seconds >= 0.0, [&]() -> QString {
            return quoted(text) + u" converts to "_s + QString::number(seconds);
        });
        // At most two hour digits, so a valid time code stays under 100 hours.
        require(!valid || seconds < 100.0 * 3600.0, [&]() -> QString {
            return u"valid "_s + quoted(text) + u" converts to "_s + QString::number(seconds);
        });
    } catch (const TimecodeError &) {
        require(!valid,
                [&]() -> QString { return u"valid "_s + quoted(text) + u" does not convert"_s; });
    }
}

void check_display(const QString &text)
{
    const std::optional<quint64> milliseconds = digits_value(text);
    std::optional<QString> display;
    try {
        display = milliseconds_to_time(text);
    } catch (const TimecodeError &) {
    }
    // milliseconds_to_time must throw for exactly the texts digits_value refuses, among them an
    // empty text, one with a sign and a number beyond 64 bits.
    require(display.has_value() == milliseconds.has_value(), [&]() -> QString {
        return quoted(text) + (display ? u" gives "_s + quoted(*display) : u" throws"_s);
    });
    if (!milliseconds)
        return;
    // The limit is 360000000 ms: 359999999 must give a display that validates, while 360000000
    // must still give a display, but one that does not.
    const bool under_100_hours = *milliseconds < 100ull * 3600 * 1000;
    require(validate_time_format(*display) == under_100_hours, [&]() -> QString {
        return quoted(text) + u" gives "_s + quoted(*display) + u", valid: "_s
               + QString::number(validate_time_format(*display));
    });
    if (!under_100_hours)
        return;
    // The display form converts back to the same number of milliseconds.
    const double seconds = time_to_seconds(*display);
    // The product can land just beside the whole number, so it is rounded; truncating could lose a
    // millisecond. Below the limit the cast to long long loses nothing.
    require(std::llround(seconds * 1000.0) == static_cast<long long>(*milliseconds),
            [&]() -> QString {
                return quoted(text) + u" gives "_s + quoted(*display) + u", which converts to "_s
                       + QString::number(seconds, 'g', 17) + u" s"_s;
            });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = fuzz_text(data, size);
    check_conversion(text);
    check_display(text);
    return 0;
}
