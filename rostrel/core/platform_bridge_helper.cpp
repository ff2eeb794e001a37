#include "rostrel/core/platform_bridge_helper.h"

#include <algorithm>

#include "rostrel/core/helper_status.h"

namespace rostrel {

std::optional<InboundRequest> inboundRequest(const BridgeInboundMessage& message,
                                             const MeetUrlNormalizer& normalizeMeetUrl) {
  const std::string& type = message.type;
  if (type == "snapshot_request") {
    return ReplayRequest{};
  }
  if (type == "discovery_hint" && message.appIds) {
    return DiscoveryRequest{{message.appIds->begin(), message.appIds->end()}};
  }
  if (type == "meet_target" && message.hasMeetingUrl) {
    if (!message.meetingUrl) {
      return MeetTargetRequest{std::nullopt};
    }
    auto target = normalizeMeetUrl ? normalizeMeetUrl(*message.meetingUrl) : std::nullopt;
    if (!target) {
      return std::nullopt;
    }
    return MeetTargetRequest{std::move(target)};
  }
  if (type == "zoom_self_bootstrap" && message.meetingUrl) {
    return ZoomSelfBootstrapRequest{*message.meetingUrl, message.enabled.value_or(false)};
  }
  return std::nullopt;
}

std::shared_ptr<PlatformBridgeHelper> PlatformBridgeHelper::create(BridgeEnvironment environment,
                                                                   Dependencies dependencies) {
  WatcherRegistryConfig registryConfig = std::move(dependencies.registry);
  std::shared_ptr<PlatformBridgeHelper> helper(
      new PlatformBridgeHelper(std::move(environment), std::move(dependencies)));
  // The watchers' records must not keep the helper alive: the sink reaches
  // it weakly.
  std::weak_ptr<PlatformBridgeHelper> weak = helper;
  helper->registry_ = std::make_unique<WatcherRegistry>(std::move(registryConfig),
                                                        [weak](const BridgeMessage& message) {
                                                          if (auto self = weak.lock()) {
                                                            self->send(message);
                                                          }
                                                        });
  return helper;
}

PlatformBridgeHelper::PlatformBridgeHelper(BridgeEnvironment environment, Dependencies dependencies)
    : environment_(std::move(environment)),
      loop_(std::move(dependencies.loop)),
      socket_(std::move(dependencies.socket)),
      normalizeMeetUrl_(std::move(dependencies.normalizeMeetUrl)) {}

template <typename... Args>
std::function<void(Args...)> PlatformBridgeHelper::onMainLoop(
    void (PlatformBridgeHelper::*member)(Args...)) {
  std::weak_ptr<PlatformBridgeHelper> weak = weak_from_this();
  return [weak, loop = loop_, member](Args... args) {
    loop->post([weak, member, ... args = std::move(args)]() mutable {
      if (auto self = weak.lock()) {
        ((*self).*member)(std::move(args)...);
      }
    });
  };
}

void PlatformBridgeHelper::start() {
  connect();
  registry_->start();
}

void PlatformBridgeHelper::connect() {
  BridgeConnectRequest request{environment_.url, std::string(kBridgeTokenHeader),
                               environment_.token, kBridgeHandshakeTimeoutSeconds};
  // A previous task is replaced, not cancelled: scheduleReconnect already
  // tore it down.
  task_ = socket_->connect(request, onMainLoop(&PlatformBridgeHelper::handleOpen));
  receiveLoop(*task_);
}

void PlatformBridgeHelper::receiveLoop(BridgeTaskId task) {
  socket_->receive(task, onMainLoop(&PlatformBridgeHelper::handleReceive));
}

void PlatformBridgeHelper::handleOpen(BridgeTaskId task) {
  if (!isCurrent(task)) {
    return;
  }
  socketReady_ = true;
  reconnectDelaySeconds_ = kInitialReconnectDelaySeconds;
  publishInitialStatus();
  replayCurrentState();
}

void PlatformBridgeHelper::handleReceive(BridgeTaskId task, std::optional<WebSocketFrame> frame) {
  if (!isCurrent(task)) {
    return;
  }
  if (!frame) {
    scheduleReconnect();
    return;
  }
  // Any arrival proves the bridge is there, even one we cannot decode.
  reconnectDelaySeconds_ = kInitialReconnectDelaySeconds;
  handleInboundMessage(*frame);
  receiveLoop(task);
}

void PlatformBridgeHelper::send(const BridgeMessage& message) {
  if (!socketReady_ || !task_) {
    return;
  }
  auto text = encodeJson(message);
  if (!text) {
    return;
  }
  socket_->send(*task_, WebSocketFrame{WebSocketFrame::Kind::text, std::move(*text)},
                onMainLoop(&PlatformBridgeHelper::handleSendCompletion));
}

void PlatformBridgeHelper::handleSendCompletion(BridgeTaskId task, bool ok) {
  if (!ok && isCurrent(task)) {
    scheduleReconnect();
  }
}

void PlatformBridgeHelper::scheduleReconnect() {
  if (task_) {
    socket_->cancel(*task_, kCloseGoingAway);
    task_.reset();
  }
  socketReady_ = false;
  const double delay = reconnectDelaySeconds_;
  reconnectDelaySeconds_ = std::min(2.0 * delay, kMaxReconnectDelaySeconds);
  std::weak_ptr<PlatformBridgeHelper> weak = weak_from_this();
  loop_->scheduleAfter(delay, [weak] {
    if (auto self = weak.lock()) {
      self->connect();
    }
  });
}

void PlatformBridgeHelper::publishInitialStatus() {
  send(currentStatus(std::nullopt, "helper_started"));
  for (BridgePlatform platform : registry_->runningWatchedPlatforms()) {
    send(currentStatus(platform, "app_running"));
  }
}

void PlatformBridgeHelper::replayCurrentState() {
  registry_->replayCurrentState();
}

void PlatformBridgeHelper::handleInboundMessage(const WebSocketFrame& frame) {
  auto message = inboundMessage(frame);
  if (!message) {
    return;
  }
  if (auto request = inboundRequest(*message, normalizeMeetUrl_)) {
    apply(*request);
  }
}

void PlatformBridgeHelper::apply(const InboundRequest& request) {
  struct Apply {
    PlatformBridgeHelper& self;
    void operator()(const ReplayRequest&) { self.replayCurrentState(); }
    void operator()(const DiscoveryRequest& r) {
      self.registry_->requestDiscovery(r.appIds, false);
    }
    void operator()(const MeetTargetRequest& r) { self.registry_->applyMeetTarget(r.target); }
    void operator()(const ZoomSelfBootstrapRequest& r) {
      self.registry_->zoomSelfBootstrap(r.meetingUrl, r.enabled);
    }
  };
  std::visit(Apply{*this}, request);
}

}  // namespace rostrel
