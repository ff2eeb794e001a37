// Depth-first walks over snapshot trees with an explicit stack, so the
// deepest trees a budget admits cannot exhaust the call stack.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "rostrel/ax/ax_node.h"

namespace rostrel {

enum class WalkStep { descend, skipChildren, stop };

// The path of a walk: the ancestors of the current node, each with the index
// of its next child. Parsers walk many small subtrees per poll and pages are
// seldom deeper than a few dozen levels, so those levels are held inline and
// a walk usually allocates nothing; a deeper path moves to the heap.
class WalkPath {
 public:
  WalkPath() = default;
  WalkPath(const WalkPath&) = delete;
  WalkPath& operator=(const WalkPath&) = delete;

  bool empty() const { return size_ == 0; }
  std::span<const AXNode* const> ancestors() const { return {nodes_, size_}; }
  const AXNode* back() const { return nodes_[size_ - 1]; }
  size_t& nextChild() { return next_[size_ - 1]; }
  void push(const AXNode* node, size_t nextChild) {
    if (size_ == capacity_) {
      grow();
    }
    nodes_[size_] = node;
    next_[size_] = nextChild;
    ++size_;
  }
  void pop() { --size_; }

 private:
  static constexpr size_t kInlineLevels = 48;

  void grow() {
    capacity_ *= 2;
    std::vector<const AXNode*> nodes(nodes_, nodes_ + size_);
    std::vector<size_t> next(next_, next_ + size_);
    nodes.resize(capacity_);
    next.resize(capacity_);
    heapNodes_ = std::move(nodes);
    heapNext_ = std::move(next);
    nodes_ = heapNodes_.data();
    next_ = heapNext_.data();
  }

  std::array<const AXNode*, kInlineLevels> inlineNodes_;
  std::array<size_t, kInlineLevels> inlineNext_;
  std::vector<const AXNode*> heapNodes_;
  std::vector<size_t> heapNext_;
  const AXNode** nodes_ = inlineNodes_.data();
  size_t* next_ = inlineNext_.data();
  size_t size_ = 0;
  size_t capacity_ = kInlineLevels;
};

// visit(node, ancestors) sees each node once in document order; ancestors runs
// from the root to the node's parent. Returns false when a visit stopped it.
// The path itself is the stack: each ancestor is held with the index of its
// next child, so a node is touched once rather than pushed and popped.
template <typename Visit>
bool walkTree(const AXNode& root, Visit&& visit) {
  WalkPath path;
  const AXNode* node = &root;
  while (true) {
    const WalkStep step = visit(*node, path.ancestors());
    if (step == WalkStep::stop)
      return false;
    if (step == WalkStep::descend && !node->children.empty()) {
      path.push(node, 1);
      node = &node->children.front();
      continue;
    }
    while (!path.empty() && path.nextChild() == path.back()->children.size()) {
      path.pop();
    }
    if (path.empty())
      return true;
    node = &path.back()->children[path.nextChild()++];
  }
}

// Whether some node of the subtree (the root included) satisfies the test.
template <typename Test>
bool anyNode(const AXNode& root, Test&& test) {
  return !walkTree(root, [&](const AXNode& node, auto) {
    return test(node) ? WalkStep::stop : WalkStep::descend;
  });
}

}  // namespace rostrel
