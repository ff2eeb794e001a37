#include "rostrel/meet/meet_ending.h"

#include <array>
#include <set>

#include "rostrel/ax/unicode_text.h"
#include "rostrel/meet/meet_page.h"
#include "rostrel/meet/url_components.h"

namespace rostrel {
namespace {

constexpr std::array<std::string_view, 4> kDepartureHeadings = {
    "you left the meeting", "you've left the meeting", "the meeting has ended",
    "you've been removed from the meeting"};
constexpr std::string_view kRejoin = "rejoin";
constexpr std::string_view kReturnHome = "return to home screen";

std::vector<const std::string*> nodeTexts(const AXNode& node) {
  std::vector<const std::string*> texts;
  for (const auto* text : {&node.title, &node.description, &node.value}) {
    if (*text) {
      texts.push_back(&**text);
    }
  }
  return texts;
}

// Headings are written with a typographic apostrophe as often as a plain one.
std::string headingForm(std::string_view text) {
  std::string lowered = lowercasedText(trimmedText(text));
  std::string out;
  constexpr std::string_view kRightQuote = "\u2019";
  for (size_t i = 0; i < lowered.size();) {
    if (lowered.compare(i, kRightQuote.size(), kRightQuote) == 0) {
      out.push_back('\'');
      i += kRightQuote.size();
    } else {
      out.push_back(lowered[i++]);
    }
  }
  return out;
}

}  // namespace

bool isEndedMeetMeeting(const AXNode& root) {
  if (!root.isComplete || isLiveMeeting(root) || isMeetPictureInPicture(root)) {
    return false;
  }
  std::set<std::string, std::less<>> buttons;
  bool departureHeading = false;
  std::vector<const AXNode*> stack{&root};
  while (!stack.empty()) {
    const AXNode* node = stack.back();
    stack.pop_back();
    if (node->role == "AXButton") {
      for (const std::string* text : nodeTexts(*node)) {
        buttons.insert(lowercasedText(trimmedText(*text)));
      }
    } else if (node->role == "AXHeading") {
      for (const std::string* text : nodeTexts(*node)) {
        std::string form = headingForm(*text);
        departureHeading |= std::find(kDepartureHeadings.begin(), kDepartureHeadings.end(), form) !=
                            kDepartureHeadings.end();
      }
    }
    for (const AXNode& child : node->children) {
      stack.push_back(&child);
    }
  }
  bool rejoin = buttons.count(kRejoin) != 0;
  bool home = buttons.count(kReturnHome) != 0;
  if (rejoin && home) {
    return true;
  }
  return departureHeading && (rejoin || home);
}

bool meetDocumentNavigatedAway(std::string_view documentUrl, std::string_view meetingUrl) {
  if (std::optional<std::string> canonical = normalizedMeetUrl(documentUrl)) {
    return *canonical != meetingUrl;
  }
  std::optional<UrlComponents> url = parseUrlComponents(documentUrl);
  if (!url || !url->scheme) {
    return false;
  }
  if (*url->scheme != "https") {
    return true;
  }
  if (!url->host || *url->host != GOOGLE_MEET_WEB_HOST) {
    return true;
  }
  return false;
}

}  // namespace rostrel
