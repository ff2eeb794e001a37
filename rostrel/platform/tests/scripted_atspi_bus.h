// An accessibility bus in memory for tests of the desktop backend: a
// registry, applications with object trees, and the answers a real bus gives
// (objects that are gone, applications that quit, a bus that drops, an
// object that hangs). Replies are real D-Bus messages, made without a
// connection, so the backend's readers run as they do against a live bus.
#pragma once

#include <dbus/dbus.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rostrel/platform/dbus_link.h"

namespace rostrel::testing {

struct ScriptedObject {
  uint32_t role = 0;
  std::string name;
  std::string description;
  std::map<std::string, std::string> attributes;
  uint64_t states = 0;
  std::optional<std::array<int32_t, 4>> extents;
  std::vector<std::string> children;  // paths in the same application
  std::string parent;                 // empty for an application's root
  std::optional<std::string> uri;     // objects with a document
  bool roleAsText = false;            // answers GetRole with the wrong type
};

class ScriptedAtspiBus : public DBusTransport {
 public:
  static constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";

  struct App {
    int32_t pid = 0;
    std::map<std::string, ScriptedObject> objects;  // by path
    bool quit = false;
    bool objectList = false;                     // answers GetItems on the cache path
    std::set<std::string> unlisted;              // objects GetItems leaves out
    std::map<std::string, int32_t> listedIndex;  // a wrong place among siblings
    std::string directAddress;                   // offered for a connection of its own
  };
  std::map<std::string, App> apps;  // by unique bus name
  bool disconnected = false;
  std::set<std::string> hungPaths;  // objects that never answer
  std::vector<std::string> methodsCalled;

  bool connected() const override { return !disconnected; }

  std::vector<DBusReply> callAll(const std::vector<DBusCall>& calls, int) override {
    count(calls.size());
    std::vector<DBusReply> replies;
    for (const DBusCall& call : calls) {
      methodsCalled.push_back(call.method);
      replies.push_back(answer(call));
    }
    return replies;
  }

  // What the bus (or an application's own connection) answers to one call.
  DBusReply answer(const DBusCall& call) {
    Message m(call);
    if (disconnected) {
      return DBusReply(nullptr, DBUS_ERROR_DISCONNECTED);
    }
    if (call.destination == "org.freedesktop.DBus") {
      auto name = m.strings();
      auto app = name.empty() ? apps.end() : apps.find(name.front());
      if (app == apps.end() || app->second.quit) {
        return error(m, DBUS_ERROR_NAME_HAS_NO_OWNER);
      }
      return reply(
          m, [&](DBusMessageIter* i) { putUint32(i, static_cast<uint32_t>(app->second.pid)); });
    }
    if (call.destination == "org.a11y.atspi.Registry") {
      std::vector<std::pair<std::string, std::string>> roots;
      for (const auto& [bus, app] : apps) {
        if (!app.quit) {
          roots.emplace_back(bus, kRoot);
        }
      }
      return reply(m, [&](DBusMessageIter* i) { putObjects(i, roots); });
    }
    auto app = apps.find(call.destination);
    if (app == apps.end() || app->second.quit) {
      return error(m, DBUS_ERROR_SERVICE_UNKNOWN);
    }
    if (call.path == "/org/a11y/atspi/cache" && call.method == "GetItems") {
      if (hungPaths.count(call.path) != 0) {
        return DBusReply(nullptr, DBUS_ERROR_NO_REPLY);
      }
      if (!app->second.objectList) {
        return error(m, DBUS_ERROR_UNKNOWN_OBJECT);
      }
      return reply(m, [&](DBusMessageIter* i) { putItems(i, app->first, app->second); });
    }
    if (call.method == "GetApplicationBusAddress") {
      if (app->second.directAddress.empty()) {
        return error(m, DBUS_ERROR_UNKNOWN_METHOD);
      }
      return reply(m, [&](DBusMessageIter* i) { putString(i, app->second.directAddress); });
    }
    if (hungPaths.count(call.path) != 0) {
      return DBusReply(nullptr, DBUS_ERROR_NO_REPLY);
    }
    auto found = app->second.objects.find(call.path);
    if (found == app->second.objects.end()) {
      return error(m, DBUS_ERROR_UNKNOWN_OBJECT);
    }
    return answerObject(m, call, app->first, found->second);
  }

 private:
  struct Message {
    DBusMessage* call;
    explicit Message(const DBusCall& c)
        : call(dbus_message_new_method_call(c.destination.c_str(),
                                            c.path.c_str(),
                                            c.interface.c_str(),
                                            c.method.c_str())) {
      dbus_message_set_serial(call, 1);
      if (c.append) {
        DBusMessageIter iter;
        dbus_message_iter_init_append(call, &iter);
        c.append(&iter);
      }
    }
    ~Message() { dbus_message_unref(call); }
    std::vector<std::string> strings() const {
      std::vector<std::string> out;
      DBusMessageIter iter;
      if (!dbus_message_iter_init(call, &iter)) {
        return out;
      }
      do {
        if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
          const char* text = nullptr;
          dbus_message_iter_get_basic(&iter, &text);
          out.emplace_back(text);
        }
      } while (dbus_message_iter_next(&iter));
      return out;
    }
  };

  static DBusReply error(const Message& m, const char* name) {
    return DBusReply(dbus_message_new_error(m.call, name, "scripted"), name);
  }

  template <class Write>
  static DBusReply reply(const Message& m, Write write) {
    DBusMessage* out = dbus_message_new_method_return(m.call);
    DBusMessageIter iter;
    dbus_message_iter_init_append(out, &iter);
    write(&iter);
    return DBusReply(out, "");
  }

  static void putString(DBusMessageIter* iter, const std::string& text) {
    const char* c = text.c_str();
    dbus_message_iter_append_basic(iter, DBUS_TYPE_STRING, &c);
  }
  static void putUint32(DBusMessageIter* iter, uint32_t value) {
    dbus_message_iter_append_basic(iter, DBUS_TYPE_UINT32, &value);
  }
  static void putObject(DBusMessageIter* iter, const std::string& bus, const std::string& path) {
    DBusMessageIter fields;
    dbus_message_iter_open_container(iter, DBUS_TYPE_STRUCT, nullptr, &fields);
    putString(&fields, bus);
    const char* p = path.c_str();
    dbus_message_iter_append_basic(&fields, DBUS_TYPE_OBJECT_PATH, &p);
    dbus_message_iter_close_container(iter, &fields);
  }
  static void putObjects(DBusMessageIter* iter,
                         const std::vector<std::pair<std::string, std::string>>& objects) {
    DBusMessageIter items;
    dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, "(so)", &items);
    for (const auto& [bus, path] : objects) {
      putObject(&items, bus, path);
    }
    dbus_message_iter_close_container(iter, &items);
  }

  // The object list: every listed object's reference, application, parent,
  // place, child count, interfaces, name, role, description and states.
  static void putItems(DBusMessageIter* iter, const std::string& bus, const App& app) {
    DBusMessageIter items;
    dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, "((so)(so)(so)iiassusau)", &items);
    for (const auto& [path, o] : app.objects) {
      if (app.unlisted.count(path) != 0) {
        continue;
      }
      int32_t index = -1;
      if (auto parent = app.objects.find(o.parent); parent != app.objects.end()) {
        const auto& siblings = parent->second.children;
        index = static_cast<int32_t>(std::find(siblings.begin(), siblings.end(), path) -
                                     siblings.begin());
      }
      if (auto wrong = app.listedIndex.find(path); wrong != app.listedIndex.end()) {
        index = wrong->second;
      }
      DBusMessageIter item;
      dbus_message_iter_open_container(&items, DBUS_TYPE_STRUCT, nullptr, &item);
      putObject(&item, bus, path);
      putObject(&item, bus, kRoot);
      if (o.parent.empty()) {
        putObject(&item, "org.a11y.atspi.Registry", kRoot);
      } else {
        putObject(&item, bus, o.parent);
      }
      int32_t count = static_cast<int32_t>(o.children.size());
      dbus_message_iter_append_basic(&item, DBUS_TYPE_INT32, &index);
      dbus_message_iter_append_basic(&item, DBUS_TYPE_INT32, &count);
      DBusMessageIter interfaces;
      dbus_message_iter_open_container(&item, DBUS_TYPE_ARRAY, "s", &interfaces);
      putString(&interfaces, "org.a11y.atspi.Accessible");
      dbus_message_iter_close_container(&item, &interfaces);
      putString(&item, o.name);
      putUint32(&item, o.role);
      putString(&item, o.description);
      DBusMessageIter words;
      dbus_message_iter_open_container(&item, DBUS_TYPE_ARRAY, "u", &words);
      putUint32(&words, static_cast<uint32_t>(o.states));
      putUint32(&words, static_cast<uint32_t>(o.states >> 32));
      dbus_message_iter_close_container(&item, &words);
      dbus_message_iter_close_container(&items, &item);
    }
    dbus_message_iter_close_container(iter, &items);
  }

  DBusReply answerObject(const Message& m,
                         const DBusCall& call,
                         const std::string& bus,
                         const ScriptedObject& o) {
    const std::string& method = call.method;
    if (method == "GetRole") {
      if (o.roleAsText) {
        return reply(m, [&](DBusMessageIter* i) { putString(i, "push button"); });
      }
      return reply(m, [&](DBusMessageIter* i) { putUint32(i, o.role); });
    }
    if (method == "GetChildren") {
      std::vector<std::pair<std::string, std::string>> children;
      for (const auto& path : o.children) {
        children.emplace_back(bus, path);
      }
      return reply(m, [&](DBusMessageIter* i) { putObjects(i, children); });
    }
    if (method == "GetAttributes") {
      return reply(m, [&](DBusMessageIter* i) {
        DBusMessageIter dict;
        dbus_message_iter_open_container(i, DBUS_TYPE_ARRAY, "{ss}", &dict);
        for (const auto& [key, value] : o.attributes) {
          DBusMessageIter entry;
          dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
          putString(&entry, key);
          putString(&entry, value);
          dbus_message_iter_close_container(&dict, &entry);
        }
        dbus_message_iter_close_container(i, &dict);
      });
    }
    if (method == "GetState") {
      return reply(m, [&](DBusMessageIter* i) {
        DBusMessageIter words;
        dbus_message_iter_open_container(i, DBUS_TYPE_ARRAY, "u", &words);
        putUint32(&words, static_cast<uint32_t>(o.states));
        putUint32(&words, static_cast<uint32_t>(o.states >> 32));
        dbus_message_iter_close_container(i, &words);
      });
    }
    if (method == "GetExtents" && o.extents) {
      return reply(m, [&](DBusMessageIter* i) {
        DBusMessageIter fields;
        dbus_message_iter_open_container(i, DBUS_TYPE_STRUCT, nullptr, &fields);
        for (int32_t v : *o.extents) {
          dbus_message_iter_append_basic(&fields, DBUS_TYPE_INT32, &v);
        }
        dbus_message_iter_close_container(i, &fields);
      });
    }
    if (method == "GetAttributeValue" && o.uri) {
      return reply(m, [&](DBusMessageIter* i) { putString(i, *o.uri); });
    }
    if (method == "Get") {
      auto args = m.strings();
      const std::string property = args.size() == 2 ? args[1] : "";
      if (property == "Name" || property == "Description") {
        return reply(m, [&](DBusMessageIter* i) {
          DBusMessageIter variant;
          dbus_message_iter_open_container(i, DBUS_TYPE_VARIANT, "s", &variant);
          putString(&variant, property == "Name" ? o.name : o.description);
          dbus_message_iter_close_container(i, &variant);
        });
      }
      if (property == "Parent") {
        return reply(m, [&](DBusMessageIter* i) {
          DBusMessageIter variant;
          dbus_message_iter_open_container(i, DBUS_TYPE_VARIANT, "(so)", &variant);
          if (o.parent.empty()) {
            putObject(&variant, "org.a11y.atspi.Registry", kRoot);
          } else {
            putObject(&variant, bus, o.parent);
          }
          dbus_message_iter_close_container(i, &variant);
        });
      }
    }
    return error(m, DBUS_ERROR_UNKNOWN_METHOD);
  }
};

// An application's own connection in tests: the same objects as the bus
// answers, counted apart, and gone when the application quits or drops it.
class ScriptedDirectLink : public DBusTransport {
 public:
  ScriptedDirectLink(ScriptedAtspiBus& bus, std::string busName)
      : bus_(bus), busName_(std::move(busName)) {}
  bool dropped = false;
  size_t dropAfter = SIZE_MAX;  // drops in the middle of a batch after this many calls
  std::vector<std::string> methodsCalled;

  bool connected() const override {
    auto app = bus_.apps.find(busName_);
    return !dropped && app != bus_.apps.end() && !app->second.quit;
  }
  std::vector<DBusReply> callAll(const std::vector<DBusCall>& calls, int) override {
    count(calls.size());
    std::vector<DBusReply> replies;
    for (const DBusCall& call : calls) {
      dropped = dropped || methodsCalled.size() >= dropAfter;
      methodsCalled.push_back(call.method);
      replies.push_back(connected() ? bus_.answer(call)
                                    : DBusReply(nullptr, DBUS_ERROR_DISCONNECTED));
    }
    return replies;
  }

 private:
  ScriptedAtspiBus& bus_;
  std::string busName_;
};

}  // namespace rostrel::testing
