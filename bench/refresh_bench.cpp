// Times refreshing the process list into the real list view of a real, shown main window: the
// catalogue reading the process list, the list view taking the new row count, and the paint
// that follows. Prints tables and asserts nothing.
//
// The real list is read four ways side by side: the old path (Toolhelp, then an open for the
// path and one for the creation time of every process), the new one (one
// SystemProcessInformation query, then an open for the path), the new one with the path cache
// (the query, and an open only for a process not seen before) and the floor (the bare query and
// the path lookups, nothing else); the bare query is also timed alone.
//
// Usage: refresh_bench.exe [--fixtures N]...   (real lists of N running fixture processes;
//                                              150 and 400 when none is given)
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_statistics.h"
#include "catalogue/process_catalogue.h"
#include "catalogue/process_path_cache.h"
#include "catalogue/process_table.h"
#include "platform/process_list.h"
#include "platform/process_paths.h"
#include "platform/process_services.h"
#include "platform/system_process_services.h"
#include "platform/system_function.h"
#include "platform/unique_handle.h"
#include "tests/support/fixture_process.h"
#include "ui/main_window.h"

namespace varnodel::bench {
namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A process list of any length held in memory, with names and paths as long as typical ones.
// IDs are multiples of four, as the system's are, in a scrambled order, so that the sorted
// insert lands all over the table instead of always at one end.
class SyntheticProcesses final : public ProcessServices {
  public:
    explicit SyntheticProcesses(int count) {
        for (int i = 0; i < count; ++i) {
            const auto id = static_cast<uint32_t>(4 * (i + 1));
            std::wstring name = L"worker_" + std::to_wstring(id) + L".exe";
            paths_.push_back(L"C:\\Program Files\\Contoso\\Suite 2024\\bin\\" + name);
            records_.push_back(ProcessRecord{id, std::move(name)});
        }
        std::shuffle(records_.begin(), records_.end(), std::mt19937(2270));
    }

    std::vector<ProcessRecord> GetProcessList() override { return records_; }
    std::wstring GetProcessPath(uint32_t processId) override {
        const size_t index = processId / 4 - 1;
        return index < paths_.size() ? paths_[index] : std::wstring();
    }
    std::optional<ProcessCreationTime> GetCreationTime(uint32_t processId) override {
        return 133500000000000000ull + processId;
    }
    OpenAttempt TryOpenForEnding(uint32_t) override {
        return OpenAttempt{nullptr, OpenFailure::Other};
    }
    std::unique_ptr<ProcessGroup> CreateGroup() override { return nullptr; }
    uint32_t CurrentProcessId() override { return 0xFFFF0000u; }

  private:
    std::vector<ProcessRecord> records_;
    std::vector<std::wstring> paths_;
};

// Passes every call on and adds up the time each kind of call takes.
class TimedServices final : public ProcessServices {
  public:
    explicit TimedServices(ProcessServices& inner) : inner_(inner) {}

    double listMs = 0, pathMs = 0, creationMs = 0;
    int creationCalls = 0;

    std::vector<ProcessRecord> GetProcessList() override {
        const auto start = Clock::now();
        auto records = inner_.GetProcessList();
        listMs += MillisecondsSince(start);
        return records;
    }
    std::wstring GetProcessPath(uint32_t processId) override {
        const auto start = Clock::now();
        auto path = inner_.GetProcessPath(processId);
        pathMs += MillisecondsSince(start);
        return path;
    }
    std::optional<ProcessCreationTime> GetCreationTime(uint32_t processId) override {
        const auto start = Clock::now();
        auto time = inner_.GetCreationTime(processId);
        creationMs += MillisecondsSince(start);
        ++creationCalls;
        return time;
    }
    OpenAttempt TryOpenForEnding(uint32_t processId) override {
        return inner_.TryOpenForEnding(processId);
    }
    std::unique_ptr<ProcessGroup> CreateGroup() override { return inner_.CreateGroup(); }
    uint32_t CurrentProcessId() override { return inner_.CurrentProcessId(); }

  private:
    ProcessServices& inner_;
};

// What the list view did during one refresh: how often it painted its rows and its frame (where
// the scroll bar is), and how many cells it asked its parent for.
struct ListActivity {
    int paints = 0;
    int framePaints = 0;
    int cellRequests = 0;
    int deleteNotices = 0;  // LVN_DELETEITEM, one per old row unless LVN_DELETEALLITEMS stops them
};

LRESULT CALLBACK CountPaints(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                             DWORD_PTR activity) {
    if (message == WM_PAINT) ++reinterpret_cast<ListActivity*>(activity)->paints;
    if (message == WM_NCPAINT) ++reinterpret_cast<ListActivity*>(activity)->framePaints;
    return ::DefSubclassProc(window, message, wParam, lParam);
}

LRESULT CALLBACK CountListNotices(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR activity) {
    if (message == WM_NOTIFY) {
        const UINT code = reinterpret_cast<const NMHDR*>(lParam)->code;
        if (code == LVN_GETDISPINFOW) ++reinterpret_cast<ListActivity*>(activity)->cellRequests;
        if (code == LVN_DELETEITEM) ++reinterpret_cast<ListActivity*>(activity)->deleteNotices;
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}

void DrainMessages() {
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

struct Measurement {
    int rows = 0;
    int runs = 0;
    double totalMs = 0;      // median of the refresh and the paint that follows
    double catalogueMs = 0;  // median of the table rebuilt alone
    double listViewMs = 0;   // median of ProcessListView::ShowTable alone
    double paintMs = 0;      // median of the UpdateWindow after the refresh
    int maxPaints = 0;       // most paints of the list seen in one refresh
    int maxFramePaints = 0;
    int maxDeleteNotices = 0;
    int maxCellRequests = 0;
};

constexpr int kCountPaintsId = 1, kCountNoticesId = 2;

// Passes every call on to whichever services are chosen now, so that one window can refresh
// over several in turn.
class SwitchedServices final : public ProcessServices {
  public:
    ProcessServices* current = nullptr;

    std::vector<ProcessRecord> GetProcessList() override { return current->GetProcessList(); }
    std::wstring GetProcessPath(uint32_t processId) override {
        return current->GetProcessPath(processId);
    }
    std::optional<ProcessCreationTime> GetCreationTime(uint32_t processId) override {
        return current->GetCreationTime(processId);
    }
    OpenAttempt TryOpenForEnding(uint32_t processId) override {
        return current->TryOpenForEnding(processId);
    }
    std::unique_ptr<ProcessGroup> CreateGroup() override { return current->CreateGroup(); }
    uint32_t CurrentProcessId() override { return current->CurrentProcessId(); }
    std::vector<ServiceProcess> GetServiceProcesses() override {
        return current->GetServiceProcesses();
    }
    std::wstring WindowsFolder() override { return current->WindowsFolder(); }
    ProcessCreationTime SystemTime() override { return current->SystemTime(); }
};

// One way of refreshing: over these services, through this path cache when there is one.
struct RefreshVariant {
    ProcessServices* services = nullptr;
    ProcessPathCache* paths = nullptr;
};

// Refreshes a real, shown main window `runs` times (after two warm-up runs) over each of
// `variants` in turn, so that they share whatever else the machine does, and takes the medians
// for each. The parts are timed apart from the timed refresh, each on its own. `alsoEachRun`
// runs once per run after the variants.
std::vector<Measurement> MeasureRefreshes(const std::vector<RefreshVariant>& variants, int runs,
                                          const std::function<void(bool warmUp)>& alsoEachRun) {
    std::vector<Measurement> results(variants.size());
    SwitchedServices switched;
    switched.current = variants.front().services;
    MainWindow::Options options;
    options.endProgram = [](int) {};
    options.quitOnDestroy = false;
    options.road.respawnWatch = std::chrono::milliseconds(0);
    MainWindow window(switched, options);
    if (!window.Create()) {
        std::printf("error: the main window could not be created\n");
        return results;
    }
    window.Show();
    DrainMessages();

    ListActivity activity;
    const HWND list = window.List().Window();
    ::SetWindowSubclass(list, CountPaints, kCountPaintsId, reinterpret_cast<DWORD_PTR>(&activity));
    ::SetWindowSubclass(window.Window(), CountListNotices, kCountNoticesId,
                        reinterpret_cast<DWORD_PTR>(&activity));

    struct Samples {
        std::vector<double> totals, catalogues, listViews, paints;
    };
    std::vector<Samples> samples(variants.size());
    ProcessTable catalogueOnly;
    for (int run = -2; run < runs; ++run) {
        for (size_t variant = 0; variant < variants.size(); ++variant) {
            ProcessServices& services = *variants[variant].services;
            ProcessPathCache* const paths = variants[variant].paths;
            switched.current = &services;
            Measurement& result = results[variant];
            // Nothing left over from before: the timed paint is the refresh's own.
            DrainMessages();
            ::UpdateWindow(window.Window());
            activity = {};

            auto start = Clock::now();
            if (paths) {
                // The window's own refresh with the cache handed to the catalogue: its table,
                // then its list view.
                RefreshProcessList(window.List().Table(), services, paths);
                window.List().ShowTable();
            } else {
                window.RefreshProcessList();
            }
            const auto paintStart = Clock::now();
            ::UpdateWindow(window.Window());
            const double paintMs = MillisecondsSince(paintStart);
            const double totalMs = MillisecondsSince(start);
            const ListActivity seen = activity;
            result.rows = window.List().Table().RowCount();

            start = Clock::now();
            RefreshProcessList(catalogueOnly, services, paths);
            const double catalogueMs = MillisecondsSince(start);
            // The same count again, so the same work as in the refresh.
            DrainMessages();
            start = Clock::now();
            window.List().ShowTable();
            const double listViewMs = MillisecondsSince(start);

            if (run < 0) continue;
            samples[variant].totals.push_back(totalMs);
            samples[variant].catalogues.push_back(catalogueMs);
            samples[variant].listViews.push_back(listViewMs);
            samples[variant].paints.push_back(paintMs);
            result.maxPaints = std::max(result.maxPaints, seen.paints);
            result.maxFramePaints = std::max(result.maxFramePaints, seen.framePaints);
            result.maxDeleteNotices = std::max(result.maxDeleteNotices, seen.deleteNotices);
            result.maxCellRequests = std::max(result.maxCellRequests, seen.cellRequests);
        }
        if (alsoEachRun) alsoEachRun(run < 0);
    }
    ::RemoveWindowSubclass(window.Window(), CountListNotices, kCountNoticesId);
    ::RemoveWindowSubclass(list, CountPaints, kCountPaintsId);

    for (size_t variant = 0; variant < variants.size(); ++variant) {
        Measurement& result = results[variant];
        result.runs = runs;
        result.totalMs = Median(samples[variant].totals);
        result.catalogueMs = Median(samples[variant].catalogues);
        result.listViewMs = Median(samples[variant].listViews);
        result.paintMs = Median(samples[variant].paints);
    }
    return results;
}

Measurement MeasureRefresh(ProcessServices& services, int runs) {
    return MeasureRefreshes({RefreshVariant{&services}}, runs, nullptr).front();
}

void PrintRefreshHeader() {
    std::printf("%-24s %5s %4s %9s %7s %9s %6s %9s %6s %6s %5s %5s %7s\n", "process list", "rows",
                "runs", "median ms", "ms/row", "catalogue", "us/row", "list view", "paint",
                "paints", "frame", "cells", "deleted");
}

void PrintRefreshRow(const char* label, const Measurement& m) {
    const double rows = m.rows ? m.rows : 1;
    std::printf("%-24s %5d %4d %9.2f %7.4f %9.2f %6.2f %9.2f %6.2f %6d %5d %5d %7d\n", label,
                m.rows, m.runs, m.totalMs, m.totalMs / rows, m.catalogueMs,
                1000 * m.catalogueMs / rows, m.listViewMs, m.paintMs, m.maxPaints, m.maxFramePaints,
                m.maxCellRequests, m.maxDeleteNotices);
    std::fflush(stdout);
}

using QuerySystemInformationFn = LONG(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
constexpr ULONG kSystemProcessInformation = 5;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// The bare NtQuerySystemInformation(SystemProcessInformation) into `buffer`, grown as needed;
// the IDs listed, in order. Empty when the call is missing or fails.
std::vector<uint32_t> QueryProcessIds(std::vector<std::byte>& buffer, double* queryMs) {
    static const auto query =
        SystemFunction<QuerySystemInformationFn>(L"ntdll.dll", "NtQuerySystemInformation");
    std::vector<uint32_t> ids;
    if (!query) return ids;
    ULONG returned = 0;
    LONG status = 0;
    const auto start = Clock::now();
    while ((status = query(kSystemProcessInformation, buffer.data(),
                           static_cast<ULONG>(buffer.size()), &returned)) == kInfoLengthMismatch) {
        buffer.resize(std::max<size_t>(buffer.size() * 2, returned + returned / 4));
    }
    if (queryMs) *queryMs = MillisecondsSince(start);
    if (status < 0) return ids;
    // The system's own answer, trusted as it is: the product's reader checks it.
    for (size_t offset = 0;;) {
        SystemProcessEntryHead head;
        std::memcpy(&head, buffer.data() + offset, sizeof(head));
        ids.push_back(static_cast<uint32_t>(head.uniqueProcessId));
        if (head.nextEntryOffset == 0) break;
        offset += head.nextEntryOffset;
    }
    return ids;
}

// What no refresh of the real list can do without: the bare query for the list, then for every
// process but the idle one the path lookup the product makes (open with the limited query
// right, QueryFullProcessImageNameW, close). Nothing is copied, named or stored. The query's own
// part goes to `queryMs`: the bare list read, all that a refresh must do once every path is known.
double MeasureFloor(std::vector<std::byte>& buffer, double* queryMs) {
    const auto start = Clock::now();
    for (uint32_t id : QueryProcessIds(buffer, queryMs)) {
        if (id == 0) continue;
        UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
        if (!process) continue;
        wchar_t path[MAX_PATH];
        DWORD size = MAX_PATH;
        ::QueryFullProcessImageNameW(process.get(), 0, path, &size);
    }
    return MillisecondsSince(start);
}

// The system calls behind both ways of reading the list, each timed on its own.
struct SystemSteps {
    double queryMs = 0;     // NtQuerySystemInformation(SystemProcessInformation)
    double snapshotMs = 0;  // CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS)
    double walkMs = 0;      // Process32FirstW, Process32NextW
    double openMs = 0;      // OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION)
    double pathMs = 0;      // QueryFullProcessImageNameW
    double timesMs = 0;     // GetProcessTimes
    double closeMs = 0;     // closing the process handle
    double fallbackMs = 0;  // module snapshot, where the process gave no path
    int fallbacks = 0;
};

SystemSteps MeasureSystemSteps(std::vector<std::byte>& buffer) {
    SystemSteps steps;
    const std::vector<uint32_t> ids = QueryProcessIds(buffer, &steps.queryMs);

    auto start = Clock::now();
    UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    steps.snapshotMs = MillisecondsSince(start);
    if (snapshot) {
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        start = Clock::now();
        for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
             more = ::Process32NextW(snapshot.get(), &entry)) {
        }
        steps.walkMs = MillisecondsSince(start);
    }

    for (uint32_t id : ids) {
        if (id == 0) continue;
        start = Clock::now();
        UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
        steps.openMs += MillisecondsSince(start);
        bool found = false;
        if (process) {
            wchar_t path[MAX_PATH];
            DWORD size = MAX_PATH;
            start = Clock::now();
            found = ::QueryFullProcessImageNameW(process.get(), 0, path, &size) != FALSE;
            steps.pathMs += MillisecondsSince(start);
            FILETIME creation{}, exit{}, kernel{}, user{};
            start = Clock::now();
            ::GetProcessTimes(process.get(), &creation, &exit, &kernel, &user);
            steps.timesMs += MillisecondsSince(start);
            start = Clock::now();
            process.reset();
            steps.closeMs += MillisecondsSince(start);
        }
        if (!found) {
            start = Clock::now();
            GetPathFromModuleSnapshot(id);
            steps.fallbackMs += MillisecondsSince(start);
            ++steps.fallbacks;
        }
    }
    return steps;
}

// Where the real refresh spends its time: the catalogue over the real process services with
// each kind of service call timed, the system calls behind them one by one, and the list
// view's part from the window's own measurement.
void PrintSystemBreakdown(SystemProcessServices& system, int runs, const Measurement& window) {
    std::vector<double> lists, paths, creations, tables, queries, snapshots, walks, opens,
        pathQueries, times, closes, fallbacks;
    int processes = 0, fallbackCount = 0, creationCalls = 0;
    std::vector<std::byte> buffer(128 * 1024);
    for (int run = -1; run < runs; ++run) {
        TimedServices timed(system);
        ProcessTable table;
        const auto start = Clock::now();
        RefreshProcessList(table, timed);
        const double catalogueMs = MillisecondsSince(start);
        const SystemSteps steps = MeasureSystemSteps(buffer);
        if (run < 0) continue;
        processes = table.RowCount();
        fallbackCount = steps.fallbacks;
        creationCalls = std::max(creationCalls, timed.creationCalls);
        lists.push_back(timed.listMs);
        paths.push_back(timed.pathMs);
        creations.push_back(timed.creationMs);
        tables.push_back(catalogueMs - timed.listMs - timed.pathMs - timed.creationMs);
        queries.push_back(steps.queryMs);
        snapshots.push_back(steps.snapshotMs);
        walks.push_back(steps.walkMs);
        opens.push_back(steps.openMs);
        pathQueries.push_back(steps.pathMs);
        times.push_back(steps.timesMs);
        closes.push_back(steps.closeMs);
        fallbacks.push_back(steps.fallbackMs);
    }

    std::printf("\nWhere the real refresh spends its time (%d processes, median of %d runs)\n",
                processes, runs);
    std::printf("%-56s %10s %10s\n", "step", "ms/refresh", "us/process");
    const auto line = [&](const char* step, double ms) {
        std::printf("%-56s %10.2f %10.1f\n", step, ms, processes ? 1000.0 * ms / processes : 0.0);
    };
    line("GetProcessList", Median(lists));
    line("  NtQuerySystemInformation(SystemProcessInformation)", Median(queries));
    line("GetProcessPath", Median(paths));
    line("  OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION)", Median(opens));
    line("  QueryFullProcessImageNameW", Median(pathQueries));
    line("  closing the handle", Median(closes));
    char step[80];
    std::snprintf(step, sizeof(step), "  module snapshot fallback (%d processes)", fallbackCount);
    line(step, Median(fallbacks));
    std::snprintf(step, sizeof(step), "GetCreationTime (%d calls)", creationCalls);
    line(step, Median(creations));
    line("table rows (catalogue minus the calls above)", std::max(0.0, Median(tables)));
    line("list view: ShowTable", window.listViewMs);
    line("paint: UpdateWindow", window.paintMs);
    line("total (median of the timed refreshes)", window.totalMs);
    std::printf("What the Toolhelp path did instead:\n");
    line("  CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS)", Median(snapshots));
    line("  Process32FirstW, Process32NextW", Median(walks));
    line("  GetProcessTimes on an open handle (one more open each)", Median(times));
    std::fflush(stdout);
}

int CountFixtureRowsWithPath(const ProcessTable& table) {
    int count = 0;
    for (int row = 0; row < table.RowCount(); ++row) {
        if (table.CellText(row, ProcessTable::kNameColumn) == L"varnodel_fixture.exe" &&
            !table.CellText(row, ProcessTable::kPathColumn).empty()) {
            ++count;
        }
    }
    return count;
}

// The old path, the new one with and without the path cache, and the floor over the same real
// list, in turn in one window.
struct PathComparison {
    int fixtures = 0;
    Measurement old, now, cached;
    double floorMs = 0;
    double queryMs = 0;  // the bare list read
};

PathComparison CompareRealPaths(SystemProcessServices& system, int fixtures, int runs) {
    // No SystemProcessInformation: Toolhelp, then an open for the path and one for the creation
    // time of every process, as the program did before.
    SystemProcessServices toolhelp{SystemInformationQuery{}};
    // Warmed up by the first refreshes, as the window's would be by the time it is refreshed.
    ProcessPathCache cache;
    std::vector<std::byte> buffer(128 * 1024);
    std::vector<double> floors, queries;
    const std::vector<Measurement> measured = MeasureRefreshes(
        {RefreshVariant{&toolhelp}, RefreshVariant{&system}, RefreshVariant{&system, &cache}}, runs,
        [&](bool warmUp) {
            double queryMs = 0;
            const double ms = MeasureFloor(buffer, &queryMs);
            if (warmUp) return;
            floors.push_back(ms);
            queries.push_back(queryMs);
        });
    return PathComparison{fixtures,    measured[0],    measured[1],
                          measured[2], Median(floors), Median(queries)};
}

void PrintComparisons(const std::vector<PathComparison>& comparisons) {
    std::printf(
        "\nThe real list four ways, in turn in one window (medians): old = Toolhelp, an open for\n"
        "the path and one for the creation time per process; new = one SystemProcessInformation\n"
        "query, an open for the path per process; cache = the same query, paths from the path\n"
        "cache; floor = the bare query and the path lookups; query = the bare query alone.\n"
        "cat. = the table rebuilt alone; query+view = query, then the cached refresh's list view\n"
        "and paint, as timed apart: what the cached refresh can't do without.\n");
    std::printf("%8s %5s %8s %8s %8s %7s %7s %8s %8s %8s %8s %8s %11s %10s\n", "fixtures", "rows",
                "old ms", "new ms", "cache ms", "new/old", "cch/new", "old cat.", "new cat.",
                "cch cat.", "floor ms", "query ms", "new cat./fl", "query+view");
    for (const PathComparison& c : comparisons) {
        std::printf(
            "%8d %5d %8.2f %8.2f %8.2f %7.2f %7.2f %8.2f %8.2f %8.2f %8.2f %8.2f %11.2f %10.2f\n",
            c.fixtures, c.now.rows, c.old.totalMs, c.now.totalMs, c.cached.totalMs,
            c.now.totalMs / c.old.totalMs, c.cached.totalMs / c.now.totalMs, c.old.catalogueMs,
            c.now.catalogueMs, c.cached.catalogueMs, c.floorMs, c.queryMs,
            c.now.catalogueMs / c.floorMs, c.queryMs + c.cached.listViewMs + c.cached.paintMs);
    }
    std::fflush(stdout);
}

int Run(const std::vector<int>& fixtureCounts) {
    std::printf(
        "Refreshing the process list: MainWindow::RefreshProcessList, then UpdateWindow.\n"
        "median ms: the refresh with its paint; ms/row = median ms / rows. Timed apart: catalogue\n"
        "(ms; us/row) = the table rebuilt, list view = ShowTable, paint = UpdateWindow (ms).\n"
        "paints, frame, cells, deleted = most WM_PAINTs, WM_NCPAINTs (scroll bar) of the list,\n"
        "LVN_GETDISPINFOW and LVN_DELETEITEM notices to the window in one refresh.\n\n");
    PrintRefreshHeader();

    struct SyntheticCase {
        int rows, runs;
    };
    for (const SyntheticCase c :
         {SyntheticCase{100, 50}, SyntheticCase{1000, 30}, SyntheticCase{5000, 15}}) {
        SyntheticProcesses services(c.rows);
        char label[40];
        std::snprintf(label, sizeof(label), "in memory (%d)", c.rows);
        PrintRefreshRow(label, MeasureRefresh(services, c.runs));
    }

    // The real process list, made long with idle fixture processes; they live long enough for
    // the whole run and are told to exit at the end.
    std::vector<std::unique_ptr<testing::FixtureProcess>> fixtures;
    int started = 0, wanted = 0;
    SystemProcessServices system;
    constexpr int kSystemRuns = 20;
    std::vector<PathComparison> comparisons;
    for (const int count : fixtureCounts) {
        const auto startAll = Clock::now();
        const int before = started;
        for (; wanted < count; ++wanted) {
            fixtures.push_back(std::make_unique<testing::FixtureProcess>(
                testing::FixtureProgramPath(), L"--lifetime-ms 900000"));
            started += fixtures.back()->Started() ? 1 : 0;
        }
        const double startSeconds = MillisecondsSince(startAll) / 1000;

        comparisons.push_back(CompareRealPaths(system, started, kSystemRuns));
        char label[40];
        std::snprintf(label, sizeof(label), "old path (%d fixtures)", started);
        PrintRefreshRow(label, comparisons.back().old);
        std::snprintf(label, sizeof(label), "new path (%d fixtures)", started);
        PrintRefreshRow(label, comparisons.back().now);
        std::snprintf(label, sizeof(label), "cached (%d fixtures)", started);
        PrintRefreshRow(label, comparisons.back().cached);

        ProcessTable check;
        RefreshProcessList(check, system);
        std::printf(
            "%d more fixture processes started in %.1f s; %d of %d listed with their path\n",
            started - before, startSeconds, CountFixtureRowsWithPath(check), started);
        PrintSystemBreakdown(system, kSystemRuns, comparisons.back().now);
    }
    PrintComparisons(comparisons);

    fixtures.clear();  // each is told to exit and waited for
    return started == wanted ? 0 : 1;
}

}  // namespace
}  // namespace varnodel::bench

int wmain(int argc, wchar_t** argv) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&controls);
    // Each --fixtures N adds a real list of N fixtures; the real list grows from one to the next.
    std::vector<int> fixtures;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wcscmp(argv[i], L"--fixtures") == 0) {
            fixtures.push_back(std::max(0, _wtoi(argv[i + 1])));
        }
    }
    if (fixtures.empty()) fixtures = {150, 400};
    std::sort(fixtures.begin(), fixtures.end());
    return varnodel::bench::Run(fixtures);
}
