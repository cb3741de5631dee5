#pragma once

#include <QString>

namespace trimora {

// The shortest decimal text that reads back as the same double, with at least one
// digit after the point: 0.0, 66.5, 29.97, 74.0.
QString format_seconds(double seconds);

// The value with exactly `decimals` digits after the point, rounded from the double's
// exact value with halves to even, as printf's "%.2f" does: 0.125 gives "0.12".
QString format_fixed(double value, int decimals);

} // namespace trimora
