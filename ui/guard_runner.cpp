#include "ui/guard_runner.h"

#include <algorithm>
#include <utility>

namespace varnodel {

GuardRunner::GuardRunner(ProgramGuard& guard, ProcessServices& services, ProcessPathCache& paths,
                         HWND window, UINT changedMessage, std::chrono::milliseconds interval)
    : guard_(guard),
      services_(services),
      paths_(paths),
      window_(window),
      changedMessage_(changedMessage),
      interval_(interval),
      thread_([this](std::stop_token stop) { Run(std::move(stop)); }) {}

GuardRunner::~GuardRunner() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void GuardRunner::Run(std::stop_token stop) {
    // Looks start one interval apart, however long a look takes, so that a comeback waits at
    // most about one interval to be seen; on a machine too slow for that, a quarter interval
    // still separates them, so that the guard never takes a whole core.
    auto next = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        if (guard_.Look(services_, paths_)) ::PostMessageW(window_, changedMessage_, 0, 0);
        next = std::max(next + interval_, std::chrono::steady_clock::now() + interval_ / 4);
        std::unique_lock lock(mutex_);
        // Wakes at once when asked to stop.
        wake_.wait_until(lock, stop, next, [] { return false; });
    }
}

}  // namespace varnodel
