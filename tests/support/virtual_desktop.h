#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_handle.h"

namespace varnodel::testing {

struct DesktopHandleTraits {
    using Handle = HDESK;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle h) { ::CloseDesktop(h); }
};
using UniqueDesktop = UniqueHandle<DesktopHandleTraits>;

// Wine's virtual desktop: an explorer.exe that shows a desktop of its own size in one X window
// and draws the title bars and frames of the windows on it, as no window manager does here.
// The thread that makes it moves onto it, so that it finds, reads and copies that desktop's
// windows; it must have no windows of its own. Going out of scope moves the thread back and
// ends the explorer.
class VirtualDesktop {
  public:
    VirtualDesktop(const std::wstring& name, int width, int height);
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;
    ~VirtualDesktop();

    bool Ready() const { return ready_; }
    const std::wstring& Name() const { return name_; }
    bool IsRunning() const;
    uint32_t ProcessId() const { return ::GetProcessId(explorer_.get()); }
    // Where the desktop's X window has its top left corner on the X screen.
    POINT Origin() const { return origin_; }

  private:
    std::wstring name_;
    UniqueKernelHandle explorer_;
    UniqueDesktop desktop_;
    HDESK previous_ = nullptr;  // the thread's desktop before; not to be closed
    POINT origin_{};
    bool ready_ = false;
};

// The pixels of a part of the screen of the calling thread's desktop, copied at one moment.
class Screenshot {
  public:
    explicit Screenshot(RECT area);

    bool Taken() const { return !pixels_.empty(); }
    // The colour at a point of the screen; black outside the area.
    COLORREF At(POINT at) const;
    // Those of the colours that appear anywhere in the area, in the order given.
    std::vector<COLORREF> ColoursFound(const std::vector<COLORREF>& colours) const;
    // Saves it as a PNG at a path of the host.
    bool SaveAsPng(const std::wstring& hostPath) const;

  private:
    RECT area_;
    std::vector<uint32_t> pixels_;  // top row first, 0x00RRGGBB
};

}  // namespace varnodel::testing
