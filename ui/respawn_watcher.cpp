/*
 * Polls a RespawnWatch on a jthread, which starts only after every other member is constructed.
 * Run polls once, then waits kRespawnPollInterval, or less as the end nears, until duration has
 * passed. It then posts the done message, unless a stop was requested first. Finish and the
 * destructor request a stop and join the thread, so watch_ is moved out only after the thread has
 * stopped touching it.
 */
#include "ui/respawn_watcher.h"

#include <utility>

namespace varnodel {

RespawnWatcher::RespawnWatcher(ProcessServices& services, RespawnWatch watch,
                               std::chrono::milliseconds duration, HWND window, UINT doneMessage,
                               WPARAM tag)
    : services_(services),
      watch_(std::move(watch)),
      duration_(duration),
      window_(window),
      doneMessage_(doneMessage),
      tag_(tag),
      thread_([this](std::stop_token stop) { Run(std::move(stop)); }) {}

RespawnWatcher::~RespawnWatcher() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

RespawnWatch RespawnWatcher::Finish() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    return std::move(watch_);
}

void RespawnWatcher::Run(std::stop_token stop) {
    // Polling always happens at least once, even when the duration is zero.
    const auto end = std::chrono::steady_clock::now() + duration_;
    for (;;) {
        watch_.Poll(services_);
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) break;
        std::unique_lock lock(mutex_);
        // Wakes at once when asked to stop.
        wake_.wait_for(
            lock, stop,
            std::min<std::chrono::steady_clock::duration>(kRespawnPollInterval, end - now),
            [] { return false; });
        if (stop.stop_requested()) return;
    }
    // A watch cut short by Finish or the destructor posts nothing.
    if (!stop.stop_requested()) ::PostMessageW(window_, doneMessage_, tag_, 0);
}

}  // namespace varnodel
