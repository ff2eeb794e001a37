#pragma once

// Counts the engine's processing threads by name, so tests see exactly that
// thread whatever else the runtime (sanitizers, device layers) has started.

#include <dirent.h>

#include <fstream>
#include <string>

namespace sonavel::testing {

// Linux keeps 15 bytes of a thread name, so only the prefix is compared.
inline int processing_threads() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) {
    return -1;
  }
  while (dirent* entry = readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind("velmo-audio-pro", 0) == 0) {
      ++count;
    }
  }
  closedir(tasks);
  return count;
}

}  // namespace sonavel::testing
