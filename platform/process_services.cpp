#include "platform/process_services.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>

#include "platform/file_names.h"
#include "platform/system_function.h"
#include "platform/system_time.h"
#include "platform/unique_handle.h"

namespace varnodel {

namespace {

std::optional<ProcessCreationTime> ReadCreationTime(HANDLE process) {
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &creation, &exit, &kernel, &user)) return std::nullopt;
    return CreationTimeIfPast(FileTimeTicks(creation), SystemTimeNow());
}

// Whether the process is marked to stop Windows when it ends; none when the handle can't ask.
// IsProcessCritical is missing before Windows 8.1, and a program that imports it directly won't
// load there; ntdll has answered the same question since Windows XP.
std::optional<bool> QueryProcessCritical(HANDLE process) {
    using IsProcessCriticalFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    static const auto isProcessCritical =
        SystemFunction<IsProcessCriticalFn>(L"kernel32.dll", "IsProcessCritical");
    if (isProcessCritical) {
        BOOL critical = FALSE;
        if (!isProcessCritical(process, &critical)) return std::nullopt;
        return critical != FALSE;
    }
    using QueryInformationFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    static const auto query =
        SystemFunction<QueryInformationFn>(L"ntdll.dll", "NtQueryInformationProcess");
    constexpr ULONG kProcessBreakOnTermination = 29;
    ULONG breakOnTermination = 0;
    if (!query || query(process, kProcessBreakOnTermination, &breakOnTermination,
                        sizeof(breakOnTermination), nullptr) < 0) {
        return std::nullopt;
    }
    return breakOnTermination != 0;
}

// Suspends or resumes every thread of a process at once; not in the documented API.
using NtProcessFn = LONG(NTAPI*)(HANDLE);

class SystemOpenedProcess final : public OpenedProcess {
  public:
    explicit SystemOpenedProcess(UniqueKernelHandle handle) : handle_(std::move(handle)) {}

    std::optional<ProcessCreationTime> CreationTime() override {
        return ReadCreationTime(handle_.get());
    }
    std::optional<bool> IsCritical() override { return QueryProcessCritical(handle_.get()); }
    bool Suspend() override {
        static const auto suspend = SystemFunction<NtProcessFn>(L"ntdll.dll", "NtSuspendProcess");
        return suspend && suspend(handle_.get()) >= 0;
    }
    bool Resume() override {
        static const auto resume = SystemFunction<NtProcessFn>(L"ntdll.dll", "NtResumeProcess");
        return resume && resume(handle_.get()) >= 0;
    }
    bool Terminate() override { return ::TerminateProcess(handle_.get(), 0) != FALSE; }
    bool WaitForExit(uint32_t timeoutMs) override {
        return ::WaitForSingleObject(handle_.get(), timeoutMs) == WAIT_OBJECT_0;
    }
    HANDLE Native() const { return handle_.get(); }

  private:
    UniqueKernelHandle handle_;
};

class JobProcessGroup final : public ProcessGroup {
  public:
    explicit JobProcessGroup(UniqueKernelHandle job) : job_(std::move(job)) {}

    bool Add(OpenedProcess& process) override {
        auto* opened = dynamic_cast<SystemOpenedProcess*>(&process);
        return opened && ::AssignProcessToJobObject(job_.get(), opened->Native());
    }
    void TerminateAll() override { ::TerminateJobObject(job_.get(), 0); }

  private:
    UniqueKernelHandle job_;
};

}  // namespace

ProcessCreationTime ProcessServices::SystemTime() {
    return SystemTimeNow();
}

std::optional<ProcessCreationTime> ListedCreationTime(const ProcessRecord& record,
                                                      ProcessServices& services) {
    if (record.creationTimeListed || record.creationTime) return record.creationTime;
    return services.GetCreationTime(record.processId);
}

SystemInformationQuery NtSystemInformationQuery() {
    using QueryFn = LONG(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
    static const auto query = SystemFunction<QueryFn>(L"ntdll.dll", "NtQuerySystemInformation");
    if (!query) return {};
    return [](uint32_t informationClass, void* buffer, uint32_t length, uint32_t* returnLength) {
        ULONG returned = 0;
        const LONG status = query(informationClass, buffer, length, &returned);
        if (returnLength) *returnLength = returned;
        return static_cast<int32_t>(status);
    };
}

namespace {

constexpr uint32_t kSystemProcessInformation = 5;
constexpr uint32_t kSystemProcessIdInformation = 88;
constexpr int32_t kStatusNotImplemented = static_cast<int32_t>(0xC0000002);
constexpr int32_t kStatusInvalidInfoClass = static_cast<int32_t>(0xC0000003);
constexpr int32_t kStatusInfoLengthMismatch = static_cast<int32_t>(0xC0000004);

// The documented offsets, which differ between 32-bit and 64-bit processes.
constexpr bool kPointers64 = sizeof(void*) == 8;
static_assert(offsetof(SystemProcessEntryHead, createTime) == 32);
static_assert(offsetof(SystemProcessEntryHead, imageNameLength) == 56);
static_assert(offsetof(SystemProcessEntryHead, imageNameBuffer) == (kPointers64 ? 64 : 60));
static_assert(offsetof(SystemProcessEntryHead, basePriority) == (kPointers64 ? 72 : 64));
static_assert(offsetof(SystemProcessEntryHead, uniqueProcessId) == (kPointers64 ? 80 : 68));
static_assert(offsetof(SystemProcessEntryHead, inheritedFromUniqueProcessId) ==
              (kPointers64 ? 88 : 72));

// SYSTEM_PROCESS_ID_INFORMATION: the caller names the process and lends the name's buffer.
struct ProcessIdInformation {
    void* processId;
    uint16_t imageNameLength;
    uint16_t imageNameMaximumLength;
    wchar_t* imageNameBuffer;
};

// The list in the `size` bytes at `data`; none as soon as anything in it would lead outside
// them. Entries are read by copying, as the system packs them without aligning them.
std::optional<std::vector<ProcessRecord>> ParseSystemProcessList(const std::byte* data, size_t size,
                                                                 ProcessCreationTime now) {
    std::vector<ProcessRecord> records;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    size_t offset = 0;
    for (;;) {
        if (size - offset < sizeof(SystemProcessEntryHead)) return std::nullopt;
        SystemProcessEntryHead head;
        std::memcpy(&head, data + offset, sizeof(head));

        ProcessRecord record;
        record.processId = static_cast<uint32_t>(head.uniqueProcessId);
        record.parentProcessId = static_cast<uint32_t>(head.inheritedFromUniqueProcessId);
        record.basePriority = head.basePriority;
        record.threadCount = head.numberOfThreads;
        if (head.imageNameLength > 0) {
            const auto name = reinterpret_cast<uintptr_t>(head.imageNameBuffer);
            if (name < begin || name - begin > size ||
                head.imageNameLength > size - (name - begin)) {
                return std::nullopt;
            }
            std::wstring exeFile(head.imageNameLength / sizeof(wchar_t), L'\0');
            std::memcpy(exeFile.data(), data + (name - begin), exeFile.size() * sizeof(wchar_t));
            // As Toolhelp gives it: up to the first null, at most MAX_PATH - 1 characters.
            exeFile.resize(std::min<size_t>(std::wcslen(exeFile.c_str()), MAX_PATH - 1));
            record.exeFile = std::move(exeFile);
        } else if (record.processId == 0) {
            record.exeFile = L"[System Process]";  // the idle process, named as Toolhelp does
        }
        // Zero is no time at all (the idle process has none): then the process is asked.
        if (head.createTime != 0) {
            record.creationTime =
                CreationTimeIfPast(static_cast<ProcessCreationTime>(head.createTime), now);
            record.creationTimeListed = true;
        }
        records.push_back(std::move(record));

        if (head.nextEntryOffset == 0) return records;
        // An entry holds at least its head: a shorter step would overlap it or never end.
        if (head.nextEntryOffset < sizeof(head) || head.nextEntryOffset > size - offset) {
            return std::nullopt;
        }
        offset += head.nextEntryOffset;
    }
}

}  // namespace

std::optional<std::vector<ProcessRecord>> ReadProcessListFromSystemInformation(
    const SystemInformationQuery& query, std::atomic<uint32_t>& bufferSize) {
    if (!query) return std::nullopt;
    // Processes start between asking and reading, so every try leaves room to spare; a list
    // that outgrows every try, or this much memory, is read by Toolhelp instead.
    constexpr int kTries = 6;
    constexpr uint32_t kSmallest = 16 * 1024, kLargest = 64 * 1024 * 1024;
    uint32_t size = std::clamp(bufferSize.load(std::memory_order_relaxed), kSmallest, kLargest);
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const auto buffer = std::make_unique_for_overwrite<std::byte[]>(size);
        uint32_t returned = 0;
        const int32_t status = query(kSystemProcessInformation, buffer.get(), size, &returned);
        if (status == kStatusInfoLengthMismatch) {
            if (size == kLargest) return std::nullopt;
            const uint64_t needed = std::max(returned, size);
            size = static_cast<uint32_t>(std::min<uint64_t>(
                kLargest, std::max<uint64_t>(size + size / 2, needed + needed / 4)));
            continue;
        }
        if (status < 0) return std::nullopt;
        auto records =
            ParseSystemProcessList(buffer.get(), std::min(returned, size), SystemTimeNow());
        if (records) bufferSize.store(size, std::memory_order_relaxed);
        return records;
    }
    return std::nullopt;
}

std::vector<ProcessRecord> ReadProcessListFromToolhelp() {
    std::vector<ProcessRecord> records;
    UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return records;  // a failed snapshot is an empty list

    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        records.push_back(ProcessRecord{entry.th32ProcessID, entry.szExeFile, entry.th32ModuleID,
                                        entry.th32ParentProcessID, entry.pcPriClassBase,
                                        entry.cntThreads});
    }
    return records;
}

std::wstring DosPathFromNtPath(std::wstring_view ntPath, const std::vector<DosDevice>& devices) {
    const auto startsWith = [&](std::wstring_view prefix) {
        return SameFileName(ntPath.substr(0, prefix.size()), prefix);
    };
    // Network paths: "\??\UNC\server\share\..." and "\Device\Mup\server\share\...";
    // a Mup path through a redirector's own name (";Lanman...") is left to the other ways.
    for (std::wstring_view unc :
         {std::wstring_view(L"\\??\\UNC\\"), std::wstring_view(L"\\Device\\Mup\\")}) {
        if (startsWith(unc) && ntPath.size() > unc.size() && ntPath[unc.size()] != L';') {
            return L"\\\\" + std::wstring(ntPath.substr(unc.size()));
        }
    }
    // Already a drive path behind the prefix of the DOS device names: "\??\C:\...".
    constexpr std::wstring_view kDosDevices = L"\\??\\";
    if (startsWith(kDosDevices) && ntPath.size() > kDosDevices.size() + 2 &&
        ntPath[kDosDevices.size() + 1] == L':' && ntPath[kDosDevices.size() + 2] == L'\\') {
        return std::wstring(ntPath.substr(kDosDevices.size()));
    }
    for (const DosDevice& device : devices) {
        // The device's whole name, then a backslash: HarddiskVolume1 doesn't lead into
        // HarddiskVolume10.
        if (!device.target.empty() && ntPath.size() > device.target.size() &&
            ntPath[device.target.size()] == L'\\' && startsWith(device.target)) {
            return device.drive + std::wstring(ntPath.substr(device.target.size()));
        }
    }
    return {};
}

namespace {

std::vector<DosDevice> ReadDosDevices() {
    std::vector<DosDevice> devices;
    const DWORD drives = ::GetLogicalDrives();
    for (int letter = 0; letter < 26; ++letter) {
        if (!(drives & (1u << letter))) continue;
        const wchar_t drive[] = {static_cast<wchar_t>(L'A' + letter), L':', L'\0'};
        // Several names: the first is where the drive leads now.
        wchar_t target[MAX_PATH] = {};
        if (::QueryDosDeviceW(drive, target, MAX_PATH)) devices.push_back(DosDevice{drive, target});
    }
    return devices;
}

}  // namespace

SystemProcessServices::SystemProcessServices(SystemInformationQuery query)
    : query_(std::move(query)) {}

std::vector<ProcessRecord> SystemProcessServices::GetProcessList() {
    if (auto records = ReadProcessListFromSystemInformation(query_, listBufferSize_)) {
        return std::move(*records);
    }
    return ReadProcessListFromToolhelp();
}

std::wstring SystemProcessServices::DosPathFromNtPath(const std::wstring& ntPath) {
    std::lock_guard lock(devicesLock_);
    const uint64_t now = ::GetTickCount64();
    if (!devicesRead_) {
        devices_ = ReadDosDevices();
        devicesReadAt_ = now;
        devicesRead_ = true;
    }
    std::wstring path = varnodel::DosPathFromNtPath(ntPath, devices_);
    // A drive may have come since: read them again, at most once a second.
    if (path.empty() && now - devicesReadAt_ >= 1000) {
        devices_ = ReadDosDevices();
        devicesReadAt_ = now;
        path = varnodel::DosPathFromNtPath(ntPath, devices_);
    }
    return path;
}

std::wstring SystemProcessServices::PathFromProcessIdInformation(uint32_t processId) {
    if (!query_ || !processIdInformationAnswers_.load(std::memory_order_relaxed)) return {};
    std::wstring name(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        ProcessIdInformation information{reinterpret_cast<void*>(static_cast<uintptr_t>(processId)),
                                         0, static_cast<uint16_t>(name.size() * sizeof(wchar_t)),
                                         name.data()};
        uint32_t returned = 0;
        const int32_t status =
            query_(kSystemProcessIdInformation, &information, sizeof(information), &returned);
        if (status >= 0) {
            if (information.imageNameLength > name.size() * sizeof(wchar_t)) return {};
            name.resize(information.imageNameLength / sizeof(wchar_t));
            return name.empty() ? name : DosPathFromNtPath(name);
        }
        if (status == kStatusInvalidInfoClass || status == kStatusNotImplemented) {
            processIdInformationAnswers_.store(false, std::memory_order_relaxed);
            return {};
        }
        // Too short: the answer names the length it needs, up to the 32767 characters a
        // counted name can hold.
        const size_t needed = information.imageNameMaximumLength / sizeof(wchar_t);
        if (status != kStatusInfoLengthMismatch || needed <= name.size()) return {};
        name.assign(needed, L'\0');
    }
    return {};
}

std::wstring GetPathFromModuleSnapshot(uint32_t processId) {
    UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId));
    if (!snapshot) return {};
    MODULEENTRY32W module{};
    module.dwSize = sizeof(module);
    // A failed read leaves the entry zero-filled, which is the empty path.
    ::Module32FirstW(snapshot.get(), &module);
    module.szExePath[MAX_PATH - 1] = L'\0';
    return module.szExePath;
}

std::wstring SystemProcessServices::GetProcessPath(uint32_t processId) {
    // This asks nothing of the process itself, so it answers even where opening it is denied.
    if (std::wstring path = PathFromProcessIdInformation(processId); !path.empty()) return path;
    // The limited query right is granted for far more processes than a module snapshot needs,
    // and it also answers for 64-bit processes.
    UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (process) {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            DWORD size = static_cast<DWORD>(path.size());
            if (::QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) {
                path.resize(size);
                return path;
            }
            // Long paths can reach 32767 characters; past that the answer is no path at all.
            if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) break;
            path.resize(path.size() * 4);
        }
    }
    return GetPathFromModuleSnapshot(processId);
}

std::optional<ProcessCreationTime> SystemProcessServices::GetCreationTime(uint32_t processId) {
    UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return std::nullopt;
    return ReadCreationTime(process.get());
}

OpenAttempt SystemProcessServices::TryOpenForEnding(uint32_t processId) {
    if (processId == 0) return OpenAttempt{nullptr, OpenFailure::Other};
    // Ask for everything the freeze-and-end needs, then settle for less: a process that grants
    // only the right to terminate is still ended.
    static constexpr DWORD kAccessTries[] = {
        PROCESS_TERMINATE | PROCESS_SUSPEND_RESUME | PROCESS_SET_QUOTA |
            PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
        PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
        PROCESS_TERMINATE,
    };
    DWORD firstError = ERROR_SUCCESS;
    for (DWORD access : kAccessTries) {
        UniqueKernelHandle process(::OpenProcess(access, FALSE, processId));
        if (process) {
            return OpenAttempt{std::make_unique<SystemOpenedProcess>(std::move(process))};
        }
        if (firstError == ERROR_SUCCESS) firstError = ::GetLastError();
    }
    // The system answers an ID that names no process with "invalid parameter".
    switch (firstError) {
        case ERROR_ACCESS_DENIED:
            return OpenAttempt{nullptr, OpenFailure::AccessDenied};
        case ERROR_INVALID_PARAMETER:
            return OpenAttempt{nullptr, OpenFailure::Gone};
        default:
            return OpenAttempt{nullptr, OpenFailure::Other};
    }
}

std::unique_ptr<ProcessGroup> SystemProcessServices::CreateGroup() {
    UniqueKernelHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return nullptr;
    return std::make_unique<JobProcessGroup>(std::move(job));
}

uint32_t SystemProcessServices::CurrentProcessId() {
    return ::GetCurrentProcessId();
}

std::vector<ServiceProcess> SystemProcessServices::GetServiceProcesses() {
    std::vector<ServiceProcess> services;
    UniqueServiceHandle manager(
        ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager) return services;
    std::vector<BYTE> buffer(16 * 1024);
    DWORD resume = 0;
    for (;;) {
        DWORD needed = 0, count = 0;
        const BOOL done = ::EnumServicesStatusExW(
            manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, buffer.data(),
            static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr);
        if (!done && ::GetLastError() != ERROR_MORE_DATA) break;
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            const DWORD processId = entries[i].ServiceStatusProcess.dwProcessId;
            if (processId == 0) continue;  // a service that is starting or stopping
            services.push_back(
                ServiceProcess{processId, entries[i].lpServiceName,
                               entries[i].lpDisplayName ? entries[i].lpDisplayName : L""});
        }
        if (done) break;
        // Not even one entry fits: grow to what the system asks for.
        if (count == 0) {
            if (needed <= buffer.size() || needed > 4 * 1024 * 1024) break;
            buffer.resize(needed);
        }
    }
    return services;
}

std::wstring SystemProcessServices::WindowsFolder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = ::GetSystemWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::wstring(folder, length);
}

}  // namespace varnodel
