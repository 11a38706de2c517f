// The one owner of start-up reads and changes, asked by two windows at once.
#include "ui/startup_work.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/unique_handle.h"
#include "tests/support/fake_startup_services.h"
#include "tests/support/window_test_support.h"

namespace varnodel {
namespace {

constexpr UINT kAnswerMessage = WM_APP + 40;

struct Posted {
    HWND window;
    WPARAM tag;
};
std::vector<Posted>& Received() {
    static std::vector<Posted> received;
    return received;
}

LRESULT CALLBACK RecordAnswers(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kAnswerMessage) Received().push_back({window, wParam});
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// A top-level window standing in for a dialog: it records the answers posted to it.
HWND CreateAskingWindow() {
    static const ATOM kClass = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = RecordAnswers;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"VarnodelStartupWorkAsker";
        return ::RegisterClassW(&windowClass);
    }();
    return ::CreateWindowExW(0, MAKEINTATOM(kClass), L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                             nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

// Two dialogs ask at once, reads and changes mixed; the second is closed, its requests dropped,
// while the first request still runs. Everything runs on one thread that is not the windows',
// one request at a time and in the order asked, except the closed dialog's read, which nobody
// waits for any more; its change is still made, as the user asked for it. The open dialog gets
// each of its answers, in order; the closed one is never told.
TEST(StartupWork, RunsTwoDialogsRequestsOneAtATimeInOrderAndNeverTellsAClosedOne) {
    const struct {
        int asker;  // 0 stays open, 1 is closed before its answers
        bool change;
        int value;
    } requests[] = {
        {0, true, 1}, {1, false, 2}, {1, true, 3}, {0, false, 4}, {1, false, 5}, {0, true, 6},
    };
    const std::vector<int> expectedRuns = {1, 3, 4, 6};
    const std::vector<WPARAM> expectedAnswers = {1, 4, 6};

    Received().clear();
    HWND askers[] = {CreateAskingWindow(), CreateAskingWindow()};
    ASSERT_TRUE(askers[0] && askers[1]);
    const UniqueKernelHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::mutex mutex;
    std::vector<int> runs;
    std::vector<DWORD> threads;
    std::atomic<int> running{0};
    bool overlapped = false;

    StartupWork work(std::make_shared<testing::FakeStartupServices>(), nullptr);
    std::vector<std::unique_ptr<StartupWork::Request<int>>> asked[2];
    for (const auto& request : requests) {
        StartupWork::Work<int> job = [&, value = request.value](StartupServices&) {
            if (running.fetch_add(1) != 0) overlapped = true;
            // The first holds the rest back until the second dialog is closed.
            if (value == 1) ::WaitForSingleObject(release.get(), 10000);
            {
                std::lock_guard lock(mutex);
                runs.push_back(value);
                threads.push_back(::GetCurrentThreadId());
            }
            running.fetch_sub(1);
            return value * 10;
        };
        HWND window = askers[request.asker];
        asked[request.asker].push_back(request.change
                                           ? work.Change(job, window, kAnswerMessage, request.value)
                                           : work.Read(job, window, kAnswerMessage, request.value));
    }
    asked[1].clear();
    ::SetEvent(release.get());

    std::vector<int> answers;
    ASSERT_TRUE(testing::PumpUntil([&] {
        for (const auto& request : asked[0]) {
            if (auto value = request->Take()) answers.push_back(*value);
        }
        std::lock_guard lock(mutex);
        return runs.size() == expectedRuns.size() && answers.size() == expectedAnswers.size();
    }));
    testing::PumpMessages(100);

    std::lock_guard lock(mutex);
    EXPECT_EQ(runs, expectedRuns);
    EXPECT_EQ(answers, (std::vector<int>{10, 40, 60}));
    std::vector<WPARAM> tags;
    for (const Posted& posted : Received()) {
        EXPECT_EQ(posted.window, askers[0]) << "the closed dialog was told";
        tags.push_back(posted.tag);
    }
    EXPECT_EQ(tags, expectedAnswers);
    EXPECT_FALSE(overlapped);
    for (DWORD thread : threads) {
        EXPECT_EQ(thread, threads.front());
        EXPECT_NE(thread, ::GetCurrentThreadId());
    }

    // Once stopped, nothing more is done.
    work.Stop();
    auto late = work.Change<int>([&](StartupServices&) { return 0; }, askers[0], kAnswerMessage, 7);
    testing::PumpMessages(100);
    EXPECT_EQ(Received().size(), expectedAnswers.size());
    for (HWND asker : askers) ::DestroyWindow(asker);
}

}  // namespace
}  // namespace varnodel
