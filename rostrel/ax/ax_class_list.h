// The class names of a page element. A snapshot holds thousands of these and
// most are a few short words, so the list is one text rather than a vector of
// strings: a short list lives in the text's inline buffer and costs no
// allocation, and a class list read from the page is kept as the page gave it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rostrel {

class AXClassList {
 public:
  // Walks the words in order, each as a view into the list.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = const std::string_view&;

    const_iterator() = default;
    reference operator*() const { return word_; }
    pointer operator->() const { return &word_; }
    const_iterator& operator++() {
      advance();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      advance();
      return before;
    }
    // Iterators of one list meet at the same word; the end has no word.
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.word_.data() == b.word_.data() && a.word_.size() == b.word_.size() &&
             a.atEnd_ == b.atEnd_;
    }

   private:
    friend class AXClassList;
    const_iterator(const char* at, const char* end, bool spaced)
        : at_(at), end_(end), spaced_(spaced) {
      advance();
    }
    void advance();

    const char* at_ = nullptr;   // where the next word starts its search
    const char* end_ = nullptr;  // end of the list's text
    bool spaced_ = true;
    bool atEnd_ = true;
    std::string_view word_;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;

  AXClassList() = default;
  AXClassList(std::initializer_list<std::string_view> words) { assign(words); }
  // Implicit, so a node built by hand takes its classes from a list of words.
  AXClassList(const std::vector<std::string>& words) { assign(words); }

  // A class text as pages give it: words separated by white space, empty
  // pieces dropped. The text is kept, not copied.
  static AXClassList fromText(std::string text) {
    AXClassList list;
    list.assignText(std::move(text));
    return list;
  }
  // Makes this the list of a class text, taking the text over: a snapshot
  // reader fills each node's list in place, without moving it again.
  void assignText(std::string&& text) {
    text_ = std::move(text);
    seen_ = spacedWordBits(text_);
    spaced_ = true;
  }

  const_iterator begin() const {
    return const_iterator(text_.data(), text_.data() + text_.size(), spaced_);
  }
  const_iterator end() const {
    const char* stop = text_.data() + text_.size();
    const_iterator it;
    it.at_ = stop;
    it.end_ = stop;
    it.spaced_ = spaced_;
    return it;
  }
  bool empty() const { return begin() == end(); }
  size_t size() const { return static_cast<size_t>(std::distance(begin(), end())); }
  bool contains(std::string_view word) const { return (seen_ & wordBit(word)) != 0 && holds(word); }

  void push_back(std::string_view word);
  std::vector<std::string> words() const { return {begin(), end()}; }

  // Lists are equal when their words are, however each is held.
  friend bool operator==(const AXClassList& a, const AXClassList& b);
  friend bool operator==(const AXClassList& a, const std::vector<std::string>& b);

 private:
  template <typename Words>
  void assign(const Words& words) {
    for (const auto& word : words) {
      push_back(word);
    }
  }
  static uint32_t spacedWordBits(std::string_view text);
  bool holds(std::string_view word) const;  // contains, past the quick test
  // Turns a spaced text into the exact form, word by word.
  void makeExact();

  // One of 32 bits for a word, from its length and outer letters. Parsers
  // ask every node for a class it seldom has: a clear bit answers at once.
  static uint32_t wordBit(std::string_view word) {
    const size_t mix = word.empty()
                           ? 0
                           : word.size() * 7 + static_cast<unsigned char>(word.front()) * 3 +
                                 static_cast<unsigned char>(word.back());
    return uint32_t{1} << (mix & 31);
  }

  // Spaced: the page's text, split on white space when read. Exact: each word
  // behind its length (seven bits a byte, low bits first), so a word may hold
  // white space or be empty, as an array of texts from the platform can.
  std::string text_;
  uint32_t seen_ = 0;  // the bits of the words held
  bool spaced_ = true;
};

// White space as the C locale classifies it, which is the locale we run in:
// space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool isClassListWhiteSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

inline void AXClassList::const_iterator::advance() {
  if (spaced_) {
    while (at_ != end_ && isClassListWhiteSpace(*at_)) {
      ++at_;
    }
    if (at_ == end_) {
      atEnd_ = true;
      word_ = {};
      return;
    }
    const char* word = at_;
    while (at_ != end_ && !isClassListWhiteSpace(*at_)) {
      ++at_;
    }
    atEnd_ = false;
    word_ = std::string_view(word, static_cast<size_t>(at_ - word));
    return;
  }
  if (at_ == end_) {
    atEnd_ = true;
    word_ = {};
    return;
  }
  size_t length = 0;
  for (unsigned shift = 0; at_ != end_; shift += 7) {
    const auto byte = static_cast<uint8_t>(*at_++);
    length |= static_cast<size_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      break;
    }
  }
  atEnd_ = false;
  word_ = std::string_view(at_, length);
  at_ += length;
}

std::ostream& operator<<(std::ostream& out, const AXClassList& list);

}  // namespace rostrel
