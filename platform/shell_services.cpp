#include "platform/shell_services.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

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

// COM for the shell's calls on this thread, for as long as the object lives.
class ComForThisThread {
  public:
    ComForThisThread()
        : initialised_(SUCCEEDED(
              ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ComForThisThread(const ComForThisThread&) = delete;
    ComForThisThread& operator=(const ComForThisThread&) = delete;
    ~ComForThisThread() {
        if (initialised_) ::CoUninitialize();
    }

  private:
    bool initialised_;
};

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
        const ComForThisThread com;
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

}  // namespace varnodel
