// Conversions from numbers read out of font data (doubles) to integers, which are undefined
// behaviour in C++ when the value is out of the integer's range or not finite.
#pragma once

#include <cmath>
#include <limits>
#include <optional>

namespace cindral {

// The value truncated toward zero, when that fits in T.
template <class T>
std::optional<T> to_integer(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  double t = std::trunc(v);
  // both bounds are exact powers of two (or zero) as doubles
  if (t < static_cast<double>(std::numeric_limits<T>::min()) ||
      t >= 2.0 * (static_cast<double>(std::numeric_limits<T>::max() / 2 + 1)))
    return std::nullopt;
  return static_cast<T>(t);
}

}  // namespace cindral
