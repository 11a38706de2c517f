// The report dialog opened and closed a hundred times leaves nothing behind. A program of its own:
// it runs on Wine's virtual desktop, after which this process can't make windows on the default
// desktop any more.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "tests/support/report_dialog_driver.h"
#include "tests/support/resource_counts.h"
#include "tests/support/virtual_desktop.h"

namespace varnodel {
namespace {

using testing::RunReport;
using testing::SampleReport;

TEST(EndReportDialog, LeavesNothingBehindAfterAHundredOpenings) {
    // On Wine's virtual desktop: on the bare X display Wine waits up to 2 s for the X server to
    // say that a closed dialog's window is gone, which no window manager ever says here.
    std::thread([] {
        testing::VirtualDesktop desktop(L"VarnodelReportLeaks", 1024, 768);
        ASSERT_TRUE(desktop.Ready());
        const EndReport report = SampleReport(true);
        const auto close = [](HWND dialog) { ::SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0); };
        // The first openings load what stays for the process's life.
        for (int i = 0; i < 3; ++i) RunReport(report, close);
        const testing::ResourceCounts before = testing::CountOwnResources();
        for (int i = 0; i < 100; ++i) RunReport(report, close);
        const testing::ResourceCounts after = testing::CountOwnResources();

        // Wine makes a handle or a GDI object of its own now and then (one extra handle was
        // seen once in several runs); a leak of one per opening would show as a hundred.
        constexpr size_t kWineSlack = 2;
        EXPECT_EQ(after.windows, before.windows);
        ASSERT_TRUE(before.handles && after.handles);
        EXPECT_LE(*after.handles, *before.handles + kWineSlack);
        if (before.gdiObjects && after.gdiObjects) {
            EXPECT_LE(*after.gdiObjects, *before.gdiObjects + kWineSlack);
        } else {
            std::printf(
                "GDI objects can't be counted in this build; only handles and windows "
                "were compared\n");
        }
    }).join();
}

}  // namespace
}  // namespace varnodel
