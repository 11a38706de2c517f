#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "catalogue/process_path_cache.h"
#include "catalogue/program_guard.h"
#include "platform/process_services.h"

namespace varnodel {

// Runs a ProgramGuard's looks on a thread of its own, one every `interval`, so that the window
// stays usable; posts `changedMessage` to `window` after a look that changed what the window
// shows. The thread touches no window but through that message; the object stops and joins it
// before it goes away.
class GuardRunner {
  public:
    GuardRunner(ProgramGuard& guard, ProcessServices& services, ProcessPathCache& paths,
                HWND window, UINT changedMessage,
                std::chrono::milliseconds interval = kGuardLookInterval);
    GuardRunner(const GuardRunner&) = delete;
    GuardRunner& operator=(const GuardRunner&) = delete;
    // Stops at once, within the look under way, and joins the thread.
    ~GuardRunner();

  private:
    void Run(std::stop_token stop);

    ProgramGuard& guard_;
    ProcessServices& services_;
    ProcessPathCache& paths_;
    HWND window_;
    UINT changedMessage_;
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_;  // last, so that it starts when everything it uses is there
};

}  // namespace varnodel
