#include "rostrel/core/constants.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace rostrel {

std::optional<bool> accessibilityTrustedForSelfTest;

const icu::RegexPattern* zoomVideoDescriptor() {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(kZoomVideoDescriptorPattern.data(), kZoomVideoDescriptorPattern.size()));
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(source, UREGEX_CASE_INSENSITIVE, parseError, status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
  }();
  return pattern.get();
}

}  // namespace rostrel
