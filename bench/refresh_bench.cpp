// Times refreshing the process list into the real list view of a real, shown main window: the
// catalogue reading the process list, the list view taking the new row count, and the paint
// that follows. Prints tables and asserts nothing.
//
// Usage: refresh_bench.exe [--fixtures N]   (N running fixture processes for the real list)
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_statistics.h"
#include "catalogue/process_catalogue.h"
#include "catalogue/process_table.h"
#include "platform/process_services.h"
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
    std::unique_ptr<OpenedProcess> OpenForEnding(uint32_t) override { return nullptr; }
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
        return time;
    }
    std::unique_ptr<OpenedProcess> OpenForEnding(uint32_t processId) override {
        return inner_.OpenForEnding(processId);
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

// Refreshes a real, shown main window over `services` `runs` times (after two warm-up runs)
// and takes the medians. The parts are timed apart from the timed refresh, each on its own.
Measurement MeasureRefresh(ProcessServices& services, int runs) {
    MainWindow::Options options;
    options.endProgram = [](int) {};
    options.quitOnDestroy = false;
    options.respawnWatch = std::chrono::milliseconds(0);
    MainWindow window(services, options);
    Measurement result;
    if (!window.Create()) {
        std::printf("error: the main window could not be created\n");
        return result;
    }
    window.Show();
    DrainMessages();

    ListActivity activity;
    const HWND list = window.List().Window();
    ::SetWindowSubclass(list, CountPaints, kCountPaintsId, reinterpret_cast<DWORD_PTR>(&activity));
    ::SetWindowSubclass(window.Window(), CountListNotices, kCountNoticesId,
                        reinterpret_cast<DWORD_PTR>(&activity));

    ProcessTable catalogueOnly;
    std::vector<double> totals, catalogues, listViews, paints;
    for (int run = -2; run < runs; ++run) {
        // Nothing left over from before: the timed paint is the refresh's own.
        DrainMessages();
        ::UpdateWindow(window.Window());
        activity = {};

        auto start = Clock::now();
        window.RefreshProcessList();
        const auto paintStart = Clock::now();
        ::UpdateWindow(window.Window());
        const double paintMs = MillisecondsSince(paintStart);
        const double totalMs = MillisecondsSince(start);
        const ListActivity seen = activity;

        start = Clock::now();
        RefreshProcessList(catalogueOnly, services);
        const double catalogueMs = MillisecondsSince(start);
        // The same count again, so the same work as in the refresh.
        DrainMessages();
        start = Clock::now();
        window.List().ShowTable();
        const double listViewMs = MillisecondsSince(start);

        if (run < 0) continue;
        totals.push_back(totalMs);
        catalogues.push_back(catalogueMs);
        listViews.push_back(listViewMs);
        paints.push_back(paintMs);
        result.maxPaints = std::max(result.maxPaints, seen.paints);
        result.maxFramePaints = std::max(result.maxFramePaints, seen.framePaints);
        result.maxDeleteNotices = std::max(result.maxDeleteNotices, seen.deleteNotices);
        result.maxCellRequests = std::max(result.maxCellRequests, seen.cellRequests);
    }
    ::RemoveWindowSubclass(window.Window(), CountListNotices, kCountNoticesId);
    ::RemoveWindowSubclass(list, CountPaints, kCountPaintsId);

    result.rows = window.List().Table().RowCount();
    result.runs = runs;
    result.totalMs = Median(totals);
    result.catalogueMs = Median(catalogues);
    result.listViewMs = Median(listViews);
    result.paintMs = Median(paints);
    return result;
}

void PrintRefreshHeader() {
    std::printf("%-22s %5s %4s %9s %7s %9s %6s %9s %6s %6s %5s %5s %7s\n", "process list", "rows",
                "runs", "median ms", "ms/row", "catalogue", "us/row", "list view", "paint",
                "paints", "frame", "cells", "deleted");
}

void PrintRefreshRow(const char* label, const Measurement& m) {
    const double rows = m.rows ? m.rows : 1;
    std::printf("%-22s %5d %4d %9.2f %7.4f %9.2f %6.2f %9.2f %6.2f %6d %5d %5d %7d\n", label,
                m.rows, m.runs, m.totalMs, m.totalMs / rows, m.catalogueMs,
                1000 * m.catalogueMs / rows, m.listViewMs, m.paintMs, m.maxPaints, m.maxFramePaints,
                m.maxCellRequests, m.maxDeleteNotices);
    std::fflush(stdout);
}

// The system calls behind SystemProcessServices, each timed on its own over one process list.
struct SystemSteps {
    double snapshotMs = 0;  // CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS)
    double walkMs = 0;      // Process32FirstW, Process32NextW
    double openMs = 0;      // OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION)
    double queryMs = 0;     // QueryFullProcessImageNameW
    double timesMs = 0;     // GetProcessTimes
    double closeMs = 0;     // closing the process handle
    double fallbackMs = 0;  // module snapshot, where the process gave no path
    int fallbacks = 0;
};

SystemSteps MeasureSystemSteps() {
    SystemSteps steps;
    auto start = Clock::now();
    UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    steps.snapshotMs = MillisecondsSince(start);
    if (!snapshot) return steps;
    std::vector<uint32_t> ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    start = Clock::now();
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        ids.push_back(entry.th32ProcessID);
    }
    steps.walkMs = MillisecondsSince(start);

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
            steps.queryMs += MillisecondsSince(start);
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
    std::vector<double> lists, paths, creations, tables, snapshots, walks, opens, queries, times,
        closes, fallbacks;
    int processes = 0, fallbackCount = 0;
    for (int run = -1; run < runs; ++run) {
        TimedServices timed(system);
        ProcessTable table;
        const auto start = Clock::now();
        RefreshProcessList(table, timed);
        const double catalogueMs = MillisecondsSince(start);
        const SystemSteps steps = MeasureSystemSteps();
        if (run < 0) continue;
        processes = table.RowCount();
        fallbackCount = steps.fallbacks;
        lists.push_back(timed.listMs);
        paths.push_back(timed.pathMs);
        creations.push_back(timed.creationMs);
        tables.push_back(catalogueMs - timed.listMs - timed.pathMs - timed.creationMs);
        snapshots.push_back(steps.snapshotMs);
        walks.push_back(steps.walkMs);
        opens.push_back(steps.openMs);
        queries.push_back(steps.queryMs);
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
    line("  CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS)", Median(snapshots));
    line("  Process32FirstW, Process32NextW", Median(walks));
    line("GetProcessPath", Median(paths));
    line("  OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION)", Median(opens));
    line("  QueryFullProcessImageNameW", Median(queries));
    line("  closing the handle", Median(closes));
    char fallbackStep[80];
    std::snprintf(fallbackStep, sizeof(fallbackStep), "  module snapshot fallback (%d processes)",
                  fallbackCount);
    line(fallbackStep, Median(fallbacks));
    line("GetCreationTime (opens, reads, closes)", Median(creations));
    line("  GetProcessTimes on an open handle", Median(times));
    line("table rows (catalogue minus the calls above)", std::max(0.0, Median(tables)));
    line("list view: ShowTable", window.listViewMs);
    line("paint: UpdateWindow", window.paintMs);
    line("total (median of the timed refreshes)", window.totalMs);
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

int Run(int fixtureCount) {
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
    const auto startAll = Clock::now();
    std::vector<std::unique_ptr<testing::FixtureProcess>> fixtures;
    int started = 0;
    for (int i = 0; i < fixtureCount; ++i) {
        fixtures.push_back(std::make_unique<testing::FixtureProcess>(testing::FixtureProgramPath(),
                                                                     L"--lifetime-ms 600000"));
        started += fixtures.back()->Started() ? 1 : 0;
    }
    const double startSeconds = MillisecondsSince(startAll) / 1000;

    SystemProcessServices system;
    constexpr int kSystemRuns = 20;
    char label[40];
    std::snprintf(label, sizeof(label), "system (%d fixtures)", started);
    const Measurement real = MeasureRefresh(system, kSystemRuns);
    PrintRefreshRow(label, real);

    ProcessTable check;
    RefreshProcessList(check, system);
    std::printf("\n%d of %d fixture processes started in %.1f s; %d listed with their path\n",
                started, fixtureCount, startSeconds, CountFixtureRowsWithPath(check));
    PrintSystemBreakdown(system, kSystemRuns, real);

    fixtures.clear();  // each is told to exit and waited for
    return started == fixtureCount ? 0 : 1;
}

}  // namespace
}  // namespace varnodel::bench

int wmain(int argc, wchar_t** argv) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&controls);
    int fixtures = 150;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wcscmp(argv[i], L"--fixtures") == 0) fixtures = std::max(0, _wtoi(argv[i + 1]));
    }
    return varnodel::bench::Run(fixtures);
}
