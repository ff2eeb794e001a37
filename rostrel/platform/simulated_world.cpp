#include "rostrel/platform/simulated_world.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace rostrel {
namespace {

// Application elements of processes that are not running: reads answer
// "invalid element" because no live element carries these tokens.
constexpr uint64_t kAbsentAppTokenBase = uint64_t{1} << 62;

std::string appId(int32_t pid) {
  return "app:" + std::to_string(pid);
}

bool contains(const AXRect& r, double x, double y) {
  return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

}  // namespace

SimulatedWorld::SimulatedWorld(std::shared_ptr<RunLoop> loop, WorldSpec spec)
    : loop_(std::move(loop)),
      trusted_(spec.trusted),
      readLatency_(spec.readLatency),
      windowListReadable_(spec.windowListReadable),
      otherRows_(std::move(spec.otherWindowRows)),
      timeline_(std::move(spec.timeline)) {
  for (auto& declared : spec.apps) {
    App app;
    app.rows = declared.windowRows;
    bool running = declared.running;
    app.spec = std::move(declared);
    apps_.push_back(std::move(app));
    if (running) {
      auto& added = apps_.back();
      added.running = true;
      added.root = instantiate(added.spec.element, added.spec.pid, 0);
    }
  }
}

std::shared_ptr<SimulatedWorld> SimulatedWorld::fromJson(std::shared_ptr<RunLoop> loop,
                                                         std::string_view text) {
  return std::make_shared<SimulatedWorld>(std::move(loop), parseWorld(text));
}

void SimulatedWorld::start() {
  double origin = loop_->uptimeSeconds();
  std::weak_ptr<SimulatedWorld> weak = weak_from_this();
  for (const auto& entry : timeline_) {
    double delay = origin + entry.at - loop_->uptimeSeconds();
    loop_->scheduleAfter(delay, [weak, changes = entry.changes, at = entry.at] {
      auto world = weak.lock();
      if (!world) {
        return;
      }
      try {
        world->apply(changes);
      } catch (const std::invalid_argument& e) {
        // A change can target an element an earlier change removed.
        std::cerr << "rostrel: world timeline at " << at << " s: " << e.what() << "\n";
      }
    });
  }
}

// --- the element store ---

// Both walk the tree with an explicit list, so a deep tree costs no stack.
uint64_t SimulatedWorld::instantiate(WorldElement spec, int32_t pid, uint64_t parent) {
  struct Pending {
    WorldElement spec;
    uint64_t parent;
  };
  std::vector<Pending> pending;
  pending.push_back({std::move(spec), parent});
  const uint64_t root = nextToken_;
  while (!pending.empty()) {
    Pending item = std::move(pending.back());
    pending.pop_back();
    uint64_t token = nextToken_++;
    auto children = std::move(item.spec.children);
    item.spec.children.clear();
    if (item.spec.id) {
      ids_[*item.spec.id] = token;
    }
    if (item.parent == 0) {
      ids_[appId(pid)] = token;
    } else if (token != root) {
      elements_[item.parent].children.push_back(token);
    }
    elements_[token] = Live{pid, item.parent, {}, std::move(item.spec)};
    // Reversed, so the first child is taken next and tokens follow document order.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      pending.push_back({std::move(*child), token});
    }
  }
  return root;
}

void SimulatedWorld::removeTree(uint64_t token) {
  std::vector<uint64_t> pending{token};
  while (!pending.empty()) {
    uint64_t current = pending.back();
    pending.pop_back();
    auto it = elements_.find(current);
    if (it == elements_.end()) {
      continue;
    }
    pending.insert(pending.end(), it->second.children.begin(), it->second.children.end());
    auto forget = [&](const std::string& id) {
      if (auto i = ids_.find(id); i != ids_.end() && i->second == current) {
        ids_.erase(i);
      }
    };
    if (it->second.spec.id) {
      forget(*it->second.spec.id);
    }
    if (it->second.parent == 0) {
      forget(appId(it->second.pid));
    }
    elements_.erase(it);
  }
}

void SimulatedWorld::detach(uint64_t token) {
  auto it = elements_.find(token);
  if (it == elements_.end() || it->second.parent == 0) {
    return;
  }
  auto& siblings = elements_[it->second.parent].children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), token), siblings.end());
}

SimulatedWorld::Live* SimulatedWorld::find(AXElement element) {
  auto it = elements_.find(element.token);
  return it == elements_.end() ? nullptr : &it->second;
}

uint64_t SimulatedWorld::tokenOf(const std::string& id) const {
  auto it = ids_.find(id);
  return it == ids_.end() ? 0 : it->second;
}

uint64_t SimulatedWorld::requireToken(const std::string& id) const {
  auto token = tokenOf(id);
  if (token == 0) {
    throw std::invalid_argument("no live element has the id \"" + id + "\"");
  }
  return token;
}

AXElement SimulatedWorld::element(std::string_view id) const {
  return AXElement{tokenOf(std::string(id))};
}

SimulatedWorld::App* SimulatedWorld::findApp(int32_t pid) {
  for (auto& app : apps_) {
    if (app.spec.pid == pid) {
      return &app;
    }
  }
  return nullptr;
}

RunningApplication SimulatedWorld::info(const App& app) const {
  return RunningApplication{app.spec.bundleId, app.spec.pid, app.spec.name};
}

std::optional<std::string> SimulatedWorld::roleOf(uint64_t token) const {
  auto it = elements_.find(token);
  if (it == elements_.end()) {
    return std::nullopt;
  }
  auto attr = it->second.spec.attributes.find("AXRole");
  if (attr == it->second.spec.attributes.end()) {
    return std::nullopt;
  }
  const auto* value = std::get_if<AXValue>(&attr->second);
  const auto* text = value ? std::get_if<std::string>(value) : nullptr;
  return text ? std::optional(*text) : std::nullopt;
}

// --- changes ---

void SimulatedWorld::apply(std::string_view changesJson) {
  apply(parseWorldChanges(changesJson));
}

void SimulatedWorld::apply(const std::vector<WorldChange>& changes) {
  for (const auto& change : changes) {
    applyOne(change);
  }
}

void SimulatedWorld::notify(WorkspaceEvent event, std::optional<RunningApplication> app) {
  std::weak_ptr<SimulatedWorld> weak = weak_from_this();
  loop_->post([weak, event, app = std::move(app)] {
    auto world = weak.lock();
    if (world && world->observer_) {
      auto observer = world->observer_;  // may replace itself while running
      observer(WorkspaceNotification{event, app});
    }
  });
}

void SimulatedWorld::launch(const world_change::Launch& change) {
  App* app = findApp(change.pid);
  if (change.app) {
    if (app && app->running) {
      terminate(change.pid);  // a new process image under a reused pid
    }
    if (!app) {
      apps_.push_back(App{});
      app = &apps_.back();
    }
    app->spec = *change.app;
    app->rows = change.app->windowRows;
  }
  if (!app) {
    throw std::invalid_argument("no application has the pid " + std::to_string(change.pid));
  }
  if (!app->running) {
    // A launched process goes to the end of the system's list.
    App moved = std::move(*app);
    apps_.erase(apps_.begin() + (app - apps_.data()));
    moved.running = true;
    moved.root = instantiate(moved.spec.element, moved.spec.pid, 0);
    apps_.push_back(std::move(moved));
    app = &apps_.back();
  }
  notify(WorkspaceEvent::launched, info(*app));
}

void SimulatedWorld::terminate(int32_t pid) {
  App* app = findApp(pid);
  if (!app || !app->running) {
    throw std::invalid_argument("no running application has the pid " + std::to_string(pid));
  }
  removeTree(app->root);
  app->running = false;
  app->root = 0;
  app->rows = app->spec.windowRows;
  notify(WorkspaceEvent::terminated, info(*app));
}

void SimulatedWorld::applyOne(const WorldChange& change) {
  using namespace world_change;
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, Launch>) {
          launch(op);
        } else if constexpr (std::is_same_v<T, Terminate>) {
          terminate(op.pid);
        } else if constexpr (std::is_same_v<T, Activate>) {
          App* app = findApp(op.pid);
          if (!app || !app->running) {
            throw std::invalid_argument("no running application has the pid " +
                                        std::to_string(op.pid));
          }
          notify(WorkspaceEvent::activated, info(*app));
        } else if constexpr (std::is_same_v<T, Wake>) {
          notify(WorkspaceEvent::woke, std::nullopt);
        } else if constexpr (std::is_same_v<T, SetAttributes>) {
          auto& attributes = elements_[requireToken(op.element)].spec.attributes;
          for (const auto& [name, value] : op.attributes) {
            attributes[name] = value;
          }
        } else if constexpr (std::is_same_v<T, RemoveAttributes>) {
          auto& spec = elements_[requireToken(op.element)].spec;
          for (const auto& name : op.names) {
            spec.attributes.erase(name);
            if (name == "AXFrame") {
              spec.frame.reset();
            }
          }
        } else if constexpr (std::is_same_v<T, SetErrors>) {
          auto& errors = elements_[requireToken(op.element)].spec.errors;
          for (const auto& [name, code] : op.errors) {
            code == 0 ? void(errors.erase(name)) : void(errors[name] = code);
          }
        } else if constexpr (std::is_same_v<T, ReplaceElement>) {
          uint64_t old = requireToken(op.element);
          Live& live = elements_[old];
          if (live.parent == 0) {
            throw std::invalid_argument("an application element cannot be replaced");
          }
          uint64_t parent = live.parent;
          int32_t pid = live.pid;
          auto& siblings = elements_[parent].children;
          size_t index = std::find(siblings.begin(), siblings.end(), old) - siblings.begin();
          detach(old);
          removeTree(old);
          uint64_t token = instantiate(op.with, pid, parent);
          auto& after = elements_[parent].children;
          after.insert(after.begin() + std::min(index, after.size()), token);
        } else if constexpr (std::is_same_v<T, RemoveElement>) {
          uint64_t token = requireToken(op.element);
          if (elements_[token].parent == 0) {
            throw std::invalid_argument("an application element goes away by terminating");
          }
          detach(token);
          removeTree(token);
        } else if constexpr (std::is_same_v<T, AddChild>) {
          uint64_t parent = requireToken(op.parent);
          uint64_t token = instantiate(op.element, elements_[parent].pid, parent);
          auto& children = elements_[parent].children;
          size_t index = std::min(op.index.value_or(children.size()), children.size());
          children.insert(children.begin() + index, token);
        } else if constexpr (std::is_same_v<T, SetWindowRows>) {
          if (!op.pid) {
            otherRows_ = op.rows;
          } else if (App* app = findApp(*op.pid)) {
            app->rows = op.rows;
          } else {
            throw std::invalid_argument("no application has the pid " + std::to_string(*op.pid));
          }
        } else if constexpr (std::is_same_v<T, SetTrusted>) {
          trusted_ = op.trusted;
        } else if constexpr (std::is_same_v<T, SetWindowListReadable>) {
          windowListReadable_ = op.readable;
        } else if constexpr (std::is_same_v<T, SetReadLatency>) {
          readLatency_ = op.seconds;
        }
      },
      change.op);
}

// --- accessibility calls ---

// Common entry of every element call: trust, then liveness.
int32_t SimulatedWorld::gate(AXElement element, Live*& live) {
  if (!trusted_) {
    return ax_error::notTrusted;
  }
  live = find(element);
  return live ? ax_error::success : ax_error::invalidElement;
}

std::optional<AXValue> SimulatedWorld::resolve(const WorldValue& value) const {
  if (const auto* v = std::get_if<AXValue>(&value)) {
    return *v;
  }
  if (const auto* ref = std::get_if<WorldRef>(&value)) {
    auto token = tokenOf(ref->id);
    return token ? std::optional<AXValue>(AXElement{token}) : std::nullopt;
  }
  if (const auto* refs = std::get_if<WorldRefs>(&value)) {
    std::vector<AXElement> out;
    for (const auto& id : refs->ids) {
      if (auto token = tokenOf(id)) {
        out.push_back(AXElement{token});
      }
    }
    return AXValue(std::move(out));
  }
  return std::nullopt;
}

// Attributes that follow from the tree unless the element states them.
AXReadResult SimulatedWorld::derived(uint64_t token,
                                     const Live& live,
                                     std::string_view name) const {
  auto found = [](AXValue value) { return AXReadResult{ax_error::success, std::move(value)}; };
  if (name == "AXChildren") {
    std::vector<AXElement> children;
    for (auto child : live.children) {
      children.push_back(AXElement{child});
    }
    for (const auto& id : live.spec.extraChildren) {
      if (auto extra = tokenOf(id)) {
        children.push_back(AXElement{extra});
      }
    }
    return found(std::move(children));
  }
  if (name == "AXParent" && live.parent != 0) {
    return found(AXElement{live.parent});
  }
  if (name == "AXWindow") {
    for (uint64_t at = token; at != 0; at = elements_.at(at).parent) {
      if (roleOf(at) == "AXWindow") {
        return found(AXElement{at});
      }
    }
  }
  if (name == "AXWindows" && live.parent == 0) {
    std::vector<AXElement> windows;
    for (auto child : live.children) {
      if (roleOf(child) == "AXWindow") {
        windows.push_back(AXElement{child});
      }
    }
    return found(std::move(windows));
  }
  if (name == "AXFrame" && live.spec.frame) {
    return found(AXGeometry{kAXGeometryRect, *live.spec.frame});
  }
  return AXReadResult{ax_error::attributeUnsupported, std::nullopt};
}

void SimulatedWorld::countRead(std::string_view name) {
  ++counters_.reads;
  auto counted = counters_.readsByAttribute.find(name);
  if (counted == counters_.readsByAttribute.end()) {
    counted = counters_.readsByAttribute.emplace(std::string(name), 0).first;
  }
  ++counted->second;
}

// One attribute of a live element, once the call's latency is spent.
AXReadResult SimulatedWorld::answer(uint64_t token, std::string_view name) {
  Live* live = find(AXElement{token});
  if (!live) {
    return AXReadResult{ax_error::invalidElement, std::nullopt};
  }
  if (auto error = live->spec.errors.find(name); error != live->spec.errors.end()) {
    return AXReadResult{error->second, std::nullopt};
  }
  if (auto attr = live->spec.attributes.find(name); attr != live->spec.attributes.end()) {
    if (std::holds_alternative<WorldRef>(attr->second) && !resolve(attr->second)) {
      return AXReadResult{ax_error::noValue, std::nullopt};
    }
    return AXReadResult{ax_error::success, resolve(attr->second)};
  }
  return derived(token, *live, name);
}

AXReadResult SimulatedWorld::copyAttribute(AXElement element, std::string_view name) {
  ++counters_.roundTrips;
  countRead(name);
  Live* live = nullptr;
  if (int32_t error = gate(element, live)) {
    return AXReadResult{error, std::nullopt};
  }
  loop_->spend(latencyOf(*live));
  return answer(element.token, name);  // the clock moved; single thread, so still ours
}

std::vector<AXReadResult> SimulatedWorld::copyAttributes(AXElement element,
                                                         std::span<const std::string_view> names) {
  if (!batchedReads_) {
    return AXPlatform::copyAttributes(element, names);
  }
  ++counters_.roundTrips;
  for (std::string_view name : names) {
    countRead(name);
  }
  Live* live = nullptr;
  if (int32_t error = gate(element, live)) {
    return std::vector<AXReadResult>(names.size(), AXReadResult{error, std::nullopt});
  }
  loop_->spend(latencyOf(*live));
  std::vector<AXReadResult> results;
  results.reserve(names.size());
  for (std::string_view name : names) {
    results.push_back(answer(element.token, name));
  }
  return results;
}

// One trip for the whole range; it takes as long as the slowest element in it.
AXChildrenRead SimulatedWorld::copyChildrenAttributes(AXElement parent,
                                                      std::span<const std::string_view> names,
                                                      size_t first,
                                                      size_t maximumCount) {
  if (!batchedReads_) {
    return AXPlatform::copyChildrenAttributes(parent, names, first, maximumCount);
  }
  ++counters_.roundTrips;
  countRead("AXChildren");
  Live* live = nullptr;
  if (int32_t error = gate(parent, live)) {
    return AXChildrenRead{error, {}, {}};
  }
  AXReadResult list = answer(parent.token, "AXChildren");
  const auto* all = list.value ? std::get_if<std::vector<AXElement>>(&*list.value) : nullptr;
  std::span<const AXElement> range;
  if (all && first < all->size()) {
    range = std::span(*all).subspan(first, std::min(maximumCount, all->size() - first));
  }
  double latency = latencyOf(*live);
  for (AXElement child : range) {
    if (const Live* childLive = find(child)) {
      latency = std::max(latency, latencyOf(*childLive));
    }
  }
  loop_->spend(latency);
  if (list.error != ax_error::success) {
    return AXChildrenRead{list.error, {}, {}};
  }
  if (!list.value) {
    return AXChildrenRead{ax_error::failure, {}, {}};
  }
  AXChildrenRead read;
  read.children.assign(range.begin(), range.end());
  read.attributes.reserve(range.size() * names.size());
  for (AXElement child : range) {
    for (std::string_view name : names) {
      countRead(name);
      read.attributes.push_back(answer(child.token, name));
    }
  }
  return read;
}

int32_t SimulatedWorld::setAttribute(AXElement element,
                                     std::string_view name,
                                     const AXValue& value) {
  ++counters_.writes;
  Live* live = nullptr;
  int32_t error = gate(element, live);
  if (error == ax_error::success) {
    if (auto e = live->spec.writeErrors.find(name); e != live->spec.writeErrors.end()) {
      error = e->second;
    } else if (!live->spec.settable.contains(name)) {
      error = ax_error::attributeUnsupported;
    } else {
      live->spec.attributes[std::string(name)] = value;
    }
  }
  if (error != ax_error::success) {
    ++counters_.failedWrites;
  }
  if (recentWrites_.size() == kRecentWriteCount) {
    recentWrites_.pop_front();
  }
  recentWrites_.push_back(WorldWrite{element, std::string(name), value, error});
  return error;
}

int32_t SimulatedWorld::performAction(AXElement element, std::string_view action) {
  ++counters_.actions;
  Live* live = nullptr;
  if (int32_t error = gate(element, live)) {
    return error;
  }
  auto it = live->spec.actions.find(action);
  if (it == live->spec.actions.end()) {
    return ax_error::actionUnsupported;
  }
  if (it->second.error != ax_error::success) {
    return it->second.error;
  }
  WorldAction& performed = it->second;
  // Copied: the action may remove its own element.
  auto changes = performed.cycle.empty()
                     ? performed.changes
                     : performed.cycle[performed.performed % performed.cycle.size()];
  ++performed.performed;
  try {
    apply(changes);
  } catch (const std::invalid_argument& e) {
    std::cerr << "rostrel: world action " << action << ": " << e.what() << "\n";
    return ax_error::cannotComplete;
  }
  return ax_error::success;
}

// The deepest element under the point; later siblings lie on top: children
// last to first, each subtree before its root, with an explicit stack so a
// deep tree costs no stack.
std::optional<uint64_t> SimulatedWorld::hit(uint64_t token, double x, double y) const {
  struct Frame {
    uint64_t token;
    size_t unsearched;  // children still to search, taken from the last
  };
  std::vector<Frame> stack{{token, elements_.at(token).children.size()}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Live& live = elements_.at(top.token);
    if (top.unsearched > 0) {
      uint64_t child = live.children[--top.unsearched];
      stack.push_back({child, elements_.at(child).children.size()});
      continue;
    }
    const uint64_t searched = top.token;
    stack.pop_back();
    if (live.parent != 0 && live.spec.frame && contains(*live.spec.frame, x, y)) {
      return searched;
    }
  }
  return std::nullopt;
}

AXHitResult SimulatedWorld::elementAtPosition(AXElement application, double x, double y) {
  ++counters_.hitTests;
  Live* live = nullptr;
  if (int32_t error = gate(application, live)) {
    return AXHitResult{error, std::nullopt};
  }
  if (live->parent != 0) {
    return AXHitResult{ax_error::illegalArgument, std::nullopt};
  }
  loop_->spend(readLatency_);
  auto found = hit(application.token, x, y);
  if (!found) {
    return AXHitResult{ax_error::noValue, std::nullopt};
  }
  return AXHitResult{ax_error::success, AXElement{*found}};
}

AXElement SimulatedWorld::applicationElement(int32_t pid) {
  App* app = findApp(pid);
  if (app && app->running) {
    return AXElement{app->root};
  }
  return AXElement{kAbsentAppTokenBase | static_cast<uint32_t>(pid)};
}

std::optional<int32_t> SimulatedWorld::processId(AXElement element) {
  Live* live = find(element);
  return live ? std::optional(live->pid) : std::nullopt;
}

std::optional<std::vector<AXCustomContentEntry>> SimulatedWorld::decodeCustomContent(
    const AXData& data) {
  return decodeCustomContentArchive(data);
}

std::optional<std::vector<NativeWindowRow>> SimulatedWorld::windowList() {
  ++counters_.windowListReads;
  if (!windowListReadable_) {
    return std::nullopt;
  }
  std::vector<NativeWindowRow> rows;
  for (const auto& app : apps_) {
    if (app.running) {
      rows.insert(rows.end(), app.rows.begin(), app.rows.end());
    }
  }
  rows.insert(rows.end(), otherRows_.begin(), otherRows_.end());
  return rows;
}

std::vector<RunningApplication> SimulatedWorld::runningApplications() {
  std::vector<RunningApplication> out;
  for (const auto& app : apps_) {
    if (app.running) {
      out.push_back(info(app));
    }
  }
  return out;
}

void SimulatedWorld::setWorkspaceObserver(WorkspaceObserver observer) {
  observer_ = std::move(observer);
}

bool SimulatedWorld::isProcessTrusted(bool prompt) {
  ++counters_.trustTests;
  if (prompt) {
    ++counters_.trustPrompts;
  }
  return trusted_;
}

}  // namespace rostrel
