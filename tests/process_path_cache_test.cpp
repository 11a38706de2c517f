/*
 * Tests the cache that keeps each process's executable path under its ID and creation time, using
 * fake process services that log every path read and every creation-time read. Most tests look the
 * way the guard and the watch do: list the processes, ask PathOf for each one, then call KeepOnly
 * with that list. The counts in the fake's logs then show which looks reached the services. The
 * cases cover an ID reused by a new process, processes with no creation time, paths read empty,
 * pruning of processes no longer listed, two threads sharing one cache, and the cache handed to
 * RefreshProcessList and RespawnWatch.
 */
#include "catalogue/process_path_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/process_catalogue.h"
#include "catalogue/respawn_watch.h"
#include "tests/support/fake_process_services.h"

namespace varnodel {
namespace {

using testing::FakeProcessServices;

// Counts how often the fake was asked for the path of `id`, since pathLookups logs one entry per
// read, in call order.
size_t ReadsOf(const FakeProcessServices& services, uint32_t id) {
    return static_cast<size_t>(
        std::count(services.pathLookups.begin(), services.pathLookups.end(), id));
}

// One look as the guard and the watch make it: the list, then every listed path.
std::map<uint32_t, std::wstring> Look(ProcessPathCache& cache, FakeProcessServices& services) {
    std::map<uint32_t, std::wstring> paths;
    const std::vector<ProcessRecord> list = services.GetProcessList();
    for (const ProcessRecord& record : list) {
        // The key's time comes from ListedCreationTime, which the tests below expect to open the
        // process only when the list carries no times.
        paths[record.processId] =
            cache.PathOf(record.processId, ListedCreationTime(record, services), services);
    }
    // Pruned only after every listed path has been asked, so entries for processes still listed
    // carry over to the next look.
    cache.KeepOnly(list);
    return paths;
}

TEST(ProcessPathCache, ReadsEachProcessOnceAcrossManyLooks) {
    // Runs once with creation times carried in the list and once where each time must be read from
    // the process.
    for (const bool listGivesTimes : {true, false}) {
        SCOPED_TRACE(listGivesTimes ? "the list gives times" : "the list gives none");
        FakeProcessServices services;
        services.listGivesCreationTimes = listGivesTimes;
        services.Add(4, L"a.exe", L"C:\\a.exe").creationTime = 100;
        services.Add(8, L"b.exe", L"C:\\b.exe").creationTime = 200;
        ProcessPathCache cache;

        for (int look = 0; look < 5; ++look) {
            const std::map<uint32_t, std::wstring> expected{{4, L"C:\\a.exe"}, {8, L"C:\\b.exe"}};
            EXPECT_EQ(Look(cache, services), expected) << "look " << look;
        }

        // Five looks over two processes read each path once, in list order: the first look fills
        // the cache and the other four hit it. Without listed times, every look opens both
        // processes for the key, which gives the 5 × 2 = 10 expected below.
        EXPECT_EQ(services.pathLookups, (std::vector<uint32_t>{4, 8}));
        // Both entries stay because each look's KeepOnly is given the full list.
        EXPECT_EQ(cache.Size(), 2u);
        // With the times in the list, a look opens nothing once every process has been read;
        // without them, the key itself takes an open.
        EXPECT_EQ(services.creationTimeLookups.size(), listGivesTimes ? 0u : 10u);
    }
}

// What happens to a process between two looks, and so whether the second look reads it again.
struct SecondLookCase {
    const char* name;
    // Applied to the fake's process 12 between the first look and the second.
    std::function<void(FakeProcessServices::Process&)> change;
    size_t reads;  // of the process over both looks
    // What the second look must return for process 12.
    std::wstring pathAtSecondLook;
};

// Each case caches process 12, created at 100, in one look, then changes it and looks again. Only
// a new or missing creation time may cost a second read.
TEST(ProcessPathCache, ReadsAgainOnlyWhatItCantTellIsTheSameProcess) {
    const SecondLookCase cases[] = {
        {"the same process", [](auto&) {}, 1, L"C:\\old.exe"},
        {"its ID given to a new process",
         [](auto& process) {
             // Same ID but a new creation time: a different process, so the entry kept for time
             // 100 must not answer.
             process.creationTime = 900;
             process.path = L"C:\\new.exe";
         },
         2, L"C:\\new.exe"},
        {"no creation time to tell it by",
         [](auto& process) {
             // With no time there is no key to match, so the second look reads again; the changed
             // path proves the read was fresh.
             process.creationTime.reset();
             process.path = L"C:\\new.exe";
         },
         2, L"C:\\new.exe"},
    };
    for (const bool listGivesTimes : {true, false}) {
        for (const SecondLookCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (listGivesTimes ? ", times listed" : ""));
            FakeProcessServices services;
            services.listGivesCreationTimes = listGivesTimes;
            services.Add(12, L"x.exe", L"C:\\old.exe").creationTime = 100;
            ProcessPathCache cache;
            Look(cache, services);

            // The fake's process is changed in place, so the next list and the next read both see
            // the new state.
            c.change(services.processes.at(12));
            EXPECT_EQ(Look(cache, services).at(12), c.pathAtSecondLook);
            EXPECT_EQ(ReadsOf(services, 12), c.reads);
        }
    }
}

// With no creation time, four PathOf calls make four reads and leave the cache empty, whether or
// not the list claims to carry times.
TEST(ProcessPathCache, AProcessWithoutACreationTimeIsReadEachTimeAndNeverKept) {
    for (const bool listGivesTimes : {true, false}) {
        SCOPED_TRACE(listGivesTimes ? "the list gives times" : "the list gives none");
        FakeProcessServices services;
        services.listGivesCreationTimes = listGivesTimes;
        // reset() leaves the time empty, as for a process still being set up.
        services.Add(16, L"starting.exe", L"C:\\s.exe").creationTime.reset();
        // Taken once, so every PathOf call below gets the same record.
        const ProcessRecord record = services.GetProcessList().front();
        ProcessPathCache cache;
        for (int read = 0; read < 4; ++read) {
            EXPECT_EQ(
                cache.PathOf(record.processId, ListedCreationTime(record, services), services),
                L"C:\\s.exe");
        }
        EXPECT_EQ(ReadsOf(services, 16), 4u);
        EXPECT_EQ(cache.Size(), 0u);
    }
}

TEST(ProcessPathCache, APathReadAfterTheIdWasGivenToAnotherProcessIsNeitherGivenNorKept) {
    FakeProcessServices services;
    services.listGivesCreationTimes = true;
    services.Add(12, L"x.exe", L"C:\\x.exe").creationTime = 100;
    const ProcessRecord listed = services.GetProcessList().front();
    // Between the list and the read, the process went and its ID was given to a browser.
    services.processes.at(12).creationTime = 900;
    services.processes.at(12).path = L"C:\\web\\browser.exe";
    ProcessPathCache cache;

    // The process was listed at 100 but is now created at 900, so the read belongs to another
    // process: the answer is empty and nothing is cached.
    EXPECT_EQ(cache.PathOf(listed.processId, ListedCreationTime(listed, services), services), L"");
    EXPECT_EQ(cache.Size(), 0u);
}

TEST(ProcessPathCache, AsksAnEmptyAnswerAgainAFewTimesThenKeepsIt) {
    // The process tells its path only after so many reads answered empty.
    const struct {
        // How many reads answer empty before the fake starts giving the path.
        size_t emptyReads;
        size_t reads;  // over ten looks
        // Whether the last of the ten looks sees the path.
        bool pathFound;
    } cases[] = {
        {0, 1, true},     {1, 2, true},
        {2, 3, true},     {3, 3, false},  // kept empty after the third read
        {1000, 3, false},                 // denied for good
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.emptyReads);
        FakeProcessServices services;
        services.listGivesCreationTimes = true;
        FakeProcessServices::Process& process = services.Add(20, L"p.exe");
        ProcessPathCache cache;
        std::wstring path;
        for (int look = 0; look < 10; ++look) {
            // The path appears once emptyReads reads have happened. For example, emptyReads 2
            // gives empty, empty, then the path on the third read; with 3, the path is set only
            // after the cache has already kept the empty answer, so it is never read.
            if (services.pathLookups.size() >= c.emptyReads) process.path = L"C:\\p.exe";
            path = Look(cache, services).at(20);
        }
        // No case goes past three reads: a path is kept as soon as it is found, and an empty
        // answer is kept after the third empty read.
        EXPECT_EQ(services.pathLookups.size(), c.reads);
        EXPECT_EQ(path, c.pathFound ? L"C:\\p.exe" : L"");
    }
}

// One look caches 24 and 28, then the change is applied and KeepOnly gets a fresh list. Only entry
// 24 is at stake; 28 is a bystander that must stay.
TEST(ProcessPathCache, KeepOnlyForgetsWhatTheListNoLongerShows) {
    const struct {
        const char* name;
        bool listGivesTimes;
        // Alters the fake between the look and the KeepOnly call.
        std::function<void(FakeProcessServices&)> change;
        // Whether entry 24 survives KeepOnly, which makes the expected size 2 rather than 1.
        bool kept;
    } cases[] = {
        {"still there", true, [](auto&) {}, true},
        {"still there, no times listed", false, [](auto&) {}, true},
        {"gone", true, [](auto& s) { std::erase(s.listOrder, 24u); }, false},
        {"gone, no times listed", false, [](auto& s) { std::erase(s.listOrder, 24u); }, false},
        {"its ID listed with a new time", true,
         [](auto& s) { s.processes.at(24).creationTime = 900; }, false},
        {"its ID listed while a new process is set up", true,
         [](auto& s) { s.processes.at(24).creationTime.reset(); }, false},
        // Telling would take an open; the next PathOf asks by the new time anyway.
        {"its ID reused, no times listed", false,
         [](auto& s) { s.processes.at(24).creationTime = 900; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProcessServices services;
        services.listGivesCreationTimes = c.listGivesTimes;
        services.Add(24, L"x.exe", L"C:\\x.exe").creationTime = 100;
        services.Add(28, L"bystander.exe", L"C:\\b.exe").creationTime = 100;
        ProcessPathCache cache;
        Look(cache, services);
        ASSERT_EQ(cache.Size(), 2u);

        c.change(services);
        // Only KeepOnly runs after the change, so the size shows pruning alone, with no PathOf to
        // add or replace an entry.
        cache.KeepOnly(services.GetProcessList());
        EXPECT_EQ(cache.Size(), c.kept ? 2u : 1u);
    }
}

// KeepOnly with an empty list forgets everything, so the same unchanged process costs a second
// read on the next look.
TEST(ProcessPathCache, AForgottenProcessListedAgainIsReadAgain) {
    FakeProcessServices services;
    services.listGivesCreationTimes = true;
    services.Add(32, L"x.exe", L"C:\\x.exe");
    ProcessPathCache cache;
    Look(cache, services);
    cache.KeepOnly({});
    EXPECT_EQ(cache.Size(), 0u);
    Look(cache, services);
    EXPECT_EQ(ReadsOf(services, 32), 2u);
}

// Paths and creation times for any ID, safe to call from several threads; counts the reads.
class ConcurrentPaths final : public ProcessServices {
  public:
    // Atomic because both threads' reads increment it at the same time.
    std::atomic<int> reads{0};

    std::vector<ProcessRecord> GetProcessList() override { return {}; }
    std::wstring GetProcessPath(uint32_t processId) override {
        ++reads;
        std::this_thread::yield();  // let the other thread in while this one reads
        // The path is built from the ID (12 gives C:\p\12.exe), so an answer given for the wrong
        // process shows up.
        return L"C:\\p\\" + std::to_wstring(processId) + L".exe";
    }
    // Every process answers time 7, the same time the test's list carries.
    std::optional<ProcessCreationTime> GetCreationTime(uint32_t) override { return 7; }
    OpenAttempt TryOpenForEnding(uint32_t) override { return {}; }
    std::unique_ptr<ProcessGroup> CreateGroup() override { return nullptr; }
    uint32_t CurrentProcessId() override { return 0; }
};

TEST(ProcessPathCache, TwoThreadsLookingAtOnceGetTheRightPathsAndReadEachProcessAtMostOnceEach) {
    std::vector<ProcessRecord> list;
    // IDs 4, 8, …, 256: 64 processes.
    for (uint32_t id = 4; id <= 4 * 64; id += 4) {
        list.push_back(ProcessRecord{id, L"p.exe", 0, 0, 0, 0, ProcessCreationTime{7}, true});
    }
    ConcurrentPaths services;
    ProcessPathCache cache;
    std::atomic<int> wrong{0};
    const auto looks = [&] {
        for (int look = 0; look < 50; ++look) {
            for (const ProcessRecord& record : list) {
                const std::wstring expected =
                    L"C:\\p\\" + std::to_wstring(record.processId) + L".exe";
                if (cache.PathOf(record.processId, ListedCreationTime(record, services),
                                 services) != expected)
                    ++wrong;
            }
            cache.KeepOnly(list);
        }
    };
    std::thread other(looks);
    // This thread runs the same loop as `other`, so the two race over one cache for 50 looks each.
    looks();
    other.join();

    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(cache.Size(), list.size());
    // At least one read per process, and at most one per thread when both miss the same process
    // together: between 64 and 128 reads.
    EXPECT_GE(services.reads, static_cast<int>(list.size()));
    EXPECT_LE(services.reads, 2 * static_cast<int>(list.size()));
}

// A refresh without the cache gives the reference rows. Two refreshes with the cache must read
// each path once and fill identical rows.
TEST(RefreshProcessList, WithAPathCacheReadsEachPathOnceAcrossRefreshesAndShowsTheSameRows) {
    FakeProcessServices services;
    services.listGivesCreationTimes = true;
    services.Add(0, L"[System Process]");  // never asked for
    services.Add(36, L"a.exe", L"C:\\a.exe").creationTime = 300;
    services.Add(40, L"b.exe", L"C:\\b.exe").creationTime = 400;
    ProcessTable uncached;
    RefreshProcessList(uncached, services);
    // Clearing the log leaves only the cached refreshes' reads to check.
    services.pathLookups.clear();

    ProcessPathCache cache;
    ProcessTable cached;
    RefreshProcessList(cached, services, &cache);
    RefreshProcessList(cached, services, &cache);

    // Process 0 is never read, and the second refresh reads nothing at all.
    EXPECT_EQ(services.pathLookups, (std::vector<uint32_t>{36, 40}));
    // Times come from the list, so no process is opened for one.
    EXPECT_TRUE(services.creationTimeLookups.empty());
    ASSERT_EQ(cached.RowCount(), uncached.RowCount());
    for (int row = 0; row < cached.RowCount(); ++row) {
        for (int column = 0; column < ProcessTable::kColumnCount; ++column) {
            EXPECT_EQ(cached.CellText(row, column), uncached.CellText(row, column));
        }
        EXPECT_EQ(cached.CreationTime(row), uncached.CreationTime(row));
    }

    // A process gone by the next refresh is forgotten by it.
    std::erase(services.listOrder, 36u);
    RefreshProcessList(cached, services, &cache);
    // Only 40 is left cached.
    EXPECT_EQ(cache.Size(), 1u);
}

TEST(RefreshProcessList, WithAPathCacheOpensAProcessForItsCreationTimeOnlyOncePerRefresh) {
    // Where the list tells no times, the row and the cache share the one that is read.
    FakeProcessServices services;
    services.Add(44, L"a.exe", L"C:\\a.exe");
    ProcessPathCache cache;
    ProcessTable table;
    RefreshProcessList(table, services, &cache);
    RefreshProcessList(table, services, &cache);
    // With no listed times, each refresh opens 44 once for its time, and the row and the cache key
    // share that one read; the path is read only in the first refresh.
    EXPECT_EQ(services.creationTimeLookups, (std::vector<uint32_t>{44, 44}));
    EXPECT_EQ(services.pathLookups, (std::vector<uint32_t>{44}));
}

TEST(RespawnWatch, WithThePathCacheOfTheRefreshReadsNoPathTheRefreshHasRead) {
    FakeProcessServices services;
    services.listGivesCreationTimes = true;
    // The process named back below is a child of this one and carries the path of the ended a.exe.
    services.Add(5, L"guardian.exe", L"C:\\tools\\guardian.exe").creationTime = 100;
    auto& back = services.Add(48, L"a.exe", L"C:\\apps\\a.exe");
    back.creationTime = 1100;
    back.parentId = 5;
    ProcessPathCache cache;
    ProcessTable table;
    RefreshProcessList(table, services, &cache);
    services.pathLookups.clear();

    // The watch is told a.exe with ID 10 has ended, and it gets the same cache the refresh filled.
    RespawnWatch watch({ProcessEnding{ProcessIdentity{10, 300, L"a.exe", L"C:\\apps\\a.exe"},
                                      EndResult::Ended, 1000}},
                       1000, cache);
    // The first poll reports the comeback; the second finds nothing new.
    EXPECT_TRUE(watch.Poll(services));
    EXPECT_FALSE(watch.Poll(services));

    ASSERT_EQ(watch.Comebacks().size(), 1u);
    const Comeback comeback = watch.Comebacks().front();
    EXPECT_EQ(comeback.process.identity.path, L"C:\\apps\\a.exe");
    ASSERT_TRUE(comeback.launcher);
    EXPECT_EQ(comeback.launcher->identity.path, L"C:\\tools\\guardian.exe");
    // Both paths came from the cache the refresh filled.
    EXPECT_TRUE(services.pathLookups.empty());
}

}  // namespace
}  // namespace varnodel
