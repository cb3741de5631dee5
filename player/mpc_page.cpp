#include "player/mpc_page.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace trimora {

std::optional<QString> parse_position_digits(const QString &page)
{
    // [0-9] rather than \d, which would also take digits of other scripts.
    static const QRegularExpression pattern(uR"(<p id="position">([0-9]+)</p>)"_s);
    const QRegularExpressionMatch match = pattern.match(page);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

std::optional<QString> parse_state(const QString &page)
{
    // A negated class also takes line breaks, so a state split over lines still fits.
    static const QRegularExpression pattern(uR"(<p id="state">([^<]+)</p>)"_s);
    const QRegularExpressionMatch match = pattern.match(page);
    if (!match.hasMatch())
        return std::nullopt;
    QString state = match.captured(1).trimmed();
    if (state.isEmpty())
        return std::nullopt;
    return state;
}

} // namespace trimora
