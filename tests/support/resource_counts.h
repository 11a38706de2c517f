#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>

namespace varnodel::testing {

// What a process holds, counted from what Wine implements: under Wine GetProcessHandleCount,
// GetGuiResources and PrivateUsage answer 0. A count that can't be read is empty, never a guess.
struct ResourceCounts {
    std::optional<size_t> handles;
    size_t windows = 0;
    std::optional<size_t> gdiObjects;
    std::optional<size_t> pagefileBytes;
};

// The process's entries in the system's handle table.
std::optional<size_t> CountHandles(uint32_t processId);

// Top-level, child and message-only windows whose thread belongs to the process.
size_t CountWindows(uint32_t processId);

// GDI objects the process has made, stock objects aside: the live entries of the GDI handle table
// that its PEB's GdiSharedHandleTable points to. Empty when the table can't be read (no access,
// another bitness, no GDI in the process) or doesn't look like one.
std::optional<size_t> CountGdiObjects(HANDLE process);

// PagefileUsage of GetProcessMemoryInfo. Under Wine it follows the process's resident private
// memory: touched allocations raise it, reserved or committed but untouched pages don't.
std::optional<size_t> PagefileBytes(HANDLE process);

ResourceCounts CountResources(HANDLE process, uint32_t processId);
ResourceCounts CountOwnResources();

std::ostream& operator<<(std::ostream& out, const ResourceCounts& counts);

}  // namespace varnodel::testing
