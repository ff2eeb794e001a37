#include "rostrel/platform/desktop_platform.h"

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <set>
#include <sstream>

#include "rostrel/platform/atspi_tree.h"
#include "rostrel/platform/process_table.h"

namespace rostrel {
namespace {

using atspi::Facts;
using atspi::FactSet;
using atspi::ObjectRef;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
// A reply slower than this counts as "the application did not answer"; a
// snapshot's own 2 s limit then ends the walk.
constexpr int kCallTimeoutMs = 500;
// Facts read ahead serve one reading (a snapshot, a walk) for at most this
// long; a poll at the live cadence reads everything afresh.
constexpr double kFactsLifetimeSeconds = 0.5;
// Facts that may be read ahead for the children of an element whose children
// are read (the others depend on the role or are rarely wanted).
constexpr atspi::FactSet kPrefetchableFacts =
    atspi::kFactRole | atspi::kFactName | atspi::kFactDescription | atspi::kFactAttributes |
    atspi::kFactStates | atspi::kFactExtents | atspi::kFactChildren | atspi::kFactRoleName;
constexpr double kWorkspaceTickSeconds = 1.0;
// How long a newly started browser may take to join the accessibility bus.
constexpr double kJoinGraceSeconds = 10.0;
// Elements read ahead for one read of an element's children.
constexpr size_t kPrefetchBudget = 2048;
// Past this many elements, stale facts are dropped before more are kept.
constexpr size_t kCacheSweepSize = 20000;
constexpr int kMaximumParentSteps = 64;
// The object list is one long reply: built and sent in one piece.
constexpr int kTreeTimeoutMs = 1000;
// Elements one object list may fill for a subtree (a snapshot reads at most
// 10,000 nodes).
constexpr size_t kTreeBudget = 16384;
// A list this long that mostly holds other pages (many tabs) costs more than
// the subtree asked for: levels are read instead for a while.
constexpr size_t kWideTreeItems = 8192;
constexpr double kWideTreeSeconds = 60.0;
constexpr const char* kCachePath = "/org/a11y/atspi/cache";
// An element neither handed out nor read for this long is forgotten (a long
// call on a changing page would otherwise keep every element it ever saw).
// Watchers read the elements they hold at every poll, at least every 30 s.
constexpr uint64_t kElementIdleSeconds = 600;
constexpr uint64_t kElementSweepSeconds = 60;

DBusCall accessibleCall(const ObjectRef& ref, const char* method) {
  return DBusCall{ref.bus, ref.path, kAccessible, method, nullptr};
}

DBusCall propertyCall(const ObjectRef& ref, const char* interface, const char* name) {
  return DBusCall{ref.bus, ref.path, kProperties, "Get", dbus_args::strings({interface, name})};
}

double clockSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string tokenKey(const ObjectRef& ref) {
  return ref.bus + '\n' + ref.path;
}

std::string applicationKey(int32_t pid) {
  return tokenKey(ObjectRef{"", "pid:" + std::to_string(pid)});
}

}  // namespace

std::variant<DesktopSession, std::string> findDesktopSession() {
  DesktopSession session;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    return std::string("no DISPLAY");
  }
  session.display = display;
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) {
    session.busAddress = address;
    return session;
  }
  std::string error;
  auto sessionBus = DBusLink::openSession(&error);
  if (!sessionBus) {
    return "no session bus (" + error + ")";
  }
  DBusReply reply = sessionBus->call(
      DBusCall{"org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr},
      kCallTimeoutMs * 4);
  DBusMessageIter iter;
  std::optional<std::string> address;
  if (reply.begin(&iter)) {
    address = dbus_args::readString(&iter);
  }
  if (!address || address->empty()) {
    return "no accessibility bus on the session bus (" +
           (reply.errorName().empty() ? std::string("empty address") : reply.errorName()) + ")";
  }
  session.busAddress = *address;
  return session;
}

std::variant<std::shared_ptr<DesktopPlatform>, std::string> DesktopPlatform::connect(
    std::shared_ptr<RunLoop> loop,
    const DesktopSession& session) {
  std::string error;
  auto windows = X11Windows::open(session.display, &error);
  if (!windows) {
    return error;
  }
  auto bus = DBusLink::open(session.busAddress, &error);
  if (!bus) {
    return "cannot reach the accessibility bus (" + error + ")";
  }
  // The session bus carries the accessibility switch; without it the
  // backend still reads, it only cannot switch accessibility on.
  auto sessionBus = DBusLink::openSession(nullptr);
  return std::make_shared<DesktopPlatform>(std::move(loop), session, std::move(bus),
                                           std::move(sessionBus), std::move(windows));
}

DesktopPlatform::DesktopPlatform(std::shared_ptr<RunLoop> loop,
                                 DesktopSession session,
                                 std::unique_ptr<DBusTransport> bus,
                                 std::unique_ptr<DBusTransport> sessionBus,
                                 std::unique_ptr<X11Windows> windows)
    : loop_(std::move(loop)),
      session_(std::move(session)),
      bus_(std::move(bus)),
      sessionBus_(std::move(sessionBus)),
      windows_(std::move(windows)),
      openDirect_([](const std::string& address, int32_t pid) {
        return std::unique_ptr<DBusTransport>(DBusLink::openPeer(address, pid, nullptr));
      }) {
  sleepGap_ = clockSeconds(CLOCK_BOOTTIME) - clockSeconds(CLOCK_MONOTONIC);
}

DesktopCounters DesktopPlatform::counters() const {
  DesktopCounters counters = retired_;
  counters.elements = entries_.size();
  counters.cachedFacts = cache_.size();
  counters.roundTrips += bus_->roundTrips();
  counters.calls += bus_->callsSent();
  for (const auto& [bus, link] : links_) {
    if (link.direct) {
      counters.roundTrips += link.direct->roundTrips();
      counters.calls += link.direct->callsSent();
      counters.directCalls += link.direct->callsSent();
    }
  }
  return counters;
}

// --- elements ---------------------------------------------------------------

uint64_t DesktopPlatform::intern(const ObjectRef& ref) {
  // Looked up thousands of times a poll: the key is built in place.
  keyScratch_.assign(ref.bus).push_back('\n');
  keyScratch_.append(ref.path);
  if (auto it = tokens_.find(keyScratch_); it != tokens_.end()) {
    it->second.seen = sweepPeriod_;
    return it->second.token;
  }
  tokens_.emplace(keyScratch_, TokenSlot{nextToken_, sweepPeriod_});
  entries_[nextToken_] = Entry{ref, std::nullopt, sweepPeriod_};
  return nextToken_++;
}

void DesktopPlatform::forgetIdleElements() {
  const uint64_t idle = kElementIdleSeconds / kElementSweepSeconds;
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Entry& entry = it->second;
    auto slot = tokens_.find(entry.applicationPid ? applicationKey(*entry.applicationPid)
                                                  : tokenKey(entry.ref));
    uint64_t seen = entry.seen;
    if (slot != tokens_.end() && slot->second.token == it->first) {
      seen = std::max(seen, slot->second.seen);
    }
    if (sweepPeriod_ - seen <= idle) {
      ++it;
      continue;
    }
    if (slot != tokens_.end() && slot->second.token == it->first) {
      tokens_.erase(slot);
    }
    cache_.erase(it->first);
    it = entries_.erase(it);
  }
  // Facts past their lifetime serve nothing: the next reading asks afresh.
  const double now = loop_->uptimeSeconds();
  std::erase_if(cache_,
                [now](const auto& item) { return now - item.second.time > kFactsLifetimeSeconds; });
}

AXElement DesktopPlatform::elementFor(const ObjectRef& ref) {
  // An application's root is the application element of its process, so
  // the element a watcher holds stays valid however it was reached.
  if (ref.path == kRootPath) {
    if (auto pid = pidOfBusName(ref.bus)) {
      return applicationElement(*pid);
    }
  }
  return AXElement{intern(ref)};
}

int32_t DesktopPlatform::resolve(AXElement element, ObjectRef& ref) {
  if (!bus_->connected()) {
    return ax_error::cannotComplete;
  }
  auto entry = entries_.find(element.token);
  auto found = objectOf(element);
  if (!found) {
    return ax_error::invalidElement;
  }
  entry->second.seen = sweepPeriod_;  // held and still read: kept
  ref = std::move(*found);
  return ax_error::success;
}

std::optional<ObjectRef> DesktopPlatform::objectOf(AXElement element) const {
  auto it = entries_.find(element.token);
  if (it == entries_.end()) {
    return std::nullopt;
  }
  if (it->second.applicationPid) {
    auto bus = appBusNames_.find(*it->second.applicationPid);
    if (bus == appBusNames_.end()) {
      return std::nullopt;
    }
    return ObjectRef{bus->second, kRootPath};
  }
  return it->second.ref;
}

std::vector<DBusReply> DesktopPlatform::callAll(const std::vector<DBusCall>& calls) {
  return callAll(calls, kCallTimeoutMs);
}

std::vector<DBusReply> DesktopPlatform::callAll(const std::vector<DBusCall>& calls, int timeoutMs) {
  // Calls to an application with a connection of its own go there; the rest,
  // and those its connection lost, over the bus.
  std::map<std::string, std::vector<size_t>> direct;
  std::vector<size_t> viaBus;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (directLinkTo(calls[i].destination)) {
      direct[calls[i].destination].push_back(i);
    } else {
      viaBus.push_back(i);
    }
  }
  if (direct.empty()) {
    return bus_->callAll(calls, timeoutMs);
  }
  auto subset = [&](const std::vector<size_t>& which) {
    std::vector<DBusCall> some;
    some.reserve(which.size());
    for (size_t i : which) {
      some.push_back(calls[i]);
    }
    return some;
  };
  std::vector<DBusReply> replies(calls.size());
  for (const auto& [bus, which] : direct) {
    DBusTransport* link = links_[bus].direct.get();
    std::vector<DBusReply> some = which.size() == calls.size()
                                      ? link->callAll(calls, timeoutMs)
                                      : link->callAll(subset(which), timeoutMs);
    if (!link->connected()) {
      // The application quit or closed its end: the bus says which.
      dropDirectLink(bus);
      viaBus.insert(viaBus.end(), which.begin(), which.end());
      continue;
    }
    for (size_t k = 0; k < which.size(); ++k) {
      replies[which[k]] = std::move(some[k]);
    }
  }
  if (!viaBus.empty()) {
    std::sort(viaBus.begin(), viaBus.end());
    std::vector<DBusReply> some = bus_->callAll(subset(viaBus), timeoutMs);
    for (size_t k = 0; k < viaBus.size(); ++k) {
      replies[viaBus[k]] = std::move(some[k]);
    }
  }
  return replies;
}

DBusTransport* DesktopPlatform::directLinkTo(const std::string& bus) {
  // Only applications (unique names) have connections of their own.
  if (!directLinks_ || bus.empty() || bus.front() != ':' || !bus_->connected()) {
    return nullptr;
  }
  AppLink& link = links_[bus];
  if (!link.tried) {
    link.tried = true;
    std::optional<int32_t> pid = pidOfBusName(bus);
    DBusReply reply = pid ? bus_->call(DBusCall{bus, kRootPath, "org.a11y.atspi.Application",
                                                "GetApplicationBusAddress", nullptr},
                                       kCallTimeoutMs)
                          : DBusReply();
    DBusMessageIter iter;
    std::optional<std::string> address;
    if (reply.begin(&iter)) {
      address = dbus_args::readString(&iter);
    }
    if (address && !address->empty()) {
      link.direct = openDirect_(*address, *pid);
    }
  }
  return link.direct && link.direct->connected() ? link.direct.get() : nullptr;
}

void DesktopPlatform::dropDirectLink(const std::string& bus) {
  auto it = links_.find(bus);
  if (it == links_.end() || !it->second.direct) {
    return;
  }
  retired_.roundTrips += it->second.direct->roundTrips();
  retired_.calls += it->second.direct->callsSent();
  retired_.directCalls += it->second.direct->callsSent();
  it->second.direct.reset();
}

namespace {

// The calls that read `missing` facts of one object, in fact order.
void askFor(const ObjectRef& ref,
            FactSet missing,
            std::vector<std::pair<atspi::Fact, DBusCall>>& out) {
  auto ask = [&](atspi::Fact fact, DBusCall call) {
    if (missing & fact) {
      out.emplace_back(fact, std::move(call));
    }
  };
  ask(atspi::kFactRole, accessibleCall(ref, "GetRole"));
  ask(atspi::kFactName, propertyCall(ref, kAccessible, "Name"));
  ask(atspi::kFactDescription, propertyCall(ref, kAccessible, "Description"));
  ask(atspi::kFactAttributes, accessibleCall(ref, "GetAttributes"));
  ask(atspi::kFactStates, accessibleCall(ref, "GetState"));
  ask(atspi::kFactExtents,
      DBusCall{ref.bus, ref.path, "org.a11y.atspi.Component", "GetExtents", dbus_args::uint32(0)});
  ask(atspi::kFactChildren, accessibleCall(ref, "GetChildren"));
  ask(atspi::kFactParent, propertyCall(ref, kAccessible, "Parent"));
  ask(atspi::kFactText,
      DBusCall{ref.bus, ref.path, "org.a11y.atspi.Text", "GetText", dbus_args::int32s({0, -1})});
  ask(atspi::kFactDocumentUri, DBusCall{ref.bus, ref.path, "org.a11y.atspi.Document",
                                        "GetAttributeValue", dbus_args::strings({"URI"})});
  ask(atspi::kFactRoleName, accessibleCall(ref, "GetLocalizedRoleName"));
}

// Stores one reply's fact; false when the answer has the wrong shape.
bool keepFact(atspi::Fact fact, DBusMessageIter* iter, Facts& facts) {
  switch (fact) {
    case atspi::kFactRole:
      if (auto v = dbus_args::readUint32(iter)) {
        facts.role = *v;
        return true;
      }
      return false;
    case atspi::kFactName:
    case atspi::kFactDescription:
    case atspi::kFactRoleName: {
      auto v = dbus_args::readString(iter);
      (fact == atspi::kFactName          ? facts.name
       : fact == atspi::kFactDescription ? facts.description
                                         : facts.roleName) = v.value_or("");
      return v.has_value();
    }
    case atspi::kFactAttributes:
      if (auto v = dbus_args::readDict(iter, atspi::kUsedObjectAttributes)) {
        facts.attributes = std::map<std::string, std::string>(v->begin(), v->end());
        return true;
      }
      return false;
    case atspi::kFactStates:
      if (auto v = dbus_args::readUint32s(iter)) {
        facts.states = atspi::statesFromWords(*v);
        return true;
      }
      return false;
    case atspi::kFactExtents:
      if (auto v = dbus_args::readInt32Struct(iter); v && v->size() == 4) {
        facts.extents = AXRect{static_cast<double>((*v)[0]), static_cast<double>((*v)[1]),
                               static_cast<double>((*v)[2]), static_cast<double>((*v)[3])};
        return true;
      }
      return false;
    case atspi::kFactChildren:
      if (auto v = dbus_args::readObjects(iter)) {
        facts.children.clear();
        for (auto& [bus, path] : *v) {
          facts.children.push_back(ObjectRef{bus, path});
        }
        return true;
      }
      return false;
    case atspi::kFactParent:
      if (auto v = dbus_args::readObject(iter)) {
        facts.parent = ObjectRef{v->first, v->second};
        return true;
      }
      return false;
    case atspi::kFactText:
      facts.text = dbus_args::readString(iter);
      return true;
    case atspi::kFactDocumentUri:
      facts.documentUri = dbus_args::readString(iter);
      return true;
  }
  return false;
}

}  // namespace

bool DesktopPlatform::expired(const Cached& cached, double now) const {
  // Within a poll's reading, facts that came during it hold for all of it.
  return inSharedReading() ? cached.time < readingStart_
                           : now - cached.time > kFactsLifetimeSeconds;
}

bool DesktopPlatform::spent(const Cached& cached, std::span<const std::string_view> names) const {
  if (inSharedReading()) {
    return false;  // one moment: every step of the poll reads the same
  }
  return names.empty() ? !cached.answered.empty() : answeredAny(cached, names);
}

DesktopPlatform::Cached& DesktopPlatform::cachedFor(uint64_t token, std::string_view attribute) {
  const double now = loop_->uptimeSeconds();
  if (cache_.size() > kCacheSweepSize) {
    std::erase_if(cache_, [&](const auto& item) { return expired(item.second, now); });
  }
  Cached& cached = cache_[token];
  // Facts serve one reading: an attribute asked again is asked afresh, and
  // nothing outlives the lifetime even when it was never asked for.
  const std::string_view names[] = {attribute};
  if (expired(cached, now) || (!attribute.empty() && spent(cached, names))) {
    cached = Cached{Facts{}, now, {}};
  }
  return cached;
}

std::vector<int32_t> DesktopPlatform::fetchAll(const std::vector<FactRequest>& requests) {
  std::vector<int32_t> errors(requests.size(), ax_error::success);
  std::vector<std::pair<atspi::Fact, DBusCall>> asked;
  std::vector<size_t> owner;
  for (size_t r = 0; r < requests.size(); ++r) {
    const FactRequest& request = requests[r];
    ObjectRef ref;
    if (int32_t error = resolve(request.element, ref)) {
      errors[r] = error;
      continue;
    }
    FactSet missing = request.wanted & ~request.cached->facts.known;
    missing &= ~fillFromReading(ref, missing, request.cached->facts);
    size_t before = asked.size();
    askFor(ref, missing, asked);
    owner.insert(owner.end(), asked.size() - before, r);
  }
  if (asked.empty()) {
    return errors;
  }
  std::vector<DBusCall> calls;
  calls.reserve(asked.size());
  for (auto& [fact, call] : asked) {
    calls.push_back(std::move(call));
  }
  std::vector<DBusReply> replies = callAll(calls);
  for (size_t i = 0; i < asked.size(); ++i) {
    const atspi::Fact fact = asked[i].first;
    const size_t r = owner[i];
    Facts& facts = requests[r].cached->facts;
    const DBusReply& reply = replies[i];
    DBusMessageIter iter;
    if (reply.begin(&iter)) {
      if (keepFact(fact, &iter, facts)) {
        facts.known |= fact;
      } else if (errors[r] == ax_error::success) {
        errors[r] = ax_error::failure;  // an answer of the wrong shape
      }
      continue;
    }
    int32_t error = reply.ok() ? ax_error::failure : atspi::errorFromBus(reply.errorName());
    // An element without geometry, text or a document simply has none.
    if (error == ax_error::attributeUnsupported &&
        (fact == atspi::kFactExtents || fact == atspi::kFactText ||
         fact == atspi::kFactDocumentUri)) {
      facts.known |= fact;
      continue;
    }
    if (errors[r] == ax_error::success || error == ax_error::invalidElement) {
      errors[r] = error;
    }
  }
  // Facts age from their arrival: a big batch that took a while must not
  // have expired before the walk that asked for it gets to them.
  const double arrived = loop_->uptimeSeconds();
  for (size_t r = 0; r < requests.size(); ++r) {
    if (errors[r] != ax_error::success) {
      requests[r].cached->facts = Facts{};  // a failed reading leaves nothing behind
    }
    requests[r].cached->time = arrived;
  }
  return errors;
}

int32_t DesktopPlatform::fetch(AXElement element,
                               std::string_view attribute,
                               FactSet wanted,
                               const Facts*& facts) {
  Cached& cached = cachedFor(element.token, attribute);
  facts = &cached.facts;
  return fetchAll({FactRequest{element, wanted, &cached}}).front();
}

// Reads ahead level by level: the children, then (when children are being
// walked) their children, one round trip per level, until the budget is
// spent. A walk of the subtree then finds its answers already here.
void DesktopPlatform::prefetchChildren(const std::vector<ObjectRef>& children,
                                       FactSet wanted,
                                       bool subtree) {
  std::vector<ObjectRef> level = children;
  if (subtree) {
    if (auto below = prefetchFromTree(children, wanted)) {
      level = std::move(*below);
    }
  }
  size_t budget = kPrefetchBudget;
  while (!level.empty() && budget > 0) {
    std::vector<FactRequest> requests;
    std::vector<uint64_t> tokens;
    for (const ObjectRef& child : level) {
      if (budget == 0) {
        break;
      }
      --budget;
      AXElement element = elementFor(child);
      Cached& cached = cachedFor(element.token, {});
      if (spent(cached, {})) {
        cached = Cached{Facts{}, loop_->uptimeSeconds(), {}};  // read by an earlier walk
      }
      tokens.push_back(element.token);
      if ((cached.facts.known & wanted) != wanted) {
        requests.push_back(FactRequest{element, wanted, &cached});
      }
    }
    if (requests.empty()) {
      break;  // read ahead already, and below it too
    }
    fetchAll(requests);  // a child that fails is asked again when it is read
    if ((wanted & atspi::kFactChildren) == 0) {
      break;
    }
    std::vector<ObjectRef> next;
    for (uint64_t token : tokens) {
      const Facts& facts = cache_[token].facts;
      // A page below is a walk of its own (a census stops at pages; a
      // snapshot starts at one), so reading ahead stops there.
      const bool page =
          (facts.known & atspi::kFactRole) &&
          (facts.role == ATSPI_ROLE_DOCUMENT_WEB || facts.role == ATSPI_ROLE_DOCUMENT_FRAME);
      if ((facts.known & atspi::kFactChildren) && !page) {
        next.insert(next.end(), facts.children.begin(), facts.children.end());
      }
    }
    level = std::move(next);
  }
}

std::shared_ptr<DesktopPlatform::Tree> DesktopPlatform::readTree(const std::string& bus,
                                                                 bool* fresh) {
  if (fresh) {
    *fresh = false;
  }
  if (auto held = readingTrees_.find(bus); held != readingTrees_.end() && inSharedReading()) {
    return held->second;
  }
  AppLink& link = links_[bus];
  if (link.noTree || loop_->uptimeSeconds() < link.wideUntil) {
    return nullptr;
  }
  std::vector<DBusReply> replies = callAll(
      {DBusCall{bus, kCachePath, "org.a11y.atspi.Cache", "GetItems", nullptr}}, kTreeTimeoutMs);
  DBusMessageIter iter;
  std::optional<std::vector<atspi::TreeItem>> items;
  if (replies.front().begin(&iter)) {
    items = atspi::readTreeItems(&iter);
  }
  if (!items) {
    // No list here (or one of another shape): never asked again. A list too
    // slow to come (a browser with very many tabs) is left alone for a while.
    const int32_t error =
        replies.front().ok() ? ax_error::failure : atspi::errorFromBus(replies.front().errorName());
    link.noTree = error == ax_error::failure || error == ax_error::attributeUnsupported ||
                  error == ax_error::invalidElement;
    if (replies.front().errorName() == DBUS_ERROR_NO_REPLY) {
      link.wideUntil = loop_->uptimeSeconds() + kWideTreeSeconds;
    }
    return nullptr;
  }
  link.listed = items->size();
  auto tree = std::make_shared<Tree>(atspi::factsFromTree(std::move(*items)));
  if (inSharedReading()) {
    readingTrees_[bus] = tree;
  }
  if (fresh) {
    *fresh = true;
  }
  return tree;
}

namespace {

// Copies the facts `fill` names from a listed object; moves them when the
// list serves nobody else.
void takeListedFacts(Facts& facts, Facts& listed, FactSet fill, bool shared) {
  auto take = [shared](auto& to, auto& from) {
    if (shared) {
      to = from;
    } else {
      to = std::move(from);
    }
  };
  facts.known |= fill;
  if (fill & atspi::kFactRole)
    facts.role = listed.role;
  if (fill & atspi::kFactName)
    take(facts.name, listed.name);
  if (fill & atspi::kFactDescription)
    take(facts.description, listed.description);
  if (fill & atspi::kFactStates)
    facts.states = listed.states;
  if (fill & atspi::kFactParent)
    take(facts.parent, listed.parent);
  if (fill & atspi::kFactChildren)
    take(facts.children, listed.children);
}

}  // namespace

FactSet DesktopPlatform::fillFromReading(const ObjectRef& ref, FactSet missing, Facts& facts) {
  if (!inSharedReading()) {
    return 0;
  }
  auto tree = readingTrees_.find(ref.bus);
  if (tree == readingTrees_.end()) {
    return 0;
  }
  auto listed = tree->second->find(ref.path);
  if (listed == tree->second->end()) {
    return 0;
  }
  const FactSet fill = listed->second.known & missing;
  takeListedFacts(facts, listed->second, fill, true);
  return fill;
}

void DesktopPlatform::beginReading() {
  if (readings_++ == 0) {
    readingStart_ = loop_->uptimeSeconds();
  }
}

void DesktopPlatform::endReading() {
  if (readings_ > 0 && --readings_ == 0) {
    readingTrees_.clear();
  }
}

std::optional<std::vector<ObjectRef>> DesktopPlatform::prefetchFromTree(
    const std::vector<ObjectRef>& level,
    FactSet wanted) {
  if (!treeReads_ || !readAhead_ || (wanted & atspi::kFactChildren) == 0 || level.empty()) {
    return std::nullopt;
  }
  const std::string& bus = level.front().bus;
  const double now = loop_->uptimeSeconds();
  auto needs = [&](const ObjectRef& ref) {
    Cached& cached = cachedFor(elementFor(ref).token, {});
    return spent(cached, {}) || (cached.facts.known & wanted) != wanted;
  };
  // The list is one application's: a level that spans several is left to
  // the level reads. One read already needs nothing more.
  if (std::any_of(level.begin(), level.end(), [&](const ObjectRef& r) { return r.bus != bus; })) {
    return std::nullopt;
  }
  if (std::none_of(level.begin(), level.end(), needs)) {
    return std::vector<ObjectRef>{};
  }
  bool fresh = false;
  std::shared_ptr<Tree> tree = readTree(bus, &fresh);
  if (!tree) {
    return std::nullopt;
  }
  const bool shared = inSharedReading();
  std::vector<ObjectRef> pending(level.rbegin(), level.rend());
  std::vector<FactRequest> requests;
  std::vector<uint64_t> unvouched;  // children still to be asked for
  size_t budget = kTreeBudget;
  size_t filled = 0;
  while (!pending.empty() && budget > 0) {
    const ObjectRef ref = std::move(pending.back());
    pending.pop_back();
    --budget;
    AXElement element = elementFor(ref);
    Cached& cached = cachedFor(element.token, {});
    if (spent(cached, {})) {
      cached = Cached{Facts{}, now, {}};  // read by an earlier walk
    }
    if (auto listed = tree->find(ref.path); listed != tree->end() && ref.bus == bus) {
      takeListedFacts(cached.facts, listed->second, listed->second.known & ~cached.facts.known,
                      shared);
      ++filled;
    }
    if ((cached.facts.known & wanted) != wanted) {
      requests.push_back(FactRequest{element, wanted, &cached});
    }
    const Facts& facts = cached.facts;
    if ((facts.known & atspi::kFactRole) &&
        (facts.role == ATSPI_ROLE_DOCUMENT_WEB || facts.role == ATSPI_ROLE_DOCUMENT_FRAME)) {
      continue;  // a page below is a walk of its own
    }
    if (facts.known & atspi::kFactChildren) {
      pending.insert(pending.end(), facts.children.rbegin(), facts.children.rend());
    } else {
      unvouched.push_back(element.token);
    }
  }
  // Only a list read for this subtree says whether lists are worth reading.
  if (fresh && tree->size() > kWideTreeItems && filled * 4 < tree->size()) {
    links_[bus].wideUntil = now + kWideTreeSeconds;
  }
  fetchAll(requests);  // what the list does not carry, in one trip
  std::vector<ObjectRef> below;
  for (uint64_t token : unvouched) {
    const Facts& facts = cache_[token].facts;
    if (facts.known & atspi::kFactChildren) {
      below.insert(below.end(), facts.children.begin(), facts.children.end());
    }
  }
  return below;
}

void DesktopPlatform::markAnswered(AXElement element, std::string_view attribute) {
  auto& answered = cache_[element.token].answered;
  if (std::find(answered.begin(), answered.end(), attribute) == answered.end()) {
    answered.emplace_back(attribute);
  }
  recentFacts_[recentIndex_++ % recentFacts_.size()] = atspi::factsFor(attribute);
}

void DesktopPlatform::forgetFacts() {
  cache_.clear();
  readingTrees_.clear();  // an action changes what the reading saw
}

AXReadResult DesktopPlatform::elementsAnswer(std::string_view name,
                                             AXElement element,
                                             const Facts& facts,
                                             FactSet readAhead) {
  if (name == "AXChildren") {
    std::vector<AXElement> children;
    const std::vector<ObjectRef> refs = facts.children;  // the cache may move
    for (const ObjectRef& child : refs) {
      children.push_back(elementFor(child));
    }
    // Nothing is read ahead below a page whose own attributes were read: a
    // walk that finds pages stops there, and a snapshot reads a page's
    // children through its own batched reads.
    const bool page =
        facts.role == ATSPI_ROLE_DOCUMENT_WEB || facts.role == ATSPI_ROLE_DOCUMENT_FRAME;
    if (readAhead != 0 && !page) {
      // A walk of the browser's own interface takes the object list too while
      // it is about as small as the walk (pages with many elements make it
      // long): a few trips instead of one per level.
      // A list this reading holds already costs nothing more.
      auto link = refs.empty() ? links_.end() : links_.find(refs.front().bus);
      const bool small = link == links_.end() || link->second.listed <= kPrefetchBudget ||
                         (inSharedReading() && readingTrees_.count(refs.front().bus) != 0);
      prefetchChildren(refs, readAhead & kPrefetchableFacts, small);
    }
    return AXReadResult{ax_error::success, AXValue(std::move(children))};
  }
  if (name == "AXWindows") {
    if (facts.role != ATSPI_ROLE_APPLICATION) {
      return AXReadResult{ax_error::attributeUnsupported, std::nullopt};
    }
    std::vector<AXElement> windows;
    const std::vector<ObjectRef> children = facts.children;  // the cache may move
    prefetchChildren(children, atspi::kFactRole);
    for (const ObjectRef& child : children) {
      AXElement window = elementFor(child);
      const Facts& childFacts = cache_[window.token].facts;
      if ((childFacts.known & atspi::kFactRole) && atspi::isWindowRole(childFacts.role)) {
        windows.push_back(window);
      }
    }
    return AXReadResult{ax_error::success, AXValue(std::move(windows))};
  }
  if (name == "AXParent") {
    if (facts.role == ATSPI_ROLE_APPLICATION || !facts.parent || facts.parent->path == kNullPath ||
        facts.parent->bus == kRegistry) {
      return AXReadResult{ax_error::noValue, std::nullopt};
    }
    return AXReadResult{ax_error::success, AXValue(elementFor(*facts.parent))};
  }
  (void)element;
  return AXReadResult{ax_error::attributeUnsupported, std::nullopt};
}

// The nearest window at or above the element, one parent at a time.
AXReadResult DesktopPlatform::windowOf(AXElement element) {
  AXElement at = element;
  for (int step = 0; step < kMaximumParentSteps; ++step) {
    const Facts* facts = nullptr;
    if (int32_t error = fetch(at, "AXWindow", atspi::kFactRole | atspi::kFactParent, facts)) {
      return AXReadResult{error, std::nullopt};
    }
    markAnswered(at, "AXWindow");
    if (atspi::isWindowRole(facts->role)) {
      return AXReadResult{ax_error::success, AXValue(at)};
    }
    AXReadResult parent = elementsAnswer("AXParent", at, *facts, 0);
    if (parent.error != ax_error::success) {
      return AXReadResult{ax_error::noValue, std::nullopt};
    }
    at = std::get<AXElement>(*parent.value);
  }
  return AXReadResult{ax_error::noValue, std::nullopt};
}

AXReadResult DesktopPlatform::copyAttribute(AXElement element, std::string_view name) {
  if (name == "AXWindow") {
    return windowOf(element);
  }
  FactSet wanted = atspi::factsFor(name);
  if (wanted == 0) {
    ObjectRef ref;
    int32_t error = resolve(element, ref);
    return AXReadResult{error ? error : ax_error::attributeUnsupported, std::nullopt};
  }
  if (!readAhead_) {
    cache_.erase(element.token);  // nothing read before serves this read
  }
  const Facts* facts = nullptr;
  if (int32_t error = fetch(element, name, wanted, facts)) {
    return AXReadResult{error, std::nullopt};
  }
  if (FactSet more = atspi::factsFor(name, facts->role); more != wanted) {
    if (int32_t error = fetch(element, {}, more, facts)) {
      return AXReadResult{error, std::nullopt};
    }
  }
  markAnswered(element, name);
  // Whoever reads the children reads them next, the way the last elements
  // were read: their facts come in one round trip now instead of one each.
  FactSet readAhead = atspi::kFactRole | atspi::kFactChildren;
  for (FactSet recent : recentFacts_) {
    readAhead |= recent;
  }
  return answer(name, element, *facts, readAhead_ ? readAhead : 0);
}

AXReadResult DesktopPlatform::answer(std::string_view name,
                                     AXElement element,
                                     const Facts& facts,
                                     FactSet readAhead) {
  if (name == "AXWindow") {
    return windowOf(element);
  }
  if (name == "AXChildren" || name == "AXWindows" || name == "AXParent") {
    return elementsAnswer(name, element, facts, readAhead);
  }
  return atspi::attributeFrom(name, facts);
}

namespace {

atspi::FactSet factsForAll(std::span<const std::string_view> names) {
  atspi::FactSet facts = 0;
  for (std::string_view name : names) {
    facts |= atspi::factsFor(name);
  }
  return facts;
}

// Facts some attributes need only for some roles (the text of a text field).
atspi::FactSet factsForAll(std::span<const std::string_view> names, uint32_t role) {
  atspi::FactSet facts = 0;
  for (std::string_view name : names) {
    facts |= atspi::factsFor(name, role);
  }
  return facts;
}

}  // namespace

bool DesktopPlatform::answeredAny(const Cached& cached, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (std::find(cached.answered.begin(), cached.answered.end(), name) != cached.answered.end()) {
      return true;
    }
  }
  return false;
}

std::vector<AXReadResult> DesktopPlatform::answers(AXElement element,
                                                   std::span<const std::string_view> names,
                                                   int32_t error,
                                                   FactSet readAhead) {
  std::vector<AXReadResult> results;
  results.reserve(names.size());
  if (error != ax_error::success) {
    results.assign(names.size(), AXReadResult{error, std::nullopt});
    return results;
  }
  for (std::string_view name : names) {
    const Facts& facts = cache_[element.token].facts;  // a read-ahead may have moved on
    if (atspi::factsFor(name) == 0 && name != "AXWindow") {
      results.push_back(AXReadResult{ax_error::attributeUnsupported, std::nullopt});
      continue;
    }
    results.push_back(answer(name, element, facts, readAhead));
    markAnswered(element, name);
  }
  return results;
}

std::vector<AXReadResult> DesktopPlatform::copyAttributes(AXElement element,
                                                          std::span<const std::string_view> names) {
  if (!readAhead_) {
    return AXPlatform::copyAttributes(element, names);
  }
  // One reading of several attributes: what was answered before is asked afresh.
  Cached& cached = cachedFor(element.token, {});
  if (spent(cached, names)) {
    cached = Cached{Facts{}, loop_->uptimeSeconds(), {}};
  }
  const FactSet wanted = factsForAll(names);
  int32_t error = fetchAll({FactRequest{element, wanted, &cached}}).front();
  if (error == ax_error::success) {
    const FactSet more = factsForAll(names, cached.facts.role);
    if (more != wanted) {
      error = fetchAll({FactRequest{element, more, &cached}}).front();
    }
  }
  // The caller walks the children the way it read their parent.
  return answers(element, names, error, wanted | atspi::kFactRole | atspi::kFactChildren);
}

AXChildrenRead DesktopPlatform::copyChildrenAttributes(AXElement parent,
                                                       std::span<const std::string_view> names,
                                                       size_t first,
                                                       size_t maximumCount) {
  if (!readAhead_) {
    return AXPlatform::copyChildrenAttributes(parent, names, first, maximumCount);
  }
  // The list the caller just read as one of the parent's attributes is the
  // same reading; otherwise it is asked for now.
  Cached& own = cachedFor(parent.token, {});
  if ((own.facts.known & atspi::kFactChildren) == 0) {
    if (int32_t error = fetchAll({FactRequest{parent, atspi::kFactChildren, &own}}).front()) {
      return AXChildrenRead{error, {}, {}};
    }
  }
  const std::vector<ObjectRef> all = own.facts.children;  // the cache may move
  AXChildrenRead read;
  if (first >= all.size()) {
    return read;
  }
  const FactSet wanted = factsForAll(names);
  const FactSet walked = (wanted | atspi::kFactRole | atspi::kFactChildren) & kPrefetchableFacts;
  if (wanted & atspi::kFactChildren) {
    // The walk goes on below: these children and everything under them
    // (the pages still to come included) from the object list, when the
    // application offers one.
    std::vector<ObjectRef> rest(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    if (auto below = prefetchFromTree(rest, walked)) {
      prefetchChildren(*below, walked);
    }
  }
  const size_t count = std::min(maximumCount, all.size() - first);
  std::vector<ObjectRef> page(all.begin() + static_cast<std::ptrdiff_t>(first),
                              all.begin() + static_cast<std::ptrdiff_t>(first + count));
  std::vector<AXElement> elements;
  std::vector<FactRequest> requests;
  for (const ObjectRef& ref : page) {
    AXElement child = elementFor(ref);
    elements.push_back(child);
    Cached& cached = cachedFor(child.token, {});
    if (spent(cached, names)) {
      cached = Cached{Facts{}, loop_->uptimeSeconds(), {}};
    }
    requests.push_back(FactRequest{child, wanted, &cached});
  }
  std::vector<int32_t> errors = fetchAll(requests);
  // Text fields also need their text; one more trip for those only.
  std::vector<FactRequest> extra;
  for (size_t i = 0; i < requests.size(); ++i) {
    const FactSet more = factsForAll(names, requests[i].cached->facts.role);
    if (errors[i] == ax_error::success && more != wanted) {
      extra.push_back(FactRequest{elements[i], more, requests[i].cached});
    }
  }
  if (!extra.empty()) {
    fetchAll(extra);
  }
  // The walk goes on below: the grandchildren, level by level, in a few trips.
  if (wanted & atspi::kFactChildren) {
    std::vector<ObjectRef> below;
    for (size_t i = 0; i < requests.size(); ++i) {
      if (errors[i] == ax_error::success) {
        const auto& children = requests[i].cached->facts.children;
        below.insert(below.end(), children.begin(), children.end());
      }
    }
    prefetchChildren(below, walked, true);
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    // No read-ahead per child: the level below is read already.
    read.add(elements[i], answers(elements[i], names, errors[i], 0), names.size());
  }
  return read;
}

int32_t DesktopPlatform::setAttribute(AXElement element,
                                      std::string_view name,
                                      const AXValue& value) {
  forgetFacts();
  ObjectRef ref;
  if (int32_t error = resolve(element, ref)) {
    return error;
  }
  const double* on = std::get_if<double>(&value);
  if ((name != "AXManualAccessibility" && name != "AXEnhancedUserInterface") ||
      ref.path != kRootPath) {
    return ax_error::attributeUnsupported;
  }
  if (!on || *on == 0) {
    return ax_error::success;  // nothing to switch off: the page stays as it is
  }
  // A browser builds its pages' accessibility once a client asks a window
  // for its attributes; asking every window switches every page on.
  DBusReply children = bus_->call(accessibleCall(ref, "GetChildren"), kCallTimeoutMs);
  DBusMessageIter iter;
  std::optional<std::vector<std::pair<std::string, std::string>>> windows;
  if (children.begin(&iter)) {
    windows = dbus_args::readObjects(&iter);
  }
  if (!windows) {
    return children.ok() ? ax_error::failure : atspi::errorFromBus(children.errorName());
  }
  std::vector<DBusCall> calls;
  for (const auto& [bus, path] : *windows) {
    calls.push_back(accessibleCall(ObjectRef{bus, path}, "GetAttributes"));
  }
  callAll(calls);
  return ax_error::success;
}

int32_t DesktopPlatform::performAction(AXElement element, std::string_view action) {
  forgetFacts();
  ObjectRef ref;
  if (int32_t error = resolve(element, ref)) {
    return error;
  }
  DBusReply reply = bus_->call(
      DBusCall{ref.bus, ref.path, "org.a11y.atspi.Action", "GetActions", nullptr}, kCallTimeoutMs);
  DBusMessageIter iter;
  std::optional<std::vector<std::string>> names;
  if (reply.begin(&iter)) {
    names = dbus_args::readFirstStrings(&iter);
  }
  if (!names) {
    int32_t error = reply.ok() ? ax_error::failure : atspi::errorFromBus(reply.errorName());
    return error == ax_error::attributeUnsupported ? ax_error::actionUnsupported : error;
  }
  // The bus names actions in lower case ("press", "click", "showmenu").
  std::vector<std::string> wanted;
  if (action == "AXPress") {
    wanted = {"press", "click", "activate", "jump", "toggle"};
  } else if (action == "AXShowMenu") {
    wanted = {"showmenu", "show menu", "menu"};
  } else {
    std::string plain(action.starts_with("AX") ? action.substr(2) : action);
    std::transform(plain.begin(), plain.end(), plain.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    wanted = {plain};
  }
  for (const std::string& want : wanted) {
    auto it = std::find(names->begin(), names->end(), want);
    if (it == names->end()) {
      continue;
    }
    DBusReply done =
        bus_->call(DBusCall{ref.bus, ref.path, "org.a11y.atspi.Action", "DoAction",
                            dbus_args::int32s({static_cast<int32_t>(it - names->begin())})},
                   kCallTimeoutMs);
    return done.ok() ? ax_error::success : atspi::errorFromBus(done.errorName());
  }
  return ax_error::actionUnsupported;
}

AXHitResult DesktopPlatform::elementAtPosition(AXElement application, double x, double y) {
  const Facts* facts = nullptr;
  if (int32_t error = fetch(application, "", atspi::kFactRole | atspi::kFactChildren, facts)) {
    return AXHitResult{error, std::nullopt};
  }
  if (facts->role != ATSPI_ROLE_APPLICATION) {
    return AXHitResult{ax_error::illegalArgument, std::nullopt};
  }
  auto at = [&](const ObjectRef& ref) -> std::optional<ObjectRef> {
    DBusReply reply = bus_->call(
        DBusCall{ref.bus, ref.path, "org.a11y.atspi.Component", "GetAccessibleAtPoint",
                 [x, y](DBusMessageIter* iter) {
                   dbus_args::int32s({static_cast<int32_t>(x), static_cast<int32_t>(y)})(iter);
                   dbus_args::uint32(0)(iter);
                 }},
        kCallTimeoutMs);
    DBusMessageIter iter;
    if (!reply.begin(&iter)) {
      return std::nullopt;
    }
    auto found = dbus_args::readObject(&iter);
    if (!found || found->second == kNullPath || found->first.empty()) {
      return std::nullopt;
    }
    return ObjectRef{found->first, found->second};
  };
  // Windows answer with the child under the point; the deepest one is the hit.
  for (const ObjectRef& window : std::vector<ObjectRef>(facts->children)) {
    std::optional<ObjectRef> hit = at(window);
    if (!hit) {
      continue;
    }
    for (int step = 0; step < kMaximumParentSteps; ++step) {
      std::optional<ObjectRef> deeper = at(*hit);
      if (!deeper || *deeper == *hit) {
        break;
      }
      hit = deeper;
    }
    return AXHitResult{ax_error::success, elementFor(*hit)};
  }
  return AXHitResult{ax_error::noValue, std::nullopt};
}

AXElement DesktopPlatform::applicationElement(int32_t pid) {
  auto [it, added] = tokens_.emplace(applicationKey(pid), TokenSlot{nextToken_, sweepPeriod_});
  if (added) {
    entries_[nextToken_] = Entry{ObjectRef{}, pid, sweepPeriod_};
    ++nextToken_;
  }
  it->second.seen = sweepPeriod_;
  return AXElement{it->second.token};
}

std::optional<int32_t> DesktopPlatform::processId(AXElement element) {
  auto it = entries_.find(element.token);
  if (it == entries_.end()) {
    return std::nullopt;
  }
  if (it->second.applicationPid) {
    return appBusNames_.count(*it->second.applicationPid) != 0 ? it->second.applicationPid
                                                               : std::nullopt;
  }
  return pidOfBusName(it->second.ref.bus);
}

std::optional<std::vector<AXCustomContentEntry>> DesktopPlatform::decodeCustomContent(
    const AXData&) {
  return std::nullopt;  // no application here hands out archived custom content
}

std::optional<std::vector<NativeWindowRow>> DesktopPlatform::windowList() {
  return windows_ ? windows_->rows() : std::nullopt;
}

// --- the workspace ----------------------------------------------------------

std::optional<int32_t> DesktopPlatform::pidOfBusName(const std::string& busName) {
  if (auto it = busPids_.find(busName); it != busPids_.end()) {
    return it->second;
  }
  if (busName.empty() || busName == kRegistry) {
    return std::nullopt;
  }
  DBusReply reply =
      bus_->call(DBusCall{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", dbus_args::strings({busName})},
                 kCallTimeoutMs);
  DBusMessageIter iter;
  std::optional<uint32_t> pid;
  if (reply.begin(&iter)) {
    pid = dbus_args::readUint32(&iter);
  }
  if (!pid) {
    return std::nullopt;
  }
  busPids_[busName] = static_cast<int32_t>(*pid);
  return static_cast<int32_t>(*pid);
}

std::vector<RunningApplication> DesktopPlatform::scanApplications() {
  std::map<int32_t, std::string> busNames;
  DBusReply reply =
      bus_->call(accessibleCall(ObjectRef{kRegistry, kRootPath}, "GetChildren"), kCallTimeoutMs);
  DBusMessageIter iter;
  if (reply.begin(&iter)) {
    for (const auto& [bus, path] : dbus_args::readObjects(&iter).value_or(
             std::vector<std::pair<std::string, std::string>>{})) {
      if (auto pid = pidOfBusName(bus)) {
        busNames[*pid] = bus;
      }
    }
  }
  appBusNames_ = busNames;
  // Unique names are never reused, so those of gone applications can go.
  for (auto it = busPids_.begin(); it != busPids_.end();) {
    it = busNames.count(it->second) != 0 ? std::next(it) : busPids_.erase(it);
  }
  for (auto it = links_.begin(); it != links_.end();) {
    auto owner = busNames.end();
    if (auto pid = busPids_.find(it->first); pid != busPids_.end()) {
      owner = busNames.find(pid->second);
    }
    if (owner == busNames.end() || owner->second != it->first) {
      dropDirectLink(it->first);
      it = links_.erase(it);
    } else {
      ++it;
    }
  }
  std::set<int32_t> pids;
  for (const auto& [pid, bus] : busNames) {
    pids.insert(pid);
  }
  if (scanProcessTable_) {
    for (int32_t pid : processScan_.browsers(loop_->uptimeSeconds())) {
      pids.insert(pid);
    }
  }
  // Known applications keep their place; new ones follow in process order.
  std::vector<RunningApplication> apps;
  for (const RunningApplication& app : running_) {
    if (pids.erase(app.pid) != 0) {
      apps.push_back(app);
    }
  }
  for (int32_t pid : pids) {
    apps.push_back(describeProcess(pid));
  }
  return apps;
}

std::vector<RunningApplication> DesktopPlatform::runningApplications() {
  if (!started_) {
    running_ = scanApplications();
  }
  return running_;
}

void DesktopPlatform::setWorkspaceObserver(WorkspaceObserver observer) {
  observer_ = std::move(observer);
}

void DesktopPlatform::notify(WorkspaceEvent event, std::optional<RunningApplication> app) {
  if (observer_) {
    auto observer = observer_;  // may replace itself while running
    observer(WorkspaceNotification{event, std::move(app)});
  }
}

void DesktopPlatform::start() {
  if (started_) {
    return;
  }
  running_ = scanApplications();
  activePid_ = windows_ ? windows_->activeWindowPid() : std::nullopt;
  started_ = true;
  std::weak_ptr<DesktopPlatform> weak = weak_from_this();
  loop_->scheduleAfter(kWorkspaceTickSeconds, [weak] {
    if (auto platform = weak.lock()) {
      platform->tick();
    }
  });
}

void DesktopPlatform::tick() {
  if (!bus_->connected() && !session_.busAddress.empty()) {
    std::string error;
    if (auto again = DBusLink::open(session_.busAddress, &error)) {
      bus_ = std::move(again);
      busPids_.clear();
    }
  }
  std::vector<RunningApplication> before = running_;
  running_ = bus_->connected() ? scanApplications() : std::vector<RunningApplication>{};
  if (const double now = loop_->uptimeSeconds(); now - lastSweep_ >= kElementSweepSeconds) {
    ++sweepPeriod_;
    lastSweep_ = now;
    forgetIdleElements();
  }
  // A browser shows in the process table before it joins the bus; its launch
  // is announced once it has joined (so switching its pages on can work), or
  // after a grace period for one that never will.
  const double now = loop_->uptimeSeconds();
  std::map<int32_t, double> waiting;
  std::erase_if(running_, [&](const RunningApplication& app) {
    bool known = std::any_of(before.begin(), before.end(),
                             [&](const RunningApplication& a) { return a.pid == app.pid; });
    if (known || appBusNames_.count(app.pid) != 0) {
      return false;
    }
    auto since = joinWaits_.find(app.pid);
    double first = since == joinWaits_.end() ? now : since->second;
    if (now - first >= kJoinGraceSeconds) {
      return false;
    }
    waiting[app.pid] = first;
    return true;
  });
  joinWaits_ = std::move(waiting);
  for (const RunningApplication& app : before) {
    bool gone = std::none_of(running_.begin(), running_.end(),
                             [&](const RunningApplication& a) { return a.pid == app.pid; });
    if (gone) {
      notify(WorkspaceEvent::terminated, app);
    }
  }
  for (const RunningApplication& app : running_) {
    bool added = std::none_of(before.begin(), before.end(),
                              [&](const RunningApplication& a) { return a.pid == app.pid; });
    if (added) {
      notify(WorkspaceEvent::launched, app);
    }
  }
  std::optional<int32_t> active = windows_ ? windows_->activeWindowPid() : std::nullopt;
  if (active && active != activePid_) {
    auto app = std::find_if(running_.begin(), running_.end(),
                            [&](const RunningApplication& a) { return a.pid == *active; });
    if (app != running_.end()) {
      notify(WorkspaceEvent::activated, *app);
    }
  }
  activePid_ = active;
  // The boot-time clock runs on through a suspension, the monotonic one
  // stops: a grown gap means the machine slept and woke since the last tick.
  double gap = clockSeconds(CLOCK_BOOTTIME) - clockSeconds(CLOCK_MONOTONIC);
  if (gap - sleepGap_ > 1.0) {
    notify(WorkspaceEvent::woke, std::nullopt);
  }
  sleepGap_ = gap;
  std::weak_ptr<DesktopPlatform> weak = weak_from_this();
  loop_->scheduleAfter(kWorkspaceTickSeconds, [weak] {
    if (auto platform = weak.lock()) {
      platform->tick();
    }
  });
}

// --- trust ------------------------------------------------------------------

bool DesktopPlatform::isProcessTrusted(bool prompt) {
  if (!bus_->connected()) {
    return false;
  }
  if (!prompt || !sessionBus_ || enabledAnnounced_) {
    return true;
  }
  // Asking is what an assistive technology does to be served: applications
  // started from now on join the bus. Those already running stay off it.
  DBusReply status =
      sessionBus_->call(DBusCall{"org.a11y.Bus", "/org/a11y/bus", kProperties, "Get",
                                 dbus_args::strings({"org.a11y.Status", "IsEnabled"})},
                        kCallTimeoutMs * 4);
  DBusMessageIter iter;
  std::optional<bool> enabled;
  if (status.begin(&iter)) {
    enabled = dbus_args::readBoolean(&iter);
  }
  if (enabled == false) {
    DBusReply set =
        sessionBus_->call(DBusCall{"org.a11y.Bus", "/org/a11y/bus", kProperties, "Set",
                                   dbus_args::setBoolean("org.a11y.Status", "IsEnabled", true)},
                          kCallTimeoutMs * 4);
    if (set.ok()) {
      enabledAnnounced_ = true;
      std::cerr << "rostrel: switched desktop accessibility on; browsers started before now "
                   "must be restarted to be observed\n";
    }
  }
  return true;
}

}  // namespace rostrel
