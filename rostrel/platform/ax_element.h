// An opaque reference to a user-interface object of another process. Two
// references to the same object compare equal and hash alike; the backend
// that handed it out is the only one that can read through it.
#pragma once

#include <cstdint>
#include <functional>

namespace rostrel {

struct AXElement {
  uint64_t token = 0;  // backend-defined; 0 is never a valid element
  friend bool operator==(const AXElement&, const AXElement&) = default;
};

// A rectangle in screen points: origin and size.
struct AXRect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const AXRect&, const AXRect&) = default;
};

}  // namespace rostrel

template <>
struct std::hash<rostrel::AXElement> {
  size_t operator()(const rostrel::AXElement& e) const noexcept {
    return std::hash<uint64_t>{}(e.token);
  }
};
