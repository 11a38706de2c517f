// What keeping programs ended costs, and how soon it ends what comes back, over the real system:
//
// - the CPU time of the thread that looks at the list every kGuardLookInterval with 10 programs
//   guarded that don't run (the steady state: the looks find nothing), beside a bare loop of
//   list reads at the same interval on a thread of its own, both at once, with 150 and 400
//   fixture processes running;
// - the time from the start of a guarded program's process to its end, over the comebacks of a
//   ring of 4 whose guardian brings back every member that ends;
// - a soak: a shown main window keeping such a ring ended while its guardian brings it back,
//   every comeback counted and checked, with this process's handles, windows, GDI objects and
//   memory counted along the way.
//
// Prints tables and asserts nothing.
//
// Usage: guard_bench.exe [--seconds N] [--comebacks N] [--soak-seconds N] [--fixtures N]...
//        (30 s of looks per list, 100 comebacks, a soak of 120 s, 150 and 400 fixtures when
//        none is given; 0 leaves a part out)
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_statistics.h"
#include "catalogue/process_catalogue.h"
#include "catalogue/process_path_cache.h"
#include "catalogue/program_guard.h"
#include "platform/process_rights.h"
#include "platform/process_services.h"
#include "platform/system_process_services.h"
#include "platform/system_time.h"
#include "platform/unique_handle.h"
#include "tests/support/fixture_process.h"
#include "tests/support/fixture_ring.h"
#include "tests/support/resource_counts.h"
#include "tests/support/window_test_support.h"
#include "ui/guard_runner.h"
#include "ui/main_window.h"

namespace varnodel::bench {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ResourceCounts;

constexpr uint32_t kRingSize = 4;

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// FILETIME ticks as milliseconds.
double TicksToMs(uint64_t ticks) {
    return static_cast<double>(ticks) / 10000.0;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double Max(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (double value : values) sum += value;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// The console's C runtime prints wide text in the "C" locale, which drops Chinese.
std::string Utf8(const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(std::max(size, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                          nullptr, nullptr);
    return utf8;
}

// User and kernel time of the calling thread, in milliseconds.
double ThreadCpuMs() {
    FILETIME created{}, exited{}, kernel{}, user{};
    ::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user);
    return TicksToMs(FileTimeTicks(kernel) + FileTimeTicks(user));
}

// The system's services passed through, for the bench's wrappers to override what they watch.
class PassThroughServices : public ProcessServices {
  public:
    std::vector<ProcessRecord> GetProcessList() override { return inner_.GetProcessList(); }
    std::wstring GetProcessPath(uint32_t processId) override {
        return inner_.GetProcessPath(processId);
    }
    std::optional<ProcessCreationTime> GetCreationTime(uint32_t processId) override {
        return inner_.GetCreationTime(processId);
    }
    OpenAttempt TryOpenForEnding(uint32_t processId) override {
        return inner_.TryOpenForEnding(processId);
    }
    std::unique_ptr<ProcessGroup> CreateGroup() override { return inner_.CreateGroup(); }
    uint32_t CurrentProcessId() override { return inner_.CurrentProcessId(); }
    std::vector<ServiceProcess> GetServiceProcesses() override {
        return inner_.GetServiceProcesses();
    }
    std::wstring WindowsFolder() override { return inner_.WindowsFolder(); }
    std::optional<ProcessCreationTime> CurrentProcessCreationTime() override {
        return inner_.CurrentProcessCreationTime();
    }

  protected:
    SystemProcessServices inner_;
};

// The system's services, passed through, with what the looks ask of them added up: the list
// reads, and the path and creation-time reads, which a look in the steady state should not make
// at all. Read by the thread that uses it, or after that thread is done.
class CountedServices final : public PassThroughServices {
  public:
    int lists = 0, paths = 0, creationTimes = 0;
    double listMs = 0, pathMs = 0, creationMs = 0;

    std::vector<ProcessRecord> GetProcessList() override {
        const auto start = Clock::now();
        auto list = inner_.GetProcessList();
        listMs += Milliseconds(Clock::now() - start);
        ++lists;
        return list;
    }
    std::wstring GetProcessPath(uint32_t processId) override {
        const auto start = Clock::now();
        auto path = inner_.GetProcessPath(processId);
        pathMs += Milliseconds(Clock::now() - start);
        ++paths;
        return path;
    }
    std::optional<ProcessCreationTime> GetCreationTime(uint32_t processId) override {
        const auto start = Clock::now();
        auto time = inner_.GetCreationTime(processId);
        creationMs += Milliseconds(Clock::now() - start);
        ++creationTimes;
        return time;
    }
    void ResetCounts() {
        lists = paths = creationTimes = 0;
        listMs = pathMs = creationMs = 0;
    }
};

// A process that was opened to be ended, as a handle of the bench's own saw it.
struct EndedProcess {
    uint32_t id = 0;
    uint64_t created = 0;  // FILETIME ticks, all three
    uint64_t opened = 0;   // when the ending opened it: a look had found it
    uint64_t exited = 0;
};

// The system's services, noting every process that is opened to be ended: before the ending
// opens it, while it surely runs, the bench opens a handle of its own to it and keeps it until
// the process is gone, to read from it when the process was created and when it ended. Ending
// itself is left to the real services, job object and all. Safe to use from several threads.
class EndingRecorder final : public PassThroughServices {
  public:
    OpenAttempt TryOpenForEnding(uint32_t processId) override {
        UniqueKernelHandle own(
            ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
        if (own) {
            std::lock_guard lock(mutex_);
            pending_.push_back(Pending{processId, SystemTimeNow(), std::move(own)});
        }
        return PassThroughServices::TryOpenForEnding(processId);
    }

    // Records the processes that are gone by now and closes their handles, so that a long run
    // holds only the handles of processes being ended. Called by one thread.
    void Collect() {
        std::lock_guard lock(mutex_);
        std::erase_if(pending_, [&](const Pending& process) {
            if (::WaitForSingleObject(process.handle.get(), 0) != WAIT_OBJECT_0) return false;
            FILETIME created{}, exited{}, kernel{}, user{};
            ::GetProcessTimes(process.handle.get(), &created, &exited, &kernel, &user);
            if (recorded_ < ended_.size()) {
                ended_[recorded_++] = EndedProcess{process.id, FileTimeTicks(created),
                                                   process.opened, FileTimeTicks(exited)};
            }
            return true;
        });
    }
    // The processes ended so far that were created at or after `since`, as of the last Collect.
    std::vector<EndedProcess> EndedSince(uint64_t since) const {
        std::lock_guard lock(mutex_);
        std::vector<EndedProcess> ended;
        for (size_t i = 0; i < recorded_; ++i) {
            if (ended_[i].created >= since) ended.push_back(ended_[i]);
        }
        return ended;
    }
    size_t EndedCountSince(uint64_t since) const {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(
            std::count_if(ended_.begin(), ended_.begin() + static_cast<ptrdiff_t>(recorded_),
                          [&](const EndedProcess& process) { return process.created >= since; }));
    }
    // Whether the process's ending has been recorded; the latest records are looked at first.
    bool Recorded(uint32_t id, uint64_t created) const {
        std::lock_guard lock(mutex_);
        for (size_t i = recorded_; i-- > 0;) {
            if (ended_[i].id == id && ended_[i].created == created) return true;
        }
        return false;
    }
    size_t StillPending() const {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }

  private:
    struct Pending {
        uint32_t id = 0;
        uint64_t opened = 0;
        UniqueKernelHandle handle;
    };

    mutable std::mutex mutex_;
    std::vector<Pending> pending_;
    // Room for the records is taken, and written, at the start, so that the memory of this
    // process, which a soak counts, doesn't grow with them.
    std::vector<EndedProcess> ended_ = std::vector<EndedProcess>(16384);
    size_t recorded_ = 0;
};

// Programs guarded in a folder that nothing runs from: the looks find nothing, as they mostly
// don't once what was guarded is ended.
std::vector<ProcessIdentity> ProgramsThatDontRun(int count) {
    wchar_t temp[MAX_PATH] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH, temp);
    std::wstring folder(temp, length > 0 && length < MAX_PATH ? length : 0);
    if (folder.empty()) folder = L"C:\\Temp\\";
    folder += L"varnodel-guard-bench\\";
    std::vector<ProcessIdentity> programs;
    for (int i = 0; i < count; ++i) {
        const std::wstring name = L"guarded-" + std::to_wstring(i + 1) + L".exe";
        programs.push_back(
            ProcessIdentity{static_cast<uint32_t>(i + 1), std::nullopt, name, folder + name});
    }
    return programs;
}

// A loop of looks on a thread of its own, as GuardRunner runs them: a look, then a wait of the
// interval. The thread's CPU time is taken around the timed looks alone, after a first look
// that fills what the later ones keep.
struct LookLoop {
    std::function<void()> look;
    Clock::duration offset{};  // waited before the first timed look, so two loops take turns
    std::function<void()> afterFirstLook = [] {};
    int looks = 0;
    double cpuMs = 0;
    double elapsedMs = 0;
    std::vector<double> wallMs{};
};

void RunLoop(LookLoop& loop, HANDLE go, HANDLE stop, std::chrono::milliseconds interval) {
    loop.look();
    loop.afterFirstLook();
    ::WaitForSingleObject(go, INFINITE);
    const auto offset = std::chrono::duration_cast<std::chrono::milliseconds>(loop.offset);
    if (::WaitForSingleObject(stop, static_cast<DWORD>(offset.count())) == WAIT_OBJECT_0) return;
    const double cpuStart = ThreadCpuMs();
    const auto started = Clock::now();
    for (;;) {
        const auto start = Clock::now();
        loop.look();
        loop.wallMs.push_back(Milliseconds(Clock::now() - start));
        ++loop.looks;
        if (::WaitForSingleObject(stop, static_cast<DWORD>(interval.count())) == WAIT_OBJECT_0) {
            break;
        }
    }
    loop.cpuMs = ThreadCpuMs() - cpuStart;
    loop.elapsedMs = Milliseconds(Clock::now() - started);
}

void PrintLoop(const char* label, size_t listed, const LookLoop& loop) {
    const double perLook = loop.looks ? loop.cpuMs / loop.looks : 0;
    std::printf("%-24s %6zu %6d %9.0f %11.2f %11.1f %13.2f\n", label, listed, loop.looks,
                loop.cpuMs, perLook, loop.elapsedMs > 0 ? 100.0 * loop.cpuMs / loop.elapsedMs : 0,
                Median(loop.wallMs));
}

void MeasureLookCost(int fixtures, std::chrono::seconds duration) {
    // Under qemu 400 fixtures take minutes to start: the first ones must outlive that and the
    // looks, where the fixture's own two minutes would not.
    const std::wstring lifetime =
        L"--lifetime-ms " +
        std::to_wstring(std::chrono::milliseconds(duration + std::chrono::minutes(15)).count());
    const auto startingAt = Clock::now();
    std::vector<std::unique_ptr<testing::FixtureProcess>> others;
    for (int i = 0; i < fixtures; ++i) {
        others.push_back(
            std::make_unique<testing::FixtureProcess>(testing::FixtureProgramPath(), lifetime));
    }
    const double startingSeconds = Milliseconds(Clock::now() - startingAt) / 1000;
    const auto started = std::count_if(others.begin(), others.end(),
                                       [](const auto& fixture) { return fixture->Started(); });

    CountedServices guardServices;
    ProcessPathCache paths;
    ProgramGuard guard;
    const auto leftOut = guard.Guard(ProgramsThatDontRun(10), ProtectionUnder(guardServices));
    if (!leftOut.empty()) std::printf("warning: %zu programs weren't guarded\n", leftOut.size());
    SystemProcessServices bareServices;
    size_t listed = 0;

    LookLoop guarded{.look = [&] { guard.Look(guardServices, paths); },
                     // The first look reads every path; the timed ones shouldn't.
                     .afterFirstLook = [&] { guardServices.ResetCounts(); }};
    LookLoop bare{.look = [&] { listed = bareServices.GetProcessList().size(); },
                  .offset = kGuardLookInterval / 2};
    const UniqueKernelHandle go(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueKernelHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    {
        std::jthread guardThread(RunLoop, std::ref(guarded), go.get(), stop.get(),
                                 kGuardLookInterval);
        std::jthread bareThread(RunLoop, std::ref(bare), go.get(), stop.get(), kGuardLookInterval);
        ::Sleep(2000);  // both first looks done
        ::SetEvent(go.get());
        ::Sleep(static_cast<DWORD>(std::chrono::milliseconds(duration).count()));
        ::SetEvent(stop.get());
    }

    const auto running = std::count_if(others.begin(), others.end(),
                                       [](const auto& fixture) { return fixture->IsRunning(); });
    std::printf("\n%d fixtures: %lld started in %.0f s, %lld still running after the looks\n",
                fixtures, static_cast<long long>(started), startingSeconds,
                static_cast<long long>(running));
    std::printf("%-24s %6s %6s %9s %11s %11s %13s\n", "loop", "listed", "looks", "CPU ms",
                "CPU ms/look", "% of a core", "median wall ms");
    PrintLoop("guard, 10 programs", listed, guarded);
    PrintLoop("bare list reads", listed, bare);
    const double guardPerLook = guarded.looks ? guarded.cpuMs / guarded.looks : 0;
    const double barePerLook = bare.looks ? bare.cpuMs / bare.looks : 0;
    std::printf("%-24s %41.2f\n", "guard / bare", barePerLook > 0 ? guardPerLook / barePerLook : 0);

    // Wall time of the guard's looks, read by read: a steady look reads the list and nothing else.
    const double looks = guardServices.lists ? guardServices.lists : 1;
    std::printf(
        "the guard's looks, mean per look: %.2f ms wall; list read %.2f ms; %.2f path reads "
        "(%.2f ms); %.2f creation-time reads (%.2f ms); the rest %.2f ms; paths kept %zu\n",
        Mean(guarded.wallMs), guardServices.listMs / looks, guardServices.paths / looks,
        guardServices.pathMs / looks, guardServices.creationTimes / looks,
        guardServices.creationMs / looks,
        Mean(guarded.wallMs) - guardServices.listMs / looks - guardServices.pathMs / looks -
            guardServices.creationMs / looks,
        paths.Size());
}

// A ring of 4 with its guardian, armed; null when it didn't start.
std::unique_ptr<testing::FixtureRing> ArmedRing(std::chrono::seconds lifetime) {
    auto ring = std::make_unique<testing::FixtureRing>(
        kRingSize, static_cast<DWORD>(std::chrono::milliseconds(lifetime).count()));
    if (!ring->StartGuardian() || !ring->WaitUntilArmed(60000)) {
        std::printf("warning: the ring with its guardian did not arm\n");
        return nullptr;
    }
    return ring;
}

void PrintLatencies(const char* label, const std::vector<double>& values) {
    std::printf("%-30s %6zu %10.1f %10.1f %10.1f %10.1f\n", label, values.size(),
                Percentile(values, 0), Median(values), Percentile(values, 0.95), Max(values));
}

// Start to end of every comeback: from the creation time to the exit time, and its two parts,
// until a look found it (the ending opened it) and from there to the exit.
void PrintComebackTimes(const std::vector<EndedProcess>& ended) {
    std::vector<double> total, seen, ending;
    for (const EndedProcess& process : ended) {
        total.push_back(TicksToMs(process.exited - process.created));
        seen.push_back(TicksToMs(process.opened - process.created));
        ending.push_back(TicksToMs(process.exited - process.opened));
    }
    std::printf("%-30s %6s %10s %10s %10s %10s\n", "comeback", "count", "min ms", "median ms",
                "p95 ms", "max ms");
    PrintLatencies("start to end", total);
    PrintLatencies("  start to the look's open", seen);
    PrintLatencies("  the look's open to the end", ending);
}

void MeasureComebackLatency(int comebacks) {
    const auto ring = ArmedRing(std::chrono::seconds(120 + comebacks));
    if (!ring) return;
    EndingRecorder services;
    const std::wstring memberPath = services.GetProcessPath(ring->Members().front());
    ProgramGuard guard;
    guard.Guard({ProcessIdentity{ring->Members().front(), std::nullopt, L"", memberPath}},
                ProtectionUnder(services));
    if (guard.Empty()) {
        std::printf("warning: the ring's program (\"%ls\") wasn't guarded\n", memberPath.c_str());
        return;
    }
    // The guard's changes go to a window of no use but to take them.
    const HWND sink = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        nullptr, nullptr);
    const uint64_t guardStart = SystemTimeNow();
    const auto started = Clock::now();
    bool complete = false;
    {
        ProcessPathCache paths;
        GuardRunner runner(guard, services, paths, sink, WM_APP);
        complete = testing::PumpUntil(
            [&] {
                services.Collect();
                return services.EndedCountSince(guardStart) >= static_cast<size_t>(comebacks);
            },
            static_cast<DWORD>(1000 * (60 + 2 * comebacks)));
    }
    const double seconds = Milliseconds(Clock::now() - started) / 1000;
    const size_t ringComebacks = ring->StartedMembers().size() - kRingSize;
    ring->Stop();
    services.Collect();
    ::DestroyWindow(sink);
    if (!complete) std::printf("warning: the comebacks did not all come within the time\n");

    std::vector<EndedProcess> ended = services.EndedSince(guardStart);
    std::printf(
        "\nA ring of %u and its guardian under a guard looking every %lld ms: %.1f s; %zu "
        "comebacks ended and measured (the ring's log names %zu); the guard ended %zu, the "
        "originals included\n",
        kRingSize, static_cast<long long>(kGuardLookInterval.count()), seconds, ended.size(),
        ringComebacks, guard.EndedAgainTotal());
    PrintComebackTimes(ended);
}

long long Value(const std::optional<size_t>& value) {
    return value ? static_cast<long long>(*value) : -1;
}

void PrintCounts(const char* label, const ResourceCounts& counts, size_t ended, size_t running,
                 size_t missed) {
    std::printf("%-20s %8lld %8zu %8lld %14lld %7zu %7zu %6zu\n", label, Value(counts.handles),
                counts.windows, Value(counts.gdiObjects), Value(counts.pagefileBytes), ended,
                running, missed);
}

// This process's counts, each the least of a few taken 20 ms apart: a handle that an ending holds
// for a moment, here or on the guard's thread, is not what the soak looks for.
ResourceCounts SettledCounts() {
    ResourceCounts least = testing::CountOwnResources();
    const auto lesser = [](std::optional<size_t>& kept, const std::optional<size_t>& now) {
        if (kept && now) kept = std::min(*kept, *now);
    };
    for (int i = 0; i < 4; ++i) {
        testing::PumpMessages(20);
        const ResourceCounts counts = testing::CountOwnResources();
        lesser(least.handles, counts.handles);
        lesser(least.gdiObjects, counts.gdiObjects);
        lesser(least.pagefileBytes, counts.pagefileBytes);
        least.windows = std::min(least.windows, counts.windows);
    }
    return least;
}

void PrintGrowth(const ResourceCounts& from, const ResourceCounts& to) {
    auto difference = [](const std::optional<size_t>& a, const std::optional<size_t>& b) {
        return a && b ? static_cast<long long>(*b) - static_cast<long long>(*a) : 0;
    };
    std::printf("%-20s %+8lld %+8lld %+8lld %+14lld\n", "growth after warm-up",
                difference(from.handles, to.handles),
                static_cast<long long>(to.windows) - static_cast<long long>(from.windows),
                difference(from.gdiObjects, to.gdiObjects),
                difference(from.pagefileBytes, to.pagefileBytes));
}

// The members in the ring's log that no ending has seen go: each one started after the
// originals, less one ended process of its ID for each (an ID can come round again in a long run).
std::vector<uint32_t> LoggedButNotEnded(const std::vector<uint32_t>& started,
                                        const std::vector<EndedProcess>& ended) {
    std::vector<uint32_t> endedIds;
    for (const EndedProcess& process : ended) endedIds.push_back(process.id);
    std::vector<uint32_t> missed;
    for (size_t i = kRingSize; i < started.size(); ++i) {
        const auto found = std::find(endedIds.begin(), endedIds.end(), started[i]);
        if (found == endedIds.end()) {
            missed.push_back(started[i]);
        } else {
            endedIds.erase(found);
        }
    }
    return missed;
}

// Members seen running, each kept until its ending is recorded; one whose ending isn't recorded
// within two seconds was missed. Only a few are watched at a time, so that what the soak counts
// of this process doesn't grow with the comebacks.
class Sightings {
  public:
    static constexpr auto kGrace = std::chrono::seconds(2);

    explicit Sightings(uint64_t since) : since_(since) {
        watched_.reserve(64);
        missed_.reserve(64);
    }

    // Notes the running members; gives the age of the oldest, in ms.
    double Note(const std::vector<uint32_t>& running, const EndingRecorder& recorder) {
        const uint64_t now = SystemTimeNow();
        double oldestMs = 0;
        for (uint32_t id : running) {
            const std::optional<uint64_t> created = testing::ProcessCreationTime(id);
            // A member still being set up has no creation time yet: a later sample sees it.
            if (!created || *created < since_ || *created > now) continue;
            oldestMs = std::max(oldestMs, TicksToMs(now - *created));
            const bool known = std::any_of(watched_.begin(), watched_.end(), [&](const Watched& w) {
                return w.id == id && w.created == *created;
            });
            if (!known && !recorder.Recorded(id, *created)) {
                watched_.push_back(Watched{id, *created, Clock::now()});
            }
        }
        Settle(recorder, false);
        return oldestMs;
    }
    // Drops the members whose ending is recorded; counts as missed those past the grace, or all
    // that are left when `final`.
    void Settle(const EndingRecorder& recorder, bool final) {
        std::erase_if(watched_, [&](const Watched& w) {
            if (recorder.Recorded(w.id, w.created)) return true;
            if (!final && Clock::now() - w.seen < kGrace) return false;
            missed_.push_back(w.id);
            return true;
        });
    }
    const std::vector<uint32_t>& Missed() const { return missed_; }

  private:
    struct Watched {
        uint32_t id;
        uint64_t created;
        Clock::time_point seen;
    };
    uint64_t since_;
    std::vector<Watched> watched_;
    std::vector<uint32_t> missed_;
};

void Soak(std::chrono::seconds duration) {
    const auto ring = ArmedRing(duration + std::chrono::seconds(120));
    if (!ring) return;
    EndingRecorder services;
    int reports = 0;
    std::wstring firstReport;
    MainWindow window(
        services, MainWindow::Options{.endProgram = [](int) {},
                                      .quitOnDestroy = false,
                                      .road = {.showReport = [&](HWND, const EndReport& report) {
                                          if (++reports == 1) {
                                              firstReport = report.summary;
                                          }
                                          return EndReportChoice::Close;
                                      }}});
    if (!window.Create()) {
        std::printf("error: the main window could not be created\n");
        return;
    }
    window.Show();
    window.RefreshProcessList();
    const std::vector<uint32_t> members = ring->Members();
    const ProcessTable& table = window.List().Table();
    int selected = 0;
    for (int row = 0; row < table.RowCount(); ++row) {
        const auto id = static_cast<uint32_t>(ProcessIdFromText(table.CellText(row)));
        if (std::find(members.begin(), members.end(), id) == members.end()) continue;
        ListView_SetItemState(window.List().Window(), row, LVIS_SELECTED, LVIS_SELECTED);
        ++selected;
    }
    const uint64_t guardStart = SystemTimeNow();
    ::SendMessageW(window.Window(), WM_COMMAND, MAKEWPARAM(MainWindow::kKeepSelectedEnded, 0), 0);
    if (selected != static_cast<int>(kRingSize) || window.Guard().Programs().size() != 1) {
        std::printf("warning: %d rows selected, %zu programs guarded\n", selected,
                    window.Guard().Programs().size());
    }

    // Members that run now and how long they have: a member that a look missed would grow old.
    // The ring's log alone can't count the comebacks: a member ended while it starts a
    // replacement doesn't get to write the replacement down.
    Sightings sightings(guardStart);
    double oldestMs = 0;
    size_t samples = 0, samplesRunning = 0;
    const auto sample = [&] {
        services.Collect();
        const std::vector<uint32_t> running = ring->RunningMembers();
        ++samples;
        if (!running.empty()) ++samplesRunning;
        oldestMs = std::max(oldestMs, sightings.Note(running, services));
        return running.size();
    };
    const auto checkpoint = [&](const char* label) {
        const size_t running = sample();
        const ResourceCounts counts = SettledCounts();
        PrintCounts(label, counts, services.EndedCountSince(guardStart), running,
                    sightings.Missed().size());
        return counts;
    };

    std::printf(
        "\nSoak: a ring of %u and its guardian kept ended by a shown main window "
        "(保持结束所选程序) for %lld s, after a warm-up of 10 s\n",
        kRingSize, static_cast<long long>(duration.count()));
    std::printf("%-20s %8s %8s %8s %14s %7s %7s %6s\n", "this process", "handles", "windows", "GDI",
                "pagefile bytes", "ended", "running", "missed");
    const auto warmUpEnd = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < warmUpEnd) {
        testing::PumpMessages(100);
        sample();
    }
    const ResourceCounts afterWarmUp = checkpoint("after the warm-up");
    const auto soakStart = Clock::now();
    ResourceCounts last = afterWarmUp;
    for (int tenth = 1; tenth <= 10; ++tenth) {
        const auto end = soakStart + std::chrono::milliseconds(duration) * tenth / 10;
        while (Clock::now() < end) {
            testing::PumpMessages(100);
            sample();
        }
        char label[32];
        std::snprintf(label, sizeof(label), "at %.1f s",
                      Milliseconds(Clock::now() - soakStart) / 1000);
        last = checkpoint(label);
    }
    PrintGrowth(afterWarmUp, last);
    std::printf(
        "(-1: the count could not be read; ended: comebacks ended so far; running: members alive "
        "at that moment; missed: members seen running whose ending wasn't seen within %lld s)\n",
        static_cast<long long>(Sightings::kGrace.count()));

    // Every comeback up to now must have been ended: the last ones within a look or two.
    const std::vector<uint32_t> started = ring->StartedMembers();
    testing::PumpMessages(static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Sightings::kGrace).count()));
    services.Collect();
    sightings.Settle(services, true);
    const std::vector<EndedProcess> ended = services.EndedSince(guardStart);
    std::vector<uint32_t> missed = LoggedButNotEnded(started, ended);
    for (uint32_t id : sightings.Missed()) {
        if (std::find(missed.begin(), missed.end(), id) == missed.end()) missed.push_back(id);
    }
    const std::string label = Utf8(WindowText(window.KeepEndedLabel()));
    const size_t endedByGuard = window.Guard().EndedAgainTotal();
    window.StopKeepingEnded();
    std::printf(
        "\ncomebacks: %zu, ended %zu, not ended %zu (the ring's log names %zu); ended by the "
        "guard, the originals included: %zu (the label: \"%s\"); members seen running in %zu "
        "of %zu samples, the oldest %.0f ms old; still being ended: %zu; reports: %d, the first: "
        "\"%s\"\n",
        ended.size() + missed.size(), ended.size(), missed.size(), started.size() - kRingSize,
        endedByGuard, label.c_str(), samplesRunning, samples, oldestMs, services.StillPending(),
        reports, Utf8(firstReport).c_str());
    PrintComebackTimes(ended);
}

}  // namespace
}  // namespace varnodel::bench

int wmain(int argc, wchar_t** argv) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&controls);
    using namespace varnodel::bench;

    long long seconds = 30, comebacks = 100, soakSeconds = 120;
    std::vector<int> fixtures;
    for (int i = 1; i + 1 < argc; i += 2) {
        const long long value = std::wcstoll(argv[i + 1], nullptr, 10);
        if (std::wcscmp(argv[i], L"--seconds") == 0) seconds = value;
        if (std::wcscmp(argv[i], L"--comebacks") == 0) comebacks = value;
        if (std::wcscmp(argv[i], L"--soak-seconds") == 0) soakSeconds = value;
        if (std::wcscmp(argv[i], L"--fixtures") == 0) fixtures.push_back(static_cast<int>(value));
    }
    if (fixtures.empty()) fixtures = {150, 400};

    std::printf(
        "Keeping programs ended, %d-bit build: a look every %lld ms. CPU over %lld s of looks "
        "with 10 programs guarded that don't run, the guard's thread beside a thread that only "
        "reads the list, both at once\n",
        static_cast<int>(sizeof(void*) * 8),
        static_cast<long long>(varnodel::kGuardLookInterval.count()), seconds);
    // Each table as soon as it is done: a long run shows how far it has come.
    for (int count : fixtures) {
        if (seconds <= 0) break;
        MeasureLookCost(count, std::chrono::seconds(seconds));
        std::fflush(stdout);
    }
    if (comebacks > 0) MeasureComebackLatency(static_cast<int>(comebacks));
    std::fflush(stdout);
    if (soakSeconds > 0) Soak(std::chrono::seconds(soakSeconds));
    return 0;
}
