#include "platform/process_services.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/process_catalogue.h"
#include "tests/support/fixture_process.h"
#include "tests/support/resource_counts.h"

namespace varnodel {
namespace {

using testing::FixtureProcess;
using testing::FixtureProgramPath;

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring OwnPath() {
    wchar_t path[MAX_PATH] = {};
    return std::wstring(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
}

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
    EXPECT_EQ(FindRow(table, 0), -1);
}

TEST(SystemProcessServices, PathsOutsideTheAnsiCodePageComeBackWhole) {
    // A folder name that no single code page holds, deep enough to pass 256 bytes as GBK.
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    std::filesystem::path folder = std::filesystem::path(temp) / L"Varnodel Ωμέγα 进程 ☃";
    for (int i = 0; i < 8; ++i) folder /= L"目录名称比较长的一层文件夹_" + std::to_wstring(i);
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / L"进程测试.exe";
    std::filesystem::copy_file(FixtureProgramPath(), copy,
                               std::filesystem::copy_options::overwrite_existing);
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
        EXPECT_EQ(table.CellText(row, ProcessTable::kNameColumn), L"进程测试.exe");
    }
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(temp) / L"Varnodel Ωμέγα 进程 ☃", ignored);
}

TEST(SystemProcessServices, OwnPathIsTheRunningExecutableAndTheModuleSnapshotAgrees) {
    SystemProcessServices system;
    EXPECT_TRUE(SamePath(system.GetProcessPath(::GetCurrentProcessId()), OwnPath()));
    EXPECT_TRUE(SamePath(GetPathFromModuleSnapshot(::GetCurrentProcessId()), OwnPath()));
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
    EXPECT_EQ(GetPathFromModuleSnapshot(endedId), L"");
    EXPECT_FALSE(system.GetCreationTime(endedId).has_value());
    EXPECT_EQ(system.OpenForEnding(endedId), nullptr);
    EXPECT_EQ(system.OpenForEnding(0), nullptr);
}

TEST(SystemProcessServices, OpenedProcessKnowsItsCreationTimeAndEnds) {
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.Started());
    SystemProcessServices system;
    auto opened = system.OpenForEnding(fixture.Id());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->CreationTime(), system.GetCreationTime(fixture.Id()));
    EXPECT_FALSE(opened->IsCritical());
    EXPECT_FALSE(opened->WaitForExit(0));
    EXPECT_TRUE(opened->Suspend());
    EXPECT_TRUE(opened->Terminate());
    EXPECT_TRUE(opened->WaitForExit(5000));
    EXPECT_TRUE(fixture.WaitForExit(0));
}

TEST(SystemProcessServices, ACreationTimeStillToComeIsNoCreationTime) {
    constexpr ProcessCreationTime kNow = 134'000'000'000'000'000;
    // Wine's answer for a process that is still being set up.
    EXPECT_EQ(CreationTimeIfPast(0x5555'5555'5555'5555, kNow), std::nullopt);
    EXPECT_EQ(CreationTimeIfPast(kNow + 1, kNow), std::nullopt);
    EXPECT_EQ(CreationTimeIfPast(kNow, kNow), std::optional<ProcessCreationTime>(kNow));
    EXPECT_EQ(CreationTimeIfPast(kNow - 10'000'000, kNow),
              std::optional<ProcessCreationTime>(kNow - 10'000'000));
}

TEST(SystemProcessServices, RepeatedRefreshesLeaveNoHandleOpen) {
    FixtureProcess fixture;  // at least one process whose path and times are read
    SystemProcessServices system;
    ProcessTable table;
    RefreshProcessList(table, system);
    const auto afterFirst = testing::CountHandles(::GetCurrentProcessId());
    ASSERT_TRUE(afterFirst) << "the system handle table can't be read here";
    for (int i = 0; i < 200; ++i) RefreshProcessList(table, system);
    EXPECT_EQ(testing::CountHandles(::GetCurrentProcessId()), afterFirst);
}

}  // namespace
}  // namespace varnodel
