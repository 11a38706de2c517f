#include "tests/support/resource_counts.h"

#include <winternl.h>
#include <psapi.h>

#include <cstring>
#include <vector>

#include "platform/system_function.h"

namespace varnodel::testing {

namespace {

// SystemExtendedHandleInformation: full process IDs, unlike the older class 16.
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

struct ExtendedHandleEntry {
    PVOID object;
    ULONG_PTR processId;
    ULONG_PTR handle;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG attributes;
    ULONG reserved;
};

struct ExtendedHandleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    ExtendedHandleEntry entries[1];
};

using QuerySystemFn = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
using QueryProcessFn = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

// One entry of the GDI handle table as Wine lays it out (include/ntgdi.h): the same 24 bytes
// for 32-bit and 64-bit processes.
struct GdiHandleEntry {
    uint64_t object;
    uint32_t owner;   // process ID in the low 16 bits; Wine leaves it 0
    uint16_t unique;  // bits 0-6: extended type, bit 7: stock object, then the generation
    uint8_t type;     // the base type; 0 once the object is deleted
    uint8_t flags;
    uint64_t userPointer;
};
static_assert(sizeof(GdiHandleEntry) == 24);
constexpr size_t kGdiTableEntries = 0x10000;
constexpr uint16_t kStockFlag = 0x80;
constexpr uint16_t kBaseTypeMask = 0x1F;

// Where PEB.GdiSharedHandleTable lies in a process of this program's bitness.
constexpr size_t kPebGdiTableOffset = sizeof(void*) == 8 ? 0xF8 : 0x94;

// A 32-bit process on 64-bit Windows (WoW64) also has a 64-bit PEB, one page below its 32-bit
// one, and Wine keeps the table's address only there. Both PEBs hold the image base.
constexpr uint64_t kWow64PebDistance = 0x1000;
constexpr size_t kPeb32ImageBaseOffset = 0x08;
constexpr size_t kPeb64ImageBaseOffset = 0x10;
constexpr size_t kPeb64GdiTableOffset = 0xF8;

bool SameBitnessAsUs(HANDLE process) {
    BOOL otherWow64 = FALSE, ownWow64 = FALSE;
    return ::IsWow64Process(process, &otherWow64) &&
           ::IsWow64Process(::GetCurrentProcess(), &ownWow64) && otherWow64 == ownWow64;
}

template <typename T>
bool ReadFrom(HANDLE process, uint64_t address, T* out, size_t count = 1) {
    SIZE_T read = 0;
    const size_t bytes = sizeof(T) * count;
    return ::ReadProcessMemory(process, reinterpret_cast<const void*>(address), out, bytes,
                               &read) &&
           read == bytes;
}

BOOL CALLBACK CountWindowOf(HWND window, LPARAM context) {
    auto* state = reinterpret_cast<std::pair<uint32_t, size_t>*>(context);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == state->first) ++state->second;
    return TRUE;
}

BOOL CALLBACK CountTopLevelAndChildren(HWND window, LPARAM context) {
    CountWindowOf(window, context);
    // Children of any process's window: a child can belong to another process than its parent.
    ::EnumChildWindows(window, CountWindowOf, context);
    return TRUE;
}

}  // namespace

std::optional<size_t> CountHandles(uint32_t processId) {
    static const auto query =
        SystemFunction<QuerySystemFn>(L"ntdll.dll", "NtQuerySystemInformation");
    if (!query) return std::nullopt;
    std::vector<unsigned char> buffer(1 << 20);
    NTSTATUS status;
    while ((status = query(kSystemExtendedHandleInformation, buffer.data(),
                           static_cast<ULONG>(buffer.size()), nullptr)) == kInfoLengthMismatch) {
        if (buffer.size() >= (1u << 30)) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
    if (status < 0) return std::nullopt;
    const auto* table = reinterpret_cast<const ExtendedHandleTable*>(buffer.data());
    size_t count = 0;
    for (ULONG_PTR i = 0; i < table->count; ++i) {
        if (table->entries[i].processId == processId) ++count;
    }
    return count;
}

size_t CountWindows(uint32_t processId) {
    std::pair<uint32_t, size_t> state{processId, 0};
    ::EnumWindows(CountTopLevelAndChildren, reinterpret_cast<LPARAM>(&state));
    // Message-only windows are not on the desktop, so EnumWindows never sees them.
    for (HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window;
         window = ::FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
        CountTopLevelAndChildren(window, reinterpret_cast<LPARAM>(&state));
    }
    return state.second;
}

std::optional<size_t> CountGdiObjects(HANDLE process) {
    static const auto query =
        SystemFunction<QueryProcessFn>(L"ntdll.dll", "NtQueryInformationProcess");
    if (!query || !SameBitnessAsUs(process)) return std::nullopt;
    PROCESS_BASIC_INFORMATION basic{};
    if (query(process, ProcessBasicInformation, &basic, sizeof(basic), nullptr) < 0 ||
        !basic.PebBaseAddress) {
        return std::nullopt;
    }
    const auto peb = reinterpret_cast<uint64_t>(basic.PebBaseAddress);
    ULONG_PTR tableAddress = 0;
    if (!ReadFrom(process, peb + kPebGdiTableOffset, &tableAddress)) return std::nullopt;
    BOOL wow64 = FALSE;
    if (tableAddress == 0 && sizeof(void*) == 4 && ::IsWow64Process(process, &wow64) && wow64) {
        const uint64_t peb64 = peb - kWow64PebDistance;
        uint32_t imageBase = 0;
        uint64_t imageBase64 = 0, table64 = 0;
        if (ReadFrom(process, peb + kPeb32ImageBaseOffset, &imageBase) &&
            ReadFrom(process, peb64 + kPeb64ImageBaseOffset, &imageBase64) &&
            imageBase64 == imageBase && ReadFrom(process, peb64 + kPeb64GdiTableOffset, &table64) &&
            table64 == static_cast<ULONG_PTR>(table64)) {
            tableAddress = static_cast<ULONG_PTR>(table64);
        }
    }
    if (tableAddress == 0) {
        return std::nullopt;  // no GDI in that process yet, or a PEB laid out otherwise
    }
    std::vector<GdiHandleEntry> table(kGdiTableEntries);
    if (!ReadFrom(process, tableAddress, table.data(), table.size())) return std::nullopt;

    const auto ownerId = static_cast<uint16_t>(::GetProcessId(process));
    size_t live = 0, made = 0;
    for (const GdiHandleEntry& entry : table) {
        if (entry.type == 0) continue;
        // A live entry names its object and repeats its base type in the unique bits; if not,
        // this is not the table we think it is.
        if (entry.object == 0 || (entry.unique & kBaseTypeMask) != entry.type) return std::nullopt;
        ++live;
        const auto owner = static_cast<uint16_t>(entry.owner & 0xFFFF);
        if ((entry.unique & kStockFlag) == 0 && (owner == 0 || owner == ownerId)) ++made;
    }
    // Every process with GDI has its stock objects in the table.
    if (live == 0) return std::nullopt;
    return made;
}

std::optional<size_t> PagefileBytes(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!::GetProcessMemoryInfo(process, &counters, sizeof(counters))) return std::nullopt;
    return counters.PagefileUsage;
}

ResourceCounts CountResources(HANDLE process, uint32_t processId) {
    return ResourceCounts{CountHandles(processId), CountWindows(processId),
                          CountGdiObjects(process), PagefileBytes(process)};
}

ResourceCounts CountOwnResources() {
    return CountResources(::GetCurrentProcess(), ::GetCurrentProcessId());
}

std::ostream& operator<<(std::ostream& out, const ResourceCounts& counts) {
    auto put = [&](const char* name, const std::optional<size_t>& value) {
        out << name << ' ';
        if (value) {
            out << *value;
        } else {
            out << "unreadable";
        }
    };
    put("handles", counts.handles);
    out << ", windows " << counts.windows << ", ";
    put("GDI objects", counts.gdiObjects);
    out << ", ";
    put("pagefile bytes", counts.pagefileBytes);
    return out;
}

}  // namespace varnodel::testing
