#include "common/seconds.h"

#include <array>
#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace trimora {

QString format_seconds(double seconds)
{
    // to_chars would write "-nan" for a NaN with its sign bit set.
    if (std::isnan(seconds))
        return u"nan"_s;
    // Fixed notation with no precision is the shortest text that reads back as the same
    // double, never in exponent form; the largest double needs 309 digits.
    std::array<char, 400> buffer{};
    const char *end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                    std::chars_format::fixed)
                          .ptr;
    QString text = QString::fromLatin1(buffer.data(), end - buffer.data());
    if (std::isfinite(seconds) && !text.contains(u'.'))
        text += u".0"_s;
    return text;
}

QString format_fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return format_seconds(value);
    std::array<char, 400> buffer{};
    const char *end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, decimals)
                          .ptr;
    return QString::fromLatin1(buffer.data(), end - buffer.data());
}

} // namespace trimora
