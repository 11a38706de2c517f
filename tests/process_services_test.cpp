/*
 * Tests the Windows process services against the running system and against injected answers to
 * the system-information query. The live tests start fixture processes and check four things: a
 * refresh lists each with its name, full path and creation time; paths with non-ANSI names come
 * back whole; an ended process has no path or handle; and refreshes leak no handles. The system
 * list reader is compared with Toolhelp, then fed hand-built buffers from ListWriter to check
 * field parsing, buffer growth and the fallback to Toolhelp on bad answers. The last tests cover
 * paths taken from process-ID information and the mapping of NT device paths to drive-letter
 * paths.
 */
#include "platform/process_services.h"
#include "platform/system_process_services.h"

#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "catalogue/process_catalogue.h"
#include "platform/process_list.h"
#include "platform/process_paths.h"
#include "platform/system_time.h"
#include "tests/support/fixture_process.h"
#include "tests/support/resource_counts.h"

namespace varnodel {
namespace {

using testing::FixtureProcess;
using testing::FixtureProgramPath;

// Windows paths compare without regard to case, so this is an ordinal compare with ignore-case
// set; the -1 lengths mean both strings are null-terminated.
bool SamePath(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring OwnPath() {
    wchar_t path[MAX_PATH] = {};
    // GetModuleFileNameW returns the number of characters it wrote, so the string takes exactly
    // that length; a failed call gives 0 and an empty string.
    return std::wstring(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
}

// Matches CellText(row) against ProcessIdText of the ID, and returns -1 when no row matches.
int FindRow(const ProcessTable& table, uint32_t processId) {
    for (int row = 0; row < table.RowCount(); ++row) {
        if (table.CellText(row) == ProcessIdText(processId)) return row;
    }
    return -1;
}

TEST(SystemProcessServices, ListsARunningProcessWithItsIdNameAndFullPath) {
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.Started());
    SystemProcessServices system;
    ProcessTable table;
    RefreshProcessList(table, system);

    const int row = FindRow(table, fixture.Id());
    ASSERT_GE(row, 0);
    EXPECT_EQ(table.CellText(row, ProcessTable::kNameColumn), L"varnodel_fixture.exe");
    EXPECT_TRUE(SamePath(table.CellText(row, ProcessTable::kPathColumn), fixture.Path()))
        << table.CellText(row, ProcessTable::kPathColumn);
    EXPECT_TRUE(table.CreationTime(row).has_value());
    // ID 0 gets no row.
    EXPECT_EQ(FindRow(table, 0), -1);
}

TEST(SystemProcessServices, PathsOutsideTheAnsiCodePageComeBackWhole) {
    // A folder name that no single code page holds, deep enough to pass 256 bytes as GBK.
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    // Eight levels of long CJK folder names make the path long.
    std::filesystem::path folder = std::filesystem::path(temp) / L"Varnodel Ωμέγα 进程 ☃";
    for (int i = 0; i < 8; ++i) folder /= L"目录名称比较长的一层文件夹_" + std::to_wstring(i);
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / L"进程测试.exe";
    std::filesystem::copy_file(FixtureProgramPath(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    // Confirms the path really passes 256 bytes at two bytes per UTF-16 unit, so the long-path
    // case is actually exercised.
    ASSERT_GT(copy.wstring().size() * 2, 256u);
    {
        FixtureProcess fixture(copy.wstring());
        ASSERT_TRUE(fixture.Started());
        SystemProcessServices system;
        EXPECT_TRUE(SamePath(system.GetProcessPath(fixture.Id()), copy.wstring()))
            << system.GetProcessPath(fixture.Id());
        ProcessTable table;
        RefreshProcessList(table, system);
        const int row = FindRow(table, fixture.Id());
        ASSERT_GE(row, 0);
        // The name column must keep the CJK characters.
        EXPECT_EQ(table.CellText(row, ProcessTable::kNameColumn), L"进程测试.exe");
    }
    // Removal errors go to `ignored`, so a leftover file can't fail the test after its checks have
    // run.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(temp) / L"Varnodel Ωμέγα 进程 ☃", ignored);
}

// Three path readers and one handle-based reading must all give this program's own path.
TEST(SystemProcessServices, OwnPathIsTheRunningExecutableAndEveryWayOfReadingItAgrees) {
    SystemProcessServices system;
    EXPECT_TRUE(SamePath(system.GetProcessPath(::GetCurrentProcessId()), OwnPath()));
    EXPECT_TRUE(SamePath(GetPathFromImageName(::GetCurrentProcessId()), OwnPath()));
    EXPECT_TRUE(SamePath(GetPathFromModuleSnapshot(::GetCurrentProcessId()), OwnPath()));
    // Read with the time of the process it is of, through one handle.
    const ProcessPathReading reading = system.ReadProcessPath(::GetCurrentProcessId());
    EXPECT_TRUE(SamePath(reading.path, OwnPath()));
    // The reading carries the creation time of the process its path came from, and it must match
    // GetCreationTime.
    EXPECT_EQ(reading.creationTime, system.GetCreationTime(::GetCurrentProcessId()));
    EXPECT_TRUE(reading.creationTime.has_value());
}

TEST(SystemProcessServices, AProcessThatHasEndedHasNoPathAndCannotBeOpened) {
    uint32_t endedId = 0;
    {
        FixtureProcess fixture;
        ASSERT_TRUE(fixture.Started());
        endedId = fixture.Id();
        fixture.Exit();
    }
    SystemProcessServices system;
    // Whoever still holds a handle to it (the console host, say) keeps the object a moment.
    for (int i = 0; i < 500 && system.GetCreationTime(endedId); ++i) ::Sleep(10);
    EXPECT_EQ(system.GetProcessPath(endedId), L"");
    EXPECT_EQ(system.ReadProcessPath(endedId).path, L"");
    EXPECT_EQ(GetPathFromImageName(endedId), L"");
    EXPECT_EQ(GetPathFromModuleSnapshot(endedId), L"");
    EXPECT_FALSE(system.GetCreationTime(endedId).has_value());
    EXPECT_EQ(system.TryOpenForEnding(endedId).process, nullptr);
    // ID 0 cannot be opened either.
    EXPECT_EQ(system.TryOpenForEnding(0).process, nullptr);
}

TEST(SystemProcessServices, OpenedProcessKnowsItsCreationTimeAndEnds) {
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.Started());
    SystemProcessServices system;
    auto opened = system.TryOpenForEnding(fixture.Id()).process;
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->CreationTime(), system.GetCreationTime(fixture.Id()));
    // A fixture is not a critical process.
    EXPECT_EQ(opened->IsCritical(), false);
    // The order matters: the process is still running before Suspend, and after Terminate,
    // WaitForExit must succeed within 5 s; the fixture then sees the exit too.
    EXPECT_FALSE(opened->WaitForExit(0));
    EXPECT_TRUE(opened->Suspend());
    EXPECT_TRUE(opened->Terminate());
    EXPECT_TRUE(opened->WaitForExit(5000));
    EXPECT_TRUE(fixture.WaitForExit(0));
}

TEST(SystemProcessServices, ACreationTimeJustAheadIsAProcessBeingCreatedAndNoCreationTime) {
    // Times count in 100-nanosecond ticks, so a second is 10,000,000.
    constexpr ProcessCreationTime kNow = 134'000'000'000'000'000;
    constexpr ProcessCreationTime kSecond = 10'000'000;
    const struct {
        const char* name;
        ProcessCreationTime created;
        std::optional<ProcessCreationTime> time;
    } cases[] = {
        // Wine's answer for a process that is still being set up.
        {"Wine's placeholder", 0x5555'5555'5555'5555, std::nullopt},
        {"just ahead", kNow + 1, std::nullopt},
        {"ahead by the margin", kNow + kBeingCreatedMargin, std::nullopt},
        {"now", kNow, kNow},
        {"a second ago", kNow - kSecond, kNow - kSecond},
        // The clock was set back since: the process keeps the time it was created at.
        {"an hour ahead", kNow + 3600 * kSecond, kNow + 3600 * kSecond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A time ahead of now by up to kBeingCreatedMargin counts as a process being created and
        // gives no time. Now, the past, and a time an hour ahead are all kept.
        EXPECT_EQ(CreationTimeUnlessBeingCreated(c.created, kNow), c.time);
    }
}

TEST(SystemProcessServices, RepeatedRefreshesLeaveNoHandleOpen) {
    FixtureProcess fixture;  // at least one process whose path and times are read
    SystemProcessServices system;
    ProcessTable table;
    RefreshProcessList(table, system);
    // Counted after one refresh, so only growth across the next 200 refreshes can fail the test.
    const auto afterFirst = testing::CountHandles(::GetCurrentProcessId());
    ASSERT_TRUE(afterFirst) << "the system handle table can't be read here";
    for (int i = 0; i < 200; ++i) RefreshProcessList(table, system);
    EXPECT_EQ(testing::CountHandles(::GetCurrentProcessId()), afterFirst);
}

// A few fixtures, so that the lists compared below surely hold processes of ours.
struct SomeFixtures {
    // Starts three fixture processes as the object is built.
    SomeFixtures() {
        for (auto& fixture : fixtures) fixture = std::make_unique<FixtureProcess>();
    }
    bool Started() const {
        // True only when all three started.
        return std::all_of(fixtures.begin(), fixtures.end(), [](auto& f) { return f->Started(); });
    }
    std::array<std::unique_ptr<FixtureProcess>, 3> fixtures;
};

std::vector<uint32_t> IdsOf(const std::vector<ProcessRecord>& records) {
    std::vector<uint32_t> ids;
    for (const ProcessRecord& record : records) ids.push_back(record.processId);
    return ids;
}

std::map<uint32_t, ProcessRecord> ById(const std::vector<ProcessRecord>& records) {
    std::map<uint32_t, ProcessRecord> byId;
    // emplace keeps the first record for an ID that appears twice.
    for (const ProcessRecord& record : records) byId.emplace(record.processId, record);
    return byId;
}

// What differs between the two lists among the processes both list; empty when nothing does.
std::wstring ListDifferences(const std::vector<ProcessRecord>& fromSystem,
                             const std::vector<ProcessRecord>& fromToolhelp) {
    const auto toolhelp = ById(fromToolhelp);
    std::wostringstream differences;
    std::vector<uint32_t> systemOrder, toolhelpOrder;
    for (const ProcessRecord& listed : fromSystem) {
        const auto other = toolhelp.find(listed.processId);
        // A process only one list shows is skipped, since it may have started or ended between the
        // two reads.
        if (other == toolhelp.end()) continue;
        systemOrder.push_back(listed.processId);
        const ProcessRecord& same = other->second;
        // Only name, parent and base priority are compared field by field.
        if (listed.exeFile != same.exeFile || listed.parentProcessId != same.parentProcessId ||
            listed.basePriority != same.basePriority) {
            differences << listed.processId << L": " << listed.exeFile << L", parent "
                        << listed.parentProcessId << L", priority " << listed.basePriority
                        << L" against " << same.exeFile << L", parent " << same.parentProcessId
                        << L", priority " << same.basePriority << L"\n";
        }
    }
    // Toolhelp's order is taken over the same shared IDs, so the order check covers only processes
    // both lists hold.
    for (const ProcessRecord& listed : fromToolhelp) {
        if (std::count(systemOrder.begin(), systemOrder.end(), listed.processId)) {
            toolhelpOrder.push_back(listed.processId);
        }
    }
    if (systemOrder != toolhelpOrder)
        differences << L"the processes both list are in another order\n";
    return differences.str();
}

TEST(SystemProcessList, BothReadersListTheSameProcessesInTheSameOrderWithTheSameNamesAndParents) {
    SomeFixtures some;
    ASSERT_TRUE(some.Started());
    // The reader stores the buffer size it settled on here; below it must be nonzero.
    std::atomic<uint32_t> bufferSize{0};
    // A process may start, end or finish starting between the two reads: then they are read
    // once more.
    std::optional<std::vector<ProcessRecord>> fromSystem;
    std::vector<ProcessRecord> fromToolhelp;
    std::wstring differences;
    for (int attempt = 0; attempt < 2; ++attempt) {
        fromSystem = ReadProcessListFromSystemInformation(NtSystemInformationQuery(), bufferSize);
        fromToolhelp = ReadProcessListFromToolhelp();
        ASSERT_TRUE(fromSystem.has_value());
        differences = ListDifferences(*fromSystem, fromToolhelp);
        // The second attempt runs only when fields or ID sequences differ.
        if (differences.empty() && IdsOf(*fromSystem) == IdsOf(fromToolhelp)) break;
    }
    EXPECT_EQ(differences, L"");
    EXPECT_GT(bufferSize.load(), 0u);

    const auto system = ById(*fromSystem);
    const auto toolhelp = ById(fromToolhelp);
    for (const auto& fixture : some.fixtures) {
        ASSERT_TRUE(system.contains(fixture->Id()) && toolhelp.contains(fixture->Id()));
        const ProcessRecord& listed = system.at(fixture->Id());
        // The fixtures are children of this test process.
        EXPECT_EQ(listed.parentProcessId, ::GetCurrentProcessId());
        EXPECT_GE(listed.threadCount, 1u);
        // The system list carries creation times that match a separate read; Toolhelp's list
        // carries none.
        EXPECT_TRUE(listed.creationTimeListed);
        EXPECT_EQ(listed.creationTime, testing::ProcessCreationTime(fixture->Id()));
        EXPECT_FALSE(toolhelp.at(fixture->Id()).creationTimeListed);
    }
}

// What differs between the rows of two tables for the IDs both list; empty when nothing does.
std::wstring RowDifferences(const ProcessTable& a, const ProcessTable& b, int* compared) {
    std::map<std::wstring, int> rowsOfB;
    // Rows of b are keyed by the same cell FindRow reads the ID from, so rows are paired by ID
    // whatever their order.
    for (int row = 0; row < b.RowCount(); ++row) rowsOfB.emplace(b.CellText(row), row);
    std::wostringstream differences;
    *compared = 0;
    for (int row = 0; row < a.RowCount(); ++row) {
        const auto other = rowsOfB.find(a.CellText(row));
        if (other == rowsOfB.end()) continue;
        ++*compared;
        for (int column : {ProcessTable::kNameColumn, ProcessTable::kPathColumn}) {
            if (a.CellText(row, column) != b.CellText(other->second, column)) {
                differences << a.CellText(row) << L": " << a.CellText(row, column) << L" against "
                            << b.CellText(other->second, column) << L"\n";
            }
        }
        // A missing time prints as 0.
        if (a.CreationTime(row) != b.CreationTime(other->second)) {
            differences << a.CellText(row) << L": created " << a.CreationTime(row).value_or(0)
                        << L" against " << b.CreationTime(other->second).value_or(0) << L"\n";
        }
    }
    // The counts differ when either table lists a process the other doesn't.
    if (a.RowCount() != b.RowCount()) differences << L"the tables list other processes\n";
    return differences.str();
}

TEST(SystemProcessServices, ARefreshGivesTheSameRowsPathsAndCreationTimesAsTheToolhelpPath) {
    SomeFixtures some;
    ASSERT_TRUE(some.Started());
    SystemProcessServices system;
    // An empty query, so this instance has no system list and reads through Toolhelp.
    SystemProcessServices toolhelpOnly{SystemInformationQuery{}};
    ProcessTable fromSystem, fromToolhelp;
    std::wstring differences;
    int compared = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        RefreshProcessList(fromSystem, system);
        RefreshProcessList(fromToolhelp, toolhelpOnly);
        differences = RowDifferences(fromSystem, fromToolhelp, &compared);
        if (differences.empty()) break;
    }
    EXPECT_EQ(differences, L"");
    // At least the three fixtures and one other process were paired.
    EXPECT_GE(compared, 4);
    for (const auto& fixture : some.fixtures) {
        const int row = FindRow(fromSystem, fixture->Id());
        ASSERT_GE(row, 0);
        ASSERT_GE(FindRow(fromToolhelp, fixture->Id()), 0);
        EXPECT_TRUE(SamePath(fromSystem.CellText(row, ProcessTable::kPathColumn), fixture->Path()));
        EXPECT_EQ(fromSystem.CreationTime(row), testing::ProcessCreationTime(fixture->Id()));
    }
}

// NTSTATUS values the stand-ins answer with.
constexpr int32_t kAccessDenied = static_cast<int32_t>(0xC0000022);
constexpr int32_t kInvalidInfoClass = static_cast<int32_t>(0xC0000003);
constexpr int32_t kInfoLengthMismatch = static_cast<int32_t>(0xC0000004);
// The information classes the reader asks with: the process list, and the path by process ID.
constexpr uint32_t kSystemProcessInformation = 5;
constexpr uint32_t kSystemProcessIdInformation = 88;

// Lays out a process list in a buffer as the system does: each entry's head, then its name,
// the next entry right after that, unaligned (Wine's entries have odd lengths too).
class ListWriter {
  public:
    // Writes into `buffer` without checking its length, so the caller's buffer must hold every
    // entry added.
    explicit ListWriter(void* buffer) : begin_(static_cast<std::byte*>(buffer)) {}

    // Adds an entry after the last one; `change` may alter its head before it is written.
    template <typename Change>
    void Add(uint32_t processId, std::wstring_view name, int64_t created, Change change) {
        // Defaults: one thread, parent 4, base priority 8, name length in bytes.
        SystemProcessEntryHead head{};
        head.numberOfThreads = 1;
        head.createTime = created;
        head.uniqueProcessId = processId;
        head.inheritedFromUniqueProcessId = 4;
        head.basePriority = 8;
        head.imageNameLength = static_cast<uint16_t>(name.size() * sizeof(wchar_t));
        head.imageNameMaximumLength = head.imageNameLength;
        // The name starts one byte past the head, so it never sits on the head's alignment.
        std::byte* const nameAt = begin_ + end_ + sizeof(head) + 1;
        head.imageNameBuffer = reinterpret_cast<const wchar_t*>(nameAt);
        std::memcpy(nameAt, name.data(), head.imageNameLength);
        // Links the previous entry to this one by writing, in place, the distance from its start
        // to this one's start. The last entry keeps the 0 from value-initialization, which ends
        // the list.
        if (end_ > 0) {  // the entry before leads to this one
            const auto next = static_cast<uint32_t>(end_ - last_);
            std::memcpy(begin_ + last_ + offsetof(SystemProcessEntryHead, nextEntryOffset), &next,
                        sizeof(next));
        }
        // The head, one pad byte, the name, then 3 spare bytes. For example, a 5-character name
        // adds 1 + 10 + 3 bytes after the head.
        const size_t length = sizeof(head) + 1 + head.imageNameLength + 3;
        // change runs after the link and the length are fixed, so it can spoil the offset or the
        // name without moving later entries.
        change(head);
        std::memcpy(begin_ + end_, &head, sizeof(head));
        // The offset of this head, used to link the next entry to it.
        last_ = end_;
        end_ += length;
    }
    void Add(uint32_t processId, std::wstring_view name, int64_t created) {
        Add(processId, name, created, [](SystemProcessEntryHead&) {});
    }
    uint32_t Length() const { return static_cast<uint32_t>(end_); }

  private:
    std::byte* begin_;
    size_t end_ = 0;
    size_t last_ = 0;
};

// A creation time the reader should keep as given.
constexpr ProcessCreationTime kLongAgo = 133'000'000'000'000'000;
constexpr uint32_t kMadeUpId = 0x7FFF0004;  // no real process has it

TEST(SystemProcessList, ReadsEveryFieldOfAWellFormedListAsToolhelpWouldGiveIt) {
    // 300 characters, past MAX_PATH, to check that the name is cut.
    const std::wstring longName(300, L'n');
    const SystemInformationQuery query = [&](uint32_t informationClass, void* buffer, uint32_t,
                                             uint32_t* returned) {
        EXPECT_EQ(informationClass, kSystemProcessInformation);
        ListWriter list(buffer);
        list.Add(0, L"", 0);  // the idle process: no name, no time
        list.Add(4, L"System", kLongAgo, [](SystemProcessEntryHead& head) {
            head.numberOfThreads = 150;
            head.inheritedFromUniqueProcessId = 0;
            head.basePriority = 13;
        });
        // Wine's placeholder for a process still being set up.
        list.Add(0xFFFFFFFCu, std::wstring(L"two\0names.exe", 13), 0x5555'5555'5555'5555);
        // Expected back cut to MAX_PATH - 1 characters.
        list.Add(1000, longName, kLongAgo + 1);
        *returned = list.Length();
        return 0;
    };
    std::atomic<uint32_t> bufferSize{0};
    const auto records = ReadProcessListFromSystemInformation(query, bufferSize);
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 4u);
    const ProcessRecord& idle = (*records)[0];
    EXPECT_EQ(idle.processId, 0u);
    // An empty name for ID 0 is given the name [System Process].
    EXPECT_EQ(idle.exeFile, L"[System Process]");
    EXPECT_FALSE(idle.creationTimeListed);  // so the process is asked, as before
    const ProcessRecord& system = (*records)[1];
    EXPECT_EQ(system.processId, 4u);
    EXPECT_EQ(system.exeFile, L"System");
    EXPECT_EQ(system.parentProcessId, 0u);
    EXPECT_EQ(system.threadCount, 150u);
    EXPECT_EQ(system.basePriority, 13);
    EXPECT_TRUE(system.creationTimeListed);
    EXPECT_EQ(system.creationTime, std::optional<ProcessCreationTime>(kLongAgo));
    const ProcessRecord& starting = (*records)[2];
    EXPECT_EQ(starting.processId, 0xFFFFFFFCu);
    // Only the text before the embedded null is kept.
    EXPECT_EQ(starting.exeFile, L"two");
    EXPECT_EQ(starting.parentProcessId, 4u);
    EXPECT_TRUE(starting.creationTimeListed);
    // The placeholder time is listed but gives no time.
    EXPECT_EQ(starting.creationTime, std::nullopt);
    EXPECT_EQ((*records)[3].exeFile, longName.substr(0, MAX_PATH - 1));
    EXPECT_EQ((*records)[3].creationTime, std::optional<ProcessCreationTime>(kLongAgo + 1));
}

// What a stand-in for NtQuerySystemInformation answers for the process list.
using ListAnswer = std::function<int32_t(void* buffer, uint32_t length, uint32_t* returned)>;

// A well-formed entry of a made-up process first, then `spoil` adds a bad one; it returns how
// many bytes at the end the answer leaves out.
ListAnswer SpoiledList(std::function<uint32_t(ListWriter&)> spoil) {
    return [spoil](void* buffer, uint32_t, uint32_t* returned) {
        ListWriter list(buffer);
        list.Add(kMadeUpId, L"made-up.exe", kLongAgo);
        // The returned length drops leftOut bytes from the end, so the entry `spoil` added can be
        // cut off.
        const uint32_t leftOut = spoil(list);
        *returned = list.Length() - leftOut;
        return 0;
    };
}

TEST(SystemProcessServices, FallsBackToToolhelpWhereTheSystemListIsMissingFailsOrIsMalformed) {
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.Started());
    static const wchar_t kElsewhere[] = L"elsewhere.exe";
    const struct {
        const char* what;
        ListAnswer answer;  // null: the system has no such call
    } cases[] = {
        {"no such call", nullptr},
        {"the call fails", [](void*, uint32_t, uint32_t*) { return kAccessDenied; }},
        {"the list never fits",
         [](void*, uint32_t length, uint32_t* returned) {
             *returned = length + 1;
             // Always asks for one byte more than it was offered, so the list never fits.
             return kInfoLengthMismatch;
         }},
        {"an answer of nothing",
         [](void*, uint32_t, uint32_t* returned) {
             *returned = 0;
             return 0;
         }},
        {"a head cut short", SpoiledList([](ListWriter& list) {
             list.Add(8, L"cut.exe", kLongAgo);
             // The answer ends 64 bytes early, inside the second entry.
             return uint32_t{64};
         })},
        {"a next entry past the end", SpoiledList([](ListWriter& list) {
             list.Add(8, L"last.exe", kLongAgo,
                      [](SystemProcessEntryHead& head) { head.nextEntryOffset = 200; });
             return uint32_t{0};
         })},
        {"a next entry inside this one", SpoiledList([](ListWriter& list) {
             list.Add(8, L"loop.exe", kLongAgo,
                      [](SystemProcessEntryHead& head) { head.nextEntryOffset = 4; });
             return uint32_t{0};
         })},
        {"a name outside the buffer", SpoiledList([](ListWriter& list) {
             list.Add(8, L"x.exe", kLongAgo, [](SystemProcessEntryHead& head) {
                 // The name points at a static string, not into the answer buffer.
                 head.imageNameBuffer = kElsewhere;
                 head.imageNameLength = sizeof(kElsewhere) - sizeof(wchar_t);
             });
             return uint32_t{0};
         })},
        {"a name running past the end", SpoiledList([](ListWriter& list) {
             list.Add(8, L"x.exe", kLongAgo,
                      [](SystemProcessEntryHead& head) { head.imageNameLength = 64; });
             return uint32_t{0};
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int calls = 0;
        SystemInformationQuery query;
        if (c.answer) {
            query = [&](uint32_t informationClass, void* buffer, uint32_t length,
                        uint32_t* returned) {
                // Only the process-list class is answered; any other class fails as unknown.
                if (informationClass != kSystemProcessInformation) return kInvalidInfoClass;
                ++calls;
                return c.answer(buffer, length, returned);
            };
        }
        std::atomic<uint32_t> bufferSize{0};
        // In every case the system reader must give up with nullopt.
        EXPECT_EQ(ReadProcessListFromSystemInformation(query, bufferSize), std::nullopt);
        EXPECT_LE(calls, 6);  // a list that never fits is given up, not chased forever

        // The same query drives a refresh, which must still list the fixture through Toolhelp and
        // never list the made-up process from the first entry.
        SystemProcessServices system(query);
        ProcessTable table;
        RefreshProcessList(table, system);
        EXPECT_EQ(FindRow(table, kMadeUpId), -1);
        const int row = FindRow(table, fixture.Id());
        ASSERT_GE(row, 0);
        EXPECT_EQ(table.CellText(row, ProcessTable::kNameColumn), L"varnodel_fixture.exe");
        EXPECT_TRUE(SamePath(table.CellText(row, ProcessTable::kPathColumn), fixture.Path()));
        EXPECT_EQ(table.CreationTime(row), testing::ProcessCreationTime(fixture.Id()));
    }
}

TEST(SystemProcessList, GrowsTheBufferUntilTheListFitsAndStartsWithThatSizeNextTime) {
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.Started());
    const SystemInformationQuery system = NtSystemInformationQuery();
    ASSERT_TRUE(system);
    std::vector<uint32_t> lengths;
    // Each refusal makes the reader grow the buffer and ask again.
    int refusals = 3;  // the list outgrows the buffer this many times, as if processes started
    const SystemInformationQuery query = [&](uint32_t informationClass, void* buffer,
                                             uint32_t length, uint32_t* returned) {
        lengths.push_back(length);
        if (refusals > 0 && informationClass == kSystemProcessInformation) {
            --refusals;
            *returned = length + 1;
            return kInfoLengthMismatch;
        }
        return system(informationClass, buffer, length, returned);
    };
    std::atomic<uint32_t> bufferSize{0};
    const auto records = ReadProcessListFromSystemInformation(query, bufferSize);
    ASSERT_TRUE(records.has_value());
    // Three refusals plus the call that succeeds make four.
    ASSERT_EQ(lengths.size(), 4u);
    // The length never shrinks between tries.
    EXPECT_TRUE(std::is_sorted(lengths.begin(), lengths.end(), std::less_equal<>()));
    // The size that worked is kept in bufferSize.
    EXPECT_EQ(bufferSize.load(), lengths.back());
    const auto listed = ById(*records);
    ASSERT_TRUE(listed.contains(fixture.Id()));
    EXPECT_EQ(listed.at(fixture.Id()).exeFile, L"varnodel_fixture.exe");

    lengths.clear();
    EXPECT_TRUE(ReadProcessListFromSystemInformation(query, bufferSize).has_value());
    // The next read starts at the kept size and needs one call.
    EXPECT_EQ(lengths, std::vector<uint32_t>{bufferSize.load()});
}

// SYSTEM_PROCESS_ID_INFORMATION, as the stand-in below reads it.
struct ProcessIdQuestion {
    HANDLE processId;
    UNICODE_STRING imageName;
};

TEST(SystemProcessServices, TakesThePathFromProcessIdInformationWhereTheSystemAnswersIt) {
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.Started());
    const SystemInformationQuery system = NtSystemInformationQuery();
    // Longer than MAX_PATH, so the first question is too short for it.
    const std::wstring longPath = L"C:\\" + std::wstring(400, L'd') + L"\\answer.exe";
    const struct {
        const char* what;
        bool classMissing;
        std::wstring answer;
        std::wstring expected;  // empty: the path found by opening the process
    } cases[] = {
        {"a drive path", false, L"\\??\\C:\\Fake\\answer.exe", L"C:\\Fake\\answer.exe"},
        {"a network path", false, L"\\Device\\Mup\\host\\share\\answer.exe",
         L"\\\\host\\share\\answer.exe"},
        {"a long path", false, L"\\??\\" + longPath, longPath},
        {"a device with no drive", false, L"\\Device\\NoSuchVolume7\\answer.exe", L""},
        {"no path", false, L"", L""},
        {"no such class", true, L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int questions = 0;
        const SystemInformationQuery query = [&](uint32_t informationClass, void* buffer,
                                                 uint32_t length, uint32_t* returned) {
            if (informationClass != kSystemProcessIdInformation) {
                return system(informationClass, buffer, length, returned);
            }
            ++questions;
            if (c.classMissing) return kInvalidInfoClass;
            // Only the fixed struct is passed; the path goes where imageName.Buffer points.
            EXPECT_EQ(length, sizeof(ProcessIdQuestion));
            auto* question = static_cast<ProcessIdQuestion*>(buffer);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(question->processId), fixture.Id());
            const auto bytes = static_cast<USHORT>(c.answer.size() * sizeof(wchar_t));
            // Too small: report the bytes needed for the path and its null, and refuse.
            if (question->imageName.MaximumLength < bytes + sizeof(wchar_t)) {
                question->imageName.MaximumLength = static_cast<USHORT>(bytes + sizeof(wchar_t));
                return kInfoLengthMismatch;
            }
            std::memcpy(question->imageName.Buffer, c.answer.c_str(), bytes + sizeof(wchar_t));
            question->imageName.Length = bytes;
            return 0;
        };
        SystemProcessServices services(query);
        // An empty expectation means the path must come from opening the process, so it is the
        // fixture's real path.
        const std::wstring expected = c.expected.empty() ? fixture.Path() : c.expected;
        // Asked twice, so the second answer is checked as well as the first.
        for (int time = 0; time < 2; ++time) {
            const std::wstring path = services.GetProcessPath(fixture.Id());
            EXPECT_TRUE(SamePath(path, expected)) << path;
        }
        // A system without the class is asked once, not for every path.
        if (c.classMissing) {
            EXPECT_EQ(questions, 1);
        }
    }
}

TEST(DosPathFromNtPath, PutsTheDriveLetterInPlaceOfTheDeviceItLeadsTo) {
    const std::vector<DosDevice> devices = {
        {L"C:", L"\\Device\\HarddiskVolume1"},
        {L"D:", L"\\Device\\HarddiskVolume10"},
        {L"S:", L"\\??\\C:\\substituted"},  // a substituted drive: never a device path
    };
    const struct {
        const wchar_t* ntPath;
        const wchar_t* dosPath;
    } cases[] = {
        {L"\\Device\\HarddiskVolume1\\Windows\\notepad.exe", L"C:\\Windows\\notepad.exe"},
        {L"\\Device\\HarddiskVolume10\\tools\\a.exe", L"D:\\tools\\a.exe"},
        {L"\\device\\harddiskvolume1\\A.EXE", L"C:\\A.EXE"},  // names are case-blind
        {L"\\Device\\HarddiskVolume11\\a.exe", L""},
        {L"\\Device\\HarddiskVolume1", L""},
        {L"\\??\\E:\\a.exe", L"E:\\a.exe"},
        {L"\\??\\UNC\\host\\share\\a.exe", L"\\\\host\\share\\a.exe"},
        {L"\\Device\\Mup\\host\\share\\a.exe", L"\\\\host\\share\\a.exe"},
        {L"\\Device\\Mup\\;LanmanRedirector\\;Z:0\\host\\a.exe", L""},
        {L"\\??\\Volume{1}\\a.exe", L""},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DosPathFromNtPath(c.ntPath, devices), c.dosPath) << c.ntPath;
    }
}

}  // namespace
}  // namespace varnodel
