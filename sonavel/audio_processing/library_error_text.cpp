#include "sonavel/audio_processing/library_error_text.h"

namespace sonavel {

std::string library_error_text(int code) {
  const char* name = "unknown error";
  switch (code) {
    case -1:
      name = "unspecified error";
      break;
    case -2:
      name = "creation failed";
      break;
    case -3:
      name = "unsupported component";
      break;
    case -4:
      name = "unsupported function";
      break;
    case -5:
      name = "null pointer";
      break;
    case -6:
      name = "bad parameter";
      break;
    case -7:
      name = "bad sample rate";
      break;
    case -8:
      name = "bad data length";
      break;
    case -9:
      name = "bad number of channels";
      break;
    case -10:
      name = "file error";
      break;
    case -11:
      name = "stream parameter not set";
      break;
    case -12:
      name = "not enabled";
      break;
    case LIBRARY_BAD_STREAM_PARAMETER_WARNING:
      name = "bad stream parameter";
      break;
    default:
      break;
  }
  return std::string(name) + " (" + std::to_string(code) + ")";
}

}  // namespace sonavel
