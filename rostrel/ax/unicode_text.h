// Unicode services over UTF-8 text: trimming, full lower-casing, letter and
// white-space classes, grapheme counts and ICU regular expressions. Labels
// from other applications arrive as UTF-8; invalid bytes count as neither
// letters nor white space.
#pragma once

#include <unicode/regex.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rostrel {

// Trims the Unicode White_Space characters (spaces, tabs, line and paragraph
// separators, newlines) from both ends.
std::string_view trimmedText(std::string_view text);

// The full Unicode lower-case mapping, independent of the user's locale.
std::string lowercasedText(std::string_view text);

// Whether some code point belongs to a letter category (Lu, Ll, Lt, Lm, Lo).
bool containsLetter(std::string_view text);

// User-perceived characters (extended grapheme clusters).
size_t graphemeCount(std::string_view text);

// Pieces of the text between runs of white space; empty pieces are dropped.
std::vector<std::string_view> whitespaceSeparatedWords(std::string_view text);

// Bytes 0x20 to 0x7E only. On such text a case-insensitive pattern made of
// ASCII letters matches exactly as an ASCII case-insensitive comparison does,
// which lets the hot parsing paths skip the regular-expression engine.
bool isPrintableAscii(std::string_view text);
bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix);
bool containsIgnoringAsciiCase(std::string_view text, std::string_view part);

// A compiled ICU pattern. A pattern that fails to compile matches nothing,
// so a faulty constant can only make evidence disappear, never appear.
class IcuRegex {
 public:
  enum Flags : uint32_t { kNone = 0, kCaseInsensitive = 1 };
  explicit IcuRegex(std::string_view pattern, uint32_t flags = kNone);
  ~IcuRegex();
  IcuRegex(const IcuRegex&) = delete;
  IcuRegex& operator=(const IcuRegex&) = delete;

  // The whole text matches.
  bool matchesWhole(std::string_view text) const;
  // Some part of the text matches.
  bool foundIn(std::string_view text) const;
  // The text of the first match, if any.
  std::optional<std::string> firstMatch(std::string_view text) const;
  // The text with its first match removed (unchanged without a match).
  std::string removingFirstMatch(std::string_view text) const;
  // The text with every match replaced by a literal replacement.
  std::string replacingAll(std::string_view text, std::string_view replacement) const;

 private:
  // [start, end) of the first `limit` matches, in UTF-16 units of input.
  std::vector<std::pair<int32_t, int32_t>> matchRanges(const icu::UnicodeString& input,
                                                       size_t limit) const;

  std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace rostrel
