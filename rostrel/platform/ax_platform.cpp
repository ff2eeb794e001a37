#include "rostrel/platform/ax_platform.h"

#include <algorithm>
#include <iterator>

namespace rostrel {

std::vector<AXReadResult> AXPlatform::copyAttributes(AXElement element,
                                                     std::span<const std::string_view> names) {
  std::vector<AXReadResult> results;
  results.reserve(names.size());
  for (std::string_view name : names) {
    results.push_back(copyAttribute(element, name));
  }
  return results;
}

AXChildrenRead AXPlatform::copyChildrenAttributes(AXElement parent,
                                                  std::span<const std::string_view> names,
                                                  size_t first,
                                                  size_t maximumCount) {
  AXReadResult list = copyAttribute(parent, "AXChildren");
  if (list.error != ax_error::success) {
    return AXChildrenRead{list.error, {}, {}};
  }
  if (!list.value) {
    return AXChildrenRead{ax_error::failure, {}, {}};
  }
  AXChildrenRead read;
  const auto* children = std::get_if<std::vector<AXElement>>(&*list.value);
  if (!children || first >= children->size()) {
    return read;
  }
  const size_t count = std::min(maximumCount, children->size() - first);
  read.children.reserve(count);
  read.attributes.reserve(count * names.size());
  for (size_t i = first; i < first + count; ++i) {
    read.add((*children)[i], copyAttributes((*children)[i], names), names.size());
  }
  return read;
}

void AXChildrenRead::add(AXElement child, std::vector<AXReadResult>&& results, size_t width) {
  children.push_back(child);
  results.resize(width, AXReadResult{ax_error::failure, std::nullopt});
  attributes.insert(attributes.end(), std::make_move_iterator(results.begin()),
                    std::make_move_iterator(results.end()));
}

}  // namespace rostrel
