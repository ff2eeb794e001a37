// The operating-system boundary of rostrel: everything the watchers, the
// snapshot reader and the registry need from the system, and nothing more.
// Clocks and timers come from RunLoop; everything else comes from here.
// Backends: the simulated world (simulated_world.h); a real one would wrap the
// system's accessibility interface, window server and workspace.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rostrel/platform/ax_element.h"
#include "rostrel/platform/native_window_row.h"

namespace rostrel {

// Error codes of accessibility calls; the watchers tell these apart.
namespace ax_error {
inline constexpr int32_t success = 0;
inline constexpr int32_t failure = -25200;
inline constexpr int32_t illegalArgument = -25201;
inline constexpr int32_t invalidElement = -25202;  // the element is gone
inline constexpr int32_t cannotComplete = -25204;  // the application did not answer
inline constexpr int32_t attributeUnsupported = -25205;
inline constexpr int32_t actionUnsupported = -25206;
inline constexpr int32_t notTrusted = -25211;  // accessibility access not granted
inline constexpr int32_t noValue = -25212;
}  // namespace ax_error

// A URL value (as opposed to text that happens to look like one).
struct AXUrl {
  std::string absoluteString;
  friend bool operator==(const AXUrl&, const AXUrl&) = default;
};

// A geometry value. Type 3 is a rectangle; other types (point 1, size 2,
// range 4) carry their numbers in `rect` as far as they go.
inline constexpr int kAXGeometryRect = 3;
struct AXGeometry {
  int typeCode = kAXGeometryRect;
  AXRect rect;
  friend bool operator==(const AXGeometry&, const AXGeometry&) = default;
};

// Opaque binary data, e.g. the archived form of custom content.
struct AXData {
  std::vector<uint8_t> bytes;
  friend bool operator==(const AXData&, const AXData&) = default;
};

// One label/value pair of an element's custom content.
struct AXCustomContentEntry {
  std::string label;
  std::string value;
  friend bool operator==(const AXCustomContentEntry&, const AXCustomContentEntry&) = default;
};

// A typed attribute value. Numbers and booleans are both numbers (a boolean
// is 0 or 1), as the system reports them.
using AXValue = std::variant<std::string,               // text
                             double,                    // number / boolean
                             AXUrl,                     // URL
                             AXElement,                 // element
                             std::vector<AXElement>,    // array of elements
                             std::vector<std::string>,  // array of texts
                             AXGeometry,                // geometry (rect is type 3)
                             AXData>;                   // raw data

// The answer to an attribute read: an error code and, on success, a value
// (success without a value happens and callers must treat it as a failure).
struct AXReadResult {
  int32_t error = ax_error::success;
  std::optional<AXValue> value;
};

// The answer to reading an element's children with their attributes. `error`
// is that of reading the element's "AXChildren" (a success without a value
// counts as a failure); on success, the children of the range asked, in order,
// and their attributes in one list: a row of one result per name asked for
// each child, in the order asked. A page of children costs one list of
// results, not one per child.
struct AXChildrenRead {
  int32_t error = ax_error::success;
  std::vector<AXElement> children;
  std::vector<AXReadResult> attributes;

  // Adds a child with its row of results, `width` wide: missing results are
  // failures, extra ones are dropped, so every later row stays in its place.
  void add(AXElement child, std::vector<AXReadResult>&& results, size_t width);
  // Child `i`'s row, `width` results wide (as many as there are).
  std::span<AXReadResult> attributesOf(size_t i, size_t width) {
    const size_t start = std::min(i * width, attributes.size());
    return std::span(attributes).subspan(start, std::min(width, attributes.size() - start));
  }
};

// The answer to a hit test.
struct AXHitResult {
  int32_t error = ax_error::success;
  std::optional<AXElement> element;
};

// A running application as the workspace lists it.
struct RunningApplication {
  RunningApplication() = default;
  RunningApplication(std::optional<std::string> bundleId, int32_t pid, std::string name = {})
      : bundleId(std::move(bundleId)), pid(pid), name(std::move(name)) {}

  std::optional<std::string> bundleId;  // absent for some helper processes
  int32_t pid = 0;
  std::string name;
  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// A workspace notification: launch, termination and activation carry the
// application; a wake carries none.
enum class WorkspaceEvent { launched, terminated, activated, woke };
struct WorkspaceNotification {
  WorkspaceEvent event = WorkspaceEvent::woke;
  std::optional<RunningApplication> application;
};
using WorkspaceObserver = std::function<void(const WorkspaceNotification&)>;

class AXPlatform {
 public:
  virtual ~AXPlatform() = default;

  // Monotonic uptime in seconds: the same clock as the main run loop's.
  virtual double uptimeSeconds() const = 0;

  // --- accessibility elements (each call is one inter-process call) ---
  virtual AXReadResult copyAttribute(AXElement element, std::string_view name) = 0;

  // --- batched reads: one inter-process call each where the backend has one ---
  // A whole subtree costs a round trip per element instead of one per
  // attribute. The defaults fall back to single reads, so a backend without
  // such calls answers the same, only slower.
  //
  // Several attributes of one element: one result per name, in order.
  virtual std::vector<AXReadResult> copyAttributes(AXElement element,
                                                   std::span<const std::string_view> names);
  // The children of `parent` from index `first`, at most `maximumCount` of
  // them, each with `names` read. The range keeps the answer bounded whatever
  // the element reports as its child count.
  virtual AXChildrenRead copyChildrenAttributes(AXElement parent,
                                                std::span<const std::string_view> names,
                                                size_t first,
                                                size_t maximumCount);

  // Returns the error code; success (0) when the value was taken.
  virtual int32_t setAttribute(AXElement element, std::string_view name, const AXValue& value) = 0;
  // Performs an action such as "AXPress"; returns the error code.
  virtual int32_t performAction(AXElement element, std::string_view action) = 0;
  // The element at a screen point within one application (its application element).
  virtual AXHitResult elementAtPosition(AXElement application, double x, double y) = 0;
  // The application element of a process (reads fail when the process is gone).
  virtual AXElement applicationElement(int32_t pid) = 0;
  // The process an element belongs to; absent when the element is gone.
  virtual std::optional<int32_t> processId(AXElement element) = 0;
  // Decodes archived custom content (label/value pairs); absent when the data
  // is not such an archive. Size limits are the caller's business.
  virtual std::optional<std::vector<AXCustomContentEntry>> decodeCustomContent(
      const AXData& data) = 0;

  // --- window server ---
  // Every native window, front to back; absent when the list is unreadable.
  virtual std::optional<std::vector<NativeWindowRow>> windowList() = 0;

  // --- workspace ---
  // Running applications in the system's order.
  virtual std::vector<RunningApplication> runningApplications() = 0;
  // Delivers launch, termination, activation and wake notifications on the
  // main run loop. One observer; setting another replaces it.
  virtual void setWorkspaceObserver(WorkspaceObserver observer) = 0;

  // --- readings ---
  // The steps of one poll make one reading of the system: between
  // beginReading and endReading a backend may answer from what it read in
  // bulk earlier in the same reading instead of asking again, so the steps
  // see one moment. Outside a reading every read asks afresh. Readings may
  // nest; the outermost one counts.
  virtual void beginReading() {}
  virtual void endReading() {}

  // --- trust ---
  // Whether this process may use the accessibility interface; `prompt` asks
  // the system to invite the user to grant access.
  virtual bool isProcessTrusted(bool prompt) = 0;
};

}  // namespace rostrel
