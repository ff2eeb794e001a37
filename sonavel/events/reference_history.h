// Recent system audio, oldest first, for the residual-echo search. Used as
// a vector that only grows at the back and shrinks at the front; dropping
// the oldest samples advances a start index instead of moving the rest, and
// the buffer is compacted once the dropped part is as long as the live one.
#pragma once

#include <cassert>
#include <cstddef>
#include <vector>

namespace sonavel {

class ReferenceHistory {
 public:
  size_t size() const { return buffer_.size() - start_; }
  bool empty() const { return size() == 0; }
  const float* data() const { return buffer_.data() + start_; }
  const float* begin() const { return data(); }
  const float* end() const { return buffer_.data() + buffer_.size(); }
  float operator[](size_t i) const { return data()[i]; }

  void clear() {
    buffer_.clear();
    start_ = 0;
  }

  template <class It>
  void assign(It first, It last) {
    buffer_.assign(first, last);
    start_ = 0;
  }

  // Appends only: pos must be end().
  template <class It>
  void insert(const float* pos, It first, It last) {
    assert(pos == end());
    (void)pos;
    compact_if_half_dead();
    buffer_.insert(buffer_.end(), first, last);
  }

  // Drops the oldest only: first must be begin().
  void erase(const float* first, const float* last) {
    assert(first == begin() && last >= first && last <= end());
    (void)first;
    start_ = static_cast<size_t>(last - buffer_.data());
  }

 private:
  void compact_if_half_dead() {
    if (start_ > 0 && start_ >= size()) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
  }

  std::vector<float> buffer_;
  size_t start_ = 0;
};

}  // namespace sonavel
