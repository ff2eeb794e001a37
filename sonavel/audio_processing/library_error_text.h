// Both generations of the audio-processing library report failures as the
// same negative codes; this names them.
#pragma once

#include <string>

namespace sonavel {

std::string library_error_text(int code);

// A warning code: the call succeeded but clamped a parameter.
inline constexpr int LIBRARY_BAD_STREAM_PARAMETER_WARNING = -13;

}  // namespace sonavel
