// The set of elements one snapshot has admitted. A snapshot admits up to
// thousands of elements and asks about each once or twice, so the set keeps
// the tokens in one open-addressed array: no allocation per element, and a
// lookup usually touches a single cache line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rostrel/platform/ax_element.h"

namespace rostrel {

class AXElementSet {
 public:
  bool contains(AXElement element) const {
    if (element.token == kEmpty) {
      return holdsEmptyToken_;
    }
    if (slots_.empty()) {
      return false;
    }
    return slots_[probe(element.token)] == element.token;
  }

  // Adds the element; false when it was already there.
  bool insert(AXElement element) {
    if (element.token == kEmpty) {
      // Token 0 names no element, but the set still answers for it honestly.
      if (holdsEmptyToken_) {
        return false;
      }
      holdsEmptyToken_ = true;
      ++size_;
      return true;
    }
    if ((size_ + 1) * 2 > slots_.size()) {
      grow();
    }
    uint64_t& slot = slots_[probe(element.token)];
    if (slot == element.token) {
      return false;
    }
    slot = element.token;
    ++size_;
    return true;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  static constexpr uint64_t kEmpty = 0;  // marks a free slot
  static constexpr size_t kInitialSlots = 64;

  // The slot holding `token`, or the free slot where it belongs. Tokens are
  // often consecutive, so they are spread by a multiplicative hash first.
  size_t probe(uint64_t token) const {
    size_t mask = slots_.size() - 1;
    size_t at = static_cast<size_t>((token * 0x9E3779B97F4A7C15ull) >> shift_);
    while (slots_[at] != kEmpty && slots_[at] != token) {
      at = (at + 1) & mask;
    }
    return at;
  }

  // Grows the array fourfold (it is kept at most half full) and places every
  // token anew: a page snapshot admits thousands of elements, and growing in
  // bigger steps places each of them again fewer times on the way.
  void grow() {
    std::vector<uint64_t> old = std::move(slots_);
    size_t capacity = old.empty() ? kInitialSlots : old.size() * 4;
    slots_.assign(capacity, kEmpty);
    shift_ = 64;
    for (size_t c = capacity; c > 1; c >>= 1) {
      --shift_;
    }
    for (uint64_t token : old) {
      if (token != kEmpty) {
        slots_[probe(token)] = token;
      }
    }
  }

  std::vector<uint64_t> slots_;  // a power of two in size
  unsigned shift_ = 64;          // 64 - log2(slots_.size())
  size_t size_ = 0;              // including token 0 when held
  bool holdsEmptyToken_ = false;
};

}  // namespace rostrel
