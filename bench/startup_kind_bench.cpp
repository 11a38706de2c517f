// What reading the places that start programs costs: one Read of services, scheduled tasks and
// WMI subscriptions, the first in the process (COM and its libraries loaded on the way) and
// later ones; services again with 20 more installed; every kind read as the report reads them;
// the task reader over a stand-in of the scheduler with 500 tasks in 50 folders, alone and as
// the report finds one program among them; the WMI reader over a stand-in with 50 bindings; 300
// more services with recovery settings from a stand-in of the service manager's recovery calls;
// turning a running test service off and putting it back, call by call; and the catalogue
// matching the sources of all three kinds to 200 running programs, with the sources and then
// the programs doubled. Prints tables and asserts nothing.
//
// Usage: startup_kind_bench.exe
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bench/bench_statistics.h"
#include "catalogue/startup_finding.h"
#include "platform/startup/startup_service_kind.h"
#include "platform/startup/startup_task_kind.h"
#include "platform/startup/startup_wmi_kind.h"
#include "platform/startup/system_startup_services.h"
#include "platform/unique_handle.h"
#include "tests/support/fake_startup_services.h"
#include "tests/support/service_recovery_stand_in.h"
#include "tests/support/task_scheduler_stand_in.h"
#include "tests/support/test_service.h"
#include "tests/support/wmi_subscriptions_stand_in.h"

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

// WMI's root\subscription with 50 command-line consumers, each bound to a filter of its own, in
// the stand-in, read by the WMI reader.
void MeasureManyBindings() {
    const auto wmi = std::make_shared<testing::WmiSubscriptionsStandIn>();
    for (int i = 0; i < 50; ++i) {
        const std::wstring name = L"Binding" + std::to_wstring(i);
        const std::wstring program =
            L"C:\\Program Files\\Vendor" + std::to_wstring(i) + L"\\agent.exe";
        wmi->Bind(wmi->AddFilter(name), wmi->AddConsumer(L"CommandLineEventConsumer", name, program,
                                                         L"\"" + program + L"\" --from-wmi"));
    }
    const auto kind = CreateWmiStartupKind(wmi->Source());
    MeasureReads("WMI, 50 bindings", *kind);
}

// 300 services installed in the prefix (not started), each with recovery settings that restart
// it, run a command and restart the computer, as the stand-in of the service manager's recovery
// calls gives them (Wine keeps none).
void MeasureManyServicesWithRecovery() {
    const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        std::printf("error: the service manager can't be opened (%lu)\n", ::GetLastError());
        return;
    }
    std::vector<UniqueServiceHandle> installed;
    const std::wstring prefix = L"VarnodelBench" + std::to_wstring(::GetCurrentProcessId()) + L"_";
    for (int i = 0; i < 300; ++i) {
        const std::wstring name = prefix + std::to_wstring(i);
        const std::wstring command =
            L"\"C:\\Program Files\\Vendor" + std::to_wstring(i) + L"\\service.exe\" -service";
        installed.emplace_back(
            ::CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                             command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    }
    const size_t made = static_cast<size_t>(
        std::count_if(installed.begin(), installed.end(), [](const auto& s) { return bool(s); }));
    auto recovery = std::make_shared<testing::RecoveryStandIn>();
    recovery->resetPeriod = 86400;
    recovery->command = L"C:\\Tools\\report.exe --failed";
    recovery->actions = {
        {SC_ACTION_RESTART, 60000}, {SC_ACTION_RUN_COMMAND, 1000}, {SC_ACTION_REBOOT, 300000}};
    const auto kind = CreateServiceStartupKind(recovery);
    std::printf("(%zu of 300 installed)\n", made);
    MeasureReads("services, 300 more, recovery", *kind);
    for (const UniqueServiceHandle& service : installed) {
        if (service) ::DeleteService(service.get());
    }
}

// The catalogue matching every source to the running programs, over sources as the three kinds
// read them (tasks, WMI consumers, services; every fourth one starts a running program), with the
// sources and the programs doubled in turn: each source is looked up once among the programs,
// indexed by file name, so either doubling at most doubles the time.
double MatchingMs(int sources, int programs) {
    testing::FakeStartupServices services;
    const StartupKind kinds[] = {StartupKind::ScheduledTask, StartupKind::WmiConsumer,
                                 StartupKind::Service};
    testing::FakeStartupKind* byKind[3] = {};
    for (int k = 0; k < 3; ++k) byKind[k] = &services.AddKind(kinds[k]);
    const auto programPath = [](int i) {
        return L"C:\\Program Files\\Vendor" + std::to_wstring(i) + L"\\app" + std::to_wstring(i) +
               L".exe";
    };
    for (int i = 0; i < sources; ++i) {
        StartupEntry entry;
        entry.kind = kinds[i % 3];
        entry.name = L"source" + std::to_wstring(i);
        entry.address = entry.name;
        const int program = i % 4 == 0 ? (i / 4) % programs : programs + i;
        entry.commands = {L"\"" + programPath(program) + L"\" --background"};
        byKind[i % 3]->Add(entry);
    }
    StartupQuery query;
    for (int i = 0; i < programs; ++i) query.programs.push_back(programPath(i));
    std::vector<double> times;
    size_t rows = 0;
    for (int run = 0; run < kRuns; ++run) {
        times.push_back(TimeMs([&] { rows = FindStartupSources(query, services).size(); }));
    }
    std::printf("%-28s %8d %10d %10zu %10.2f\n", "matching", sources, programs, rows,
                Median(times));
    return Median(times);
}

void MeasureMatching() {
    std::printf("\nMatching sources to running programs, median of %d runs\n", kRuns);
    std::printf("%-28s %8s %10s %10s %10s\n", "", "sources", "programs", "rows", "median ms");
    const double base = MatchingMs(850, 200);
    const double moreSources = MatchingMs(1700, 200);
    const double morePrograms = MatchingMs(850, 400);
    std::printf("sources doubled: x%.2f; programs doubled: x%.2f\n", moreSources / base,
                morePrograms / base);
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
    MeasureManyBindings();
    MeasureManyServicesWithRecovery();
    {
        std::vector<std::unique_ptr<testing::TestService>> more;
        for (int i = 0; i < 20; ++i) more.push_back(std::make_unique<testing::TestService>());
        MeasureReads("services, 20 more running", *services);
    }

    std::printf("\nTurning a running test service off and putting it back, 5 runs\n");
    std::printf("%-28s %10s %10s\n", "call", "median ms", "max ms");
    MeasureTurningOff(*services, 5);
    MeasureMatching();
    return 0;
}
