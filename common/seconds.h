#pragma once

#include <QString>

namespace trimora {

// The shortest decimal text that reads back as the same double, with at least one
// digit after the point: 0.0, 66.5, 29.97, 74.0.
QString format_seconds(double seconds);

} // namespace trimora
