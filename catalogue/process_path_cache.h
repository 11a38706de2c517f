#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/process_services.h"

namespace varnodel {

// The image paths of listed processes, kept by ID and creation time, so that a process is opened
// for its path once, not at every look at the list. Shared by the list's refresh, the watch for
// processes coming back and the guard that keeps programs ended, which run on different threads.
class ProcessPathCache {
  public:
    // The path of the listed process: the one kept for its ID and creation time, else read now
    // (and kept). A process whose creation time can't be told is read each time.
    std::wstring PathOf(const ProcessRecord& record, ProcessServices& services);
    // Forgets the processes that the list no longer shows.
    void KeepOnly(const std::vector<ProcessRecord>& list);
    size_t Size() const;
};

}  // namespace varnodel
