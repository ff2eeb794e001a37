// A private connection to one D-Bus bus, used from the main thread only:
// method calls sent all at once and their replies collected after, so a
// batch of calls costs about one round trip instead of one each.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct DBusConnection;
struct DBusError;
struct DBusMessage;
struct DBusMessageIter;

namespace rostrel {

// One method call. `append` writes its arguments, when it has any.
struct DBusCall {
  std::string destination;
  std::string path;
  std::string interface;
  std::string method;
  std::function<void(DBusMessageIter*)> append;
};

// A reply or the error that came instead. Owns the message.
class DBusReply {
 public:
  DBusReply() = default;
  DBusReply(DBusMessage* message, std::string errorName);
  DBusReply(DBusReply&& other) noexcept;
  DBusReply& operator=(DBusReply&& other) noexcept;
  DBusReply(const DBusReply&) = delete;
  DBusReply& operator=(const DBusReply&) = delete;
  ~DBusReply();

  bool ok() const { return message_ && errorName_.empty(); }
  const std::string& errorName() const { return errorName_; }
  // Starts reading the reply's arguments; false when there are none.
  bool begin(DBusMessageIter* iter) const;

 private:
  DBusMessage* message_ = nullptr;
  std::string errorName_;
};

// Where method calls go: a bus connection, or a scripted bus in tests.
class DBusTransport {
 public:
  virtual ~DBusTransport() = default;
  virtual bool connected() const = 0;
  // Sends every call, then waits for every reply; a call still unanswered
  // when nothing has come back for `timeoutMs` fails with NoReply.
  virtual std::vector<DBusReply> callAll(const std::vector<DBusCall>& calls, int timeoutMs) = 0;
  DBusReply call(const DBusCall& call, int timeoutMs);
  // Round trips made so far (a batch counts once), and calls inside them.
  uint64_t roundTrips() const { return roundTrips_; }
  uint64_t callsSent() const { return callsSent_; }

 protected:
  void count(size_t calls) {
    ++roundTrips_;
    callsSent_ += calls;
  }

 private:
  uint64_t roundTrips_ = 0;
  uint64_t callsSent_ = 0;
};

class DBusLink : public DBusTransport {
 public:
  // Connects to `address` and says hello; absent with `error` set on failure.
  static std::unique_ptr<DBusLink> open(const std::string& address, std::string* error);
  // A direct connection to one application at `address` (a local socket it
  // offered), accepted only when process `pid` serves it. No bus in between:
  // calls leave the destination empty.
  static std::unique_ptr<DBusLink> openPeer(const std::string& address,
                                            int32_t pid,
                                            std::string* error);
  // The session bus named by the environment.
  static std::unique_ptr<DBusLink> openSession(std::string* error);
  ~DBusLink();

  bool connected() const override;
  std::vector<DBusReply> callAll(const std::vector<DBusCall>& calls, int timeoutMs) override;

 private:
  explicit DBusLink(DBusConnection* connection) : connection_(connection) {}
  static std::unique_ptr<DBusLink> adopt(DBusConnection* connection,
                                         DBusError& err,
                                         std::string* error,
                                         bool registerName);
  DBusConnection* connection_;
};

// Argument writers and reply readers for the few shapes the bus uses here.
namespace dbus_args {
std::function<void(DBusMessageIter*)> strings(std::vector<std::string> values);
std::function<void(DBusMessageIter*)> uint32(uint32_t value);
std::function<void(DBusMessageIter*)> int32s(std::vector<int32_t> values);
// Properties.Set(interface, name, variant boolean).
std::function<void(DBusMessageIter*)> setBoolean(std::string interface,
                                                 std::string name,
                                                 bool value);

std::optional<std::string> readString(DBusMessageIter* iter);  // s, o or v(s)
std::optional<uint32_t> readUint32(DBusMessageIter* iter);     // u or v(u)
std::optional<bool> readBoolean(DBusMessageIter* iter);        // b or v(b)
// (so), or v((so))
std::optional<std::pair<std::string, std::string>> readObject(DBusMessageIter* iter);
std::optional<std::vector<std::pair<std::string, std::string>>> readObjects(
    DBusMessageIter* iter);  // a(so)
std::optional<std::vector<std::pair<std::string, std::string>>> readDict(
    DBusMessageIter* iter);  // a{ss}
// a{ss}, keeping only the entries whose key is one of `keys`.
std::optional<std::vector<std::pair<std::string, std::string>>> readDict(
    DBusMessageIter* iter,
    std::span<const std::string_view> keys);
std::optional<std::vector<uint32_t>> readUint32s(DBusMessageIter* iter);     // au
std::optional<std::vector<int32_t>> readInt32Struct(DBusMessageIter* iter);  // (iiii)
// The first string of every structure of an array, as in a(sss).
std::optional<std::vector<std::string>> readFirstStrings(DBusMessageIter* iter);
}  // namespace dbus_args

}  // namespace rostrel
