#include "platform/startup/shortcut_file.h"

#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <optional>

#include "platform/unique_handle.h"

namespace varnodel {

std::wstring EnvironmentTargetOf(const std::vector<uint8_t>& file) {
    // A little-endian number of `size` bytes at `at`; none past the end.
    const auto read = [&](size_t at, size_t size) -> std::optional<uint32_t> {
        if (at > file.size() || file.size() - at < size) return std::nullopt;
        uint32_t value = 0;
        for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(file[at + i]) << (8 * i);
        return value;
    };
    // Moves `at` past `length` more bytes; false when fewer remain.
    const auto skip = [&](size_t& at, uint64_t length) {
        if (at > file.size() || length > file.size() - at) return false;
        at += static_cast<size_t>(length);
        return true;
    };
    constexpr uint32_t kHasTargetIdList = 0x1, kHasLinkInfo = 0x2, kIsUnicode = 0x80,
                       kHasExpString = 0x200;
    const std::optional<uint32_t> headerSize = read(0, 4), flags = read(0x14, 4);
    if (headerSize != 0x4cu || !flags || !(*flags & kHasExpString)) return {};
    size_t at = 0x4c;
    if (*flags & kHasTargetIdList) {
        const std::optional<uint32_t> size = read(at, 2);
        if (!size || !skip(at, 2 + uint64_t{*size})) return {};
    }
    if (*flags & kHasLinkInfo) {
        const std::optional<uint32_t> size = read(at, 4);
        if (!size || *size < 4 || !skip(at, *size)) return {};
    }
    // Name, relative path, working folder, arguments, icon: a count, then that many characters.
    const uint64_t characterSize = (*flags & kIsUnicode) ? 2 : 1;
    for (const uint32_t present : {0x4u, 0x8u, 0x10u, 0x20u, 0x40u}) {
        if (!(*flags & present)) continue;
        const std::optional<uint32_t> count = read(at, 2);
        if (!count || !skip(at, 2 + uint64_t{*count} * characterSize)) return {};
    }
    // Extra data blocks, each at least its size and signature long, to the terminal block
    // (a size below 4): the walk moves on by at least 8 bytes a block, or ends.
    for (;;) {
        const std::optional<uint32_t> size = read(at, 4);
        if (!size || *size < 8) return {};
        const std::optional<uint32_t> signature = read(at + 4, 4);
        if (!signature || *size > file.size() - at) return {};
        // EnvironmentVariableDataBlock: 260 ANSI characters, then 260 UTF-16 ones.
        if (*signature == 0xA0000001u && *size >= 0x314) {
            std::wstring text;
            for (size_t i = 0; i < 260; ++i) {
                const std::optional<uint32_t> c = read(at + 8 + 260 + 2 * i, 2);
                if (!c || *c == 0) break;
                text += static_cast<wchar_t>(*c);
            }
            return text;
        }
        if (!skip(at, *size)) return {};
    }
}

HRESULT ReadShortcut(const std::vector<uint8_t>& file, ShortcutTarget& target) {
    if (file.size() > UINT_MAX) return E_INVALIDARG;
    ComPointer<IStream> stream(
        ::SHCreateMemStream(file.empty() ? nullptr : file.data(), static_cast<UINT>(file.size())));
    if (!stream) return E_OUTOFMEMORY;
    ComPointer<IShellLinkW> link;
    HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IShellLinkW, reinterpret_cast<void**>(link.put()));
    if (FAILED(result)) return result;
    ComPointer<IPersistStream> persist;
    result = link->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(persist.put()));
    if (FAILED(result)) return result;
    result = persist->Load(stream.get());
    if (FAILED(result)) return result;
    std::vector<wchar_t> text(32768);
    // The raw path keeps environment strings as the shortcut stores them.
    if (link->GetPath(text.data(), static_cast<int>(text.size()), nullptr, SLGP_RAWPATH) == S_OK) {
        target.path = text.data();
    }
    if (target.path.empty()) target.path = EnvironmentTargetOf(file);
    text[0] = L'\0';
    if (SUCCEEDED(link->GetArguments(text.data(), static_cast<int>(text.size())))) {
        target.arguments = text.data();
    }
    return S_OK;
}

}  // namespace varnodel
