#include "player/mpc_page.h"

#include <QLatin1StringView>
#include <QStringView>

namespace trimora {

// Plain searches rather than regular expressions: the poller parses pages on its own
// thread and must need no object that the program destroys when it ends.
namespace {

constexpr QLatin1StringView paragraph_end("</p>");

// The content of the first paragraph opened by `open` whose content is one or more
// characters that `fits` accepts and is followed directly by the paragraph's end.
template <typename Fits>
std::optional<QStringView> first_fitting(QStringView page, QLatin1StringView open, Fits fits)
{
    for (qsizetype at = page.indexOf(open); at >= 0; at = page.indexOf(open, at + 1)) {
        const qsizetype from = at + open.size();
        qsizetype to = from;
        while (to < page.size() && fits(page[to]))
            ++to;
        if (to > from && page.sliced(to).startsWith(paragraph_end))
            return page.sliced(from, to - from);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> parse_position_digits(const QString &page)
{
    // ASCII digits only: QChar::isDigit would also take digits of other scripts.
    const auto digits = first_fitting(page, QLatin1StringView(R"(<p id="position">)"),
                                      [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!digits)
        return std::nullopt;
    return digits->toString();
}

std::optional<QString> parse_state(const QString &page)
{
    // Anything but markup, line breaks included, so a state split over lines still fits.
    const auto text = first_fitting(page, QLatin1StringView(R"(<p id="state">)"),
                                    [](QChar c) { return c != u'<'; });
    if (!text)
        return std::nullopt;
    QString state = text->trimmed().toString();
    if (state.isEmpty())
        return std::nullopt;
    return state;
}

} // namespace trimora
