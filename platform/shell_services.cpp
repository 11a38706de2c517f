#include "platform/shell_services.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <string>

#include "platform/com_call.h"
#include "platform/system_folders.h"
#include "platform/unique_handle.h"

namespace varnodel {

namespace {

// The clipboard is one for the whole session and may be held by another program for a moment.
class OpenedClipboard {
  public:
    explicit OpenedClipboard(HWND owner) {
        for (int attempt = 0; attempt < 10 && !open_; ++attempt) {
            open_ = ::OpenClipboard(owner) != FALSE;
            if (!open_) ::Sleep(10);
        }
    }
    OpenedClipboard(const OpenedClipboard&) = delete;
    OpenedClipboard& operator=(const OpenedClipboard&) = delete;
    ~OpenedClipboard() {
        if (open_) ::CloseClipboard();
    }
    bool IsOpen() const { return open_; }

  private:
    bool open_ = false;
};

// Memory for the clipboard; released to the clipboard once SetClipboardData has taken it.
struct GlobalMemoryTraits {
    using Handle = HGLOBAL;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle h) { ::GlobalFree(h); }
};
using UniqueGlobalMemory = UniqueHandle<GlobalMemoryTraits>;

struct ItemIdListTraits {
    using Handle = PIDLIST_ABSOLUTE;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle h) { ::ILFree(h); }
};
using UniqueItemIdList = UniqueHandle<ItemIdListTraits>;

// A size query followed by a read can race with a writer; a few rounds settle it.
constexpr int kReadAttempts = 4;

// The default value of HKEY_CLASSES_ROOT\`subKey` when it is text, expanded if stored as
// REG_EXPAND_SZ; none when the key or the value is missing or of another type.
std::optional<std::wstring> ReadClassesDefaultValue(const std::wstring& subKey) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &opened) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    UniqueRegistryKey key(opened);
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        DWORD type = 0;
        DWORD size = 0;
        if (::RegQueryValueExW(key.get(), nullptr, nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
        // One spare character, so that a value stored without its null still ends in one.
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        const LSTATUS status = ::RegQueryValueExW(key.get(), nullptr, nullptr, &type,
                                                  reinterpret_cast<BYTE*>(value.data()), &bytes);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
            return std::nullopt;
        }
        value.resize(value.find(L'\0'));
        if (type == REG_EXPAND_SZ) return ExpandEnvironment(value);
        return value;
    }
    return std::nullopt;
}

}  // namespace

bool PutTextOnClipboard(HWND owner, const std::wstring& text) {
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    UniqueGlobalMemory memory(::GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (!memory) return false;
    void* data = ::GlobalLock(memory.get());
    if (!data) return false;
    std::memcpy(data, text.c_str(), bytes);
    ::GlobalUnlock(memory.get());

    const OpenedClipboard clipboard(owner);
    if (!clipboard.IsOpen() || !::EmptyClipboard()) return false;
    if (!::SetClipboardData(CF_UNICODETEXT, memory.get())) return false;
    memory.release();  // the clipboard owns it now
    return true;
}

bool ShowFileInFolder(HWND owner, const std::wstring& path) {
    if (path.empty()) return false;
    {
        const ComForTheCall com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        const UniqueItemIdList item(::ILCreateFromPathW(path.c_str()));
        if (item && SUCCEEDED(::SHOpenFolderAndSelectItems(item.get(), 0, nullptr, 0))) {
            return true;
        }
    }
    // The shell can't name the file (it may be gone); Explorer opens the folder all the same.
    const std::wstring parameters = L"/select,\"" + path + L"\"";
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof(execute);
    execute.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    execute.hwnd = owner;
    execute.lpVerb = L"open";
    execute.lpFile = L"explorer.exe";
    execute.lpParameters = parameters.c_str();
    execute.nShow = SW_SHOWNORMAL;
    return ::ShellExecuteExW(&execute) != FALSE;
}

DWORD ShellExecuteWithVerb(HWND owner, const std::wstring& verb, const std::wstring& file,
                           const std::wstring& parameters) {
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof(execute);
    // Returns only once the program has been started, or refused.
    execute.fMask = SEE_MASK_NOASYNC;
    execute.hwnd = owner;
    execute.lpVerb = verb.c_str();
    execute.lpFile = file.c_str();
    execute.lpParameters = parameters.c_str();
    execute.nShow = SW_SHOWNORMAL;
    if (::ShellExecuteExW(&execute)) return ERROR_SUCCESS;
    const DWORD error = ::GetLastError();
    return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
}

bool ShellOpenAddress(const std::wstring& target) {
    const HINSTANCE result =
        ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOW);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

bool StartCommandLine(const std::wstring& commandLine) {
    std::wstring line = commandLine;  // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &started)) {
        return false;
    }
    UniqueKernelHandle process(started.hProcess);
    UniqueKernelHandle thread(started.hThread);
    return true;
}

AddressOpener SystemAddressOpener() {
    return AddressOpener{&ShellOpenAddress, &StartCommandLine};
}

std::optional<std::wstring> BrowserCommandFor(const std::wstring& target) {
    const std::optional<std::wstring> className = ReadClassesDefaultValue(L".htm");
    // An empty name would read the open command of the classes root itself.
    if (!className || className->empty()) return std::nullopt;
    const std::optional<std::wstring> registered =
        ReadClassesDefaultValue(*className + L"\\shell\\open\\command");
    if (!registered) return std::nullopt;
    return CommandLineForTarget(*registered, target);
}

std::wstring CommandLineForTarget(std::wstring registered, const std::wstring& target) {
    size_t cut = registered.find(L"\"%1\"");
    if (cut == std::wstring::npos) cut = registered.find(L"%1");
    if (cut != std::wstring::npos) registered.resize(cut);
    registered += L' ';
    registered += target;
    return registered;
}

bool OpenAddress(const AddressOpener& opener, const std::wstring& target) {
    if (opener.shellOpen && opener.shellOpen(target)) return true;
    const std::optional<std::wstring> command = BrowserCommandFor(target);
    return command && opener.startCommand && opener.startCommand(*command);
}

}  // namespace varnodel
