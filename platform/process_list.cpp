#include "platform/process_list.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <memory>

#include "platform/system_time.h"
#include "platform/unique_handle.h"

namespace varnodel {

namespace {

constexpr uint32_t kSystemProcessInformation = 5;

// The documented offsets, which differ between 32-bit and 64-bit processes.
constexpr bool kPointers64 = sizeof(void*) == 8;
static_assert(offsetof(SystemProcessEntryHead, createTime) == 32);
static_assert(offsetof(SystemProcessEntryHead, imageNameLength) == 56);
static_assert(offsetof(SystemProcessEntryHead, imageNameBuffer) == (kPointers64 ? 64 : 60));
static_assert(offsetof(SystemProcessEntryHead, basePriority) == (kPointers64 ? 72 : 64));
static_assert(offsetof(SystemProcessEntryHead, uniqueProcessId) == (kPointers64 ? 80 : 68));
static_assert(offsetof(SystemProcessEntryHead, inheritedFromUniqueProcessId) ==
              (kPointers64 ? 88 : 72));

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
            record.creationTime = CreationTimeUnlessBeingCreated(
                static_cast<ProcessCreationTime>(head.createTime), now);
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

}  // namespace varnodel
