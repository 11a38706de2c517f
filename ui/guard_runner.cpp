#include "ui/guard_runner.h"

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
    while (!stop.stop_requested()) {
        if (guard_.Look(services_, paths_)) ::PostMessageW(window_, changedMessage_, 0, 0);
        std::unique_lock lock(mutex_);
        // Wakes at once when asked to stop.
        wake_.wait_for(lock, stop, interval_, [] { return false; });
    }
}

}  // namespace varnodel
