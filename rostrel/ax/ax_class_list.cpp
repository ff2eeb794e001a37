#include "rostrel/ax/ax_class_list.h"

#include <algorithm>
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

}  // namespace

// Every node's class list goes through here once, so it is one pass that
// looks at each byte once and keeps only each word's length and outer letters.
uint32_t AXClassList::spacedWordBits(std::string_view text) {
  uint32_t bits = 0;
  const char* at = text.data();
  const char* const stop = at + text.size();
  const char* start = nullptr;  // of the word being read
  for (; at != stop; ++at) {
    if (!isClassListWhiteSpace(*at)) {
      start = start ? start : at;
    } else if (start) {
      bits |= wordBit(std::string_view(start, static_cast<size_t>(at - start)));
      start = nullptr;
    }
  }
  if (start) {
    bits |= wordBit(std::string_view(start, static_cast<size_t>(stop - start)));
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
