// The real bridge socket: a WebSocket client over Boost.Beast for ws:// and
// wss:// (OpenSSL, peer and host name verified by default, SNI). It runs on
// its own network thread with its own io_context; handlers are called on
// that thread, and the bridge helper's handlers only post to the main loop.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "rostrel/core/bridge_socket.h"

namespace rostrel {

struct WebSocketUrl {
  bool secure = false;
  std::string host;  // without brackets for IPv6 literals
  std::string port;
  std::string target;  // path and query, at least "/"
  bool operator==(const WebSocketUrl&) const = default;
};

// Absent for anything but a ws:// or wss:// URL with a host.
std::optional<WebSocketUrl> parseWebSocketUrl(const std::string& url);

// The scheme of a URI reference as written (empty for a relative one);
// absent when the text is not a URI reference. The same parse as above.
std::optional<std::string> uriScheme(const std::string& url);

struct WebSocketClientConfig {
  // Off only for tests against a throwaway certificate.
  bool verifyPeer = true;
  // Extra trust anchors in PEM; the system's defaults are always loaded
  // (OpenSSL also honours SSL_CERT_FILE and SSL_CERT_DIR).
  std::string caFile;
  // Largest inbound message delivered with its data. A larger one is read
  // and dropped piece by piece and delivered empty (undecodable, so ignored),
  // which keeps the connection up and the memory it may cost bounded.
  size_t maxMessageBytes = kInboundFrameMaximumBytes;
};

class WebSocketClient : public BridgeSocket {
 public:
  explicit WebSocketClient(WebSocketClientConfig config = {});
  ~WebSocketClient() override;
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  BridgeTaskId connect(const BridgeConnectRequest& request, OpenHandler onOpen) override;
  void receive(BridgeTaskId task, ReceiveHandler done) override;
  void send(BridgeTaskId task, WebSocketFrame frame, SendHandler done) override;
  void cancel(BridgeTaskId task, uint16_t closeCode) override;

 private:
  template <typename Stream>
  class Session;
  class AnySession;

  WebSocketClientConfig config_;
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::ssl::context tls_;
  // Touched only on the network thread.
  std::map<BridgeTaskId, std::shared_ptr<AnySession>> sessions_;
  std::atomic<BridgeTaskId> nextTask_{1};
  std::thread thread_;
};

}  // namespace rostrel
