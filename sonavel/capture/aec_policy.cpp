#include "sonavel/capture/aec_policy.h"

#include <cstdlib>
#include <string>

namespace sonavel {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

bool aec_disabled_from_raw(std::optional<std::string_view> raw) {
  if (!raw) {
    return false;
  }
  std::string_view text = *raw;
  while (!text.empty() && is_blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_blank(text.back())) {
    text.remove_suffix(1);
  }
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lowered == "1" || lowered == "on" || lowered == "yes" || lowered == "true";
}

std::optional<std::string_view> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) {
    return std::nullopt;
  }
  return std::string_view(value);
}

AecPolicy choose_aec_policy(const AecPolicyInputs& inputs) {
  if (inputs.disabled_by_env) {
    return {"disabled-by-env", false};
  }
  if (inputs.disable_on_headphones && inputs.output_is_headphones) {
    return {"disabled-for-headphones", false};
  }
  if (!inputs.system_audio_wanted) {
    return {"enabled-in-person-silent-reference", true};
  }
  if (inputs.output_is_headphones) {
    return {"enabled-for-headphones", true};
  }
  return {"enabled-for-speaker-route", true};
}

}  // namespace sonavel
