#include "platform/shell_services.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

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

// Memory for the clipboard, freed unless the clipboard has taken it over.
class ClipboardMemory {
  public:
    explicit ClipboardMemory(size_t bytes) : memory_(::GlobalAlloc(GMEM_MOVEABLE, bytes)) {}
    ClipboardMemory(const ClipboardMemory&) = delete;
    ClipboardMemory& operator=(const ClipboardMemory&) = delete;
    ~ClipboardMemory() {
        if (memory_) ::GlobalFree(memory_);
    }
    HGLOBAL get() const { return memory_; }
    void HandOver() { memory_ = nullptr; }

  private:
    HGLOBAL memory_;
};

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

class ItemIdList {
  public:
    explicit ItemIdList(const std::wstring& path) : list_(::ILCreateFromPathW(path.c_str())) {}
    ItemIdList(const ItemIdList&) = delete;
    ItemIdList& operator=(const ItemIdList&) = delete;
    ~ItemIdList() {
        if (list_) ::ILFree(list_);
    }
    PIDLIST_ABSOLUTE get() const { return list_; }

  private:
    PIDLIST_ABSOLUTE list_;
};

}  // namespace

bool PutTextOnClipboard(HWND owner, const std::wstring& text) {
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    ClipboardMemory memory(bytes);
    if (!memory.get()) return false;
    void* data = ::GlobalLock(memory.get());
    if (!data) return false;
    std::memcpy(data, text.c_str(), bytes);
    ::GlobalUnlock(memory.get());

    const OpenedClipboard clipboard(owner);
    if (!clipboard.IsOpen() || !::EmptyClipboard()) return false;
    if (!::SetClipboardData(CF_UNICODETEXT, memory.get())) return false;
    memory.HandOver();
    return true;
}

bool ShowFileInFolder(HWND owner, const std::wstring& path) {
    if (path.empty()) return false;
    {
        const ComForThisThread com;
        const ItemIdList item(path);
        if (item.get() && SUCCEEDED(::SHOpenFolderAndSelectItems(item.get(), 0, nullptr, 0))) {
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
