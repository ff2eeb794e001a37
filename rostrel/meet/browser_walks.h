// Bounded walks over browser window trees, written against small readers so
// they run on accessibility elements or on test elements alike. Every walk
// prefers no answer to a partial one: running out of nodes or time gives
// nothing, never what was found so far.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace rostrel {

inline constexpr int kBrowserWalkMaximumNodes = 2048;
inline constexpr double kBrowserWalkTimeLimitSeconds = 0.5;
inline constexpr int kTabStripMaximumDepth = 100;
inline constexpr int kOwningWindowMaximumSteps = 32;
inline constexpr double kBrowserWindowMinimumWidth = 300;
inline constexpr double kBrowserWindowMinimumHeight = 200;

// Monotonic seconds; the walks measure their time limit with it.
using UptimeClock = std::function<double()>;

inline bool isTabRole(const std::string& role) {
  return role == "AXRadioButton" || role == "AXTab";
}

inline bool isCollapsibleRole(const std::string& role) {
  return role == "AXGroup" || role == "AXTabGroup" || role == "AXDisclosureTriangle" ||
         role == "AXButton";
}

// The web areas under `roots`. With `fallbackToWindow` and nothing found, the
// roots themselves stand in (a window whose content is not exposed as a web
// area). Elements are visited once, so cycles are harmless.
template <class E, class RoleReader, class ChildrenReader>
std::vector<E> findWebAreas(const std::vector<E>& roots,
                            int maximumNodes,
                            bool fallbackToWindow,
                            RoleReader role,
                            ChildrenReader children,
                            const UptimeClock& now) {
  const double deadline = now() + kBrowserWalkTimeLimitSeconds;
  std::vector<E> stack(roots.rbegin(), roots.rend());
  std::unordered_set<E> visited;
  std::vector<E> found;
  while (!stack.empty()) {
    E element = stack.back();
    stack.pop_back();
    if (now() >= deadline) {
      return {};
    }
    if (!visited.insert(element).second) {
      continue;
    }
    if (static_cast<int>(visited.size()) > maximumNodes) {
      return {};
    }
    std::optional<std::string> elementRole = role(element);
    if (elementRole && *elementRole == "AXWebArea") {
      found.push_back(element);
      continue;
    }
    std::vector<E> kids = children(element);
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  if (now() >= deadline) {
    return {};
  }
  if (!found.empty() || !fallbackToWindow) {
    return found;
  }
  return roots;
}

// The reading of one element of a tab strip.
template <class E>
struct BrowserTabNode {
  std::string role;
  std::string title;  // may be empty
  bool collapsed = false;
  std::vector<E> children;
};

// One tab: its element and title.
template <class E>
struct BrowserTabEntry {
  E tab;
  std::string title;
  friend bool operator==(const BrowserTabEntry&, const BrowserTabEntry&) = default;
};

// Every tab of every window's tab strip, or absent when some strip cannot be
// read completely (a collapsed group, an untitled tab, a window without tabs,
// an unreadable element, or the limits). `read` gives absent for an element
// it cannot read.
template <class E, class Reader>
std::optional<std::vector<BrowserTabEntry<E>>> browserTabs(const std::vector<E>& windows,
                                                           Reader read,
                                                           const UptimeClock& now) {
  struct Pending {
    E element;
    int depth;
    bool insideTabGroup;
  };
  const double start = now();
  std::unordered_set<E> visited;
  std::vector<BrowserTabEntry<E>> entries;
  for (const E& window : windows) {
    const size_t before = entries.size();
    std::vector<Pending> stack{{window, 0, false}};
    while (!stack.empty()) {
      Pending item = stack.back();
      stack.pop_back();
      if (visited.count(item.element) != 0) {
        continue;
      }
      if (item.depth > kTabStripMaximumDepth ||
          static_cast<int>(visited.size()) >= kBrowserWalkMaximumNodes ||
          now() - start >= kBrowserWalkTimeLimitSeconds) {
        return std::nullopt;
      }
      visited.insert(item.element);
      std::optional<BrowserTabNode<E>> node = read(item.element);
      if (!node || node->collapsed) {
        return std::nullopt;
      }
      if (node->role == "AXWebArea") {
        continue;
      }
      bool inside = item.insideTabGroup || node->role == "AXTabGroup";
      if (inside && isTabRole(node->role)) {
        if (node->title.empty()) {
          return std::nullopt;
        }
        entries.push_back({item.element, node->title});
        continue;
      }
      for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
        stack.push_back({*it, item.depth + 1, inside});
      }
    }
    if (entries.size() == before) {
      return std::nullopt;
    }
  }
  if (now() - start >= kBrowserWalkTimeLimitSeconds) {
    return std::nullopt;
  }
  return entries;
}

// The accessibility windows joined one to one with the native windows: every
// window must map to its own listed number, and every on-screen native window
// must have a window. A retained window that is no longer listed (minimised,
// on another Space) fills its number when its own number matches. Ordered by
// native number; absent when the join is not complete.
template <class E, class NumberOf>
std::optional<std::vector<E>> completeBrowserWindows(const std::vector<E>& windows,
                                                     const std::set<int64_t>& nativeNumbers,
                                                     const std::set<int64_t>& onscreenNumbers,
                                                     const std::optional<E>& retainedWindow,
                                                     std::optional<int64_t> retainedWindowNumber,
                                                     NumberOf number) {
  std::map<int64_t, E> mapped;
  for (const E& window : windows) {
    std::optional<int64_t> n = number(window);
    if (!n || nativeNumbers.count(*n) == 0 || mapped.count(*n) != 0) {
      return std::nullopt;
    }
    mapped.emplace(*n, window);
  }
  if (retainedWindowNumber && nativeNumbers.count(*retainedWindowNumber) != 0 &&
      mapped.count(*retainedWindowNumber) == 0) {
    if (!retainedWindow || number(*retainedWindow) != retainedWindowNumber) {
      return std::nullopt;
    }
    mapped.emplace(*retainedWindowNumber, *retainedWindow);
  }
  for (int64_t n : onscreenNumbers) {
    if (mapped.count(n) == 0) {
      return std::nullopt;
    }
  }
  std::vector<E> ordered;
  for (const auto& [n, window] : mapped) {
    ordered.push_back(window);
  }
  return ordered;
}

}  // namespace rostrel
