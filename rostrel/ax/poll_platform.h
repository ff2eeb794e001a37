// The platform as one poll sees it: one reading of the system from creation
// to destruction, and the native window list read at most once and shared by
// every step of the poll (the census, window numbers and page titles all
// join against it). Create one per poll on the stack and drop it when the
// poll ends.
#pragma once

#include <optional>
#include <vector>

#include "rostrel/platform/ax_platform.h"

namespace rostrel {

class PollPlatform : public AXPlatform {
 public:
  explicit PollPlatform(AXPlatform& system) : system_(system) { system_.beginReading(); }
  ~PollPlatform() override { system_.endReading(); }
  PollPlatform(const PollPlatform&) = delete;
  PollPlatform& operator=(const PollPlatform&) = delete;

  double uptimeSeconds() const override { return system_.uptimeSeconds(); }
  AXReadResult copyAttribute(AXElement element, std::string_view name) override {
    return system_.copyAttribute(element, name);
  }
  std::vector<AXReadResult> copyAttributes(AXElement element,
                                           std::span<const std::string_view> names) override {
    return system_.copyAttributes(element, names);
  }
  AXChildrenRead copyChildrenAttributes(AXElement parent,
                                        std::span<const std::string_view> names,
                                        size_t first,
                                        size_t maximumCount) override {
    return system_.copyChildrenAttributes(parent, names, first, maximumCount);
  }
  int32_t setAttribute(AXElement element, std::string_view name, const AXValue& value) override {
    return system_.setAttribute(element, name, value);
  }
  int32_t performAction(AXElement element, std::string_view action) override {
    return system_.performAction(element, action);
  }
  AXHitResult elementAtPosition(AXElement application, double x, double y) override {
    return system_.elementAtPosition(application, x, y);
  }
  AXElement applicationElement(int32_t pid) override { return system_.applicationElement(pid); }
  std::optional<int32_t> processId(AXElement element) override {
    return system_.processId(element);
  }
  std::optional<std::vector<AXCustomContentEntry>> decodeCustomContent(
      const AXData& data) override {
    return system_.decodeCustomContent(data);
  }
  std::optional<std::vector<NativeWindowRow>> windowList() override {
    if (!windowList_) {
      windowList_ = system_.windowList();
    }
    return *windowList_;
  }
  std::vector<RunningApplication> runningApplications() override {
    return system_.runningApplications();
  }
  void setWorkspaceObserver(WorkspaceObserver observer) override {
    system_.setWorkspaceObserver(std::move(observer));
  }
  bool isProcessTrusted(bool prompt) override { return system_.isProcessTrusted(prompt); }
  void beginReading() override { system_.beginReading(); }
  void endReading() override { system_.endReading(); }

 private:
  AXPlatform& system_;
  std::optional<std::optional<std::vector<NativeWindowRow>>> windowList_;
};

}  // namespace rostrel
