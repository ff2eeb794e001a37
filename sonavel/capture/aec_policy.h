// Whether echo cancellation runs for a capture, and the word that says why.
#pragma once

#include <optional>
#include <string_view>

namespace sonavel {

// True when the trimmed, ASCII-lowered text is "1", "on", "yes" or "true".
bool aec_disabled_from_raw(std::optional<std::string_view> raw);

// The environment variable as text; absent when unset.
std::optional<std::string_view> env_text(const char* name);

struct AecPolicyInputs {
  bool disabled_by_env = false;        // VELMO_DISABLE_AEC
  bool disable_on_headphones = false;  // the effective headphones rule
  bool system_audio_wanted = true;     // mode is not "in_person"
  bool output_is_headphones = false;
};

struct AecPolicy {
  const char* word;
  bool aec_enabled;
};

// The first rule that applies decides.
AecPolicy choose_aec_policy(const AecPolicyInputs& inputs);

}  // namespace sonavel
