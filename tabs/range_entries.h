#pragma once

#include "common/time_range.h"

#include <QStringList>

#include <vector>

namespace trimora {

// The ranges of a range list's entries ("start - end"), in list order, skipping any entry
// that does not split into exactly two pieces. Throws as time_to_seconds does.
std::vector<TimeRange> ranges_of_entries(const QStringList &entries);

} // namespace trimora
