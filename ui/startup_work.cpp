/*
 * Runs queued jobs one at a time on a thread started by the first Enqueue; Stop empties the queue,
 * refuses later jobs and joins once the running job ends.
 */
#include "ui/startup_work.h"

namespace varnodel {

StartupWork::StartupWork(std::shared_ptr<StartupServices> services,
                         std::function<bool()> isElevated)
    : services_(std::move(services)), isElevated_(std::move(isElevated)) {}

void StartupWork::Enqueue(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    // After Stop nothing is queued, so the queue Stop emptied stays empty.
    if (stopped_ || !services_) return;
    waiting_.push_back(std::move(job));
    if (!thread_.joinable()) {
        thread_ = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
    }
    wake_.notify_one();
}

void StartupWork::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        waiting_.clear();
    }
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void StartupWork::Run(std::stop_token stop) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            // The wait returns false only when stop is requested with nothing queued; the job runs
            // outside the lock so Enqueue never waits on it.
            if (!wake_.wait(lock, stop, [this] { return !waiting_.empty(); })) return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        job();
    }
}

}  // namespace varnodel
