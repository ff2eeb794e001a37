#include "rostrel/platform/dbus_link.h"

#include <dbus/dbus.h>
#include <sys/socket.h>

#include <algorithm>
#include <ctime>
#include <unordered_map>

namespace rostrel {

DBusReply::DBusReply(DBusMessage* message, std::string errorName)
    : message_(message), errorName_(std::move(errorName)) {}

DBusReply::DBusReply(DBusReply&& other) noexcept
    : message_(std::exchange(other.message_, nullptr)), errorName_(std::move(other.errorName_)) {}

DBusReply& DBusReply::operator=(DBusReply&& other) noexcept {
  if (this != &other) {
    if (message_) {
      dbus_message_unref(message_);
    }
    message_ = std::exchange(other.message_, nullptr);
    errorName_ = std::move(other.errorName_);
  }
  return *this;
}

DBusReply::~DBusReply() {
  if (message_) {
    dbus_message_unref(message_);
  }
}

bool DBusReply::begin(DBusMessageIter* iter) const {
  return ok() && dbus_message_iter_init(message_, iter);
}

std::unique_ptr<DBusLink> DBusLink::adopt(DBusConnection* connection,
                                          DBusError& err,
                                          std::string* error,
                                          bool registerName) {
  if (connection && registerName && !dbus_bus_register(connection, &err)) {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    connection = nullptr;
  }
  if (!connection) {
    if (error) {
      *error = dbus_error_is_set(&err) ? err.message : "cannot connect";
    }
    dbus_error_free(&err);
    return nullptr;
  }
  dbus_error_free(&err);
  // A lost bus is a state the backend reports, never a reason to exit.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  return std::unique_ptr<DBusLink>(new DBusLink(connection));
}

std::unique_ptr<DBusLink> DBusLink::open(const std::string& address, std::string* error) {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &err);
  return adopt(connection, err, error, true);
}

std::unique_ptr<DBusLink> DBusLink::openSession(std::string* error) {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
  return adopt(connection, err, error, false);
}

std::unique_ptr<DBusLink> DBusLink::openPeer(const std::string& address,
                                             int32_t pid,
                                             std::string* error) {
  // Only a local socket can vouch for the process behind it.
  if (!address.starts_with("unix:path=") && !address.starts_with("unix:abstract=")) {
    if (error) {
      *error = "not a local socket address";
    }
    return nullptr;
  }
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &err);
  auto link = adopt(connection, err, error, false);
  if (!link) {
    return nullptr;
  }
  // The address came from the application itself: the socket must be served
  // by the process the bus knows under that name, or anyone could answer.
  int fd = -1;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (!dbus_connection_get_unix_fd(link->connection_, &fd) ||
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid != pid) {
    if (error) {
      *error = "the socket is served by another process";
    }
    return nullptr;
  }
  return link;
}

DBusLink::~DBusLink() {
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

bool DBusLink::connected() const {
  return dbus_connection_get_is_connected(connection_);
}

namespace {

double monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

DBusReply replyFrom(DBusMessage* message) {
  if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_ERROR) {
    const char* name = dbus_message_get_error_name(message);
    return DBusReply(message, name ? name : DBUS_ERROR_FAILED);
  }
  return DBusReply(message, std::string());
}

}  // namespace

std::vector<DBusReply> DBusLink::callAll(const std::vector<DBusCall>& calls, int timeoutMs) {
  // Replies are matched by serial instead of through pending calls: a pending
  // call costs a timeout and a table entry each, which dominates a batch of
  // thousands of small calls.
  std::vector<DBusReply> replies(calls.size());
  std::unordered_map<dbus_uint32_t, size_t> waiting;
  waiting.reserve(calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    const DBusCall& call = calls[i];
    DBusMessage* message = dbus_message_new_method_call(
        call.destination.empty() ? nullptr : call.destination.c_str(), call.path.c_str(),
        call.interface.c_str(), call.method.c_str());
    if (!message) {
      replies[i] = DBusReply(nullptr, DBUS_ERROR_INVALID_ARGS);  // an unusable name or path
      continue;
    }
    if (call.append) {
      DBusMessageIter iter;
      dbus_message_iter_init_append(message, &iter);
      call.append(&iter);
    }
    dbus_uint32_t serial = 0;
    if (dbus_connection_send(connection_, message, &serial)) {
      waiting.emplace(serial, i);
    } else {
      replies[i] = DBusReply(nullptr, DBUS_ERROR_DISCONNECTED);
    }
    dbus_message_unref(message);
  }
  count(calls.size());
  // An application busy with a long batch keeps answering; one that stops
  // answering for `timeoutMs` has not answered. A trickle cannot hold the
  // caller longer than a few timeouts.
  const double start = monotonicMs();
  double lastProgress = start;
  const double cap = start + 4.0 * timeoutMs;
  while (!waiting.empty()) {
    const double now = monotonicMs();
    const double until = std::min(lastProgress + timeoutMs, cap);
    if (now >= until ||
        !dbus_connection_read_write(connection_, static_cast<int>(until - now) + 1)) {
      break;
    }
    while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
      auto it = waiting.find(dbus_message_get_reply_serial(message));
      const int type = dbus_message_get_type(message);
      if (it == waiting.end() ||
          (type != DBUS_MESSAGE_TYPE_METHOD_RETURN && type != DBUS_MESSAGE_TYPE_ERROR)) {
        dbus_message_unref(message);  // a signal, or a reply to a call given up on
        continue;
      }
      replies[it->second] = replyFrom(message);
      waiting.erase(it);
      lastProgress = monotonicMs();
    }
  }
  const char* missing = connected() ? DBUS_ERROR_NO_REPLY : DBUS_ERROR_DISCONNECTED;
  for (const auto& [serial, i] : waiting) {
    replies[i] = DBusReply(nullptr, missing);
  }
  return replies;
}

DBusReply DBusTransport::call(const DBusCall& call, int timeoutMs) {
  return std::move(callAll({call}, timeoutMs).front());
}

namespace dbus_args {

std::function<void(DBusMessageIter*)> strings(std::vector<std::string> values) {
  return [values = std::move(values)](DBusMessageIter* iter) {
    for (const std::string& value : values) {
      const char* text = value.c_str();
      dbus_message_iter_append_basic(iter, DBUS_TYPE_STRING, &text);
    }
  };
}

std::function<void(DBusMessageIter*)> uint32(uint32_t value) {
  return [value](DBusMessageIter* iter) {
    dbus_uint32_t v = value;
    dbus_message_iter_append_basic(iter, DBUS_TYPE_UINT32, &v);
  };
}

std::function<void(DBusMessageIter*)> int32s(std::vector<int32_t> values) {
  return [values = std::move(values)](DBusMessageIter* iter) {
    for (int32_t value : values) {
      dbus_int32_t v = value;
      dbus_message_iter_append_basic(iter, DBUS_TYPE_INT32, &v);
    }
  };
}

std::function<void(DBusMessageIter*)> setBoolean(std::string interface,
                                                 std::string name,
                                                 bool value) {
  return [interface = std::move(interface), name = std::move(name), value](DBusMessageIter* iter) {
    const char* i = interface.c_str();
    const char* n = name.c_str();
    dbus_message_iter_append_basic(iter, DBUS_TYPE_STRING, &i);
    dbus_message_iter_append_basic(iter, DBUS_TYPE_STRING, &n);
    DBusMessageIter variant;
    dbus_message_iter_open_container(iter, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING,
                                     &variant);
    dbus_bool_t b = value ? TRUE : FALSE;
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &b);
    dbus_message_iter_close_container(iter, &variant);
  };
}

namespace {

// Steps into a variant so callers read properties and plain values alike.
void unwrapVariant(DBusMessageIter* iter, DBusMessageIter* inner, DBusMessageIter*& at) {
  at = iter;
  if (dbus_message_iter_get_arg_type(iter) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(iter, inner);
    at = inner;
  }
}

std::optional<std::string> basicString(DBusMessageIter* iter) {
  int type = dbus_message_iter_get_arg_type(iter);
  if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH) {
    return std::nullopt;
  }
  const char* text = nullptr;
  dbus_message_iter_get_basic(iter, &text);
  return text ? std::optional<std::string>(text) : std::nullopt;
}

std::optional<std::pair<std::string, std::string>> objectAt(DBusMessageIter* iter) {
  if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_STRUCT) {
    return std::nullopt;
  }
  DBusMessageIter fields;
  dbus_message_iter_recurse(iter, &fields);
  auto bus = basicString(&fields);
  if (!bus || !dbus_message_iter_next(&fields)) {
    return std::nullopt;
  }
  auto path = basicString(&fields);
  if (!path) {
    return std::nullopt;
  }
  return std::make_pair(std::move(*bus), std::move(*path));
}

// The elements of an array while they are of `type`, each taken by `take`
// into the answer; one it refuses (false) means the reply has another shape.
template <class T, class Take>
std::optional<std::vector<T>> arrayOf(DBusMessageIter* iter, int type, Take take) {
  if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_ARRAY) {
    return std::nullopt;
  }
  std::vector<T> values;
  DBusMessageIter items;
  dbus_message_iter_recurse(iter, &items);
  while (dbus_message_iter_get_arg_type(&items) == type) {
    if (!take(&items, values)) {
      return std::nullopt;
    }
    dbus_message_iter_next(&items);
  }
  return values;
}

}  // namespace

std::optional<std::string> readString(DBusMessageIter* iter) {
  DBusMessageIter inner;
  DBusMessageIter* at = nullptr;
  unwrapVariant(iter, &inner, at);
  return basicString(at);
}

std::optional<uint32_t> readUint32(DBusMessageIter* iter) {
  DBusMessageIter inner;
  DBusMessageIter* at = nullptr;
  unwrapVariant(iter, &inner, at);
  if (dbus_message_iter_get_arg_type(at) != DBUS_TYPE_UINT32) {
    return std::nullopt;
  }
  dbus_uint32_t value = 0;
  dbus_message_iter_get_basic(at, &value);
  return value;
}

std::optional<bool> readBoolean(DBusMessageIter* iter) {
  DBusMessageIter inner;
  DBusMessageIter* at = nullptr;
  unwrapVariant(iter, &inner, at);
  if (dbus_message_iter_get_arg_type(at) != DBUS_TYPE_BOOLEAN) {
    return std::nullopt;
  }
  dbus_bool_t value = FALSE;
  dbus_message_iter_get_basic(at, &value);
  return value != FALSE;
}

std::optional<std::pair<std::string, std::string>> readObject(DBusMessageIter* iter) {
  DBusMessageIter inner;
  DBusMessageIter* at = nullptr;
  unwrapVariant(iter, &inner, at);
  return objectAt(at);
}

std::optional<std::vector<std::pair<std::string, std::string>>> readObjects(DBusMessageIter* iter) {
  return arrayOf<std::pair<std::string, std::string>>(iter, DBUS_TYPE_STRUCT,
                                                      [](DBusMessageIter* item, auto& objects) {
                                                        auto object = objectAt(item);
                                                        if (object) {
                                                          objects.push_back(std::move(*object));
                                                        }
                                                        return object.has_value();
                                                      });
}

std::optional<std::vector<std::pair<std::string, std::string>>> readDict(
    DBusMessageIter* iter,
    std::span<const std::string_view> keys) {
  return arrayOf<std::pair<std::string, std::string>>(
      iter, DBUS_TYPE_DICT_ENTRY, [keys](DBusMessageIter* item, auto& entries) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(item, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) {
          return false;
        }
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        if (!dbus_message_iter_next(&entry)) {
          return false;
        }
        // Only the wanted entries are copied out: a browser lists a dozen per element.
        if (!keys.empty() &&
            std::find(keys.begin(), keys.end(), std::string_view(key)) == keys.end()) {
          return true;
        }
        auto value = readString(&entry);
        if (value) {
          entries.emplace_back(key, std::move(*value));
        }
        return value.has_value();
      });
}

std::optional<std::vector<std::pair<std::string, std::string>>> readDict(DBusMessageIter* iter) {
  return readDict(iter, {});
}

namespace {

// The run of basic values of one type inside a container (array or structure).
template <class T>
std::optional<std::vector<T>> basicsIn(DBusMessageIter* iter, int container, int type) {
  if (dbus_message_iter_get_arg_type(iter) != container) {
    return std::nullopt;
  }
  std::vector<T> values;
  DBusMessageIter items;
  dbus_message_iter_recurse(iter, &items);
  while (dbus_message_iter_get_arg_type(&items) == type) {
    T value{};
    dbus_message_iter_get_basic(&items, &value);
    values.push_back(value);
    dbus_message_iter_next(&items);
  }
  return values;
}

}  // namespace

std::optional<std::vector<uint32_t>> readUint32s(DBusMessageIter* iter) {
  return basicsIn<uint32_t>(iter, DBUS_TYPE_ARRAY, DBUS_TYPE_UINT32);
}

std::optional<std::vector<int32_t>> readInt32Struct(DBusMessageIter* iter) {
  return basicsIn<int32_t>(iter, DBUS_TYPE_STRUCT, DBUS_TYPE_INT32);
}

std::optional<std::vector<std::string>> readFirstStrings(DBusMessageIter* iter) {
  return arrayOf<std::string>(iter, DBUS_TYPE_STRUCT, [](DBusMessageIter* item, auto& values) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(item, &fields);
    values.push_back(basicString(&fields).value_or(""));
    return true;
  });
}

}  // namespace dbus_args

}  // namespace rostrel
