// The WebSocket client as the bridge helper sees it: connection attempts
// ("tasks") named by an identity that every callback carries back, so the
// helper can ignore callbacks of a task it has replaced. Callbacks may run on
// any thread; the helper hops to its own loop before touching state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "rostrel/core/bridge_messages.h"

namespace rostrel {

using BridgeTaskId = uint64_t;

inline constexpr uint16_t kCloseGoingAway = 1001;

struct BridgeConnectRequest {
  std::string url;
  // One extra header on the opening handshake.
  std::string headerName;
  std::string headerValue;
  // Limit for reaching the server and completing the handshake.
  double timeoutSeconds = 60.0;
};

class BridgeSocket {
 public:
  using OpenHandler = std::function<void(BridgeTaskId)>;
  // The frame, or absent when the receive failed (connection refused,
  // handshake rejected, timeout, closed, cancelled).
  using ReceiveHandler = std::function<void(BridgeTaskId, std::optional<WebSocketFrame>)>;
  using SendHandler = std::function<void(BridgeTaskId, bool ok)>;

  virtual ~BridgeSocket() = default;

  // Creates a task and starts it; `onOpen` runs once when the handshake has
  // completed.
  virtual BridgeTaskId connect(const BridgeConnectRequest& request, OpenHandler onOpen) = 0;
  // Posts one receive; `done` runs once with the next frame or the failure.
  // A receive posted before the open waits for it.
  virtual void receive(BridgeTaskId task, ReceiveHandler done) = 0;
  // Sends one frame after any sent before it; `done` runs once.
  virtual void send(BridgeTaskId task, WebSocketFrame frame, SendHandler done) = 0;
  // Closes the task with `closeCode` and forgets it; its pending callbacks
  // may still run and must be ignored by the caller.
  virtual void cancel(BridgeTaskId task, uint16_t closeCode) = 0;
};

}  // namespace rostrel
