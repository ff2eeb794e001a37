// rostrel-record: writes the accessibility trees of running applications, as
// the desktop backend reads them, into a world file (docs/world-format.md),
// so a real page becomes a test fixture in one command:
//
//   rostrel-record [--pid PID] [--out FILE]
//
// Without --pid it records every running watched application; a pid that
// names no running application is an error rather than an empty world. The world
// replays through the simulated backend (VELMO_AX_WORLD) with the same
// attribute answers the live reading gave.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "rostrel/core/watched_apps.h"
#include "rostrel/platform/desktop_platform.h"
#include "rostrel/platform/run_loop.h"

namespace {

using nlohmann::ordered_json;
using rostrel::AXElement;
using rostrel::AXPlatform;
using rostrel::AXValue;

// What a recorded element keeps: what the snapshot reader and the browser
// census read, under the world file's keys.
struct Recorded {
  const char* attribute;
  const char* key;
};
constexpr Recorded kTexts[] = {
    {"AXRole", "role"}, {"AXTitle", "title"},           {"AXDescription", "description"},
    {"AXHelp", "help"}, {"AXIdentifier", "identifier"}, {"AXDOMIdentifier", "domIdentifier"}};

constexpr int kMaximumElements = 50000;
constexpr int kMaximumDepth = 200;

struct Recorder {
  AXPlatform& platform;
  int elements = 0;
  bool complete = true;

  std::optional<AXValue> read(AXElement element, const char* name) {
    auto result = platform.copyAttribute(element, name);
    if (result.error == rostrel::ax_error::success && result.value) {
      return std::move(result.value);
    }
    if (result.error != rostrel::ax_error::attributeUnsupported &&
        result.error != rostrel::ax_error::noValue) {
      complete = false;
    }
    return std::nullopt;
  }

  ordered_json element(AXElement at, int depth) {
    ordered_json out = ordered_json::object();
    if (++elements > kMaximumElements || depth > kMaximumDepth) {
      complete = false;
      return out;
    }
    for (const Recorded& r : kTexts) {
      if (auto v = read(at, r.attribute); v && std::holds_alternative<std::string>(*v)) {
        out[r.key] = std::get<std::string>(*v);
      }
    }
    if (auto v = read(at, "AXValue")) {
      if (auto* text = std::get_if<std::string>(&*v)) {
        out["value"] = *text;
      } else if (auto* number = std::get_if<double>(&*v)) {
        out["value"] = *number;
      }
    }
    if (auto v = read(at, "AXDOMClassList")) {
      if (auto* text = std::get_if<std::string>(&*v)) {
        out["classes"] = *text;
      }
    }
    if (auto v = read(at, "AXFrame")) {
      if (auto* g = std::get_if<rostrel::AXGeometry>(&*v);
          g && g->typeCode == rostrel::kAXGeometryRect) {
        out["frame"] = {g->rect.x, g->rect.y, g->rect.width, g->rect.height};
      }
    }
    if (out.value("role", "") == "AXWebArea") {
      if (auto v = read(at, "AXURL")) {
        if (auto* url = std::get_if<rostrel::AXUrl>(&*v)) {
          out["url"] = url->absoluteString;
        }
      }
    }
    ordered_json children = ordered_json::array();
    if (auto v = read(at, "AXChildren")) {
      if (auto* list = std::get_if<std::vector<AXElement>>(&*v)) {
        for (AXElement child : *list) {
          children.push_back(element(child, depth + 1));
        }
      }
    }
    if (!children.empty()) {
      out["children"] = std::move(children);
    }
    return out;
  }
};

ordered_json rowJson(const rostrel::NativeWindowRow& row) {
  ordered_json out = ordered_json::object();
  if (row.number)
    out["number"] = *row.number;
  out["name"] = row.name ? ordered_json(*row.name) : ordered_json(nullptr);
  if (row.bounds)
    out["bounds"] = {row.bounds->x, row.bounds->y, row.bounds->width, row.bounds->height};
  out["isOnscreen"] = row.isOnscreen ? ordered_json(*row.isOnscreen) : ordered_json(nullptr);
  out["alpha"] = row.alpha ? ordered_json(*row.alpha) : ordered_json(nullptr);
  out["layer"] = row.layer ? ordered_json(*row.layer) : ordered_json(nullptr);
  return out;
}

constexpr const char* kUsage = "usage: rostrel-record [--pid PID] [--out FILE]\n";

constexpr const char* kHelp = R"(
Writes the accessibility trees of the running watched applications (browsers,
Microsoft Teams, Zoom), as rostrel reads them on the desktop, into a world file
for VELMO_AX_WORLD.

  --pid PID   record this one process instead
  --out FILE  write to FILE instead of standard output
  --help      print this text and exit 0
  --version   print the version and exit 0

Exit status: 0 for a complete recording, 1 when it is partial or cannot be made
or written, 2 for bad arguments.
)";

int badArguments(const std::string& why) {
  std::cerr << "rostrel-record: " << why << "\n" << kUsage;
  return 2;
}

int cannotWrite(const std::string& where) {
  std::cerr << "rostrel-record: could not write " << where << ": " << std::strerror(errno) << "\n";
  return 1;
}

std::optional<int32_t> parsePid(const char* text) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value <= 0 || value > INT32_MAX) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<int32_t> onlyPid;
  std::string outPath;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::cout << kUsage << kHelp;
      return 0;
    }
    if (argument == "--version") {
      std::cout << "rostrel-record " << VELMO_VERSION << "\n";
      return 0;
    }
    if (argument != "--pid" && argument != "--out") {
      return badArguments("unknown argument \"" + argument + "\"");
    }
    if (i + 1 >= argc) {
      return badArguments(argument + " needs a value");
    }
    const char* value = argv[++i];
    if (argument == "--out") {
      outPath = value;
    } else if (!(onlyPid = parsePid(value))) {
      return badArguments("--pid needs a process id, not \"" + std::string(value) + "\"");
    }
  }
  // Opened before the walk, which may take a while on a large page, so a bad path fails at once.
  std::ofstream outFile;
  if (!outPath.empty()) {
    outFile.open(outPath);
    if (!outFile) {
      return cannotWrite(outPath);
    }
  }
  auto session = rostrel::findDesktopSession();
  if (auto* why = std::get_if<std::string>(&session)) {
    std::cerr << "rostrel-record: no desktop accessibility (" << *why << ")\n";
    return 1;
  }
  auto connected = rostrel::DesktopPlatform::connect(rostrel::makeAsioRunLoop(),
                                                     std::get<rostrel::DesktopSession>(session));
  if (auto* why = std::get_if<std::string>(&connected)) {
    std::cerr << "rostrel-record: " << *why << "\n";
    return 1;
  }
  auto platform = std::get<std::shared_ptr<rostrel::DesktopPlatform>>(connected);
  auto rows = platform->windowList().value_or(std::vector<rostrel::NativeWindowRow>{});
  ordered_json world = {{"version", 1}, {"apps", ordered_json::array()}};
  bool complete = true;
  for (const auto& app : platform->runningApplications()) {
    bool wanted = onlyPid ? app.pid == *onlyPid
                          : app.bundleId && rostrel::watchedApp(*app.bundleId).has_value();
    if (!wanted) {
      continue;
    }
    AXElement root = platform->applicationElement(app.pid);
    if (platform->copyAttribute(root, "AXRole").error != rostrel::ax_error::success) {
      // A browser started before accessibility was on is not on the bus.
      std::cerr << "rostrel-record: pid " << app.pid
                << " is not on the accessibility bus; skipped\n";
      continue;
    }
    platform->setAttribute(root, "AXManualAccessibility", AXValue(1.0));
    Recorder recorder{*platform};
    ordered_json windows = ordered_json::array();
    if (auto v = recorder.read(root, "AXChildren")) {
      if (auto* list = std::get_if<std::vector<AXElement>>(&*v)) {
        for (AXElement window : *list) {
          windows.push_back(recorder.element(window, 1));
        }
      }
    }
    ordered_json windowRows = ordered_json::array();
    for (const auto& row : rows) {
      if (row.ownerPid == app.pid) {
        windowRows.push_back(rowJson(row));
      }
    }
    world["apps"].push_back(
        {{"bundleId", app.bundleId ? ordered_json(*app.bundleId) : ordered_json(nullptr)},
         {"pid", app.pid},
         {"name", app.name},
         {"settable", {"AXManualAccessibility"}},
         {"windows", std::move(windows)},
         {"windowRows", std::move(windowRows)}});
    complete = complete && recorder.complete;
  }
  if (!complete) {
    std::cerr << "rostrel-record: some elements could not be read; the recording is partial\n";
  }
  if (onlyPid && world["apps"].empty()) {
    std::cerr << "rostrel-record: no running application has pid " << *onlyPid << "\n";
    return 1;
  }
  std::string text = world.dump(1) + "\n";
  std::ostream& out = outPath.empty() ? std::cout : outFile;
  out << text << std::flush;
  if (!out) {
    return cannotWrite(outPath.empty() ? "standard output" : outPath);
  }
  return complete ? 0 : 1;
}
