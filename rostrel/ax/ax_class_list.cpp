#include "rostrel/ax/ax_class_list.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <ostream>

namespace rostrel {
namespace {

void appendExact(std::string& text, std::string_view word) {
  size_t length = word.size();
  do {
    const auto low = static_cast<uint8_t>(length & 0x7f);
    length >>= 7;
    text.push_back(static_cast<char>(length ? low | 0x80 : low));
  } while (length);
  text.append(word);
}

bool fitsSpaced(std::string_view word) {
  return !word.empty() && std::none_of(word.begin(), word.end(), isClassListWhiteSpace);
}

// Visits each white-space separated word of a spaced list until the visitor returns true.
template <typename Visit>
bool anySpacedWord(std::string_view text, Visit visit) {
  const char* at = text.data();
  const char* stop = at + text.size();
  while (at != stop) {
    if (isClassListWhiteSpace(*at)) {
      ++at;
      continue;
    }
    const char* start = at;
    while (at != stop && !isClassListWhiteSpace(*at)) {
      ++at;
    }
    if (visit(std::string_view(start, static_cast<size_t>(at - start)))) {
      return true;
    }
  }
  return false;
}

constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// The high bit of each byte of `chunk` that is at least `bound` (below 0x80).
// Each byte is tested on its own: no sum reaches the byte above it.
constexpr uint64_t bytesAtLeast(uint64_t lowBits, unsigned bound) {
  return (lowBits + (0x80 - bound) * kEveryByte) & kHighBits;
}

// One bit per byte of an eight-byte chunk, set where the byte is white space.
constexpr unsigned whiteSpaceBits(uint64_t chunk) {
  const uint64_t low = chunk & ~kHighBits;
  const uint64_t ascii = ~chunk & kHighBits;
  const uint64_t controls = bytesAtLeast(low, '\t') & ~bytesAtLeast(low, '\r' + 1);
  const uint64_t blanks = bytesAtLeast(low, ' ') & ~bytesAtLeast(low, ' ' + 1);
  // Shifted down, byte i's flag is bit 8i; the product moves it to bit 56 + i. No two partial
  // products meet, so nothing carries.
  return static_cast<unsigned>((((controls | blanks) & ascii) >> 7) * 0x0102040810204080ull >> 56);
}

}  // namespace

// Every node's class list goes through here once, so the text is looked at
// eight bytes at a time: a bit per byte marks the bytes of words, and each
// run of set bits is a word.
uint32_t AXClassList::spacedWordBits(std::string_view text) {
  uint32_t bits = 0;
  const size_t size = text.size();
  if (size <= 8 || size > 64 || std::endian::native != std::endian::little) {
    // One pass over the bytes: as quick for a short text, and good for any.
    const char* start = nullptr;  // of the word being read
    for (const char* at = text.data(); at != text.data() + size; ++at) {
      if (!isClassListWhiteSpace(*at)) {
        start = start ? start : at;
      } else if (start) {
        bits |= wordBit(std::string_view(start, static_cast<size_t>(at - start)));
        start = nullptr;
      }
    }
    return start ? bits | wordBit(std::string_view(start,
                                                   static_cast<size_t>(text.data() + size - start)))
                 : bits;
  }
  uint64_t words = 0;  // a set bit per byte that belongs to a word
  size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, text.data() + at, 8);
    words |= static_cast<uint64_t>(~whiteSpaceBits(chunk) & 0xFFu) << at;
  }
  if (at < size) {
    uint64_t chunk = 0x2020202020202020ull;  // past the end: blanks
    std::memcpy(&chunk, text.data() + at, size - at);
    words |= static_cast<uint64_t>(~whiteSpaceBits(chunk) & 0xFFu) << at;
  }
  // A word starts at a set bit whose lower neighbour is clear and ends at one
  // whose upper neighbour is clear; the n-th start and the n-th end belong together.
  uint64_t starts = words & ~(words << 1);
  uint64_t ends = words & ~(words >> 1);
  while (starts != 0) {
    const auto first = static_cast<size_t>(std::countr_zero(starts));
    const auto last = static_cast<size_t>(std::countr_zero(ends));
    bits |= wordBit(std::string_view(text.data() + first, last - first + 1));
    starts &= starts - 1;
    ends &= ends - 1;
  }
  return bits;
}

bool AXClassList::holds(std::string_view word) const {
  if (!spaced_) {
    return std::find(begin(), end(), word) != end();
  }
  // The text is scanned once. A word holding white space (or none at all) is never one of a
  // spaced list's words.
  return anySpacedWord(text_, [word](std::string_view candidate) { return candidate == word; });
}

void AXClassList::push_back(std::string_view word) {
  seen_ |= wordBit(word);
  if (spaced_ && fitsSpaced(word)) {
    if (!text_.empty()) {
      text_.push_back(' ');
    }
    text_.append(word);
    return;
  }
  makeExact();
  appendExact(text_, word);
}

void AXClassList::makeExact() {
  if (!spaced_) {
    return;
  }
  std::string exact;
  for (std::string_view word : *this) {
    appendExact(exact, word);
  }
  text_ = std::move(exact);
  spaced_ = false;
}

bool operator==(const AXClassList& a, const AXClassList& b) {
  if (a.spaced_ == b.spaced_ && a.text_ == b.text_) {
    return true;
  }
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const AXClassList& a, const std::vector<std::string>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::ostream& operator<<(std::ostream& out, const AXClassList& list) {
  out << '[';
  bool first = true;
  for (std::string_view word : list) {
    out << (first ? "\"" : ", \"") << word << '"';
    first = false;
  }
  return out << ']';
}

}  // namespace rostrel
