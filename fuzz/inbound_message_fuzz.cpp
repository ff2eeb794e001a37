// Arbitrary frames from the host must decode or be refused, never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rostrel/core/bridge_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  using rostrel::WebSocketFrame;
  // The first byte picks the frame kind, so both text and binary paths run.
  WebSocketFrame frame{data[0] & 1 ? WebSocketFrame::Kind::binary : WebSocketFrame::Kind::text,
                       std::string(reinterpret_cast<const char*>(data + 1), size - 1)};
  auto message = rostrel::inboundMessage(frame);
  auto type = rostrel::inboundMessageType(frame);
  if (message && (!type || *type != message->type)) {
    __builtin_trap();  // a decodable message must report the same type
  }
  return 0;
}
