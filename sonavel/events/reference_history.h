// Recent system audio, oldest first, for the residual-echo search. Used as
// a vector that only grows at the back and shrinks at the front; dropping
// the oldest samples advances a start index instead of moving the rest, and
// the buffer is compacted once the dropped part is as long as the live one.
// It also remembers the sums of the blocks the search asks for, which stay
// valid while their samples stay: each block is summed once, not once per
// search and pair.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sonavel/common/sample_kernels.h"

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
    ++epoch_;
  }

  template <class It>
  void assign(It first, It last) {
    buffer_.assign(first, last);
    start_ = 0;
    end_position_ += buffer_.size();
    ++epoch_;
  }

  // Appends only: pos must be end().
  template <class It>
  void insert(const float* pos, It first, It last) {
    assert(pos == end());
    (void)pos;
    compact_if_half_dead();
    const size_t before = buffer_.size();
    buffer_.insert(buffer_.end(), first, last);
    end_position_ += buffer_.size() - before;
  }

  // Drops the oldest only: first must be begin().
  void erase(const float* first, const float* last) {
    assert(first == begin() && last >= first && last <= end());
    (void)first;
    start_ = static_cast<size_t>(last - buffer_.data());
  }

  // Drops all but the newest `keep` samples, as every user trims it.
  void keep_newest(size_t keep) {
    if (size() > keep) {
      erase(begin(), end() - keep);
    }
  }

  // sample_sums of the `step` samples ending `j * step` before the newest
  // (j * step + step <= size()). Not for concurrent use, like the rest of
  // the processor that owns it.
  SampleSums block_sums(size_t step, size_t j) const {
    const uint64_t end = end_position_ - j * step;
    CachedBlock& slot = cache_[(end / step) % kCachedBlocks];
    if (slot.end != end || slot.step != step || slot.epoch != epoch_) {
      slot = {end, step, epoch_, sample_sums(this->end() - (j + 1) * step, step)};
    }
    return slot.sums;
  }

 private:
  // Enough for the longest search (the whole history) in 5 ms blocks.
  static constexpr size_t kCachedBlocks = 128;
  struct CachedBlock {
    uint64_t end = UINT64_MAX;  // absolute position just after the block
    size_t step = 0;
    uint64_t epoch = 0;
    SampleSums sums;
  };

  void compact_if_half_dead() {
    if (start_ > 0 && start_ >= size()) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
  }

  std::vector<float> buffer_;
  size_t start_ = 0;
  uint64_t end_position_ = 0;  // samples ever appended (assign counts too)
  uint64_t epoch_ = 0;         // bumped when held samples are replaced
  mutable std::vector<CachedBlock> cache_ = std::vector<CachedBlock>(kCachedBlocks);
};

}  // namespace sonavel
