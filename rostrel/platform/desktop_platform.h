// The desktop backend (Linux): accessibility elements over the AT-SPI2 bus,
// native window rows from X11, running applications from the accessibility
// registry and the process table. Everything runs on the main thread; the
// workspace is watched by a one-second tick on the run loop, which turns
// changes into launch, termination, activation and wake notifications.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "rostrel/platform/atspi_vocabulary.h"
#include "rostrel/platform/ax_platform.h"
#include "rostrel/platform/dbus_link.h"
#include "rostrel/platform/process_table.h"
#include "rostrel/platform/run_loop.h"
#include "rostrel/platform/x11_windows.h"

namespace rostrel {

// Where the desktop session is: the accessibility bus and the display.
struct DesktopSession {
  std::string busAddress;
  std::string display;
};

// Finds the session from the environment: AT_SPI_BUS_ADDRESS, else the
// session bus's accessibility launcher; DISPLAY. A text says why not.
std::variant<DesktopSession, std::string> findDesktopSession();

struct DesktopCounters {
  uint64_t roundTrips = 0;   // batches sent (to the bus or straight to an application)
  uint64_t calls = 0;        // method calls inside them
  uint64_t directCalls = 0;  // of those, the calls that went straight to an application
  uint64_t elements = 0;     // elements with a token now
  uint64_t cachedFacts = 0;  // elements with facts kept
};

// Opens a direct connection to an application at the address it offered,
// accepted only when process `pid` serves it; null when it cannot.
using DirectLinkOpener =
    std::function<std::unique_ptr<DBusTransport>(const std::string& address, int32_t pid)>;

class DesktopPlatform : public AXPlatform, public std::enable_shared_from_this<DesktopPlatform> {
 public:
  // Connects to the session; a text says why it cannot.
  static std::variant<std::shared_ptr<DesktopPlatform>, std::string> connect(
      std::shared_ptr<RunLoop> loop,
      const DesktopSession& session);

  // Starts watching the workspace (the one-second tick).
  void start();
  const DesktopSession& session() const { return session_; }
  DesktopCounters counters() const;
  // Whether browsers that are not on the bus are listed from the process
  // table (on by default; tests of a scripted bus turn it off).
  void setProcessTableScan(bool on) { scanProcessTable_ = on; }
  // Reading ahead and batching (on by default); off, every attribute costs
  // its own bus calls, which is what benchmarks compare against.
  void setReadAhead(bool on) { readAhead_ = on; }
  // A page's subtree from the application's object list in one call, when
  // the application offers one (on by default).
  void setTreeReads(bool on) { treeReads_ = on; }
  // Calls straight to applications that offer a connection of their own,
  // skipping the bus daemon's relay (on by default). Tests open scripted ones.
  void setDirectLinks(bool on) { directLinks_ = on; }
  void setDirectLinkOpener(DirectLinkOpener opener) { openDirect_ = std::move(opener); }
  // Within a reading (a poll), what one step read serves the others: walks
  // of the browser's own interface and parent chains take the facts the
  // object list carries from it instead of asking level by level, and an
  // attribute asked again is answered from what the poll read (on by default;
  // off, every step asks the browser again).
  void setSharedReadings(bool on) { sharedReadings_ = on; }
  // The bus object behind an element (for recording and diagnostics).
  std::optional<atspi::ObjectRef> objectOf(AXElement element) const;

  // AXPlatform
  double uptimeSeconds() const override { return loop_->uptimeSeconds(); }
  AXReadResult copyAttribute(AXElement element, std::string_view name) override;
  // One round trip for the facts behind all the names (none when they were
  // read ahead), and a few more for the levels below a page of children.
  std::vector<AXReadResult> copyAttributes(AXElement element,
                                           std::span<const std::string_view> names) override;
  AXChildrenRead copyChildrenAttributes(AXElement parent,
                                        std::span<const std::string_view> names,
                                        size_t first,
                                        size_t maximumCount) override;
  int32_t setAttribute(AXElement element, std::string_view name, const AXValue& value) override;
  int32_t performAction(AXElement element, std::string_view action) override;
  AXHitResult elementAtPosition(AXElement application, double x, double y) override;
  AXElement applicationElement(int32_t pid) override;
  std::optional<int32_t> processId(AXElement element) override;
  std::optional<std::vector<AXCustomContentEntry>> decodeCustomContent(const AXData& data) override;
  std::optional<std::vector<NativeWindowRow>> windowList() override;
  std::vector<RunningApplication> runningApplications() override;
  void setWorkspaceObserver(WorkspaceObserver observer) override;
  bool isProcessTrusted(bool prompt) override;
  void beginReading() override;
  void endReading() override;

  // `windows` may be null: then there is no window list.
  DesktopPlatform(std::shared_ptr<RunLoop> loop,
                  DesktopSession session,
                  std::unique_ptr<DBusTransport> bus,
                  std::unique_ptr<DBusTransport> sessionBus,
                  std::unique_ptr<X11Windows> windows);

 private:
  struct Entry {
    atspi::ObjectRef ref;
    std::optional<int32_t> applicationPid;  // an application element, found by its process
    uint64_t seen = 0;                      // the sweep period it was last resolved in
  };
  struct TokenSlot {
    uint64_t token = 0;
    uint64_t seen = 0;  // the sweep period it was last handed out in
  };

  uint64_t intern(const atspi::ObjectRef& ref);
  AXElement elementFor(const atspi::ObjectRef& ref);
  // The bus object of a token now; error code when there is none.
  int32_t resolve(AXElement element, atspi::ObjectRef& ref);
  // Facts of one element read in one reading, and the attributes already
  // answered from them.
  struct Cached {
    atspi::Facts facts;
    double time = 0;
    std::vector<std::string> answered;
  };
  struct FactRequest {
    AXElement element;
    atspi::FactSet wanted = 0;
    Cached* cached = nullptr;
  };
  // The element's cached facts, fresh when `attribute` was answered from
  // them already or they are too old.
  Cached& cachedFor(uint64_t token, std::string_view attribute);
  // Reads every request's missing facts in one round trip; an error code each.
  std::vector<int32_t> fetchAll(const std::vector<FactRequest>& requests);
  int32_t fetch(AXElement element,
                std::string_view attribute,
                atspi::FactSet wanted,
                const atspi::Facts*& facts);
  // `subtree`: the caller walks everything below, so the application's
  // object list may serve it.
  void prefetchChildren(const std::vector<atspi::ObjectRef>& children,
                        atspi::FactSet wanted,
                        bool subtree = false);
  // Fills `level` and the subtree below it from the object list; returns the
  // elements below whose children the list could not vouch for, or nothing
  // when the list cannot serve (off, missing, several applications).
  std::optional<std::vector<atspi::ObjectRef>> prefetchFromTree(
      const std::vector<atspi::ObjectRef>& level,
      atspi::FactSet wanted);
  using Tree = std::unordered_map<std::string, atspi::Facts>;  // by path
  // The application's object list: the one this reading already holds, or a
  // new one (kept for the rest of the reading); null when it offers none (or
  // one too wide to be worth it). `fresh` tells which.
  std::shared_ptr<Tree> readTree(const std::string& bus, bool* fresh = nullptr);
  bool inSharedReading() const { return sharedReadings_ && readings_ > 0; }
  // Fills those of `missing` that this reading's object list carries for the
  // object; returns the facts it filled.
  atspi::FactSet fillFromReading(const atspi::ObjectRef& ref,
                                 atspi::FactSet missing,
                                 atspi::Facts& facts);
  void markAnswered(AXElement element, std::string_view attribute);
  void forgetFacts();
  std::vector<DBusReply> callAll(const std::vector<DBusCall>& calls, int timeoutMs);
  std::vector<DBusReply> callAll(const std::vector<DBusCall>& calls);
  // The direct connection to the application behind a bus name, opened the
  // first time it is needed; null when there is none.
  DBusTransport* directLinkTo(const std::string& bus);
  void dropDirectLink(const std::string& bus);
  // An attribute's value from facts already read; children read ahead
  // with `readAhead` facts (0: none) when the children are the answer.
  AXReadResult answer(std::string_view name,
                      AXElement element,
                      const atspi::Facts& facts,
                      atspi::FactSet readAhead);
  AXReadResult elementsAnswer(std::string_view name,
                              AXElement element,
                              const atspi::Facts& facts,
                              atspi::FactSet readAhead);
  std::vector<AXReadResult> answers(AXElement element,
                                    std::span<const std::string_view> names,
                                    int32_t error,
                                    atspi::FactSet readAhead);
  static bool answeredAny(const Cached& cached, std::span<const std::string_view> names);
  // Whether kept facts are too old to answer from (see cachedFor).
  bool expired(const Cached& cached, double now) const;
  // Whether kept facts already answered one of `names` (empty: any) in a way
  // that means they must be read again: outside a reading, an attribute
  // asked again is a new reading; within one, nothing is spent.
  bool spent(const Cached& cached, std::span<const std::string_view> names) const;
  AXReadResult windowOf(AXElement element);

  // Forgets elements neither handed out nor resolved for a while, and facts
  // past their lifetime. Tokens are never reused, so a forgotten element's
  // token reads as gone and never as another element.
  void forgetIdleElements();

  // The workspace.
  std::vector<RunningApplication> scanApplications();
  std::optional<int32_t> pidOfBusName(const std::string& busName);
  void tick();
  void notify(WorkspaceEvent event, std::optional<RunningApplication> app);

  std::shared_ptr<RunLoop> loop_;
  DesktopSession session_;
  std::unique_ptr<DBusTransport> bus_;
  std::unique_ptr<DBusTransport> sessionBus_;
  std::unique_ptr<X11Windows> windows_;

  std::unordered_map<std::string, TokenSlot> tokens_;
  std::string keyScratch_;
  std::unordered_map<uint64_t, Entry> entries_;
  uint64_t nextToken_ = 1;
  uint64_t sweepPeriod_ = 0;  // periods of kElementSweepSeconds since the start
  double lastSweep_ = 0;

  // What is known about each application's own connection and object list.
  struct AppLink {
    std::unique_ptr<DBusTransport> direct;
    bool tried = false;    // asked for its address already
    bool noTree = false;   // offers no object list
    double wideUntil = 0;  // its list is mostly other pages: not read until then
    size_t listed = 0;     // objects in its last list (0: none read yet)
  };
  std::map<std::string, AppLink> links_;  // by unique bus name
  DirectLinkOpener openDirect_;
  DesktopCounters retired_;  // counted by direct links since closed

  std::unordered_map<uint64_t, Cached> cache_;
  // The facts behind the last attributes read: a walk reads the children of
  // an element the way it has been reading, so that is what is read ahead.
  std::array<atspi::FactSet, 64> recentFacts_{};
  size_t recentIndex_ = 0;

  std::map<std::string, int32_t> busPids_;      // unique bus name -> process
  std::map<int32_t, std::string> appBusNames_;  // process -> its bus name
  std::vector<RunningApplication> running_;
  std::map<int32_t, double> joinWaits_;  // started, not yet on the bus: since when
  std::optional<int32_t> activePid_;
  double sleepGap_ = 0;  // boot-time clock minus monotonic clock
  WorkspaceObserver observer_;
  bool started_ = false;
  bool scanProcessTable_ = true;
  BrowserProcessScan processScan_;
  bool readAhead_ = true;
  bool treeReads_ = true;
  bool directLinks_ = true;
  bool sharedReadings_ = true;
  int readings_ = 0;                                           // readings begun and not yet ended
  double readingStart_ = 0;                                    // when the outermost reading began
  std::map<std::string, std::shared_ptr<Tree>> readingTrees_;  // by bus, this reading's
  bool enabledAnnounced_ = false;
};

}  // namespace rostrel
