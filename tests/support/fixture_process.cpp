/*
 * Helpers for tests that start and inspect real processes. They find the helper programs beside
 * the test binary, and read IDs, parent IDs and file names from a Toolhelp snapshot. They also
 * pair each process ID with its creation time, because an ID alone may by now name a later
 * process. Ending a process and telling whether a tagged run is over both rest on that pairing.
 * FixtureProcess starts the fixture program with a named exit event and waits for it to signal
 * readiness. Ending the object asks the program to exit, and forces it only if it doesn't.
 */
#include "tests/support/fixture_process.h"

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cwchar>

namespace varnodel::testing {

std::wstring TestBinaryFolder() {
    wchar_t path[MAX_PATH] = {};
    // With a null module this is the running test executable's own path.
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    // Keeps everything before the last slash or backslash, so the helper programs must sit in that
    // same folder.
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

std::wstring FixtureProgramPath() {
    return TestBinaryFolder() + L"\\varnodel_fixture.exe";
}

std::optional<uint64_t> ProcessCreationTime(uint32_t processId) {
    // Limited query access is enough to read times, which lets this work on more processes than
    // full access would.
    UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!process || !::GetProcessTimes(process.get(), &creation, &exit, &kernel, &user)) {
        return std::nullopt;
    }
    return FileTimeTicks(creation);
}

std::vector<ProcessEntry> RunningProcesses() {
    std::vector<ProcessEntry> processes;
    // A failed snapshot yields an empty list rather than an error.
    UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        processes.push_back(
            ProcessEntry{entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
    }
    return processes;
}

// Walks breadth-first from root: tree grows while it is scanned, and each child found is visited
// in turn. Processes in apart are never added, so nothing below them is reached. The root is
// always part of the result.
std::vector<uint32_t> ProcessTreeBelow(uint32_t root, const std::vector<uint32_t>& apart) {
    const std::vector<ProcessEntry> running = RunningProcesses();
    const auto named = [](const std::vector<uint32_t>& ids, uint32_t id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    std::vector<uint32_t> tree{root};
    for (size_t next = 0; next < tree.size(); ++next) {
        const auto parentCreated = ProcessCreationTime(tree[next]);
        for (const ProcessEntry& entry : running) {
            // The tree check keeps a process from being added twice, even through a parent-ID
            // cycle.
            if (entry.parentId != tree[next] || named(apart, entry.id) || named(tree, entry.id)) {
                continue;
            }
            // A process older than its parent ID's holder was started by an earlier holder.
            const auto created = ProcessCreationTime(entry.id);
            // When either creation time can't be read, the child is kept.
            if (parentCreated && created && *created < *parentCreated) continue;
            tree.push_back(entry.id);
        }
    }
    // Sorted, so tests can compare trees without caring about discovery order.
    std::sort(tree.begin(), tree.end());
    return tree;
}

std::wstring TreeNodeProgramPath() {
    return TestBinaryFolder() + L"\\varnodel_tree_node.exe";
}

std::vector<uint32_t> TreeNodesRunningSince(uint64_t since) {
    std::vector<uint32_t> nodes;
    for (const ProcessEntry& entry : RunningProcesses()) {
        if (entry.fileName != L"varnodel_tree_node.exe") continue;
        const auto created = ProcessCreationTime(entry.id);
        // A node whose creation time can't be read is counted, so a lingering node isn't missed.
        if (!created || *created >= since) nodes.push_back(entry.id);
    }
    return nodes;
}

std::optional<uint32_t> ParentProcessId(uint32_t processId) {
    for (const ProcessEntry& process : RunningProcesses()) {
        if (process.id == processId) return process.parentId;
    }
    return std::nullopt;
}

bool EndProcessCreatedSince(uint32_t processId, uint64_t createdNotBefore) {
    UniqueKernelHandle process(::OpenProcess(
        PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    FILETIME creation{}, exit{}, kernel{}, user{};
    // An ID whose holder was created before createdNotBefore is taken to name some other process
    // and is left alone.
    if (!process || !::GetProcessTimes(process.get(), &creation, &exit, &kernel, &user) ||
        FileTimeTicks(creation) < createdNotBefore) {
        return false;
    }
    // Waits up to five seconds for the process to go, but the result reports only whether
    // termination was accepted.
    const bool ended = ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), 5000);
    return ended;
}

// Builds a tag like "1234-1d9a..." from this process's ID and its creation time in hex, so a later
// reader can tell whether this exact run is still alive. A time that can't be read is written as
// 0.
std::wstring RunTag() {
    const uint32_t self = ::GetCurrentProcessId();
    wchar_t ticks[17] = {};
    std::swprintf(ticks, 17, L"%llx",
                  static_cast<unsigned long long>(ProcessCreationTime(self).value_or(0)));
    return std::to_wstring(self) + L"-" + ticks;
}

bool TaggedRunHasEnded(const std::wstring& text) {
    wchar_t* end = nullptr;
    const unsigned long id = std::wcstoul(text.c_str(), &end, 10);
    // A tag that doesn't parse as decimal ID, dash, hex time is treated as a run that is still
    // going.
    if (end == text.c_str() || *end != L'-') return false;
    const wchar_t* ticksText = end + 1;
    const unsigned long long ticks = std::wcstoull(ticksText, &end, 16);
    if (end == ticksText) return false;
    // A process that is gone gives no creation time, so it differs from the tag and counts as
    // ended. So does a new process that has reused the ID.
    return ProcessCreationTime(static_cast<uint32_t>(id)) != uint64_t{ticks};
}

UniqueKernelHandle StartProcess(const std::wstring& commandLine, uint32_t* processId,
                                DWORD creationFlags, const std::wstring& desktop, HANDLE token) {
    std::wstring line = commandLine;  // CreateProcessW may write to it
    std::wstring desktopName = desktop;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // An empty desktop leaves lpDesktop null, so the child runs on this process's desktop.
    if (!desktopName.empty()) startup.lpDesktop = desktopName.data();
    PROCESS_INFORMATION info{};
    const bool started =
        token ? ::CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE,
                                       creationFlags, nullptr, nullptr, &startup, &info)
              : ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, creationFlags,
                                 nullptr, nullptr, &startup, &info);
    if (!started) return UniqueKernelHandle();
    // Wrapped only so the thread handle is closed when this returns; just the process handle is
    // handed back.
    UniqueKernelHandle thread(info.hThread);
    if (processId) *processId = info.dwProcessId;
    return UniqueKernelHandle(info.hProcess);
}

// Yields a primary token for the non-elevated half of this process's linked pair, for starting a
// child without administrator rights. Any step that fails, or a linked token that is itself
// elevated, yields an empty handle.
UniqueKernelHandle TokenWithoutElevation() {
    HANDLE opened = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &opened)) return {};
    const UniqueKernelHandle own(opened);
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    if (!::GetTokenInformation(own.get(), TokenLinkedToken, &linked, sizeof(linked), &size)) {
        return {};
    }
    // The linked token is owned here, so it is closed once the duplicate is made.
    const UniqueKernelHandle limited(linked.LinkedToken);
    TOKEN_ELEVATION elevation{};
    HANDLE primary = nullptr;
    if (!::GetTokenInformation(limited.get(), TokenElevation, &elevation, sizeof(elevation),
                               &size) ||
        elevation.TokenIsElevated ||
        !::DuplicateTokenEx(limited.get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                            TokenPrimary, &primary)) {
        return {};
    }
    return UniqueKernelHandle(primary);
}

FixtureProcess::FixtureProcess(const std::wstring& programPath, const std::wstring& extraArguments)
    : path_(programPath) {
    // The per-process counter and the process ID keep event names apart across fixtures and across
    // concurrent test runs.
    static std::atomic<int> counter{0};
    const std::wstring eventName = L"Local\\varnodel-fixture-" +
                                   std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(counter++);
    // The exit event is manual-reset, so once set it stays set and the fixture can't miss it.
    exitEvent_.reset(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    const UniqueKernelHandle ready(
        ::CreateEventW(nullptr, TRUE, FALSE, (eventName + kReadySuffix).c_str()));
    // The child gets the exit event's name; the ready event's name is that name plus kReadySuffix.
    process_ =
        StartProcess(L"\"" + path_ + L"\" --exit-event " + eventName + L" " + extraArguments, &id_);
    // Hand the fixture over only once it is up: under Wine a process that is still starting has
    // no creation time yet, and one ended then may leave parts of itself behind.
    if (process_ && ready) {
        const HANDLE waits[] = {ready.get(), process_.get()};
        ::WaitForMultipleObjects(2, waits, FALSE, 10000);
    }
}

FixtureProcess::~FixtureProcess() {
    // A fixture that never started or already ended needs nothing done.
    if (process_ && IsRunning()) {
        ::SetEvent(exitEvent_.get());
        // Asks politely first and forces the end only after five seconds without an exit.
        if (!WaitForExit(5000)) ::TerminateProcess(process_.get(), 1);
    }
}

bool FixtureProcess::IsRunning() const {
    // WaitForExit(0) is true only once the process has ended.
    return process_ && !WaitForExit(0);
}

void FixtureProcess::Exit() {
    ::SetEvent(exitEvent_.get());
    // Waits up to ten seconds and doesn't report whether the process actually ended.
    WaitForExit(10000);
}

bool FixtureProcess::WaitForExit(DWORD timeoutMs) const {
    // True only when the process handle is signalled, that is, once the process has ended.
    return ::WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace varnodel::testing
