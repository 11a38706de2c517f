/*
 * SystemFolderCopy copies a program into the system folder, the WOW64 one in a 32-bit process on
 * 64-bit Windows. The name joins a prefix, this run's tag, a per-process counter and the program's
 * file name. Before copying, it removes copies whose run has ended, first ending any process still
 * running from them. path_ is set only when the copy succeeds, and the destructor removes the
 * copy.
 */
#include "tests/support/system_folder_copy.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <vector>

#include "platform/unique_handle.h"
#include "tests/support/fixture_process.h"

namespace varnodel::testing {

namespace {

constexpr const wchar_t* kCopyPrefix = L"varnodel-copy-";

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    BOOL wow64 = FALSE;
    const UINT length = ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64
                            ? ::GetSystemWow64DirectoryW(folder, MAX_PATH)
                            : ::GetSystemDirectoryW(folder, MAX_PATH);
    // A length of MAX_PATH or more means the buffer was too small; the empty result makes the
    // constructor give up.
    return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

std::wstring ImagePath(HANDLE process) {
    wchar_t path[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    // An empty path never equals a real one, so RemoveCopy skips a process it can't name.
    return ::QueryFullProcessImageNameW(process, 0, path, &length) ? std::wstring(path, length)
                                                                   : std::wstring();
}

// Ends the processes that run from `path`, then deletes it; the system may hold the file for a
// moment after its last process has gone.
void RemoveCopy(const std::wstring& path) {
    // With no backslash, npos + 1 wraps to 0 and the whole string is the name.
    const std::wstring fileName = path.substr(path.find_last_of(L'\\') + 1);
    for (const ProcessEntry& entry : RunningProcesses()) {
        if (::_wcsicmp(entry.fileName.c_str(), fileName.c_str()) != 0) continue;
        const UniqueKernelHandle process(::OpenProcess(
            PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.id));
        // The cheap name match comes first; the full image path then keeps a same-named program
        // from another folder from being ended.
        if (!process || ::_wcsicmp(ImagePath(process.get()).c_str(), path.c_str()) != 0) continue;
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), 5000);
    }
    // Up to 50 tries, 100 ms apart. A file already gone counts as removed; after the last try the
    // file is left.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::DeleteFileW(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) return;
        ::Sleep(100);
    }
}

void RemoveLeftovers(const std::wstring& folder) {
    std::vector<std::wstring> left;
    WIN32_FIND_DATAW found{};
    const UniqueFindHandle search(
        ::FindFirstFileW((folder + L"\\" + kCopyPrefix + L"*").c_str(), &found));
    if (!search) return;
    do {
        const std::wstring name = found.cFileName;
        // Passes what follows the prefix, tag first, to TaggedRunHasEnded.
        if (TaggedRunHasEnded(name.substr(std::wcslen(kCopyPrefix)))) {
            left.push_back(folder + L"\\" + name);
        }
    } while (::FindNextFileW(search.get(), &found));
    // Removed only once the listing is complete.
    for (const std::wstring& path : left) RemoveCopy(path);
}

}  // namespace

SystemFolderCopy::SystemFolderCopy(const std::wstring& program) {
    const std::wstring folder = SystemFolder();
    if (folder.empty()) return;
    RemoveLeftovers(folder);
    // Shared by every instance, so two copies of one program in the same run get different names.
    // With tag T and count 0, C:\x\fixture.exe becomes varnodel-copy-T-0-fixture.exe.
    static std::atomic<int> counter{0};
    const std::wstring path = folder + L"\\" + kCopyPrefix + RunTag() + L"-" +
                              std::to_wstring(counter++) + L"-" +
                              program.substr(program.find_last_of(L"\\/") + 1);
    // Fails if the name already exists, so an existing file is never overwritten.
    if (::CopyFileW(program.c_str(), path.c_str(), TRUE)) path_ = path;
}

SystemFolderCopy::~SystemFolderCopy() {
    if (Made()) RemoveCopy(path_);
}

}  // namespace varnodel::testing
