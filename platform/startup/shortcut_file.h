#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace varnodel {

struct ShortcutTarget {
    std::wstring path;
    std::wstring arguments;
};

// The target text with environment strings that a shortcut file keeps, read from the file's
// bytes as [MS-SHLLINK] lays them out, for a shell that doesn't give it (Wine's gives no path at
// all for a shortcut that has nothing else); empty when it has none or the bytes don't hold
// together. Every length is checked against what remains before it is added, so that no size
// wraps the walk round or keeps it going.
std::wstring EnvironmentTargetOf(const std::vector<uint8_t>& file);

// The target (environment strings kept) and arguments of the shortcut whose bytes are `file`,
// read by the shell's link object from memory: the file is never opened again by name. Needs a
// COM apartment on the calling thread.
HRESULT ReadShortcut(const std::vector<uint8_t>& file, ShortcutTarget& target);

}  // namespace varnodel
