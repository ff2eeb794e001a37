#include "rostrel/ax/participant_names.h"

#include <array>
#include <cstdint>
#include <deque>
#include <utility>

#include "rostrel/ax/unicode_text.h"
#include "rostrel/core/constants.h"

namespace rostrel {
namespace {

constexpr std::string_view kSpeakingSuffix = " is speaking";
constexpr std::string_view kSelfSuffix = "(you)";
constexpr size_t kMaximumNameCharacters = 80;
constexpr size_t kMaximumNameWords = 8;

// Interface text that can never be a person's name, found anywhere in a label.
constexpr std::array<std::string_view, 27> kDisqualifyingPhrases = {"google meet",
                                                                    "meeting",
                                                                    "participant",
                                                                    "microphone",
                                                                    "camera",
                                                                    "captions",
                                                                    "more options",
                                                                    "present now",
                                                                    "leave call",
                                                                    "call controls",
                                                                    "pin ",
                                                                    "unpin ",
                                                                    "click to",
                                                                    "your own",
                                                                    "others might",
                                                                    "turn on",
                                                                    "turn off",
                                                                    "share screen",
                                                                    "raise hand",
                                                                    "send a reaction",
                                                                    "meeting tools",
                                                                    "chat with everyone",
                                                                    "your presentation",
                                                                    "audio settings",
                                                                    "in call",
                                                                    "contributors",
                                                                    "network strength"};

const IcuRegex& speakingSuffixPattern() {
  static const IcuRegex pattern(" is speaking$", IcuRegex::kCaseInsensitive);
  return pattern;
}

const IcuRegex& selfSuffixPattern() {
  static const IcuRegex pattern("\\s*\\(You\\)\\s*$", IcuRegex::kCaseInsensitive);
  return pattern;
}

std::string withoutSpeakingSuffix(std::string_view text) {
  if (!isPrintableAscii(text))
    return speakingSuffixPattern().removingFirstMatch(text);
  if (endsWithIgnoringAsciiCase(text, kSpeakingSuffix)) {
    text.remove_suffix(kSpeakingSuffix.size());
  }
  return std::string(text);
}

std::string withoutSelfSuffix(std::string_view text) {
  if (!isPrintableAscii(text))
    return selfSuffixPattern().removingFirstMatch(text);
  // On printable ASCII the only white space is the blank.
  std::string_view rest = text.substr(0, text.find_last_not_of(' ') + 1);
  if (!endsWithIgnoringAsciiCase(rest, kSelfSuffix))
    return std::string(text);
  rest.remove_suffix(kSelfSuffix.size());
  return std::string(rest.substr(0, rest.find_last_not_of(' ') + 1));
}

}  // namespace

std::optional<std::string> normalizedName(std::string_view text) {
  const std::string withoutSpeaking = withoutSpeakingSuffix(trimmedText(text));
  const std::string withoutSelf = withoutSelfSuffix(withoutSpeaking);
  const std::string_view cleaned = trimmedText(withoutSelf);
  if (cleaned.empty())
    return std::nullopt;
  return std::string(cleaned);
}

std::string stableHash(std::string_view text) {
  uint64_t hash = 5381;
  for (unsigned char byte : text)
    hash = hash * 33 + byte;
  constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[hash % 36]);
    hash /= 36;
  } while (hash != 0);
  return digits;
}

std::string prefixedTileId(std::string_view prefix, std::string_view name) {
  return std::string(prefix) + stableHash(lowercasedText(name));
}

std::string tileId(std::string_view name) {
  return prefixedTileId(MEET_TILE_ID_PREFIX, name);
}

std::string teamsTileId(std::string_view name) {
  return prefixedTileId(TEAMS_TILE_ID_PREFIX, name);
}

std::string zoomTileId(std::string_view name) {
  return prefixedTileId(ZOOM_TILE_ID_PREFIX, name);
}

bool isPlausibleName(std::string_view text) {
  const std::string_view trimmed = trimmedText(text);
  const std::string lower = lowercasedText(trimmed);
  if (lower == "speaking" || lower == "active speaker")
    return false;
  if (trimmed.empty())
    return false;
  // Graphemes never outnumber bytes, so short texts need no segmentation.
  if (trimmed.size() > kMaximumNameCharacters && graphemeCount(trimmed) > kMaximumNameCharacters) {
    return false;
  }
  if (!containsLetter(trimmed))
    return false;
  if (whitespaceSeparatedWords(trimmed).size() > kMaximumNameWords)
    return false;
  for (std::string_view phrase : kDisqualifyingPhrases) {
    if (lower.find(phrase) != std::string::npos)
      return false;
  }
  return true;
}

std::set<std::string> names(const AXNode& root, int maximumDepth) {
  std::set<std::string> found;
  std::optional<std::string> fallback;
  std::deque<std::pair<const AXNode*, int>> queue = {{&root, 0}};
  while (!queue.empty()) {
    const auto [node, depth] = queue.front();
    queue.pop_front();
    if (node->value && node->role == "AXStaticText") {
      auto name = normalizedName(*node->value);
      if (name && isPlausibleName(*name))
        found.insert(std::move(*name));
    }
    // The fallback only counts while no text names anyone, and most nodes
    // carry no label: either settles it before the role.
    const bool labelled = node->title || node->description || node->value;
    if (!fallback && found.empty() && labelled &&
        !ignoredNameRoles.contains(std::string_view(node->role ? *node->role : ""))) {
      for (const auto* label : {&node->title, &node->description, &node->value}) {
        if (!*label)
          continue;
        auto name = normalizedName(**label);
        if (name && isPlausibleName(*name)) {
          fallback = std::move(name);
          break;
        }
      }
    }
    if (depth < maximumDepth) {
      for (const auto& child : node->children)
        queue.emplace_back(&child, depth + 1);
    }
  }
  if (!found.empty())
    return found;
  if (fallback)
    return {std::move(*fallback)};
  return {};
}

}  // namespace rostrel
