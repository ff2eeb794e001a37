// Bridge throughput and latency on loopback, against a plain Beast client in
// the same run.
//
//   throughput: 10,000 speaker records encoded and sent through the bridge
//               helper (main loop -> network thread -> socket) until the
//               server has read them all; anchor: a synchronous Beast client
//               writing the same pre-encoded text.
//   latency:    one record at a time from the helper's send to the server's
//               receipt (p50, p99; goal p99 < 5 ms); anchor: a plain Beast
//               echo round trip of the same text.
#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "rostrel/core/platform_bridge_helper.h"
#include "rostrel/core/websocket_client.h"
#include "rostrel/platform/run_loop.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 10000;

// Accepts one WebSocket client and stamps the arrival of every frame; echoes
// them back when asked to.
class Sink {
 public:
  explicit Sink(bool echo) : echo_(echo) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~Sink() { thread_.join(); }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  int count() const { return count_.load(std::memory_order_acquire); }
  Clock::time_point arrival(int index) {
    std::lock_guard lock(mutex_);
    return arrivals_.at(index);
  }
  void waitFor(int n) const {
    while (count() < n) {
      std::this_thread::yield();
    }
  }

 private:
  void serve() {
    tcp::socket socket(context_);
    acceptor_.accept(socket);
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept();
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    for (;;) {
      ws.read(buffer, ec);
      if (ec) {
        return;
      }
      const auto now = Clock::now();
      {
        std::lock_guard lock(mutex_);
        arrivals_.push_back(now);
      }
      count_.fetch_add(1, std::memory_order_release);
      if (echo_) {
        ws.text(true);
        ws.write(buffer.data(), ec);
      }
      buffer.consume(buffer.size());
    }
  }

  bool echo_;
  boost::asio::io_context context_;
  tcp::acceptor acceptor_{context_};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;
  std::atomic<int> count_{0};
};

rostrel::BridgeSpeakerStartMessage speakerRecord(int i) {
  rostrel::BridgeSpeakerStartMessage m;
  m.meetingUrl = "https://meet.google.com/abc-defg-hij";
  m.tabId = 4242;
  m.tileId = "meet-ax-1a2b3c4d";
  m.name = "Participant " + std::to_string(i);
  m.timestamp = 1765580000000 + i;
  m.sequence = i;
  return m;
}

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

struct Figures {
  double throughputPerSecond = 0;
  double p50 = 0;
  double p99 = 0;
};

Figures measureHelper() {
  Sink sink(false);
  auto loop = rostrel::makeAsioRunLoop();
  rostrel::PlatformBridgeHelper::Dependencies dependencies{
      loop,
      std::make_shared<rostrel::WebSocketClient>(),
      rostrel::WatcherRegistryConfig{loop, {}},
      {}};
  auto helper = rostrel::PlatformBridgeHelper::create(
      {"ws://127.0.0.1:" + std::to_string(sink.port()) + "/", "bench-token"}, dependencies);
  std::thread mainThread([&] { loop->run(); });
  loop->post([&] { helper->start(); });
  sink.waitFor(1);  // the open sequence's first status
  int base = sink.count();

  Figures figures;
  std::vector<double> latencies;
  latencies.reserve(kMessages);
  for (int i = 0; i < kMessages; ++i) {
    const auto sent = Clock::now();
    loop->post([&helper, i] { helper->send(speakerRecord(i)); });
    sink.waitFor(base + i + 1);
    latencies.push_back(millis(sink.arrival(base + i) - sent));
  }
  figures.p50 = percentile(latencies, 0.50);
  figures.p99 = percentile(latencies, 0.99);

  base = sink.count();
  const auto start = Clock::now();
  loop->post([&helper] {
    for (int i = 0; i < kMessages; ++i) {
      helper->send(speakerRecord(i));
    }
  });
  sink.waitFor(base + kMessages);
  figures.throughputPerSecond = kMessages / (millis(Clock::now() - start) / 1000.0);

  loop->stop();
  mainThread.join();
  return figures;
}

Figures measurePlainBeast() {
  Sink echo(true);
  boost::asio::io_context context;
  tcp::socket socket(context);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), echo.port()});
  websocket::stream<tcp::socket> ws(std::move(socket));
  ws.handshake("127.0.0.1", "/");
  ws.text(true);
  const std::string text = *rostrel::encodeJson(speakerRecord(1));

  Figures figures;
  std::vector<double> roundTrips;
  roundTrips.reserve(kMessages);
  beast::flat_buffer buffer;
  for (int i = 0; i < kMessages; ++i) {
    const auto sent = Clock::now();
    ws.write(boost::asio::buffer(text));
    ws.read(buffer);
    roundTrips.push_back(millis(Clock::now() - sent));
    buffer.consume(buffer.size());
  }
  figures.p50 = percentile(roundTrips, 0.50);
  figures.p99 = percentile(roundTrips, 0.99);

  // The echo side writes back too; the client drains replies at the end.
  const int base = echo.count();
  const auto start = Clock::now();
  for (int i = 0; i < kMessages; ++i) {
    ws.write(boost::asio::buffer(text));
  }
  echo.waitFor(base + kMessages);
  figures.throughputPerSecond = kMessages / (millis(Clock::now() - start) / 1000.0);
  for (int i = 0; i < kMessages; ++i) {
    ws.read(buffer);
    buffer.consume(buffer.size());
  }
  ws.close(websocket::close_code::normal);
  return figures;
}

}  // namespace

int main() {
  const Figures helper = measureHelper();
  const Figures anchor = measurePlainBeast();
  std::printf("bridge_bench: %d messages on loopback\n", kMessages);
  std::printf(
      "  anchor (plain Beast client): echo round trip p50 %.3f ms, p99 %.3f ms; "
      "write throughput %.0f msg/s\n",
      anchor.p50, anchor.p99, anchor.throughputPerSecond);
  std::printf(
      "  bridge helper: send->receipt p50 %.3f ms, p99 %.3f ms (goal p99 < 5 ms: %s); "
      "encode+send throughput %.0f msg/s\n",
      helper.p50, helper.p99, helper.p99 < 5.0 ? "met" : "MISSED", helper.throughputPerSecond);
  std::printf(
      "  ratios: latency p50 %.2fx, p99 %.2fx the anchor's round trip; "
      "throughput %.2fx the anchor's\n",
      helper.p50 / anchor.p50, helper.p99 / anchor.p99,
      helper.throughputPerSecond / anchor.throughputPerSecond);
  return 0;
}
