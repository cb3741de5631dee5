#include "timecode/timecode.h"

#include <QRegularExpression>
#include <QtNumeric>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

// A number written with ASCII digits only (and, for a double, a decimal point):
// checking the characters first keeps out what from_chars would otherwise take,
// such as a sign, "inf", "nan" or an exponent.
template <typename Number> std::optional<Number> read_number(QStringView text)
{
    const auto allowed = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (std::is_floating_point_v<Number> && c == u'.');
    };
    if (text.isEmpty() || !std::all_of(text.begin(), text.end(), allowed))
        return std::nullopt;
    const QByteArray ascii = text.toLatin1();
    const char *end = ascii.constData() + ascii.size();
    Number value{};
    const auto result = std::from_chars(ascii.constData(), end, value);
    if (result.ec != std::errc{} || result.ptr != end)
        return std::nullopt;
    return value;
}

[[noreturn]] void fail(const QString &message)
{
    throw TimecodeError(message.toStdString());
}

} // namespace

bool validate_time_format(const QString &time_str)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        uR"([0-9]{1,2}:[0-5][0-9]:[0-5][0-9](\.[0-9]{1,3})?)"_s));
    return pattern.match(time_str).hasMatch();
}

double time_to_seconds(const QString &time_str)
{
    const QList<QStringView> fields = QStringView(time_str).split(u':');
    if (fields.size() != 3)
        fail(u"Invalid time format: "_s + time_str);
    const auto hours = read_number<qint64>(fields[0]);
    const auto minutes = read_number<qint64>(fields[1]);
    const auto seconds = read_number<double>(fields[2]);
    qint64 hour_seconds = 0;
    qint64 minute_seconds = 0;
    qint64 whole_seconds = 0;
    if (!hours || !minutes || !seconds || qMulOverflow(*hours, qint64{3600}, &hour_seconds)
        || qMulOverflow(*minutes, qint64{60}, &minute_seconds)
        || qAddOverflow(hour_seconds, minute_seconds, &whole_seconds))
        fail(u"Invalid time format: "_s + time_str);
    // Whole seconds first and a single double addition: this fixes the last bit of
    // the result, which other orders of operations would round differently.
    return static_cast<double>(whole_seconds) + *seconds;
}

QString milliseconds_to_time(const QString &milliseconds)
{
    const auto value = read_number<quint64>(milliseconds);
    // A value of thousands of digits is named by its start and its length.
    constexpr qsizetype shown_digits = 20;
    if (!value)
        fail(u"Invalid milliseconds value: "_s
             + (milliseconds.size() <= shown_digits
                    ? milliseconds
                    : milliseconds.left(shown_digits) + u"\u2026 (%1 characters)"_s.arg(
                          milliseconds.size())));
    const quint64 total = *value;
    return QString::asprintf("%02llu:%02llu:%02llu.%03llu", total / 3'600'000, total / 60'000 % 60,
                             total / 1000 % 60, total % 1000);
}

} // namespace trimora
