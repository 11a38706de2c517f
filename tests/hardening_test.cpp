// The running program, seen from outside: it loads DLLs from the system folder only, runs with
// DEP, and its image stands where the system placed it. The program file's own flags are read
// in resources_test.cpp.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <optional>
#include <string>

#include "platform/system_function.h"
#include "platform/unique_handle.h"
#include "tests/support/fixture_process.h"
#include "tests/support/program_under_test.h"

namespace varnodel {
namespace {

using testing::FixtureProcess;
using testing::ProgramUnderTest;

// Built beside the program (tests/fixture/planted_library.cpp).
constexpr const wchar_t* kPlantedLibrary = L"varnodel_planted.dll";

// The module of that name in the process: its base and full path.
std::optional<MODULEENTRY32W> FindModule(uint32_t processId, const wchar_t* name) {
    UniqueSnapshot snapshot(
        ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, processId));
    MODULEENTRY32W module{};
    module.dwSize = sizeof(module);
    for (BOOL more = snapshot && ::Module32FirstW(snapshot.get(), &module); more;
         more = ::Module32NextW(snapshot.get(), &module)) {
        if (!name || ::_wcsicmp(module.szModule, name) == 0) return module;
    }
    return std::nullopt;
}

// Runs LoadLibraryW(library) on a thread started in the process, as its own code would call it,
// and tells whether the library is then among its modules; nothing when that can't be done.
// Both processes have this program's bitness, so LoadLibraryW lies at the same offset from
// kernel32's base in both.
std::optional<bool> LoadsByName(HANDLE process, uint32_t processId, const std::wstring& library) {
    const auto ownKernel = reinterpret_cast<const BYTE*>(::GetModuleHandleW(L"kernel32.dll"));
    const auto* loadLibrary = reinterpret_cast<const BYTE*>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
    // A process that has just been started may not have its DLLs loaded yet.
    std::optional<MODULEENTRY32W> kernel;
    for (int i = 0; i < 500 && !(kernel = FindModule(processId, L"kernel32.dll")); ++i) ::Sleep(10);
    if (!ownKernel || !loadLibrary || !kernel) return std::nullopt;
    const auto start = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(kernel->modBaseAddr + (loadLibrary - ownKernel)));

    const size_t bytes = (library.size() + 1) * sizeof(wchar_t);
    struct RemoteMemory {
        HANDLE process;
        void* address;
        ~RemoteMemory() {
            if (address) ::VirtualFreeEx(process, address, 0, MEM_RELEASE);
        }
    } name{process,
           ::VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)};
    if (!name.address ||
        !::WriteProcessMemory(process, name.address, library.c_str(), bytes, nullptr)) {
        return std::nullopt;
    }
    const UniqueKernelHandle thread(
        ::CreateRemoteThread(process, nullptr, 0, start, name.address, 0, nullptr));
    if (!thread || ::WaitForSingleObject(thread.get(), 10000) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    return FindModule(processId, library.c_str()).has_value();
}

TEST(RunningProgram, LoadsNoLibraryFromItsOwnFolder) {
    // The fixture keeps the default search, which looks in the program's folder first: the
    // planted library is found there, so the check can see a library planted beside a program.
    FixtureProcess unguarded;
    ASSERT_TRUE(unguarded.Started());
    EXPECT_EQ(LoadsByName(unguarded.Handle(), unguarded.Id(), kPlantedLibrary),
              std::optional<bool>(true));

    ProgramUnderTest program;  // from the same folder
    ASSERT_TRUE(program.Ready());
    EXPECT_EQ(LoadsByName(program.Handle(), program.Id(), kPlantedLibrary),
              std::optional<bool>(false));
    // A system DLL that it hasn't loaded yet still comes, from the system folder: the load itself
    // works in the program.
    EXPECT_EQ(LoadsByName(program.Handle(), program.Id(), L"psapi.dll"), std::optional<bool>(true));
}

TEST(RunningProgram, RunsWithDataExecutionPreventionOn) {
    using GetDepPolicyFn = BOOL(WINAPI*)(HANDLE, LPDWORD, PBOOL);
    const auto getDepPolicy =
        SystemFunction<GetDepPolicyFn>(L"kernel32.dll", "GetProcessDEPPolicy");
    // Wine answers with the flags of the process that asks, whichever process it is asked
    // about: a fixed "on, permanently" in 64-bit Wine, and the test program's own in 32-bit.
    if (SystemFunction<void*>(L"ntdll.dll", "wine_get_version")) {
        GTEST_SKIP() << "Wine tells only the calling process's DEP policy";
    }
    ProgramUnderTest program;
    ASSERT_TRUE(program.Ready());
    DWORD flags = 0;
    BOOL permanent = FALSE;
    // 64-bit Windows doesn't answer for 64-bit processes, which always run with DEP.
    if (!getDepPolicy || !getDepPolicy(program.Handle(), &flags, &permanent)) {
        GTEST_SKIP() << "the system doesn't tell, error " << ::GetLastError();
    }
    EXPECT_TRUE(flags & PROCESS_DEP_ENABLE) << flags;
    EXPECT_TRUE(permanent);
}

TEST(RunningProgram, ImageIsMovedFromItsPreferredBase) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.Ready());
    // The first module of a process is its program file.
    const auto image = FindModule(program.Id(), nullptr);
    ASSERT_TRUE(image);
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS nt{};
    ASSERT_TRUE(
        ::ReadProcessMemory(program.Handle(), image->modBaseAddr, &dos, sizeof(dos), nullptr));
    ASSERT_TRUE(::ReadProcessMemory(program.Handle(), image->modBaseAddr + dos.e_lfanew, &nt,
                                    sizeof(nt), nullptr));
    const auto base = reinterpret_cast<ULONG_PTR>(image->modBaseAddr);
    const bool wine = SystemFunction<void*>(L"ntdll.dll", "wine_get_version") != nullptr;
    if (base == nt.OptionalHeader.ImageBase && wine) {
        GTEST_SKIP() << "Wine maps every image at its preferred base";
    }
    EXPECT_NE(base, nt.OptionalHeader.ImageBase);
}

}  // namespace
}  // namespace varnodel
