// Long runs, churn and odd data: the process's handles, windows, GDI objects and memory stay
// flat, the list never shows a process twice or one that wasn't there, and texts that no code
// page holds come back whole.
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "catalogue/process_catalogue.h"
#include "platform/system_function.h"
#include "platform/unique_handle.h"
#include "tests/support/fake_process_services.h"
#include "tests/support/fixture_process.h"
#include "tests/support/resource_counts.h"
#include "tests/support/soak.h"
#include "tests/support/system_window.h"
#include "ui/main_window.h"

namespace varnodel {
namespace {

using testing::CountGdiObjects;
using testing::CountOwnResources;
using testing::FileTimeTicks;
using testing::FixtureProcess;
using testing::ProcessCreationTime;
using testing::ResourceCounts;
using testing::SystemTimeNow;
using testing::SystemWindow;

// --- The counters ------------------------------------------------------------------------

struct WindowTraits {
    using Handle = HWND;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle h) { ::DestroyWindow(h); }
};
using UniqueWindow = UniqueHandle<WindowTraits>;

// A top-level window with a child window.
std::pair<UniqueWindow, UniqueWindow> CreateWindowPair() {
    UniqueWindow top(::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 50, 50, nullptr,
                                       nullptr, nullptr, nullptr));
    UniqueWindow child(::CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, top.get(),
                                         nullptr, nullptr, nullptr));
    return {std::move(top), std::move(child)};
}

// One of each thing a program can leak, held until the object goes.
struct Leaks {
    static constexpr size_t kBytes = 8 << 20;

    UniqueKernelHandle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueGdiObject brush{::CreateSolidBrush(RGB(1, 2, 3))};
    std::pair<UniqueWindow, UniqueWindow> windows = CreateWindowPair();
    // Written to, as a leaked buffer that was used would be.
    std::vector<char> memory = std::vector<char>(kBytes, 1);
};

TEST(ResourceCounters, EachCountRisesWhenSomethingLeaksAndFallsWhenItIsReleased) {
    // Wine gives a thread an IME window with its first window and takes it with its last; and
    // it makes some objects of its own the first time windows are made.
    const auto kept = CreateWindowPair();
    { const Leaks once; }
    const ResourceCounts before = CountOwnResources();
    ASSERT_TRUE(before.handles && before.gdiObjects && before.pagefileBytes) << before;
    {
        const Leaks leaks;
        ASSERT_TRUE(leaks.event && leaks.brush && leaks.windows.first && leaks.windows.second);
        const ResourceCounts leaked = CountOwnResources();
        ASSERT_TRUE(leaked.handles && leaked.gdiObjects && leaked.pagefileBytes) << leaked;
        EXPECT_EQ(*leaked.handles, *before.handles + 1);
        EXPECT_EQ(leaked.windows, before.windows + 2);
        EXPECT_EQ(*leaked.gdiObjects, *before.gdiObjects + 1);
        EXPECT_GE(*leaked.pagefileBytes, *before.pagefileBytes + Leaks::kBytes * 3 / 4);
    }
    const ResourceCounts after = CountOwnResources();
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_EQ(after.windows, before.windows);
    EXPECT_EQ(after.gdiObjects, before.gdiObjects);
    EXPECT_LT(*after.pagefileBytes, *before.pagefileBytes + Leaks::kBytes / 4);
}

TEST(ResourceCounters, GdiCountIsEmptyWhereTheTableCannotBeRead) {
    FixtureProcess console;  // a console program: no GDI, so no table
    ASSERT_TRUE(console.Started());
    const UniqueKernelHandle readable(
        ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, console.Id()));
    const UniqueKernelHandle queryOnly(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, console.Id()));
    ASSERT_TRUE(readable && queryOnly);
    EXPECT_EQ(CountGdiObjects(readable.get()), std::nullopt);
    EXPECT_EQ(CountGdiObjects(queryOnly.get()), std::nullopt);
    EXPECT_EQ(CountGdiObjects(nullptr), std::nullopt);
}

// --- Soak --------------------------------------------------------------------------------

// The allowance after the warm-up. Windows can't grow at all: the program makes its windows
// once. Handles, GDI objects and memory didn't grow at all in the runs here; the allowance only
// absorbs what Wine makes lazily and the heap's own fragmentation. 512 KB is less than a
// refresh that kept one list of rows (a few KB) would add up to over the run.
constexpr size_t kHandleAllowance = 2;
constexpr size_t kGdiAllowance = 2;
constexpr size_t kMemoryAllowance = 512 << 10;

// The short run of the soak; bench/soak_bench.cpp runs the full one.
TEST(Soak, ShortRunLeavesHandlesWindowsGdiObjectsAndMemoryFlat) {
    const testing::SoakResult soak =
        testing::RunSoak({.refreshes = 20, .sortSwitches = 2, .endRounds = 2},
                         {.refreshes = 400, .sortSwitches = 40, .endRounds = 20});
    ASSERT_TRUE(soak.windowCreated);
    const ResourceCounts& base = soak.afterWarmUp;
    const ResourceCounts& end = soak.AtEnd();
    ASSERT_TRUE(base.handles && base.gdiObjects && base.pagefileBytes) << base;
    ASSERT_TRUE(end.handles && end.gdiObjects && end.pagefileBytes) << end;
    SCOPED_TRACE(::testing::Message() << "after the warm-up: " << base << "; at the end: " << end);
    EXPECT_LE(*end.handles, *base.handles + kHandleAllowance);
    EXPECT_EQ(end.windows, base.windows);
    EXPECT_LE(*end.gdiObjects, *base.gdiObjects + kGdiAllowance);
    EXPECT_LE(*end.pagefileBytes, *base.pagefileBytes + kMemoryAllowance);

    EXPECT_EQ(soak.roundsNotSelected, 0);
    EXPECT_EQ(soak.selectedLeftRunning, 0);
    EXPECT_EQ(soak.roundsEndingBystanders, 0);
    EXPECT_EQ(soak.programEnds, 0);
}

// --- Churn -------------------------------------------------------------------------------

using FileTime = uint64_t;

// One process that the churn started. Wine lists a process while it is still being created,
// but stamps its creation time only once that is done (until then it answers a placeholder far
// in the future), so the process is taken to exist from the moment it was asked for.
struct ChurnedProcess {
    uint32_t id = 0;
    FileTime requested = 0;
    FileTime created = 0;
    FileTime exited = 0;
};

// Fixture processes that come and go on a thread of their own, `batchSize` at once: each batch
// is started suspended, then let go together, and each of its processes lives 10 to 90 ms from
// then on. Starting a process takes Wine tens of milliseconds, so only processes held back
// until the whole batch is there can be that many at once.
class Churn {
  public:
    explicit Churn(int batchSize) : thread_([this, batchSize] { Run(batchSize); }) {}
    Churn(const Churn&) = delete;
    Churn& operator=(const Churn&) = delete;
    ~Churn() { Stop(); }

    int Batches() const { return batches_; }
    // The thread has stopped, told to or because processes can't be let go here.
    bool Done() const { return done_; }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Every process of the finished batches; call once stopped.
    const std::vector<ChurnedProcess>& Processes() const { return processes_; }

  private:
    // Ends whatever of a batch is still running when it goes, also after a failure.
    struct Batch {
        std::vector<UniqueKernelHandle> processes;
        std::vector<std::pair<uint32_t, FileTime>> started;  // ID, when asked for
        ~Batch() {
            for (const UniqueKernelHandle& process : processes) {
                if (::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) continue;
                ::TerminateProcess(process.get(), 1);
                ::WaitForSingleObject(process.get(), 5000);
            }
        }
    };

    void Run(int batchSize) {
        using ResumeFn = LONG(NTAPI*)(HANDLE);
        static const auto resume = SystemFunction<ResumeFn>(L"ntdll.dll", "NtResumeProcess");
        std::mt19937 random(2270);
        const std::wstring program = L"\"" + testing::FixtureProgramPath() + L"\" --lifetime-ms ";
        while (!stop_ && resume) {
            Batch batch;
            for (int i = 0; i < batchSize; ++i) {
                const FileTime requested = SystemTimeNow();
                uint32_t id = 0;
                UniqueKernelHandle process =
                    testing::StartProcess(program + std::to_wstring(10 + random() % 81), &id,
                                          CREATE_SUSPENDED | DETACHED_PROCESS);
                if (!process) continue;
                batch.processes.push_back(std::move(process));
                batch.started.push_back({id, requested});
            }
            for (const UniqueKernelHandle& process : batch.processes) resume(process.get());
            for (size_t i = 0; i < batch.processes.size(); ++i) {
                HANDLE process = batch.processes[i].get();
                FILETIME creation{}, exit{}, kernel{}, user{};
                if (::WaitForSingleObject(process, 10000) != WAIT_OBJECT_0 ||
                    !::GetProcessTimes(process, &creation, &exit, &kernel, &user)) {
                    continue;
                }
                processes_.push_back(ChurnedProcess{batch.started[i].first, batch.started[i].second,
                                                    FileTimeTicks(creation), FileTimeTicks(exit)});
                batch.processes[i].reset();  // let the system forget it at once
            }
            ++batches_;
        }
        done_ = true;
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> batches_{0};
    std::atomic<bool> done_{false};
    std::vector<ChurnedProcess> processes_;
    std::thread thread_;
};

// IDs with creation times of the processes that run now; no time for one still being created.
std::multimap<uint32_t, std::optional<FileTime>> RunningProcesses() {
    std::multimap<uint32_t, std::optional<FileTime>> running;
    const FileTime now = SystemTimeNow();
    UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = snapshot && ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        auto created = ProcessCreationTime(entry.th32ProcessID);
        if (created && *created > now) created.reset();
        running.emplace(entry.th32ProcessID, created);
    }
    return running;
}

// One refresh during the churn: what the list showed, and which processes ran just before and
// just after it.
struct RefreshRecord {
    FileTime start = 0, end = 0;
    std::vector<std::pair<uint32_t, std::optional<FileTime>>> rows;
    int listViewRows = 0;
    std::multimap<uint32_t, std::optional<FileTime>> before, after;
};

// Why a row can't have been a process that existed during the refresh; empty when it can.
std::string CheckRow(const RefreshRecord& refresh, uint32_t id,
                     const std::optional<FileTime>& created,
                     const std::vector<ChurnedProcess>& churned, int& churnedRows) {
    // A time after the refresh is the placeholder of a process still being created.
    const bool timeKnown = created && *created <= refresh.end;
    for (const ChurnedProcess& process : churned) {
        if (process.id != id || process.requested > refresh.end || process.exited < refresh.start) {
            continue;
        }
        if (!timeKnown || *created == process.created) {
            ++churnedRows;
            return {};
        }
    }
    for (const auto* running : {&refresh.before, &refresh.after}) {
        const auto [first, last] = running->equal_range(id);
        for (auto it = first; it != last; ++it) {
            if (!timeKnown || !it->second || *created == *it->second) return {};
        }
    }
    std::ostringstream why;
    why << "row " << id << " (created " << (created ? *created : 0)
        << ") names no process that ran during the refresh " << refresh.start << ".."
        << refresh.end;
    return why.str();
}

struct ChurnRun {
    std::vector<RefreshRecord> refreshes;
    std::vector<ChurnedProcess> churned;
};

// Refreshes the window over and over until the churn has done its batches.
ChurnRun RefreshDuringChurn(SystemWindow& window, int batchSize, int batches) {
    ChurnRun run;
    Churn churn(batchSize);
    while (churn.Batches() < batches && !churn.Done()) {
        RefreshRecord record;
        record.before = RunningProcesses();
        record.start = SystemTimeNow();
        window.Refresh();
        record.end = SystemTimeNow();
        record.after = RunningProcesses();
        const ProcessTable& table = window.window.List().Table();
        for (int row = 0; row < table.RowCount(); ++row) {
            record.rows.emplace_back(static_cast<uint32_t>(ProcessIdFromText(table.CellText(row))),
                                     table.CreationTime(row));
        }
        record.listViewRows = ListView_GetItemCount(window.window.List().Window());
        run.refreshes.push_back(std::move(record));
    }
    churn.Stop();
    run.churned = churn.Processes();
    return run;
}

TEST(Churn, RefreshesWhileProcessesComeAndGoListEachProcessThatRanOnce) {
    SystemWindow window;
    ASSERT_TRUE(window.created);
    window.window.Show();
    // Once through everything first: Wine makes some objects the first time only.
    RefreshDuringChurn(window, 5, 1);
    const auto handlesBefore = testing::CountHandles(::GetCurrentProcessId());
    ASSERT_TRUE(handlesBefore);

    const auto [refreshes, churned] = RefreshDuringChurn(window, 50, 4);
    // A leak per refresh or per process would be dozens over these 200 processes; Wine now and
    // then keeps one handle of its own (seen once in four runs), as in the soak.
    const auto handlesAfter = testing::CountHandles(::GetCurrentProcessId());
    ASSERT_TRUE(handlesAfter);
    EXPECT_LE(*handlesAfter, *handlesBefore + kHandleAllowance);

    int churnedRows = 0;
    for (size_t i = 0; i < refreshes.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "refresh " << i);
        const RefreshRecord& refresh = refreshes[i];
        EXPECT_EQ(refresh.listViewRows, static_cast<int>(refresh.rows.size()));
        std::set<uint32_t> ids;
        for (const auto& [id, created] : refresh.rows) {
            EXPECT_TRUE(ids.insert(id).second) << "ID " << id << " listed twice";
            const std::string why = CheckRow(refresh, id, created, churned, churnedRows);
            EXPECT_TRUE(why.empty()) << why;
        }
    }
    // The churn was seen: rows of its processes were listed.
    EXPECT_GT(churnedRows, 0) << refreshes.size() << " refreshes, " << churned.size()
                              << " processes";
}

// --- Odd data ----------------------------------------------------------------------------

// A cell's text as LVM_GETITEMTEXTW gives it, the way other programs read the list.
std::wstring ListViewText(HWND list, int row, int column) {
    std::wstring text(32768, L'\0');
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(text.size());
    const auto length = static_cast<size_t>(
        ::SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item)));
    text.resize(std::min(length, text.size()));
    return text;
}

// A folder under the temporary folder, removed with what is in it when the object goes.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::wstring& name) {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + name;
        std::filesystem::create_directories(Long(path_));
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Long(path_), ignored);
    }

    const std::wstring& Path() const { return path_; }
    // The path with the prefix that lifts the MAX_PATH limit from file functions.
    static std::wstring Long(const std::wstring& path) { return L"\\\\?\\" + path; }

  private:
    std::wstring path_;
};

struct OddProgram {
    const char* what;
    std::wstring folder;  // under the temporary folder
    std::wstring name;
};

// Folders of odd names, nested until the path of `name` in them, under `root`, is as long as
// Wine 8 still starts a program from: MAX_PATH - 1 characters. From longer paths its
// CreateProcessW fails with ERROR_PATH_NOT_FOUND, so longer paths go through the test double.
std::wstring LongestStartableFolder(const std::wstring& root, const std::wstring& name) {
    const size_t length = MAX_PATH - 1 - root.size() - 1 - name.size() - 1;
    std::wstring folder = L"\u05D3\u05E8\u05DA \U0001F4C2";
    for (wchar_t letter = L'a'; length - folder.size() > 21; ++letter) {
        folder += L"\\e\u0301" + std::wstring(17, letter);
    }
    return folder + L"\\" + std::wstring(length - folder.size() - 1, L'z');
}

std::vector<OddProgram> OddPrograms(const std::wstring& root) {
    const std::wstring longName = L"\u05D0\u0301\U0001F600 长.exe";
    return {
        {"outside the basic plane", L"\U0001F4C1 \U00020000",
         L"\U0001F600\U0001D11E\U00020BB7.exe"},
        {"right to left", L"\u05EA\u05D9\u05E7\u05D9\u05D4 \u0645\u062C\u0644\u062F",
         L"\u05EA\u05D5\u05DB\u05E0\u05D9\u05EA \u202E\u0628\u0631\u0646\u0627\u0645\u062C.exe"},
        {"combining", L"Cafe\u0301 n\u0303", L"e\u0301\u0302a\u0308\u0323o\u0336\u20DD.exe"},
        {"as long as Wine starts", LongestStartableFolder(root, longName), longName},
    };
}

TEST(OddData, NamesAndPathsOfRealProcessesAreShownWhole) {
    const TemporaryFolder root(L"Varnodel odd " + std::to_wstring(::GetCurrentProcessId()));
    const std::vector<OddProgram> programs = OddPrograms(root.Path());
    std::vector<std::wstring> paths;
    std::vector<std::unique_ptr<FixtureProcess>> fixtures;
    for (const OddProgram& program : programs) {
        const std::wstring folder = root.Path() + L"\\" + program.folder;
        paths.push_back(folder + L"\\" + program.name);
        std::filesystem::create_directories(TemporaryFolder::Long(folder));
        ASSERT_TRUE(::CopyFileW(testing::FixtureProgramPath().c_str(),
                                TemporaryFolder::Long(paths.back()).c_str(), FALSE))
            << program.what << ": error " << ::GetLastError();
        fixtures.push_back(std::make_unique<FixtureProcess>(paths.back()));
        ASSERT_TRUE(fixtures.back()->Started()) << program.what << ": error " << ::GetLastError();
    }
    ASSERT_EQ(paths.back().size(), MAX_PATH - 1u);

    SystemWindow window;
    ASSERT_TRUE(window.created);
    const ProcessTable& table = window.window.List().Table();
    const HWND list = window.window.List().Window();
    for (size_t i = 0; i < programs.size(); ++i) {
        SCOPED_TRACE(programs[i].what);
        const int row = window.RowOf(fixtures[i]->Id());
        ASSERT_GE(row, 0);
        EXPECT_EQ(table.CellText(row, ProcessTable::kNameColumn), programs[i].name);
        EXPECT_EQ(table.CellText(row, ProcessTable::kPathColumn), paths[i]);
        EXPECT_EQ(ListViewText(list, row, ProcessTable::kNameColumn), programs[i].name);
        EXPECT_EQ(ListViewText(list, row, ProcessTable::kPathColumn), paths[i]);
    }
}

TEST(OddData, EmptyAndLongestTextsOfTheTestDoubleAreShownAsGiven) {
    testing::FakeProcessServices system;
    // Several hundred characters, and the longest path Windows has: 32767 characters.
    std::wstring longPath = L"C:";
    while (longPath.size() < 600) longPath += L"\\\u05D3\u05E8\u05DA e\u0301\U0001F4C2";
    const std::wstring longestPath = L"C:\\" + std::wstring(32760, L'\u05D0') + L".exe";
    const struct {
        uint32_t id;
        std::wstring name, path;
    } processes[] = {
        {8, L"", L""},
        {12, L"", L"C:\\a\\b.exe"},
        {16, L"\U0001F600.exe", longPath + L"\\\U0001F600.exe"},
        {20, L"x.exe", longestPath},
    };
    for (const auto& process : processes) system.Add(process.id, process.name, process.path);
    MainWindow window(system,
                      MainWindow::Options{.endProgram = [](int) {},
                                          .quitOnDestroy = false,
                                          .road = {.respawnWatch = std::chrono::milliseconds(0),
                                                   .showReport = [](HWND, const EndReport&) {
                                                       return EndReportChoice::Close;
                                                   }}});
    ASSERT_TRUE(window.Create());

    const ProcessTable& table = window.List().Table();
    ASSERT_EQ(table.RowCount(), 4);
    for (const auto& process : processes) {
        SCOPED_TRACE(process.id);
        int row = 0;
        while (row < 4 && table.CellText(row) != ProcessIdText(process.id)) ++row;
        ASSERT_LT(row, 4);
        EXPECT_EQ(table.CellText(row, ProcessTable::kNameColumn), process.name);
        EXPECT_EQ(table.CellText(row, ProcessTable::kPathColumn), process.path);
        EXPECT_EQ(ListViewText(window.List().Window(), row, ProcessTable::kNameColumn),
                  process.name);
        EXPECT_EQ(ListViewText(window.List().Window(), row, ProcessTable::kPathColumn),
                  process.path);
    }
}

}  // namespace
}  // namespace varnodel
