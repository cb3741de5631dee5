#pragma once

#include <QString>

#include <optional>

namespace trimora {

// The digits of the first position paragraph of the player's variables page that holds
// nothing but ASCII digits: the playback position in milliseconds.
std::optional<QString> parse_position_digits(const QString &page);

// The trimmed text of the first state paragraph that holds at least one character and
// no markup; nothing when there is none or it is blank. "2" means playing, "1" paused.
std::optional<QString> parse_state(const QString &page);

} // namespace trimora
