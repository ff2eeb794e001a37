// Self-check groups for the wire format and the status builder.
#include "rostrel/core/bridge_messages.h"
#include "rostrel/core/helper_status.h"
#include "rostrel/core/self_test.h"

namespace rostrel {

SelfTestGroup bridgeMessagesSelfTestGroup() {
  return {"bridge-messages", [](SelfTestContext& t) {
            BridgeHelloMessage hello;
            hello.capabilities = {"roster"};
            hello.meetingUrl = "https://meet.google.com/abc-defg-hij";
            hello.tabId = 7;
            t.expectEqual(encodeJson(hello).value_or(""),
                          std::string(R"({"type":"hello","observationKind":"observed",)"
                                      R"("platform":"gmeet","capabilities":["roster"],)"
                                      R"("meetingUrl":"https://meet.google.com/abc-defg-hij",)"
                                      R"("tabId":7,"meetingTitle":null,"selfTileId":null,)"
                                      R"("participants":[]})"),
                          "hello without title encodes nulls");
            BridgeMuteStateMessage mute;
            mute.muted = true;
            t.expect(encodeJson(mute).value_or("").find(R"("muted":true)") != std::string::npos,
                     "mute_state carries muted:true");
            auto decoded = inboundMessage({WebSocketFrame::Kind::text,
                                           R"({"type":"meet_target","meetingUrl":null})"});
            t.expect(decoded && decoded->hasMeetingUrl && !decoded->meetingUrl,
                     "meet_target with null URL keeps hasMeetingUrl");
            t.expect(!inboundMessage({WebSocketFrame::Kind::text, "{}"}), "{} is invalid");
            t.expect(!inboundMessage({WebSocketFrame::Kind::text, R"({"type":"x","enabled":"yes"})"}),
                     "wrong type invalidates");
            auto binary = inboundMessage(
                {WebSocketFrame::Kind::binary, R"({"type":"discovery_hint","appIds":[]})"});
            t.expect(binary && binary->appIds && binary->appIds->empty(),
                     "binary frame with empty appIds decodes");
          }};
}

SelfTestGroup helperStatusSelfTestGroup() {
  return {"helper-status", [](SelfTestContext& t) {
            auto status = currentStatus(BridgePlatform::teams, "app_launched");
            t.expectEqual(status.status, std::string("ready"), "trusted status");
            t.expectEqual(status.reason.value_or(""), std::string("app_launched"), "reason kept");
            t.expectEqual(status.capabilities.size(), size_t{3}, "teams capabilities");
            t.expect(currentStatus(std::nullopt, "check").capabilities.empty(),
                     "no platform, no capabilities");
          }};
}

}  // namespace rostrel
