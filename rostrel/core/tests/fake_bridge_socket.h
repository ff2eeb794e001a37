// A socket that does nothing on its own: the test opens tasks, delivers
// frames, fails receives and completes sends, and reads back what the helper
// asked for. Callbacks run at once, as if on the network thread; the helper
// then hops to its loop.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "rostrel/core/bridge_socket.h"

namespace rostrel {

class FakeBridgeSocket : public BridgeSocket {
 public:
  struct Attempt {
    BridgeConnectRequest request;
    OpenHandler onOpen;
    std::deque<ReceiveHandler> receives;
    std::vector<uint16_t> closeCodes;  // one entry per cancel
  };
  struct Sent {
    BridgeTaskId task;
    WebSocketFrame frame;
    SendHandler done;
  };

  BridgeTaskId connect(const BridgeConnectRequest& request, OpenHandler onOpen) override {
    BridgeTaskId id = nextId_++;
    attempts[id] = Attempt{request, std::move(onOpen), {}, {}};
    order.push_back(id);
    return id;
  }
  void receive(BridgeTaskId task, ReceiveHandler done) override {
    attempts.at(task).receives.push_back(std::move(done));
  }
  void send(BridgeTaskId task, WebSocketFrame frame, SendHandler done) override {
    sent.push_back(Sent{task, std::move(frame), std::move(done)});
  }
  void cancel(BridgeTaskId task, uint16_t closeCode) override {
    attempts.at(task).closeCodes.push_back(closeCode);
  }

  BridgeTaskId latest() const { return order.back(); }
  size_t pendingReceives(BridgeTaskId task) const { return attempts.at(task).receives.size(); }

  void open(BridgeTaskId task) { attempts.at(task).onOpen(task); }
  void deliver(BridgeTaskId task, WebSocketFrame frame) { completeReceive(task, std::move(frame)); }
  void failReceive(BridgeTaskId task) { completeReceive(task, std::nullopt); }
  void completeSend(size_t index, bool ok) { sent.at(index).done(sent.at(index).task, ok); }

  std::vector<std::string> sentTexts() const {
    std::vector<std::string> texts;
    for (const auto& s : sent) {
      texts.push_back(s.frame.data);
    }
    return texts;
  }

  std::map<BridgeTaskId, Attempt> attempts;
  std::vector<BridgeTaskId> order;
  std::vector<Sent> sent;

 private:
  void completeReceive(BridgeTaskId task, std::optional<WebSocketFrame> frame) {
    auto& receives = attempts.at(task).receives;
    ASSERT_FALSE(receives.empty()) << "no receive posted on task " << task;
    ReceiveHandler done = std::move(receives.front());
    receives.pop_front();
    done(task, std::move(frame));
  }

  BridgeTaskId nextId_ = 1;
};

}  // namespace rostrel
