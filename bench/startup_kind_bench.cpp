// What reading the places that start programs costs: one Read of services, scheduled tasks and
// WMI subscriptions, the first in the process (COM and its libraries loaded on the way) and
// later ones; services again with 20 more installed; every kind read as the report reads them;
// the task reader over a stand-in of the scheduler with 500 tasks in 50 folders, alone and as
// the report finds one program among them; and turning a running test service off and putting
// it back, call by call. Prints tables and asserts nothing.
//
// Usage: startup_kind_bench.exe
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bench/bench_statistics.h"
#include "catalogue/startup_sources.h"
#include "platform/startup/startup_service_kind.h"
#include "platform/startup/system_startup_services.h"
#include "platform/startup/startup_task_kind.h"
#include "platform/startup/startup_wmi_kind.h"
#include "tests/support/fake_startup_services.h"
#include "tests/support/task_scheduler_stand_in.h"
#include "platform/startup/system_startup_services.h"
#include "tests/support/test_service.h"

namespace varnodel::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 10;

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

template <typename Call>
double TimeMs(Call call) {
    const auto start = Clock::now();
    call();
    return Milliseconds(Clock::now() - start);
}

void MeasureReads(const char* label, StartupKindAccess& kind) {
    StartupKindReading reading;
    const double first = TimeMs([&] { reading = kind.Read(); });
    std::vector<double> later;
    for (int run = 0; run < kRuns; ++run) later.push_back(TimeMs([&] { reading = kind.Read(); }));
    std::printf("%-28s %8zu %10X %10.1f %10.1f %10.1f\n", label, reading.entries.size(),
                reading.error, first, Median(later), *std::max_element(later.begin(), later.end()));
}

// Every kind, through the real start-up services, for a program that nothing starts: what the
// report's list "启动来源" waits for.
void MeasureFindingEverySource() {
    const auto all = CreateSystemStartupServices();
    const StartupQuery query{{L"C:\\Program Files\\Nowhere\\nothing.exe"}, {}};
    size_t rows = 0;
    const double first = TimeMs([&] { rows = FindStartupSources(query, *all).size(); });
    std::vector<double> later;
    for (int run = 0; run < kRuns; ++run) {
        later.push_back(TimeMs([&] { rows = FindStartupSources(query, *all).size(); }));
    }
    std::printf("%-28s %8zu %10s %10.1f %10.1f %10.1f\n", "every kind, one program", rows, "-",
                first, Median(later), *std::max_element(later.begin(), later.end()));
}

// The task reader's own walk, which Wine can't give it: 500 tasks in 50 folders, 5 deep, in the
// scheduler's stand-in, read alone and searched for one program by the report's path.
void MeasureLargeTaskTree() {
    const auto scheduler = std::make_shared<testing::TaskSchedulerStandIn>();
    const std::vector<std::wstring> programs = testing::AddTaskTree(*scheduler, 10, 5, 10);
    testing::OneKindStartupServices services(CreateScheduledTaskStartupKind(scheduler->Source()));
    MeasureReads("tasks, 500 in 50 folders", services.Kind());
    const StartupQuery query{{programs[programs.size() / 2]}, {}};
    size_t rows = 0;
    const double first = TimeMs([&] { rows = FindStartupSources(query, services).size(); });
    std::vector<double> later;
    for (int run = 0; run < kRuns; ++run) {
        later.push_back(TimeMs([&] { rows = FindStartupSources(query, services).size(); }));
    }
    std::printf("%-28s %8zu %10s %10.1f %10.1f %10.1f\n", "tasks, 500, one program", rows, "-",
                first, Median(later), *std::max_element(later.begin(), later.end()));
}

const StartupEntry* FindEntry(const StartupKindReading& reading, const std::wstring& name) {
    for (const StartupEntry& entry : reading.entries) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// Capture, TurnOff (the stop included), IsOff and Restore of a running test service.
void MeasureTurningOff(StartupKindAccess& kind, int runs) {
    std::vector<double> capture, turnOff, isOff, restore;
    for (int run = 0; run < runs; ++run) {
        testing::TestService service;
        if (!service.Running()) {
            std::printf("error: the test service did not start\n");
            return;
        }
        const StartupKindReading reading = kind.Read();
        const StartupEntry* entry = FindEntry(reading, service.Name());
        if (!entry) {
            std::printf("error: the test service was not read\n");
            return;
        }
        StartupCapture captured;
        capture.push_back(TimeMs([&] { captured = kind.Capture(*entry); }));
        turnOff.push_back(TimeMs([&] { kind.TurnOff(*entry, captured.record); }));
        isOff.push_back(TimeMs([&] { kind.IsOff(*entry, captured.record); }));
        restore.push_back(TimeMs([&] { kind.Restore(entry->address, captured.record); }));
    }
    std::printf("%-28s %10.1f %10.1f\n", "Capture", Median(capture),
                *std::max_element(capture.begin(), capture.end()));
    std::printf("%-28s %10.1f %10.1f\n", "TurnOff (stop included)", Median(turnOff),
                *std::max_element(turnOff.begin(), turnOff.end()));
    std::printf("%-28s %10.1f %10.1f\n", "IsOff", Median(isOff),
                *std::max_element(isOff.begin(), isOff.end()));
    std::printf("%-28s %10.1f %10.1f\n", "Restore", Median(restore),
                *std::max_element(restore.begin(), restore.end()));
}

}  // namespace
}  // namespace varnodel::bench

int wmain() {
    using namespace varnodel;
    using namespace varnodel::bench;
    const auto services = CreateServiceStartupKind();
    const auto tasks = CreateScheduledTaskStartupKind();
    const auto wmi = CreateWmiStartupKind();

    std::printf("Read, %d runs after the first\n", kRuns);
    std::printf("%-28s %8s %10s %10s %10s %10s\n", "kind", "entries", "error", "first ms",
                "median ms", "max ms");
    MeasureReads("services", *services);
    MeasureReads("scheduled tasks", *tasks);
    MeasureReads("WMI subscriptions", *wmi);
    MeasureFindingEverySource();
    MeasureLargeTaskTree();
    {
        std::vector<std::unique_ptr<testing::TestService>> more;
        for (int i = 0; i < 20; ++i) more.push_back(std::make_unique<testing::TestService>());
        MeasureReads("services, 20 more running", *services);
    }

    std::printf("\nTurning a running test service off and putting it back, 5 runs\n");
    std::printf("%-28s %10s %10s\n", "call", "median ms", "max ms");
    MeasureTurningOff(*services, 5);
    return 0;
}
