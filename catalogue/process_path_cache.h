#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_services.h"

namespace varnodel {

// The image paths of listed processes, kept by ID and creation time, so that a process is opened
// for its path once, not at every look at the list. Shared by the list's refresh, the watch for
// processes coming back and the guard that keeps programs ended, which run on different threads.
class ProcessPathCache {
  public:
    // How often an empty answer is asked for in all before it is kept: a process still being
    // set up may not tell its path yet, one denied for good should not be opened at every look.
    static constexpr int kReadsOfAnEmptyPath = 3;

    // The path of the process with that ID and creation time (ListedCreationTime's, or read by
    // the caller; none: unknown): the one kept for them, else read now and kept when the read
    // confirms that time; empty when the ID names another process by then. A process whose
    // creation time can't be told is read each time.
    std::wstring PathOf(uint32_t processId, std::optional<ProcessCreationTime> creationTime,
                        ProcessServices& services);
    // Forgets the processes that the list no longer shows.
    void KeepOnly(const std::vector<ProcessRecord>& list);
    size_t Size() const;

  private:
    using Key = std::pair<uint32_t, ProcessCreationTime>;
    struct Entry {
        std::wstring path;
        int reads = 0;
    };

    mutable std::mutex mutex_;
    std::map<Key, Entry> paths_;
};

}  // namespace varnodel
