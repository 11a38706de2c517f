#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/process_records.h"
#include "platform/system_information.h"

namespace varnodel {

// The head of one SYSTEM_PROCESS_INFORMATION entry as documented, up to the parent's ID, in
// this program's own bitness (the image name's pointer and the IDs are pointer-sized). Its
// threads and the name's characters follow it; entries need not be aligned.
struct SystemProcessEntryHead {
    uint32_t nextEntryOffset;  // bytes to the next entry; 0 for the last
    uint32_t numberOfThreads;
    int64_t reserved[3];
    int64_t createTime;  // FILETIME ticks
    int64_t userTime;
    int64_t kernelTime;
    uint16_t imageNameLength;  // bytes, without a terminating null
    uint16_t imageNameMaximumLength;
    const wchar_t* imageNameBuffer;
    int32_t basePriority;
    uintptr_t uniqueProcessId;
    uintptr_t inheritedFromUniqueProcessId;
};

// The process list from one SystemProcessInformation query, with creation times and parents.
// `bufferSize` is where to start, and keeps the size that held the whole list. None when the
// query is missing, fails or answers anything but a well-formed list.
std::optional<std::vector<ProcessRecord>> ReadProcessListFromSystemInformation(
    const SystemInformationQuery& query, std::atomic<uint32_t>& bufferSize);

// The process list from a Toolhelp snapshot: no creation times. Empty when the snapshot fails.
std::vector<ProcessRecord> ReadProcessListFromToolhelp();

}  // namespace varnodel
