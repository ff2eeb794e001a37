#include "rostrel/core/websocket_client.h"

#include <uriparser/Uri.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <type_traits>
#include <variant>

namespace rostrel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

namespace {

std::string rangeText(const UriTextRangeA& range) {
  if (!range.first || !range.afterLast) {
    return {};
  }
  return std::string(range.first, range.afterLast);
}

// Everything from the first "/" or "?" after the authority, without any
// fragment; "/" when there is no path.
std::string requestTarget(const std::string& url) {
  auto authority = url.find("//");
  auto start = url.find_first_of("/?#", authority == std::string::npos ? 0 : authority + 2);
  std::string target = start == std::string::npos ? "" : url.substr(start);
  target = target.substr(0, target.find('#'));
  if (target.empty() || target.front() != '/') {
    target.insert(0, "/");
  }
  return target;
}

struct UriParts {
  std::string scheme, host, port;
};

std::optional<UriParts> parseUriParts(const std::string& url) {
  UriUriA uri;
  const char* errorPos = nullptr;
  if (uriParseSingleUriExA(&uri, url.data(), url.data() + url.size(), &errorPos) != URI_SUCCESS) {
    return std::nullopt;
  }
  UriParts parts{rangeText(uri.scheme), rangeText(uri.hostText), rangeText(uri.portText)};
  uriFreeUriMembersA(&uri);
  return parts;
}

}  // namespace

std::optional<std::string> uriScheme(const std::string& url) {
  auto parts = parseUriParts(url);
  if (!parts) {
    return std::nullopt;
  }
  return std::move(parts->scheme);
}

std::optional<WebSocketUrl> parseWebSocketUrl(const std::string& url) {
  auto parts = parseUriParts(url);
  if (!parts) {
    return std::nullopt;
  }
  std::string scheme = std::move(parts->scheme);
  for (char& c : scheme) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  WebSocketUrl parsed;
  parsed.secure = scheme == "wss";
  parsed.host = std::move(parts->host);
  parsed.port = std::move(parts->port);
  if ((scheme != "ws" && scheme != "wss") || parsed.host.empty()) {
    return std::nullopt;
  }
  if (parsed.port.empty()) {
    parsed.port = parsed.secure ? "443" : "80";
  }
  parsed.target = requestTarget(url);
  return parsed;
}

// One connection attempt, from name resolution to close. Every member runs on
// the network thread; completions hold the session alive until they run.
template <typename Stream>
class WebSocketClient::Session : public std::enable_shared_from_this<Session<Stream>> {
  static constexpr bool kTls = !std::is_same_v<Stream, websocket::stream<beast::tcp_stream>>;
  enum class State { connecting, open, failed, cancelled };
  struct Outgoing {
    WebSocketFrame frame;
    SendHandler done;
  };

 public:
  template <typename... StreamArgs>
  Session(BridgeTaskId task,
          std::optional<WebSocketUrl> url,
          BridgeConnectRequest request,
          OpenHandler onOpen,
          size_t maxMessageBytes,
          net::io_context& context,
          StreamArgs&... streamArgs)
      : task_(task),
        url_(std::move(url)),
        request_(std::move(request)),
        onOpen_(std::move(onOpen)),
        maxMessageBytes_(maxMessageBytes),
        resolver_(context),
        deadline_(context),
        ws_(context, streamArgs...) {}

  void start() {
    if (!url_) {
      fail();
      return;
    }
    deadline_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(request_.timeoutSeconds)));
    deadline_.async_wait([self = this->shared_from_this()](error_code ec) {
      if (!ec && self->state_ == State::connecting) {
        self->fail();
      }
    });
    resolver_.async_resolve(url_->host, url_->port,
                            [self = this->shared_from_this()](error_code ec, auto results) {
                              self->onResolve(ec, results);
                            });
  }

  void receive(ReceiveHandler done) {
    if (state_ == State::failed) {
      done(task_, std::nullopt);
      return;
    }
    pendingReceive_ = std::move(done);
    startRead();
  }

  void send(WebSocketFrame frame, SendHandler done) {
    if (state_ == State::failed) {
      done(task_, false);
      return;
    }
    outbox_.push_back({std::move(frame), std::move(done)});
    startWrite();
  }

  // Forgets every handler; a socket that is open is closed with `code`.
  void cancel(uint16_t code) {
    const bool wasOpen = state_ == State::open;
    state_ = State::cancelled;
    pendingReceive_.reset();
    outbox_.clear();
    deadline_.cancel();
    resolver_.cancel();
    if (wasOpen) {
      ws_.async_close(websocket::close_reason(code),
                      [self = this->shared_from_this()](error_code) { self->closeSocket(); });
    } else {
      closeSocket();
    }
  }

 private:
  void onResolve(error_code ec, const tcp::resolver::results_type& results) {
    if (state_ != State::connecting) {
      return;
    }
    if (ec) {
      fail();
      return;
    }
    beast::get_lowest_layer(ws_).async_connect(
        results, [self = this->shared_from_this()](error_code ec, const tcp::endpoint&) {
          self->onConnect(ec);
        });
  }

  void onConnect(error_code ec) {
    if (state_ != State::connecting) {
      return;
    }
    if (ec) {
      fail();
      return;
    }
    if constexpr (kTls) {
      auto& tls = ws_.next_layer();
      error_code notAnAddress;
      net::ip::make_address(url_->host, notAnAddress);
      // Server name indication is for names only, never for address literals.
      if (notAnAddress) {
        SSL_set_tlsext_host_name(tls.native_handle(), url_->host.c_str());
      }
      tls.set_verify_callback(net::ssl::host_name_verification(url_->host));
      tls.async_handshake(net::ssl::stream_base::client,
                          [self = this->shared_from_this()](error_code ec) {
                            if (self->state_ != State::connecting) {
                              return;
                            }
                            ec ? self->fail() : self->upgrade();
                          });
    } else {
      upgrade();
    }
  }

  void upgrade() {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(request_.timeoutSeconds));
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [name = request_.headerName, value = request_.headerValue](websocket::request_type& req) {
          req.set(beast::http::field::user_agent, "rostrel");
          if (!name.empty()) {
            req.set(name, value);
          }
        }));
    // The size of a message is bounded by reading it in pieces instead.
    ws_.read_message_max(0);
    const bool ipv6 = url_->host.find(':') != std::string::npos;
    std::string hostHeader = (ipv6 ? "[" + url_->host + "]" : url_->host) + ":" + url_->port;
    ws_.async_handshake(hostHeader, url_->target, [self = this->shared_from_this()](error_code ec) {
      self->onHandshake(ec);
    });
  }

  void onHandshake(error_code ec) {
    if (state_ != State::connecting) {
      return;
    }
    if (ec) {
      fail();
      return;
    }
    state_ = State::open;
    deadline_.cancel();
    onOpen_(task_);
    startRead();
    startWrite();
  }

  void startRead() {
    if (state_ != State::open || reading_ || !pendingReceive_) {
      return;
    }
    reading_ = true;
    readPiece();
  }

  // A message arrives in pieces; once it outgrows the limit its data is
  // dropped as it comes, and the rest of it is still read to its end.
  void readPiece() {
    ws_.async_read_some(
        buffer_, kReadPieceBytes,
        [self = this->shared_from_this()](error_code ec, size_t) { self->onRead(ec); });
  }

  void onRead(error_code ec) {
    if (state_ != State::open) {
      reading_ = false;
      return;
    }
    if (ec) {
      reading_ = false;
      fail();
      return;
    }
    if (buffer_.size() > maxMessageBytes_) {
      oversized_ = true;
    }
    if (oversized_) {
      buffer_.consume(buffer_.size());
    }
    if (!ws_.is_message_done()) {
      readPiece();
      return;
    }
    reading_ = false;
    using Kind = WebSocketFrame::Kind;
    WebSocketFrame frame{ws_.got_text() ? Kind::text : Kind::binary,
                         beast::buffers_to_string(buffer_.data())};
    buffer_.consume(buffer_.size());
    oversized_ = false;
    if (buffer_.capacity() > 2 * kReadPieceBytes) {
      buffer_.shrink_to_fit();  // a large message does not keep its memory
    }
    ReceiveHandler done = std::move(*pendingReceive_);
    pendingReceive_.reset();
    done(task_, std::move(frame));
  }

  void startWrite() {
    if (state_ != State::open || writing_ || outbox_.empty()) {
      return;
    }
    writing_ = true;
    const WebSocketFrame& frame = outbox_.front().frame;
    ws_.text(frame.kind != WebSocketFrame::Kind::binary);
    ws_.async_write(net::buffer(frame.data), [self = this->shared_from_this()](
                                                 error_code ec, size_t) { self->onWrite(ec); });
  }

  void onWrite(error_code ec) {
    writing_ = false;
    if (state_ != State::open) {
      return;
    }
    if (ec) {
      fail();
      return;
    }
    SendHandler done = std::move(outbox_.front().done);
    outbox_.pop_front();
    done(task_, true);
    startWrite();
  }

  // Reports the failure to every waiting handler; later receives and sends
  // fail at once.
  void fail() {
    if (state_ == State::failed || state_ == State::cancelled) {
      return;
    }
    state_ = State::failed;
    deadline_.cancel();
    resolver_.cancel();
    closeSocket();
    if (pendingReceive_) {
      ReceiveHandler done = std::move(*pendingReceive_);
      pendingReceive_.reset();
      done(task_, std::nullopt);
    }
    auto outbox = std::move(outbox_);
    outbox_.clear();
    for (auto& item : outbox) {
      item.done(task_, false);
    }
  }

  void closeSocket() {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  BridgeTaskId task_;
  std::optional<WebSocketUrl> url_;
  BridgeConnectRequest request_;
  OpenHandler onOpen_;
  size_t maxMessageBytes_;
  tcp::resolver resolver_;
  net::steady_timer deadline_;
  Stream ws_;
  static constexpr size_t kReadPieceBytes = 64 * 1024;
  beast::flat_buffer buffer_;
  bool oversized_ = false;  // the message being read outgrew the limit
  State state_ = State::connecting;
  std::optional<ReceiveHandler> pendingReceive_;
  bool reading_ = false;
  std::deque<Outgoing> outbox_;
  bool writing_ = false;
};

using PlainSession = websocket::stream<beast::tcp_stream>;
using TlsSession = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

class WebSocketClient::AnySession {
 public:
  std::variant<std::shared_ptr<Session<PlainSession>>, std::shared_ptr<Session<TlsSession>>>
      session;
};

WebSocketClient::WebSocketClient(WebSocketClientConfig config)
    : config_(std::move(config)),
      work_(net::make_work_guard(context_)),
      tls_(net::ssl::context::tls_client) {
  error_code ignored;
  tls_.set_default_verify_paths(ignored);
  if (!config_.caFile.empty()) {
    tls_.load_verify_file(config_.caFile, ignored);
  }
  tls_.set_verify_mode(config_.verifyPeer ? net::ssl::verify_peer : net::ssl::verify_none);
  thread_ = std::thread([this] { context_.run(); });
}

WebSocketClient::~WebSocketClient() {
  work_.reset();
  context_.stop();
  thread_.join();
}

BridgeTaskId WebSocketClient::connect(const BridgeConnectRequest& request, OpenHandler onOpen) {
  const BridgeTaskId task = nextTask_++;
  net::post(context_, [this, task, request, onOpen = std::move(onOpen)]() mutable {
    auto url = parseWebSocketUrl(request.url);
    auto any = std::make_shared<AnySession>();
    if (url && url->secure) {
      auto session =
          std::make_shared<Session<TlsSession>>(task, url, std::move(request), std::move(onOpen),
                                                config_.maxMessageBytes, context_, tls_);
      any->session = session;
      session->start();
    } else {
      auto session = std::make_shared<Session<PlainSession>>(
          task, url, std::move(request), std::move(onOpen), config_.maxMessageBytes, context_);
      any->session = session;
      session->start();
    }
    sessions_[task] = std::move(any);
  });
  return task;
}

void WebSocketClient::receive(BridgeTaskId task, ReceiveHandler done) {
  net::post(context_, [this, task, done = std::move(done)]() mutable {
    auto it = sessions_.find(task);
    if (it != sessions_.end()) {
      std::visit([&](auto& session) { session->receive(std::move(done)); }, it->second->session);
    }
  });
}

void WebSocketClient::send(BridgeTaskId task, WebSocketFrame frame, SendHandler done) {
  net::post(context_, [this, task, frame = std::move(frame), done = std::move(done)]() mutable {
    auto it = sessions_.find(task);
    if (it != sessions_.end()) {
      std::visit([&](auto& session) { session->send(std::move(frame), std::move(done)); },
                 it->second->session);
    }
  });
}

void WebSocketClient::cancel(BridgeTaskId task, uint16_t closeCode) {
  net::post(context_, [this, task, closeCode] {
    auto it = sessions_.find(task);
    if (it != sessions_.end()) {
      std::visit([&](auto& session) { session->cancel(closeCode); }, it->second->session);
      sessions_.erase(it);
    }
  });
}

}  // namespace rostrel
