#include "calendry/conference_data.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "calendry/text.h"
#include "calendry/url_parts.h"

namespace calendry {

namespace {

// Punctuation around a link in running text, and the brackets and quotes (ASCII or typographic)
// that wrap one.
constexpr std::string_view TRIMMED[] = {".",  ",", ";",      ")",      "]",      "}",     "'",
                                        "\"", "*", "\u201d", "\u2019", "\u00bb", "\u203a"};

// HTML escapes that end a link written in markup; "&amp;" stands for "&" inside it.
constexpr std::string_view ENDING_ESCAPES[] = {"&gt;", "&lt;", "&quot;", "&#39;", "&apos;"};

std::string cleanedLink(std::string_view link) {
  for (std::string_view escape : ENDING_ESCAPES) {
    link = link.substr(0, link.find(escape));
  }
  bool trimmed = true;
  while (trimmed && !link.empty()) {
    trimmed = false;
    for (std::string_view end : TRIMMED) {
      if (link.ends_with(end)) {
        link.remove_suffix(end.size());
        trimmed = true;
      }
      if (link.starts_with(end)) {
        link.remove_prefix(end.size());
        trimmed = true;
      }
    }
  }
  std::string result(link);
  for (size_t at = result.find("&amp;"); at != result.npos; at = result.find("&amp;", at + 1)) {
    result.replace(at, 5, "&");
  }
  return result;
}

bool startsWithScheme(std::string_view text) {
  std::string head = lowercaseAscii(std::string(text.substr(0, 8)));
  return head.starts_with("http://") || head.starts_with("https://");
}

// Locations list several links joined by a comma or semicolon without a blank; the pattern takes
// them as one. A link never needs a second scheme right after such a separator.
std::vector<std::string_view> separateJoinedLinks(std::string_view match) {
  std::vector<std::string_view> links;
  size_t begin = 0;
  for (size_t at = match.find_first_of(",;"); at != match.npos;
       at = match.find_first_of(",;", at + 1)) {
    if (startsWithScheme(match.substr(at + 1))) {
      links.push_back(match.substr(begin, at - begin));
      begin = at + 1;
    }
  }
  links.push_back(match.substr(begin));
  return links;
}

// Every match of the link pattern, in order. ICU so that \s covers Unicode white space.
std::vector<std::string> linkMatches(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  static const std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8("https?://[^\\s<>\"]+"), UREGEX_CASE_INSENSITIVE, status));
  std::vector<std::string> matches;
  if (!pattern) {
    return matches;
  }
  status = U_ZERO_ERROR;
  icu::UnicodeString unicodeText = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(unicodeText, status));
  while (U_SUCCESS(status) && matcher->find(status)) {
    std::string match;
    matcher->group(status).toUTF8String(match);
    matches.push_back(std::move(match));
  }
  return matches;
}

}  // namespace

bool isMeetingUrl(std::string_view text) {
  auto parts = splitUrl(text);
  if (!parts || !parts->host) {
    return false;
  }
  std::string host = lowercaseAscii(*parts->host);
  return std::any_of(MEETING_DOMAIN_FRAGMENTS.begin(), MEETING_DOMAIN_FRAGMENTS.end(),
                     [&](std::string_view fragment) { return host.find(fragment) != host.npos; });
}

std::optional<ConferenceDataPayload> conferenceDataFrom(
    const std::vector<std::optional<std::string>>& texts) {
  std::string joined;
  for (const auto& text : texts) {
    if (!text) {
      continue;
    }
    if (!joined.empty()) {
      joined += ' ';
    }
    joined += *text;
  }
  ConferenceDataPayload data;
  for (const std::string& match : linkMatches(joined)) {
    for (std::string_view part : separateJoinedLinks(match)) {
      std::string link = cleanedLink(part);
      bool seen = std::any_of(data.entryPoints.begin(), data.entryPoints.end(),
                              [&](const auto& entry) { return entry.uri == link; });
      if (!seen && isMeetingUrl(link)) {
        data.entryPoints.push_back({"video", link});
      }
    }
  }
  if (data.entryPoints.empty()) {
    return std::nullopt;
  }
  return data;
}

}  // namespace calendry
