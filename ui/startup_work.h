#pragma once

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "platform/startup/startup_services.h"

namespace varnodel {

// Every read and change of the places that start programs, whichever window or dialog asks for
// it: done one at a time, in the order asked, on one thread that this object owns, so that a
// slow service manager or task walk never freezes a window and two changes never cross. Each
// answer is posted to the window that asked, with the message and tag it gave; a window that
// dropped its request is never told.
class StartupWork {
  public:
    // A request under way, held by the window that made it. Dropping it means that the window is
    // no longer told; a dialog drops its requests as it is destroyed.
    template <typename Result>
    class Request {
      public:
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;
        ~Request() {
            std::lock_guard lock(slot_->mutex);
            slot_->dropped = true;
        }
        // The answer once its message came; taken once.
        std::optional<Result> Take() {
            std::lock_guard lock(slot_->mutex);
            return std::exchange(slot_->result, std::nullopt);
        }

      private:
        friend class StartupWork;
        struct Slot {
            std::mutex mutex;
            bool dropped = false;
            std::optional<Result> result;
        };
        explicit Request(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}

        std::shared_ptr<Slot> slot_;
    };
    template <typename Result>
    using Work = std::function<Result(StartupServices& services)>;

    // `isElevated` tells whether the program has the rights machine-wide sources need; none
    // counts as no.
    StartupWork(std::shared_ptr<StartupServices> services, std::function<bool()> isElevated);
    StartupWork(const StartupWork&) = delete;
    StartupWork& operator=(const StartupWork&) = delete;
    ~StartupWork() { Stop(); }

    // Whether the program has an administrator's rights; asked on the caller's thread.
    bool Elevated() const { return isElevated_ && isElevated_(); }

    // A read: skipped when its request is dropped before its turn, as nobody waits for it.
    template <typename Result>
    std::unique_ptr<Request<Result>> Read(Work<Result> work, HWND window, UINT message,
                                          WPARAM tag = 0) {
        return Queue(std::move(work), window, message, tag, true);
    }
    // A change: done even when its request is dropped, as the user asked for it.
    template <typename Result>
    std::unique_ptr<Request<Result>> Change(Work<Result> work, HWND window, UINT message,
                                            WPARAM tag = 0) {
        return Queue(std::move(work), window, message, tag, false);
    }

    // Drops what waits, lets the request under way finish untold and joins the thread; later
    // requests are never done.
    void Stop();

  private:
    template <typename Result>
    std::unique_ptr<Request<Result>> Queue(Work<Result> work, HWND window, UINT message, WPARAM tag,
                                           bool skipWhenDropped) {
        auto slot = std::make_shared<typename Request<Result>::Slot>();
        std::unique_ptr<Request<Result>> request(new Request<Result>(slot));
        Enqueue([slot, work = std::move(work), window, message, tag, skipWhenDropped,
                 services = services_] {
            if (skipWhenDropped) {
                std::lock_guard lock(slot->mutex);
                if (slot->dropped) return;
            }
            Result result = work(*services);
            // Posted under the slot's lock: once a request is dropped, nothing reaches its
            // window.
            std::lock_guard lock(slot->mutex);
            if (slot->dropped) return;
            slot->result = std::move(result);
            ::PostMessageW(window, message, tag, 0);
        });
        return request;
    }
    void Enqueue(std::function<void()> job);
    void Run(std::stop_token stop);

    std::shared_ptr<StartupServices> services_;
    std::function<bool()> isElevated_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> waiting_;
    bool stopped_ = false;
    // Started with the first request: most windows never ask for any.
    std::jthread thread_;
};

}  // namespace varnodel
