// The helper's single long-lived object: it keeps one WebSocket connection to
// the host's bridge for the life of the process, announces the helper's state
// on every open, replays the watchers, dispatches the host's requests and
// sends the watchers' records. All state lives on the main run loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "rostrel/core/bridge_environment.h"
#include "rostrel/core/bridge_messages.h"
#include "rostrel/core/bridge_socket.h"
#include "rostrel/core/watcher_registry.h"
#include "rostrel/platform/run_loop.h"

namespace rostrel {

inline constexpr std::string_view kBridgeTokenHeader = "x-velmo-bridge-token";
inline constexpr double kBridgeHandshakeTimeoutSeconds = 60.0;
inline constexpr double kInitialReconnectDelaySeconds = 1.0;
inline constexpr double kMaxReconnectDelaySeconds = 30.0;

// Turns a URL into the canonical Meet meeting URL, or absent when it names no
// Meet meeting.
using MeetUrlNormalizer = std::function<std::optional<std::string>(const std::string&)>;

// What a decoded inbound message asks of the watchers.
struct ReplayRequest {
  bool operator==(const ReplayRequest&) const = default;
};
struct DiscoveryRequest {
  std::set<std::string> appIds;
  bool operator==(const DiscoveryRequest&) const = default;
};
struct MeetTargetRequest {
  std::optional<std::string> target;  // canonical URL, or absent to clear
  bool operator==(const MeetTargetRequest&) const = default;
};
struct ZoomSelfBootstrapRequest {
  std::string meetingUrl;
  bool enabled = false;
  bool operator==(const ZoomSelfBootstrapRequest&) const = default;
};
using InboundRequest =
    std::variant<ReplayRequest, DiscoveryRequest, MeetTargetRequest, ZoomSelfBootstrapRequest>;

// The dispatch table: absent for unknown types, a missing required field, or
// a Meet target that does not normalise.
std::optional<InboundRequest> inboundRequest(const BridgeInboundMessage& message,
                                             const MeetUrlNormalizer& normalizeMeetUrl);

class PlatformBridgeHelper : public std::enable_shared_from_this<PlatformBridgeHelper> {
 public:
  struct Dependencies {
    std::shared_ptr<RunLoop> loop;
    std::shared_ptr<BridgeSocket> socket;
    WatcherRegistryConfig registry;
    // Until a normaliser is supplied no URL counts as a Meet meeting.
    MeetUrlNormalizer normalizeMeetUrl;
  };

  static std::shared_ptr<PlatformBridgeHelper> create(BridgeEnvironment environment,
                                                      Dependencies dependencies);

  // Connects, then starts the watchers; never blocks on the bridge.
  void start();

  void connect();
  void send(const BridgeMessage& message);
  void scheduleReconnect();
  void publishInitialStatus();
  void replayCurrentState();
  void handleInboundMessage(const WebSocketFrame& frame);

  bool socketReady() const { return socketReady_; }
  double reconnectDelaySeconds() const { return reconnectDelaySeconds_; }
  std::optional<BridgeTaskId> task() const { return task_; }
  WatcherRegistry& registry() { return *registry_; }

 private:
  PlatformBridgeHelper(BridgeEnvironment environment, Dependencies dependencies);

  void receiveLoop(BridgeTaskId task);
  void handleOpen(BridgeTaskId task);
  void handleReceive(BridgeTaskId task, std::optional<WebSocketFrame> frame);
  void handleSendCompletion(BridgeTaskId task, bool ok);
  void apply(const InboundRequest& request);
  bool isCurrent(BridgeTaskId task) const { return task_ == task; }

  // Wraps `member` so that a call from any thread only posts to the main
  // loop, reaching this helper weakly.
  template <typename... Args>
  std::function<void(Args...)> onMainLoop(void (PlatformBridgeHelper::*member)(Args...));

  BridgeEnvironment environment_;
  std::shared_ptr<RunLoop> loop_;
  std::shared_ptr<BridgeSocket> socket_;
  MeetUrlNormalizer normalizeMeetUrl_;
  std::unique_ptr<WatcherRegistry> registry_;
  std::optional<BridgeTaskId> task_;
  bool socketReady_ = false;
  double reconnectDelaySeconds_ = kInitialReconnectDelaySeconds;
};

}  // namespace rostrel
