// The fixtures that bring ended processes back, as the tests of the report after an ending meet
// them: a ring's guardian, a service that restarts its child, and a program run from the system
// folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/system_function.h"
#include "platform/unique_handle.h"
#include "tests/support/fixture_process.h"
#include "tests/support/fixture_ring.h"
#include "tests/support/system_folder_copy.h"
#include "tests/support/test_service.h"
#include "tests/support/window_test_support.h"

namespace varnodel {
namespace {

using testing::FixtureRing;
using testing::GuardianProgramPath;
using testing::ParentProcessId;
using testing::PumpUntil;
using testing::SystemFolderCopy;
using testing::TestService;

using NtProcessFn = LONG(NTAPI*)(HANDLE);

// Looks up NtSuspendProcess in ntdll once, on the first call, and keeps the pointer in a static.
// If the lookup fails, this returns false. A non-negative NTSTATUS counts as success, so any
// success status passes and not just zero.
bool Suspend(HANDLE process) {
    static const auto suspend = SystemFunction<NtProcessFn>(L"ntdll.dll", "NtSuspendProcess");
    return suspend && suspend(process) >= 0;
}

// A zero timeout only polls whether the handle is signalled. A wait failure also reads as not
// ended.
bool HasEnded(HANDLE process) {
    return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// These rights let the handle freeze, end and wait on the process. If the open fails, the handle
// is empty, and callers assert on that.
UniqueKernelHandle OpenToEnd(uint32_t id) {
    return UniqueKernelHandle(
        ::OpenProcess(PROCESS_SUSPEND_RESUME | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
}

// Ends a set the way the program does: all of it frozen first, then ended, so that none of it
// can start another in between.
void FreezeAndEnd(const std::vector<uint32_t>& ids) {
    // Every handle is opened before any process is frozen. A member that drops out while the list
    // is being opened then fails the assertion instead of leaving half the set frozen.
    std::vector<UniqueKernelHandle> processes;
    for (uint32_t id : ids) {
        processes.push_back(OpenToEnd(id));
        // An ASSERT here only returns from this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test.
        ASSERT_TRUE(processes.back()) << id;
    }
    for (const UniqueKernelHandle& process : processes) ASSERT_TRUE(Suspend(process.get()));
    for (const UniqueKernelHandle& process : processes) {
        ASSERT_TRUE(::TerminateProcess(process.get(), 1));
    }
    // Each process gets up to 5 s to be gone, so the replacements seen afterwards cannot be the
    // old processes still dying.
    for (const UniqueKernelHandle& process : processes) {
        ASSERT_EQ(::WaitForSingleObject(process.get(), 5000), WAIT_OBJECT_0);
    }
}

// Takes the vector by value and sorts that copy. Two member lists then compare as sets, whatever
// order the slots are in.
std::vector<uint32_t> Sorted(std::vector<uint32_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Ends the whole armed ring at once and expects the guardian to bring back every member, each
// started by the guardian itself.
void EndRingAndExpectGuardianBringsItBack(FixtureRing& ring) {
    // Snapshot of the member IDs by slot, used to tell when each slot holds a new process.
    const std::vector<uint32_t> ended = ring.Members();
    const uint32_t restartsBefore = ring.GuardianRestarts();
    ASSERT_NO_FATAL_FAILURE(FreezeAndEnd(ended));
    // Done only when every slot differs from its ended ID. With 8 slots and 7 replaced, pumping
    // goes on until the eighth changes or 30 s pass.
    ASSERT_TRUE(PumpUntil(
        [&] {
            const std::vector<uint32_t> now = ring.Members();
            for (size_t slot = 0; slot < now.size(); ++slot) {
                if (now[slot] == ended[slot]) return false;
            }
            return true;
        },
        30000));
    // Waiting for the ring to arm again puts the new members in place before their parents and
    // counters are read.
    ASSERT_TRUE(ring.WaitUntilArmed(30000));

    const std::vector<uint32_t> back = ring.Members();
    for (uint32_t id : back) EXPECT_EQ(ParentProcessId(id), ring.GuardianId()) << id;
    // The guardian's counter must rise by exactly one per ended member: with 8 ended, from n to n
    // + 8.
    EXPECT_EQ(ring.GuardianRestarts(), restartsBefore + ended.size());
    EXPECT_EQ(ring.Restarts(), 0u) << "a member replaced another";
    // Every listed member must be running, and nothing else may be counted as running.
    EXPECT_EQ(Sorted(ring.RunningMembers()), Sorted(back));
}

TEST(RingGuardian, BringsBackEveryMemberOfARingEndedAtOnce) {
    FixtureRing ring(8);
    ASSERT_TRUE(ring.StartGuardian());
    ASSERT_TRUE(ring.WaitUntilArmed(30000));
    EndRingAndExpectGuardianBringsItBack(ring);
    // And again: it guards the members it started as it did the first ones.
    EndRingAndExpectGuardianBringsItBack(ring);
}

// A single ended member is replaced by the ring, not the guardian. So slot 1 gets a process whose
// parent is not the guardian, and the guardian's counter stays at zero.
TEST(RingGuardian, LeavesAMemberEndedAloneToTheRing) {
    FixtureRing ring(4);
    ASSERT_TRUE(ring.StartGuardian());
    ASSERT_TRUE(ring.WaitUntilArmed(30000));
    const uint32_t victim = ring.Members()[1];
    const UniqueKernelHandle process = OpenToEnd(victim);
    ASSERT_TRUE(process);
    ASSERT_TRUE(::TerminateProcess(process.get(), 1));

    // Only slot 1 is watched, because only that member was ended.
    ASSERT_TRUE(PumpUntil([&] { return ring.Members()[1] != victim; }, 10000));
    ASSERT_TRUE(ring.WaitUntilArmed(30000));
    EXPECT_NE(ParentProcessId(ring.Members()[1]), ring.GuardianId());
    EXPECT_EQ(ring.GuardianRestarts(), 0u);
    EXPECT_EQ(ring.RunningMembers().size(), 4u);
}

// The handles are opened inside the scope and kept after it. Once the ring's destructor has run,
// each one can still be polled to see whether its process ended.
TEST(RingGuardian, StoppingTheRingEndsAFrozenGuardianAndTheMembersItStarted) {
    std::vector<UniqueKernelHandle> processes;
    {
        FixtureRing ring(3);
        ASSERT_TRUE(ring.StartGuardian());
        ASSERT_TRUE(ring.WaitUntilArmed(30000));
        EndRingAndExpectGuardianBringsItBack(ring);
        for (uint32_t id : ring.Members()) processes.push_back(OpenToEnd(id));
        processes.push_back(OpenToEnd(ring.GuardianId()));
        for (const UniqueKernelHandle& process : processes) ASSERT_TRUE(process);
        // Frozen, it never sees the ring's stop event.
        ASSERT_TRUE(Suspend(processes.back().get()));
    }
    // Every member started by the guardian, and the frozen guardian itself, must already be gone
    // when the ring is destroyed.
    for (const UniqueKernelHandle& process : processes) EXPECT_TRUE(HasEnded(process.get()));
}

// Nothing ends the guardian here. It must exit by itself within 30 s, and the members must stop
// running too.
TEST(RingGuardian, ExitsByItselfOnceTheRingsTimeIsUp) {
    FixtureRing ring(2, 3000);
    ASSERT_TRUE(ring.StartGuardian());
    const UniqueKernelHandle guardian = OpenToEnd(ring.GuardianId());
    ASSERT_TRUE(guardian);
    EXPECT_EQ(::WaitForSingleObject(guardian.get(), 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(PumpUntil([&] { return ring.RunningMembers().empty(); }, 30000));
}

// The services that EnumServicesStatusExW names for a process, as "name|display name".
std::vector<std::wstring> ActiveServicesOf(uint32_t processId) {
    // Returns an empty list if the manager cannot be opened or the enumeration fails.
    std::vector<std::wstring> found;
    const UniqueServiceHandle manager(
        ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager) return found;
    // The first call passes no buffer and only learns the size needed. Its result is ignored.
    DWORD needed = 0, count = 0, resume = 0;
    ::EnumServicesStatusExW(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE,
                            nullptr, 0, &needed, &count, &resume, nullptr);
    // The extra 1024 bytes give room for services that start between the two calls. The resume
    // handle is reset so the second call lists from the beginning.
    std::vector<BYTE> buffer(needed + 1024);
    resume = 0;
    if (!::EnumServicesStatusExW(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE,
                                 buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &count,
                                 &resume, nullptr)) {
        return found;
    }
    const auto* services = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        // Keeps only services hosted by the given process. Several services in one process would
        // each give an entry.
        if (services[i].ServiceStatusProcess.dwProcessId == processId) {
            found.push_back(std::wstring(services[i].lpServiceName) + L"|" +
                            services[i].lpDisplayName);
        }
    }
    return found;
}

// True if the service opens. It is also true on any failure other than
// ERROR_SERVICE_DOES_NOT_EXIST, including failing to reach the manager. So EXPECT_FALSE passes
// only on a definite "does not exist".
bool ServiceExists(const std::wstring& name) {
    const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const UniqueServiceHandle service(
        manager ? ::OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS) : nullptr);
    return service || ::GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
}

// The service process and its last child are opened inside the scope, so their ends can be checked
// after the fixture's destructor.
TEST(TestServiceFixture, RestartsItsChildAndIsNamedAsTheServiceOfItsProcess) {
    std::wstring name;
    UniqueKernelHandle serviceProcess, lastChild;
    {
        TestService service;
        ASSERT_TRUE(service.Running());
        name = service.Name();
        const uint32_t child = service.ChildId();
        EXPECT_EQ(ParentProcessId(child), service.ProcessId());
        // Exactly one active service, with the fixture's own name and display name, must be
        // reported for the service's process.
        EXPECT_EQ(ActiveServicesOf(service.ProcessId()),
                  std::vector<std::wstring>{service.Name() + L"|" + service.DisplayName()});

        const UniqueKernelHandle first = OpenToEnd(child);
        ASSERT_TRUE(first);
        ASSERT_TRUE(::TerminateProcess(first.get(), 1));
        // Zero is taken to mean no new child appeared within 30 s.
        const uint32_t next = service.WaitForChildOtherThan(child, 30000);
        ASSERT_NE(next, 0u);
        EXPECT_EQ(ParentProcessId(next), service.ProcessId());

        serviceProcess = OpenToEnd(service.ProcessId());
        lastChild = OpenToEnd(next);
        ASSERT_TRUE(serviceProcess && lastChild);
    }
    EXPECT_TRUE(HasEnded(serviceProcess.get()));
    EXPECT_TRUE(HasEnded(lastChild.get()));
    EXPECT_FALSE(ServiceExists(name));
}

// The service process is frozen and ended from outside. The fixture's destructor must still end
// the child and delete the service.
TEST(TestServiceFixture, GoingOutOfScopeCleansUpAfterItsProcessWasEndedFromOutside) {
    std::wstring name;
    UniqueKernelHandle child;
    {
        TestService service;
        ASSERT_TRUE(service.Running());
        name = service.Name();
        child = OpenToEnd(service.ChildId());
        ASSERT_TRUE(child);
        ASSERT_NO_FATAL_FAILURE(FreezeAndEnd({service.ProcessId()}));
    }
    EXPECT_TRUE(HasEnded(child.get()));
    EXPECT_FALSE(ServiceExists(name));
}

// GetWindowsDirectoryW returns the length without the terminator. The trailing backslash keeps a
// prefix match from accepting a sibling folder, such as C:\Windows2 against C:\Windows.
std::wstring WindowsFolder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = ::GetWindowsDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, length) + L"\\";
}

// Returns an empty string when the process cannot be queried, so the comparison that uses it
// fails. On success, length comes back as the number of characters written.
std::wstring ImagePathOf(uint32_t id) {
    const UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    wchar_t path[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    if (!process || !::QueryFullProcessImageNameW(process.get(), 0, path, &length)) return L"";
    return std::wstring(path, length);
}

TEST(SystemFolderCopy, GuardianRunsFromUnderTheWindowsFolderAndTheCopyGoesAfterwards) {
    std::wstring path;
    {
        SystemFolderCopy copy(GuardianProgramPath());
        ASSERT_TRUE(copy.Made());
        path = copy.Path();
        // Case-insensitive prefix comparison over the Windows folder's length, backslash included.
        EXPECT_EQ(::_wcsnicmp(path.c_str(), WindowsFolder().c_str(), WindowsFolder().size()), 0)
            << path;
        FixtureRing ring(3);
        ASSERT_TRUE(ring.StartGuardian(copy.Path()));
        ASSERT_TRUE(ring.WaitUntilArmed(30000));
        EXPECT_EQ(::_wcsicmp(ImagePathOf(ring.GuardianId()).c_str(), path.c_str()), 0);
        EndRingAndExpectGuardianBringsItBack(ring);
    }
    // Once the copy has gone out of scope, its file must no longer be found.
    EXPECT_EQ(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace varnodel
