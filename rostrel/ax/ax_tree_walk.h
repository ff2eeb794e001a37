// Depth-first walks over snapshot trees with an explicit stack, so the
// deepest trees a budget admits cannot exhaust the call stack.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "rostrel/ax/ax_node.h"

namespace rostrel {

enum class WalkStep { descend, skipChildren, stop };

// visit(node, ancestors) sees each node once in document order; ancestors runs
// from the root to the node's parent. Returns false when a visit stopped it.
template <typename Visit>
bool walkTree(const AXNode& root, Visit&& visit) {
  std::vector<std::pair<const AXNode*, size_t>> stack = {{&root, 0}};
  std::vector<const AXNode*> path;
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    path.resize(depth);
    const WalkStep step = visit(*node, std::span<const AXNode* const>(path));
    if (step == WalkStep::stop)
      return false;
    if (step == WalkStep::skipChildren)
      continue;
    path.push_back(node);
    for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
      stack.emplace_back(&*child, depth + 1);
    }
  }
  return true;
}

// Whether some node of the subtree (the root included) satisfies the test.
template <typename Test>
bool anyNode(const AXNode& root, Test&& test) {
  return !walkTree(root, [&](const AXNode& node, auto) {
    return test(node) ? WalkStep::stop : WalkStep::descend;
  });
}

}  // namespace rostrel
