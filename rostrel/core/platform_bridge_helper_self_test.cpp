// Self-check group for the bridge connection: the dispatch table, and the
// reconnect delays against a bridge that refuses every attempt, in virtual
// time.
#include <vector>

#include "rostrel/core/platform_bridge_helper.h"
#include "rostrel/core/self_test.h"
#include "rostrel/platform/virtual_run_loop.h"

namespace rostrel {
namespace {

// Every attempt fails its receive at once; every send fails.
class RefusingSocket : public BridgeSocket {
 public:
  explicit RefusingSocket(std::shared_ptr<VirtualRunLoop> loop) : loop_(std::move(loop)) {}
  BridgeTaskId connect(const BridgeConnectRequest&, OpenHandler) override {
    attemptTimes.push_back(loop_->uptimeSeconds());
    return ++lastTask_;
  }
  void receive(BridgeTaskId task, ReceiveHandler done) override { done(task, std::nullopt); }
  void send(BridgeTaskId task, WebSocketFrame, SendHandler done) override { done(task, false); }
  void cancel(BridgeTaskId, uint16_t closeCode) override { closeCodes.push_back(closeCode); }

  std::vector<double> attemptTimes;
  std::vector<uint16_t> closeCodes;

 private:
  std::shared_ptr<VirtualRunLoop> loop_;
  BridgeTaskId lastTask_ = 0;
};

void checkDispatch(SelfTestContext& t) {
  auto request = [](const char* json) {
    auto message = inboundMessage({WebSocketFrame::Kind::text, json});
    return message ? inboundRequest(*message, {}) : std::nullopt;
  };
  t.expect(request(R"({"type":"snapshot_request"})") == InboundRequest{ReplayRequest{}},
           "snapshot_request replays");
  t.expect(!request(R"({"type":"discovery_hint"})"), "discovery_hint requires appIds");
  t.expect(request(R"({"type":"meet_target","meetingUrl":null})") ==
               InboundRequest{MeetTargetRequest{std::nullopt}},
           "meet_target with null clears the target");
  t.expect(!request(R"({"type":"meet_target","meetingUrl":"https://example.com/x"})"),
           "a URL that names no Meet meeting is ignored");
  t.expect(request(R"({"type":"zoom_self_bootstrap","meetingUrl":"zoom:42:1"})") ==
               InboundRequest{ZoomSelfBootstrapRequest{"zoom:42:1", false}},
           "zoom_self_bootstrap without enabled stops the bootstrap");
}

void checkReconnectDelays(SelfTestContext& t) {
  auto loop = std::make_shared<VirtualRunLoop>(0.0);
  auto socket = std::make_shared<RefusingSocket>(loop);
  auto helper = PlatformBridgeHelper::create({"ws://127.0.0.1:9/", "token"},
                                             {loop, socket, WatcherRegistryConfig{loop, {}}, {}});
  helper->connect();
  loop->advance(200.0);
  std::vector<double> gaps;
  for (size_t i = 1; i < socket->attemptTimes.size() && gaps.size() < 7; ++i) {
    gaps.push_back(socket->attemptTimes[i] - socket->attemptTimes[i - 1]);
  }
  t.expect(gaps == std::vector<double>{1, 2, 4, 8, 16, 30, 30},
           "reconnect delays are 1, 2, 4, 8, 16, 30, 30 s");
  t.expect(!socket->closeCodes.empty() && socket->closeCodes.front() == kCloseGoingAway,
           "a failed task is cancelled with close code 1001");
}

}  // namespace

SelfTestGroup bridgeConnectionSelfTestGroup() {
  return {"bridge-connection", [](SelfTestContext& t) {
            checkDispatch(t);
            checkReconnectDelays(t);
          }};
}

}  // namespace rostrel
