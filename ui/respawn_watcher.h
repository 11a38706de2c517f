#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "catalogue/respawn_watch.h"
#include "platform/process_services.h"

namespace varnodel {

// Runs a RespawnWatch on a thread of its own for a while, so that the window stays usable, and
// posts `doneMessage` with `tag` to `window` when the time is up. The thread never touches a window
// but through that one message; the object stops and joins it before it goes away.
class RespawnWatcher {
  public:
    RespawnWatcher(ProcessServices& services, RespawnWatch watch,
                   std::chrono::milliseconds duration, HWND window, UINT doneMessage, WPARAM tag);
    RespawnWatcher(const RespawnWatcher&) = delete;
    RespawnWatcher& operator=(const RespawnWatcher&) = delete;
    ~RespawnWatcher();

    // Stops the watch at once and waits for its thread; gives what it saw until then.
    RespawnWatch Finish();

  private:
    void Run(std::stop_token stop);

    ProcessServices& services_;
    RespawnWatch watch_;
    std::chrono::milliseconds duration_;
    HWND window_;
    UINT doneMessage_;
    WPARAM tag_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_;  // last, so that it starts when everything it uses is there
};

}  // namespace varnodel
